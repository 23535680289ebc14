/*
 * Checks that Qt's generic data path contains the test marker "tovalen-test-".
 */
#include <QStandardPaths>
#include <gtest/gtest.h>
#include "support/media_fixtures.h"

TEST(TestSupport, DataFolderIsPrivate) {
  EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).contains("tovalen-test-"));
}
