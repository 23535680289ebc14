// Shared pieces of the image generator's tests: the event-loop wait with an upper bound, a record
// of every state the service publishes, a model folder that counts as downloaded, and zip
// archives written with libarchive.
#pragma once

#include "ai/image_generator_service.h"
#include "ai/model_files.h"
#include "support/http_stub.h"
#include "support/wait_until.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <vector>

namespace tovalen::test {

using Service = ai::ImageGeneratorService;
using State = Service::GeneratorState;
using Variant = Service::ModelVariant;

// Every state SERVICE publishes from now on.
struct StateLog {
  std::vector<State> states;
  QMetaObject::Connection connection;
  explicit StateLog(Service& service) {
    connection = QObject::connect(&service, &Service::stateChanged, &service,
                                  [this, &service] { states.push_back(service.state()); });
  }
  ~StateLog() { QObject::disconnect(connection); }
  StateLog(const StateLog&) = delete;
  StateLog& operator=(const StateLog&) = delete;
};

// The outcome of a call with a Done callback.
struct Outcome {
  bool done = false;
  std::optional<MediaError> error;
  Service::Done callback() {
    return [this](std::optional<MediaError> e) {
      error = std::move(e);
      done = true;
    };
  }
  bool wait() { return waitUntil([this] { return done; }); }
};

inline void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// The model hub's SD 2.1 repository on the stub.
inline const QByteArray kRepo = "apple/coreml-stable-diffusion-2-1-base";
inline const QByteArray kSub = "original/compiled";

inline QByteArray treePath(const QByteArray& path, const QByteArray& repo = kRepo) {
  return "/api/models/" + repo + "/tree/main/" + path;
}
inline QByteArray filePath(const QByteArray& path, const QByteArray& repo = kRepo) { return "/" + repo + "/resolve/main/" + path; }

inline HttpStub::Reply reply(int status, QByteArray body) {
  HttpStub::Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// A listing entry of a file, with its size and digest.
inline QJsonObject fileEntry(const QByteArray& path, const QByteArray& data) {
  return QJsonObject{{"type", "file"}, {"path", QString::fromUtf8(path)}, {"size", data.size()},
                     {"lfs", QJsonObject{{"oid", QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())},
                                         {"size", data.size()}}}};
}

inline QByteArray json(const QJsonArray& array) { return QJsonDocument(array).toJson(QJsonDocument::Compact); }

// Serves the SD 2.1 repository in the layout the loader reads (each network folder with its
// descriptor): eight files, with a nested "directory", a "symlink" and a path-less entry among
// them. Returns (remote path, bytes) of each file in download order.
inline std::vector<std::pair<QByteArray, QByteArray>> serveSd21(HttpStub& stub) {
  const QByteArray te = kSub + "/TextEncoder.mlmodelc";
  const QByteArray unet = kSub + "/Unet.mlmodelc";
  const QByteArray vae = kSub + "/VAEDecoder.mlmodelc";
  std::vector<std::pair<QByteArray, QByteArray>> files = {{kSub + "/vocab.json", "{\"a\":0}"},
                                                          {kSub + "/merges.txt", "#version\na b\n"},
                                                          {te + "/model.pt", QByteArray(3000, 't')},
                                                          {te + "/descriptor.json", "{\"role\":\"text_encoder\"}"},
                                                          {unet + "/weights/weight.bin", QByteArray(70'000, 'u')},
                                                          {unet + "/descriptor.json", "{\"latentChannels\":4}"},
                                                          {vae + "/model.pt", QByteArray(5000, 'v')},
                                                          {vae + "/descriptor.json", "{\"role\":\"vae_decoder\"}"}};
  stub.setDefault(treePath(te), reply(200, json({fileEntry(files[2].first, files[2].second),
                                                 QJsonObject{{"type", "symlink"}, {"path", QString::fromUtf8(te + "/link")}},
                                                 QJsonObject{{"type", "file"}}, fileEntry(files[3].first, files[3].second)})));
  stub.setDefault(treePath(unet), reply(200, json({QJsonObject{{"type", "directory"}, {"path", QString::fromUtf8(unet + "/weights")}},
                                                   fileEntry(files[5].first, files[5].second)})));
  stub.setDefault(treePath(unet + "/weights"), reply(200, json({fileEntry(files[4].first, files[4].second)})));
  stub.setDefault(treePath(vae), reply(200, json({fileEntry(files[6].first, files[6].second),
                                                  fileEntry(files[7].first, files[7].second)})));
  for (const auto& [path, data] : files) stub.setDefault(filePath(path), reply(200, data));
  return files;
}

inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Serves the per-file repository below FIXTURE on STUB under the paths of REPO (the SD 2.1
// repository unless told): a listing for every folder (its files, its folders as "directory"
// entries) and every file.
inline void serveRepositoryTree(HttpStub& stub, const QString& fixture, const QByteArray& repo = kRepo) {
  QDirIterator it(fixture, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList folders{fixture};
  while (it.hasNext()) folders << it.next();
  for (const QString& folder : folders) {
    QJsonArray listing;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      const QByteArray rel = QDir(fixture).relativeFilePath(info.filePath()).toUtf8();
      if (info.isDir()) {
        listing.append(QJsonObject{{"type", "directory"}, {"path", QString::fromUtf8(rel)}});
      } else {
        const QByteArray data = fileBytes(info.filePath());
        listing.append(fileEntry(rel, data));
        stub.setDefault(filePath(rel, repo), reply(200, data));
      }
    }
    stub.setDefault(treePath(QDir(fixture).relativeFilePath(folder).toUtf8(), repo), reply(200, json(listing)));
  }
}

// Makes FOLDER a downloaded model: the model folders with a file each, the tokenizer files and
// the download record.
inline void makeDownloadedModel(const QString& folder) {
  const QStringList files = {QStringLiteral("vocab.json"), QStringLiteral("merges.txt"),
                             QStringLiteral("TextEncoder.mlmodelc/model.pt"), QStringLiteral("Unet.mlmodelc/model.pt"),
                             QStringLiteral("VAEDecoder.mlmodelc/model.pt")};
  QList<ai::ModelFile> record;
  for (const QString& f : files) {
    const QByteArray data = "weights of " + f.toUtf8();
    writeFile(folder + QLatin1Char('/') + f, data);
    record.append({f, data.size(), ai::sha256OfFile(folder + QLatin1Char('/') + f)});
  }
  QString why;
  ASSERT_TRUE(ai::writeDownloadRecord(folder, record, &why)) << why.toStdString();
}

// One entry of a zip fixture.
struct ZipEntry {
  enum Kind { File, Folder, Link };
  ZipEntry(QByteArray p, QByteArray d = {}, Kind k = File, QByteArray target = {})
      : path(std::move(p)), data(std::move(d)), kind(k), linkTarget(std::move(target)) {}
  QByteArray path;
  QByteArray data;
  Kind kind;
  QByteArray linkTarget;
};

// Writes ENTRIES as a zip archive at PATH.
inline void writeZip(const QString& path, const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.constData());
    if (e.kind == ZipEntry::Folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.kind == ZipEntry::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      archive_entry_set_symlink(entry, e.linkTarget.constData());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0644);
      archive_entry_set_size(entry, e.data.size());
    }
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if (e.kind == ZipEntry::File && !e.data.isEmpty()) archive_write_data(a, e.data.constData(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The descriptors of the larger family's four networks below PREFIX ("" or "top/"): what makes an
// archive one of the layout the loader reads.
inline std::vector<ZipEntry> xlDescriptors(const QByteArray& prefix = {}) {
  std::vector<ZipEntry> entries;
  for (const char* net : {"TextEncoder", "TextEncoder2", "Unet", "VAEDecoder"})
    entries.emplace_back(prefix + net + ".mlmodelc/descriptor.json", "{}");
  return entries;
}

// Every file below FOLDER, as sorted paths relative to it (folders end in "/").
inline QStringList treeOf(const QString& folder) {
  QStringList out;
  const std::function<void(const QString&)> walk = [&](const QString& sub) {
    const QDir dir(folder + sub);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
      const QString rel = sub.isEmpty() ? info.fileName() : sub.mid(1) + QLatin1Char('/') + info.fileName();
      if (info.isDir() && !info.isSymLink()) {
        out.append(rel + QLatin1Char('/'));
        walk(QLatin1Char('/') + rel);
      } else {
        out.append(rel);
      }
    }
  };
  walk(QString());
  out.sort();
  return out;
}

}  // namespace tovalen::test
