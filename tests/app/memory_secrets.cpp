// Every test of this program keeps secrets in memory: the application's keys are read and
// written as in the program, but never reach the keyring of the user who runs the tests.
#include "platform/system/secret_store.h"

#include <gtest/gtest.h>

namespace {

class MemorySecretsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tovalen::SecretStore::setShared(std::make_shared<tovalen::MemorySecretStore>()); }
};

[[maybe_unused]] ::testing::Environment* const kMemorySecrets =
    ::testing::AddGlobalTestEnvironment(new MemorySecretsEnvironment);

}  // namespace
