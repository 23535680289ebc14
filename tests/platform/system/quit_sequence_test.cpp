// The quit sequence: saves, then cancels, then waits, whatever order they were registered in;
// work whose object is gone does not run; a quit is under way until the event loop runs again.
#include "platform/system/quit_sequence.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace tovalen {
namespace {

// Leaves through the event loop, as the program does, so the application announces the quit.
void quitOnce() {
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

TEST(QuitSequence, SavesThenCancelsThenWaitsWhoeverCameFirst) {
  using Step = QuitSequence::Step;
  QStringList ran;
  std::vector<bool> underWay;
  QObject context;
  auto gone = std::make_unique<QObject>();
  // Registered as the objects of a program happen to be made: the player (which waits) first.
  QuitSequence::add(Step::wait, &context, [&] { ran << "wait player"; underWay.push_back(QuitSequence::isUnderWay()); });
  QuitSequence::add(Step::cancel, &context, [&] { ran << "cancel proxies"; });
  QuitSequence::add(Step::save, &context, [&] { ran << "save auto-save"; });
  QuitSequence::add(Step::cancel, gone.get(), [&] { ran << "cancel a gone export"; });
  QuitSequence::add(Step::wait, &context, [&] { ran << "wait pool"; });
  // An export cancelled in the cancel step may go away there: its wait does not run then.
  auto export_ = std::make_unique<QObject>();
  QuitSequence::add(Step::wait, export_.get(), [&] { ran << "wait for a dropped export"; });
  QuitSequence::add(Step::cancel, &context, [&] {
    ran << "cancel copies";
    export_.reset();
  });
  gone.reset();

  EXPECT_FALSE(QuitSequence::isUnderWay());
  quitOnce();
  EXPECT_EQ(ran, (QStringList{"save auto-save", "cancel proxies", "cancel copies", "wait player", "wait pool"}));
  EXPECT_EQ(underWay, std::vector<bool>{true});
  // Still quitting until the loop runs again (only a test quits twice).
  EXPECT_TRUE(QuitSequence::isUnderWay());
  QCoreApplication::processEvents();
  EXPECT_FALSE(QuitSequence::isUnderWay());

  // Every quit runs the sequence (the entries of objects alive stay).
  ran.clear();
  quitOnce();
  EXPECT_EQ(ran, (QStringList{"save auto-save", "cancel proxies", "cancel copies", "wait player", "wait pool"}));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tovalen
