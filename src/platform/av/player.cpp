/*
 * Keeps a player's time observers in a map under rising tokens, so a round calls them in the order
 * they were added.
 */
#include "platform/av/player.h"

namespace tovalen {

Player::Player(QObject* parent) : QObject(parent) {}

Player::~Player() = default;

Player::TimeObserverToken Player::addPeriodicTimeObserver(const MediaTime& interval,
                                                          TimeObserver observer) {
  const TimeObserverToken token = nextToken_++;
  observers_.emplace(token, ObserverEntry{interval, std::move(observer)});
  return token;
}

void Player::removeTimeObserver(TimeObserverToken token) { observers_.erase(token); }

void Player::notifyTimeObservers(const MediaTime& time) {
  // Copy first: an observer may remove itself (or others) while being called.
  std::vector<TimeObserverToken> tokens;
  tokens.reserve(observers_.size());
  for (const auto& [token, entry] : observers_) tokens.push_back(token);
  for (const TimeObserverToken token : tokens) {
    // Looked up afresh, as an earlier callback may have erased it; one added meanwhile waits for
    // the next round.
    const auto it = observers_.find(token);
    if (it == observers_.end()) continue;
    // A copy keeps the function alive when the callback removes its own entry.
    const TimeObserver callback = it->second.callback;
    if (callback) callback(time);
  }
}

MediaTime Player::shortestObserverInterval() const {
  MediaTime shortest = MediaTime::invalid();
  for (const auto& [token, entry] : observers_) {
    // Observers without a positive interval do not count here, though notifyTimeObservers() still
    // calls them.
    if (!entry.interval.isNumeric() || entry.interval <= MediaTime::zero()) continue;
    if (!shortest.isValid() || entry.interval < shortest) shortest = entry.interval;
  }
  return shortest;
}

}  // namespace tovalen
