#include "platform/system/bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace tovalen {

namespace {

using Json = nlohmann::ordered_json;

// A path is at most a few KiB even with every byte escaped; anything far larger is not ours.
constexpr qsizetype kMaxBlobBytes = 64 * 1024;

struct Identity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Identity&) const = default;
};

int64_t mtimeNanoseconds(const struct stat& st) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(st.st_mtim.tv_sec), int64_t(1000000000), &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(st.st_mtim.tv_nsec), &ns)) {
    return st.st_mtim.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

// The identity of the regular file at PATH; errno is set when there is none.
std::optional<Identity> identityOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  return Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_size), mtimeNanoseconds(st)};
}

std::optional<uint64_t> unsignedField(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// A signed 64-bit field; nlohmann keeps non-negative numbers as unsigned, which may exceed int64.
std::optional<int64_t> signedField(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

QMutex accessMutex;
QStringList accessed;

}  // namespace

std::optional<QByteArray> Bookmark::create(const QString& path, QString* error) {
  const QString absolute = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const std::optional<Identity> id = absolute.isEmpty() ? std::nullopt : identityOf(absolute);
  if (!id) {
    if (error) {
      const int err = absolute.isEmpty() ? ENOENT : errno;
      *error = (absolute.isEmpty() ? path : absolute) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
    }
    return std::nullopt;
  }
  Json j;
  j["tovalenBookmark"] = 1;
  j["path"] = absolute.toStdString();
  j["dev"] = id->dev;
  j["ino"] = id->ino;
  j["size"] = id->size;
  j["mtimeNs"] = id->mtimeNs;
  const std::string text = j.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<ResolvedBookmark> Bookmark::resolve(const QByteArray& blob) {
  if (blob.isEmpty() || blob.size() > kMaxBlobBytes * 2) return std::nullopt;
  QByteArray text = blob;
  if (!blob.trimmed().startsWith('{')) {
    const auto decoded = QByteArray::fromBase64Encoding(blob, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    text = *decoded;
  }
  if (text.size() > kMaxBlobBytes) return std::nullopt;

  // No exceptions: a parse error gives a discarded value.
  const Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto version = j.find("tovalenBookmark");
  if (version == j.end() || !version->is_number_integer() || version->get<int64_t>() != 1) return std::nullopt;
  const auto pathField = j.find("path");
  if (pathField == j.end() || !pathField->is_string()) return std::nullopt;
  const std::string& rawPath = pathField->get_ref<const std::string&>();
  if (rawPath.empty() || rawPath.front() != '/' || rawPath.find('\0') != std::string::npos) return std::nullopt;

  const auto dev = unsignedField(j, "dev");
  const auto ino = unsignedField(j, "ino");
  const auto size = signedField(j, "size");
  const auto mtimeNs = signedField(j, "mtimeNs");
  if (!dev || !ino || !size || !mtimeNs) return std::nullopt;

  const QString path = QString::fromStdString(rawPath);
  const std::optional<Identity> now = identityOf(path);
  if (!now) return std::nullopt;
  const Identity stored{*dev, *ino, *size, *mtimeNs};
  return ResolvedBookmark{path, !(stored == *now)};
}

bool Bookmark::startAccessing(const QString& path) {
  QMutexLocker lock(&accessMutex);
  accessed.append(path);
  return true;
}

QStringList Bookmark::accessedPaths() {
  QMutexLocker lock(&accessMutex);
  return accessed;
}

}  // namespace tovalen
