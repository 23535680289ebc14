// Footage stored with a display matrix, as phones record portrait video turned and front cameras
// mirrored, is drawn as ffmpeg shows it: a clip of it looks frame for frame like the same footage
// stored upright (ffmpeg's own turned or mirrored decode, kept losslessly) and like ffmpeg's
// frames at the same times, in the export (undrawn
// frames, frames drawn in the clip's planes under a title and frames drawn in RGBA), in the live
// preview, with its ProRes proxy attached, after a landscape clip and in a snapshot.
#include "export_support.h"

#include "platform/av/composition_renderer.h"

namespace tovalen::test {
namespace rotated_footage_test {

// One second of 320 x 180 moving test picture at 30 fps with a tone, stored as it was filmed.
QString makeLandscape(const QString& output) {
  return makeMedia(output, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// Frames NUMBERS of MOVIE at SIZE, RGBA, decoded by the ffmpeg CLI (turned upright as it shows
// them) in one pass; scaled by ffmpeg when the movie has another size.
std::vector<QByteArray> framesOf(const QString& movie, const std::vector<int>& numbers, QSize size) {
  QStringList picked;
  for (int n : numbers) picked << QStringLiteral("eq(n\\,%1)").arg(n);
  const QByteArray raw = ffmpegOutput({"-i", movie, "-vf",
                                       QStringLiteral("select=%1,scale=%2:%3").arg(picked.join('+')).arg(size.width()).arg(size.height()),
                                       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba"});
  const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
  std::vector<QByteArray> frames;
  for (qsizetype at = 0; at + bytes <= raw.size(); at += bytes) frames.push_back(raw.mid(at, bytes));
  return frames;
}

// The least a frame drawn from a proxy measures against the same frame drawn from its file or
// shown by ffmpeg: the test picture's sharp, saturated edges lose that much in the round trip
// through 10-bit 4:2:2 (an unturned clip and its proxy measure 30 dB; a picture drawn sideways
// 3 to 10 dB).
constexpr double kThroughProxy = 26.0;

class RotatedFootageTest : public ExportTest {
 protected:
  // SOURCE copied with MATRIX, every stream untouched, and the same footage stored upright:
  // ffmpeg's own turned or mirrored decode, coded losslessly, with the same sound.
  struct Footage {
    QString rotated, upright;
  };
  Footage footage(const DisplayMatrix& matrix) {
    const QString source = makeLandscape(workDir.filePath(QStringLiteral("land.mp4")));
    if (source.isEmpty()) return {};
    const QString rotated = makeDisplayMatrixCopy(source, workDir.filePath(QStringLiteral("rotated.mp4")), matrix);
    if (rotated.isEmpty()) return {};
    const QString upright = makeMedia(workDir.filePath(QStringLiteral("up.mp4")),
                                      {"-i", rotated, "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "copy"});
    return {rotated, upright};
  }
  // Runs queued calls and timers due within the next second of the clock until PREDICATE holds:
  // the rebuilds' short waits pass, the 2 s before an import's proxy do not.
  bool runBriefly(const std::function<bool()>& predicate) {
    return test::runUntil(*clock, predicate, std::chrono::seconds(1), std::chrono::minutes(5));
  }
  // Imports FILE at START (the end of the timeline when not given) and runs until its clips are
  // placed and rebuilt, the proxy still waiting.
  void import(const QString& file, std::optional<MediaTime> start = MediaTime::zero()) {
    bool done = false;
    engine->loadMedia(QUrl::fromLocalFile(file), start, [&done] { done = true; });
    ASSERT_TRUE(runBriefly([&] { return done && !engine->isRebuildPending(); }));
  }
  // Lets the proxies of the imports come and runs until every clip plays one.
  void attachProxies() {
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(runUntil([&] { return engine->runningMediaTasks() == 0 && !engine->hasPendingWork(); }));
    for (const EditorTrack& t : engine->tracks()) {
      if (t.assetURL) {
        ASSERT_TRUE(t.proxyURL);
      }
    }
  }
  // A title over the top of the timeline's first half second, on a lane above every clip.
  void addTitle() {
    QList<EditorTrack> tracks = engine->tracks();
    EditorTrack title = makeText(0, 0.5, QStringLiteral("UPRIGHT"));
    title.layerIndex = 10;
    title.normalizedTextPosition = QPointF(0.5, 0.15);
    tracks.append(title);
    engine->setTracks(tracks);
    bool done = false;
    engine->rebuildComposition([&] { done = true; });
    ASSERT_TRUE(runBriefly([&] { return done; }));
  }
  // The output size of an export at 720p of the project as it stands.
  QSize exportSize() const { return engine->isPortraitMode() ? QSize(720, 1280) : QSize(1280, 720); }
  // The whole timeline exported into NAME at 720p, 30 fps; its frames NUMBERS, RGBA.
  std::vector<QByteArray> exportedFrames(const QString& name, const std::vector<int>& numbers) {
    const QString movie = outPath(name);
    const ExportOutcome outcome = run(exportTimeline(*engine, settings720(), 0.0, engine->masterDuration().seconds(), movie));
    EXPECT_FALSE(outcome.error) << outcome.error->description.toStdString();
    if (outcome.error) return {};
    return framesOf(movie, numbers, exportSize());
  }
  // The live preview's frame at SECONDS, as the canvas shows it, RGBA at its own size.
  QImage previewAt(double seconds) {
    const std::shared_ptr<PlayerItem> item = player()->currentItem();
    CompositionRenderer renderer(item->composition(), item->videoComposition(), nullptr);
    MediaResult<Frame> frame = renderer.frameAtTime(MediaTime::fromSeconds(seconds, 600000));
    EXPECT_TRUE(frame.ok()) << frame.error().description.toStdString();
    return frame.ok() ? frame->toRGBA().toImage().copy() : QImage();
  }
  // A snapshot of the frame at SECONDS, saved as NAME in the work folder.
  QImage snapshot(double seconds, const QString& name) {
    chooser->answer = workDir.filePath(name);
    bool done = false;
    engine->takeSnapshot(timeAt(seconds), [&](std::optional<QString>) { done = true; });
    EXPECT_TRUE(runBriefly([&] { return done; }));
    return QImage(workDir.filePath(name)).convertToFormat(QImage::Format_RGBA8888);
  }
};

class RotatedFootageTurns : public RotatedFootageTest, public ::testing::WithParamInterface<int> {};

// Alone in a project: the frames under the title are drawn in the clip's planes, the others handed
// to the encoder undrawn; then again from the clip's proxy, which keeps the display matrix.
TEST_P(RotatedFootageTurns, AloneAndFromItsProxyAClipLooksLikeTheFootageStoredUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const DisplayMatrix& matrix = kDisplayMatrices[size_t(GetParam())];
  SCOPED_TRACE(matrix.name);
  const Footage f = footage(matrix);
  ASSERT_FALSE(f.rotated.isEmpty() || f.upright.isEmpty());
  const bool portrait = matrix.swapsSides;
  const std::vector<int> numbers{0, 10, 15, 29};  // the title shows over the first two

  import(f.upright);
  EXPECT_EQ(engine->isPortraitMode(), portrait);
  addTitle();
  const QImage uprightPreview = previewAt(0.6);
  const std::vector<QByteArray> upright = exportedFrames(QStringLiteral("upright.mp4"), numbers);
  engine->resetProject();
  ASSERT_TRUE(settle());

  import(f.rotated);
  EXPECT_EQ(engine->isPortraitMode(), portrait);
  addTitle();
  const QImage rotatedPreview = previewAt(0.6);
  for (const EditorTrack& t : engine->tracks()) ASSERT_FALSE(t.proxyURL);
  const std::vector<QByteArray> rotated = exportedFrames(QStringLiteral("rotated.mp4"), numbers);
  attachProxies();
  const QImage proxiedPreview = previewAt(0.6);
  const std::vector<QByteArray> proxied = exportedFrames(QStringLiteral("proxied.mp4"), numbers);

  const QSize size = exportSize();
  const std::vector<QByteArray> shown = framesOf(f.rotated, numbers, size);
  ASSERT_EQ(upright.size(), numbers.size());
  ASSERT_EQ(rotated.size(), numbers.size());
  ASSERT_EQ(proxied.size(), numbers.size());
  ASSERT_EQ(shown.size(), numbers.size());
  const int w = size.width(), h = size.height();
  for (size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE(numbers[i]);
    EXPECT_GE(psnr(rotated[i], upright[i], w, h), 45.0);
    EXPECT_GE(psnr(proxied[i], upright[i], w, h), kThroughProxy);
    if (numbers[i] >= 15) {  // no title: ffmpeg's own frame
      EXPECT_GE(psnr(rotated[i], shown[i], w, h), 30.0);
      EXPECT_GE(psnr(proxied[i], shown[i], w, h), kThroughProxy);
    }
  }
  ASSERT_FALSE(uprightPreview.isNull());
  EXPECT_EQ(rotatedPreview.size(), uprightPreview.size());
  EXPECT_GE(psnr(rgbaBytes(rotatedPreview), rgbaBytes(uprightPreview), uprightPreview.width(), uprightPreview.height()), 45.0);
  EXPECT_GE(psnr(rgbaBytes(proxiedPreview), rgbaBytes(uprightPreview), uprightPreview.width(), uprightPreview.height()),
            kThroughProxy);
}

INSTANTIATE_TEST_SUITE_P(Matrices, RotatedFootageTurns, ::testing::Range(0, int(kDisplayMatrices.size())));

// After a landscape clip, in the landscape project that clip made: the rotated clip covers the
// frame upright, in the export and in a snapshot, as the footage stored upright does.
TEST_F(RotatedFootageTest, AfterALandscapeClipAClipLooksLikeTheFootageStoredUpright) {
  TOVALEN_REQUIRE_FFMPEG();
  const Footage f = footage(kDisplayMatrices[1]);
  ASSERT_FALSE(f.rotated.isEmpty() || f.upright.isEmpty());
  const QString landscape = workDir.filePath(QStringLiteral("land.mp4"));
  const std::vector<int> numbers{5, 30, 45, 59};
  std::vector<QByteArray> frames[2];
  QImage shots[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "upright" : "rotated");
    engine->resetProject();
    ASSERT_TRUE(settle());
    import(landscape);
    import(i == 0 ? f.upright : f.rotated, std::nullopt);
    ASSERT_FALSE(engine->isPortraitMode());
    ASSERT_NEAR(engine->masterDuration().seconds(), 2.0, 0.05);
    shots[i] = snapshot(1.5, QStringLiteral("shot%1.png").arg(i));
    ASSERT_EQ(shots[i].size(), QSize(1920, 1080));
    frames[i] = exportedFrames(QStringLiteral("after%1.mp4").arg(i), numbers);
    ASSERT_EQ(frames[i].size(), numbers.size());
  }
  for (size_t n = 0; n < numbers.size(); ++n) EXPECT_GE(psnr(frames[1][n], frames[0][n]), 45.0) << numbers[n];
  EXPECT_GE(psnr(rgbaBytes(shots[1]), rgbaBytes(shots[0]), 1920, 1080), 45.0);
}

}  // namespace rotated_footage_test
}  // namespace tovalen::test
