// import PATH...: loads media files at the playhead, as a drop of those files on the canvas does
// (each file on lanes of its own), and waits until every one has placed its clips or been
// refused. Failures are the engine's own log lines; the command still succeeds. The proxies and
// constant-frame-rate copies the imports start go on in the background; `idle` waits for them.
#include "driver.h"

#include "engine/nolt_editor_engine.h"

#include <QUrl>

namespace {
using namespace tovalen;
using namespace tovalen::driver;

Command importCommand("import", 1, -1, [](const QStringList& args) {
  NoltEditorEngine& engine = sharedEngine();
  qsizetype left = args.size();
  bool done = false;
  const MediaTime playhead = engine.currentTime();
  for (const QString& path : args) {
    engine.loadMedia(QUrl::fromLocalFile(resolvePath(path)), playhead, [&left, &done] { done = --left == 0; });
  }
  waitFor(done, "import");
});

}  // namespace
