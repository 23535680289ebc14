// Lane headers: the label rules, the eye and speaker buttons, the click that selects or clears a
// lane, the text lane's storyboard item, the column's placement, and headers made only for the
// lanes in view.
#include "ui/timeline/strips/lane_header.h"
#include "ui/timeline/strips/lane_header_rules.h"

#include "engine/engine_test_support.h"
#include "platform/system/notification_center.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_panel.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace tovalen::test {
namespace {

// The track comes in by value, so the caller's own copy keeps its lane and one clip can be placed
// on several lanes, as `silent` is further down.
EditorTrack onLane(EditorTrack t, int64_t lane) {
  t.layerIndex = lane;
  return t;
}
// The volume stays at its default, which the mute tests count as audible; a test that needs a
// silent clip sets the volume to 0 itself.
EditorTrack audioClip(int64_t lane) {
  EditorTrack t = makeClip(0, 2, lane);
  t.isAudioOnly = true;
  return t;
}
EditorTrack bareOverlay(int64_t lane) {  // an effect or emoji: no text, image or file
  EditorTrack t;
  t.layerIndex = lane;
  return t;
}

// A label is a letter for the kind of content plus the lane index counted from 1, so lane 9
// holding only audio reads A10. T, O and A need every clip on the lane to be of that one kind; a
// mixed lane falls to V, and a lane with no clips gets L.
TEST(LaneLabel, TheFirstRuleThatHoldsNamesTheLane) {
  EditorTrack textWithImage = onLane(makeText(0, 1), 0);
  textWithImage.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/a.png"));
  EditorTrack imageWithFile = onLane(makeImage(0, 1), 0);
  imageWithFile.assetURL = QUrl::fromLocalFile(QStringLiteral("/media/a.mp4"));
  const struct Case {
    const char* name;
    QList<EditorTrack> tracks;
    int64_t lane;
    const char* label;
  } cases[] = {
      {"no tracks", {}, 0, "L1"},
      {"an empty lane between others", {makeClip(0, 1, 0), makeClip(0, 1, 2)}, 1, "L2"},
      {"text overlays", {onLane(makeText(0, 1), 0), onLane(makeText(2, 1), 0)}, 0, "T1"},
      {"still images", {makeImage(0, 1, 2)}, 2, "O3"},
      {"audio only", {audioClip(9)}, 9, "A10"},
      {"video", {makeClip(0, 1, 0)}, 0, "V1"},
      {"text and image together", {onLane(makeText(0, 1), 0), makeImage(2, 1, 0)}, 0, "V1"},
      {"a text that also carries an image counts as an image", {textWithImage}, 0, "O1"},
      {"an image with a file", {imageWithFile}, 0, "V1"},
      {"video and audio on one lane", {makeClip(0, 1, 0), audioClip(0)}, 0, "V1"},
      {"an overlay without text, image or file", {bareOverlay(3)}, 3, "V4"},
      {"a negative lane counts as lane 0", {audioClip(-2)}, 0, "A1"},
  };
  // The cases share one expectation, so the name is streamed to tell which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(laneLabel(c.tracks, c.lane), QString::fromUtf8(c.label)) << c.name;
  }
  // The colour is worked out from the label text alone, without the tracks, so a change to the
  // label letters must be matched there.
  EXPECT_EQ(laneColour(QStringLiteral("A2")), Theme::audioClipFill());
  EXPECT_EQ(laneColour(QStringLiteral("T1")), Theme::textClipFill());
  EXPECT_EQ(laneColour(QStringLiteral("O1")), NamedColor::blue());
}

TEST(LaneLabel, VisibleFollowsTheFirstClipMutedNeedsEveryClipSilent) {
  EditorTrack hidden = makeClip(0, 1, 0);
  hidden.isVisible = false;
  EditorTrack silent = audioClip(1);
  silent.volume = 0;
  const QList<EditorTrack> tracks{hidden, makeClip(2, 1, 0), silent, audioClip(1), onLane(silent, 2)};
  // Lane 0 holds a hidden clip followed by a visible one: the later clip does not make the lane
  // count as visible.
  EXPECT_FALSE(isLaneVisible(tracks, 0));
  EXPECT_TRUE(isLaneVisible(tracks, 7));  // empty
  EXPECT_FALSE(isLaneMuted(tracks, 1));   // one of two at 0
  EXPECT_TRUE(isLaneMuted(tracks, 2));
  // An empty lane is not muted, although "every clip is silent" would hold trivially for no clips;
  // the rule has to ask for at least one clip.
  EXPECT_FALSE(isLaneMuted(tracks, 7));
}

class LaneHeaderTest : public EngineTest {
 protected:
  // A child widget reports isVisible() as false until its parents are shown, so the button checks
  // need the column on screen first. At 400 high the column has room for all lanes of the small
  // tests: three lanes need 4 + 3 * 52 = 160. Draining the events lets pending layout work finish
  // before a test reads the headers.
  void show(LaneHeaderColumn& column) {
    column.resize(LaneHeader::kWidth, 400);
    column.show();
    drainEvents();
  }
  // The position in headers() serves as the lane number because these tests start at lane 0 with
  // all their lanes in view. The test with thousands of lanes looks headers up by lane through
  // column.header() instead.
  LaneHeader* header(LaneHeaderColumn& column, size_t lane) { return column.headers().at(lane); }
};

TEST_F(LaneHeaderTest, AVideoWithItsSoundShowsAnEyeAndASpeakerHeader) {
  EditorTrack video = makeClip(0, 2, 0);
  EditorTrack sound = audioClip(1);
  // The link is set on both clips, so each one names the other as its partner.
  video.linkedTrackID = sound.id();
  sound.linkedTrackID = video.id();
  engine->setTracks({video, sound});
  LaneHeaderColumn column(engine.get());
  show(column);
  ASSERT_EQ(column.headers().size(), 2u);
  LaneHeader* v = header(column, 0);
  LaneHeader* a = header(column, 1);
  EXPECT_EQ(v->accessibleName(), QStringLiteral("V1"));
  EXPECT_EQ(a->accessibleName(), QStringLiteral("A2"));
  EXPECT_EQ(v->colour(), NamedColor::blue());
  EXPECT_TRUE(v->visibilityButton()->isVisible());
  EXPECT_FALSE(v->muteButton()->isVisible());
  EXPECT_FALSE(a->visibilityButton()->isVisible());
  EXPECT_TRUE(a->muteButton()->isVisible());
  EXPECT_EQ(v->visibilityButton()->accessibleName(), QStringLiteral("Hide layer"));
  EXPECT_EQ(v->visibilityButton()->symbol(), QStringLiteral("eye.fill"));
  EXPECT_EQ(a->muteButton()->accessibleName(), QStringLiteral("Mute layer"));
  EXPECT_EQ(a->muteButton()->tintColor(), Theme::audioClipFill());

  // Header i is level with lane i, and moves with the lanes' scrolling.
  EXPECT_EQ(v->geometry(), QRect(0, 4, 58, 48));
  // Lanes repeat every 52 points, 48 of header and 4 of gap, after a first gap of 4: lane 1 starts
  // at 4 + 52 = 56. Scrolled by 30 it sits at 26, and two lanes make a content height of 4 + 2 *
  // 52 = 108.
  EXPECT_EQ(a->geometry(), QRect(0, 56, 58, 48));
  column.setVerticalOffset(30);
  EXPECT_EQ(a->y(), 26);
  EXPECT_EQ(column.contentHeight(), 108);
}

TEST_F(LaneHeaderTest, TheEyeAndSpeakerButtonsToggleTheWholeLane) {
  EditorTrack first = makeClip(0, 1, 0);
  // Hiding just the first clip makes the lane read as hidden while its second clip is still
  // visible, so the click has to show the lane.
  first.isVisible = false;
  EditorTrack quiet = audioClip(1);
  quiet.volume = 0;
  engine->setTracks({first, makeClip(2, 1, 0), quiet, audioClip(1)});
  LaneHeaderColumn column(engine.get());
  show(column);
  GlowingProButton* eye = header(column, 0)->visibilityButton();
  EXPECT_EQ(eye->symbol(), QStringLiteral("eye.slash.fill"));
  EXPECT_EQ(eye->toolTip(), QStringLiteral("Show layer"));
  QTest::mouseClick(eye, Qt::LeftButton);
  // Both clips must end up visible. Flipping each clip on its own would hide the second one, which
  // was visible before the click.
  for (const EditorTrack& t : engine->tracks()) {
    if (t.layerIndex == 0) {
      EXPECT_TRUE(t.isVisible);
    }
  }
  // The header is looked up again after the click, so the check does not depend on the same button
  // outliving the change of tracks.
  EXPECT_EQ(header(column, 0)->visibilityButton()->symbol(), QStringLiteral("eye.fill"));
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Toggle Layer Visibility"));

  GlowingProButton* speaker = header(column, 1)->muteButton();
  EXPECT_EQ(speaker->symbol(), QStringLiteral("speaker.wave.1.fill"));  // one of the two is audible
  QTest::mouseClick(speaker, Qt::LeftButton);
  // The lane was not muted, as one clip was audible, so the click silences both; the clip already
  // at 0 must not be turned up.
  for (const EditorTrack& t : engine->tracks()) {
    if (t.layerIndex == 1) {
      EXPECT_EQ(t.volume, 0);
    }
  }
  speaker = header(column, 1)->muteButton();
  EXPECT_EQ(speaker->symbol(), QStringLiteral("speaker.slash.fill"));
  EXPECT_EQ(speaker->accessibleName(), QStringLiteral("Unmute layer"));
  EXPECT_EQ(speaker->tintColor(), NamedColor::red());
}

TEST_F(LaneHeaderTest, AClickSelectsTheLaneInOneChangeAndASecondClickClearsIt) {
  const EditorTrack a = makeClip(0, 1, 0);
  const EditorTrack other = makeClip(0, 1, 1);
  const EditorTrack b = makeClip(3, 1, 0);
  engine->setTracks({a, other, b});
  LaneHeaderColumn column(engine.get());
  show(column);
  // The spy is created after the tracks are set and the column is shown, so it counts just the
  // changes made by the clicks.
  QSignalSpy setChanges(engine.get(), &NoltEditorEngine::selectedTrackIDsChanged);
  const QPoint face(29, 10);  // on the header, above its button

  QTest::mouseClick(header(column, 0), Qt::LeftButton, {}, face);
  EXPECT_EQ(engine->selectedTrackID(), a.id());
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{a.id(), b.id()}));
  // Two clips were selected but the signal came once: the lane is selected as one set, not clip by
  // clip.
  EXPECT_EQ(setChanges.count(), 1);

  QTest::mouseClick(header(column, 0), Qt::LeftButton, {}, face);
  EXPECT_FALSE(engine->selectedTrackID());
  EXPECT_TRUE(engine->selectedTrackIDs().isEmpty());
  EXPECT_EQ(setChanges.count(), 2);

  // Assistive technology sees a button named by the label that does the same.
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(header(column, 0));
  // An assertion rather than an expectation, because the pointer is used on the following lines.
  ASSERT_TRUE(button);
  EXPECT_EQ(button->role(), QAccessible::Button);
  EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("V1"));
  EXPECT_EQ(button->text(QAccessible::Description), header(column, 0)->toolTip());
  button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{a.id(), b.id()}));
  engine->setSelection(std::nullopt, {});

  // With a clip of another lane selected too, the click selects just the lane.
  engine->setSelection(a.id(), {a.id(), b.id(), other.id()});
  // The selection holds the whole lane and one clip more, so it is not exactly this lane's, and
  // the click selects instead of clearing.
  QTest::mouseClick(header(column, 0), Qt::LeftButton, {}, face);
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{a.id(), b.id()}));
  // Selecting and clearing leave no steps on the undo stack.
  EXPECT_EQ(engine->undoManager()->undoCount(), 0);
}

TEST_F(LaneHeaderTest, AnEmptyTimelineHasOneBareHeaderThatDoesNothing) {
  LaneHeaderColumn column(engine.get());
  show(column);
  ASSERT_EQ(column.headers().size(), 1u);
  LaneHeader* only = header(column, 0);
  EXPECT_EQ(only->label(), QStringLiteral("L1"));
  EXPECT_FALSE(only->visibilityButton()->isVisible());
  EXPECT_FALSE(only->muteButton()->isVisible());
  QSignalSpy changes(engine.get(), &NoltEditorEngine::selectedTrackIDsChanged);
  // The point is the middle of the 58 by 48 header, where a click would land on a button if one
  // were shown.
  QTest::mouseClick(only, Qt::LeftButton, {}, QPoint(29, 24));
  EXPECT_EQ(changes.count(), 0);
  // The caller owns the menu that makeContextMenu() returns, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(only->makeContextMenu());
  EXPECT_TRUE(menu->isEmpty());
}

TEST_F(LaneHeaderTest, ThousandsOfLanesMakeHeadersOnlyForTheLanesInView) {
  QList<EditorTrack> titles;
  // Start times wrap every 50 lanes, which keeps the timeline short while it grows to 2000 lanes.
  for (int lane = 0; lane < 2000; ++lane) titles.append(onLane(makeText(lane % 50, 1), lane));
  engine->setTracks(titles);
  TimelinePanel panel(*engine);
  panel.resize(1000, 320);
  panel.show();
  drainEvents();
  LaneHeaderColumn& column = *panel.laneHeaders();
  EXPECT_EQ(column.laneCount(), 2000);
  EXPECT_EQ(column.contentHeight(), 4 + 2000 * 52);
  // About five lanes show in 320 points: their headers and a few spare ones exist, no more.
  EXPECT_LE(column.findChildren<LaneHeader*>().size(), 16);
  ASSERT_TRUE(column.header(0));
  EXPECT_EQ(column.header(0)->label(), QStringLiteral("T1"));
  // header() gives null for a lane that has no header at the moment, so callers must check it
  // before use.
  EXPECT_FALSE(column.header(1999));

  // Scrolled to the end, the last lanes have their headers, level with their lanes.
  QScrollBar* bar = panel.lanesScrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  drainEvents();
  LaneHeader* last = column.header(1999);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->label(), QStringLiteral("T2000"));
  EXPECT_TRUE(last->isVisible());
  // Both points are mapped to the panel because the header column and the lanes are different
  // widgets with their own coordinates. In the lanes' coordinates lane 1999 starts at 4 + 1999 *
  // 52 = 103952.
  EXPECT_EQ(last->mapTo(&panel, QPoint(0, 0)).y(), panel.lanes()->mapTo(&panel, QPoint(0, 4 + 1999 * 52)).y());
  EXPECT_FALSE(column.header(0));
  // findChildren() also returns hidden children, so headers left behind by the scrolling would be
  // counted here.
  EXPECT_LE(column.findChildren<LaneHeader*>().size(), 16);
  // A change of the tracks shows at once in the headers in view.
  engine->toggleLayerVisibility(1999);
  // No events are drained after the toggle, so the header has to be up to date by the time the
  // call returns.
  EXPECT_EQ(column.header(1999)->visibilityButton()->symbol(), QStringLiteral("eye.slash.fill"));
}

TEST_F(LaneHeaderTest, ATextLaneMenuAsksForTheStoryboardOfItsLane) {
  // Lane 1 holds only text, while lane 2 mixes text with an image, which is enough to take the
  // menu item away.
  engine->setTracks({makeClip(0, 1, 0), onLane(makeText(0, 1), 1), onLane(makeText(0, 1), 2), makeImage(0, 1, 2)});
  LaneHeaderColumn column(engine.get());
  show(column);
  QList<QVariantMap> posted;
  NotificationCenter::instance().addObserver(QStringLiteral("TriggerAIBatchFromTranscript"), &column,
                                             [&](const QVariantMap& info) { posted.append(info); });
  for (size_t lane : {0u, 2u}) {  // a video lane and a mixed text-and-image lane: no items
    std::unique_ptr<QMenu> menu(header(column, lane)->makeContextMenu());
    EXPECT_TRUE(menu->isEmpty()) << lane;
  }
  std::unique_ptr<QMenu> menu(header(column, 1)->makeContextMenu());
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("AI Story to Images…"));
  EXPECT_FALSE(menu->actions()[0]->icon().isNull());
  EXPECT_TRUE(menu->actions()[0]->isEnabled());
  QAccessibleInterface* menuA11y = QAccessible::queryAccessibleInterface(menu.get());
  ASSERT_TRUE(menuA11y);
  ASSERT_EQ(menuA11y->childCount(), 1);
  EXPECT_FALSE(menuA11y->child(0)->state().disabled);
  // The request names the lane.
  menu->actions()[0]->trigger();
  ASSERT_EQ(posted.size(), 1);
  // The type is checked on its own because toInt() would also convert a 64-bit number or a string.
  // The value is the lane index counted from 0, so the lane labelled T2 sends 1.
  EXPECT_EQ(posted[0].value(QStringLiteral("layerIndex")).typeId(), QMetaType::Int);
  EXPECT_EQ(posted[0].value(QStringLiteral("layerIndex")).toInt(), 1);
}

}  // namespace
}  // namespace tovalen::test
