// Writers for tests that feed an AssetWriter themselves.
//
// Header-only, so only the test programs that use it need the media layer.
#pragma once

#include "platform/av/asset_writer.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovalen::test {

/// A writer and its inputs.
struct StartedWriter {
  std::shared_ptr<AssetWriter> writer;
  AssetWriterInput* video = nullptr;
  AssetWriterInput* audio = nullptr;  ///< only when asked for
};

/// An MP4 writer at FILE with an H.264 input of VIDEO's settings and, when AUDIO, an AAC input of
/// the default settings; started, with its session at zero.
inline StartedWriter startedWriter(const QString& file, const VideoWriterSettings& video, bool audio) {
  StartedWriter w;
  w.writer = AssetWriter::create(file, MediaFileType::mp4).value();
  w.video = w.writer->addVideoInput(video);
  if (audio) w.audio = w.writer->addAudioInput(AudioWriterSettings{});
  EXPECT_TRUE(w.writer->startWriting());
  w.writer->startSession(MediaTime::zero());
  return w;
}

/// H.264 settings of WIDTH x HEIGHT at FPS.
inline VideoWriterSettings h264Settings(int width, int height, double fps = 30.0) {
  VideoWriterSettings vs;
  vs.width = width;
  vs.height = height;
  vs.expectedSourceFrameRate = fps;
  return vs;
}

}  // namespace tovalen::test
