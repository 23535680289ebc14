/*
 * Exercises NotificationCenter, which hands a posted name and its QVariantMap to the callbacks
 * registered under that name. On the main thread delivery happens inside post(); from another
 * thread it waits for the main event loop. An observer lasts until its context object is destroyed
 * or its token is removed, and both may happen while a post is being delivered.
 */
#include "platform/system/notification_center.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using tovalen::NotificationCenter;
// Any names do; these read like the program's own.
namespace N {
constexpr const char* TriggerImportMedia = "TriggerImportMedia";
constexpr const char* TriggerExport = "TriggerExport";
constexpr const char* TriggerAIImage = "TriggerAIImage";
constexpr const char* TriggerAIBatchFromTranscript = "TriggerAIBatchFromTranscript";
constexpr const char* ShowAboutSheet = "ShowAboutSheet";
constexpr const char* LayerIndexKey = "layerIndex";
}  // namespace N

TEST(NotificationCenter, DeliversByNameWithUserInfoInRegistrationOrder) {
  NotificationCenter center;
  QStringList seen;
  center.addObserver(N::TriggerAIBatchFromTranscript, nullptr, [&](const QVariantMap& info) {
    seen << QString("first:%1").arg(info.value(N::LayerIndexKey).toInt());
  });
  center.addObserver(N::TriggerExport, nullptr, [&](const QVariantMap&) { seen << "export"; });
  center.addObserver(N::TriggerAIBatchFromTranscript, nullptr, [&](const QVariantMap& info) {
    // The bool prints as 1, so "second:1" says that the key was there, not that its value was 1.
    seen << QString("second:%1").arg(info.contains(N::LayerIndexKey));
  });

  center.post(N::TriggerAIBatchFromTranscript, {{N::LayerIndexKey, 2}});
  EXPECT_EQ(seen, (QStringList{"first:2", "second:1"}));  // delivered before post() returns
  // This is only the beginning of an observed name; names have to match whole, so nobody is told.
  center.post("TriggerAIBatch");
  EXPECT_EQ(seen.size(), 2);
}

TEST(NotificationCenter, ObserverEndsWithItsContextOrOnRemoval) {
  NotificationCenter center;
  int calls = 0;
  auto context = std::make_unique<QObject>();
  center.addObserver(N::ShowAboutSheet, context.get(), [&](const QVariantMap&) { ++calls; });
  // The steps of 1 and 10 show in the sum which observers ran: 11 means each ran once.
  const auto token = center.addObserver(N::ShowAboutSheet, nullptr, [&](const QVariantMap&) { calls += 10; });
  center.post(N::ShowAboutSheet);
  EXPECT_EQ(calls, 11);

  context.reset();
  EXPECT_EQ(center.observerCount(N::ShowAboutSheet), 1);
  center.removeObserver(token);
  center.removeObserver(token);  // twice is harmless
  center.post(N::ShowAboutSheet);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(center.observerCount(N::ShowAboutSheet), 0);
}

TEST(NotificationCenter, ObserversMayChangeTheListWhileBeingTold) {
  NotificationCenter center;
  int later = 0;
  auto victim = std::make_unique<QObject>();
  // Declared first because the callback captures it by reference and reads it during the post,
  // after addObserver() has assigned the token.
  NotificationCenter::ObserverToken self = 0;
  self = center.addObserver(N::TriggerImportMedia, nullptr, [&](const QVariantMap&) {
    center.removeObserver(self);
    victim.reset();  // the next observer's context dies mid-delivery
    center.addObserver(N::TriggerImportMedia, nullptr, [&](const QVariantMap&) { ++later; });
  });
  center.addObserver(N::TriggerImportMedia, victim.get(), [&](const QVariantMap&) { ADD_FAILURE() << "dead context"; });
  center.post(N::TriggerImportMedia);
  // Delivery has to cope with three changes at once: the running observer is gone, the next one
  // lost its context, and a new one was added. The second post then reaches only the new one, so
  // later becomes 1.
  EXPECT_EQ(later, 0);  // added during the post: not told about it
  center.post(N::TriggerImportMedia);
  EXPECT_EQ(later, 1);
}

TEST(NotificationCenter, PostFromAWorkerThreadRunsOnTheMainThread) {
  auto& center = NotificationCenter::instance();
  EXPECT_EQ(&center, &NotificationCenter::instance());
  QThread* observedOn = nullptr;
  int value = 0;
  // The center is shared by the whole process and the callback refers to locals, so this context
  // ends the observer when the test does.
  QObject context;
  center.addObserver(N::TriggerAIImage, &context, [&](const QVariantMap& info) {
    observedOn = QThread::currentThread();
    value = info.value("v").toInt();
  });
  std::thread worker([&] { center.post(N::TriggerAIImage, {{"v", 7}}); });
  // The main thread is blocked here, so post() must return without waiting for delivery, or the
  // join would hang.
  worker.join();
  QElapsedTimer clock;
  clock.start();
  while (!observedOn && clock.elapsed() < 5000) QCoreApplication::processEvents();
  EXPECT_EQ(observedOn, QCoreApplication::instance()->thread());
  EXPECT_EQ(value, 7);
}
