#include "platform/system/quit_sequence.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace tovalen::QuitSequence {

namespace {

struct Entry {
  Step step;
  bool bound;                // has a context; runs only while it lives
  QPointer<QObject> context;
  std::function<void()> work;
};

struct State {
  std::mutex mutex;  // work may be added from a worker (a scheduler made there on first use)
  std::vector<std::shared_ptr<Entry>> entries;
  QPointer<QCoreApplication> listening;  // the application whose quit runs the sequence
};

State& state() {
  static State* s = new State();  // used until the process ends, by objects of any lifetime
  return *s;
}

std::atomic<bool> underWay{false};

void listenToApplication() {
  QCoreApplication* app = QCoreApplication::instance();
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!app || s.listening == app) return;
  s.listening = app;
  QObject::connect(app, &QCoreApplication::aboutToQuit, app, &run);
}

}  // namespace

void add(Step step, QObject* context, std::function<void()> work) {
  listenToApplication();
  auto entry = std::make_shared<Entry>(Entry{step, context != nullptr, context, std::move(work)});
  {
    std::lock_guard lock(state().mutex);
    state().entries.push_back(entry);
  }
  if (context) {
    QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr<Entry>(entry)] {
      const std::shared_ptr<Entry> gone = weak.lock();
      std::lock_guard lock(state().mutex);
      std::erase_if(state().entries, [&](const std::shared_ptr<Entry>& e) { return e == gone; });
    });
  }
}

void run() {
  underWay = true;
  // A copy: what runs may register more work or destroy the objects of other entries.
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(state().mutex);
    entries = state().entries;
  }
  for (Step step : {Step::save, Step::cancel, Step::wait}) {
    for (const std::shared_ptr<Entry>& e : entries) {
      if (e->step != step || (e->bound && !e->context)) continue;
      e->work();
    }
  }
  // Only a loop that runs again (a test quitting more than once) ends the quit.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, [] { underWay = false; }, Qt::QueuedConnection);
}

bool isUnderWay() { return underWay.load(); }

}  // namespace tovalen::QuitSequence
