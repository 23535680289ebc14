/*
 * Simulates playback by arithmetic: the position is the one stored at the last rebase plus the
 * rate times the clock time since, cut off at the item's end. While the rate is above zero and an
 * item is set, a timer that is armed anew after each tick tells the time observers and detects the
 * end. Seeks and item preparation finish on later timers, not inside the call. The mutex covers
 * the item and the recorded calls; rate, base and pending seek have no lock, so stopAndRelease()
 * posts their cleanup to the main thread.
 */
#include "platform/av/recording_player.h"

#include "platform/system/worker.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovalen {

namespace {
QString timeText(const MediaTime& t) {
  if (!t.isValid()) return QStringLiteral("invalid");
  if (!t.isNumeric()) return QStringLiteral("non-numeric");
  return QString::number(t.value()) + QLatin1Char('/') + QString::number(t.timescale());
}
}  // namespace

RecordingPlayerItem::RecordingPlayerItem(MediaTime duration, PlayerItemStatus status,
                                         std::optional<QString> error)
    : duration_(duration) {
  setStatus(status, std::move(error));
}

MediaTime RecordingPlayerItem::duration() const {
  return status() == PlayerItemStatus::ReadyToPlay ? duration_ : MediaTime::indefinite();
}

RecordingPlayer::RecordingPlayer(std::shared_ptr<Clock> clock, QObject* parent)
    : Player(parent), clock_(std::move(clock)), baseTime_(clock_->now()) {}

// The ticker's callback uses this object without a QPointer check, unlike those of later(), so it
// must not outlive the player.
RecordingPlayer::~RecordingPlayer() { clock_->cancelTimer(ticker_); }

std::shared_ptr<PlayerItem> RecordingPlayer::currentItem() const {
  std::lock_guard lock(mutex_);
  return item_;
}

void RecordingPlayer::record(const QString& call) {
  std::lock_guard lock(mutex_);
  calls_.append(call);
}

QStringList RecordingPlayer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingPlayer::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void RecordingPlayer::later(std::function<void()> call) {
  // On a later turn, as a real player answers; nothing runs once the player is gone.
  QPointer<RecordingPlayer> self(this);
  clock_->startTimer(Clock::Duration::zero(), [self, call = std::move(call)] {
    if (self) call();
  });
}

void RecordingPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  record(item ? QStringLiteral("replace #") + QString::number(item->serial())
              : QStringLiteral("replace none"));
  const bool prepare = item && item->composition() && item->status() == PlayerItemStatus::Unknown && !holdItems_;
  // Weak, so the waiting timer does not keep an item alive that has been replaced meanwhile.
  std::weak_ptr<PlayerItem> handed = item;
  {
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
  }
  basePosition_ = 0.0;
  baseTime_ = clock_->now();
  updateTicker();
  if (prepare) {
    later([handed] {
      // A real player would have opened the item's sources by now.
      if (auto i = handed.lock(); i && i->status() == PlayerItemStatus::Unknown)
        setItemStatus(*i, PlayerItemStatus::ReadyToPlay);
    });
  }
}

bool RecordingPlayer::prepareCurrentItem(std::optional<QString> failure) {
  const auto item = currentItem();
  if (!item || !item->composition() || item->status() != PlayerItemStatus::Unknown) return false;
  if (failure)
    setItemStatus(*item, PlayerItemStatus::Failed, std::move(failure));
  else
    setItemStatus(*item, PlayerItemStatus::ReadyToPlay);
  return true;
}

double RecordingPlayer::elapsedSeconds() const {
  return std::chrono::duration<double>(clock_->now() - baseTime_).count();
}

void RecordingPlayer::rebase() {
  // Must run before the rate changes, as the time since the last rebase counts at the old rate.
  // From base 2 s, 3 s at rate 2 give 8 s; without the new base, switching to rate 1 would make
  // that 5 s.
  basePosition_ = currentTime().seconds();
  if (!std::isfinite(basePosition_)) basePosition_ = 0.0;
  baseTime_ = clock_->now();
}

void RecordingPlayer::setRate(float rate) {
  // Written as a negation so that NaN also becomes 0.
  if (!(rate > 0.0f)) rate = 0.0f;
  record(QStringLiteral("rate ") + QString::number(double(rate)));
  rebase();
  rate_ = rate;
  updateTicker();
  notifyTimeObservers(currentTime());
}

MediaTime RecordingPlayer::itemEnd() const {
  const auto item = currentItem();
  if (!item) return MediaTime::zero();
  const MediaTime d = item->duration();
  // An item that is not ready has an indefinite duration; infinity then leaves the position
  // uncapped and keeps tick() from seeing an end.
  return d.isNumeric() ? d : MediaTime::positiveInfinity();
}

MediaTime RecordingPlayer::currentTime() const {
  double position = basePosition_;
  if (rate_ > 0.0f) position += double(rate_) * elapsedSeconds();
  MediaTime t = MediaTime::fromSeconds(position, 600);
  const MediaTime end = itemEnd();
  if (t > end) t = end;
  return t;
}

void RecordingPlayer::seek(const MediaTime& target, const MediaTime& toleranceBefore,
                           const MediaTime& toleranceAfter, SeekCompletion completion) {
  ++seekCount_;
  record(QStringLiteral("seek ") + timeText(target) + QStringLiteral(" tol ") +
         timeText(toleranceBefore) + QLatin1Char(' ') + timeText(toleranceAfter));
  if (pendingCompletion_) {
    // A newer seek supersedes the pending one, which completes unfinished.
    SeekCompletion superseded = std::exchange(pendingCompletion_, nullptr);
    later([superseded] { superseded(false); });
  }
  pendingCompletion_ = std::move(completion);
  pendingTarget_ = target;
  if (holdSeeks_) return;
  // After several quick seeks, the first of these timers completes the newest one, and the others
  // find nothing pending.
  later([this] { completePendingSeek(); });
}

bool RecordingPlayer::completePendingSeek() {
  if (!pendingCompletion_) return false;
  // The slot is emptied before the call, so a completion may start another seek and have it stay
  // pending.
  SeekCompletion completion = std::exchange(pendingCompletion_, nullptr);
  double position = pendingTarget_.seconds();
  if (!std::isfinite(position) || position < 0) position = 0;
  basePosition_ = position;
  baseTime_ = clock_->now();
  const MediaTime now = currentTime();
  if (completion) completion(true);
  notifyTimeObservers(now);
  return true;
}

void RecordingPlayer::updateTicker() {
  clock_->cancelTimer(ticker_);
  ticker_ = 0;
  if (rate_ > 0.0f && currentItem() != nullptr) startTicker();
}

void RecordingPlayer::startTicker() {
  const MediaTime interval = shortestObserverInterval();
  const auto every = interval.isValid() ? std::chrono::duration_cast<Clock::Duration>(
                                              std::chrono::duration<double>(interval.seconds()))
                                        : Clock::Duration(std::chrono::milliseconds(33));
  // At least 1 ms, so that even a zero interval lets the clock advance between ticks.
  ticker_ = clock_->startTimer(std::max(every, Clock::Duration(std::chrono::milliseconds(1))), [this] {
    ticker_ = 0;
    tick();
  });
}

void RecordingPlayer::tick() {
  const auto item = currentItem();
  if (!item || rate_ <= 0.0f) return;
  const MediaTime now = currentTime();
  notifyTimeObservers(now);
  const MediaTime end = itemEnd();
  if (end.isNumeric() && now >= end) {
    record(QStringLiteral("end #") + QString::number(item->serial()));
    // Done while the rate is still set: for a 10 s item started at 0, currentTime() gives 10 s
    // here, but with the rate already 0 it would give the old base, 0 s.
    rebase();
    rate_ = 0.0f;
    emit didPlayToEnd(item->serial());
    return;
  }
  // An observer may have stopped, restarted or released the player meanwhile.
  if (ticker_ == 0 && rate_ > 0.0f && currentItem() != nullptr) startTicker();
}

void RecordingPlayer::stopAndRelease() {
  {
    std::lock_guard lock(mutex_);
    // Appended directly because record() would lock the mutex already held here.
    calls_.append(QStringLiteral("stopAndRelease"));
    item_.reset();
  }
  released_.store(true);
  // The ticker and the observers belong to the main thread; a released player is never started
  // again, so stopping it there is enough.
  QPointer<RecordingPlayer> self(this);
  postToMainThread([this, self] {
    if (!self) return;
    rate_ = 0.0f;
    clock_->cancelTimer(std::exchange(ticker_, 0));
    clearTimeObservers();
    // Every seek gets its completion, also on a player that is going away.
    if (SeekCompletion pending = std::exchange(pendingCompletion_, nullptr)) pending(false);
  });
}

}  // namespace tovalen
