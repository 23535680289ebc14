// session PATH: opens a recording session's manifest as Open Session does and waits until the
// timeline is assembled and rebuilt. Failures are the engine's own log lines; the command still
// succeeds, so a script can go on and look at the state.
#include "driver.h"

#include "engine/nolt_editor_engine.h"

#include <QUrl>

namespace {
using namespace tovalen::driver;

Command sessionCommand("session", "PATH", 1, 1, [](const QStringList& args) {
  bool done = false;
  sharedEngine().openSession(QUrl::fromLocalFile(resolvePath(args[0])), [&done] { done = true; });
  waitFor(done, "session");
});

}  // namespace
