/*
 * Exercises Bookmark on real files in a temporary folder: create() turns a path into a JSON blob
 * holding the path and the file's stat values, and resolve() turns that blob back into a path and
 * an isStale flag. Three outcomes are kept apart: a file that agrees with its record resolves as
 * current, one that differs in a recorded value resolves as stale but keeps its path, and a
 * missing file or malformed blob gives no result. Edited blobs are made by parsing a good one,
 * changing one field and dumping it again.
 */
#include "platform/system/bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <utime.h>

using tovalen::Bookmark;

namespace {

// The QFile closes as it goes out of scope, so the bytes are written before a caller takes the
// file's size and time. A failed ASSERT here returns from this helper only, not from the test.
void writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

nlohmann::ordered_json parse(const QByteArray& blob) {
  return nlohmann::ordered_json::parse(blob.constBegin(), blob.constEnd());
}

// dump() throws on a string that is not UTF-8, which is why the blob with such a path further down
// is spelled out as raw text.
QByteArray toBytes(const nlohmann::ordered_json& j) { return QByteArray::fromStdString(j.dump()); }

}  // namespace

TEST(Bookmark, CreateAndResolve) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/clip one.mp4";
  writeFile(path, "media");
  QString error;
  const auto blob = Bookmark::create(path, &error);
  ASSERT_TRUE(blob) << error.toStdString();

  const auto j = parse(*blob);
  std::vector<std::string> keys;
  // ordered_json keeps keys in the order of the text, so this pins the order create() writes them
  // in; plain json would sort them.
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tovalenBookmark", "path", "dev", "ino", "size", "mtimeNs"}));
  EXPECT_EQ(j["tovalenBookmark"], 1);
  EXPECT_EQ(j["path"], path.toStdString());
  EXPECT_EQ(j["size"], 5);

  for (const QByteArray& form : {*blob, blob->toBase64()}) {
    const auto resolved = Bookmark::resolve(form);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, path);
    EXPECT_FALSE(resolved->isStale);
  }

  EXPECT_TRUE(Bookmark::startAccessing(path));
  EXPECT_EQ(Bookmark::accessedPaths().last(), path);
}

TEST(Bookmark, CreateNeedsAnExistingRegularFile) {
  QTemporaryDir dir;
  const QString missing = dir.path() + "/gone.mov";
  QString error;
  EXPECT_FALSE(Bookmark::create(missing, &error));
  EXPECT_EQ(error, missing + ": No such file or directory");
  error.clear();
  EXPECT_FALSE(Bookmark::create(dir.path(), &error));
  EXPECT_TRUE(error.startsWith(dir.path() + ": ")) << error.toStdString();
  EXPECT_FALSE(Bookmark::create(QString(), &error));

  // A relative path is stored absolute.
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  writeFile("rel.mp4", "x");
  const auto blob = Bookmark::create("rel.mp4");
  // The current directory belongs to the whole process, so it is put back before the ASSERT, which
  // could end the test early.
  QDir::setCurrent(saved);
  ASSERT_TRUE(blob);
  EXPECT_EQ(parse(*blob)["path"], (dir.path() + "/rel.mp4").toStdString());
}

TEST(Bookmark, AnyIdentityChangeMakesItStale) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/a.mp4";
  writeFile(path, "12345");
  const QByteArray blob = *Bookmark::create(path);
  const auto j = parse(blob);

  auto withField = [&](const char* key, const nlohmann::ordered_json& value) {
    auto copy = j;
    copy[key] = value;
    return toBytes(copy);
  };
  // Each blob disagrees with the file in one value; a size of 4 against 5 bytes, or a time one
  // nanosecond off, is enough.
  const QByteArray edited[] = {withField("ino", 0), withField("dev", 0), withField("size", 4),
                               withField("mtimeNs", j["mtimeNs"].get<int64_t>() + 1)};
  for (const QByteArray& e : edited) {
    const auto r = Bookmark::resolve(e);
    ASSERT_TRUE(r) << e.toStdString();
    EXPECT_TRUE(r->isStale) << e.toStdString();
    EXPECT_EQ(r->path, path);
  }

  // Touching the file on disk.
  struct utimbuf times {1000000000, 1000000000};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
  EXPECT_TRUE(Bookmark::resolve(blob)->isStale);

  // A new file under the same name.
  const QByteArray fresh = *Bookmark::create(path);
  ASSERT_TRUE(QFile::remove(path));
  // Where the file system reuses freed inode numbers, b.mp4 can take the old one, so the new a.mp4
  // gets another although its size is again 5.
  writeFile(dir.path() + "/b.mp4", "other");
  writeFile(path, "12345");
  ASSERT_TRUE(QFile::remove(dir.path() + "/b.mp4"));
  const auto r = Bookmark::resolve(fresh);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isStale);

  // Gone altogether: resolution fails.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_FALSE(Bookmark::resolve(fresh));
}

TEST(Bookmark, MalformedBytesFailQuietly) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/a.mp4";
  writeFile(path, "12345");
  const auto good = parse(*Bookmark::create(path));
  auto with = [&](const char* key, const nlohmann::ordered_json& value) {
    auto copy = good;
    copy[key] = value;
    return toBytes(copy);
  };
  auto without = [&](const char* key) {
    auto copy = good;
    copy.erase(key);
    return toBytes(copy);
  };
  const QByteArray full = toBytes(good);
  // The replace() on "ino" puts in a number too big for 64 bits and leaves the old value under
  // "x". 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, and 1e400 is beyond a
  // double. The path with a NUL inside is given its length, 8, because a plain literal would end
  // at "/tmp/a".
  const QByteArray cases[] = {
      "",
      "garbage",
      "{",
      full.left(full.size() / 2),
      "[]",
      "null",
      "\"/tmp/a.mp4\"",
      QByteArray(200000, '['),
      QByteArray(3000, '{'),
      "!!!not base64!!!",
      QByteArray("\xff\xfe\x00\x01", 4).toBase64(),
      "{\"tovalenBookmark\":1,\"path\":\"/tmp/\xff\xfe\",\"dev\":1,\"ino\":1,\"size\":1,\"mtimeNs\":1}",
      with("tovalenBookmark", 2),
      with("tovalenBookmark", "1"),
      with("path", "relative/a.mp4"),
      with("path", ""),
      with("path", 42),
      with("path", std::string("/tmp/a\0b", 8)),
      with("path", (dir.path() + "/missing.mp4").toStdString()),
      with("path", dir.path().toStdString()),  // a folder, not a file
      with("dev", -1),
      with("dev", "12"),
      with("ino", 1.5),
      with("size", nullptr),
      with("mtimeNs", nlohmann::ordered_json::array()),
      with("size", 18446744073709551615ull),
      QByteArray(full).replace("\"ino\":", "\"ino\":99999999999999999999999999,\"x\":"),
      QByteArray(full).replace("\"size\":5", "\"size\":1e400"),
      without("path"),
      without("mtimeNs"),
  };
  for (const QByteArray& blob : cases) {
    EXPECT_FALSE(Bookmark::resolve(blob)) << blob.left(120).toStdString();
    EXPECT_FALSE(Bookmark::resolve(blob.toBase64())) << blob.left(120).toStdString();
  }
  EXPECT_TRUE(Bookmark::resolve(full));  // the untouched blob still resolves
}
