// Looks and lookup tables at 1080p on 2 threads, beside FFmpeg's lut3d run in-process through
// libavfilter with 2 filter threads. The readings run interleaved, round after round, so a
// machine shared with other work slows both sides of a pair alike; the load average is printed
// before and after.
//   table kernel     a 33-point table applied to a 1920 x 1080 RGBA picture (copied in first)
//   ffmpeg lut3d     the same table on the same picture, lut3d=interp=trilinear (rgba in and out)
//   YUV table        the same table on the picture's 4:2:0 planes without leaving YUV (copied in
//                    first), as a clip with only a table is exported
//   ffmpeg lut3d yuv the same on yuv420p in and out: the graph converts to RGB for lut3d and back,
//                    as the ffmpeg program does for a yuv420p video
//   custom + table   a composed frame: a full-screen 1080p clip with the Custom look (colour
//                    controls, temperature and tint, vignette) and the table
//   composed         a composed frame: 3 video clips (one full screen with the table, two insets),
//                    a title, a shape and an emoji
//   comic            a composed frame: a full-screen 1080p clip with the Cartoon look, drawn by
//                    the classical stylizer (no network ships); report only
// Each reading is ms per frame: the median and the best of the rounds' means (wall time), and
// the median of the whole process's CPU time per frame. Arguments, when given, keep only the
// readings whose names contain one of them (for a profiler run on one reading), and
// --rounds=N sets the number of rounds.
#include "platform/image/color_cube.h"
#include "platform/image/work_pool.h"
#include "platform/ml/classical_stylizer.h"
#include "render/frame_picture.h"
#include "render/lut_entry.h"
#include "render/nolt_video_compositor.h"
#include "render/nolt_video_instruction.h"
#include "render/yuv_lookup_table.h"
#include "support/bench_support.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

namespace {

using namespace tovalen;

constexpr int kThreads = 2;
int kRounds = 9;
constexpr int kFramesPerRound = 15;

// A 33-point table that bends every channel, as a ".cube" file in the benchmark media folder.
QString cubeFile() {
  const QString path = QDir::tempPath() + QStringLiteral("/tovalen-bench-media/bent33.cube");
  if (QFile::exists(path)) return path;
  QByteArray text = "LUT_3D_SIZE 33\n";
  for (int b = 0; b < 33; ++b)
    for (int g = 0; g < 33; ++g)
      for (int r = 0; r < 33; ++r) {
        const double R = r / 32.0, G = g / 32.0, B = b / 32.0;
        const double out[3] = {0.05 + 0.9 * R * R, 0.1 + 0.85 * std::sqrt(G), 0.2 + 0.7 * (0.5 * B + 0.5 * R * G)};
        for (int c = 0; c < 3; ++c) text += QByteArray::number(out[c], 'f', 6) + (c < 2 ? " " : "\n");
      }
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(text);
  return path;
}

// lut3d in a libavfilter graph: buffer (FORMAT) -> lut3d -> format (FORMAT) -> buffersink, on
// THREADS threads (the graph puts its conversions around lut3d, which takes RGB only).
class FfmpegLut3d {
 public:
  FfmpegLut3d(const QString& cube, int width, int height, int threads, const std::string& format = "rgba") {
    graph_ = avfilter_graph_alloc();
    if (!graph_) return;
    graph_->nb_threads = threads;
    const std::string source = "video_size=" + std::to_string(width) + "x" + std::to_string(height) + ":pix_fmt=" + format +
                               ":time_base=1/30:pixel_aspect=1/1";
    const std::string lut = "file=" + cube.toStdString() + ":interp=trilinear";
    AVFilterContext* filter = nullptr;
    AVFilterContext* back = nullptr;
    if (avfilter_graph_create_filter(&in_, avfilter_get_by_name("buffer"), "in", source.c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&filter, avfilter_get_by_name("lut3d"), "lut", lut.c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&back, avfilter_get_by_name("format"), "back", ("pix_fmts=" + format).c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&out_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0 ||
        avfilter_link(in_, 0, filter, 0) < 0 || avfilter_link(filter, 0, back, 0) < 0 || avfilter_link(back, 0, out_, 0) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0)
      return;
    ok_ = true;
  }
  ~FfmpegLut3d() { avfilter_graph_free(&graph_); }
  bool ok() const { return ok_; }
  // Filters FRAME (kept by the caller) into a new frame, then drops that.
  bool run(AVFrame* frame) {
    frame->pts = pts_++;
    if (av_buffersrc_add_frame_flags(in_, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return false;
    AVFrame* out = av_frame_alloc();
    const bool got = av_buffersink_get_frame(out_, out) >= 0;
    av_frame_free(&out);
    return got;
  }

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* in_ = nullptr;
  AVFilterContext* out_ = nullptr;
  int64_t pts_ = 0;
  bool ok_ = false;
};

// TRACK on LANE for the ten seconds of the slice.
EditorTrack onLane(EditorTrack t, int64_t lane) {
  t.timeRangeInAsset = {MediaTime::zero(), MediaTime::make(10, 1)};
  t.layerIndex = lane;
  return t;
}

EditorTrack videoTrack(int64_t lane, LayoutPreference layout) {
  EditorTrack t;
  t.assetURL = QUrl::fromLocalFile(QStringLiteral("/bench/source.mp4"));
  t.layoutPreference = layout;
  return onLane(t, lane);
}

// Composes frames of one slice through the compositor's request entry, one time after another.
struct FrameScene {
  std::shared_ptr<NoltVideoInstruction> instruction;
  std::map<int32_t, Frame> frames;
  std::shared_ptr<VideoCompositionRenderContext> context = std::make_shared<VideoCompositionRenderContext>(QSize(1920, 1080), 4);
  NoltVideoCompositor compositor;
  int next = 0;

  FrameScene(const QList<EditorTrack>& video, const QList<EditorTrack>& text, const QList<EditorTrack>& shapes,
             const QList<EditorTrack>& emoji, const Frame& source) {
    QHash<QUuid, int32_t> map;
    for (int i = 0; i < video.size(); ++i) {
      map.insert(video[i].id(), i + 1);
      frames.emplace(i + 1, source);
    }
    instruction = std::make_shared<NoltVideoInstruction>(MediaTimeRange{MediaTime::zero(), MediaTime::make(10, 1)}, video,
                                                         text, QList<EditorTrack>{}, shapes, QList<EditorTrack>{},
                                                         QList<EditorTrack>{}, emoji, map, false, MediaTime::zero(),
                                                         QSizeF(1920, 1080), QSizeF(1920, 1080));
  }
  bool compose() {
    auto request = std::make_shared<VideoCompositionRequest>(MediaTime::make(30 + next++ % 240, 30), instruction, frames, context);
    compositor.startVideoCompositionRequest(request);
    return request->outcome() == VideoCompositionRequest::Outcome::Composed;
  }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
std::string loadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toStdString() : std::string("?");
}

struct Reading {
  std::string name;
  std::function<bool()> frame;
  double target = 0;  // ms, 0: none
  std::vector<double> wall, cpu;  // ms per frame, per round
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  image::WorkPool::shared().setThreadCount(kThreads);

  const bench::TestFrame source = bench::testsrcFrame(1920, 1080);
  if (source.frame.isNull()) {
    std::fprintf(stderr, "could not make the source frame (ffmpeg)\n");
    return 1;
  }
  const QString cube = cubeFile();
  const std::shared_ptr<const LUTEntry> table = parseCubeFile(QUrl::fromLocalFile(cube));
  if (!table) return 1;
  const QImage rgba = pictureOfFrame(source.frame).toImage(1920, 1080).convertToFormat(QImage::Format_RGBA8888_Premultiplied);

  // Our kernel: the picture copied into a working bitmap, then the table applied in place.
  QImage work = rgba.copy();
  // FFmpeg: the same pixels in an AVFrame.
  FfmpegLut3d lut3d(cube, 1920, 1080, kThreads);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_RGBA;
  frame->width = 1920;
  frame->height = 1080;
  if (!lut3d.ok() || av_frame_get_buffer(frame, 0) < 0) {
    std::fprintf(stderr, "could not set up FFmpeg's lut3d\n");
    return 1;
  }
  for (int y = 0; y < 1080; ++y) std::memcpy(frame->data[0] + y * frame->linesize[0], rgba.constScanLine(y), 1920 * 4);
  // The 4:2:0 planes: ours into a working frame, FFmpeg's in an AVFrame.
  Frame yuvWork = Frame::allocate(1920, 1080, PixelFormat::YUV420P);
  yuvWork.setColor(source.frame.color());
  const ColorDescription bt709Video{ColorDescription::Matrix::BT709, false};
  FfmpegLut3d lut3dYuv(cube, 1920, 1080, kThreads, "yuv420p");
  AVFrame* yuvFrame = av_frame_alloc();
  yuvFrame->format = AV_PIX_FMT_YUV420P;
  yuvFrame->width = 1920;
  yuvFrame->height = 1080;
  if (!lut3dYuv.ok() || av_frame_get_buffer(yuvFrame, 0) < 0) {
    std::fprintf(stderr, "could not set up FFmpeg's lut3d on yuv420p\n");
    return 1;
  }
  const auto copyPlanes = [&](uint8_t* const* to, const int* strides) {
    for (int p = 0; p < 3; ++p) {
      const int w = p ? 960 : 1920, h = p ? 540 : 1080;
      for (int y = 0; y < h; ++y) std::memcpy(to[p] + y * strides[p], source.frame.constData(p) + y * source.frame.stride(p), size_t(w));
    }
  };
  copyPlanes(yuvFrame->data, yuvFrame->linesize);

  EditorTrack custom = videoTrack(0, LayoutPreference::fullScreen);
  custom.style = TrackStyle::custom;
  custom.saturation = 1.2f, custom.brightness = 0.03f, custom.contrast = 1.1f;
  custom.temperature = 5600, custom.tint = 6, custom.vignette = 0.6f;
  custom.lutURL = QUrl::fromLocalFile(cube);
  FrameScene customScene({custom}, {}, {}, {}, source.frame);

  EditorTrack graded = videoTrack(0, LayoutPreference::fullScreen);
  graded.lutURL = QUrl::fromLocalFile(cube);
  EditorTrack title;
  title.textPayload = QStringLiteral("Summer in the Alps");
  title.fontName = QStringLiteral("DejaVuSans-Bold");
  title.fontSize = 64;
  title.boxSize = {0.4, 0.15};
  title.normalizedTextPosition = {0.3, 0.85};
  title.backgroundColor = RGBColor{0, 0, 0, 0.4};
  EditorTrack shape;
  shape.shapePayload = ShapePayload(ShapeType::roundedRectangle, RGBColor{0.9, 0.2, 0.2, 0.8}, RGBColor{1, 1, 1, 1}, 6, 0.2, false);
  shape.boxSize = {0.2, 0.12};
  shape.normalizedTextPosition = {0.75, 0.8};
  EditorTrack emoji;
  emoji.emojiPayload = EmojiPayload(QStringLiteral("☀️"), TrackAnimation::none, 1);
  emoji.boxSize = {0.15, 0.15};
  emoji.normalizedTextPosition = {0.15, 0.2};
  FrameScene composedScene({graded, videoTrack(1, LayoutPreference::pip), videoTrack(2, LayoutPreference::pip)},
                           {onLane(title, 3)}, {onLane(shape, 3)}, {onLane(emoji, 3)}, source.frame);

  EditorTrack cartoon = videoTrack(0, LayoutPreference::fullScreen);
  cartoon.style = TrackStyle::comic;
  FrameScene comicScene({cartoon}, {}, {}, {}, source.frame);
  if (!dynamic_cast<const ml::ClassicalStylizer*>(NoltVideoCompositor::colorCartoonGANModel().get())) {
    std::fprintf(stderr, "the Cartoon look runs a network here, not the classical stylizer\n");
    return 1;
  }

  std::vector<Reading> readings;
  readings.push_back({"table kernel (ours)", [&] {
                        std::memcpy(work.bits(), rgba.constBits(), size_t(rgba.sizeInBytes()));
                        image::applyColorCube(work, table->cube());
                        return true;
                      }, 0, {}, {}});
  readings.push_back({"ffmpeg lut3d (libavfilter)", [&] { return lut3d.run(frame); }, 0, {}, {}});
  readings.push_back({"YUV table (ours, 4:2:0 planes)", [&] {
                        yuvWork.setColor(source.frame.color());
                        const std::array<uint8_t*, 3> to{yuvWork.data(0), yuvWork.data(1), yuvWork.data(2)};
                        const std::array<int, 3> strides{yuvWork.stride(0), yuvWork.stride(1), yuvWork.stride(2)};
                        copyPlanes(to.data(), strides.data());
                        return applyLookupTableInPlace(yuvWork, *table, bt709Video);
                      }, 0, {}, {}});
  readings.push_back({"ffmpeg lut3d yuv420p (libavfilter)", [&] { return lut3dYuv.run(yuvFrame); }, 0, {}, {}});
  readings.push_back({"custom + table frame", [&] { return customScene.compose(); }, 20, {}, {}});
  readings.push_back({"composed frame (3 clips, text, shape, emoji, table)", [&] { return composedScene.compose(); }, 33, {}, {}});
  readings.push_back({"comic frame (Cartoon, classical stylizer)", [&] { return comicScene.compose(); }, 0, {}, {}});

  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) kRounds = std::max(1, std::atoi(arg.c_str() + 9));
    else only.push_back(arg);
  }
  if (!only.empty())
    std::erase_if(readings, [&](const Reading& r) {
      return std::none_of(only.begin(), only.end(), [&](const std::string& o) { return r.name.find(o) != std::string::npos; });
    });

  // Untimed warm-up: fonts, the allocator's pools, FFmpeg's frame pool, the vignette map.
  for (Reading& r : readings)
    for (int i = 0; i < 3; ++i)
      if (!r.frame()) {
        std::fprintf(stderr, "%s failed\n", r.name.c_str());
        return 1;
      }

  std::printf("threads %d, %d rounds of %d frames each, interleaved\nload average before: %s\n", kThreads, kRounds,
              kFramesPerRound, loadAverage().c_str());
  for (int round = 0; round < kRounds; ++round)
    for (Reading& r : readings) {
      const double cpu0 = processCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < kFramesPerRound; ++i) r.frame();
      r.wall.push_back(1000 * seconds(std::chrono::steady_clock::now() - t0) / kFramesPerRound);
      r.cpu.push_back(1000 * (processCpuSeconds() - cpu0) / kFramesPerRound);
    }
  std::printf("load average after:  %s\n\n", loadAverage().c_str());
  std::printf("%-52s %12s %10s %12s %8s\n", "reading", "median ms", "best ms", "CPU ms/frame", "target");
  for (const Reading& r : readings)
    std::printf("%-52s %12.2f %10.2f %12.2f %8s\n", r.name.c_str(), median(r.wall), *std::min_element(r.wall.begin(), r.wall.end()),
                median(r.cpu), r.target > 0 ? ("< " + std::to_string(int(r.target))).c_str() : "");
  if (readings.size() >= 2 && readings[0].name.find("table kernel") == 0 && readings[1].name.find("ffmpeg") == 0)
    std::printf("\nratio table kernel / ffmpeg lut3d: median %.2f, best %.2f (target <= 0.5)\n",
                median(readings[0].wall) / median(readings[1].wall),
                *std::min_element(readings[0].wall.begin(), readings[0].wall.end()) /
                    *std::min_element(readings[1].wall.begin(), readings[1].wall.end()));
  const auto find = [&](const std::string& name) {
    return std::find_if(readings.begin(), readings.end(), [&](const Reading& r) { return r.name.find(name) == 0; });
  };
  const auto ours = find("YUV table"), theirs = find("ffmpeg lut3d yuv420p");
  if (ours != readings.end() && theirs != readings.end())
    std::printf("ratio YUV table / ffmpeg lut3d on yuv420p: median %.2f, CPU %.2f (target <= 1)\n", median(ours->wall) / median(theirs->wall),
                median(ours->cpu) / median(theirs->cpu));
  av_frame_free(&frame);
  av_frame_free(&yuvFrame);
  return 0;
}
