// Overlays through the engine: each addition one step under its name on a new top lane, selected,
// with the timeline's new length; the log lines; pictures sized as they are shown (a quarter turn
// in the EXIF orientation counted); and the content edits, with the kinds of track each one leaves
// alone.
#include "engine_test_support.h"

#include "model/json_coding.h"
#include "support/media_fixtures.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>

namespace tovalen::test {
namespace {

class OverlayTest : public EngineTest {
 public:
  // A JPEG of WIDTH x HEIGHT made by ffmpeg; empty when it cannot be made.
  QString picture(const QString& name, int width, int height) {
    return makeMedia(workDir.filePath(name), {"-f", "lavfi", "-i",
                                              QStringLiteral("color=c=blue:size=%1x%2").arg(width).arg(height),
                                              "-frames:v", "1"});
  }

  using Addition = std::function<void(NoltEditorEngine&, NoltEditorEngine::AddedCompletion)>;
  // ADD, which returns the new track's id and runs its completion after the rebuild, as an
  // addition that hands the id to its completion then, as the image overlay's does.
  static Addition handingTheId(std::function<std::optional<QUuid>(NoltEditorEngine&, NoltEditorEngine::Completion)> add) {
    return [add](NoltEditorEngine& e, NoltEditorEngine::AddedCompletion done) {
      auto id = std::make_shared<std::optional<QUuid>>();
      *id = add(e, [id, done] { done(*id); });
    };
  }
  // Runs ADD and waits for the id it hands on; the new track's id.
  QUuid addedBy(const Addition& add) {
    std::optional<std::optional<QUuid>> answer;
    add(*engine, [&answer](std::optional<QUuid> id) { answer = id; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer && *answer);
    return answer && *answer ? **answer : QUuid();
  }
  // Runs ADD (which takes the completion and returns the id) and waits for its rebuild; the new track's id.
  QUuid added(const std::function<std::optional<QUuid>(NoltEditorEngine::Completion)>& add) {
    return addedBy(handingTheId([add](NoltEditorEngine&, NoltEditorEngine::Completion done) { return add(done); }));
  }
  // Adds the picture at PATH at START and waits for its rebuild; the new track's id.
  QUuid addedImage(const QString& path, const MediaTime& start) {
    return addedBy([&](NoltEditorEngine& e, NoltEditorEngine::AddedCompletion done) {
      e.addImageOverlay(QUrl::fromLocalFile(path), start, std::move(done));
    });
  }
};

// The EXIF block of a picture turned a quarter (orientation 6), big-endian.
QByteArray exifQuarterTurn() {
  const QByteArray tiff = QByteArray("MM\0\x2a\0\0\0\x08", 8) + QByteArray("\0\x01", 2) +
                          QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + QByteArray(4, '\0');
  const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
  const int length = int(body.size()) + 2;
  return QByteArray("\xff\xe1", 2) + char(length >> 8) + char(length & 0xff) + body;
}

TEST_F(OverlayTest, EveryAdditionIsOneStepOnANewTopLaneSelectedAndUndoneWithItsSelection) {
  const QString photo = workDir.filePath(QStringLiteral("photo.png"));
  ASSERT_TRUE(QImage(32, 18, QImage::Format_RGB32).save(photo));
  const struct {
    const char* actionName;
    Addition add;
    double seconds;
  } cases[] = {
      {"Add Text", handingTheId([](auto& e, auto done) { return e.addText(QString(), timeAt(2), std::nullopt, done); }), 5},
      {"Add Image Overlay", [&](auto& e, auto done) { e.addImageOverlay(QUrl::fromLocalFile(photo), timeAt(2), done); }, 5},
      {"Add Shape", handingTheId([](auto& e, auto done) { return e.addShape(ShapeType::ellipse, timeAt(2), done); }), 5},
      {"Add Drawing Layer", handingTheId([](auto& e, auto done) { return e.addDrawingLayer(timeAt(2), done); }), 5},
      {"Add Particle Burst", handingTheId([](auto& e, auto done) { return e.addEffect(EffectType::burst, timeAt(2), std::nullopt, done); }), 10},
      {"Add Emoji", handingTheId([](auto& e, auto done) { return e.addEmoji(QStringLiteral("😀"), TrackAnimation::pulse, timeAt(2), std::nullopt, done); }), 3},
      {"Add Text", handingTheId([](auto& e, auto done) { return e.addText(QStringLiteral("T"), timeAt(2), timeAt(0.5), done); }), 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actionName);
    SetUp();
    EditorTrack low = makeClip(0, 1, 0), high = makeClip(0, 1, 3);
    engine->setTracks({low, high});
    engine->updateMasterDuration();
    engine->setSelectedTrackID(low.id());
    engine->setSelectedTrackIDs({low.id(), high.id()});
    const QUuid id = addedBy(c.add);
    ASSERT_EQ(engine->tracks().size(), 3);
    const EditorTrack& t = engine->tracks()[2];
    EXPECT_EQ(t.id(), id);
    EXPECT_EQ(t.layerIndex, 4);
    EXPECT_EQ(t.startTimeInTimeline, timeAt(2));
    EXPECT_EQ(t.durationInTimeline(), timeAt(c.seconds));
    EXPECT_EQ(engine->masterDuration(), timeAt(2 + c.seconds));
    EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{id});
    EXPECT_EQ(engine->undoManager()->undoActionName(), QString::fromUtf8(c.actionName));
    engine->undoManager()->undo();
    EXPECT_EQ(engine->tracks().size(), 2);
    EXPECT_EQ(engine->selectedTrackID(), low.id());
    EXPECT_EQ(engine->masterDuration(), timeAt(1));
    ASSERT_TRUE(settle());
    TearDown();
  }
}

TEST_F(OverlayTest, TextAndImageAdditionsLogTheirTitleOrFileAndStart) {
  added([&](auto done) { return engine->addText(QString(), timeAt(2), std::nullopt, done); });
  added([&](auto done) { return engine->addText(QStringLiteral("Twenty-five characters!!!"), timeAt(12.5), std::nullopt, done); });
  const QString holiday = workDir.filePath(QStringLiteral("Holiday photo.jpg"));
  ASSERT_TRUE(QImage(32, 18, QImage::Format_RGB32).save(holiday, "JPG"));
  addedImage(holiday, MediaTime::make(1, 3));
  added([&](auto done) { return engine->addShape(ShapeType::line, timeAt(0), done); });
  EXPECT_EQ(LogCapture::lines(), (QStringList{
                                     QStringLiteral("📝 Engine: Added text track '...' at 2.0s"),
                                     QStringLiteral("📝 Engine: Added text track 'Twenty-five characte...' at 12.5s"),
                                     QStringLiteral("🖼️ Engine: Added image track Holiday photo.jpg at 0.3333333333333333s"),
                                 }));
}

TEST_F(OverlayTest, APictureIsSizedAsItIsShown) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const QString wide = picture(QStringLiteral("wide.jpg"), 4000, 3000);
  ASSERT_FALSE(wide.isEmpty());
  // The same picture stored sideways with a quarter turn in its EXIF orientation: shown 3000 x 4000.
  QFile in(wide);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray jpeg = in.readAll();
  const QString turned = workDir.filePath(QStringLiteral("turned.jpg"));
  QFile out(turned);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(jpeg.left(2) + exifQuarterTurn() + jpeg.mid(2));
  out.close();

  const struct {
    QString file;
    ImageFitMode mode;
    QSizeF box;
  } cases[] = {
      {wide, ImageFitMode::fit, {0.75, 1.0}},
      {turned, ImageFitMode::fit, {0.421875, 1.0}},  // (3/4) / (16/9)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const QUuid id = addedImage(c.file, timeAt(0));
    EXPECT_EQ(track(id).imageURL, QUrl::fromLocalFile(c.file));
    EXPECT_EQ(track(id).imageFitMode, c.mode);
    EXPECT_NEAR(track(id).boxSize.width(), c.box.width(), 1e-12);
    EXPECT_NEAR(track(id).boxSize.height(), c.box.height(), 1e-12);
  }
}

TEST_F(OverlayTest, ImageEditsResizeFromTheNewPictureAndLeaveOtherKindsAlone) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const QString small = picture(QStringLiteral("small.jpg"), 960, 540);
  const QString square = picture(QStringLiteral("square.jpg"), 1000, 1000);
  ASSERT_FALSE(small.isEmpty());
  ASSERT_FALSE(square.isEmpty());
  const QUuid image = addedImage(small, timeAt(0));
  const QUuid text = added([&](auto done) { return engine->addText(QStringLiteral("T"), timeAt(0), std::nullopt, done); });
  EXPECT_EQ(track(image).boxSize, QSizeF(0.5, 0.5));  // actual size
  LogCapture::clear();
  const int steps = engine->undoManager()->undoCount();

  // Replaces TRACK's picture with the one at PATH once it was checked.
  const auto replace = [&](const QUuid& track, const QString& path) {
    bool done = false;
    engine->replaceImage(track, QUrl::fromLocalFile(path), [&done] { done = true; });
    EXPECT_TRUE(runUntil([&] { return done; }));
  };

  // Kinds without a picture: no step, no line.
  engine->copyImage(text);
  replace(text, square);
  engine->setImageFit(ImageFitMode::fill, text);
  EXPECT_EQ(engine->undoManager()->undoCount(), steps);
  EXPECT_FALSE(engine->copiedImageURL());
  EXPECT_TRUE(LogCapture::lines().isEmpty());

  engine->editTracks([&](QList<EditorTrack>& tracks) { tracks[0].normalizedTextPosition = QPointF(0.1, 0.9); });
  engine->setImageFit(ImageFitMode::fill, image);
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Image Fit: Fill"));
  EXPECT_EQ(track(image).normalizedTextPosition, QPointF(0.5, 0.5));
  drainEvents();
  engine->copyImage(image);
  EXPECT_EQ(engine->copiedImageURL(), QUrl::fromLocalFile(small));
  replace(image, square);
  EXPECT_EQ(track(image).imageFitMode, ImageFitMode::fill);
  EXPECT_NEAR(track(image).boxSize.height(), 1.7777777777777777, 1e-12);
  drainEvents();
  // A file that holds no picture is refused: the clip keeps its picture and box, and no step.
  const QString notes = workDir.filePath(QStringLiteral("notes.txt"));
  QFile words(notes);
  ASSERT_TRUE(words.open(QIODevice::WriteOnly) && words.write("no picture") > 0);
  words.close();
  replace(image, notes);
  EXPECT_EQ(track(image).imageURL, QUrl::fromLocalFile(square));
  EXPECT_NEAR(track(image).boxSize.height(), 1.7777777777777777, 1e-12);
  ASSERT_TRUE(settle());  // nothing draws the picture any more
  ASSERT_TRUE(QFile::remove(square));
  engine->setImageFit(ImageFitMode::stretch, image);  // its file cannot be read now: nothing
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Replace Image"));
  EXPECT_EQ(LogCapture::lines(), (QStringList{
                                     QStringLiteral("📋 Engine: Copied image small.jpg for replace"),
                                     QStringLiteral("✅ Engine: Replaced image on track ") + uuidText(image) + QStringLiteral(" with square.jpg"),
                                     QStringLiteral("⚠️ Engine: Media not imported: ") + notes + QStringLiteral(" is not a picture that can be read"),
                                 }));

  // Undoing the fit brings back the fit mode, box and position together.
  engine->undoManager()->undo();
  engine->undoManager()->undo();
  EXPECT_EQ(track(image).imageFitMode, ImageFitMode::actualSize);
  EXPECT_EQ(track(image).boxSize, QSizeF(0.5, 0.5));
  EXPECT_EQ(track(image).normalizedTextPosition, QPointF(0.1, 0.9));
  EXPECT_EQ(engine->copiedImageURL(), QUrl::fromLocalFile(small));  // not part of the undo step
}

TEST_F(OverlayTest, ContentEditsAreStepsUnderTheirNamesOnTheKindsTheyServe) {
  const QUuid drawing = added([&](auto done) { return engine->addDrawingLayer(timeAt(0), done); });
  const QUuid emoji = added([&](auto done) { return engine->addEmoji(QStringLiteral("⭐"), TrackAnimation::spin, timeAt(0), std::nullopt, done); });
  DrawingStroke stroke(DrawingTool::marker, RGBColor::black, 4);
  stroke.addPoint(QPointF(0.1, 0.2));
  const struct {
    const char* actionName;  // "" for an edit that must leave no step
    std::function<void(NoltEditorEngine&)> edit;
  } cases[] = {
      {"", [&](auto& e) { e.removeStroke(drawing); }},  // no strokes yet
      {"Clear Drawing", [&](auto& e) { e.clearDrawing(drawing); }},  // also when empty
      {"Draw Stroke", [&](auto& e) { e.drawStroke(drawing, stroke); }},
      {"Draw Stroke", [&](auto& e) { e.drawStroke(drawing, stroke); }},
      {"Remove Stroke", [&](auto& e) { e.removeStroke(drawing); }},
      {"", [&](auto& e) { e.drawStroke(emoji, stroke); }},
      {"", [&](auto& e) { e.clearDrawing(emoji); }},
      {"", [&](auto& e) { e.updateEmojiStyle(drawing, TrackAnimation::bounce, std::nullopt); }},
      {"Update Emoji Style", [&](auto& e) { e.updateEmojiStyle(emoji, TrackAnimation::bounce, std::nullopt); }},
      {"Update Emoji Style", [&](auto& e) { e.updateEmojiStyle(emoji, std::nullopt, QStringLiteral("🔥")); }},
      {"Update Animation", [&](auto& e) { e.updateAnimation(drawing, TrackAnimation::wiggle); }},
      {"Update Image", [&](auto& e) { e.updateImage(emoji, true, QUrl(QStringLiteral("qrc:/hand_pen.png"))); }},
      {"Update Image", [&](auto& e) { e.updateImage(emoji, false, std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actionName);
    const int steps = engine->undoManager()->undoCount();
    c.edit(*engine);
    drainEvents();
    if (*c.actionName) {
      EXPECT_EQ(engine->undoManager()->undoCount(), steps + 1);
      EXPECT_EQ(engine->undoManager()->undoActionName(), QString::fromUtf8(c.actionName));
    } else {
      EXPECT_EQ(engine->undoManager()->undoCount(), steps);
    }
  }
  EXPECT_EQ(track(drawing).drawingPayload->strokes, QList<DrawingStroke>{stroke});
  EXPECT_EQ(track(drawing).overlayAnimation, TrackAnimation::wiggle);
  EXPECT_EQ(*track(emoji).emojiPayload, EmojiPayload(QStringLiteral("🔥"), TrackAnimation::bounce, 0.1f));
  EXPECT_EQ(track(emoji).overlayAnimation, TrackAnimation::none);
  EXPECT_FALSE(track(emoji).isHandDrawn);
  EXPECT_EQ(track(emoji).handImageURL, QUrl(QStringLiteral("qrc:/hand_pen.png")));  // kept when none is given
  EXPECT_TRUE(settle());
}

TEST_F(OverlayTest, AnAdditionAtATimeThatIsNotANumberIsRefused) {
  bool done = false;
  EXPECT_FALSE(engine->addText(QStringLiteral("T"), MediaTime::invalid(), std::nullopt, [&] { done = true; }));
  EXPECT_FALSE(engine->addEffect(EffectType::fog, timeAt(1), timeAt(0)));
  EXPECT_TRUE(done);
  EXPECT_TRUE(engine->tracks().isEmpty());
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Invalid overlay time")).size(), 2);
  // A start before zero begins at zero.
  const QUuid id = added([&](auto d) { return engine->addEmoji(QStringLiteral("⭐"), TrackAnimation::none, timeAt(-2), std::nullopt, d); });
  EXPECT_EQ(track(id).startTimeInTimeline, MediaTime::zero());
}

}  // namespace
}  // namespace tovalen::test
