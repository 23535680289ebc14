// The hosted AI services' keys and waits, as the settings window and a check script set them.
//
//   set-api-key NAME VALUE   assigns the key filed under NAME ("GeminiAPIKey", "ReplicateAPIKey",
//                            "SiliconFlowAPIKey", "SiliconFlowIntlAPIKey", "DeepInfraAPIKey"),
//                            as typed, and waits until the driver's secret store holds it
//   time-scale FACTOR        multiplies every wait and time-out of the hosted clients by FACTOR
//
// set-api-key prints {"hasAPIKey": B} then {"result": true}; the key itself is never printed.
// time-scale prints {"result": FACTOR}. The clients the later commands make read their keys from
// the store, so a key set here applies to every request after it.
#include "driver.h"

#include "ai/hosted_api_key.h"
#include "ai/service_timing.h"

#include <QCoreApplication>

#include <map>

namespace {

using namespace tovalen;
using namespace tovalen::driver;

// The script's key holders, one per name, alive as long as the driver.
ai::HostedApiKey& scriptKey(const QString& name) {
  static std::map<QString, ai::HostedApiKey*> holders;
  auto it = holders.find(name);
  if (it == holders.end()) it = holders.emplace(name, new ai::HostedApiKey(name, {}, QCoreApplication::instance())).first;
  return *it->second;
}

Command setApiKey("set-api-key", "NAME VALUE", 2, 2, [](const QStringList& args) {
  if (!ai::hostedKeyNames().contains(args[0]))
    throw CommandError{QStringLiteral("unknown key name ") + args[0] + QStringLiteral(" (one of ") +
                       ai::hostedKeyNames().join(QStringLiteral(", ")) + QStringLiteral(")")};
  ai::HostedApiKey& key = scriptKey(args[0]);
  key.setApiKey(args[1]);
  ai::flushApiKeyWrites();
  printJson({{"hasAPIKey", key.hasAPIKey()}});
  printJson({{"result", true}});
});

Command timeScale("time-scale", "FACTOR", 1, 1, [](const QStringList& args) {
  const double factor = parseNumber(args[0]);
  if (!ai::ServiceTiming::setProcessTimeScale(factor))
    throw CommandError{QStringLiteral("expected a positive time scale, got ") + args[0]};
  printJson({{"result", factor}});
});

}  // namespace
