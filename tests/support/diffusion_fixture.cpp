/*
 * Lays tiny random-weight diffusion models out on disk in the shapes a download takes.
 * writeTinyVariantFolder does the main work: it writes the tokenizer files, then for each network
 * folder either placeholder Core ML files or a TorchScript network with its JSON descriptor. The
 * per-file repository is that folder under a fixed path; the XL archive is that folder staged
 * beside the zip, packed, then removed. Tensor shapes are stated here in the descriptors and built
 * separately in writeTinyDiffusionNet, so the two must change together.
 */
#include "diffusion_fixture.h"

#include "platform/ml/clip_tokenizer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>


namespace tovalen::test {

namespace {

const QString kXLArchiveTop = QStringLiteral("coreml-stable-diffusion-xl-base_original_compiled");

// Order matters, since a later pair may join the result of an earlier one: "t h" gives "th", which
// "th e</w>" then joins into the whole word "the</w>".
const QStringList& fixtureMerges() {
  static const QStringList merges = {"t h", "th e</w>", "c a", "ca t</w>", "s u", "su n</w>", "o n</w>", "r e",
                                     "re d</w>", "a n", "an d</w>", "d o", "do g</w>"};
  return merges;
}

// Creates missing parent folders first. Their failure is not reported on its own but shows as the
// failed open. A short write counts as failure too, and ERROR may be null.
bool writeFixtureFile(const QString& path, const QByteArray& bytes, QString* error) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    if (error) *error = QStringLiteral("cannot write %1").arg(path);
    return false;
  }
  return true;
}

// Writes vocab.json and merges.txt into FOLDER; returns the vocabulary's size.
int writeFixtureTokenizer(const QDir& folder, QString* error) {
  QJsonObject vocab;
  QStringList tokens;
  const auto& alphabet = ml::ClipTokenizer::byteAlphabet();
  for (char32_t c : alphabet) tokens << QString::fromUcs4(&c, 1);
  for (char32_t c : alphabet) tokens << QString::fromUcs4(&c, 1) + QStringLiteral("</w>");
  // The merge file keeps the space between the two halves, while the vocabulary holds the joined
  // token: "ca t</w>" becomes "cat</w>".
  for (const QString& merge : fixtureMerges()) tokens << QString(merge).remove(QLatin1Char(' '));
  tokens << QStringLiteral("<|startoftext|>") << QStringLiteral("<|endoftext|>");
  // A token's id is its place in the list. With an alphabet of N characters the 13 merges start at
  // 2N, the end token is 2N + 14 and the size is 2N + 15.
  for (int i = 0; i < tokens.size(); ++i) vocab.insert(tokens[i], i);
  QByteArray merges = "#version: 0.2\n";
  for (const QString& merge : fixtureMerges()) merges += merge.toUtf8() + '\n';
  if (!writeFixtureFile(folder.filePath("vocab.json"), QJsonDocument(vocab).toJson(QJsonDocument::Compact), error) ||
      !writeFixtureFile(folder.filePath("merges.txt"), merges, error))
    return -1;
  return int(tokens.size());
}

// Only integer tensors carry a "dtype" entry; the others leave it out.
QJsonObject fixtureTensor(const QString& name, std::initializer_list<int> shape, bool integer = false) {
  QJsonArray dims;
  for (int d : shape) dims << d;
  QJsonObject o{{"name", name}, {"shape", dims}};
  if (integer) o.insert("dtype", "int64");
  return o;
}

// Describes one network's inputs and outputs, which must match the TorchScript forward() for the
// same role in argument order and shape. The XL denoiser takes both encoders' embeddings side by
// side: with width 16 the encoders give 16 and 32, so its context is 3 * 16 = 48, and text_embeds
// is 32 wide like the second encoder's pooled output.
QJsonObject fixtureDescriptor(const QString& role, bool xl, const TinyDiffusionOptions& o) {
  const int c = o.latentChannels, s = o.latentSize, b = o.unetBatch;
  QJsonObject d{{"format", "tovalen.torchscript"}, {"formatVersion", 1}, {"role", role}, {"model", "model.pt"}};
  if (role == QLatin1String("text_encoder") || role == QLatin1String("text_encoder_2")) {
    const int w = role == QLatin1String("text_encoder") ? o.width : 2 * o.width;
    d.insert("inputs", QJsonArray{fixtureTensor("input_ids", {1, 77}, true)});
    QJsonArray outputs{fixtureTensor("last_hidden_state", {1, 77, w})};
    if (role == QLatin1String("text_encoder_2")) {
      outputs << fixtureTensor("pooled", {1, w});
      d.insert("pooledOutput", 1);
      d.insert("padToken", "!");
    }
    d.insert("outputs", outputs);
  } else if (role == QLatin1String("unet")) {
    QJsonArray inputs{fixtureTensor("sample", {b, c, s, s}), fixtureTensor("timestep", {b}),
                      fixtureTensor("encoder_hidden_states", {b, 77, xl ? 3 * o.width : o.width})};
    if (xl) inputs << fixtureTensor("text_embeds", {b, 2 * o.width}) << fixtureTensor("time_ids", {b, 6});
    d.insert("inputs", inputs);
    d.insert("outputs", QJsonArray{fixtureTensor("noise_pred", {b, c, s, s})});
    d.insert("latentChannels", c);
    d.insert("latentHeight", s);
    d.insert("latentWidth", s);
    // The velocity option changes nothing but the prediction text here; the network file is the
    // same either way.
    d.insert("scheduler", QJsonObject{{"trainTimesteps", 1000},
                                      {"betaStart", 0.00085},
                                      {"betaEnd", 0.012},
                                      {"betaSchedule", "scaled_linear"},
                                      {"prediction", o.velocity ? "v_prediction" : "epsilon"},
                                      {"stepsOffset", 1}});
  } else {
    // The decoder takes one latent at a time whatever unetBatch is. A latent size of 8 gives an
    // image of 64 x 64.
    d.insert("inputs", QJsonArray{fixtureTensor("z", {1, c, s, s})});
    d.insert("outputs", QJsonArray{fixtureTensor("image", {1, 3, 8 * s, 8 * s})});
    d.insert("scalingFactor", 0.18215);
  }
  return d;
}

// Any name but the first three counts as the decoder, so a folder added to tinyDiffusionNetFolders
// needs its own case here.
QString fixtureRoleOf(const QString& folderName) {
  if (folderName == QLatin1String("TextEncoder.mlmodelc")) return QStringLiteral("text_encoder");
  if (folderName == QLatin1String("TextEncoder2.mlmodelc")) return QStringLiteral("text_encoder_2");
  if (folderName == QLatin1String("Unet.mlmodelc")) return QStringLiteral("unet");
  return QStringLiteral("vae_decoder");
}

// The inner files of a compiled Core ML model (contents are placeholders).
bool writeFixtureCoreMLFolder(const QDir& dir, QString* error) {
  return writeFixtureFile(dir.filePath("coremldata.bin"), QByteArray(64, '\x01'), error) &&
         writeFixtureFile(dir.filePath("model.mil"), "program(1.0)\n", error) &&
         writeFixtureFile(dir.filePath("metadata.json"), "[]\n", error) &&
         writeFixtureFile(dir.filePath("analytics/coremldata.bin"), QByteArray(16, '\x02'), error) &&
         writeFixtureFile(dir.filePath("weights/weight.bin"), QByteArray(256, '\x03'), error);
}

// Null DATA makes a directory entry; an empty but non-null DATA makes an empty file. The size has
// to be set before the header is written, and the fixed time keeps entries from varying with the
// moment of the run.
bool addFixtureZipEntry(archive* zip, const QString& name, const QByteArray* data) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
  archive_entry_set_filetype(entry, data ? AE_IFREG : AE_IFDIR);
  archive_entry_set_perm(entry, data ? 0644 : 0755);
  archive_entry_set_size(entry, data ? data->size() : 0);
  archive_entry_set_mtime(entry, 1700000000, 0);
  bool ok = archive_write_header(zip, entry) == ARCHIVE_OK;
  if (ok && data && !data->isEmpty()) ok = archive_write_data(zip, data->constData(), size_t(data->size())) == data->size();
  archive_entry_free(entry);
  return ok;
}

}  // namespace

// The Base list lacks only the second text encoder. The names also select the role through
// fixtureRoleOf, so both must agree.
QStringList tinyDiffusionNetFolders(TinyDiffusionFamily family) {
  if (family == TinyDiffusionFamily::XL)
    return {"TextEncoder.mlmodelc", "TextEncoder2.mlmodelc", "Unet.mlmodelc", "VAEDecoder.mlmodelc"};
  return {"TextEncoder.mlmodelc", "Unet.mlmodelc", "VAEDecoder.mlmodelc"};
}

// Files already in the folder are overwritten but others are left, and a failure part way leaves
// what was written so far.
bool writeTinyVariantFolder(const QString& folderPath, TinyDiffusionFamily family, TinyDiffusionFormat format,
                            const TinyDiffusionOptions& options, QString* error) {
  const QDir folder(folderPath);
  if (!QDir().mkpath(folderPath)) {
    if (error) *error = QStringLiteral("cannot create %1").arg(folderPath);
    return false;
  }
  // The tokenizer comes first because its size sets the number of rows in the encoders' embedding
  // tables; every id in vocab.json then has a row.
  const int vocabSize = writeFixtureTokenizer(folder, error);
  if (vocabSize < 0) return false;
  const bool xl = family == TinyDiffusionFamily::XL;
  for (const QString& name : tinyDiffusionNetFolders(family)) {
    const QDir dir(folder.filePath(name));
    QDir().mkpath(dir.path());
    // Core ML folders get neither a network nor a descriptor, so the options have no effect on
    // them.
    if (format == TinyDiffusionFormat::CoreML) {
      if (!writeFixtureCoreMLFolder(dir, error)) return false;
      continue;
    }
    const QString role = fixtureRoleOf(name);
    std::string why;
    if (!writeTinyDiffusionNet(QFile::encodeName(dir.filePath("model.pt")).toStdString(), role.toStdString(), xl,
                               vocabSize, options, &why)) {
      if (error) *error = QString::fromStdString(why);
      return false;
    }
    const QByteArray descriptor = QJsonDocument(fixtureDescriptor(role, xl, options)).toJson();
    if (!writeFixtureFile(dir.filePath("descriptor.json"), descriptor, error)) return false;
  }
  return true;
}

bool writeTinyPerFileRepository(const QString& root, TinyDiffusionFormat format, const TinyDiffusionOptions& options,
                                QString* error) {
  return writeTinyVariantFolder(QDir(root).filePath("original/compiled"), TinyDiffusionFamily::Base, format, options,
                                error);
}

bool writeTinyXLArchive(const QString& zipPath, TinyDiffusionFormat format, const TinyDiffusionOptions& options,
                        QString* error) {
  // Staging sits next to the zip under a derived name. Remains of an earlier run are cleared
  // first, or they would be packed as well.
  const QString staging = zipPath + QStringLiteral(".staging");
  QDir(staging).removeRecursively();
  if (!writeTinyVariantFolder(staging, TinyDiffusionFamily::XL, format, options, error)) return false;
  QDir().mkpath(QFileInfo(zipPath).absolutePath());
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  bool ok = archive_write_open_filename(zip, QFile::encodeName(zipPath).constData()) == ARCHIVE_OK;
  const QString top = kXLArchiveTop + QStringLiteral("/");
  const QByteArray readme = "Tiny test model.\n";
  // The chain stops at the first failure. Directory names end in "/", and "compiled/" is added
  // before the items that go under it.
  ok = ok && addFixtureZipEntry(zip, top, nullptr) && addFixtureZipEntry(zip, top + "README.txt", &readme) &&
       addFixtureZipEntry(zip, top + "extras/", nullptr) && addFixtureZipEntry(zip, top + "extras/notes.txt", &readme) &&
       addFixtureZipEntry(zip, top + "compiled/", nullptr);
  QStringList paths;
  QDirIterator it(staging, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  // Directory iteration has no fixed order. Sorting makes the entry order repeatable and puts each
  // folder before its content, as a path sorts ahead of the longer ones it begins.
  paths.sort();
  for (const QString& path : paths) {
    if (!ok) break;
    const QString name = top + "compiled/" + QDir(staging).relativeFilePath(path);
    if (QFileInfo(path).isDir()) {
      ok = addFixtureZipEntry(zip, name + "/", nullptr);
    } else {
      QFile file(path);
      ok = file.open(QIODevice::ReadOnly);
      const QByteArray data = file.readAll();
      ok = ok && addFixtureZipEntry(zip, name, &data);
    }
  }
  // Closing comes first in the expression so that it runs even after an earlier failure. It also
  // writes the zip's central directory, so its own result decides success too.
  ok = archive_write_close(zip) == ARCHIVE_OK && ok;
  archive_write_free(zip);
  QDir(staging).removeRecursively();
  if (!ok && error) *error = QStringLiteral("cannot write the archive %1").arg(zipPath);
  return ok;
}

}  // namespace tovalen::test
