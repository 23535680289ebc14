#include "support/media_fixtures.h"

#include "support/program_run.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace tovalen::test {

bool haveFfmpeg() {
  static const bool have = !QStandardPaths::findExecutable("ffmpeg").isEmpty() &&
                           !QStandardPaths::findExecutable("ffprobe").isEmpty();
  return have;
}

namespace {

// Runs ffmpeg with ARGS into OUTPUT; whether OUTPUT was made (when not, what ffmpeg said is printed).
bool runFfmpeg(const QStringList& args, const QString& output) {
  const ProgramRun run =
      runProgram("ffmpeg", QStringList{"-y", "-v", "error", "-nostdin"} + args + QStringList{output}, ErrorOutput::merged,
                 120000);
  if (!run.succeeded() || !QFileInfo::exists(output)) {
    std::fprintf(stderr, "ffmpeg failed for %s:\n%s\n", qPrintable(output), run.output.constData());
    return false;
  }
  return true;
}

// The name under which the media ffmpeg makes from ARGS into a file named like OUTPUT is kept in
// the media folder, or "" when it depends on more than its arguments: ffmpeg's own sources
// (-f lavfi) must draw every input, no argument names a file and the output is one file. The
// name tells the arguments and the ffmpeg program apart (its size and time).
QString keptMediaName(const QStringList& args, const QString& output) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i].contains(QLatin1Char('/'))) return {};
    if (args[i] == QLatin1String("-i") && (i < 2 || args[i - 2] != QLatin1String("-f") || args[i - 1] != QLatin1String("lavfi")))
      return {};
  }
  const QFileInfo out(output);
  if (out.fileName().contains(QLatin1Char('%'))) return {};
  static const QByteArray program = [] {
    const QFileInfo ffmpeg(QStandardPaths::findExecutable("ffmpeg"));
    return ffmpeg.canonicalFilePath().toUtf8() + ' ' + QByteArray::number(ffmpeg.size()) + ' ' +
           QByteArray::number(ffmpeg.lastModified().toMSecsSinceEpoch());
  }();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(program);
  for (const QString& arg : args) {
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(arg.toUtf8());
  }
  const QString suffix = out.suffix();
  return QString::fromLatin1(hash.result().toHex().left(32)) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

}  // namespace

QString makeMedia(const QString& output, const QStringList& args) {
  // Media drawn by ffmpeg alone is the same on every run: it is made once into the folder that
  // TOVALEN_TEST_MEDIA_CACHE names (the build trees and the tests running side by side share it)
  // and copied from there, so a test may change its copy.
  const QString folder = QStringLiteral(TOVALEN_TEST_MEDIA_CACHE);
  const QString name = folder.isEmpty() ? QString() : keptMediaName(args, output);
  if (name.isEmpty() || !QDir().mkpath(folder)) return runFfmpeg(args, output) ? output : QString();
  const QString kept = QDir(folder).filePath(name);
  if (!QFileInfo::exists(kept)) {
    // Made under a name of this process's own and then renamed, so a test beside this one never
    // copies a file half written.
    static std::atomic<int> made{0};
    const QString suffix = QFileInfo(name).suffix();
    const QString part = kept + QStringLiteral(".part-%1-%2").arg(QCoreApplication::applicationPid()).arg(++made) +
                         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    if (!runFfmpeg(args, part)) {
      QFile::remove(part);
      return {};
    }
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(kept).constData()) != 0) {
      QFile::remove(part);
      return runFfmpeg(args, output) ? output : QString();
    }
  }
  QFile::remove(output);
  if (!QFile::copy(kept, output)) {
    std::fprintf(stderr, "could not copy %s to %s\n", qPrintable(kept), qPrintable(output));
    return {};
  }
  return output;
}

QString makeQuarterTurnCopy(const QString& source, const QString& output) {
  return makeMedia(output, {"-i", source, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

namespace {

// A box of an MP4 file: its type and where its contents start and where it ends.
struct Mp4Box {
  QByteArray type;
  qsizetype body = 0, end = 0;
};

// The boxes that lie directly within [FROM, TO) of DATA, up to the first that does not fit.
std::vector<Mp4Box> mp4Boxes(const QByteArray& data, qsizetype from, qsizetype to) {
  std::vector<Mp4Box> boxes;
  while (from + 8 <= to) {
    uint64_t size = qFromBigEndian<quint32>(data.constData() + from);
    qsizetype header = 8;
    if (size == 1 && from + 16 <= to) {
      size = qFromBigEndian<quint64>(data.constData() + from + 8);
      header = 16;
    } else if (size == 0) {
      size = uint64_t(to - from);
    }
    if (size < uint64_t(header) || size > uint64_t(to - from)) break;
    boxes.push_back({data.mid(from + 4, 4), from + header, from + qsizetype(size)});
    from += qsizetype(size);
  }
  return boxes;
}

// The first box of TYPE among BOXES, or nothing.
std::optional<Mp4Box> mp4Box(const std::vector<Mp4Box>& boxes, const char* type) {
  for (const Mp4Box& b : boxes)
    if (b.type == type) return b;
  return std::nullopt;
}

}  // namespace

QString makeDisplayMatrixCopy(const QString& source, const QString& output, const DisplayMatrix& matrix) {
  if (makeMedia(output, {"-i", source, "-map", "0", "-c", "copy"}).isEmpty()) return {};
  QFile f(output);
  if (!f.open(QIODevice::ReadWrite)) return {};
  QByteArray data = f.readAll();
  const std::optional<Mp4Box> moov = mp4Box(mp4Boxes(data, 0, data.size()), "moov");
  if (!moov) return {};
  for (const Mp4Box& trak : mp4Boxes(data, moov->body, moov->end)) {
    if (trak.type != "trak") continue;
    const std::vector<Mp4Box> inside = mp4Boxes(data, trak.body, trak.end);
    const std::optional<Mp4Box> tkhd = mp4Box(inside, "tkhd"), mdia = mp4Box(inside, "mdia");
    if (!tkhd || !mdia) continue;
    const std::optional<Mp4Box> hdlr = mp4Box(mp4Boxes(data, mdia->body, mdia->end), "hdlr");
    // The handler's version and flags, a reserved word, then its type.
    if (!hdlr || hdlr->end - hdlr->body < 12 || data.mid(hdlr->body + 8, 4) != "vide") continue;
    // After the version and flags: the times, the track's number and its duration (32 or 64-bit
    // times), 16 bytes of layer, group and volume, then the matrix, nine 32-bit numbers.
    const qsizetype at = tkhd->body + 4 + (data[tkhd->body] == 1 ? 32 : 20) + 16;
    if (at + 36 > tkhd->end) return {};
    for (int i : {0, 1, 3, 4}) {
      const int value = matrix.abcd[size_t(i < 3 ? i : i - 1)];
      qToBigEndian<qint32>(value * 65536, data.data() + at + 4 * i);
    }
    if (!f.seek(0) || f.write(data) != data.size()) return {};
    return output;
  }
  return {};
}

QString makeSampleAspectCopy(const QString& source, const QString& output, uint32_t num, uint32_t den) {
  if (makeMedia(output, {"-i", source, "-map", "0", "-c", "copy"}).isEmpty()) return {};
  QFile f(output);
  if (!f.open(QIODevice::ReadWrite)) return {};
  QByteArray data = f.readAll();
  // The box is 16 bytes: its size, "pasp", then the sample's width and height.
  for (qsizetype at = data.indexOf("pasp"); at >= 4; at = data.indexOf("pasp", at + 1)) {
    if (at + 12 > data.size() || qFromBigEndian<quint32>(data.constData() + at - 4) != 16) continue;
    qToBigEndian<quint32>(num, data.data() + at + 4);
    qToBigEndian<quint32>(den, data.data() + at + 8);
    if (!f.seek(0) || f.write(data) != data.size()) return {};
    return output;
  }
  return {};
}

std::vector<BrokenMedia> makeBrokenMedia(const QString& folder) {
  using Use = BrokenMedia::Use;
  if (!QDir().mkpath(folder)) return {};
  const QString movie = makeMedia(folder + "/gone.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=30:duration=2",
                                                         "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  const QString text = folder + "/notes.txt";
  QFile notes(text);
  if (!notes.open(QIODevice::WriteOnly) || notes.write("Shot list\n1. Beach\n2. Sunset\n") <= 0) return {};
  notes.close();
  const QString fifo = folder + "/pipe.mov";
  const QString picture = makePngHeaderOnly(folder + "/huge.png", 60000, 60000);
  const QString png = makeMedia(folder + "/photo.png", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"});
  const QString webp = makeMedia(folder + "/photo.webp", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1",
                                                          "-c:v", "libwebp", "-quality", "80"});
  const QString jpeg = makeMedia(folder + "/photo.jpg", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"});
  const QString bmp = makeMedia(folder + "/photo.bmp", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"});
  if (movie.isEmpty() || picture.isEmpty() || png.isEmpty() || webp.isEmpty() || jpeg.isEmpty() || bmp.isEmpty() ||
      ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
    return {};
  using Later = BrokenMedia::Later;
  return {
      {"a movie deleted after it was placed", movie, Use::video, Later::deleted},
      {"a text file", text, Use::video, Later::kept},
      {"a FIFO", fifo, Use::video, Later::kept},
      {"a device as a picture", "/dev/zero", Use::video, Later::kept},
      {"a device as sound", "/dev/null", Use::sound, Later::kept},
      {"a 60000 x 60000 picture", picture, Use::picture, Later::kept},
      {"a PNG cut in half after it was placed", png, Use::picture, Later::cutInHalf},
      {"a lossy WebP cut in half after it was placed", webp, Use::picture, Later::cutInHalf},
      {"a JPEG cut in half after it was placed", jpeg, Use::picture, Later::cutInHalf},
      {"a BMP cut in half after it was placed", bmp, Use::picture, Later::cutInHalf},
  };
}

bool breakLater(const BrokenMedia& b) {
  switch (b.later) {
    case BrokenMedia::Later::kept:
      return true;
    case BrokenMedia::Later::deleted:
      return QFile::remove(b.path);
    case BrokenMedia::Later::cutInHalf:
      return QFile::resize(b.path, QFileInfo(b.path).size() / 2);
  }
  return false;
}

QString makeFirstHalf(const QString& source, const QString& output) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = in.readAll();
  QFile out(output);
  const QByteArray half = bytes.left(bytes.size() / 2);
  if (!out.open(QIODevice::WriteOnly) || out.write(half) != half.size()) return {};
  return output;
}

namespace {

// How long ffmpeg and ffprobe may take before they are taken for hung: far longer than decoding
// a test's clip takes on a machine loaded with other tests, so that a slow run is never cut short.
// ffprobe listing frames decodes them all, and ffmpeg handing out every picture of a clip as raw
// RGB writes over a gigabyte for a 20 s clip at 1280 x 720.
constexpr int kDecodeGuardMs = 600000;

}  // namespace

namespace {

// What ffmpeg and ffprobe wrote reading files, kept for the rest of the process: a test measures
// one file in several ways and several times (where it starts, its pictures, its sound), and
// starting the program costs more than the reading of a test's small file. An answer is kept
// under the program, its arguments and the bytes of every file they name, so a file changed since
// is read again; only where every argument holding a path names a file of 64 MB at most and no
// source of ffmpeg's own is read (some draw noise), and only answers of 16 MB at most, 256 MB in all.
class Readings {
 public:
  // The key of PROGRAM run with ARGS; empty when its answer is not to be kept.
  static QByteArray key(const char* program, const QStringList& args) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(program));
    bool namesFile = false;
    for (const QString& arg : args) {
      if (arg == QLatin1String("lavfi")) return {};
      hash.addData(QByteArrayView("\0", 1));
      hash.addData(arg.toUtf8());
      if (!arg.contains(QLatin1Char('/'))) continue;
      const QFileInfo info(arg);
      if (!info.isFile() || info.size() > (qint64(64) << 20)) return {};
      QFile file(arg);
      if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) return {};
      namesFile = true;
    }
    return namesFile ? hash.result() : QByteArray();
  }
  static Readings& shared() {
    static Readings readings;
    return readings;
  }
  std::optional<QByteArray> find(const QByteArray& key) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = kept_.find(key);
    return it == kept_.end() ? std::nullopt : std::optional<QByteArray>(it->second);
  }
  void keep(const QByteArray& key, const QByteArray& answer) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (answer.size() > (qsizetype(16) << 20) || bytes_ + answer.size() > (qsizetype(256) << 20)) return;
    if (kept_.emplace(key, answer).second) bytes_ += answer.size();
  }

 private:
  std::mutex lock_;
  std::map<QByteArray, QByteArray> kept_;
  qsizetype bytes_ = 0;
};

// PROGRAM's standard output for ARGS (its errors dropped); nothing when it did not end by itself,
// or (with SUCCEEDED) did not succeed.
std::optional<QByteArray> readingOf(const char* program, const QStringList& args, bool succeeded) {
  const QByteArray key = Readings::key(program, args);
  if (!key.isEmpty())
    if (std::optional<QByteArray> kept = Readings::shared().find(key)) return kept;
  const ProgramRun run = runProgram(program, args, ErrorOutput::dropped, kDecodeGuardMs);
  if (!(succeeded ? run.succeeded() : run.exited)) return std::nullopt;
  if (!key.isEmpty()) Readings::shared().keep(key, run.output);
  return run.output;
}

}  // namespace

QByteArray ffmpegOutput(const QStringList& args) {
  // What a run stopped by the guard wrote is only the start of the output: nothing stands for it,
  // so that a test never takes the first pictures of a file for all of them.
  return readingOf("ffmpeg", QStringList{"-v", "error", "-nostdin"} + args + QStringList{"-"}, false).value_or(QByteArray());
}

QString ffprobe(const QStringList& args) {
  const std::optional<QByteArray> output = readingOf("ffprobe", QStringList{"-v", "error"} + args, true);
  return output ? QString::fromUtf8(*output) : QString();
}

QString probeEntry(const QString& file, const QString& streams, const QString& entry) {
  QStringList args;
  if (!streams.isEmpty()) args << "-select_streams" << streams;
  args << "-show_entries" << entry << "-of" << "default=noprint_wrappers=1:nokey=1" << file;
  return ffprobe(args).trimmed();
}

double psnr(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const uchar* p = x.constScanLine(row);
    const uchar* q = y.constScanLine(row);
    for (int i = 0; i < 3 * x.width(); ++i) sum += double(p[i] - q[i]) * (p[i] - q[i]);
  }
  const double mse = sum / (3.0 * x.width() * x.height());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::array<double, 3> meanColour(const QImage& image, const QRect& rect) {
  std::array<double, 3> sum{};
  int count = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      sum[0] += qRed(p);
      sum[1] += qGreen(p);
      sum[2] += qBlue(p);
      ++count;
    }
  }
  for (double& v : sum) v /= std::max(count, 1);
  return sum;
}

ShownPictures::ShownPictures(const QString& file, const QSize& at) : size(at) {
  raw = ffmpegOutput({"-i", file, "-map", "0:v:0", "-vf", QStringLiteral("scale=%1:%2").arg(at.width()).arg(at.height()),
                      "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24"});
  const QString listing =
      ffprobe({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", file});
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    bool ok = false;
    // The time is the line's first field: a picture with side data (the first after an MP4 file's
    // empty edit) gets an empty field after it.
    double t = line.section(QLatin1Char(','), 0, 0).trimmed().toDouble(&ok);
    // A picture without a time (the last of an AVI with B-frames) shows after the one before.
    if (!ok && times.size() >= 2) t = 2 * times.back() - times[times.size() - 2];
    times.push_back(ok || times.size() >= 2 ? t : std::nan(""));
  }
}

QImage ShownPictures::picture(std::optional<size_t> index) const {
  const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
  const size_t count = std::min(times.size(), size_t(bytes > 0 ? raw.size() / bytes : 0));
  if (count == 0) return {};
  const size_t shown = std::min(index.value_or(0), count - 1);
  return QImage(reinterpret_cast<const uchar*>(raw.constData() + qsizetype(shown) * bytes), size.width(), size.height(),
                size.width() * 3, QImage::Format_RGB888)
      .copy();
}

QImage ShownPictures::at(double t) const {
  std::optional<size_t> shown;
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] <= t) shown = i;
  return picture(shown);
}

QImage ShownPictures::onFrameAt(double t, double rate) const {
  std::optional<size_t> shown;
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] < t + 0.5 / rate) shown = i;
  return picture(shown);
}

QImage ShownPictures::nearest(double t, int offset) const {
  std::optional<size_t> best;
  for (size_t i = 0; i < times.size(); ++i)
    if (!best || std::abs(times[i] - t) < std::abs(times[*best] - t)) best = i;
  if (!best) return {};
  const long shifted = std::max(0L, long(*best) + offset);
  return picture(size_t(shifted));
}

namespace {

// An ffmpeg lavfi source of SECONDS of a 50 ms 1 kHz beep at the start of every second, 48 kHz.
QString beepSource(const QString& seconds) {
  return "aevalsrc=exprs='if(lt(mod(t\\,1)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=" + seconds;
}

// A stereo 16-bit 48 kHz WAV file of SECONDS of a sine of FREQUENCY Hz and peak AMPLITUDE.
QString sineWav(const QString& output, double seconds, double amplitude, double frequency) {
  const QString wave = QString("%1*sin(2*PI*%2*t)").arg(amplitude).arg(frequency);
  return makeMedia(output, {"-f", "lavfi", "-i", QString("aevalsrc=exprs='%1|%1':s=48000:d=%2").arg(wave).arg(seconds),
                            "-c:a", "pcm_s16le"});
}

}  // namespace

QString makeBeepClip(const QString& output, double seconds, const QStringList& codecArgs, bool video) {
  const QString d = QString::number(seconds);
  const QString beeps = beepSource(d);
  QStringList args;
  if (video) args << "-f" << "lavfi" << "-i" << "color=c=gray:size=128x96:rate=30:duration=" + d;
  args << "-f" << "lavfi" << "-i" << beeps;
  return makeMedia(output, args + codecArgs);
}

QString joinFiles(const QString& output, const QStringList& pieces, int times) {
  QByteArray once;
  for (const QString& piece : pieces) {
    QFile in(piece);
    if (piece.isEmpty() || !in.open(QIODevice::ReadOnly)) return {};
    once += in.readAll();
  }
  QFile out(output);
  if (!out.open(QIODevice::WriteOnly)) return {};
  for (int i = 0; i < times; ++i)
    if (out.write(once) != once.size()) return {};
  return output;
}

QString makeAudioGapCopy(const QString& source, const QString& output, double after, double gap) {
  const QString ts = QString("setts=ts='if(gte(PTS*TB\\,%1)\\,PTS+%2/TB\\,PTS)'").arg(after).arg(gap);
  return makeMedia(output, {"-i", source, "-map", "0", "-c", "copy", "-bsf:a", ts});
}

QString makeReorderedXvidAvi(const QString& output) {
  return makeMedia(output, {"-f", "lavfi", "-i", "testsrc2=s=720x528:r=2997/125:d=11.26", "-f", "lavfi", "-i", "sine=d=11.2",
                            "-c:v", "mpeg4", "-vtag", "XVID", "-bf", "2", "-q:v", "4", "-c:a", "pcm_s16le"});
}

QString makeDiskClip(const QString& output, QSize shown, QSize stored, int sarNum, int sarDen, double seconds) {
  // Written without a slash, so that the clip is made once and kept.
  return makeMedia(output, {"-f", "lavfi", "-i",
                            QStringLiteral("color=black:s=%1x%2:r=25:d=%3,format=gray,"
                                           "geq=lum='if(lt(6*hypot(X-0.5*W\\,Y-0.5*H)\\,H)\\,255\\,0)'")
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(seconds),
                            "-vf",
                            QStringLiteral("scale=%1:%2,setsar='%3*pow(%4\\,-1)'").arg(stored.width()).arg(stored.height()).arg(sarNum).arg(sarDen),
                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

double diskAspect(const QImage& picture) {
  const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
  int left = grey.width(), right = -1, top = grey.height(), bottom = -1;
  for (int y = 0; y < grey.height(); ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < grey.width(); ++x) {
      if (row[x] <= 128) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? 0.0 : double(right - left + 1) / (bottom - top + 1);
}

QImage ffmpegShownPicture(const QString& file, QSize size) {
  const QByteArray raw = ffmpegOutput({"-i", file, "-vf",
                                       QStringLiteral("scale=iw*sar:ih,scale=%1:%2").arg(size.width()).arg(size.height()),
                                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba"});
  if (raw.size() != qsizetype(size.width()) * size.height() * 4) return {};
  return QImage(reinterpret_cast<const uchar*>(raw.constData()), size.width(), size.height(), QImage::Format_RGBA8888).copy();
}

QString makeFlatColourClip(const QString& output, QSize size, uint32_t rgb, bool tagged709, double seconds) {
  QStringList args{"-f", "lavfi", "-i",
                   QStringLiteral("color=c=0x%1:s=%2x%3:d=%4")
                       .arg(rgb, 6, 16, QLatin1Char('0'))
                       .arg(size.width())
                       .arg(size.height())
                       .arg(seconds),
                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
  if (tagged709) {
    // From RGB with the BT.709 matrix, so that the tags tell the truth.
    args << "-vf" << "format=rgb24,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" << "-colorspace" << "bt709"
         << "-color_primaries" << "bt709" << "-color_trc" << "bt709" << "-color_range" << "tv";
  }
  return makeMedia(output, args);
}

QString makeCutSoundTailClip(const QString& output, double seconds) {
  const QString d = QString::number(seconds);
  const QString whole = makeMedia(output + QStringLiteral(".whole.ac3"), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + d,
                                                                          "-ac", "2", "-c:a", "ac3", "-b:a", "192k"});
  if (whole.isEmpty()) return {};
  const QString cut = output + QStringLiteral(".cut.ac3");
  QFile::remove(cut);
  if (!QFile::rename(whole, cut) || !QFile(cut).resize(QFileInfo(cut).size() - 27)) return {};
  QStringList args{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=2997/125:duration=" + d, "-i", cut, "-map", "0:v", "-map", "1:a"};
  if (output.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive))
    args << "-c:v" << "mpeg4" << "-vtag" << "XVID" << "-q:v" << "4";
  else
    args << "-c:v" << "libx264" << "-preset" << "ultrafast";
  args << "-c:a" << "copy";
  const QString clip = runFfmpeg(args, output) ? output : QString();
  QFile::remove(cut);
  return clip;
}

std::vector<CutSoundFile> makeCutSoundFiles(const QString& folder) {
  struct Made {
    const char* name;
    QStringList codec;
    int percent;  // of the bytes kept
    int less;     // bytes taken off after that
    CutSoundFile cut;
  };
  // The lengths, in whole samples: 479,999 of 479,999.5, 479,999 of 479,999 and a third, 465,598
  // of 465,598.5, and after the AIFF and RF64 headers 465,598 of 465,598.5 and 465,597 of
  // 465,597.5, after the CAF one 465,598, of PCM; 470 AAC frames of 1,024 samples, the encoder's priming among them; 418
  // MP3 frames of 1,152 samples (FFmpeg estimates 9.49 s from the first frame's bit rate); of the
  // M4A file, the 454 AAC frames its index lists before the first its bytes do not hold whole; of
  // the FLAC file, 100 frames of 4,608 samples, the last one cut, which becomes silence.
  std::vector<Made> files{
      {"cut by a byte.wav", {"-c:a", "pcm_s16le"}, 100, 1, {{}, 479999 / 48000.0, "", ""}},
      {"cut by two bytes.wav", {"-c:a", "pcm_s24le"}, 100, 2, {{}, 479999 / 48000.0, "", ""}},
      {"cut to 97 percent.wav", {"-c:a", "pcm_s16le"}, 97, 0, {{}, 465598 / 48000.0, "", ""}},
      {"cut to 97 percent and a byte.aiff", {"-c:a", "pcm_s16be"}, 97, 1, {{}, 465598 / 48000.0, "", ""}},
      {"RF64 cut to 97 percent and a byte.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}, 97, 1, {{}, 465597 / 48000.0, "", ""}},
      {"cut to 97 percent.caf", {"-c:a", "pcm_s16le"}, 97, 0, {{}, 465598 / 48000.0, "", ""}},
      {"cut by 30 bytes.aac", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, 100, 30, {{}, 470 * 1024 / 48000.0, "10.005", ""}},
      {"cut by 30 bytes.mp3", {"-c:a", "libmp3lame", "-q:a", "0", "-write_xing", "0"}, 100, 30, {{}, 418 * 1152 / 48000.0, "", ""}},
      {"cut to 97 percent.m4a", {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}, 97, 0, {{}, 454 * 1024 / 48000.0, "", "9.685"}},
      {"cut to 96 percent.flac", {"-c:a", "flac"}, 96, 0, {{}, 100 * 4608 / 48000.0, "9.504", "9.600"}},
  };
  std::vector<CutSoundFile> cut;
  const QDir dir(folder);
  for (Made& m : files) {
    const QString path = dir.filePath(QString::fromLatin1(m.name));
    if (makeMedia(path, QStringList{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10"} + m.codec).isEmpty()) return {};
    QFile file(path);
    if (!file.resize(file.size() * m.percent / 100 - m.less)) return {};
    m.cut.path = path;
    cut.push_back(m.cut);
  }
  return cut;
}

std::vector<QString> makeMediaToShorten(const QString& folder) {
  const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10"};
  const QStringList pictures{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10"};
  const struct {
    const char* name;
    QStringList args;
  } files[] = {
      {"tone.wav", tone + QStringList{"-c:a", "pcm_s16le"}},
      {"tone.ogg", tone + QStringList{"-c:a", "libvorbis"}},
      {"tone.opus", tone + QStringList{"-c:a", "libopus"}},
      {"tone.mp3", tone + QStringList{"-c:a", "libmp3lame", "-write_xing", "0"}},
      {"movie.ts", pictures + tone + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
      {"movie.avi", pictures + tone + QStringList{"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
  };
  std::vector<QString> made;
  const QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return {};
  for (const auto& f : files) {
    const QString path = makeMedia(dir.filePath(QString::fromLatin1(f.name)), f.args);
    if (path.isEmpty()) return {};
    made.push_back(path);
  }
  return made;
}

bool cutAtPacket(const QString& file, int percent) {
  const qint64 target = QFileInfo(file).size() * percent / 100;
  const QString listing = ffprobe({"-select_streams", "a:0", "-show_entries", "packet=pos", "-of", "csv=p=0", file});
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    bool ok = false;
    const qint64 pos = line.section(QLatin1Char(','), 0, 0).trimmed().toLongLong(&ok);
    if (ok && pos >= target) return QFile::resize(file, pos);
  }
  return false;
}

QStringList makePcmToItsEnd(const QString& folder) {
  const QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QStringList mono{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
  const QStringList stereo = mono + QStringList{"-ac", "2"};
  QStringList made;
  const struct {
    const char* name;
    QStringList args;
    int less;  // bytes taken off its end
  } cut[] = {
      {"cut by a byte.wav", mono + QStringList{"-c:a", "pcm_s16le"}, 1},
      {"cut by two bytes.wav", mono + QStringList{"-c:a", "pcm_s24le"}, 2},
      {"cut by three bytes.wav", stereo + QStringList{"-c:a", "pcm_s16le"}, 3},
  };
  for (const auto& c : cut) {
    const QString path = makeMedia(dir.filePath(QString::fromLatin1(c.name)), c.args);
    if (path.isEmpty() || !QFile::resize(path, QFileInfo(path).size() - c.less)) return {};
    made << path;
  }
  // ffmpeg's WAV muxer, writing to a pipe, cannot go back to fill in the sizes: they stay 0xFFFFFFFF.
  QByteArray streamed = ffmpegOutput(stereo + QStringList{"-c:a", "pcm_s16le", "-f", "wav"});
  const qsizetype data = streamed.indexOf("data");
  if (!streamed.startsWith("RIFF\xff\xff\xff\xff") || data < 0 || streamed.mid(data + 4, 4) != QByteArray(4, '\xff'))
    return {};
  QByteArray zero = streamed;
  zero.replace(4, 4, QByteArray(4, '\0')).replace(data + 4, 4, QByteArray(4, '\0'));
  for (const auto& [name, bytes] : {std::pair{"streamed.wav", streamed}, std::pair{"streamed with sizes of 0.wav", zero}}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    made << file.fileName();
  }
  return made;
}

QString makeDamagedCopy(const QString& source, const QString& output, const QString& streams, double seconds, int offset,
                        int count, char byte) {
  // ffprobe lists the entries in its own order: time, size, position.
  const QString listing =
      ffprobe({"-select_streams", streams, "-show_entries", "packet=pts_time,size,pos", "-of", "csv=p=0", source});
  for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList fields = line.trimmed().split(QLatin1Char(','));
    if (fields.size() < 3 || fields[0] == QLatin1String("N/A") || fields[0].toDouble() < seconds) continue;
    const qint64 size = fields[1].toLongLong();
    const qint64 at = fields[2].toLongLong() + (offset >= 0 ? offset : size + offset);
    if (size <= 0 || at < fields[2].toLongLong() || at + count > fields[2].toLongLong() + size) return {};
    QFile::remove(output);
    if (!QFile::copy(source, output)) return {};
    QFile file(output);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at) || file.write(QByteArray(count, byte)) != count) return {};
    return output;
  }
  return {};
}

QString makeAviFlaggedEverywhere(const QString& source, const QString& output) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray avi = in.readAll();
  if (avi.size() < 12 || !avi.startsWith("RIFF") || avi.mid(8, 4) != "AVI ") return {};
  const auto le32 = [&](qsizetype at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(avi[at + i]);
    return v;
  };
  // The chunks of the RIFF list, each padded to an even size; the index is one of them.
  int flagged = 0;
  for (qsizetype at = 12; at + 8 <= avi.size();) {
    const qsizetype size = qsizetype(le32(at + 4));
    if (size > avi.size() - at - 8) return {};
    if (avi.mid(at, 4) == "idx1") {
      // Entries of 16 bytes: chunk id ("00dc": stream 0, a picture), flags, offset, size.
      for (qsizetype e = at + 8; e + 16 <= at + 8 + size; e += 16) {
        const QByteArray kind = avi.mid(e + 2, 2);
        if (kind != "dc" && kind != "db") continue;
        avi[e + 4] = char(uint8_t(avi[e + 4]) | 0x10);
        ++flagged;
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  QFile out(output);
  if (flagged == 0 || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(avi) != avi.size()) return {};
  return output;
}

namespace {

// Takes out of the PCM file at PATH what it states of where its channels go: the channel mask of
// a WAV, RF64 or W64 file's extensible format is set to 0, and a CAF file's channel layout chunk
// becomes a free one. False when the file states nothing of the kind.
bool unstateChannels(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  QByteArray head = file.read(4096);
  const auto write = [&](qsizetype at, const QByteArray& bytes) { return file.seek(at) && file.write(bytes) == bytes.size(); };
  if (head.startsWith("caff")) {
    const qsizetype chan = head.indexOf("chan");
    return chan > 0 && write(chan, "free");
  }
  const qsizetype fmt = head.indexOf("fmt ");
  if (fmt < 0) return false;
  // W64 names its chunks by 16-byte identifiers with 8-byte sizes; RIFF and RF64 by 4 bytes and 4.
  const qsizetype data = fmt + (head.startsWith("riff") ? 24 : 8);
  const bool extensible = head.size() >= data + 24 && uint8_t(head[data]) == 0xfe && uint8_t(head[data + 1]) == 0xff;
  return extensible && write(data + 20, QByteArray(4, '\0'));
}

}  // namespace

std::vector<PcmKind> makePcmKinds(const QString& folder, double seconds) {
  const QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const auto noise = [seconds](int rate) {
    return QStringList{"-f", "lavfi", "-i", QStringLiteral("anoisesrc=d=%1:r=%2:a=0.5:seed=7").arg(seconds).arg(rate)};
  };
  const struct {
    const char* label;
    const char* name;
    int rate;
    QStringList args;
  } kinds[] = {
      {"WAV 48 kHz 16-bit stereo", "s16.wav", 48000, {"-ac", "2", "-c:a", "pcm_s16le"}},
      {"WAV 48 kHz 16-bit mono", "mono.wav", 48000, {"-ac", "1", "-c:a", "pcm_s16le"}},
      {"WAV 48 kHz 8-bit stereo", "u8.wav", 48000, {"-ac", "2", "-c:a", "pcm_u8"}},
      {"WAV 48 kHz 32-bit float stereo", "f32.wav", 48000, {"-ac", "2", "-c:a", "pcm_f32le"}},
      {"WAV 48 kHz 24-bit three channels", "s24.wav", 48000, {"-ac", "3", "-c:a", "pcm_s24le"}},
      {"WAV 32 kHz 16-bit stereo", "32k.wav", 32000, {"-ac", "2", "-c:a", "pcm_s16le"}},
      {"WAV 96 kHz 16-bit stereo", "96k.wav", 96000, {"-ac", "2", "-c:a", "pcm_s16le"}},
      {"AIFF 48 kHz 16-bit stereo", "s16.aiff", 48000, {"-ac", "2", "-c:a", "pcm_s16be"}},
      {"CAF 48 kHz 16-bit stereo", "s16.caf", 48000, {"-ac", "2", "-c:a", "pcm_s16le"}},
      {"W64 48 kHz 16-bit stereo", "s16.w64", 48000, {"-ac", "2", "-c:a", "pcm_s16le"}},
      {"RF64 48 kHz 16-bit stereo", "rf64.wav", 48000, {"-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always"}},
  };
  std::vector<PcmKind> made;
  for (const auto& k : kinds) {
    const QString path = makeMedia(dir.filePath(QString::fromLatin1(k.name)), noise(k.rate) + k.args);
    if (path.isEmpty()) return {};
    // ffmpeg states the channels of a WAV file of more than 16 bits, two channels or 48 kHz, and
    // of every CAF file; the others it leaves unstated already.
    const QString layout = probeEntry(path, "a:0", "stream=channel_layout");
    if (layout != QLatin1String("unknown") && !unstateChannels(path)) return {};
    made.push_back({QString::fromLatin1(k.label), path});
  }
  return made;
}

std::vector<QString> makeJitteredSoundFiles(const QString& folder, double seconds) {
  const QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return {};
  const QStringList bursts{
      "-f", "lavfi", "-i",
      QStringLiteral("aevalsrc='0.09*sin(2*PI*220*t)+0.7*(random(0)*2-1)*exp(-mod(t,0.37)*18)|"
                     "0.09*sin(2*PI*330*t)+0.7*(random(1)*2-1)*exp(-mod(t,0.37)*18)':s=44100:d=%1")
          .arg(seconds)};
  const QStringList vorbis{"-c:a", "libvorbis", "-q:a", "4"};
  const QString ogg = makeMedia(dir.filePath(QStringLiteral("bursts.ogg")), bursts + vorbis);
  const QString ogv = makeMedia(dir.filePath(QStringLiteral("bursts.ogv")),
                                QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=160x90:r=25:d=%1").arg(seconds)} +
                                    bursts + QStringList{"-c:v", "libtheora", "-shortest"} + vorbis);
  if (ogg.isEmpty() || ogv.isEmpty()) return {};
  const QString m4a = makeMedia(dir.filePath(QStringLiteral("bursts.m4a")), {"-ss", "1", "-i", ogg, "-c:a", "aac"});
  if (m4a.isEmpty()) return {};
  return {ogg, ogv, m4a};
}

QString makeClipWithSound(const QString& output) {
  return makeMedia(output, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
                            "sine=duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
}

QString makeCountingClip(const QString& output, int seconds, int fps, bool grey) {
  const QString g = grey ? "20+5*N" : "40";
  const QString b = grey ? "20+5*N" : "200";
  return makeMedia(output, {"-f", "lavfi", "-i", QString("color=c=black:size=64x48:rate=%1:duration=%2").arg(fps).arg(seconds),
                            "-vf", QString("format=rgb24,geq=r='20+5*N':g='%1':b='%2'").arg(g, b), "-c:v", "libx264",
                            "-preset", "ultrafast", "-qp", "0", "-g", "15", "-pix_fmt", "yuv420p"});
}

std::optional<int> countingFrame(const uint8_t* rgba, bool grey) {
  constexpr int kSlack = 3;  // RGB -> YUV -> RGB moves a channel by a step or two
  const int r = rgba[0], g = rgba[1], b = rgba[2];
  const bool isGrey = std::abs(r - g) <= kSlack && std::abs(r - b) <= kSlack;
  const bool isTinted = std::abs(g - 40) <= kSlack * 2 && std::abs(b - 200) <= kSlack * 2;
  if (grey ? !isGrey : !isTinted) return std::nullopt;
  const int n = static_cast<int>(std::lround((r - 20) / 5.0));
  if (n < 0 || std::abs(r - (20 + 5 * n)) > kSlack) return std::nullopt;
  return n;
}

QString makeFrameCounterClip(const QString& output, int seconds, int fps, bool beeps, bool grain, QSize size) {
  const QString d = QString::number(seconds);
  QStringList args{"-f", "lavfi", "-i",
                   QString("color=c=black:size=%1x%2:rate=%3:duration=%4").arg(size.width()).arg(size.height()).arg(fps).arg(d)};
  if (beeps) {
    args << "-f" << "lavfi" << "-i" << beepSource(d);
  }
  const QString noise = grain ? QStringLiteral(",noise=alls=12:allf=t") : QString();
  args << "-vf" << "format=gray,geq=lum='255*mod(floor(N/pow(2\\,floor(X*12/W)))\\,2)'" + noise << "-c:v" << "libx264"
       << "-preset" << "veryfast" << "-x264-params" << "bframes=3:b-adapt=0:b-pyramid=normal:scenecut=0" << "-crf" << "12" << "-g"
       << QString::number(fps) << "-pix_fmt" << "yuv420p";
  if (beeps) args << "-c:a" << "pcm_s16le";
  return makeMedia(output, args);
}

std::optional<int> frameCounterValue(const uint8_t* pixels, int stride) {
  int n = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const uint8_t* p = pixels + 8 * stride + 4 * (16 * bit + 8);  // the middle of block BIT
    if (p[0] > 200) {
      n |= 1 << bit;
    } else if (p[0] > 55) {
      return std::nullopt;
    }
  }
  return n;
}

std::optional<int> frameCounterValue(const QImage& picture) {
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.width() < 12 || rgba.height() < 1) return std::nullopt;
  int n = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const int value = qGray(rgba.pixel((2 * bit + 1) * rgba.width() / 24, rgba.height() / 2));
    if (value > 200) {
      n |= 1 << bit;
    } else if (value > 55) {
      return std::nullopt;
    }
  }
  return n;
}

QString makeToneClip(const QString& output, double seconds, double frequency) {
  return sineWav(output, seconds, 0.5, frequency);
}

QString makeSineClip(const QString& output, double seconds, double amplitude) {
  return sineWav(output, seconds, amplitude, 1000);
}

QString makeRecordingClip(const QString& output, double seconds, const QString& rate, int audioTracks) {
  const QString d = QString::number(seconds);
  QStringList args;
  QStringList maps;
  int input = 0;
  if (!rate.isEmpty()) {
    args << "-f" << "lavfi" << "-i" << "testsrc2=size=64x48:rate=" + rate + ":duration=" + d;
    maps << "-map" << QString::number(input++) + ":v";
  }
  for (int i = 0; i < audioTracks; ++i) {
    args << "-f" << "lavfi" << "-i" << QString("sine=frequency=%1:sample_rate=48000:duration=%2").arg(440 * (i + 1)).arg(d);
    maps << "-map" << QString::number(input++) + ":a";
  }
  QStringList codecs;
  if (!rate.isEmpty()) codecs << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
  if (audioTracks > 0) codecs << "-c:a" << "pcm_s16le";
  return makeMedia(output, args + maps + codecs);
}

}  // namespace tovalen::test
