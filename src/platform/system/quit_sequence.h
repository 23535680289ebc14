// QuitSequence: what the program does when it is about to quit, in a fixed order whoever asked
// first.
//
// Qt announces the quit once (QCoreApplication::aboutToQuit) and runs its receivers in the order
// they connected, which is the order their objects happened to be made in. The sequence listens
// with one connection of its own and runs what was registered in three steps: every `save` (work
// the user would lose, such as a waiting auto-save), then every `cancel` (background work that
// only costs time: proxies, copies, exports), then every `wait` (threads joined, pools drained),
// each step in registration order. So nothing waits for work that is about to be cancelled, and
// nothing is saved only after a long wait.
//
// `isUnderWay` answers from any thread: true from the start of the sequence until the event loop
// runs again (a program that quits never runs it again), so work asked for meanwhile can refuse
// to start. Work is registered from any thread (with a context: the context's own thread); the
// sequence runs on the main thread.
#pragma once

#include <QObject>

#include <functional>

namespace tovalen::QuitSequence {

enum class Step { save, cancel, wait };

/// Runs WORK in STEP of every quit while CONTEXT lives (nullptr: for the life of the process). Any thread.
void add(Step step, QObject* context, std::function<void()> work);
/// Runs every step now; the application's aboutToQuit calls it.
void run();
/// A quit is under way (any thread).
bool isUnderWay();

}  // namespace tovalen::QuitSequence
