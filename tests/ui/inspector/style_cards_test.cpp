// The cards that edit how a clip looks and sounds, over a real engine: shape style, text
// content, drawing style, emoji style, audio mix, visual effects and image fit. Each user
// action is checked for what it stores, the undo steps it records and the rebuilds it asks for.
#include "editing/transition_edits.h"
#include "ui/inspector/colour_well.h"
#include "ui/inspector/drawing_emoji_cards.h"
#include "ui/inspector/emoji_picker.h"
#include "ui/inspector/image_cards.h"
#include "ui/inspector/masking_card.h"
#include "ui/inspector/mix_effects_cards.h"
#include "ui/inspector/text_shape_cards.h"
#include "ui/inspector/timing_cards.h"
#include "ui/kit/video_glass_slider.h"

#include "inspector_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

namespace tovalen::test {
namespace {


// Works the style cards through the widgets a user touches, then reads back the engine's tracks,
// undo steps and rebuild count. A typical test builds its clips, calls showFresh so that steps are
// counted from an empty undo stack, fetches the card with content, acts on it and lets events
// drain or settle before checking. Engine, panel and view state are shared with the base fixture,
// so a card pointer is fetched again once a selection change may have remade the card. Drags and
// colour picks have helpers because each is a session of many small changes that has to end as one
// undo step.
class StyleCardsTest : public InspectorPanelTest {
 protected:
  /// Shows TRACKS with PRIMARY selected (and SELECTED), the undo stacks emptied.
  void showFresh(const QList<EditorTrack>& tracks, const QUuid& primary, QSet<QUuid> selected = {}) {
    // The undo stacks are emptied after the clips are shown, not before, so that anything the
    // setup itself recorded goes too and steps() counts only what the test does.
    show(tracks, primary, std::move(selected));
    engine->undoManager()->removeAllActions();
  }
  /// Drags SLIDER from its thumb through the pointer offsets DX, then releases.
  static void drag(GradingSlider* slider, const QList<double>& dx) {
    // The qualified name is needed: the drag declared here hides the base class's one, so an
    // unqualified call would look up only this overload.
    InspectorPanelTest::drag(slider->slider(), dx);
    drainEvents();
  }
  /// Opens WELL's dialog, tries COLOURS in it and closes it with OK (or Cancel).
  static void pickColours(ColourWell* well, const QList<QColor>& colours, bool accept = true) {
    well->openDialog();
    QColorDialog* dialog = well->dialog();
    // ASSERT returns from this helper only, not from the calling test, and needs the helper to
    // return void. Without a dialog the test therefore carries on and its own checks run against
    // an unchanged colour.
    ASSERT_NE(dialog, nullptr);
    for (const QColor& c : colours) {
      // Events are drained after each colour, so that a list of three passes through the card as
      // three separate changes before the dialog closes. Setting them back to back could hide a
      // card that records a step for each one.
      dialog->setCurrentColor(c);
      drainEvents();
    }
    if (accept) dialog->accept(); else dialog->reject();
    drainEvents();
  }
  QString lastStep() const { return engine->undoManager()->undoActionName(); }
  // Only differences of this counter mean something: a test reads it before an action and compares
  // afterwards. Where a rebuild is expected, settle() has to come first, or the count may be read
  // too early.
  int64_t rebuilds() const { return engine->rebuildReentrancyCounter(); }
  // The debounce tests depend on exact spans: 299 ms must not be enough for a rebuild and one more
  // millisecond must be.
  void wait(std::chrono::milliseconds span) { advance(span); }
};

// Turns a text clip into a shape clip by swapping its payload. The reset leaves the text without a
// value, which is not the same as the empty string passed to makeText, so the clip starts with a
// shape payload and no text payload.
EditorTrack makeShape(ShapeType type) {
  EditorTrack t = makeText(0, 5, QString());
  t.textPayload.reset();
  t.shapePayload = ShapePayload(type);
  return t;
}

// --- Shape Style -----------------------------------------------------------------------------

TEST_F(StyleCardsTest, ShapeStyleShowsTheControlsOfEachShapeType) {
  // Only the two controls that differ between shape types have a column. Fill, stroke colour and
  // stroke width are expected for each of the five types, the line included.
  struct Case {
    ShapeType type;
    bool corner;
    bool doubleHeaded;
  };
  for (const Case& c : {Case{ShapeType::rectangle, false, false}, Case{ShapeType::roundedRectangle, true, false},
                        Case{ShapeType::ellipse, false, false}, Case{ShapeType::line, false, false},
                        Case{ShapeType::arrow, false, true}}) {
    const EditorTrack shape = makeShape(c.type);
    showFresh({shape}, shape.id());
    auto* card = content<ShapeStyleCard>(Key::shapeStyle);
    EXPECT_TRUE(card->fillWell()->isVisible()) << rawValue(c.type).toStdString();
    EXPECT_TRUE(card->strokeWell()->isVisible());
    EXPECT_TRUE(card->strokeWidthSlider()->isVisible());
    EXPECT_EQ(card->cornerSlider()->isVisible(), c.corner) << rawValue(c.type).toStdString();
    EXPECT_EQ(card->doubleHeadedToggle()->isVisible(), c.doubleHeaded) << rawValue(c.type).toStdString();
  }
}

// The step count climbs from 0 to 3: the corner drag, the stroke width drag and the accepted fill
// dialog. Reopening the dialog on the same colour and cancelling another must leave it at 3, so
// that the undo at the end lands on the fill and not on some leftover entry.
TEST_F(StyleCardsTest, ShapeStyleRecordsOneStepPerDragToggleAndColourSession) {
  EditorTrack shape = makeShape(ShapeType::roundedRectangle);
  shape.shapePayload->cornerRadius = 0.05;
  showFresh({shape}, shape.id());
  auto* card = content<ShapeStyleCard>(Key::shapeStyle);
  // The slider shows a hundred times the stored corner radius: 0.05 reads as 5.00.
  EXPECT_EQ(card->cornerSlider()->readout(), QStringLiteral("5.00"));

  // A drag to the end of "Corner": the stored corner is a tenth, in one step and one rebuild.
  int64_t before = rebuilds();
  // The last offset overshoots on purpose, so the value is held at the slider's end whatever width
  // the slider has in the window. That makes the result exact, where a shorter drag would only
  // give a direction.
  drag(card->cornerSlider(), {20, 60, 120, 400});
  ASSERT_TRUE(settle());
  // The end of the slider is 10, divided by 100 as a float and then widened, which gives about
  // 0.1000000015. Comparing with the double 0.1 would fail, as EXPECT_DOUBLE_EQ allows only a few
  // units in the last place.
  EXPECT_DOUBLE_EQ(track(shape.id()).shapePayload->cornerRadius, double(10.0f / 100.0f));
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(lastStep(), QStringLiteral("Update Shape Style"));
  EXPECT_EQ(rebuilds(), before + 1);
  drag(card->strokeWidthSlider(), {10, 20, 30});
  EXPECT_EQ(steps(), 2);
  // The width reached by a 30 pixel drag depends on how wide the slider is, so only the direction
  // is checked.
  EXPECT_GT(track(shape.id()).shapePayload->strokeWidth, 3);

  // A colour dialog's session is one step, however many colours were tried in it.
  pickColours(card->fillWell(), {QColor(255, 0, 0), QColor(0, 255, 0), QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.5f)});
  EXPECT_EQ(steps(), 3);
  const RGBColor fill = track(shape.id()).shapePayload->fillColor;
  // An alpha of 0.5 is 127.5 steps of 255, which has to land on 127 (0.498) or 128 (0.502). Either
  // one is within the tolerance.
  EXPECT_NEAR(fill.a, 0.5, 1.0 / 255);  // the dialog picks in steps of 1/255
  EXPECT_NEAR(fill.b, 0.6, 1.0 / 255);
  EXPECT_EQ(card->fillWell()->colour(), fill);
  // Opened and closed on the colour it shows: the stored colour survives unchanged, no step.
  pickColours(card->fillWell(), {colourOf(fill)});
  // Exact equality is the point here. Turning the stored colour into a QColor and back can shift
  // it slightly, because QColor holds 16 bits per channel, and such a shifted value must not be
  // written over the stored one.
  EXPECT_EQ(track(shape.id()).shapePayload->fillColor, fill);
  EXPECT_EQ(steps(), 3);
  // Cancel puts the colour back and leaves no step: the next undo takes back the fill.
  pickColours(card->strokeWell(), {QColor(10, 20, 30), QColor(40, 50, 60)}, false);
  EXPECT_EQ(track(shape.id()).shapePayload->strokeColor, RGBColor::white);
  EXPECT_EQ(card->strokeWell()->colour(), RGBColor::white);
  EXPECT_EQ(steps(), 3);
  // A cancel that simply undid the session's step would restore the colour but leave that step
  // waiting to be redone. The check rules that out.
  EXPECT_FALSE(engine->undoManager()->canRedo());
  engine->undoManager()->undo();
  drainEvents();
  // The local shape still holds the fill from before any edit, since the engine works on its own
  // track. The corner radius belongs to the first of the three steps, so one undo must not touch
  // it.
  EXPECT_EQ(track(shape.id()).shapePayload->fillColor, shape.shapePayload->fillColor);
  EXPECT_EQ(track(shape.id()).shapePayload->cornerRadius, double(10.0f / 100.0f));
}

TEST_F(StyleCardsTest, ShapeStyleArrowHeadsAndADeletedShape) {
  const EditorTrack arrow = makeShape(ShapeType::arrow);
  showFresh({arrow}, arrow.id());
  auto* card = content<ShapeStyleCard>(Key::shapeStyle);
  card->doubleHeadedToggle()->click();
  drainEvents();
  EXPECT_TRUE(track(arrow.id()).shapePayload->arrowDoubleHeaded);
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(lastStep(), QStringLiteral("Update Shape Style"));
  // The clip loses its shape while the card is up: the card writes nothing.
  engine->updateTrack(arrow.id(), [](EditorTrack& t) { t.shapePayload.reset(); });
  // The card was fetched while the clip still had its shape, so this change reaches a card whose
  // payload has gone. It must neither create a new payload nor record a step. The count staying at
  // 1 also shows that updateTrack records nothing by itself.
  card->strokeWidthSlider()->slider()->setValue(9);
  drainEvents();
  EXPECT_FALSE(track(arrow.id()).shapePayload.has_value());
  EXPECT_EQ(steps(), 1);
}

// --- Text Content ----------------------------------------------------------------------------

TEST_F(StyleCardsTest, TypingIsOneStepPerBurstAndAnEmptiedEditorStoresNothing) {
  // A shape clip is used because it starts without any text payload, so the first letter typed has
  // to create one as well as fill it.
  const EditorTrack shape = makeShape(ShapeType::rectangle);
  showFresh({shape}, shape.id());
  auto* card = content<TextContentCard>(Key::textContent);
  EXPECT_FALSE(card->duplicateButton()->isVisible());  // not for a shape
  QPlainTextEdit* editor = card->editor();
  editor->setFocus();
  const int64_t before = rebuilds();
  for (QChar letter : QStringLiteral("Hello")) {
    // Five letters 100 ms apart span 400 ms from first to last, which is longer than the 300 ms
    // rebuild delay. No rebuild comes in between, because each letter starts the delay afresh, and
    // the gaps are short enough to keep the letters in one undo step.
    wait(std::chrono::milliseconds(100));
    QTest::keyClick(editor, letter.toLatin1());
  }
  EXPECT_EQ(track(shape.id()).textPayload, QStringLiteral("Hello"));
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(lastStep(), QStringLiteral("Update Text"));
  EXPECT_EQ(rebuilds(), before);  // the rebuild waits for a pause of 300 ms
  // The delay is probed on both sides: nothing at 299 ms after the last letter, one rebuild once
  // the 300th has passed.
  wait(std::chrono::milliseconds(299));
  EXPECT_EQ(rebuilds(), before);
  wait(std::chrono::milliseconds(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(rebuilds(), before + 1);

  // After a second without typing the next letter is a step of its own.
  wait(std::chrono::milliseconds(1000));
  // At least 1300 ms have gone by since the last letter of the first burst, 300 of them spent
  // waiting for the rebuild, so this letter cannot join the earlier step.
  QTest::keyClick(editor, '!');
  EXPECT_EQ(steps(), 2);
  // Emptied: the clip keeps its text, no step; leaving the editor shows the text again.
  editor->selectAll();
  QTest::keyClick(editor, Qt::Key_Delete);
  EXPECT_EQ(editor->toPlainText(), QString());
  EXPECT_EQ(track(shape.id()).textPayload, QStringLiteral("Hello!"));
  EXPECT_EQ(steps(), 2);
  panel->setFocus();
  EXPECT_EQ(editor->toPlainText(), QStringLiteral("Hello!"));
  // Focus entering again starts a new burst.
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  // No wait has been made since the exclamation mark was typed, so time alone would put this
  // letter in the same burst. Only the return of the focus can make it a third step.
  QTest::keyClick(editor, '?');
  EXPECT_EQ(steps(), 3);
}

TEST_F(StyleCardsTest, StyleEditsOnSeveralClipsAreOneStepAndOneDebouncedRebuild) {
  const EditorTrack a = makeText(0, 5, QStringLiteral("A")), b = makeText(1, 5, QStringLiteral("B")),
                    c = makeText(2, 5, QStringLiteral("C"));
  showFresh({a, b, c}, a.id(), {a.id(), b.id(), c.id()});
  auto* card = content<TextContentCard>(Key::textContent);
  // With several clips selected there is no single text to edit or duplicate, so those two
  // controls go away. The style controls stay and write to all three clips.
  EXPECT_FALSE(card->editor()->isVisible());
  EXPECT_FALSE(card->duplicateButton()->isVisible());
  const int64_t before = rebuilds();
  QLineEdit* size = card->sizeField()->lineEdit();
  size->setFocus();
  // Selecting everything first makes the typed digits replace the size shown. Without it the 48
  // would be inserted into the old number. Return then commits the field.
  size->selectAll();
  QTest::keyClicks(size, QStringLiteral("48"));
  QTest::keyClick(size, Qt::Key_Return);
  for (const EditorTrack& t : {a, b, c}) EXPECT_EQ(track(t.id()).fontSize, 48);
  EXPECT_EQ(steps(), 1);
  wait(std::chrono::milliseconds(100));
  card->typewriterToggle()->click();  // 100 ms later: the pending rebuild starts over
  for (const EditorTrack& t : {a, b, c}) EXPECT_TRUE(track(t.id()).isTypewriter);
  EXPECT_EQ(steps(), 2);
  // By the end of this wait 399 ms have passed since the size was entered but only 299 since the
  // toggle. Had the toggle not restarted the delay, the rebuild for the size would already have
  // been counted.
  wait(std::chrono::milliseconds(299));
  EXPECT_EQ(rebuilds(), before);
  wait(std::chrono::milliseconds(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(rebuilds(), before + 1);

  // A canvas edit followed within 300 ms by a colour change: one rebuild after the colour.
  engine->scheduleDebouncedRebuild();
  wait(std::chrono::milliseconds(200));
  pickColours(card->textColourWell(), {QColor(255, 0, 0), QColor(0, 0, 255)});
  EXPECT_EQ(steps(), 3);
  for (const EditorTrack& t : {a, b, c}) EXPECT_EQ(track(t.id()).textColor, (RGBColor{0, 0, 1, 1}));
  // The rebuild asked for by the canvas edit was 200 ms old when the colour changed, so after this
  // wait it would be long overdue. The count is still unchanged because the colour session pushed
  // it back, and the two requests end in a single rebuild.
  wait(std::chrono::milliseconds(299));
  EXPECT_EQ(rebuilds(), before + 1);
  wait(std::chrono::milliseconds(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(rebuilds(), before + 2);
  // One undo takes the colour back on all three.
  engine->undoManager()->undo();
  drainEvents();
  for (const EditorTrack& t : {a, b, c}) EXPECT_EQ(track(t.id()).textColor, RGBColor::white);

  // A cancelled session gives each clip its own background back and leaves no step.
  const RGBColor own[] = {{1, 0, 0, 1}, {0, 1, 0, 0.5}, RGBColor::clear};
  engine->editTracks([&](QList<EditorTrack>& tracks) {
    // The colour is matched by clip id rather than by position, so the test does not rely on the
    // order in which the engine keeps its tracks.
    for (EditorTrack& t : tracks) t.backgroundColor = own[t.id() == a.id() ? 0 : t.id() == b.id() ? 1 : 2];
  });
  // The setup edit is dropped from the stacks, so that the two checks after the cancel speak only
  // of the cancelled colour session.
  engine->undoManager()->removeAllActions();
  drainEvents();
  pickColours(card->backgroundWell(), {QColor(0, 0, 255), QColor(9, 9, 9)}, false);
  EXPECT_EQ(track(a.id()).backgroundColor, own[0]);
  EXPECT_EQ(track(b.id()).backgroundColor, own[1]);
  EXPECT_EQ(track(c.id()).backgroundColor, own[2]);
  EXPECT_FALSE(engine->undoManager()->canUndo());
  EXPECT_FALSE(engine->undoManager()->canRedo());
  ASSERT_TRUE(settle());
}

// Sizes from 1 to 1000 are accepted with both ends included, fractions too. Input outside that
// range, or that is no finite number, leaves the clip's size as it was and records nothing.
TEST_F(StyleCardsTest, SizeTakesFiniteSizesFromOneToAThousand) {
  const EditorTrack text = makeText(0, 5);
  showFresh({text}, text.id());
  auto* card = content<TextContentCard>(Key::textContent);
  QLineEdit* size = card->sizeField()->lineEdit();
  struct Case {
    const char* typed;
    double stored;
  };
  // The order of the cases matters. The refused ones come first, while the clip still has its
  // starting size of 72, so 72 in the table means that nothing was written. Once 1 is stored, the
  // same expectation would no longer hold.
  for (const Case& c : {Case{"0", 72}, Case{"-5", 72}, Case{"1001", 72}, Case{"inf", 72}, Case{"nan", 72},
                        Case{"abc", 72}, Case{"", 72}, Case{"1", 1}, Case{"1000", 1000}, Case{"12.5", 12.5}}) {
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, QString::fromLatin1(c.typed));
    QTest::keyClick(size, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(track(text.id()).fontSize, c.stored) << c.typed;
  }
  // The seven refused inputs leave no step and the three accepted ones leave one each.
  EXPECT_EQ(steps(), 3);
  panel->setFocus();
  // The expected text is formatted with the default locale, because the field shows the number
  // that way once it loses the focus: 12.5 reads with a comma where the locale uses one.
  EXPECT_EQ(size->text(), QLocale().toString(12.5, 'g', 6));
}

// --- Drawing Style ---------------------------------------------------------------------------

TEST_F(StyleCardsTest, DrawingToolsEnterDrawModeAndKeepTheColourWhileTheEraserHidesIt) {
  EditorTrack drawing = makeText(0, 5);
  drawing.textPayload.reset();
  drawing.drawingPayload = DrawingPayload();
  // The second selected clip makes the change of selection visible. Entering draw mode narrows the
  // selection to the drawing, while switching tools inside draw mode has to leave both clips
  // selected.
  const EditorTrack other = makeText(0, 5);
  showFresh({drawing, other}, drawing.id(), {drawing.id(), other.id()});
  auto* card = content<DrawingStyleCard>(Key::drawingStyle);
  ASSERT_EQ(card->toolButtons().size(), 3);
  EXPECT_TRUE(card->toolButtons()[0]->isChecked());  // the pen
  EXPECT_EQ(card->toolButtons()[0]->toolTip(), QStringLiteral("Pen"));
  EXPECT_EQ(card->colourWell()->colour(), EditorViewState::kDefaultDrawColor);
  EXPECT_EQ(card->brushSlider()->readout(), QStringLiteral("4.00"));
  EXPECT_FALSE(card->undoStrokeButton()->isEnabled());
  EXPECT_FALSE(card->clearAllButton()->isEnabled());

  click(card->toolButtons()[1]);  // the marker, draw mode off
  EXPECT_TRUE(state->isDrawMode());
  EXPECT_EQ(state->activeDrawTool(), DrawingTool::marker);
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{drawing.id()});
  // The selection has just changed, both by the click and by the call that follows, so the card is
  // fetched again each time instead of using a pointer that may be out of date.
  card = content<DrawingStyleCard>(Key::drawingStyle);
  // The selection is widened again by hand while draw mode stays on. If the next tool click
  // narrowed it as the first one did, the check after it would notice.
  engine->setSelection(drawing.id(), {drawing.id(), other.id()});
  card = content<DrawingStyleCard>(Key::drawingStyle);
  click(card->toolButtons()[2]);  // the eraser, draw mode on: only the tool changes
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{drawing.id(), other.id()}));
  EXPECT_FALSE(card->colourWell()->isVisible());
  EXPECT_TRUE(card->toolButtons()[2]->isChecked());
  EXPECT_FALSE(card->toolButtons()[1]->isChecked());
  click(card->toolButtons()[0]);
  EXPECT_TRUE(card->colourWell()->isVisible());
  // The eraser only hides the colour well. Going back to the pen must show the same colour as
  // before, so hiding it must not reset the draw colour.
  EXPECT_EQ(card->colourWell()->colour(), EditorViewState::kDefaultDrawColor);
  // The tool and draw mode belong to the editor's view state, not to the project, so three tool
  // changes leave nothing to undo.
  EXPECT_EQ(steps(), 0);

  // Strokes: the buttons come alive; "Undo Stroke" is an engine step the editor's undo reverses.
  for (int i = 0; i < 3; ++i) engine->drawStroke(drawing.id(), DrawingStroke());
  ASSERT_TRUE(settle());
  EXPECT_TRUE(card->undoStrokeButton()->isEnabled());
  click(card->undoStrokeButton());
  // The three strokes drop to two, and the removal is itself an undo step. One undo of the editor
  // therefore brings the count back to three.
  EXPECT_EQ(track(drawing.id()).drawingPayload->strokes.size(), 2);
  EXPECT_EQ(lastStep(), QStringLiteral("Remove Stroke"));
  engine->undoManager()->undo();
  drainEvents();
  EXPECT_EQ(track(drawing.id()).drawingPayload->strokes.size(), 3);
  // The drag runs far past the left end, so the brush is held at the slider's minimum width of 1.
  drag(card->brushSlider(), {-400});
  EXPECT_DOUBLE_EQ(state->activeDrawLineWidth(), 1);
}

// --- Emoji Style -----------------------------------------------------------------------------

// An emoji overlay of 😀.
EditorTrack emojiClip() {
  EditorTrack emoji = makeText(0, 5);
  emoji.textPayload.reset();
  emoji.emojiPayload = EmojiPayload(QStringLiteral("😀"), TrackAnimation::none, 1);
  return emoji;
}

TEST_F(StyleCardsTest, TheEmojiFieldKeepsTheLastEmojiOfWhatWasTyped) {
  const EditorTrack emoji = emojiClip();
  showFresh({emoji}, emoji.id());
  auto* card = content<EmojiStyleCard>(Key::emojiStyle);
  // Three emoji joined by two zero-width joiners count as a single emoji. Splitting the text by
  // code point would keep only the girl at the end.
  const QString family = QStringLiteral("👨\u200D👩\u200D👧");
  struct Case {
    QString typed;
    QString stored;
  };
  // Each case starts from what the one before it stored. A plain digit must leave the first face
  // in place, and the closing space must leave the thumb. In between come sequences that have to
  // stay whole: a heart with its variation selector, a joined family, a flag made of two regional
  // indicators and a hand with a skin tone.
  const Case cases[] = {
      {QStringLiteral("5"), QStringLiteral("😀")},
      {QStringLiteral("a❤\uFE0Fb🎉"), QStringLiteral("🎉")},
      {QStringLiteral("❤\uFE0F"), QStringLiteral("❤\uFE0F")},
      {family, family},
      {QStringLiteral("🇩🇪"), QStringLiteral("🇩🇪")},
      {QStringLiteral("👍🏽"), QStringLiteral("👍🏽")},
      {QStringLiteral("🚀👍🏽"), QStringLiteral("👍🏽")},  // typed before the shown one: the last wins
      {QStringLiteral(" "), QStringLiteral("👍🏽")},
  };
  int expectedSteps = 0;
  QString shown = QStringLiteral("😀");
  for (const Case& c : cases) {
    // setText replaces the whole content at once and emits textChanged but not textEdited, so the
    // card's handling cannot hang on textEdited alone.
    card->emojiField()->setText(c.typed);
    drainEvents();
    // A step is expected only when the stored emoji really changes. Through the table that happens
    // five times: the digit, the second thumb and the space add nothing.
    if (c.stored != shown) ++expectedSteps;
    shown = c.stored;
    EXPECT_EQ(track(emoji.id()).emojiPayload->emoji, c.stored) << c.typed.toStdString();
    // The field is rewritten too, not just the clip: what was typed around the kept emoji
    // disappears, and refused input gives way to the stored emoji.
    EXPECT_EQ(card->emojiField()->text(), c.stored) << c.typed.toStdString();
    EXPECT_EQ(steps(), expectedSteps) << c.typed.toStdString();
  }
  click(card->animationButtons()[4]);  // Spin
  EXPECT_EQ(track(emoji.id()).emojiPayload->animation, TrackAnimation::spin);
  // Animation and emoji sit in the same payload, so changing one must carry the other over
  // unchanged.
  EXPECT_EQ(track(emoji.id()).emojiPayload->emoji, QStringLiteral("👍🏽"));
  EXPECT_EQ(lastStep(), QStringLiteral("Update Emoji Style"));
  EXPECT_TRUE(card->animationButtons()[4]->isChecked());
  EXPECT_FALSE(card->animationButtons()[0]->isChecked());
  EXPECT_EQ(card->pickerButton()->text(), QStringLiteral("Emoji Picker"));
}

// How many pixels of IMAGE are clearly coloured (far from any grey).
int colouredPixels(const QImage& image) {
  int n = 0;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QColor c = rgb.pixelColor(x, y);
      // The spread between the strongest and the weakest channel is 0 for any grey and large for a
      // vivid colour: (255, 200, 50) gives 205 and counts, (120, 120, 120) gives 0 and does not.
      // The comparison yields 0 or 1, which is added to the count.
      n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80;
    }
  return n;
}

TEST_F(StyleCardsTest, TheEmojiFieldAndThePickerShowEmojiInColour) {
  const EditorTrack emoji = emojiClip();
  showFresh({emoji}, emoji.id());
  auto* card = content<EmojiStyleCard>(Key::emojiStyle);
  // The yellow face, not a grey outline: a good part of the field's glyph is coloured.
  EXPECT_GT(colouredPixels(card->emojiField()->grab().toImage()), 100);
  click(card->pickerButton());
  ASSERT_TRUE(card->picker()->isOpen());
  QToolButton* offered = nullptr;
  // The button is looked for among all widgets of the application, because the picker is a popup
  // of its own and hidden widgets are listed as well. Visibility and text together pick out a
  // button that is on screen and offers this emoji.
  for (QWidget* w : QApplication::allWidgets()) {
    auto* b = qobject_cast<QToolButton*>(w);
    if (b && b->isVisible() && b->text() == QStringLiteral("😀")) offered = b;
  }
  ASSERT_NE(offered, nullptr);
  EXPECT_GT(colouredPixels(offered->grab().toImage()), 40) << offered->text().toStdString();
  // Picking closes the popup, so it is not left open when the test ends.
  card->picker()->pick(QStringLiteral("🎉"));
  drainEvents();
}

TEST_F(StyleCardsTest, ThePickerInsertsIntoTheFocusedField) {
  const EditorTrack emoji = emojiClip();
  showFresh({emoji}, emoji.id());
  auto* card = content<EmojiStyleCard>(Key::emojiStyle);
  card->emojiField()->setFocus();
  // The cursor goes to the end without selecting anything, so the picked emoji is inserted after
  // the one already there. The field then holds two for a moment, and the rule that the last emoji
  // wins leaves the new one.
  card->emojiField()->end(false);
  click(card->pickerButton());
  ASSERT_TRUE(card->picker()->isOpen());
  EXPECT_EQ(card->picker()->target(), card->emojiField());
  card->picker()->pick(QStringLiteral("🎉"));
  drainEvents();
  EXPECT_FALSE(card->picker()->isOpen());
  EXPECT_EQ(track(emoji.id()).emojiPayload->emoji, QStringLiteral("🎉"));
  // Another field with the focus gets the emoji instead.
  QLineEdit elsewhere;
  elsewhere.show();
  elsewhere.activateWindow();
  elsewhere.setFocus();
  drainEvents();
  // The emoji field is passed in, yet the line edit that has the focus when the picker opens
  // receives the emoji. The clip keeps the one picked before, which shows that nothing was written
  // to both.
  card->picker()->openFor(card->pickerButton(), card->emojiField());
  card->picker()->pick(QStringLiteral("🔥"));
  EXPECT_EQ(elsewhere.text(), QStringLiteral("🔥"));
  EXPECT_EQ(track(emoji.id()).emojiPayload->emoji, QStringLiteral("🎉"));
}

// --- Audio Mix -------------------------------------------------------------------------------

TEST_F(StyleCardsTest, AVolumeDragIsOneStepAndMovesTheLinkedSound) {
  const QList<EditorTrack> pair = makeVideoWithSound();
  // This clip is linked to neither of the others and has a volume of its own, so it shows whether
  // the drag reaches clips that are not selected.
  EditorTrack other = makeClip(8, 2);
  other.volume = 0.2f;
  showFresh({pair[0], pair[1], other}, pair[0].id());
  auto* card = content<AudioMixCard>(Key::audioMix);
  const int64_t before = rebuilds();
  drag(card->volumeSlider(), {-20, -40, -60});
  ASSERT_TRUE(settle());
  // The value depends on the slider's width, so it is read back from the picture clip and used as
  // the expected volume of the linked sound.
  const float v = track(pair[0].id()).volume;
  EXPECT_LT(v, 1);
  EXPECT_EQ(track(pair[1].id()).volume, v);  // the linked sound follows
  EXPECT_EQ(track(other.id()).volume, 0.2f);
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(lastStep(), QStringLiteral("Change Volume"));
  EXPECT_EQ(rebuilds(), before + 1);
  drag(card->volumeSlider(), {-400});
  EXPECT_EQ(track(pair[0].id()).volume, 0);
  // Two drags were made, hence two undos. Each has to restore both linked clips, or the sound
  // would be left behind at a lower volume.
  engine->undoManager()->undo();
  engine->undoManager()->undo();
  drainEvents();
  EXPECT_EQ(track(pair[0].id()).volume, 1);
  EXPECT_EQ(track(pair[1].id()).volume, 1);

  // A multi-selection: every media clip gets the value, whatever it had.
  engine->setSelection(pair[0].id(), {pair[0].id(), other.id()});
  card = content<AudioMixCard>(Key::audioMix);
  drag(card->volumeSlider(), {-30});
  EXPECT_LT(track(pair[0].id()).volume, 1);
  // The value is set, not scaled: the second clip had 0.2 and ends with the same volume as the
  // first, so a version that kept the ratio between them would fail.
  EXPECT_EQ(track(other.id()).volume, track(pair[0].id()).volume);
}

// --- Visual Effects --------------------------------------------------------------------------

TEST_F(StyleCardsTest, ALookAndItsGradingPresetsAreOneStep) {
  struct Case {
    TrackStyle from;
    TrackStyle to;
    float brightness, contrast, saturation, vignette;
    QStringList sliders;
  };
  const QStringList vividSliders{"Brightness", "Contrast", "Saturation", "Temperature", "Tint", "Vignette"};
  // Some looks bring a grading of their own and some keep the clip's. Sketch sets brightness,
  // contrast and saturation but leaves the vignette at 0.7. Comic sets all four. Leaving comic for
  // vivid goes back to the neutral 0, 1, 1, 0, while none to vivid and vivid to noir keep 0.2, 2,
  // 0.4, 0.7.
  const Case cases[] = {
      {TrackStyle::none, TrackStyle::sketch, -0.5f, 1.3f, 0, 0.7f, {"Ink Density", "Pencil Weight"}},
      {TrackStyle::manga, TrackStyle::sketch, -0.5f, 1.3f, 0, 0.7f, {"Ink Density", "Pencil Weight"}},
      {TrackStyle::comic, TrackStyle::vivid, 0, 1, 1, 0, vividSliders},
      {TrackStyle::none, TrackStyle::vivid, 0.2f, 2, 0.4f, 0.7f, vividSliders},
      {TrackStyle::none, TrackStyle::comic, 0, 1, 0, 0, {"Color Brightness", "Color Contrast", "Color Vibrancy", "Line Detail"}},
      {TrackStyle::vivid, TrackStyle::noir, 0.2f, 2, 0.4f, 0.7f, {}},
  };
  for (const Case& c : cases) {
    const std::string name = (rawValue(c.from) + QStringLiteral(" to ") + rawValue(c.to)).toStdString();
    EditorTrack clip = makeClip(0, 5);
    clip.style = c.from;
    // The starting values match none of the preset ones, so for each field a kept value can be
    // told from a written one. The temperature is set off neutral as well, because no change of
    // look in the table may touch it.
    clip.brightness = 0.2f;
    clip.contrast = 2;
    clip.saturation = 0.4f;
    clip.vignette = 0.7f;
    clip.temperature = 5000;
    showFresh({clip}, clip.id());
    auto* card = content<VisualEffectsCard>(Key::visualEffects);
    QComboBox* picker = card->stylePicker();
    picker->setCurrentIndex(picker->findData(int(c.to)));
    // Setting the index from code emits currentIndexChanged but not activated, which Qt sends only
    // for a choice by the user. The test emits it itself to stand in for that choice.
    emit picker->activated(picker->currentIndex());
    drainEvents();
    const EditorTrack& t = track(clip.id());
    EXPECT_EQ(t.style, c.to) << name;
    EXPECT_FLOAT_EQ(t.brightness, c.brightness) << name;
    EXPECT_FLOAT_EQ(t.contrast, c.contrast) << name;
    EXPECT_FLOAT_EQ(t.saturation, c.saturation) << name;
    EXPECT_FLOAT_EQ(t.vignette, c.vignette) << name;
    EXPECT_FLOAT_EQ(t.temperature, 5000) << name;
    EXPECT_EQ(steps(), 1) << name;
    EXPECT_EQ(lastStep(), QStringLiteral("Change Style")) << name;
    QStringList shown;
    // The names are collected in the order of the card's list, so the comparison covers which
    // sliders are shown and also their order.
    for (GradingSlider* s : card->gradingSliders()) shown.append(s->slider()->accessibleName());
    EXPECT_EQ(shown, c.sliders) << name;
    // One undo brings back the look and its grading together, and nothing rewrites them after.
    engine->undoManager()->undo();
    drainEvents();
    EXPECT_EQ(track(clip.id()).style, c.from) << name;
    EXPECT_FLOAT_EQ(track(clip.id()).brightness, 0.2f) << name;
    EXPECT_FLOAT_EQ(track(clip.id()).saturation, 0.4f) << name;
    EXPECT_FLOAT_EQ(track(clip.id()).vignette, 0.7f) << name;
  }
}

TEST_F(StyleCardsTest, PencilSketchReadsItsSlidersAndSelectingAnotherLookRewritesNothing) {
  EditorTrack sketch = makeClip(0, 5);
  sketch.style = TrackStyle::none;
  EditorTrack comic = makeClip(5, 5);
  comic.style = TrackStyle::comic;
  comic.brightness = 0.3f;
  comic.saturation = 0.6f;
  showFresh({sketch, comic}, sketch.id());
  auto* card = content<VisualEffectsCard>(Key::visualEffects);
  EXPECT_TRUE(card->gradingSliders().isEmpty());
  QComboBox* picker = card->stylePicker();
  picker->setCurrentIndex(picker->findData(int(TrackStyle::sketch)));
  emit picker->activated(picker->currentIndex());
  drainEvents();
  // The lookup by label can come back null when the current look has no such slider, so it is
  // asserted before the readouts are used.
  ASSERT_NE(card->gradingSlider(QStringLiteral("Ink Density")), nullptr);
  // Under this look the brightness appears as ink density and the contrast as pencil weight, so
  // the readouts -0.50 and 1.30 show that the sliders picked up the values the look has just
  // written.
  EXPECT_EQ(card->gradingSlider(QStringLiteral("Ink Density"))->readout(), QStringLiteral("-0.50"));
  EXPECT_EQ(card->gradingSlider(QStringLiteral("Pencil Weight"))->readout(), QStringLiteral("1.30"));
  // Selecting the other clip makes the style picker show a different look. Its grading of 0.3 and
  // 0.6 differs from what choosing comic would write, so a card that took the new index for a
  // user's choice would be caught here.
  engine->setSelection(comic.id(), {comic.id()});
  drainEvents();
  EXPECT_FLOAT_EQ(track(comic.id()).brightness, 0.3f);
  EXPECT_FLOAT_EQ(track(comic.id()).saturation, 0.6f);
  EXPECT_EQ(steps(), 1);
}

TEST_F(StyleCardsTest, GradingAndFadeDragsAreOneStepEach) {
  EditorTrack clip = makeClip(0, 5);
  clip.style = TrackStyle::vivid;
  const QList<EditorTrack> pair = makeVideoWithSound();
  const EditorTrack text = makeText(0, 5);
  // The selection holds two media clips and a text clip, but not the linked sound of the second
  // one. Whatever the sound receives can therefore only come through the link.
  showFresh({clip, pair[0], pair[1], text}, clip.id(), {clip.id(), pair[0].id(), text.id()});
  auto* card = content<VisualEffectsCard>(Key::visualEffects);
  int64_t before = rebuilds();
  drag(card->gradingSlider(QStringLiteral("Brightness")), {10, 20, 30});
  ASSERT_TRUE(settle());
  EXPECT_GT(track(clip.id()).brightness, 0);
  EXPECT_FLOAT_EQ(track(pair[0].id()).brightness, 0);  // grading writes the primary clip only
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(lastStep(), QStringLiteral("Update Grading"));
  EXPECT_EQ(rebuilds(), before + 1);
  drag(card->gradingSlider(QStringLiteral("Temperature")), {-10, -20, -30});
  EXPECT_LT(track(clip.id()).temperature, 6500);
  EXPECT_EQ(steps(), 2);

  drag(card->fadeInSlider(), {10, 20, 40});
  const double fade = track(clip.id()).fadeInDuration;
  EXPECT_GT(fade, 0);
  EXPECT_EQ(track(pair[0].id()).fadeInDuration, fade);
  EXPECT_EQ(track(pair[1].id()).fadeInDuration, fade);  // the linked partner
  EXPECT_EQ(track(text.id()).fadeInDuration, 0);         // not a fade target
  EXPECT_EQ(steps(), 3);
  EXPECT_EQ(lastStep(), QStringLiteral("Update Fades"));
  engine->undoManager()->undo();
  drainEvents();
  // The fade on the linked sound was part of the same step as the others, so the one undo has to
  // clear it too.
  EXPECT_EQ(track(pair[1].id()).fadeInDuration, 0);
}

// The grading a user drags in the Visual Effects card is saved with the project: opened again,
// the card shows the custom look with the same slider values, and a reopened clip draws alike.
TEST_F(StyleCardsTest, DraggedGradingSurvivesSaveAndOpen) {
  const QString media = workDir.filePath(QStringLiteral("clip.mp4"));
  {
    // The inner block closes the file, and so writes it out, before the engine is given a clip
    // that points at it.
    QFile f(media);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not really a movie");
  }
  EditorTrack clip = makeClip(0, 5, 0, QUrl::fromLocalFile(media));
  clip.style = TrackStyle::custom;
  showFresh({clip}, clip.id());
  auto* card = content<VisualEffectsCard>(Key::visualEffects);
  const QStringList dragged{QStringLiteral("Brightness"), QStringLiteral("Saturation"), QStringLiteral("Temperature"),
                            QStringLiteral("Vignette")};
  for (const QString& label : dragged) drag(card->gradingSlider(label), {10, 20, 30});
  ASSERT_TRUE(settle());
  // A copy is needed, because resetting the project below throws the engine's tracks away.
  const EditorTrack before = track(clip.id());
  QStringList readouts;
  for (GradingSlider* s : card->gradingSliders()) readouts.append(s->readout());
  for (const QString& label : dragged) EXPECT_NE(card->gradingSlider(label)->readout(), QStringLiteral("0.00")) << label.toStdString();

  const QString project = workDir.filePath(QStringLiteral("Graded.nolt"));
  engine->setCurrentProjectURL(QUrl::fromLocalFile(project));
  bool saved = false;
  // The flag is checked straight after the call with no wait between, so the callback has to run
  // before saveProject returns.
  engine->saveProject([&](bool ok) { saved = ok; });
  ASSERT_TRUE(saved);
  // The project is emptied before loading, so the values found afterwards can come only from the
  // saved file.
  engine->resetProject();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(engine->loadProject(QUrl::fromLocalFile(project)));
  // The clip is selected by the id it had before saving, so this step also depends on ids being
  // kept in the project file.
  engine->setSelection(clip.id(), {clip.id()});
  ASSERT_TRUE(settle());
  card = content<VisualEffectsCard>(Key::visualEffects);
  EXPECT_EQ(card->stylePicker()->currentText(), QStringLiteral("Custom"));
  QStringList reopened;
  for (GradingSlider* s : card->gradingSliders()) reopened.append(s->readout());
  EXPECT_EQ(reopened, readouts);
  // The loop runs over every grading value the enum lists, not just the four that were dragged,
  // and compares exactly. A value added to the enum later is covered without a change here.
  for (const auto& [value, name] : EnumTraits<GradingValue>::cases)
    EXPECT_EQ(track(clip.id()).grading(value), before.grading(value)) << name;
}

TEST_F(StyleCardsTest, TheLUTRowFollowsTheClipKindAndItsTable) {
  const EditorTrack video = makeClip(0, 5);
  showFresh({video}, video.id());
  auto* card = content<VisualEffectsCard>(Key::visualEffects);
  EXPECT_TRUE(card->lutRow()->isVisible());
  EXPECT_FALSE(card->handDrawnToggle()->isVisible());
  EXPECT_EQ(card->lutName()->text(), QStringLiteral("No LUT"));
  EXPECT_EQ(card->lutButton()->text(), QStringLiteral("Import LUT…"));
  EXPECT_FALSE(card->removeLUTButton()->isVisible());
  // The answer has to be in place before the click, because the card asks the file chooser while
  // handling it. The row then shows the file's name without folder or extension.
  chooser->answer = QStringLiteral("/luts/Teal Orange.cube");
  click(card->lutButton());
  EXPECT_TRUE(chooser->requests.last().startsWith(QStringLiteral("open|Select a .cube LUT file|cube")));
  EXPECT_EQ(lastStep(), QStringLiteral("Apply LUT"));
  EXPECT_EQ(card->lutName()->text(), QStringLiteral("Teal Orange"));
  EXPECT_EQ(card->lutButton()->text(), QStringLiteral("Replace"));
  EXPECT_TRUE(card->removeLUTButton()->isVisible());
  click(card->removeLUTButton());
  EXPECT_EQ(lastStep(), QStringLiteral("Remove LUT"));
  EXPECT_EQ(card->lutName()->text(), QStringLiteral("No LUT"));

  EditorTrack sound = makeClip(0, 5);
  // An audio-only clip has no picture to grade, so it gets neither the LUT row nor the hand-drawn
  // toggle. A still image gets the toggle but no LUT row, and a video the reverse.
  sound.isAudioOnly = true;
  const EditorTrack picture = makeImage(0, 5);
  showFresh({sound, picture}, sound.id());
  card = content<VisualEffectsCard>(Key::visualEffects);
  EXPECT_FALSE(card->lutRow()->isVisible());
  EXPECT_FALSE(card->handDrawnToggle()->isVisible());
  engine->setSelection(picture.id(), {picture.id()});
  card = content<VisualEffectsCard>(Key::visualEffects);
  EXPECT_FALSE(card->lutRow()->isVisible());
  ASSERT_TRUE(card->handDrawnToggle()->isVisible());
  card->handDrawnToggle()->click();
  drainEvents();
  EXPECT_TRUE(track(picture.id()).isHandDrawn);
  EXPECT_EQ(lastStep(), QStringLiteral("Update Image"));
}

// --- Image Fit -------------------------------------------------------------------------------

TEST_F(StyleCardsTest, AFitOnSeveralPicturesIsOneStepAndHighlightsOnlyForOne) {
  const QString file = workDir.filePath(QStringLiteral("wide.png"));
  ASSERT_TRUE(QImage(400, 100, QImage::Format_RGB32).save(file));
  EditorTrack a = makeImage(0, 5), b = makeImage(5, 5);
  a.imageURL = b.imageURL = QUrl::fromLocalFile(file);
  showFresh({a, b}, a.id());
  auto* card = content<ImageFitCard>(Key::imageFit);
  ASSERT_EQ(card->buttons().size(), 4);
  EXPECT_EQ(card->buttons()[2]->toolTip(),
            QStringLiteral("Fill the canvas exactly, ignoring aspect ratio (may distort the image)."));
  // No fit has been chosen for either picture yet, so no button may look like the current choice.
  for (GlowingProButton* button : card->buttons()) EXPECT_FALSE(button->isChecked());
  click(card->buttons()[1]);
  EXPECT_EQ(track(a.id()).imageFitMode, ImageFitMode::fill);
  EXPECT_TRUE(content<ImageFitCard>(Key::imageFit)->buttons()[1]->isChecked());

  engine->setSelection(a.id(), {a.id(), b.id()});
  card = content<ImageFitCard>(Key::imageFit);
  // The first picture already has a stored fit, but with two selected no button is highlighted.
  // This stays so even after both have been given the same fit.
  for (GlowingProButton* button : card->buttons()) EXPECT_FALSE(button->isChecked());
  click(card->buttons()[2]);
  EXPECT_EQ(track(a.id()).imageFitMode, ImageFitMode::stretch);
  EXPECT_EQ(track(b.id()).imageFitMode, ImageFitMode::stretch);
  EXPECT_EQ(steps(), 2);
  EXPECT_EQ(lastStep(), QStringLiteral("Image Fit: Stretch"));
  for (GlowingProButton* button : card->buttons()) EXPECT_FALSE(button->isChecked());
  engine->undoManager()->undo();
  drainEvents();
  // The undo returns each picture to its own earlier state: the second to having no fit at all,
  // the first to the fill chosen alone before.
  EXPECT_EQ(track(b.id()).imageFitMode, std::nullopt);
  EXPECT_EQ(track(a.id()).imageFitMode, ImageFitMode::fill);
}

TEST_F(StyleCardsTest, PageFlipButtonsAndTheDurationReleaseOnTheClipsOwnPair) {
  // Four pictures follow each other without gaps on one lane, so the second has a neighbour to
  // flip into and the third can take part in a pair of its own.
  EditorTrack a = makeImage(0, 5), b = makeImage(5, 5), c = makeImage(10, 5), d = makeImage(15, 5);
  showFresh({a, b, c, d}, b.id());
  auto* card = content<PageFlipCard>(Key::pageFlip);
  EXPECT_EQ(checkedTexts(card->buttons()), QStringList{QStringLiteral("None")});
  EXPECT_FALSE(card->durationSlider()->isVisible());
  click(card->buttons()[1]);  // Curl from B into C
  // The flip is stored on the clip it starts from. The picture it leads into carries nothing for
  // this pair, which is why the later checks on C concern only C's own flip into D.
  EXPECT_EQ(track(b.id()).imageTransition, ImageTransition::pageCurl);
  EXPECT_EQ(lastStep(), QStringLiteral("Apply Page Curl (3D)"));
  card = content<PageFlipCard>(Key::pageFlip);
  EXPECT_EQ(checkedTexts(card->buttons()), QStringList{QStringLiteral("Curl")});
  ASSERT_TRUE(card->durationSlider()->isVisible());
  EXPECT_EQ(card->durationSlider()->readout(), QStringLiteral("2.00"));

  // A flip from C into D too; a drag on B's duration re-makes B's flip only, in one step.
  engine->applyPageFlipTransition(ImageTransition::paperSlide, c.id(), d.id(), 1);
  // The end of C is noted after its own flip is in place, because that is the state the drag on B
  // must leave alone.
  const double cEnd = track(c.id()).startTimeInTimeline.seconds() + track(c.id()).timeRangeInAsset.duration.seconds();
  engine->undoManager()->removeAllActions();
  drainEvents();
  drag(card->durationSlider(), {-20, -40, -60});
  const double seconds = track(b.id()).imageTransitionDuration;
  EXPECT_LT(seconds, 2);
  EXPECT_EQ(steps(), 1);
  EXPECT_EQ(lastStep(), QStringLiteral("Apply Page Curl (3D)"));
  // The two pictures overlap for as long as the flip lasts, so B has to end that many seconds
  // after C starts: with a flip of 1.5 s, 1.5 s into C. The end must move along when the duration
  // is dragged.
  EXPECT_NEAR(track(b.id()).startTimeInTimeline.seconds() + track(b.id()).timeRangeInAsset.duration.seconds(),
              startOf(track(c.id())) + seconds, 1e-2);
  EXPECT_EQ(track(c.id()).imageTransition, ImageTransition::paperSlide);  // the other pair is left alone
  // The tolerance is far tighter than the one above, as C's end should not have been recalculated
  // at all.
  EXPECT_NEAR(track(c.id()).startTimeInTimeline.seconds() + track(c.id()).timeRangeInAsset.duration.seconds(), cEnd,
              1e-9);
  engine->undoManager()->undo();
  drainEvents();
  EXPECT_EQ(track(b.id()).imageTransitionDuration, 2);

  // The lane's last picture has nothing to flip into; None takes the flip off.
  engine->setSelection(d.id(), {d.id()});
  // The click on Curl has no later picture on the lane to flip into, so it must leave the clip
  // without a transition.
  click(content<PageFlipCard>(Key::pageFlip)->buttons()[1]);
  EXPECT_FALSE(track(d.id()).imageTransition.has_value());
  engine->setSelection(b.id(), {b.id()});
  click(content<PageFlipCard>(Key::pageFlip)->buttons()[0]);
  EXPECT_FALSE(track(b.id()).imageTransition.has_value());
  EXPECT_EQ(lastStep(), QStringLiteral("Remove Page Flip Transition"));
}

TEST_F(StyleCardsTest, AStoredDurationOfZeroFlipsForTwoSecondsAndNoneOnSeveralClipsIsOneStep) {
  EditorTrack a = makeImage(0, 5), b = makeImage(5, 5), c = makeImage(10, 5);
  showFresh({a, b, c}, a.id());
  engine->applyPageFlipTransition(ImageTransition::pageCurl, a.id(), b.id(), 1);
  engine->applyPageFlipTransition(ImageTransition::pageCurl, b.id(), c.id(), 1);
  engine->updateTrack(a.id(), [](EditorTrack& t) { t.imageTransitionDuration = 0; });  // as a project file may hold
  engine->setSelection(a.id(), {a.id(), b.id()});
  // The flips and the doctored duration are setup, so the stacks are emptied before the click
  // whose steps are counted.
  engine->undoManager()->removeAllActions();
  drainEvents();
  auto* card = content<PageFlipCard>(Key::pageFlip);
  EXPECT_EQ(card->durationSlider()->readout(), QStringLiteral("2.00"));
  // Both selected pictures carry a flip of their own, and taking off the two must still be
  // recorded as one step.
  click(card->buttons()[0]);
  EXPECT_FALSE(track(a.id()).imageTransition.has_value());
  EXPECT_FALSE(track(b.id()).imageTransition.has_value());
  EXPECT_EQ(steps(), 1);

  // A stored length that is no finite number (a damaged project) flips for 2 s as well, as the
  // top bar's flip does: one rule for both.
  engine->updateTrack(a.id(), [](EditorTrack& t) { t.imageTransitionDuration = std::numeric_limits<double>::infinity(); });
  engine->setSelection(a.id(), {a.id()});
  drainEvents();
  // The clip has no flip at this point but still carries the infinite duration. Choosing Curl has
  // to replace that with 2 s and not pass it on to the new flip.
  click(content<PageFlipCard>(Key::pageFlip)->buttons()[1]);
  EXPECT_EQ(track(a.id()).imageTransition, ImageTransition::pageCurl);
  EXPECT_EQ(track(a.id()).imageTransitionDuration, 2);
}

// --- Every choice through its accessible action ---------------------------------------------------

TEST_F(StyleCardsTest, EveryChoiceActsOnceThroughItsAccessibleToggleAndReportsIt) {
  // As an AT-SPI client works the cards: "Toggle" on a choice that is not current must make it,
  // as a click does, in one step, and leave exactly that choice reported checked.
  const QString file = workDir.filePath(QStringLiteral("choice.png"));
  ASSERT_TRUE(QImage(320, 180, QImage::Format_RGB32).save(file));
  EditorTrack picture = makeImage(0, 5), next = makeImage(5, 5);
  picture.imageURL = next.imageURL = QUrl::fromLocalFile(file);
  EditorTrack emoji = makeText(0, 5);
  emoji.textPayload.reset();
  emoji.emojiPayload = EmojiPayload(QStringLiteral("😀"), TrackAnimation::none, 1);
  EditorTrack drawing = makeText(0, 5);
  drawing.textPayload.reset();
  drawing.drawingPayload = DrawingPayload();
  const QList<EditorTrack> video = makeVideoWithSound();
  // The copy keeps the id of the video clip, so it can take its place beside the linked sound in
  // the cases that need auto-masking switched on.
  EditorTrack masked = video[0];
  masked.requiresAutoMasking = true;
  // A list of derived button pointers does not convert to a list of base pointers, so a new list
  // is built element by element.
  const auto glowing = [](const QList<GlowingProButton*>& buttons) {
    return QList<QAbstractButton*>(buttons.begin(), buttons.end());
  };
  // Buttons and result are functions, not stored values, because a card may be remade by the very
  // action under test. Each call looks up the card of the moment and reads the current state. The
  // pick counts from 0 and must name a choice that is not current at the start.
  struct Case {
    const char* name;
    QList<EditorTrack> tracks;
    QUuid primary;
    std::function<QList<QAbstractButton*>()> buttons;
    int pick;
    std::function<bool()> taken;
    const char* step;  // none: the choice is the window's, not the project's
  };
  const QList<Case> cases = {
      {"image fit", {picture}, picture.id(), [&] { return glowing(content<ImageFitCard>(Key::imageFit)->buttons()); },
       2, [&] { return track(picture.id()).imageFitMode == ImageFitMode::stretch; }, "Image Fit: Stretch"},
      {"page flip", {picture, next}, picture.id(),
       [&] { return glowing(content<PageFlipCard>(Key::pageFlip)->buttons()); }, 2,
       [&] { return track(picture.id()).imageTransition == ImageTransition::paperSlide; }, "Apply Paper Slide (2D)"},
      {"emoji animation", {emoji}, emoji.id(),
       [&] { return glowing(content<EmojiStyleCard>(Key::emojiStyle)->animationButtons()); }, 3,
       [&] { return track(emoji.id()).emojiPayload->animation == EnumTraits<TrackAnimation>::cases[3].first; },
       "Update Emoji Style"},
      {"drawing tool", {drawing}, drawing.id(),
       [&] {
         // The list is bound to a name so that begin and end come from the same one.
         const auto& tools = content<DrawingStyleCard>(Key::drawingStyle)->toolButtons();
         return QList<QAbstractButton*>(tools.begin(), tools.end());
       },
       2, [&] { return state->activeDrawTool() == DrawingTool::eraser && state->isDrawMode(); }, nullptr},
      {"subject removal", {masked, video[1]}, masked.id(),
       [&] { return glowing(content<MaskingCard>(Key::aiMasking)->modeButtons()); }, 2,
       [&] { return track(masked.id()).removeForeground(); }, "Update AI Masking"},
      {"speed preset", video, video[0].id(),
       [&] { return glowing(content<TimingCard>(Key::timing)->presetButtons()); }, 4,
       [&] { return track(video[0].id()).playbackRate == 4.0f; }, "Speed Change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The drawing case switches draw mode on and this state outlives the case, so it is turned off
    // before each one starts.
    state->setIsDrawMode(false);
    showFresh(c.tracks, c.primary);
    QList<QAbstractButton*> buttons = c.buttons();
    // This guards the index used right below. A card with fewer buttons ends the test here instead
    // of reading past the list.
    ASSERT_GT(buttons.size(), c.pick);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(buttons[c.pick]);
    EXPECT_EQ(face->role(), QAccessible::RadioButton);
    EXPECT_FALSE(face->state().checked);
    toggle(buttons[c.pick]);
    EXPECT_TRUE(c.taken());
    buttons = c.buttons();  // the card may have been made again
    QStringList reported;
    for (QAbstractButton* b : buttons)
      if (reportsChecked(b)) reported << b->accessibleName();
    // Comparing the whole list checks two things at once: the picked choice reports itself as
    // checked, and no other choice does.
    EXPECT_EQ(reported, QStringList{buttons[c.pick]->accessibleName()});
    EXPECT_EQ(steps(), c.step ? 1 : 0);
    if (c.step) {
      EXPECT_EQ(lastStep(), QString::fromLatin1(c.step));
    }
    // The toggle of the choice now current chooses it again, as its click does, and leaves it
    // the one checked.
    toggle(buttons[c.pick]);
    EXPECT_TRUE(c.taken());
    // Choosing the current value again still records a step, so a project choice stands at 2 here,
    // while the drawing tool stays at 0.
    EXPECT_EQ(steps(), c.step ? 2 : 0);
    buttons = c.buttons();
    EXPECT_TRUE(reportsChecked(buttons[c.pick]));
  }
}

TEST_F(StyleCardsTest, EveryToggleActsOnceThroughItsAccessibleToggleAndReportsIt) {
  const QList<EditorTrack> video = makeVideoWithSound();
  // The faces and text buttons are tried on a clip with auto-masking already on, while the
  // auto-masking case needs a clip where it is still off. Both share one id, which works because
  // each case shows only its own tracks.
  EditorTrack masked = video[0];
  masked.requiresAutoMasking = true;
  EditorTrack arrow = makeShape(ShapeType::arrow);
  const EditorTrack text = makeText(0, 5);
  struct Case {
    const char* name;
    QList<EditorTrack> tracks;
    QUuid primary;
    std::function<QAbstractButton*()> button;
    std::function<bool()> flag;
    const char* step;
  };
  const QList<Case> cases = {
      {"mask faces", {masked, video[1]}, masked.id(), [&] { return content<MaskingCard>(Key::aiMasking)->facesButton(); },
       [&] { return track(masked.id()).maskFaces; }, "Update AI Masking"},
      {"mask text", {masked, video[1]}, masked.id(), [&] { return content<MaskingCard>(Key::aiMasking)->textButton(); },
       [&] { return track(masked.id()).maskText; }, "Update AI Masking"},
      {"auto-masking", video, video[0].id(), [&] { return content<MaskingCard>(Key::aiMasking)->autoMaskingToggle(); },
       [&] { return track(video[0].id()).requiresAutoMasking; }, "Update AI Masking"},
      {"double-headed", {arrow}, arrow.id(),
       [&] { return content<ShapeStyleCard>(Key::shapeStyle)->doubleHeadedToggle(); },
       [&] { return track(arrow.id()).shapePayload->arrowDoubleHeaded; }, "Update Shape Style"},
      {"typewriter", {text}, text.id(), [&] { return content<TextContentCard>(Key::textContent)->typewriterToggle(); },
       [&] { return track(text.id()).isTypewriter; }, "Update Text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    showFresh(c.tracks, c.primary);
    // The toggle only flips, so the flag has to be off at the start. Otherwise the first press
    // would switch it off and the expectations below would be reversed.
    EXPECT_FALSE(c.flag());
    // The button is looked up afresh for each press and each check, because the edit may have
    // replaced the card that held it.
    toggle(c.button());
    EXPECT_TRUE(c.flag());
    EXPECT_TRUE(reportsChecked(c.button()));
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(lastStep(), QString::fromLatin1(c.step));
    toggle(c.button());
    EXPECT_FALSE(c.flag());
    EXPECT_FALSE(reportsChecked(c.button()));
    // Switching on and switching off are two steps, not one that cancels itself out.
    EXPECT_EQ(steps(), 2);
  }
}

}  // namespace
}  // namespace tovalen::test

namespace tovalen::test {
namespace {

// --- Page Flip -------------------------------------------------------------------------------

TEST(PageFlipNext, TheNextPictureOfTheLaneStartsLaterEarliestFirst) {
  const EditorTrack a = makeImage(0, 5), later = makeImage(9, 2), b = makeImage(5, 5), same = makeImage(5, 5),
                    other = makeImage(5, 5, 1), video = makeClip(2, 2);
  // The list is deliberately out of time order: the picture at 9 s comes before those at 5 s, so
  // taking the next entry in the list would give the wrong clip. The video at 2 s starts sooner
  // than any later picture but is no picture, and one picture sits on another lane.
  const QList<EditorTrack> tracks{a, later, b, same, other, video};
  EXPECT_EQ(edits::nextImageClip(tracks, a), b.id());  // of two at 5 s, the first listed
  // The other picture at 5 s is passed over, because only a strictly later start counts. From 5 s
  // the next one is therefore the picture at 9 s.
  EXPECT_EQ(edits::nextImageClip(tracks, b), later.id());
  EXPECT_EQ(edits::nextImageClip(tracks, later), std::nullopt);  // the lane's last picture
  EXPECT_EQ(edits::nextImageClip(tracks, other), std::nullopt);  // alone on its lane
}

}  // namespace
}  // namespace tovalen::test
