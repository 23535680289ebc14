// The ".cube" reader and the compositor's table cache: the reading rules as one table of cases
// (run in the C locale and again in a decimal-comma locale), files that are not regular or too
// large, and bad files that are read again only when they change, with one warning each.
#include "render/lut_cache.h"
#include "render/lut_entry.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

using namespace tovalen;

namespace {

// "LUT_3D_SIZE SIZE" (unless SIZE is empty), then ROWS rows of three numbers, joined by NEWLINE.
QByteArray cube(const QByteArray& size, int rows, const QByteArray& newline = "\n", const QByteArray& before = {}) {
  QByteArray text = before;
  if (!size.isEmpty()) text += "LUT_3D_SIZE " + size + newline;
  for (int i = 0; i < rows; ++i) text += QByteArray::number(i % 2) + " 0.5 " + QByteArray::number(i) + "e-3" + newline;
  return text;
}

struct Case {
  const char* what;
  QByteArray text;
  int64_t dimension;  // 0: no table
};

std::vector<Case> cases() {
  return {
      {"size 2 and 8 rows", cube("2", 8), 2},
      {"7 rows for size 2", cube("2", 7), 0},
      {"9 rows for size 2", cube("2", 9), 0},
      {"keyword in lower case", "lut_3d_size 2\n" + cube({}, 8), 2},
      {"a later invalid size leaves 17", "LUT_3D_SIZE 17\n" + cube({}, 4913) + "LUT_3D_SIZE x\n", 17},
      {"a later valid size wins", "LUT_3D_SIZE 3\n" + cube("2", 8), 2},
      {"negative size", cube("-2", 8), 0},
      {"size with a decimal point", cube("33.0", 8), 0},
      {"size with a plus sign", cube("+2", 8), 2},
      {"size line without a value", "LUT_3D_SIZE\n" + cube({}, 1), 0},
      {"size above the cap", cube("129", 0), 0},
      {"size beyond 64 bits", cube("99999999999999999999", 8), 0},
      {"Windows line endings", cube("2", 8, "\r\n"), 2},
      {"title, domain and input-range lines",
       cube("2", 8, "\n", "TITLE \"grade\"\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_INPUT_RANGE 0 1\n# note\n\n"), 2},
      {"a one-dimensional table", "LUT_1D_SIZE 8\n" + cube({}, 8), 0},
      {"bytes that are not UTF-8", cube("2", 8) + "\xff\xfe\n", 0},
      {"rows with trailing comments and tabs", "LUT_3D_SIZE 2\n" + QByteArray("0\t0 0 # black\n").repeated(8), 2},
      {"exponents and signs", "LUT_3D_SIZE 1\n+1e-1 -.5 5.\n", 1},
      {"not-a-number pieces are not numbers", "LUT_3D_SIZE 1\nnan 0 0\n", 0},
      {"infinite pieces are not numbers", "LUT_3D_SIZE 1\n0 inf 0\n", 0},
      {"an overflowing float is not a number", "LUT_3D_SIZE 1\n0 0 1e60\n", 0},
      {"decimal commas are not numbers", "LUT_3D_SIZE 1\n0,5 0,5 0,5\n", 0},
      {"no size at all", cube({}, 8), 0},
  };
}

void expectReadingRules() {
  for (const Case& c : cases()) {
    QString problem;
    const std::shared_ptr<const LUTEntry> entry = parseCubeData(c.text, &problem);
    if (c.dimension == 0) {
      EXPECT_EQ(entry, nullptr) << c.what;
      EXPECT_FALSE(problem.isEmpty()) << c.what;
      continue;
    }
    ASSERT_NE(entry, nullptr) << c.what << ": " << problem.toStdString();
    EXPECT_EQ(entry->dimension, c.dimension) << c.what;
    EXPECT_EQ(entry->cubeData.size(), size_t(c.dimension * c.dimension * c.dimension * 4)) << c.what;
    EXPECT_EQ(entry->cube().dimension(), c.dimension) << c.what;
  }
  // Values are stored as read: a fourth number dropped for 1.0, nothing clamped.
  const auto entry = parseCubeData("LUT_3D_SIZE 1\n0.1 0.2 0.3 0.4\n");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->cubeData, (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
  const auto wide = parseCubeData("LUT_3D_SIZE 1\n1.5 -0.2 0.5\n");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->cubeData, (std::vector<float>{1.5f, -0.2f, 0.5f, 1.0f}));
  const auto signs = parseCubeData("LUT_3D_SIZE 1\n+1e-1 -.5 5.\n");
  ASSERT_NE(signs, nullptr);
  EXPECT_EQ(signs->cubeData, (std::vector<float>{0.1f, -0.5f, 5.0f, 1.0f}));
  // Size 2: the eight rows in file order, every fourth float 1.0.
  const auto two = parseCubeData(cube("2", 8));
  ASSERT_NE(two, nullptr);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(two->cubeData[4 * i + 2], float(i) * 1e-3f);
    EXPECT_EQ(two->cubeData[4 * i + 3], 1.0f);
  }
}

// Sets the C library's locale for as long as it lives.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) { ok_ = std::setlocale(LC_ALL, name) != nullptr; }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  return path;
}

// Gives PATH the modification time it had in BEFORE.
void restoreTime(const QString& path, const struct stat& before) {
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

}  // namespace

TEST(LutReaderTest, ReadingRules) { expectReadingRules(); }

TEST(LutReaderTest, ReadingRulesInADecimalCommaLocale) {
  ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (locale -a); the locale-free reading is untested";
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  expectReadingRules();
}

TEST(LutReaderTest, OnlyRegularLocalFilesWithinTheSizeCapAreRead) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("pipe.cube"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString large = write(dir, QStringLiteral("large.cube"), cube("2", 8));
  ASSERT_TRUE(QFile::resize(large, kMaxCubeFileBytes + 1));
  const QString good = write(dir, QStringLiteral("good.cube"), cube("2", 8));

  for (const QUrl& url : {QUrl::fromLocalFile(fifo), QUrl::fromLocalFile(large), QUrl::fromLocalFile(dir.path()),
                          QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.cube"))),
                          QUrl(QStringLiteral("https://example.com/grade.cube"))}) {
    QString problem;
    EXPECT_EQ(parseCubeFile(url, &problem), nullptr) << url.toString().toStdString();
    EXPECT_FALSE(problem.isEmpty());
  }
  EXPECT_NE(parseCubeFile(QUrl::fromLocalFile(good)), nullptr);
}

TEST(LutReaderTest, ABadFileIsReadAgainOnlyWhenItChangesWithOneWarningEach) {
  test::LogCapture log;
  QTemporaryDir dir;
  LockedCache<QUrl, LUTEntry> cache;
  LutFailures failures;
  // The bad and the good text have the same length: their times tell them apart.
  const QString path = write(dir, QStringLiteral("grade.cube"), cube("X", 8));
  const QUrl url = QUrl::fromLocalFile(path);
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

  EXPECT_EQ(cachedLookupTable(url, cache, failures), nullptr);
  EXPECT_EQ(cachedLookupTable(url, cache, failures), nullptr);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Compositor: ")).size(), 1);

  // Untouched: not read again.
  EXPECT_EQ(cachedLookupTable(url, cache, failures), nullptr);
  EXPECT_EQ(cache.count(), 0);

  // Fixed in place, even with its modification time put back (its status time changed): read
  // again, and kept.
  write(dir, QStringLiteral("grade.cube"), cube("2", 8));
  restoreTime(path, before);
  const auto entry = cachedLookupTable(url, cache, failures);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(cache.count(), 1);

  // A kept table is not read again, even when the file changes.
  write(dir, QStringLiteral("grade.cube"), "broken");
  EXPECT_EQ(cachedLookupTable(url, cache, failures), entry);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Compositor: ")).size(), 1);
}

TEST(LutReaderTest, AMissingFileIsNotCachedAndIsPickedUpOnceItExists) {
  test::LogCapture log;
  QTemporaryDir dir;
  LockedCache<QUrl, LUTEntry> cache;
  LutFailures failures;
  const QString path = dir.filePath(QStringLiteral("later.cube"));
  const QUrl url = QUrl::fromLocalFile(path);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(cachedLookupTable(url, cache, failures), nullptr);
  EXPECT_EQ(cache.count(), 0);
  const QStringList warnings = log.startingWith(QStringLiteral("⚠️ Compositor: "));
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings.front().contains(path));
  write(dir, QStringLiteral("later.cube"), cube("2", 8));
  EXPECT_NE(cachedLookupTable(url, cache, failures), nullptr);
}

// A picture's colour steps hold on to the table they map through: the cache may drop or replace
// the entry (two frames reading one file at once both store it) before the picture is drawn.
TEST(LutReaderTest, ATableOutlivesItsEntryInTheStepsThatUseIt) {
  std::shared_ptr<const LUTEntry> entry = parseCubeData(cube("2", 8));
  ASSERT_TRUE(entry);
  const image::ColorCube table = entry->cube();
  const std::array<float, 3> before = table.lookUp(0.25f, 0.5f, 0.75f);
  entry.reset();
  QImage picture(4, 1, QImage::Format_RGBA8888_Premultiplied);
  picture.fill(QColor(64, 128, 192));
  image::applyColorCube(picture, table);  // reads freed values if the table does not keep them
  EXPECT_EQ(table.lookUp(0.25f, 0.5f, 0.75f), before);
  EXPECT_EQ(picture.pixelColor(3, 0), picture.pixelColor(0, 0));
}
