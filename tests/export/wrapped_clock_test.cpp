// An MPEG-TS capture whose 33-bit 90 kHz clock wraps round soon after it starts, as broadcast and
// camcorder captures do at any moment of the clock's 26.5 hours: ffmpeg makes the times before the
// wrap negative and counts the file from the first of them. The clip shows and sounds everything
// where ffmpeg's conversion places it, counted from the file's start: in the export from the file
// and from its proxy, in the constant-frame-rate copy, in the player and the thumbnails after
// seeks back and forth across the wrap, and in the waveform.
#include "export_support.h"


namespace tovalen::test {
namespace wrapped_clock_test {

// 4 s of a moving 320x180 picture at 25 fps, all white for one picture at 2 s, and 48 kHz sound
// silent but for 0.1 s of a 1 kHz tone at 3 s, written with its clock 1.33 s short of the wrap:
// FFmpeg reads its start as -1.33 s, and the flash and the beep come after the wrap.
QString makeWrappedCapture(const QString& folder) {
  return makeMedia(QDir(folder).filePath(QStringLiteral("wrapped.ts")),
                   {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4", "-f", "lavfi", "-i",
                    "aevalsrc='if(between(t,3,3.1),0.8*sin(2*PI*1000*t),0)':s=48000:d=4", "-vf",
                    "drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='between(t,2,2.039)'", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", "-c:a", "mp2", "-output_ts_offset", "95441"});
}

class WrappedClockTest : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    if (!haveFfmpeg()) return;
    capture = makeWrappedCapture(workDir.path());
    ASSERT_FALSE(capture.isEmpty());
    // The fixture is what it stands for: a start before zero, and the flash and the beep after
    // the wrap, 1.33 s in.
    ASSERT_NEAR(startOf(capture), -1.33, 0.01);
    flash = flashTime(capture);
    beep = beepTime(capture);
    ASSERT_NEAR(flash, 2.0, 0.05);
    ASSERT_NEAR(beep, 3.0, 0.05);
  }

  QString capture;
  double flash = 0;
  double beep = 0;
};

TEST_F(WrappedClockTest, TheExportTheProxyAndTheCopyFlashAndBeepWhereFfmpegDoes) {
  TOVALEN_REQUIRE_FFMPEG();
  importFile(capture);
  ASSERT_EQ(engine->tracks().size(), 2);
  // Its whole length, the 1.33 s before the wrap included.
  EXPECT_NEAR(engine->masterDuration().seconds(), 4.01, 0.01);
  // At 30 fps each of the capture's pictures of 25 fps from the frame nearest its start, and the
  // sound where the capture has it; in the copy at 60, where ffmpeg's conversion to 60 fps has them
  // (the white picture, 0.6 frame after frame 120, from frame 120: the picture before it lasts the
  // 2 frames its 40 ms round to).
  {
    SCOPED_TRACE("export from the file");
    expectLandsOnTheNearestFrames(exportAll(QStringLiteral("file.mp4")), capture);
  }
  {
    SCOPED_TRACE("constant-frame-rate copy");
    expectLandsAsFfmpegDoes(constantRateCopy(capture, QStringLiteral("copy.mp4")),
                            ffmpegConversion(capture, VFRTranscoder::outputFrameRate, outPath(QStringLiteral("ffmpeg60.mp4"))));
  }
  attachProxy();
  SCOPED_TRACE("export from the proxy");
  expectLandsOnTheNearestFrames(exportAll(QStringLiteral("proxy.mp4")), capture);
}

// The player, seeking to a frame before the wrap, after it and back, shows the frame of ffmpeg's
// conversion at the project's rate (the capture's 25); the thumbnails at such times ffmpeg's
// picture there; each nearer to it than to the pictures a frame before and after.
TEST_F(WrappedClockTest, SeeksAcrossTheWrapShowFfmpegsPicture) {
  TOVALEN_REQUIRE_FFMPEG();
  importFile(capture);
  expectPlayerShowsFrames(ffmpegConversion(capture, 25, workDir.filePath(QStringLiteral("converted.mp4"))), QSize(320, 180),
                          {12, 75, 25, 90});
  expectThumbnailsShowFfmpegsPictures(capture, QSize(320, 180), {0.5, 3.0, 1.0, 3.62});
}

// The waveform is loud where ffmpeg reads the beep, and silent elsewhere.
TEST_F(WrappedClockTest, TheWaveformIsLoudAtTheBeep) {
  TOVALEN_REQUIRE_FFMPEG();
  expectWaveformLoudAtBeepAlone(capture, 4, beep);
}

}  // namespace wrapped_clock_test
}  // namespace tovalen::test
