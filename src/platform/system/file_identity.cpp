#include "platform/system/file_identity.h"

#include "platform/system/locked_cache.h"
#include "platform/system/regular_file.h"

#include <QFile>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tovalen {

namespace {

using Json = nlohmann::ordered_json;

// The digest covers this much of the start of a file and as much of its end.
constexpr int64_t kDigestedEndBytes = int64_t(1) << 20;
constexpr int kDigestBytes = 16;
// The digests remembered, each under the stat it was read at: a few tens of thousands of files.
constexpr int64_t kRememberedDigestBytes = int64_t(2) << 20;
// A record is a hundred bytes, a bookmark's a path more; anything far larger is not one.
constexpr qsizetype kMaxRecordBytes = 64 * 1024;

int64_t nanoseconds(const struct timespec& t) {
  int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(t.tv_sec), int64_t(1000000000), &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(t.tv_nsec), &ns)) {
    return t.tv_sec < 0 ? INT64_MIN : INT64_MAX;
  }
  return ns;
}

FileIdentity fromStat(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.modifiedNs = nanoseconds(st.st_mtim);
  id.changedNs = nanoseconds(st.st_ctim);
  return id;
}

// The key a digest is remembered under: the whole stat.
QByteArray stateKey(const FileIdentity& id) {
  const int64_t fields[] = {static_cast<int64_t>(id.device), static_cast<int64_t>(id.inode), id.size, id.modifiedNs,
                            id.changedNs};
  return QByteArray(reinterpret_cast<const char*>(fields), sizeof fields);
}

LockedCache<QByteArray, QByteArray>& rememberedDigests() {
  static auto* digests = new LockedCache<QByteArray, QByteArray>(0, kRememberedDigestBytes);  // lives as long as the process
  return *digests;
}

int64_t rememberedCost(const QByteArray& key, const QByteArray& digest) { return key.size() + digest.size() + 64; }

// Reads LENGTH bytes at OFFSET of FD into OUT; false when the file ended before or a read failed.
bool readAt(int fd, int64_t offset, int64_t length, unsigned char* out) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, out, static_cast<size_t>(length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += n;
    length -= n;
  }
  return true;
}

// The digest of the first and last MiB of the file open at FD, whose size is SIZE; empty when it
// cannot be read whole.
QByteArray digestOf(int fd, int64_t size) {
  const int64_t head = std::min(size, kDigestedEndBytes);
  const int64_t tailStart = std::max(head, size - kDigestedEndBytes);
  std::vector<unsigned char> buffer(static_cast<size_t>(std::max<int64_t>(head, size - tailStart)));
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  if (!readAt(fd, 0, head, buffer.data()) || EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(head)) != 1) return {};
  if (!readAt(fd, tailStart, size - tailStart, buffer.data()) ||
      EVP_DigestUpdate(ctx.get(), buffer.data(), size_t(size - tailStart)) != 1)
    return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length < unsigned(kDigestBytes)) return {};
  return QByteArray(reinterpret_cast<const char*>(digest), kDigestBytes);
}

// The identity of the file at PATH read through a descriptor of its own: the stat of that
// descriptor and the digest of what it reads, remembered under that stat unless the file changed
// while it was read (then the identity has no digest).
std::optional<FileIdentity> readIdentity(const QString& path) {
  QString error;
  const int fd = RegularFile::openDescriptor(path, &error);
  if (fd < 0) return std::nullopt;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  FileIdentity id = fromStat(before);
  const QByteArray key = stateKey(id);
  if (const std::shared_ptr<const QByteArray> known = rememberedDigests().object(key)) {
    ::close(fd);
    id.digest = *known;
    return id;
  }
  QByteArray digest = digestOf(fd, id.size);
  struct stat after {};
  const bool steady = ::fstat(fd, &after) == 0 && fromStat(after).sameStat(id);
  ::close(fd);
  if (steady && !digest.isEmpty()) {
    rememberedDigests().setObject(key, std::make_shared<const QByteArray>(digest), rememberedCost(key, digest));
    id.digest = std::move(digest);
  }
  return id;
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

}  // namespace

std::optional<FileIdentity> FileIdentity::statOf(const QString& path) {
  struct stat st {};
  if (path.isEmpty()) {
    errno = ENOENT;
    return std::nullopt;
  }
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  return fromStat(st);
}

std::optional<FileIdentity> FileIdentity::of(const QString& path) {
  // A file whose digest was read at this state costs a stat.
  if (std::optional<FileIdentity> now = statOf(path)) {
    if (const std::shared_ptr<const QByteArray> known = rememberedDigests().object(stateKey(*now))) {
      now->digest = *known;
      return now;
    }
  }
  return readIdentity(path);
}

bool FileIdentity::sameStat(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs &&
         changedNs == other.changedNs;
}

bool FileIdentity::sameBytesAs(const FileIdentity& now) const {
  if (size != now.size || modifiedNs != now.modifiedNs) return false;
  if (sameStat(now)) return true;
  return !digest.isEmpty() && digest == now.digest;
}

bool FileIdentity::matches(const QString& path) const {
  const std::optional<FileIdentity> now = statOf(path);
  if (!now || size != now->size || modifiedNs != now->modifiedNs) return false;
  if (sameStat(*now)) return true;
  if (digest.isEmpty()) return false;
  const std::optional<FileIdentity> read = of(path);
  return read && sameBytesAs(*read);
}

QByteArray FileIdentity::toText() const {
  Json j;
  j["dev"] = device;
  j["ino"] = inode;
  j["size"] = size;
  j["mtimeNs"] = modifiedNs;
  j["ctimeNs"] = changedNs;
  j["digest"] = digest.toHex().toStdString();
  const std::string text = j.dump();
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<FileIdentity> FileIdentity::fromText(const QByteArray& text) {
  if (text.isEmpty() || text.size() > kMaxRecordBytes) return std::nullopt;
  // No exceptions: a parse error gives a discarded value.
  const Json j = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  const auto dev = unsignedField(j, "dev");
  const auto ino = unsignedField(j, "ino");
  const auto size = signedField(j, "size");
  const auto mtime = signedField(j, "mtimeNs");
  if (!dev || !ino || !size || !mtime) return std::nullopt;
  // A record without the status-change time or the digest (a bookmark's) tells the file by its
  // stat alone.
  const auto ctimeField = j.find("ctimeNs");
  const auto ctime = ctimeField == j.end() ? std::optional<int64_t>(0) : signedField(j, "ctimeNs");
  const auto digestField = j.find("digest");
  if (!ctime || (digestField != j.end() && !digestField->is_string())) return std::nullopt;
  static const std::string kNone;
  const std::string& hex = digestField == j.end() ? kNone : digestField->get_ref<const std::string&>();
  if (hex.size() != 0 && hex.size() != size_t(2 * kDigestBytes)) return std::nullopt;
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  FileIdentity id;
  id.device = *dev;
  id.inode = *ino;
  id.size = *size;
  id.modifiedNs = *mtime;
  id.changedNs = *ctime;
  id.digest = QByteArray::fromHex(QByteArray::fromStdString(hex));
  return id;
}

MadeFromStanding madeFromStanding(const std::optional<FileIdentity>& madeFrom, const QString& path) {
  if (!FileIdentity::statOf(path)) return MadeFromStanding::sourceMissing;
  return madeFrom && madeFrom->matches(path) ? MadeFromStanding::stands : MadeFromStanding::sourceChanged;
}

}  // namespace tovalen
