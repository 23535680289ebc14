// A test fixture for tests that write media files: a private temporary folder per test, and
// FFmpeg's own log limited to errors so its banners stay out of the test output.
//
// Header-only, so only the test programs that use it need the media layer.
#pragma once

#include "platform/av/ffmpeg_log.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tovalen::test {

class MediaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quietFFmpegLog();
    ASSERT_TRUE(dir.isValid());
  }
  /// NAME inside the test's temporary folder.
  QString path(const QString& name) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

}  // namespace tovalen::test
