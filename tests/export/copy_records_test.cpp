// A constant-frame-rate copy records in each frame the picture of its file it repeats, and a proxy
// records in its metadata how its file times its pictures. Those records are read only from a
// copy or proxy that stands for its file: an export read through a copy carries none of them, so
// that it reads back as itself, and a user's file that carries such user data or tags reads as
// ffmpeg reads it.
#include "export_support.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tovalen::test {
namespace copy_records_test {

// The UUID that names a copy's record of a picture, and the record's length after it: three
// times of a 64-bit value and a 32-bit timescale.
constexpr std::array<uint8_t, 16> kRecordId{0x6f, 0x3c, 0x1e, 0x52, 0x9a, 0x47, 0x4d, 0x0b,
                                            0x8e, 0x21, 0xc4, 0x75, 0x0d, 0x93, 0x5a, 0xe8};

QByteArray recordId() { return QByteArray(reinterpret_cast<const char*>(kRecordId.data()), qsizetype(kRecordId.size())); }

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The NAL units of an H.264 stream in Annex B form, without their start codes.
std::vector<QByteArray> nalUnits(const QByteArray& stream) {
  std::vector<qsizetype> starts;
  for (qsizetype at = stream.indexOf(QByteArrayLiteral("\0\0\1")); at >= 0; at = stream.indexOf(QByteArrayLiteral("\0\0\1"), at + 3))
    starts.push_back(at + 3);
  std::vector<QByteArray> units;
  for (size_t i = 0; i < starts.size(); ++i) {
    qsizetype end = i + 1 < starts.size() ? starts[i + 1] - 3 : stream.size();
    if (i + 1 < starts.size() && end > starts[i] && stream[end - 1] == '\0') --end;  // a four-byte start code's zero
    units.push_back(stream.mid(starts[i], end - starts[i]));
  }
  return units;
}

// A user-data SEI unit of our record's form claiming, for every picture, the picture at START
// (value over TIMESCALE) of 1/30 s of a 30 fps file.
QByteArray forgedRecord(uint64_t start, uint32_t timescale) {
  QByteArray payload = recordId();
  const auto put = [&payload](uint64_t value, uint32_t scale) {
    for (int i = 0; i < 8; ++i) payload.append(char(value >> (8 * i)));
    for (int i = 0; i < 4; ++i) payload.append(char(scale >> (8 * i)));
  };
  put(start, timescale);
  put(1, 30);
  put(1, 30);
  QByteArray sei;
  sei.append(char(5)).append(char(payload.size())).append(payload).append(char(0x80));
  // Emulation prevention, as the stream's syntax wants it.
  QByteArray unit(1, char(0x06));
  int zeros = 0;
  for (const char c : sei) {
    if (zeros >= 2 && uint8_t(c) <= 3) {
      unit.append(char(3));
      zeros = 0;
    }
    unit.append(c);
    zeros = c == '\0' ? zeros + 1 : 0;
  }
  return unit;
}

// MOVIE, a 30 fps H.264 movie without reordered pictures, written again into NAME with a record of
// our form before each picture (RECORD(n): picture n's), as anyone can write one.
QString withForgedRecords(const QString& movie, const QString& name, const std::function<QByteArray(int)>& record) {
  const QString raw = makeMedia(QFileInfo(movie).dir().filePath(name + QStringLiteral(".h264")),
                                {"-i", movie, "-map", "0:v", "-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-f", "h264"});
  if (raw.isEmpty()) return {};
  QByteArray forged;
  int picture = 0;
  for (const QByteArray& unit : nalUnits(fileBytes(raw))) {
    const int type = unit.isEmpty() ? 0 : uint8_t(unit[0]) & 0x1f;
    // The first slice of a picture (its first macroblock is 0: the first bit after the header).
    if ((type == 1 || type == 5) && unit.size() > 1 && (uint8_t(unit[1]) & 0x80))
      forged.append(QByteArrayLiteral("\0\0\0\1")).append(record(picture++));
    forged.append(QByteArrayLiteral("\0\0\0\1")).append(unit);
  }
  const QString forgedRaw = QFileInfo(movie).dir().filePath(name + QStringLiteral(".forged.h264"));
  QFile out(forgedRaw);
  if (!out.open(QIODevice::WriteOnly) || out.write(forged) != forged.size()) return {};
  out.close();
  return makeMedia(QFileInfo(movie).dir().filePath(name),
                   {"-r", "30", "-i", forgedRaw, "-i", movie, "-map", "0:v", "-map", "1:a", "-c", "copy"});
}

const QStringList kPlainMp4{"-c:v", "libx264", "-bf", "0", "-crf", "10", "-c:a", "aac"};

// An export of a jittered 30 fps movie placed a second into the timeline, read through its
// constant-frame-rate copy or from the file itself, carries none of the copy's records and none
// of our metadata, and that export, imported and exported at its own rate, shows on every frame
// the picture it shows itself.
TEST_F(ExportTest, AnExportReadThroughACopyCarriesNoRecordAndReadsBackAsItself) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString phone = makeNumberedMovie(workDir.path(), "phone.mp4", "30", 2, {"-c:v", "libx264", "-crf", "10", "-c:a", "aac"},
                                          "N/30+0.012*sin(N*2.1)");
  ASSERT_FALSE(phone.isEmpty());
  const QString copy = constantRateCopy(phone, QStringLiteral("phone.copy.mp4"));
  ASSERT_FALSE(copy.isEmpty());
  ASSERT_TRUE(fileBytes(copy).contains(recordId())) << "the copy records its pictures";
  engine->setProjectFPS(30);
  for (const bool throughCopy : {true, false}) {
    SCOPED_TRACE(throughCopy ? "through its copy" : "from the file");
    QList<EditorTrack> clips = clipWithSound(phone, 2);
    for (EditorTrack& clip : clips) clip.startTimeInTimeline = MediaTime::make(1, 1);
    ASSERT_TRUE(build(throughCopy ? swapped(clips, copy) : clips));
    const QString exported =
        exportAll(QStringLiteral("%1.mp4").arg(throughCopy ? "copy" : "file"), ExportSettings::FileType::video, ExportSettings::Framerate::matchProject);
    ASSERT_FALSE(exported.isEmpty());
    const QByteArray bytes = fileBytes(exported);
    EXPECT_EQ(bytes.count(recordId()), 0);
    EXPECT_EQ(bytes.count(QByteArrayLiteral("com.tovalen")), 0);

    ASSERT_TRUE(build(clipWithSound(exported, Asset::createForPath(exported)->duration()->seconds())));
    const QString again = exportAll(QStringLiteral("%1.again.mp4").arg(throughCopy ? "copy" : "file"), ExportSettings::FileType::video,
                                    ExportSettings::Framerate::matchProject);
    const std::vector<int> itself = numbersShown(exported);
    ASSERT_GE(itself.size(), 90u);
    expectSameFrames(numbersShown(again), itself, itself.size());
  }
}

struct UsersFile {
  const char* name;
  // What its picture n claims in a record of ours (none: the file carries metadata tags instead).
  std::function<QByteArray(int)> record;
};

void PrintTo(const UsersFile& file, std::ostream* out) { *out << file.name; }

class UsersFileTest : public ExportTest, public ::testing::WithParamInterface<UsersFile> {};

// A user's 30 fps movie that carries a copy's records or a proxy's tags, exported at its own rate,
// shows its pictures 0 1 2 3 ... once each, as ffmpeg reads it: read from the file itself, and
// from the proxy made of it once it is imported.
TEST_P(UsersFileTest, ReadsAsFfmpegReadsItWhateverRecordsItCarries) {
  TOVALEN_REQUIRE_FFMPEG();
  const UsersFile& c = GetParam();
  const QString plain = makeNumberedMovie(workDir.path(), "plain.mp4", "30", 2, kPlainMp4);
  ASSERT_FALSE(plain.isEmpty());
  const QString movie =
      c.record ? withForgedRecords(plain, QString::fromLatin1(c.name), c.record)
               : makeMedia(workDir.filePath(QString::fromLatin1(c.name)),
                           {"-i", plain, "-c", "copy", "-movflags", "use_metadata_tags", "-metadata", "com.tovalen.pictureDuration=1/5",
                            "-metadata", "com.tovalen.ownFrame=1/5", "-metadata", "com.tovalen.firstPicture=1/2"});
  ASSERT_FALSE(movie.isEmpty());
  ASSERT_EQ(fileBytes(movie).contains(recordId()), bool(c.record));
  const std::vector<int> own = numbersShown(plain);
  ASSERT_EQ(own.size(), 60u);
  engine->setProjectFPS(30);
  const auto exported = [&](const char* what) {
    return numbersShown(exportAll(QStringLiteral("%1.%2.mp4").arg(QLatin1String(c.name), QLatin1String(what)),
                                  ExportSettings::FileType::video, ExportSettings::Framerate::matchProject));
  };
  {
    SCOPED_TRACE("from the file");
    ASSERT_TRUE(build(clipWithSound(movie, 2)));
    expectSameFrames(exported("file"), own, own.size());
  }
  {
    SCOPED_TRACE("from its proxy");
    engine->setTracks({});
    importFile(movie);
    attachProxy();
    expectSameFrames(exported("proxy"), own, own.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UsersFileTest,
    ::testing::Values(UsersFile{"at_zero.mp4", [](int) { return forgedRecord(0, 30); }},
                      UsersFile{"far_off.mp4", [](int) { return forgedRecord(uint64_t(1) << 62, 30); }},
                      UsersFile{"running_back.mp4", [](int n) { return forgedRecord(uint64_t(59 - n), 30); }},
                      UsersFile{"tagged.mp4", nullptr}),
    [](const ::testing::TestParamInfo<UsersFile>& param) {
      return QString::fromLatin1(param.param.name).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

}  // namespace copy_records_test
}  // namespace tovalen::test
