#include "ai/model_source.h"

#include "ai/model_files.h"
#include "ai/model_hub.h"
#include "platform/net/http_answer.h"

namespace tovalen::ai {

namespace {

MediaError sourceError(int code, const QString& text) { return MediaError::make(kImageGeneratorDomain, code, text); }

MediaError damagedDirectory() {
  return sourceError(UnexpectedListing, QStringLiteral("The archive's table of contents cannot be read."));
}

// Little-endian fields of BYTES at AT; the caller checked the bounds.
uint64_t le(const QByteArray& bytes, int64_t at, int size) {
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | uint8_t(bytes[qsizetype(at + i)]);
  return value;
}

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr int64_t kEndOfDirectorySize = 22;
constexpr int64_t kZip64LocatorSize = 20;
constexpr int64_t kZip64EndOfDirectorySize = 56;  // without extensible data, as writers make it
constexpr int64_t kDirectoryEntrySize = 46;

// Whether one of NAMES is the file "descriptor.json" directly inside a folder named FOLDER, at
// any depth (an archive may hold the model folders inside a top folder).
bool holdsDescriptor(const QStringList& names, const QString& folder) {
  const QString inner = folder + QStringLiteral("/descriptor.json");
  for (const QString& name : names) {
    if (name == inner || name.endsWith(QLatin1Char('/') + inner)) return true;
  }
  return false;
}

QString notRunnableReason(const ModelSource& source, const QString& folder) {
  return QStringLiteral("No TorchScript model in %1 (%2 has no descriptor.json): Core ML models do not run on "
                        "this system. The README tells how to set a repository of TorchScript models.")
      .arg(source.repository, folder);
}

// The archive's last bytes: a ranged request, or the whole file from a hub that ignores ranges
// while it is small enough to read.
MediaResult<QByteArray> archiveTail(const ModelSource& source, net::StreamControl& control) {
  ModelHub hub(source.hub, source.revision, control);
  net::HttpRequest request;
  request.url = hub.fileAddress(source.repository, source.archive);
  request.headers.append({"Range", "bytes=-" + QByteArray::number(kArchiveTailBytes)});
  request.maxResponseBytes = kArchiveTailBytes + 65536;  // a part as asked, with room to spare
  // Kept in room set aside once: growing by doubling would hold twice the cap for a moment.
  net::AnswerBody whole(kMaxWholeArchiveBytes);
  net::DownloadSink sink;
  sink.onStart = [&](int64_t size) {
    whole.expect(size);
    return !whole.wouldPassCap(size);
  };
  sink.write = [&](const char* data, int64_t size) {
    if (whole.append(data, qsizetype(size))) return true;
    whole.clear();
    return false;
  };
  sink.error = sourceError(0, QStringLiteral("The model hub sends the whole of %1, not its end: its table of contents "
                                             "cannot be read before the download.")
                                  .arg(source.archive));
  MediaResult<net::HttpResponse> reply = net::streamedDownload(request, control, &sink);
  if (!reply) return reply.error();
  if (reply->status == 206) return reply->body;
  if (reply->status == 200) return whole.take();
  return sourceError(reply->status, QStringLiteral("Download failed (HTTP %1) for %2").arg(reply->status).arg(source.archive));
}

}  // namespace

QString ModelSource::identity() const {
  return QStringList{hub.toString(), revision, repository, subfolder, archive, xl ? QStringLiteral("xl") : QString()}.join(
      QLatin1Char('\n'));
}

QStringList networkFolders(bool xl) {
  QStringList folders{QStringLiteral("TextEncoder.mlmodelc")};
  if (xl) folders << QStringLiteral("TextEncoder2.mlmodelc");
  folders << QStringLiteral("Unet.mlmodelc") << QStringLiteral("VAEDecoder.mlmodelc");
  return folders;
}

MediaResult<QStringList> zipEntryNamesFromTail(const QByteArray& tail, int64_t maxEntries) {
  const int64_t size = tail.size();
  // The end-of-directory record: the last one whose comment reaches no further than the end.
  int64_t end = -1;
  for (int64_t at = size - kEndOfDirectorySize; at >= 0 && at >= size - kEndOfDirectorySize - 0xFFFF; --at) {
    if (le(tail, at, 4) == kEndOfDirectory && at + kEndOfDirectorySize + int64_t(le(tail, at + 20, 2)) <= size) {
      end = at;
      break;
    }
  }
  if (end < 0) return damagedDirectory();
  uint64_t entries = le(tail, end + 10, 2);
  uint64_t directorySize = le(tail, end + 12, 4);
  int64_t directoryEnd = end;
  // A zip64 archive keeps the true counts in its own record, found through the locator before the
  // end record.
  const int64_t locator = end - kZip64LocatorSize;
  if (locator >= 0 && le(tail, locator, 4) == kZip64Locator) {
    const int64_t record = locator - kZip64EndOfDirectorySize;
    if (record < 0 || le(tail, record, 4) != kZip64EndOfDirectory) return damagedDirectory();
    entries = le(tail, record + 32, 8);
    directorySize = le(tail, record + 40, 8);
    directoryEnd = record;
  }
  if (entries > uint64_t(maxEntries)) return sourceError(UnexpectedListing, QStringLiteral("The archive lists too many entries."));
  if (directorySize > uint64_t(directoryEnd)) {
    return sourceError(UnexpectedListing, QStringLiteral("The archive's table of contents is larger than the %1 bytes read.")
                                              .arg(kArchiveTailBytes));
  }
  QStringList names;
  for (int64_t at = directoryEnd - int64_t(directorySize); at < directoryEnd;) {
    if (at + kDirectoryEntrySize > directoryEnd || le(tail, at, 4) != kDirectoryEntry) return damagedDirectory();
    const int64_t nameSize = int64_t(le(tail, at + 28, 2));
    const int64_t next = at + kDirectoryEntrySize + nameSize + int64_t(le(tail, at + 30, 2)) + int64_t(le(tail, at + 32, 2));
    if (next > directoryEnd || names.size() >= maxEntries) return damagedDirectory();
    names.append(QString::fromUtf8(tail.constData() + at + kDirectoryEntrySize, qsizetype(nameSize)));
    at = next;
  }
  if (uint64_t(names.size()) != entries) return damagedDirectory();
  return names;
}

MediaResult<ModelSourceCheck> checkModelSource(const ModelSource& source, net::StreamControl& control,
                                               const ListingLimits& limits) {
  QStringList names;
  if (source.isArchive()) {
    MediaResult<QByteArray> tail = archiveTail(source, control);
    if (!tail) return tail.error();
    MediaResult<QStringList> entries = zipEntryNamesFromTail(tail.value());
    if (!entries) return entries.error();
    names = entries.value();
  } else {
    ModelHub hub(source.hub, source.revision, control, limits);
    for (const QString& folder : networkFolders(source.xl)) {
      const QString path = source.subfolder + QLatin1Char('/') + folder;
      MediaResult<QList<ListedFile>> listed = hub.listFiles(source.repository, path);
      if (!listed) return listed.error();  // as the download would fail with it
      for (const ListedFile& file : listed.value()) names << file.path;
    }
  }
  for (const QString& folder : networkFolders(source.xl)) {
    if (!holdsDescriptor(names, folder)) return ModelSourceCheck{false, notRunnableReason(source, folder)};
  }
  return ModelSourceCheck{true, {}};
}

}  // namespace tovalen::ai
