#include "platform/system/bookmark.h"

#include "platform/system/file_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <string>

namespace tovalen {

namespace {

using Json = nlohmann::ordered_json;

// A path is at most a few KiB even with every byte escaped; anything far larger is not ours.
constexpr qsizetype kMaxBlobBytes = 64 * 1024;

// Whether the file whose stat is NOW is the one a bookmark recorded as STORED: the same device,
// inode, size and modification time (what the bookmark records).
bool sameFile(const FileIdentity& stored, const FileIdentity& now) {
  return stored.device == now.device && stored.inode == now.inode && stored.size == now.size &&
         stored.modifiedNs == now.modifiedNs;
}

QMutex accessMutex;
QStringList accessed;

}  // namespace

std::optional<QByteArray> Bookmark::create(const QString& path, QString* error) {
  const QString absolute = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const std::optional<FileIdentity> id = absolute.isEmpty() ? std::nullopt : FileIdentity::statOf(absolute);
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
  j["dev"] = id->device;
  j["ino"] = id->inode;
  j["size"] = id->size;
  j["mtimeNs"] = id->modifiedNs;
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

  // The identity's fields are read as every record of a file's identity is.
  const std::optional<FileIdentity> stored = FileIdentity::fromText(text);
  if (!stored) return std::nullopt;

  const QString path = QString::fromStdString(rawPath);
  const std::optional<FileIdentity> now = FileIdentity::statOf(path);
  if (!now) return std::nullopt;
  return ResolvedBookmark{path, !sameFile(*stored, *now)};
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
