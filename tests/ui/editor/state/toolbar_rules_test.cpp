// When the top bar's buttons are available, per kind of selection: the transport group follows
// the tracks and the undo history, the edit group and the narrow tier's shortcuts the selection.
#include "ui/editor/state/toolbar_rules.h"

#include "editing/track_makers.h"
#include "engine/engine_test_support.h"
#include "platform/system/undo_manager.h"

#include <gtest/gtest.h>

namespace tovalen::test {
namespace {

using ToolbarRulesTest = EngineTest;

// One engine serves the whole table, so each row only replaces the selection left by the row
// before it; the four tracks stay as they are.
TEST_F(ToolbarRulesTest, EditGroupAndShortcutsFollowTheSelection) {
  EditorTrack video = makeClip(0, 4);
  EditorTrack sound = makeClip(0, 4, 1);
  // This flag is what costs the clip its freeze frame: the video row expects freeze on, this one
  // off, and their other columns agree.
  sound.isAudioOnly = true;
  const EditorTrack text = makeText(4, 2);
  const EditorTrack image = makeImage(6, 2);
  engine->setTracks({video, sound, text, image});
  struct Case {
    const char* what;
    std::optional<QUuid> selected;
    // One column, del, stands for both deleteClips and rippleDelete, which must agree in each row.
    bool split, freeze, join, del, mute;
  };
  // The last row tells two kinds of rule apart: with an id that matches no track, split, the
  // deletes and mute stay on, while freeze and join, which depend on the track itself, go off.
  const Case cases[] = {
      {"nothing", std::nullopt, false, false, false, false, false},
      {"video clip", video.id(), true, true, true, true, true},
      {"audio-only clip", sound.id(), true, false, true, true, true},
      {"text", text.id(), true, false, false, true, true},
      {"still image", image.id(), true, false, false, true, true},
      {"an id no track carries", QUuid::createUuid(), true, false, false, true, true},
  };
  for (const Case& c : cases) {
    engine->setSelectedTrackID(c.selected);
    const EditGroupEnables e = editGroupEnables(*engine);
    EXPECT_EQ(e.split, c.split) << c.what;
    EXPECT_EQ(e.freezeFrame, c.freeze) << c.what;
    EXPECT_EQ(e.join, c.join) << c.what;
    EXPECT_EQ(e.deleteClips, c.del) << c.what;
    EXPECT_EQ(e.rippleDelete, c.del) << c.what;
    EXPECT_EQ(effectShortcutEnables(*engine).mute, c.mute) << c.what;
    // No column is needed here: the aspect ratio stays available even with nothing selected, as
    // long as the timeline has tracks.
    EXPECT_TRUE(effectShortcutEnables(*engine).aspectRatio) << c.what;
  }
  // The deletes look at the multi-selection alone.
  engine->setSelectedTrackID(std::nullopt);
  engine->setSelectedTrackIDs({text.id(), image.id()});
  EXPECT_FALSE(editGroupEnables(*engine).split);
  EXPECT_TRUE(editGroupEnables(*engine).deleteClips);
  EXPECT_TRUE(editGroupEnables(*engine).rippleDelete);
}

TEST_F(ToolbarRulesTest, TransportFollowsTracksAndTheUndoHistory) {
  // The result is a snapshot, so it is fetched again after each change below.
  TransportEnables t = transportEnables(*engine);
  EXPECT_FALSE(t.playPause);
  EXPECT_FALSE(t.outputPreview);
  EXPECT_FALSE(t.undo);
  EXPECT_FALSE(t.redo);
  EXPECT_FALSE(effectShortcutEnables(*engine).aspectRatio);

  engine->addText(QStringLiteral("Only"), timeAt(0));
  settle();
  t = transportEnables(*engine);
  EXPECT_TRUE(t.playPause);
  EXPECT_TRUE(t.undo);
  EXPECT_FALSE(t.redo);

  // Deleting the last clip leaves undo available; undoing it brings play back.
  engine->setSelectedTrackID(engine->tracks()[0].id());
  engine->deleteClips();
  settle();
  // An assertion, since the expectations after it mean nothing unless the timeline is empty.
  ASSERT_TRUE(engine->tracks().isEmpty());
  t = transportEnables(*engine);
  EXPECT_FALSE(t.playPause);
  EXPECT_FALSE(t.outputPreview);
  EXPECT_TRUE(t.undo);
  engine->undoManager()->undo();
  settle();
  t = transportEnables(*engine);
  EXPECT_TRUE(t.playPause);
  EXPECT_TRUE(t.outputPreview);
  // The undone delete is now the step to redo.
  EXPECT_TRUE(t.redo);
}

}  // namespace
}  // namespace tovalen::test
