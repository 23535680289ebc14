#include "app/software_updater.h"

#include "platform/system/user_defaults.h"

namespace tovalen {

SoftwareUpdater::SoftwareUpdater(QObject* parent) : QObject(parent) {}

void SoftwareUpdater::start() { started_ = true; }

QString SoftwareUpdater::feedURL() const {
  return UserDefaults().stringValue(QString::fromLatin1(kFeedURLKey)).trimmed();
}

SoftwareUpdater::CheckOutcome SoftwareUpdater::checkForUpdates() {
  const CheckOutcome outcome = feedURL().isEmpty() ? CheckOutcome::NoFeedConfigured : CheckOutcome::Unavailable;
  emit checkFinished(outcome, describe(outcome));
  return outcome;
}

QString SoftwareUpdater::describe(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::NoFeedConfigured:
      return QStringLiteral("No update feed is configured.");
    case CheckOutcome::Unavailable:
      return QStringLiteral("Checking for updates is not available in this version.");
  }
  return {};
}

}  // namespace tovalen
