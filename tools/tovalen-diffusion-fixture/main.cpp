// tovalen-diffusion-fixture: writes a tiny random-weight diffusion model.
//
//   tovalen-diffusion-fixture variant    base|xl torchscript|coreml FOLDER
//       the variant folder a complete download leaves
//   tovalen-diffusion-fixture repository base    torchscript|coreml ROOT
//       the hub's per-file layout: ROOT/original/compiled/...
//   tovalen-diffusion-fixture archive    xl      torchscript|coreml ZIP
//       the hub's archive, its items nested in a top folder beside some junk
//   tovalen-diffusion-fixture set FOLDER
//       the tests' set, written at build time (see tests/support/diffusion_fixtures.h)
//
// Options after the path: --latent N (latent side, default 8), --layers N (extra convolutions
// in the denoising network), --channels N (its feature channels), --seed N (weights),
// --batch 1|2 (prompts per call of the denoising network), --velocity 1 (it predicts v).
#include "support/diffusion_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>

using namespace tovalen::test;

namespace {

bool writeFixtureSet(const QString& folder, QString* error) {
  const auto ts = TinyDiffusionFormat::TorchScript;
  const auto coreml = TinyDiffusionFormat::CoreML;
  TinyDiffusionOptions single;
  single.unetBatch = 1;
  TinyDiffusionOptions velocity;
  velocity.velocity = true;
  const QDir dir(folder);
  return writeTinyVariantFolder(dir.filePath("base"), TinyDiffusionFamily::Base, ts, {}, error) &&
         writeTinyVariantFolder(dir.filePath("base-single"), TinyDiffusionFamily::Base, ts, single, error) &&
         writeTinyVariantFolder(dir.filePath("base-velocity"), TinyDiffusionFamily::Base, ts, velocity, error) &&
         writeTinyVariantFolder(dir.filePath("xl"), TinyDiffusionFamily::XL, ts, {}, error) &&
         writeTinyVariantFolder(dir.filePath("base-coreml"), TinyDiffusionFamily::Base, coreml, {}, error) &&
         writeTinyVariantFolder(dir.filePath("xl-coreml"), TinyDiffusionFamily::XL, coreml, {}, error) &&
         writeTinyPerFileRepository(dir.filePath("repository-base"), ts, {}, error) &&
         writeTinyPerFileRepository(dir.filePath("repository-base-coreml"), coreml, {}, error) &&
         writeTinyXLArchive(dir.filePath("archive-xl.zip"), ts, {}, error) &&
         writeTinyXLArchive(dir.filePath("archive-xl-coreml.zip"), coreml, {}, error);
}

int fixtureUsage() {
  std::fputs("usage: tovalen-diffusion-fixture variant base|xl torchscript|coreml FOLDER [options]\n"
             "       tovalen-diffusion-fixture repository base torchscript|coreml ROOT [options]\n"
             "       tovalen-diffusion-fixture archive xl torchscript|coreml ZIP [options]\n"
             "       tovalen-diffusion-fixture set FOLDER\n"
             "options: --latent N  --layers N  --channels N  --seed N  --batch 1|2  --velocity 1\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 2 && args[0] == "set") {
    QString error;
    QDir(args[1]).removeRecursively();
    if (!writeFixtureSet(args[1], &error)) {
      std::fprintf(stderr, "tovalen-diffusion-fixture: %s\n", qPrintable(error));
      return 1;
    }
    return 0;
  }
  if (args.size() < 4 || args.size() % 2 != 0) return fixtureUsage();
  const QString kind = args[0];
  const QString familyName = args[1];
  const QString formatName = args[2];
  const QString out = args[3];
  if ((familyName != "base" && familyName != "xl") || (formatName != "torchscript" && formatName != "coreml"))
    return fixtureUsage();
  TinyDiffusionOptions options;
  for (int i = 4; i + 1 < args.size(); i += 2) {
    bool ok = false;
    const int value = args[i + 1].toInt(&ok);
    if (!ok || value < 1 || value > 4096) return fixtureUsage();
    if (args[i] == "--latent") options.latentSize = value;
    else if (args[i] == "--layers") options.unetLayers = value;
    else if (args[i] == "--channels") options.unetChannels = value;
    else if (args[i] == "--seed") options.weightSeed = std::uint32_t(value);
    else if (args[i] == "--batch" && value <= 2) options.unetBatch = value;
    else if (args[i] == "--velocity" && value == 1) options.velocity = true;
    else return fixtureUsage();
  }
  const auto family = familyName == "xl" ? TinyDiffusionFamily::XL : TinyDiffusionFamily::Base;
  const auto format = formatName == "coreml" ? TinyDiffusionFormat::CoreML : TinyDiffusionFormat::TorchScript;
  QString error;
  bool ok = false;
  if (kind == "variant") {
    ok = writeTinyVariantFolder(out, family, format, options, &error);
  } else if (kind == "repository" && family == TinyDiffusionFamily::Base) {
    ok = writeTinyPerFileRepository(out, format, options, &error);
  } else if (kind == "archive" && family == TinyDiffusionFamily::XL) {
    ok = writeTinyXLArchive(out, format, options, &error);
  } else {
    return fixtureUsage();
  }
  if (!ok) {
    std::fprintf(stderr, "tovalen-diffusion-fixture: %s\n", qPrintable(error));
    return 1;
  }
  return 0;
}
