// Tiny diffusion models with random weights, written for tests and benchmarks: the variant
// folder a complete download leaves (vocabulary, merges, one folder per network with its
// TorchScript file and descriptor), the model hub's trees for the per-file and the archive
// downloads, and the same trees in the Core ML layout this program cannot run.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace tovalen::test {

enum class TinyDiffusionFamily { Base, XL };  // Base: one text encoder; XL: two, size conditioning
enum class TinyDiffusionFormat { TorchScript, CoreML };

struct TinyDiffusionOptions {
  int latentSize = 8;       ///< latent height and width; the image is 8 times larger
  int latentChannels = 4;
  int width = 16;           ///< text embedding width (the second XL encoder's is twice this)
  int unetChannels = 8;     ///< feature channels of the denoising network
  int unetLayers = 0;       ///< extra 3 x 3 convolutions in the denoising network
  int unetBatch = 2;        ///< 2: guidance in one call; 1: one call per prompt
  bool velocity = false;    ///< the network predicts v instead of the noise
  std::uint32_t weightSeed = 7;
};

/// The names of the network folders of FAMILY, in the order the hub lists them.
QStringList tinyDiffusionNetFolders(TinyDiffusionFamily family);

/// Writes a complete variant folder into FOLDER (created if missing). False with ERROR set.
bool writeTinyVariantFolder(const QString& folder, TinyDiffusionFamily family, TinyDiffusionFormat format,
                            const TinyDiffusionOptions& options, QString* error);

/// Base family: ROOT/original/compiled/<the variant folder's content>, as the hub's repository
/// lays out its per-file download.
bool writeTinyPerFileRepository(const QString& root, TinyDiffusionFormat format, const TinyDiffusionOptions& options,
                                QString* error);

/// XL family: the zip archive at ZIPPATH holding the variant folder's items nested under
/// "<archive name>/compiled/", beside a little junk ("README.txt", "extras/notes.txt").
bool writeTinyXLArchive(const QString& zipPath, TinyDiffusionFormat format, const TinyDiffusionOptions& options,
                        QString* error);

/// Writes the TorchScript networks' files only (torch side of the fixture). ROLE is one of
/// "text_encoder", "text_encoder_2", "unet", "vae_decoder".
bool writeTinyDiffusionNet(const std::string& path, const std::string& role, bool xl, int vocabSize,
                           const TinyDiffusionOptions& options, std::string* error);

}  // namespace tovalen::test
