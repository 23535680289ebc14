#include "platform/av/asset_reader.h"
#include "read_fixtures.h"
#include "support/log_capture.h"
#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <opencv2/core/mat.hpp>
#include <thread>

using namespace tovalen;
using tovalen::test::readFixture;

namespace {

std::unique_ptr<AssetReader> readerFor(const QString& path) {
  auto r = AssetReader::create(Asset::createForPath(path));
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(r.value()) : nullptr;
}

AssetTrack firstTrack(AssetReader& reader, MediaType type) { return reader.asset()->tracks(type).value().at(0); }

// Presentation times of the video frames as ffprobe reads them, in seconds, ascending.
std::vector<double> ffprobeFrameTimes(const QString& path) {
  const QString out = tovalen::test::ffprobe({"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0", path});
  std::vector<double> times;
  for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) times.push_back(line.toDouble());
  std::sort(times.begin(), times.end());
  return times;
}

// A copy of SOURCE's first stream at OUTPUT (an MP4) with every packet flagged as a keyframe, as
// muxers that flag too much write them (the copy has no table of sync samples); "" on failure.
QString flagEveryPacket(const QString& source, const QString& output) {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  bool ok = packet && avformat_open_input(&in, source.toUtf8().constData(), nullptr, nullptr) >= 0 &&
            avformat_find_stream_info(in, nullptr) >= 0 &&
            avformat_alloc_output_context2(&out, nullptr, "mp4", output.toUtf8().constData()) >= 0;
  AVStream* copy = ok ? avformat_new_stream(out, nullptr) : nullptr;
  ok = copy && avcodec_parameters_copy(copy->codecpar, in->streams[0]->codecpar) >= 0;
  if (ok) {
    copy->codecpar->codec_tag = 0;
    copy->time_base = in->streams[0]->time_base;
    ok = avio_open(&out->pb, output.toUtf8().constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
  }
  while (ok && av_read_frame(in, packet) >= 0) {
    if (packet->stream_index == 0) {
      packet->flags |= AV_PKT_FLAG_KEY;
      av_packet_rescale_ts(packet, in->streams[0]->time_base, copy->time_base);
      ok = av_interleaved_write_frame(out, packet) >= 0;
    }
    av_packet_unref(packet);
  }
  if (ok) ok = av_write_trailer(out) >= 0;
  if (out && out->pb) avio_closep(&out->pb);
  avformat_free_context(out);
  avformat_close_input(&in);
  av_packet_free(&packet);
  return ok ? output : QString();
}

// The frames of PATH's first video track over [START, END) seconds, as a reader hands them out.
std::vector<Frame> readFrames(const QString& path, double start, double end) {
  std::vector<Frame> frames;
  auto reader = readerFor(path);
  if (!reader) return frames;
  reader->setTimeRange(MediaTimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600)));
  auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video));
  if (!out || !reader->startReading()) return frames;
  while (auto f = out->copyNextFrame()) frames.push_back(*f);
  EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
  return frames;
}

bool samePixels(const Frame& a, const Frame& b) {
  return a.size() == b.size() && std::memcmp(a.constData(0), b.constData(0), size_t(a.stride(0)) * a.height()) == 0;
}

// Expects SOUGHT, read from START seconds on, to be what a reading from the start (FROMSTART)
// shows from there: the picture showing at START, then the ones after it, times and pixels.
void expectShownFrom(double start, const std::vector<Frame>& sought, const std::vector<Frame>& fromStart) {
  size_t shown = 0;
  while (shown + 1 < fromStart.size() && fromStart[shown + 1].pts().seconds() <= start + 1e-9) ++shown;
  for (size_t i = 0; i < sought.size() && shown + i < fromStart.size(); ++i) {
    const Frame& clean = fromStart[shown + i];
    EXPECT_EQ(sought[i].pts(), clean.pts()) << "frame " << i;
    EXPECT_TRUE(samePixels(sought[i], clean)) << "frame " << i;
  }
}

}  // namespace

// Every frame comes out once, in presentation order, with ffprobe's times, and the reader ends
// Completed; a time range keeps the frame showing at its start and stops before its end.
TEST(AssetReaderTest, VideoFramesFollowTheFileAndTheRange) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("vfr.mp4");
  ASSERT_FALSE(path.isEmpty());
  const std::vector<double> expected = ffprobeFrameTimes(path);
  ASSERT_EQ(expected.size(), 45u);

  struct Case {
    double start, end;  // < 0: no range
    size_t first, count;
  };
  // Frames: 30 at 1/30 s from 0, then 15 at 1/15 s from 1.0.
  const Case cases[] = {{-1, -1, 0, 45}, {0.5, 1.0, 15, 15}, {0.51, 1.2, 15, 18}, {1.9, 10, 43, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    if (c.start >= 0)
      reader->setTimeRange(MediaTimeRange::fromStartEnd(MediaTime::fromSeconds(c.start, 600), MediaTime::fromSeconds(c.end, 600)));
    auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video));
    ASSERT_TRUE(out);
    ASSERT_TRUE(reader->startReading());
    std::vector<double> got;
    while (auto f = out->copyNextFrame()) {
      EXPECT_EQ(f->size(), QSize(320, 240));
      EXPECT_EQ(f->format(), PixelFormat::RGBA8);
      EXPECT_EQ(f->pts().timescale(), 600);
      got.push_back(f->pts().seconds());
    }
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
    ASSERT_EQ(got.size(), c.count);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[c.first + i], 1e-6) << i;
  }
}

// A Theora movie with sound followed by a link of another Ogg file: FFmpeg reads no further into
// a file of several streams, and ffmpeg's conversion ends with the movie's 2 s. Every picture and
// all the sound of the movie are read, and the reading completes rather than failing on the link.
TEST(AssetReaderTest, AnOggMovieFollowedByALinkReadsToItsEnd) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString movie = tovalen::test::makeMedia(dir.filePath("movie.ogv"), {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=2", "-f",
                                                                             "lavfi", "-i", "sine=d=2", "-c:v", "libtheora", "-c:a", "libvorbis"});
  const QString link = tovalen::test::makeMedia(dir.filePath("link.ogg"), {"-f", "lavfi", "-i", "sine=f=880:d=1", "-c:a", "libvorbis"});
  const QString joined = tovalen::test::joinFiles(dir.filePath("joined.ogv"), {movie, link});
  ASSERT_FALSE(joined.isEmpty());
  ASSERT_EQ(ffprobeFrameTimes(joined).size(), 20u);
  EXPECT_EQ(Asset::createForPath(joined)->duration().value(), MediaTime::make(2, 1));

  auto reader = readerFor(joined);
  ASSERT_TRUE(reader);
  auto* pictures = reader->addVideoOutput(firstTrack(*reader, MediaType::Video));
  auto* sound = reader->addAudioOutput(firstTrack(*reader, MediaType::Audio));
  ASSERT_TRUE(pictures && sound && reader->startReading());
  size_t count = 0;
  while (pictures->copyNextFrame()) ++count;
  MediaTime end;
  while (auto b = sound->copyNextBuffer()) end = b->presentationTime + b->duration;
  EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
  EXPECT_EQ(count, 20u);
  EXPECT_EQ(end, MediaTime::make(2, 1));
}

// A real clip by an old x264 (imageio's cockatoo.mp4, keyframes at 3.8 s and 7.25 s) whose later
// pictures FFmpeg reads right only once it saw the encoder's version in the first picture: a range
// starting after the first keyframe gives the pictures a read from the start of the file gives,
// not the decoder's green guesses, and nothing of it counts as damage.
TEST(AssetReaderTest, ARangeAfterAFalseKeyFrameReadsTheCleanPictures) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = QStringLiteral("/usr/lib/python3/dist-packages/imageio/resources/images/cockatoo.mp4");
  if (!QFileInfo(path).isFile()) GTEST_SKIP() << "no cockatoo.mp4: python3-imageio's sample data is not installed";
  const std::vector<Frame> fromStart = readFrames(path, 0, 12.2);
  ASSERT_EQ(fromStart.size(), 244u);
  tovalen::test::LogCapture log;
  for (const double start : {5.0, 9.0, 12.0}) {
    SCOPED_TRACE(start);
    const std::vector<Frame> sought = readFrames(path, start, start + 0.2);
    ASSERT_EQ(sought.size(), 4u);
    const Frame& clean = fromStart[size_t(std::lround(start * 20))];
    EXPECT_EQ(sought[0].pts(), clean.pts());
    EXPECT_TRUE(samePixels(sought[0], clean));
  }
  EXPECT_TRUE(log.startingWith(QStringLiteral("⚠️ Media:")).isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
}

// Files whose index or muxer flagged every packet as a keyframe: a range starting in the middle
// of a group of pictures goes back to the picture decoding can really start at, and gives the
// pictures a read from the start gives (not the decoder's grey guess over a P-VOP, nor the next
// I-picture instead of the one asked for). H.264 in MP4, and the AVI files of old muxers and
// damaged indexes: MPEG-4 Part 2 with B-frames as Xvid writes it, and MPEG-2.
TEST(AssetReaderTest, ARangeInAFileFlaggedEverywhereStartsAtARealKeyFrame) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QStringList source{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30", "-t", "4"};
  const QString avc = tovalen::test::makeMedia(dir.filePath("avc.mp4"),
                                               source + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "300"});
  const QString xvid = tovalen::test::makeMedia(
      dir.filePath("xvid.avi"), source + QStringList{"-c:v", "mpeg4", "-vtag", "xvid", "-q:v", "4", "-g", "50", "-bf", "2"});
  // Xvid's own encoder packs each B-VOP into the packet of the picture before it, DivX's way
  // ("DivX503b1393p"), and writes a placeholder VOP of a few bytes ("not coded") after it.
  const QString packed = tovalen::test::makeMedia(
      dir.filePath("packed.avi"), source + QStringList{"-c:v", "libxvid", "-q:v", "4", "-g", "50", "-bf", "2"});
  const QString mpeg2 = tovalen::test::makeMedia(
      dir.filePath("mpeg2.avi"), source + QStringList{"-c:v", "mpeg2video", "-q:v", "4", "-g", "50", "-bf", "2"});
  ASSERT_FALSE(avc.isEmpty() || xvid.isEmpty() || packed.isEmpty() || mpeg2.isEmpty());
  struct Case {
    const char* label;
    QString file;
  };
  const Case cases[] = {
      {"H.264 in MP4", flagEveryPacket(avc, dir.filePath("avc-flagged.mp4"))},
      {"MPEG-4 Part 2 in AVI", tovalen::test::makeAviFlaggedEverywhere(xvid, dir.filePath("xvid-flagged.avi"))},
      {"MPEG-4 Part 2 in AVI, packed B-frames",
       tovalen::test::makeAviFlaggedEverywhere(packed, dir.filePath("packed-flagged.avi"))},
      {"MPEG-2 in AVI", tovalen::test::makeAviFlaggedEverywhere(mpeg2, dir.filePath("mpeg2-flagged.avi"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.file.isEmpty());
    // (The pictures of an AVI with B-frames start late; its last one has no time.)
    const std::vector<Frame> fromStart = readFrames(c.file, 0, 5);
    ASSERT_EQ(fromStart.size(), ffprobeFrameTimes(c.file).size());
    // 103/30 s: where Xvid's last I-VOP shows; the packet before it is a P-VOP, and the one before
    // that the I-VOP's placeholder ("not coded", of the I-VOP's type), which no decoding starts at.
    for (const double start : {1.5, 3.2, 103.0 / 30}) {
      SCOPED_TRACE(start);
      const std::vector<Frame> sought = readFrames(c.file, start, start + 0.1);
      EXPECT_EQ(sought.size(), 3u);
      expectShownFrom(start, sought, fromStart);
    }
  }
}

// An Xvid AVI with B-frames: its index holds decoding times, and each keyframe shows three
// ticks later than it is decoded, after the two B-frames that come after it and belong to the
// group before. A range starting just before a keyframe shows, at 5 s say, starts with the
// picture showing there (decoded from the keyframe before), as a reading from the start has it,
// and not with the keyframe two pictures later.
TEST(AssetReaderTest, ARangeStartingJustBeforeAReorderedKeyFrameShowsThePictureThere) {
  TOVALEN_REQUIRE_FFMPEG();
  QTemporaryDir dir;
  const QString avi = tovalen::test::makeReorderedXvidAvi(dir.filePath("trailer.avi"));
  ASSERT_FALSE(avi.isEmpty());
  const std::vector<Frame> fromStart = readFrames(avi, 0, 12);
  ASSERT_EQ(fromStart.size(), 270u);
  // The times a reading from the start gives are ffmpeg's (the last picture has none there).
  const QStringList ffmpegTimes =
      tovalen::test::ffprobe({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", avi})
          .split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(ffmpegTimes.size(), 270);
  for (size_t i = 0; i + 1 < fromStart.size(); ++i)
    ASSERT_NEAR(fromStart[i].pts().seconds(), ffmpegTimes[qsizetype(i)].toDouble(), 1e-6) << "picture " << i;
  // Keyframes show at 12 n + 1 ticks of 125/2997 s; 4.98 s and 5 s are 119.6 and 119.9 ticks.
  for (const double start : {0.48, 4.98, 5.0, 7.99}) {
    SCOPED_TRACE(start);
    const std::vector<Frame> sought = readFrames(avi, start, start + 0.1);
    ASSERT_FALSE(sought.empty());
    expectShownFrom(start, sought, fromStart);
  }
}

// The pictures decoded ahead of the caller are bounded by bytes as well as by count, and one
// picture larger than the whole budget still passes: every frame comes out whatever the budget.
TEST(AssetReaderTest, TheReadAheadIsBoundedByBytesAndOnePictureAlwaysPasses) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("vfr.mp4");
  ASSERT_FALSE(path.isEmpty());
  // What waits once the worker has read as far ahead as BYTES let it, with the first frame taken.
  auto readAhead = [&](int64_t bytes) {
    auto reader = readerFor(path);
    VideoOutputSettings settings;
    settings.pixelFormat = PixelFormat::YUV420P;
    settings.readAheadBytes = bytes;
    auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video), settings);
    EXPECT_TRUE(out && reader->startReading());
    if (!out) return VideoTrackOutput::ReadAhead{};
    int frames = out->copyNextFrame() ? 1 : 0;
    const VideoTrackOutput::ReadAhead ahead = out->waitForReadAhead();
    while (out->copyNextFrame()) ++frames;
    EXPECT_EQ(frames, 45);
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
    return ahead;
  };
  // The default budget holds many 320 x 240 pictures: the count bound stops the worker.
  const VideoTrackOutput::ReadAhead free = readAhead(0);
  ASSERT_EQ(free.pictures, 4u);
  const int64_t picture = free.bytes / 4;
  EXPECT_GE(picture, 320 * 240 * 3 / 2);
  struct Case {
    int64_t budget;
    size_t pictures;
  };
  for (const Case& c : {Case{picture * 2 + picture / 2, 2}, Case{picture, 1}, Case{1, 1}}) {
    SCOPED_TRACE(c.budget);
    const VideoTrackOutput::ReadAhead ahead = readAhead(c.budget);
    EXPECT_EQ(ahead.pictures, c.pictures);
    EXPECT_LE(ahead.bytes, std::max(c.budget, picture));
  }
}

// With reading ahead off the worker decodes only while a caller waits for a picture; switched on
// again, it fills its bound, and every frame still comes once, in order.
TEST(AssetReaderTest, WithoutReadingAheadOnlyThePicturesAskedForAreDecoded) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("vfr.mp4");
  ASSERT_FALSE(path.isEmpty());
  auto reader = readerFor(path);
  VideoOutputSettings settings;
  settings.pixelFormat = PixelFormat::YUV420P;
  auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video), settings);
  ASSERT_TRUE(out);
  out->setReadingAhead(false);  // before reading starts, as a lane reader sets it
  ASSERT_TRUE(reader->startReading());
  MediaTime last = MediaTime::invalid();
  int frames = 0;
  const auto take = [&] {
    std::optional<Frame> f = out->copyNextFrame();
    if (!f) return false;
    EXPECT_TRUE(!last.isValid() || f->pts() > last);
    last = f->pts();
    ++frames;
    return true;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(take());
    EXPECT_EQ(out->waitForReadAhead().pictures, 0u);
  }
  out->setReadingAhead(true);
  EXPECT_EQ(out->waitForReadAhead().pictures, 4u);
  ASSERT_TRUE(take());
  out->setReadingAhead(false);
  while (take()) {
  }
  EXPECT_EQ(frames, 45);
  EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
}

class AssetReaderSkipTest : public tovalen::test::MediaFileTest {};

// Moving on to a later time decodes on where no key frame lies between (the frames in between are
// never handed out) and leaves the way to restartAt where one does; either way the frames that
// follow are the ones at and after the time, to the frame number burnt into them.
TEST_F(AssetReaderSkipTest, SkipToDecodesOnWithinAGroupAndLeavesKeyFramesToASeek) {
  TOVALEN_REQUIRE_FFMPEG();
  // Key frames every 30 frames, B-frames between.
  const QString clip = tovalen::test::makeFrameCounterClip(path("count.mov"), 4, 30, false);
  ASSERT_FALSE(clip.isEmpty());
  auto reader = readerFor(clip);
  ASSERT_TRUE(reader);
  auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video));
  ASSERT_TRUE(out);
  ASSERT_TRUE(reader->startReading());
  auto nextNumber = [&] {
    const auto f = out->copyNextFrame();
    return f ? tovalen::test::frameCounterValue(f->constData(), f->stride()).value_or(-1) : -2;
  };
  for (int n = 0; n < 3; ++n) ASSERT_EQ(nextNumber(), n);

  struct Case {
    MediaTime time;
    bool decodesOn;  // else a key frame lies between and restartAt seeks
    int first;       // the frame showing at the time
  };
  const Case cases[] = {
      {MediaTime::make(20, 30), true, 20},        // onto a frame, in the first group
      {MediaTime::make(141, 60), false, 70},      // between two frames, past the key frame at 60
      {MediaTime::make(171, 60), true, 85},       // between two frames, in the same group
      {MediaTime::make(89, 30), true, 89},        // up to the frame before a key frame
      {MediaTime::make(1000, 30), true, 119},     // past the end, from that key frame: the last frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time.seconds());
    const bool decodesOn = out->skipTo(c.time);
    EXPECT_EQ(decodesOn, c.decodesOn);
    if (!decodesOn) {
      ASSERT_TRUE(out->restartAt(c.time));
    }
    EXPECT_EQ(nextNumber(), c.first);
    if (c.first < 119) {
      EXPECT_EQ(nextNumber(), c.first + 1);
    }
  }
  EXPECT_EQ(nextNumber(), -2);
  EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
}

// Colours survive decoding (the matrix and range are applied), both as RGBA and through the
// YUV pass-through; frames share their pixels with QImage and cv::Mat views.
TEST(AssetReaderTest, PixelsAndZeroCopyViews) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("color.mp4");
  ASSERT_FALSE(path.isEmpty());
  for (PixelFormat fmt : {PixelFormat::RGBA8, PixelFormat::YUV420P}) {
    auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video), {.pixelFormat = fmt, .size = {}, .threadCount = 0});
    ASSERT_TRUE(reader->startReading());
    auto frame = out->copyNextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format(), fmt);
    const Frame rgba = frame->toRGBA();
    const uint8_t* px = rgba.scanLine(32) + 32 * 4;
    EXPECT_NEAR(px[0], 0x33, 4);
    EXPECT_NEAR(px[1], 0x66, 4);
    EXPECT_NEAR(px[2], 0xcc, 4);
    EXPECT_EQ(px[3], 255);
  }

  Frame f = Frame::allocate(8, 4);
  std::memset(f.data(), 0, static_cast<size_t>(f.stride()) * 4);
  QImage image = f.toImage();
  cv::Mat mat = f.toMat();
  EXPECT_EQ(image.constBits(), f.data());
  EXPECT_EQ(mat.data, f.data());
  EXPECT_EQ(mat.step[0], static_cast<size_t>(f.stride()));
  image.bits()[0] = 7;  // QImage detaches only when shared with another QImage; it writes into the frame
  EXPECT_EQ(f.data()[0], 7);
  f = Frame();  // the image keeps the pixels alive
  EXPECT_EQ(image.constBits()[0], 7);
}

// Audio comes out trimmed to the range at sample precision, in the asked layout, and its
// samples are the file's own.
TEST(AssetReaderTest, AudioIsTrimmedConvertedAndExact) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString tone = readFixture("tone.wav");
  const QString aac = readFixture("audio.m4a");
  ASSERT_FALSE(tone.isEmpty());
  ASSERT_FALSE(aac.isEmpty());
  struct Case {
    QString path;
    double start, end;
    AudioOutputSettings settings;
    int rate, channels;
    int64_t frames;
  };
  const Case cases[] = {
      {tone, -1, -1, {.format = AudioSampleFormat::Int16}, 48000, 2, 144000},
      {tone, 0.5, 2.5, {.format = AudioSampleFormat::Int16}, 48000, 2, 96000},
      {tone, 0.5, 2.5, {.sampleRate = 44100, .format = AudioSampleFormat::Float32, .interleaved = false}, 44100, 2, 88200},
      {tone, 1.0, 9.0, {.channelCount = 1}, 48000, 1, 96000},
      {aac, 0.5, 1.5, {.sampleRate = 48000, .format = AudioSampleFormat::Int16}, 48000, 2, 48000},
      {aac, -1, -1, {}, 44100, 2, 88200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.start) + " rate " + std::to_string(c.settings.sampleRate));
    auto reader = readerFor(c.path);
    ASSERT_TRUE(reader);
    if (c.start >= 0)
      reader->setTimeRange(MediaTimeRange::fromStartEnd(MediaTime::fromSeconds(c.start, 600), MediaTime::fromSeconds(c.end, 600)));
    auto* out = reader->addAudioOutput(firstTrack(*reader, MediaType::Audio), c.settings);
    ASSERT_TRUE(out);
    ASSERT_TRUE(reader->startReading());
    int64_t frames = 0;
    MediaTime expectedNext;
    while (auto b = out->copyNextBuffer()) {
      EXPECT_EQ(b->sampleRate, c.rate);
      EXPECT_EQ(b->channelCount, c.channels);
      const int bytes = c.settings.format == AudioSampleFormat::Int16 ? 2 : 4;
      ASSERT_EQ(b->planes.size(), c.settings.interleaved ? 1u : static_cast<size_t>(c.channels));
      EXPECT_EQ(b->planes[0].size(), b->frameCount * bytes * (c.settings.interleaved ? c.channels : 1));
      if (expectedNext.isValid()) {
        EXPECT_EQ(b->presentationTime, expectedNext);  // no gaps
      }
      if (frames == 0 && c.start >= 0) {
        EXPECT_EQ(b->presentationTime, MediaTime::fromSeconds(c.start, 600));
      }
      expectedNext = b->presentationTime + b->duration;
      frames += b->frameCount;
    }
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
    EXPECT_EQ(frames, c.frames);
  }

  // The samples of a PCM file, trimmed, are byte for byte what ffmpeg reads.
  auto reader = readerFor(tone);
  reader->setTimeRange(MediaTimeRange::fromStartEnd(MediaTime::make(1, 2), MediaTime::make(5, 2)));
  auto* out = reader->addAudioOutput(firstTrack(*reader, MediaType::Audio), {.format = AudioSampleFormat::Int16});
  ASSERT_TRUE(reader->startReading());
  QByteArray ours;
  while (auto b = out->copyNextBuffer()) ours += b->planes[0];
  const QByteArray theirs = tovalen::test::ffmpegOutput({"-i", tone, "-af", "atrim=start_sample=24000:end_sample=120000", "-f", "s16le"});
  ASSERT_EQ(ours.size(), 96000 * 4);
  EXPECT_TRUE(ours == theirs);
}

// A range that starts inside compressed audio gives the same samples as reading from the
// beginning: the decoder gets the frames before the range start that it needs.
TEST(AssetReaderTest, AudioRangeMatchesAReadFromTheStart) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("audio.m4a");
  ASSERT_FALSE(path.isEmpty());
  const auto readFloats = [&](std::optional<MediaTimeRange> range) {
    std::vector<float> samples;
    auto reader = readerFor(path);
    if (range) reader->setTimeRange(*range);
    auto* out = reader->addAudioOutput(firstTrack(*reader, MediaType::Audio), {});
    EXPECT_TRUE(reader->startReading());
    while (auto b = out->copyNextBuffer()) {
      const auto* f = reinterpret_cast<const float*>(b->planes[0].constData());
      samples.insert(samples.end(), f, f + b->frameCount * b->channelCount);
    }
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
    return samples;
  };
  const std::vector<float> whole = readFloats(std::nullopt);
  const std::vector<float> part = readFloats(MediaTimeRange{MediaTime::make(22050, 44100), MediaTime::make(44100, 44100)});
  ASSERT_EQ(whole.size(), 88200u * 2);
  ASSERT_EQ(part.size(), 44100u * 2);
  float worst = 0;
  for (size_t i = 0; i < part.size(); ++i) worst = std::max(worst, std::abs(part[i] - whole[22050 * 2 + i]));
  EXPECT_LT(worst, 1e-4f);
}

// A file cut short lasts as long as its data, whether it states a longer length (the index of
// an MP4 file, written in front, lists samples past its end; a Matroska file states its Duration)
// or none (MPEG-TS): the reader reads it to the end of its data, as ffmpeg reads it, and ends
// Completed there.
TEST(AssetReaderTest, AFileCutShortIsReadToTheEndOfItsData) {
  TOVALEN_REQUIRE_FFMPEG();
  for (const char* name : {"corrupt.mp4", "corrupt.mkv", "corrupt.ts"}) {
    SCOPED_TRACE(name);
    const QString path = readFixture(name);
    ASSERT_FALSE(path.isEmpty());
    auto reader = readerFor(path);
    ASSERT_TRUE(reader);
    auto* out = reader->addVideoOutput(firstTrack(*reader, MediaType::Video));
    ASSERT_TRUE(reader->startReading());
    int frames = 0;
    while (out->copyNextFrame()) ++frames;
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 60);
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed) << (reader->error() ? reader->error()->description.toStdString() : "");
    EXPECT_FALSE(out->copyNextFrame().has_value());  // stays ended
    EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
  }
}

// Video and audio outputs of one reader can be pulled from two threads at once; the reader
// completes when both are done. Outputs can only be added before reading starts.
TEST(AssetReaderTest, TwoOutputsOnTwoThreads) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString path = readFixture("rotated.mp4");
  ASSERT_FALSE(path.isEmpty());
  auto reader = readerFor(path);
  ASSERT_TRUE(reader);
  const AssetTrack video = firstTrack(*reader, MediaType::Video);
  const AssetTrack audio = firstTrack(*reader, MediaType::Audio);
  EXPECT_FALSE(reader->canAddOutput(video, MediaType::Audio));  // wrong kind
  auto* v = reader->addVideoOutput(video);
  auto* a = reader->addAudioOutput(audio, {.sampleRate = 48000});
  ASSERT_TRUE(v && a);
  ASSERT_TRUE(reader->startReading());
  EXPECT_FALSE(reader->canAddOutput(audio, MediaType::Audio));  // too late
  int frames = 0;
  int64_t samples = 0;
  std::thread t([&] {
    while (auto b = a->copyNextBuffer()) samples += b->frameCount;
  });
  while (v->copyNextFrame()) ++frames;
  t.join();
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(samples, 48000);
  EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
}

TEST(AssetReaderTest, CreationFailsForUnreadableAssets) {
  auto r = AssetReader::create(Asset::create(QUrl("https://example.com/a.mp4")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().description, "unsupported URL scheme");
  auto missing = AssetReader::create(Asset::createForPath("/nonexistent/clip.mov"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, MediaError::FileNotFound);
}
