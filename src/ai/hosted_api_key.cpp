#include "ai/hosted_api_key.h"

#include "platform/system/console_log.h"
#include "platform/system/quit_sequence.h"
#include "platform/system/secret_store.h"

#include <QChar>
#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace tovalen::ai {

QStringList hostedKeyNames() {
  return {kGeminiKeyName, kReplicateKeyName, kSiliconFlowKeyName, kSiliconFlowIntlKeyName, kDeepInfraKeyName};
}

namespace {

bool isKeySpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

QString trimSpacesAndTabs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isKeySpaceOrTab(text[begin])) ++begin;
  while (end > begin && isKeySpaceOrTab(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

bool isSendableKey(const QString& key) {
  if (key.isEmpty()) return false;
  for (QChar c : key) {
    if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
  }
  return true;
}

// ---- the ordered writer ----

// One process-wide queue of keys waiting to be stored, one entry per store and name, in the order
// their first waiting assignment came, and the outcome of the last write of each, which it hands
// to the holders of that name and store. Main thread only.
class ApiKeyWriter {
  struct WaitingKey {
    std::shared_ptr<SecretStore> store;
    QString name;
    QString value;
  };

 public:
  static ApiKeyWriter& instance() {
    // Never destroyed: a holder may outlive the statics of this file at exit.
    static ApiKeyWriter* const writer = new ApiKeyWriter;
    return *writer;
  }

  void enqueue(const std::shared_ptr<SecretStore>& store, const QString& name, const QString& value) {
    if (WaitingKey* w = find(store.get(), name)) {
      w->value = value;  // the later keystroke replaces the waiting one
    } else {
      waiting_.push_back({store, name, value});
    }
    if (!quitHooked_) {
      quitHooked_ = true;
      QuitSequence::add(QuitSequence::Step::save, nullptr, [] { ApiKeyWriter::instance().drain(); });
    }
    if (!scheduled_ && QCoreApplication::instance()) {
      scheduled_ = true;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [] {
            ApiKeyWriter& w = ApiKeyWriter::instance();
            w.scheduled_ = false;
            w.drain();
          },
          Qt::QueuedConnection);
    }
  }

  std::optional<QString> waitingValue(SecretStore* store, const QString& name) {
    if (WaitingKey* w = find(store, name)) return w->value;
    return std::nullopt;
  }

  // Stores the waiting keys one after another. A keyring write may run a local event loop; an
  // assignment made meanwhile only updates the queue, which this loop then drains too. The entry
  // being written stays at the front until its write returned, so a holder made meanwhile reads
  // that value rather than the store's older one.
  void drain() {
    if (draining_) return;
    draining_ = true;
    while (!waiting_.empty()) {
      const WaitingKey w = waiting_.front();
      QString error;
      const bool ok = w.store->write(w.name, w.value, &error);
      // A later assignment may have replaced the front's value during the write: write again.
      if (!waiting_.empty() && waiting_.front().store == w.store && waiting_.front().name == w.name &&
          waiting_.front().value != w.value) {
        continue;
      }
      waiting_.pop_front();
      std::optional<QString> outcome;
      if (!ok) {
        if (error.isEmpty()) error = QStringLiteral("The keyring refused it.");
        outcome = error;
        ConsoleLog::line(QStringLiteral("⚠️ AI Keys: Could not store %1: %2")
                             .arg(ConsoleLog::outside(w.name), ConsoleLog::outside(error)));
      }
      report(w.store, w.name, outcome);
    }
    draining_ = false;
  }

  bool hasWaiting() const { return !waiting_.empty(); }

  // The holders, to hand them the outcome of their writes.
  void enrol(HostedApiKey* holder) {
    holders_.push_back(holder);
    const auto found = outcomes_.find(std::make_pair(holder->store_.get(), holder->storeName_));
    if (found == outcomes_.end()) return;
    // An outcome of a store that is gone, whose address a new one took, is not this store's.
    if (found->second.store.lock() == holder->store_) {
      holder->storeError_ = found->second.error;
    } else {
      outcomes_.erase(found);
    }
  }
  void leave(HostedApiKey* holder) { std::erase(holders_, holder); }
  // The live holders of NAME in STORE, in the order they were made.
  std::vector<HostedApiKey*> holdersOf(const SecretStore* store, const QString& name) const {
    std::vector<HostedApiKey*> found;
    for (HostedApiKey* h : holders_) {
      if (h->store_.get() == store && h->storeName_ == name) found.push_back(h);
    }
    return found;
  }

 private:
  void report(const std::shared_ptr<SecretStore>& owner, const QString& name, const std::optional<QString>& outcome) {
    SecretStore* store = owner.get();
    outcomes_[std::make_pair(store, name)] = Outcome{owner, outcome};
    // A copy: a holder's slot may make or drop holders.
    const std::vector<HostedApiKey*> holders = holders_;
    for (HostedApiKey* h : holders) {
      if (h->store_.get() == store && h->storeName_ == name && std::find(holders_.begin(), holders_.end(), h) != holders_.end())
        h->setStoreError(outcome);
    }
  }

  WaitingKey* find(SecretStore* store, const QString& name) {
    for (WaitingKey& w : waiting_) {
      if (w.store.get() == store && w.name == name) return &w;
    }
    return nullptr;
  }

  std::deque<WaitingKey> waiting_;
  std::vector<HostedApiKey*> holders_;
  struct Outcome {
    std::weak_ptr<SecretStore> store;
    std::optional<QString> error;
  };
  std::map<std::pair<SecretStore*, QString>, Outcome> outcomes_;
  bool scheduled_ = false;
  bool draining_ = false;
  bool quitHooked_ = false;
};

void flushApiKeyWrites() { ApiKeyWriter::instance().drain(); }

bool hasPendingApiKeyWrites() { return ApiKeyWriter::instance().hasWaiting(); }

// ---- HostedApiKey ----

HostedApiKey::HostedApiKey(QString storeName, std::shared_ptr<SecretStore> store, QObject* parent)
    : QObject(parent), storeName_(std::move(storeName)), store_(store ? std::move(store) : SecretStore::shared()) {
  const std::vector<HostedApiKey*> peers = ApiKeyWriter::instance().holdersOf(store_.get(), storeName_);
  if (!peers.empty()) {
    value_ = peers.front()->value_;  // the value every holder of the name has now
  } else if (auto waiting = ApiKeyWriter::instance().waitingValue(store_.get(), storeName_)) {
    value_ = *waiting;
  } else {
    value_ = store_->stringValue(storeName_);
  }
  ApiKeyWriter::instance().enrol(this);
}

HostedApiKey::~HostedApiKey() { ApiKeyWriter::instance().leave(this); }

void HostedApiKey::setStoreError(const std::optional<QString>& error) {
  if (error == storeError_) return;
  storeError_ = error;
  emit storeErrorChanged();
}

void HostedApiKey::setApiKey(const QString& value) {
  // Every holder of the name has the value before any announces it, so a receiver reads it alike
  // from each.
  const std::vector<HostedApiKey*> peers = ApiKeyWriter::instance().holdersOf(store_.get(), storeName_);
  QList<QPointer<HostedApiKey>> changed;
  for (HostedApiKey* peer : peers) {
    if (peer->value_ != value) changed.append(peer);
  }
  for (HostedApiKey* peer : peers) peer->value_ = value;
  for (const QPointer<HostedApiKey>& peer : changed) {
    if (peer) emit peer->apiKeyChanged();
  }
  ApiKeyWriter::instance().enqueue(store_, storeName_, value);
}

bool HostedApiKey::hasAPIKey() const { return !trimSpacesAndTabs(value_).isEmpty(); }

std::optional<QString> HostedApiKey::sendableKey() const {
  QString key = trimSpacesAndTabs(value_);
  if (!isSendableKey(key)) return std::nullopt;
  return key;
}

}  // namespace tovalen::ai
