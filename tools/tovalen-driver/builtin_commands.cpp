// Commands that belong to no subsystem: waiting on the event loop.
#include "driver.h"


namespace {
using namespace tovalen::driver;

Command waitCommand("wait", "MILLISECONDS", 1, 1, [](const QStringList& args) {
  bool ok = false;
  const qlonglong ms = args[0].toLongLong(&ok);  // QString parses in the C locale
  if (!ok || ms < 0 || ms > 3'600'000) throw CommandError{"expected milliseconds, got " + args[0]};
  runEventLoopFor(static_cast<int>(ms));
});

Command idleCommand("idle", "", 0, 0, [](const QStringList&) {
  if (!runEventLoopUntilIdle(60'000)) throw CommandError{"still busy after 60 s"};
});

}  // namespace
