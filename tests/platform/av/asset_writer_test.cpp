/*
 * Drives AssetWriter through whole write sessions and judges the results from outside, by
 * ffprobe's and ffmpeg's reading of the finished file and by what is left in the test folder. A
 * session runs in a fixed order: create, add inputs, startWriting, startSession, append to each
 * input, markAsFinished, finishWriting. Appends come either straight from the test or from
 * callbacks that an input runs while it is ready. Other tests leave that path by cancelling, by
 * failing an append or by asking for unsupported settings, then check the status, the error and
 * the folder. Frames and sound are synthesised, so expected values can be worked out by hand.
 */
#include "platform/av/asset_writer.h"
#include "platform/av/frame.h"
#include "platform/system/partial_file.h"

#include "support/media_file_test.h"
#include "support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace tovalen;
using tovalen::test::probeEntry;

namespace {

// Pixels are four bytes in the order R, G, B, A, with alpha fully opaque. Each row is fetched
// through scanLine, so the fill doesn't depend on how far apart the rows lie in memory.
Frame solidFrame(int w, int h, uint8_t r, uint8_t g, uint8_t b, const MediaTime& t) {
  Frame f = Frame::allocate(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f.scanLine(y);
    for (int x = 0; x < w; ++x) {
      row[4 * x + 0] = r;
      row[4 * x + 1] = g;
      row[4 * x + 2] = b;
      row[4 * x + 3] = 255;
    }
  }
  f.setPts(t);
  return f;
}

// startFrame sets the phase, so consecutive chunks join without a click: a chunk starting at 1600
// continues the wave where frames 0 to 1599 ended. Both channels carry the same sample, peaking at
// 8000, well inside the 16-bit range.
std::vector<int16_t> sineStereo(int frames, int rate, double hz, int64_t startFrame) {
  std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * hz * double(startFrame + i) / rate)));
    s[2 * i] = v;
    s[2 * i + 1] = v;
  }
  return s;
}

// First decoded picture of FILE as raw yuv420p bytes.
QByteArray firstPictureYuv(const QString& file) {
  return tovalen::test::ffmpegOutput({"-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p"});
}

// An mp4 writer at FILE with a 64x64 H.264 input and an AAC input of the default settings.
struct VideoAndAudioWriter {
  // The tests unpack this with structured bindings as [writer, video, audio], so the order of the
  // members matters. The inputs are plain pointers handed out by the writer; the shared pointer
  // travels with them to keep it alive.
  std::shared_ptr<AssetWriter> writer;
  AssetWriterInput* video = nullptr;
  AssetWriterInput* audio = nullptr;
};

VideoAndAudioWriter videoAndAudioWriter(const QString& file) {
  VideoAndAudioWriter w;
  // The result is taken without a check, so callers must pass a path in an existing, writable
  // folder.
  w.writer = AssetWriter::create(file, MediaFileType::mp4).value();
  VideoWriterSettings vs;
  vs.width = 64;
  vs.height = 64;
  w.video = w.writer->addVideoInput(vs);
  w.audio = w.writer->addAudioInput(AudioWriterSettings{});
  return w;
}

using AssetWriterTest = tovalen::test::MediaFileTest;

}  // namespace

TEST_F(AssetWriterTest, WritesH264AndAacIntoMp4WithDurationsAndBt709Tags) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString out = path("clip.mp4");
  auto created = AssetWriter::create(out, MediaFileType::mp4);
  ASSERT_TRUE(created.ok()) << created.error().description.toStdString();
  auto writer = created.value();
  VideoWriterSettings vs;
  vs.width = 320;
  vs.height = 240;
  vs.averageBitRate = 1'000'000;
  vs.expectedSourceFrameRate = 30;
  AudioWriterSettings as;
  auto* video = writer->addVideoInput(vs);
  auto* audio = writer->addAudioInput(as);
  ASSERT_TRUE(video && audio);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  EXPECT_EQ(writer->status(), AssetWriterStatus::writing);

  // Two seconds of each, pumped from the inputs' own threads with back-pressure.
  int nextFrame = 0;
  // Both callbacks capture locals by reference and run on other threads, so the test must not
  // leave this scope before the waitUntilDone calls below have returned. An ASSERT in here only
  // leaves the callback, not the test.
  video->requestMediaDataWhenReady("com.tovalen.test.video", [&] {
    while (video->isReadyForMoreMediaData()) {
      // The end is tested before appending, so exactly 60 frames go in, the last at 59/30 s. At 30
      // fps that makes two seconds.
      if (nextFrame == 60) {
        video->markAsFinished();
        return;
      }
      // The largest value is 59 * 4 = 236, so the shade changes with every frame and never wraps.
      const auto v = static_cast<uint8_t>(nextFrame * 4);
      ASSERT_TRUE(video->append(solidFrame(320, 240, v, 128, 255 - v, MediaTime::make(nextFrame, 30))));
      ++nextFrame;
    }
  });
  int64_t nextSample = 0;
  audio->requestMediaDataWhenReady("com.tovalen.test.audio", [&] {
    while (audio->isReadyForMoreMediaData()) {
      // 96000 samples at 48 kHz are two seconds, sent as 60 chunks of 1600, each as long as one
      // video frame (1/30 s).
      if (nextSample >= 96000) {
        audio->markAsFinished();
        return;
      }
      auto pcm = sineStereo(1600, 48000, 440, nextSample);
      const void* planes[] = {pcm.data()};
      ASSERT_TRUE(audio->appendPcm(planes, 1600, PcmFormat::int16Interleaved, 2, 48000, MediaTime::make(nextSample, 48000)));
      nextSample += 1600;
    }
  });
  // True means that the input reached markAsFinished; a cancelled or failed writer gives false.
  // Both pumps must have ended before finishWriting closes the file.
  EXPECT_TRUE(video->waitUntilDone());
  EXPECT_TRUE(audio->waitUntilDone());
  ASSERT_TRUE(writer->finishWriting()) << writer->error()->description.toStdString();
  EXPECT_EQ(writer->status(), AssetWriterStatus::completed);

  EXPECT_EQ(probeEntry(out, "v:0", "stream=codec_name"), "h264");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=pix_fmt"), "yuv420p");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=color_range"), "tv");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=color_primaries"), "bt709");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=color_space"), "bt709");
  EXPECT_EQ(probeEntry(out, "v:0", "stream=nb_frames"), "60");
  EXPECT_NEAR(probeEntry(out, "v:0", "stream=duration").toDouble(), 2.0, 1e-6);
  EXPECT_EQ(probeEntry(out, "a:0", "stream=codec_name"), "aac");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=sample_rate"), "48000");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=channels"), "2");
  // AAC is coded in packets of 1024 samples, about 21 ms at 48 kHz, so the length may miss two
  // seconds by part of a packet. Video has no such padding and is held to a microsecond.
  EXPECT_NEAR(probeEntry(out, "a:0", "stream=duration").toDouble(), 2.0, 0.03);
  // Nothing but the finished file is left in the folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
}

// The conversion uses the BT.709 matrix into the limited range that the stream declares.
TEST_F(AssetWriterTest, ConvertsRgbWithBt709IntoLimitedRange) {
  TOVALEN_REQUIRE_FFMPEG();
  struct Case {
    uint8_t r, g, b;
    int y, u, v;  // expected limited-range BT.709 samples
  } cases[] = {
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {255, 0, 0, 63, 102, 240},  // BT.601 would give Y 81
      {0, 0, 255, 32, 240, 118},
  };
  // Pure red shows the arithmetic: Y = 16 + 219 * 0.2126, about 63, and V reaches its upper limit
  // of 240. The generous bit rate for so small a picture keeps coding loss within the tolerance of
  // 2.
  for (const auto& c : cases) {
    const QString out = path(QString("solid_%1_%2_%3.mp4").arg(c.r).arg(c.g).arg(c.b));
    auto writer = AssetWriter::create(out, MediaFileType::mp4).value();
    VideoWriterSettings vs;
    vs.width = 64;
    vs.height = 64;
    vs.averageBitRate = 4'000'000;
    auto* video = writer->addVideoInput(vs);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(video->append(solidFrame(64, 64, c.r, c.g, c.b, MediaTime::make(i, 30))));
    video->markAsFinished();
    ASSERT_TRUE(writer->finishWriting());
    const QByteArray yuv = firstPictureYuv(out);
    // In yuv420p a full-size Y plane (4096 bytes) is followed by U and V planes of 32x32 (1024
    // bytes each), 6144 in all. The size check also keeps the indexes below in range.
    ASSERT_EQ(yuv.size(), 64 * 64 * 3 / 2);
    // Samples the centre of each plane: Y at row 32, column 32; U at row 16, column 16 after 4096
    // bytes; V at the same place after 5120.
    const int y = uint8_t(yuv[32 * 64 + 32]);
    const int u = uint8_t(yuv[64 * 64 + 16 * 32 + 16]);
    const int v = uint8_t(yuv[64 * 64 + 32 * 32 + 16 * 32 + 16]);
    EXPECT_NEAR(y, c.y, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_NEAR(u, c.u, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_NEAR(v, c.v, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST_F(AssetWriterTest, WritesAacOnlyM4aAndRefusesVideoThere) {
  TOVALEN_REQUIRE_FFMPEG();
  const QString out = path("voice.m4a");
  auto writer = AssetWriter::create(out, MediaFileType::m4a).value();
  VideoWriterSettings vs;
  vs.width = 64;
  vs.height = 64;
  EXPECT_FALSE(writer->canAddVideoInput(vs));
  // A refused input gives a null pointer and does not fail the writer, which goes on to take audio
  // and finish normally.
  EXPECT_EQ(writer->addVideoInput(vs), nullptr);
  AudioWriterSettings as;
  auto* audio = writer->addAudioInput(as);
  ASSERT_TRUE(audio);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  // Mono 44.1 kHz float in, stereo 48 kHz AAC out.
  std::vector<float> mono(44100);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.25f * std::sin(2 * M_PI * 440 * double(i) / 44100);
  const void* planes[] = {mono.data()};
  // The whole second goes in as one append. The writer resamples and spreads mono over two
  // channels, because the input's settings, not the PCM passed in, decide the output format.
  ASSERT_TRUE(audio->appendPcm(planes, 44100, PcmFormat::float32Interleaved, 1, 44100, MediaTime::zero()));
  audio->markAsFinished();
  ASSERT_TRUE(writer->finishWriting());
  EXPECT_EQ(probeEntry(out, "", "stream=codec_type"), "audio");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=codec_name"), "aac");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=channels"), "2");
  EXPECT_EQ(probeEntry(out, "a:0", "stream=sample_rate"), "48000");
  EXPECT_NEAR(probeEntry(out, "a:0", "stream=duration").toDouble(), 1.0, 0.03);
  EXPECT_TRUE(probeEntry(out, "", "format=format_name").contains("mp4"));
}

TEST_F(AssetWriterTest, CancelledWriteKeepsTheExistingFileAndLeavesNoPartialFile) {
  const QString out = path("keep.mp4");
  {
    // The inner scope closes the file, so its bytes are on disk before the writer is created for
    // the same path.
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the user's file");
  }
  auto writer = AssetWriter::create(out, MediaFileType::mp4).value();
  VideoWriterSettings vs;
  vs.width = 64;
  vs.height = 64;
  auto* video = writer->addVideoInput(vs);
  ASSERT_TRUE(writer->startWriting());
  // One accepted frame makes this a cancel in mid-write, not of an idle writer.
  ASSERT_TRUE(video->append(solidFrame(64, 64, 1, 2, 3, MediaTime::zero())));
  writer->cancelWriting();
  EXPECT_EQ(writer->status(), AssetWriterStatus::cancelled);
  EXPECT_FALSE(video->waitUntilDone());  // wakes up instead of waiting for ever
  EXPECT_FALSE(video->append(solidFrame(64, 64, 1, 2, 3, MediaTime::make(1, 30))));
  EXPECT_FALSE(writer->finishWriting());
  QFile f(out);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("the user's file"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.mp4"});
}

TEST_F(AssetWriterTest, AWriteRemovesWhatKilledRunsLeftForItsFileAndHoldsItsOwnPartial) {
  // Partial files start with a dot, so they are listed only with QDir::Hidden. Sorting makes the
  // indexes below dependable: ".film" comes before ".other".
  const auto hidden = [this] {
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    return names;
  };
  for (const char* name : {".film.mp4.0123456789ab.part", ".other.mp4.0123456789ab.part"}) {
    QFile f(path(name));  // what a killed run leaves: nobody holds its lock
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The clean-up happens in create itself, which also makes the new partial file, before any input
  // is added or writing starts.
  auto writer = AssetWriter::create(path("film.mp4"), MediaFileType::mp4).value();
  // The killed run's partial for this file went; another file's partial is not this write's.
  const QStringList during = hidden();
  ASSERT_EQ(during.size(), 2) << during.join(' ').toStdString();
  EXPECT_EQ(during[1], ".other.mp4.0123456789ab.part");
  EXPECT_TRUE(during[0].startsWith(".film.mp4.") && during[0] != ".film.mp4.0123456789ab.part") << during[0].toStdString();
  // Its own partial is held while it exists, so no clean-up takes it from under the writer.
  EXPECT_EQ(PartialFile::removeAbandoned(dir.path()), 1);
  EXPECT_EQ(hidden(), QStringList{during[0]});
  // Cancelling removes the partial file even though startWriting was never called.
  writer->cancelWriting();
  EXPECT_EQ(hidden(), QStringList{});
}

TEST_F(AssetWriterTest, RefusesWhatItCannotWrite) {
  // A missing folder is not created on the way, and a folder cannot itself be the destination.
  EXPECT_FALSE(AssetWriter::create(path("missing/folder/x.mp4"), MediaFileType::mp4).ok());
  EXPECT_FALSE(AssetWriter::create(dir.path(), MediaFileType::mp4).ok());
  auto writer = AssetWriter::create(path("x.mp4"), MediaFileType::mp4).value();
  // Each row breaks one rule: an odd width, a zero width, and a codec that the container does not
  // take. The same writer answers them all, since asking changes nothing in it.
  struct Case {
    int w, h;
    VideoWriterSettings::Codec codec;
  } bad[] = {{321, 240, VideoWriterSettings::Codec::h264},
             {0, 240, VideoWriterSettings::Codec::h264},
             {320, 240, VideoWriterSettings::Codec::proRes422}};  // ProRes goes into QuickTime only
  for (const auto& c : bad) {
    VideoWriterSettings vs;
    vs.width = c.w;
    vs.height = c.h;
    vs.codec = c.codec;
    EXPECT_FALSE(writer->canAddVideoInput(vs)) << c.w << "x" << c.h;
  }
  AudioWriterSettings pcm;
  pcm.codec = AudioWriterSettings::Codec::linearPCM;
  EXPECT_FALSE(writer->canAddAudioInput(pcm));
  // No input at all: starting fails and leaves nothing behind.
  EXPECT_FALSE(writer->startWriting());
  EXPECT_EQ(writer->status(), AssetWriterStatus::failed);
  EXPECT_TRUE(writer->error().has_value());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A stream more than a second ahead of another unfinished one waits for it.
TEST_F(AssetWriterTest, ReadinessHoldsBackTheStreamThatRunsAhead) {
  auto [writer, video, audio] = videoAndAudioWriter(path("bp.mp4"));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  int frames = 0;
  // The cap of 300 frames ends the loop even if readiness never turns false; the upper bound below
  // then reports it.
  while (video->isReadyForMoreMediaData() && frames < 300) {
    ASSERT_TRUE(video->append(solidFrame(64, 64, 9, 9, 9, MediaTime::make(frames, 30))));
    ++frames;
  }
  // Frame n is stamped n/30 s, so 30 frames fill exactly one second. The margin up to 32 leaves
  // room for the frame that crosses the limit.
  EXPECT_GE(frames, 30);
  EXPECT_LE(frames, 32);  // stopped after about one second of video
  EXPECT_TRUE(audio->isReadyForMoreMediaData());
  auto pcm = sineStereo(48000, 48000, 440, 0);
  const void* planes[] = {pcm.data()};
  // One second of sound brings the audio level with the video, so the lead is gone and the video
  // becomes ready again.
  ASSERT_TRUE(audio->appendPcm(planes, 48000, PcmFormat::int16Interleaved, 2, 48000, MediaTime::zero()));
  EXPECT_TRUE(video->isReadyForMoreMediaData());
  audio->markAsFinished();
  EXPECT_FALSE(audio->isReadyForMoreMediaData());
  // With the other stream finished nothing holds the video back.
  for (int i = 0; i < 60; ++i) {
    // These 60 frames take the video to about three seconds while the audio stopped at one. That
    // lead would hold it back if the finished stream still counted.
    ASSERT_TRUE(video->isReadyForMoreMediaData());
    ASSERT_TRUE(video->append(solidFrame(64, 64, 9, 9, 9, MediaTime::make(frames++, 30))));
  }
  video->markAsFinished();
  EXPECT_TRUE(writer->finishWriting());
}

// An append that fails fails the writer: the other input's pump is not called again, every
// waiting input wakes up, and nothing is left on disk.
TEST_F(AssetWriterTest, FailedAppendEndsEveryPumpAndReportsTheError) {
  auto [writer, video, audio] = videoAndAudioWriter(path("fail.mp4"));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(MediaTime::zero());
  // Atomic because the pump's thread increments it while the test's thread reads it.
  std::atomic<int> audioCalls{0};
  audio->requestMediaDataWhenReady("com.tovalen.test.audio", [&] {
    ++audioCalls;
    // Stays ready without appending: it is called again only while the writer is writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  PictureView broken;  // no pixels: the encoder cannot take it
  broken.width = 64;
  broken.height = 64;
  EXPECT_FALSE(video->appendPicture(broken));
  EXPECT_EQ(writer->status(), AssetWriterStatus::failed);
  ASSERT_TRUE(writer->error().has_value());
  EXPECT_FALSE(writer->error()->description.isEmpty());
  EXPECT_FALSE(audio->waitUntilDone());
  // The video input never had a pump, yet waiting on it returns too, because the failure belongs
  // to the whole writer.
  EXPECT_FALSE(video->waitUntilDone());
  EXPECT_FALSE(audio->isReadyForMoreMediaData());
  EXPECT_FALSE(writer->finishWriting());
  // Read after waitUntilDone has returned, so the count should be final. A pump still running
  // would call about every millisecond and be noticed within the 20 ms pause.
  const int calls = audioCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(audioCalls, calls);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
