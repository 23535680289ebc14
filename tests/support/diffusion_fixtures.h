// The tiny random-weight diffusion models the build writes for the tests (the target
// "diffusion_fixtures"; a test program that uses them depends on it). Read-only: a test that
// changes one copies it first. Names:
//   base, base-single (one prompt per denoising call), base-velocity (predicts v), xl
//       variant folders as a complete download leaves them, TorchScript networks
//   base-coreml, xl-coreml
//       the same in the Core ML layout
//   repository-base, repository-base-coreml
//       the hub's per-file repository: <name>/original/compiled/...
//   archive-xl.zip, archive-xl-coreml.zip
//       the hub's archive: the items under "coreml-stable-diffusion-xl-base_original_compiled/
//       compiled/", beside "README.txt" and "extras/notes.txt"
#pragma once

#include <QDir>
#include <QString>

namespace tovalen::test {

inline QString tinyDiffusionFixture(const QString& name) {
  return QDir(QStringLiteral(TOVALEN_DIFFUSION_FIXTURES)).filePath(name);
}

}  // namespace tovalen::test
