#include "platform/av/recording_player.h"

#include <QMetaObject>
#include <QPointer>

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

RecordingPlayer::RecordingPlayer(QObject* parent) : Player(parent) {
  clock_.start();
  connect(&ticker_, &QTimer::timeout, this, &RecordingPlayer::tick);
}

RecordingPlayer::~RecordingPlayer() = default;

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

void RecordingPlayer::replaceCurrentItem(std::shared_ptr<PlayerItem> item) {
  record(item ? QStringLiteral("replace #") + QString::number(item->serial())
              : QStringLiteral("replace none"));
  {
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
  }
  basePosition_ = 0.0;
  clock_.restart();
  updateTicker();
}

void RecordingPlayer::rebase() {
  basePosition_ = currentTime().seconds();
  if (!std::isfinite(basePosition_)) basePosition_ = 0.0;
  clock_.restart();
}

void RecordingPlayer::setRate(float rate) {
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
  return d.isNumeric() ? d : MediaTime::positiveInfinity();
}

MediaTime RecordingPlayer::currentTime() const {
  double position = basePosition_;
  if (rate_ > 0.0f) position += double(rate_) * double(clock_.nsecsElapsed()) / 1e9;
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
    SeekCompletion superseded = std::move(pendingCompletion_);
    pendingCompletion_ = nullptr;
    QMetaObject::invokeMethod(this, [superseded] { superseded(false); }, Qt::QueuedConnection);
  }
  pendingCompletion_ = std::move(completion);
  pendingTarget_ = target;
  if (holdSeeks_) return;
  QPointer<RecordingPlayer> self(this);
  QMetaObject::invokeMethod(this, [self] { if (self) self->completePendingSeek(); },
                            Qt::QueuedConnection);
}

bool RecordingPlayer::completePendingSeek() {
  if (!pendingCompletion_) return false;
  SeekCompletion completion = std::move(pendingCompletion_);
  pendingCompletion_ = nullptr;
  double position = pendingTarget_.seconds();
  if (!std::isfinite(position) || position < 0) position = 0;
  basePosition_ = position;
  clock_.restart();
  const MediaTime now = currentTime();
  if (completion) completion(true);
  notifyTimeObservers(now);
  return true;
}

void RecordingPlayer::updateTicker() {
  const bool running = rate_ > 0.0f && currentItem() != nullptr;
  if (!running) {
    ticker_.stop();
    return;
  }
  MediaTime interval = shortestObserverInterval();
  int ms = interval.isValid() ? int(std::lround(interval.seconds() * 1000.0)) : 33;
  ticker_.start(std::max(ms, 1));
}

void RecordingPlayer::tick() {
  const auto item = currentItem();
  if (!item || rate_ <= 0.0f) {
    ticker_.stop();
    return;
  }
  const MediaTime now = currentTime();
  notifyTimeObservers(now);
  const MediaTime end = itemEnd();
  if (end.isNumeric() && now >= end) {
    record(QStringLiteral("end #") + QString::number(item->serial()));
    rebase();
    rate_ = 0.0f;
    ticker_.stop();
    postDidPlayToEnd(*item);
  }
}

void RecordingPlayer::stopAndRelease() {
  std::lock_guard lock(mutex_);
  calls_.append(QStringLiteral("stopAndRelease"));
  released_ = true;
  item_.reset();
  // The ticker and the observers belong to the main thread; a released player is never started
  // again, so stopping it there is enough.
  QMetaObject::invokeMethod(this, [this] {
    rate_ = 0.0f;
    ticker_.stop();
    clearTimeObservers();
    // Every seek gets its completion, also on a player that is going away.
    if (SeekCompletion pending = std::exchange(pendingCompletion_, nullptr)) pending(false);
  }, Qt::QueuedConnection);
}

}  // namespace tovalen
