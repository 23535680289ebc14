// The timeline by command: the clip menu of each kind of clip, the transition searches, the image
// copies and the lane export, the prompts' number reader and the prompts themselves, and the
// keyboard, as tables of cases over a real engine and panel.
#include "ui/timeline/clip_menu.h"
#include "ui/timeline/timeline_commands.h"
#include "ui/timeline/timeline_prompts.h"
#include "ui/timeline/timeline_shortcuts.h"

#include "engine/engine_test_support.h"
#include "support/fifo_probe.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/timeline_panel.h"
#include "ui/timeline/timeline_view_state.h"

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

namespace tovalen::test {
namespace {

using namespace timelinecmd;

// The menu's top level as text: "Title" for an item ("[off]" when disabled, "[red]" when
// destructive), "Title>" for a submenu, "-" for a divider.
QStringList outline(const QList<ClipMenuEntry>& entries) {
  QStringList out;
  // Goes through one level only. To see inside a submenu, a test passes that entry's own list.
  for (const ClipMenuEntry& e : entries) {
    switch (e.kind) {
      case ClipMenuEntry::Kind::Divider: out << QStringLiteral("-"); break;
      case ClipMenuEntry::Kind::Submenu: out << e.title + QLatin1Char('>'); break;
      case ClipMenuEntry::Kind::Item:
        out << e.title + (e.enabled ? QString() : QStringLiteral("[off]")) +
                   (e.destructive ? QStringLiteral("[red]") : QString());
        break;
    }
  }
  return out;
}

// Searches depth first and returns the first entry with the title, be it an item or a submenu. The
// pointer leads into the list passed in, so the caller must keep that list alive. Titles such as
// "Slow (2.0s)" occur under more than one submenu, so for those the search has to start from the
// right one.
const ClipMenuEntry* find(const QList<ClipMenuEntry>& entries, const QString& title) {
  for (const ClipMenuEntry& e : entries) {
    if (e.title == title) return &e;
    if (const ClipMenuEntry* inner = find(e.entries, title)) return inner;
  }
  return nullptr;
}

// Gives an empty result when the file cannot be opened. Two unreadable files therefore compare
// equal, so a test that compares a file with itself over time also checks that the digest is not
// empty.
QByteArray sha(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Replaces whatever the file held. The ASSERT ends only this helper on failure, and the bytes are
// flushed when the QFile closes at the end of the scope.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
}

// The file need not hold a real picture. The copy tests use plain text bytes, which no image codec
// could write back, so a matching digest shows that the file was copied byte for byte.
EditorTrack imageFrom(const QString& path, double start, double seconds, int64_t lane = 0) {
  EditorTrack t = makeImage(start, seconds, lane);
  t.imageURL = QUrl::fromLocalFile(path);
  return t;
}

class TimelineCommandsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The panel is built on the engine, which the base class has to provide first; TearDown
    // releases the two in the opposite order.
    panel = std::make_unique<TimelinePanel>(*engine);
    panel->resize(1058, 300);
    panel->show();
    drainEvents();
  }
  void TearDown() override {
    panel.reset();
    EngineTest::TearDown();
  }
  TimelineCommands& commands() const { return panel->commands(); }
  // Sets no zoom, so a test that checks points per second has to set it after this call.
  void setTimeline(const QList<EditorTrack>& tracks) {
    engine->setTracks(tracks);
    engine->updateMasterDuration();
    drainEvents();
  }
  // Builds the menu from the clip as the engine holds it now. Titles and enabled states are fixed
  // at that moment, so a test asks again after each edit.
  QList<ClipMenuEntry> menuFor(const QUuid& id) { return clipMenuEntries(commands(), track(id)); }
  /// The entry TITLE (at any depth) of ID's menu as it is built now.
  std::optional<ClipMenuEntry> entry(const QUuid& id, const QString& title) {
    // The menu is held in a local because the search returns a pointer into it; the entry is
    // copied out before the list goes away.
    const QList<ClipMenuEntry> menu = menuFor(id);
    const ClipMenuEntry* e = find(menu, title);
    return e ? std::optional<ClipMenuEntry>(*e) : std::nullopt;
  }
  void choose(const QUuid& id, const QString& title) {
    const QList<ClipMenuEntry> menu = menuFor(id);
    const ClipMenuEntry* e = find(menu, title);
    // Fails for a title that is missing or has no action, such as a submenu. It does not look at
    // the enabled flag, so a disabled item with an action would still run.
    ASSERT_TRUE(e && e->action) << title.toStdString();
    e->action();
    drainEvents();
  }
  /// Presses KEY with MODS in CONTROL, given the focus, over a timeline of CLIP alone (selected,
  /// the playhead at 2 s, snapping on, 50 points a second): whether the timeline took the key.
  bool keyReachesTimeline(QWidget* control, const EditorTrack& clip, int key, Qt::KeyboardModifiers mods) {
    // Everything compared at the end is first put to a known value, so calls do not influence each
    // other.
    setTimeline({clip});
    engine->setSelection(clip.id(), {clip.id()});
    engine->setCurrentTime(timeAt(2));
    engine->setIsSnapEnabled(true);
    panel->state().setZoom(50);
    control->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), control);
    QTest::keyClick(control, Qt::Key(key), mods);
    drainEvents();
    // Tells whether the key arrived by its effects: number of clips, start of the clip, playhead,
    // snapping or zoom. A key that changes something else, such as V with the output preview,
    // would read as not taken, so new rows need keys with one of these effects.
    return engine->tracks().size() != 1 || engine->tracks()[0].startTimeInTimeline != clip.startTimeInTimeline ||
           engine->currentTime().seconds() != 2 || !engine->isSnapEnabled() || panel->state().pointsPerSecond() != 50;
  }
  std::unique_ptr<TimelinePanel> panel;
};

// --- The menu ----------------------------------------------------------------------------------

TEST_F(TimelineCommandsTest, MenuOfEachKindOfClip) {
  EditorTrack audio = makeClip(0, 4, 3);
  audio.isAudioOnly = true;
  QList<EditorTrack> pair = makeVideoWithSound();
  EditorTrack text = makeText(0, 4);
  EditorTrack image = makeImage(0, 4, 4);
  EditorTrack shape = makeText(0, 4);  // a shape with a caption counts as a shape
  shape.shapePayload = ShapePayload{};
  shape.layerIndex = 5;
  setTimeline({audio, pair[0], pair[1], text, image, shape});
  // With the playhead outside the clips, "Split at Playhead" is disabled in every menu, so one
  // shared tail with its "[off]" mark fits all the rows.
  engine->setCurrentTime(timeAt(30));  // outside every clip

  const QStringList common{
      QStringLiteral("Split at Playhead[off]"), QStringLiteral("Join with Next"), QStringLiteral("Snap to Previous Clip"),
      QStringLiteral("Duplicate"), QStringLiteral("-"), QStringLiteral("Shift Time…"),
      QStringLiteral("Shift Time (Ripple)…"), QStringLiteral("Select All Clips on This Lane"), QStringLiteral("-"),
      QStringLiteral("Mute Audio"), QStringLiteral("-"), QStringLiteral("Delete (Leave Gap)"),
      QStringLiteral("Ripple Delete (Close Gap)[red]"), QStringLiteral("-"), QStringLiteral("Insert Gap at Playhead")};
  const QStringList visual{QStringLiteral("Add Cross-Dissolve>"), QStringLiteral("Ken Burns>"), QStringLiteral("-")};
  const QStringList detach{QStringLiteral("Detach Audio"), QStringLiteral("-")};
  const struct {
    const char* name;
    QUuid id;
    QStringList head;
  } cases[] = {
      {"audio-only, not linked", audio.id(), {}},
      {"linked video", pair[0].id(), visual + detach},
      {"linked audio", pair[1].id(), detach},
      {"text", text.id(), {QStringLiteral("AI Story to Images…"), QStringLiteral("-")}},
      {"image",
       image.id(),
       {QStringLiteral("Add Cross-Dissolve>"), QStringLiteral("Page Flip Transition>"), QStringLiteral("Ken Burns>"),
        QStringLiteral("Image Fit>"), QStringLiteral("-"), QStringLiteral("Copy Image"),
        QStringLiteral("Replace Image>"), QStringLiteral("-"), QStringLiteral("Save Image…"),
        QStringLiteral("Save All Images on Lane…"), QStringLiteral("-")}},
      {"shape", shape.id(), visual},
  };
  for (const auto& c : cases) {
    const QStringList got = outline(menuFor(c.id));
    // The part that depends on the kind comes first and the shared part follows. Each non-empty
    // head ends with its own divider, so the audio-only clip, whose head is empty, does not start
    // with one.
    EXPECT_EQ(got, c.head + common) << c.name;
    for (qsizetype i = 1; i < got.size(); ++i) {
      EXPECT_FALSE(got[i] == QLatin1String("-") && got[i - 1] == QLatin1String("-")) << c.name << " at " << i;
    }
  }

  // Detaching: neither half of the pair offers it afterwards.
  choose(pair[0].id(), QStringLiteral("Detach Audio"));
  // The command was chosen on the video only. The sound's menu loses the item too, so the link is
  // cut on both sides.
  EXPECT_FALSE(outline(menuFor(pair[0].id())).contains(QStringLiteral("Detach Audio")));
  EXPECT_FALSE(outline(menuFor(pair[1].id())).contains(QStringLiteral("Detach Audio")));
}

TEST_F(TimelineCommandsTest, MenuTitlesSplitStateAndSelectionItems) {
  // The first clip runs from 2 s to 6 s. The next two share its lane with gaps between them, and
  // the fourth sits alone on lane 1, so it can serve as the clicked clip outside a selection.
  EditorTrack a = makeClip(2, 4);
  EditorTrack b = makeClip(8, 2);
  EditorTrack c = makeClip(12, 2);
  EditorTrack outside = makeClip(20, 2, 1);
  a.volume = 0.5f;
  setTimeline({a, b, c, outside});

  // Split only strictly inside the clip (2 s to 6 s): not at its ends, one frame in it is.
  const struct {
    double at;
    bool enabled;
  } splits[] = {{2.0, false}, {2.0 + 1.0 / 30, true}, {4.0, true}, {6.0 - 1.0 / 30, true}, {6.0, false}, {1.0, false}};
  for (const auto& s : splits) {
    // With 600 ticks a second, one frame at 30 frames a second is 20 ticks, so both near-edge
    // positions are exact: 1220/600 and 3580/600.
    engine->setCurrentTime(MediaTime::fromSeconds(s.at, 600));
    EXPECT_EQ(entry(a.id(), QStringLiteral("Split at Playhead"))->enabled, s.enabled) << s.at;
  }

  // Mute at 0.5 → volume 0 → "Unmute Audio" → volume 1 (not back to 0.5).
  EXPECT_TRUE(entry(a.id(), QStringLiteral("Mute Audio")));
  choose(a.id(), QStringLiteral("Mute Audio"));
  EXPECT_EQ(track(a.id()).volume, 0.0f);
  // Asked for anew, because the title follows the clip's present volume and the menu built before
  // muting still has the old one.
  const std::optional<ClipMenuEntry> unmute = entry(a.id(), QStringLiteral("Unmute Audio"));
  ASSERT_TRUE(unmute);
  EXPECT_EQ(unmute->icon, QStringLiteral("speaker.wave.2.fill"));
  choose(a.id(), QStringLiteral("Unmute Audio"));
  EXPECT_EQ(track(a.id()).volume, 1.0f);

  // "Delete Selected (n clips)" only from two selected; it deletes the selection, not the clicked clip.
  engine->setSelection(a.id(), {a.id()});
  EXPECT_FALSE(entry(outside.id(), QStringLiteral("Delete Selected (1 clips)")));
  engine->setSelection(a.id(), {a.id(), b.id(), c.id()});
  // This menu belongs to a clip that is not selected, yet it counts the three selected ones.
  const QStringList menu = outline(menuFor(outside.id()));
  const qsizetype at = menu.indexOf(QStringLiteral("Delete Selected (3 clips)"));
  // indexOf gives -1 when the item is missing, so the test stops here before it indexes from that
  // position.
  ASSERT_GE(at, 0);
  EXPECT_EQ(menu[at + 1], QStringLiteral("-"));
  EXPECT_EQ(menu[at + 2], QStringLiteral("Delete (Leave Gap)"));

  // Snap from outside the selection moves that clip alone and keeps the selection.
  engine->setSelection(b.id(), {b.id(), c.id()});
  choose(outside.id(), QStringLiteral("Snap to Previous Clip"));
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{b.id(), c.id()}));
  // Had the snap moved the selection, this clip would have gone from 8 s to 6 s, the end of the
  // clip before it.
  EXPECT_DOUBLE_EQ(startOf(track(b.id())), 8);

  // Shift Time from outside the selection selects the clip alone; from inside it keeps it.
  choose(outside.id(), QStringLiteral("Shift Time…"));
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{outside.id()});
  EXPECT_TRUE(commands().showingShiftAlert());
  EXPECT_FALSE(commands().shiftRipple());
  // The sheet is closed without applying, so the clips stay where they are and the ripple variant
  // below opens from a closed state.
  commands().closeShiftSheet();
  engine->setSelection(b.id(), {b.id(), c.id()});
  choose(c.id(), QStringLiteral("Shift Time (Ripple)…"));
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{b.id(), c.id()}));
  EXPECT_EQ(commands().shiftTitle(), QStringLiteral("Shift Time (Ripple)"));
  EXPECT_EQ(commands().shiftMessage(),
            QStringLiteral("Shift the selected 2 clip(s) AND every downstream clip on the same lane(s) by this many "
                           "seconds."));
  commands().closeShiftSheet();

  // Split from a multi-selection leaves the clip alone selected, also when the engine refuses.
  engine->setSelection(b.id(), {b.id(), c.id()});
  // 2.01 s is strictly inside the clip but less than a frame from its start, too close for the
  // engine to cut. The selection must change all the same, so it cannot depend on the split's
  // result.
  engine->setCurrentTime(timeAt(2.01));
  choose(a.id(), QStringLiteral("Split at Playhead"));
  EXPECT_EQ(engine->selectedTrackIDs(), QSet<QUuid>{a.id()});

  // Select the lane: array order decides the primary (later clip stored first).
  EditorTrack late = makeClip(10, 1, 2);
  EditorTrack early = makeClip(1, 1, 2);
  setTimeline({late, early});
  choose(early.id(), QStringLiteral("Select All Clips on This Lane"));
  EXPECT_EQ(engine->selectedTrackID(), late.id());
  EXPECT_EQ(engine->selectedTrackIDs(), (QSet<QUuid>{late.id(), early.id()}));
}

TEST_F(TimelineCommandsTest, ImageSubmenus) {
  // The two images touch at 3 s, so the second is the next image for a page flip started from the
  // first.
  EditorTrack image = makeImage(0, 3);
  EditorTrack second = makeImage(3, 3);
  setTimeline({image, second});
  const QList<ClipMenuEntry> menu = menuFor(image.id());

  const ClipMenuEntry* flip = find(menu, QStringLiteral("Page Flip Transition"));
  ASSERT_TRUE(flip);
  EXPECT_EQ(outline(flip->entries),
            (QStringList{QStringLiteral("Page Curl (3D)>"), QStringLiteral("Paper Slide (2D)>"), QStringLiteral("-"),
                         QStringLiteral("Apply Page Curl to Entire Lane>"),
                         QStringLiteral("Apply Paper Slide to Entire Lane>")}));
  EXPECT_EQ(outline(find(menu, QStringLiteral("Add Cross-Dissolve"))->entries),
            (QStringList{QStringLiteral("Fast (0.5s)"), QStringLiteral("Standard (1.0s)"), QStringLiteral("Slow (2.0s)")}));
  EXPECT_EQ(outline(find(menu, QStringLiteral("Ken Burns"))->entries),
            (QStringList{QStringLiteral("None"), QStringLiteral("Zoom In"), QStringLiteral("Zoom Out"),
                         QStringLiteral("Pan Left"), QStringLiteral("Pan Right"), QStringLiteral("Pan Up"),
                         QStringLiteral("Pan Down"), QStringLiteral("Drift")}));
  for (const ClipMenuEntry& fit : find(menu, QStringLiteral("Image Fit"))->entries) {
    EXPECT_EQ(fit.checked, false) << "no fit chosen yet: " << fit.title.toStdString();
  }
  // Nothing has been copied yet. The item is present but disabled, rather than left out of the
  // menu.
  EXPECT_FALSE(find(menu, QStringLiteral("With Copied Image"))->enabled);

  // "Slow (2.0s)" page curl between two 3 s images: 1.5 s, removable on the earlier clip only.
  const ClipMenuEntry* curl = find(flip->entries, QStringLiteral("Page Curl (3D)"));
  // Searched inside the page curl's own list, because a search of the whole menu would stop at the
  // entry of the same title under "Add Cross-Dissolve". The 2 s asked for come out as 1.5 s, half
  // the length of a 3 s image.
  find(curl->entries, QStringLiteral("Slow (2.0s)"))->action();
  drainEvents();
  EXPECT_EQ(track(image.id()).imageTransition, ImageTransition::pageCurl);
  EXPECT_DOUBLE_EQ(track(image.id()).imageTransitionDuration, 1.5);
  // The transition is stored on the clip it leads out of, so only that clip can offer to remove
  // it, although the second image takes part in it.
  EXPECT_TRUE(entry(image.id(), QStringLiteral("Remove Transition")));
  EXPECT_FALSE(entry(second.id(), QStringLiteral("Remove Transition")));

  // After "Copy Image", "With Copied Image" is enabled everywhere.
  choose(image.id(), QStringLiteral("Copy Image"));
  // The copied picture belongs to the engine, not to a clip, so each menu built from now on sees
  // it, that of the source clip included.
  EXPECT_TRUE(entry(second.id(), QStringLiteral("With Copied Image"))->enabled);
  EXPECT_TRUE(entry(image.id(), QStringLiteral("With Copied Image"))->enabled);
}

TEST_F(TimelineCommandsTest, QMenuShowsTheEntries) {
  EditorTrack image = makeImage(0, 3);
  EditorTrack other = makeImage(5, 3);
  setTimeline({image, other});
  // Two selected clips bring in "Delete Selected (2 clips)", so the comparison covers that item as
  // well.
  engine->setSelection(image.id(), {image.id(), other.id()});
  const QList<ClipMenuEntry> entries = menuFor(image.id());
  // The menu has the panel as its parent and is also owned here. It is destroyed at the end of the
  // test, before the panel, and a QObject removes itself from its parent when it is deleted, so it
  // is not freed twice.
  std::unique_ptr<QMenu> menu(makeClipMenu(entries, panel.get()));
  QStringList shown;
  // Writes the widget menu in the notation of outline, so the two lists can be compared whole,
  // order included.
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      shown << QStringLiteral("-");
    } else if (a->menu()) {
      shown << a->text() + QLatin1Char('>');
    } else {
      // A QAction has no flag for destructive items, so the mark is added by title here. That the
      // menu really draws differently is checked below through its style.
      shown << a->text() + (a->isEnabled() ? QString() : QStringLiteral("[off]")) +
                   (a->text() == QLatin1String("Ripple Delete (Close Gap)") ? QStringLiteral("[red]") : QString());
    }
  }
  EXPECT_EQ(shown, outline(entries));
  EXPECT_NE(menu->style(), QApplication::style());  // the style that draws the destructive entry red
  // Choosing an action runs its entry: "Copy Image" remembers the picture.
  for (QAction* a : menu->actions()) {
    // Triggered without showing the menu, which would need an event loop of its own. The action
    // has to be wired to the entry when the menu is built, not when it opens.
    if (a->text() == QLatin1String("Copy Image")) a->trigger();
  }
  EXPECT_EQ(engine->copiedImageURL(), image.imageURL);
}

TEST_F(TimelineCommandsTest, ImageFitMenuIsOneCheckedChoice) {
  const QString path = workDir.filePath(QStringLiteral("wide.png"));
  // A real picture this time, twice as wide as it is high, saved through QImage so that it can be
  // decoded.
  QImage picture(64, 32, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(path));
  EditorTrack image = imageFrom(path, 0, 3);
  image.imageFitMode = ImageFitMode::fill;
  setTimeline({image});
  engine->setSelectedTrackID(image.id());
  std::unique_ptr<QMenu> menu(makeClipMenu(menuFor(image.id()), panel.get()));
  QMenu* fit = nullptr;
  for (QAction* a : menu->actions())
    if (a->menu() && a->text() == QLatin1String("Image Fit")) fit = a->menu();
  ASSERT_NE(fit, nullptr);
  // Each mode is a checkable item of one exclusive group; only the clip's own reports checked.
  QStringList checked;
  // The checked state is read from the QAction, which is what Qt draws and what it reports to
  // assistive tools. An exclusive group makes sure that checking one mode clears the others.
  for (QAction* a : fit->actions()) {
    EXPECT_TRUE(a->isCheckable()) << a->text().toStdString();
    ASSERT_NE(a->actionGroup(), nullptr);
    EXPECT_TRUE(a->actionGroup()->isExclusive());
    EXPECT_TRUE(a->icon().isNull());
    if (a->isChecked()) checked << a->text();
  }
  EXPECT_EQ(checked, QStringList{QStringLiteral("Fill")});
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(fit);
  ASSERT_NE(face, nullptr);
  // Asks the accessibility interface for the same fact, so a screen reader hears the same single
  // choice as the one drawn.
  QStringList reported;
  for (int i = 0; i < face->childCount(); ++i)
    if (face->child(i)->state().checked) reported << face->child(i)->text(QAccessible::Name);
  EXPECT_EQ(reported, QStringList{QStringLiteral("Fill")});
  // Choosing "Stretch" is one step.
  const int steps = engine->undoManager()->undoCount();
  for (QAction* a : fit->actions())
    if (a->text() == QLatin1String("Stretch")) a->trigger();
  drainEvents();
  EXPECT_EQ(track(image.id()).imageFitMode, ImageFitMode::stretch);
  EXPECT_EQ(engine->undoManager()->undoCount(), steps + 1);
}

// --- Transition searches -------------------------------------------------------------------------

TEST(TimelineSearches, CrossDissolvePartner) {
  // A partner may start up to somewhere between 0.05 s and 0.1 s after this clip's end at 4 s. The
  // clips below are placed around that limit or fail for one reason only.
  const EditorTrack clip = makeClip(0, 4);  // ends at 4 s
  EditorTrack near = makeClip(4.05, 2);
  EditorTrack far = makeClip(4.1, 2);
  EditorTrack otherLane = makeClip(4, 2, 1);
  EditorTrack audio = makeClip(4, 2);
  audio.isAudioOnly = true;
  EditorTrack text = makeText(4, 2);
  // Puts the text on the clicked clip's lane, so it is passed over for its kind and not for its
  // lane.
  text.layerIndex = 0;
  EditorTrack image = makeImage(4.02, 2);
  // This clip is so short that its own start lies 0.05 s from its own end, the same distance at
  // which another clip still joins. Without leaving itself out, the search would pair it with
  // itself.
  EditorTrack tiny = makeClip(10, 0.05);
  const struct {
    const char* name;
    EditorTrack clicked;
    QList<EditorTrack> tracks;
    std::optional<QUuid> partner;
  } cases[] = {
      {"0.05 s after the end joins", clip, {clip, near}, near.id()},
      {"0.1 s after does not", clip, {clip, far}, std::nullopt},
      {"another lane, audio and text are passed over", clip, {clip, otherLane, audio, text}, std::nullopt},
      {"an image qualifies after skipped kinds", clip, {audio, text, image}, image.id()},
      {"array order decides, even when starting later", clip, {clip, near, image}, near.id()},
      {"array order decides the other way round", clip, {image, near}, image.id()},
      {"a 0.05 s clip never pairs with itself", tiny, {tiny}, std::nullopt},
  };
  // The first clip in the array that qualifies wins, not the nearest: with the clip at 4.05 s
  // listed before the image at 4.02 s, the later start is chosen.
  for (const auto& c : cases) EXPECT_EQ(crossDissolvePartner(c.tracks, c.clicked), c.partner) << c.name;
}

TEST(TimelineSearches, NextImageClip) {
  const EditorTrack first = makeImage(0, 2);
  EditorTrack video = makeClip(2, 2);
  EditorTrack a = makeImage(6, 2);
  // Only the order in the array can part these two. The row that lists b before a must give b,
  // even though a was made first.
  EditorTrack b = makeImage(6, 2);  // same start as a
  EditorTrack later = makeImage(9, 2);
  EditorTrack otherLane = makeImage(3, 2, 1);
  const struct {
    const char* name;
    QList<EditorTrack> tracks;
    std::optional<QUuid> next;
  } cases[] = {
      {"a video between two images is passed over", {first, video, later}, later.id()},
      {"equal starts: the first in the array", {first, later, b, a}, b.id()},
      {"nearest, however far", {later, first}, later.id()},
      {"another lane is not the lane", {first, otherLane}, std::nullopt},
      {"the last image has none", {first}, std::nullopt},
  };
  // Unlike the dissolve search, this one takes the nearest start and has no limit on the gap: the
  // image at 9 s is found from one that ends at 2 s. Array order matters only between equal
  // starts.
  for (const auto& c : cases) EXPECT_EQ(nextImageClip(c.tracks, first), c.next) << c.name;
}

TEST_F(TimelineCommandsTest, PageFlipOnTheLastImageWarnsAndCrossDissolveJoins) {
  EditorTrack clip = makeImage(0, 3);
  // A video 0.05 s after the image. It is close enough for a dissolve, but it is no image, so the
  // page flip finds nothing to lead to.
  EditorTrack next = makeClip(3.05, 3);
  setTimeline({clip, next});
  commands().applyPageFlipToNext(ImageTransition::pageCurl, clip, 1.0);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ No following")),
            QStringList{QStringLiteral("⚠️ No following image clip found on this lane for page flip transition.")});
  EXPECT_FALSE(track(clip.id()).imageTransition);
  commands().applyCrossDissolveToNext(clip, 1.0);
  // The next clip moves earlier by the length of the dissolve from where it stood, 3.05 - 1.0 =
  // 2.05 s. The small gap is not closed first, which would have given 2.0 s.
  EXPECT_NEAR(startOf(track(next.id())), 2.05, 1e-9);  // overlapped by the dissolve
  EXPECT_EQ(engine->undoManager()->undoActionName(), QStringLiteral("Apply Cross-Dissolve"));
}

// --- Files ---------------------------------------------------------------------------------------

TEST_F(TimelineCommandsTest, LaneExportNamesManifestAndCopies) {
  QDir src(workDir.filePath(QStringLiteral("src")));
  ASSERT_TRUE(src.mkpath(QStringLiteral(".")));
  writeFile(src.filePath(QStringLiteral("a.png")), QByteArray("PNG bytes a"));
  writeFile(src.filePath(QStringLiteral("b.jpeg")), QByteArray("JPEG bytes b"));
  writeFile(src.filePath(QStringLiteral("c")), QByteArray("no extension c"));
  // The last image in time is first in the array. The numbers in the file names must follow the
  // start times, so this one has to come out as number 3.
  EditorTrack c = imageFrom(src.filePath(QStringLiteral("c")), 12.7, 2);
  EditorTrack a = imageFrom(src.filePath(QStringLiteral("a.png")), 0, 5);
  EditorTrack b = imageFrom(src.filePath(QStringLiteral("b.jpeg")), 5, 4);
  b.playbackRate = 2;  // 4 s of source at speed 2: 5 → 7
  EditorTrack video = makeClip(3, 1);
  // This image is on lane 1 and the video on lane 0 is no image; neither may appear among the 3
  // that the folder prompt announces.
  EditorTrack elsewhere = imageFrom(src.filePath(QStringLiteral("a.png")), 1, 1, 1);
  setTimeline({c, a, video, b, elsewhere});

  const QString out = workDir.filePath(QStringLiteral("out"));
  ASSERT_TRUE(QDir().mkpath(out));
  // Holds the very name the second image will get, so the export has to replace an existing file.
  writeFile(QDir(out).filePath(QStringLiteral("image_02_5s.jpeg")), QByteArray("an older export"));
  chooser->answer = out;
  choose(a.id(), QStringLiteral("Save All Images on Lane…"));
  EXPECT_EQ(chooser->requests.last(), QStringLiteral("folder|Select a folder to save 3 images|Choose Folder"));

  const QStringList names{QStringLiteral("image_01_0s.png"), QStringLiteral("image_02_5s.jpeg"),
                          QStringLiteral("image_03_13s.png")};
  const QStringList sources{QStringLiteral("a.png"), QStringLiteral("b.jpeg"), QStringLiteral("c")};
  // Names and sources go by start time. The file without an extension gets ".png" while its bytes
  // stay the same, and its start of 12.7 s is rounded to 13 in the name only; the manifest keeps
  // 12.7.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sha(QDir(out).filePath(names[i])), sha(src.filePath(sources[i]))) << names[i].toStdString();
  }
  QFile manifestFile(QDir(out).filePath(QStringLiteral("images_manifest.json")));
  ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
  const QByteArray manifestBytes = manifestFile.readAll();
  const QJsonArray manifest = QJsonDocument::fromJson(manifestBytes).array();
  // Stops here on a wrong count, since the loop below reads three entries.
  ASSERT_EQ(manifest.size(), 3);
  const double expected[3][3] = {{0, 5, 5}, {5, 7, 2}, {12.7, 14.7, 2}};
  for (int i = 0; i < 3; ++i) {
    const QJsonObject o = manifest[i].toObject();
    // QJsonObject returns its keys sorted whatever the order in the file, so this proves only
    // which keys are there. Their order in the text is checked on the raw bytes further down.
    EXPECT_EQ(o.keys(), (QStringList{QStringLiteral("duration"), QStringLiteral("endTime"), QStringLiteral("filename"),
                                     QStringLiteral("startTime")}));
    EXPECT_EQ(o[QStringLiteral("filename")].toString(), names[i]);
    EXPECT_NEAR(o[QStringLiteral("startTime")].toDouble(), expected[i][0], 1e-9);
    EXPECT_NEAR(o[QStringLiteral("endTime")].toDouble(), expected[i][1], 1e-9);
    EXPECT_NEAR(o[QStringLiteral("duration")].toDouble(), expected[i][2], 1e-9);
  }
  // Pretty-printed, keys in sorted order in the text itself.
  EXPECT_LT(manifestBytes.indexOf("\"duration\""), manifestBytes.indexOf("\"endTime\""));
  EXPECT_LT(manifestBytes.indexOf("\"filename\""), manifestBytes.indexOf("\"startTime\""));
  EXPECT_TRUE(manifestBytes.contains('\n'));
  EXPECT_EQ(log.startingWith(QStringLiteral("💾 Saved 3 images to ")).size(), 1);

  // Exporting again into the folder the images now come from: the images stay whole.
  QList<EditorTrack> reimported;
  // The same starts and lengths give the same file names, so each image's source is also its
  // target. Opening the target for writing before the source is read would leave it empty.
  for (int i = 0; i < 3; ++i) {
    EditorTrack t = imageFrom(QDir(out).filePath(names[i]), expected[i][0], expected[i][2]);
    reimported.append(t);
  }
  setTimeline(reimported);
  const QByteArray before = sha(QDir(out).filePath(names[1]));
  log.clear();
  commands().saveAllImagesOnLane(0);
  EXPECT_EQ(sha(QDir(out).filePath(names[1])), before);
  // An unreadable file gives an empty digest both times, which would let the comparison above
  // pass.
  EXPECT_FALSE(before.isEmpty());
  EXPECT_EQ(log.startingWith(QStringLiteral("💾 Saved 3 images to ")).size(), 1);
  EXPECT_TRUE(log.startingWith(QStringLiteral("⚠️")).isEmpty());

  // A lane without images asks nothing.
  setTimeline({video});
  chooser->requests.clear();
  commands().saveAllImagesOnLane(0);
  EXPECT_TRUE(chooser->requests.isEmpty());
}

TEST(TimelineFiles, ExportNames) {
  // The number is padded to two digits and grows beyond that when needed. The extension keeps its
  // case, and a path without one gets "png". Seconds go to the nearest whole number, with halves
  // going to the even one: 0.5 gives 0 and 2.5 gives 2.
  EXPECT_EQ(laneImageFileName(3, 12.7, QStringLiteral("/x/shot.JPG")), QStringLiteral("image_03_13s.JPG"));
  EXPECT_EQ(laneImageFileName(100, 0.5, QStringLiteral("/x/a.png")), QStringLiteral("image_100_0s.png"));  // half to even
  EXPECT_EQ(laneImageFileName(1, 2.5, QStringLiteral("/x/a")), QStringLiteral("image_01_2s.png"));
}

TEST_F(TimelineCommandsTest, SaveImageCopiesBytesAndKeepsTargetsWhole) {
  const QString webp = workDir.filePath(QStringLiteral("pic.webp"));
  // Bytes that cannot be decoded as a picture, so a save that went through an image codec would
  // fail or change them.
  writeFile(webp, QByteArray("RIFF....WEBPVP8 not decoded"));
  EditorTrack image = imageFrom(webp, 0, 3);
  setTimeline({image});

  // Under a ".png" name the WebP bytes stay as they are; an existing file is replaced.
  const QString target = workDir.filePath(QStringLiteral("saved.png"));
  writeFile(target, QByteArray("old"));
  chooser->answer = target;
  choose(image.id(), QStringLiteral("Save Image…"));
  EXPECT_EQ(chooser->requests.last(), QStringLiteral("saveImage|pic.webp"));
  EXPECT_EQ(sha(target), sha(webp));
  EXPECT_EQ(log.startingWith(QStringLiteral("💾 Saved image to ")),
            QStringList{QStringLiteral("💾 Saved image to ") + target});

  // Onto itself: left alone, counted as saved.
  EXPECT_TRUE(commands().saveClipImageTo(image, webp));
  // The target still holds the copy made above, so an equal digest means the source came through
  // being saved onto itself unharmed.
  EXPECT_EQ(sha(webp), sha(target));

  // A copy that fails (the source is gone) leaves the old target as it was.
  writeFile(target, QByteArray("keep me"));
  const QByteArray kept = sha(target);
  EditorTrack missing = imageFrom(workDir.filePath(QStringLiteral("gone.png")), 0, 1);
  EXPECT_FALSE(commands().saveClipImageTo(missing, target));
  EXPECT_EQ(sha(target), kept);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save image: ")).size(), 1);
  // Lists hidden files too, so a temporary file left beside the target by the failed copy would be
  // counted along with "saved.png".
  EXPECT_TRUE(QDir(workDir.path()).entryList({QStringLiteral("*saved*")}, QDir::Files | QDir::Hidden).size() <= 1);
}

// An image clip whose file is a FIFO: "Save Image..." and "Save All Images on Lane..." refuse it
// at once instead of waiting for a writer (the window would freeze), and save the rest.
TEST_F(TimelineCommandsTest, SavingAnImageThatIsAFifoNeverWaitsForAWriter) {
  const QString fifo = workDir.filePath(QStringLiteral("pipe.png"));
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does on its own.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString png = workDir.filePath(QStringLiteral("real.png"));
  writeFile(png, QByteArray("PNG bytes"));
  const EditorTrack piped = imageFrom(fifo, 0, 2);
  const EditorTrack real = imageFrom(png, 2, 2);
  setTimeline({piped, real});

  const QString target = workDir.filePath(QStringLiteral("saved.png"));
  writeFile(target, QByteArray("keep me"));
  const QByteArray kept = sha(target);
  // Starts as true, so the check below passes only if the call really ran and reported the
  // failure.
  bool saved = true;
  EXPECT_FALSE(waitsOnFifo(fifo, [&] { saved = commands().saveClipImageTo(piped, target); }));
  EXPECT_FALSE(saved);
  EXPECT_EQ(sha(target), kept);
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save image: ")).size(), 1);

  const QString out = workDir.filePath(QStringLiteral("lane"));
  ASSERT_TRUE(QDir().mkpath(out));
  log.clear();
  // Calls the export directly with the lane's images, which leaves the folder chooser out of the
  // timed part.
  EXPECT_FALSE(waitsOnFifo(fifo, [&] { exportLaneImages(laneImages(engine->tracks(), 0), out); }));
  EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Failed to save image_01_0s.png: ")).size(), 1);
  // The refused file keeps its number, so the real image is still number 2. The closing message
  // counts only the one that was saved.
  EXPECT_EQ(sha(QDir(out).filePath(QStringLiteral("image_02_2s.png"))), sha(png));
  EXPECT_EQ(log.startingWith(QStringLiteral("💾 Saved 1 images to ")).size(), 1);
}

// --- The prompts ---------------------------------------------------------------------------------

TEST(TimelinePromptNumbers, OneWholeFiniteNumber) {
  // Each text goes through three readers. The first takes a number only if the whole text is one
  // and it is finite, so "1e400", which overflows a double, is refused. A gap must also be above 0
  // and at most 86400, while a shift may be negative or larger but not 0.
  const struct {
    const char* text;
    std::optional<double> number;
    std::optional<double> gap;
    std::optional<double> shift;
  } cases[] = {
      {"3", 3, 3, 3},
      {"1.5e1", 15, 15, 15},
      {"-2.5", -2.5, std::nullopt, -2.5},
      {"+4", 4, 4, 4},
      {" 3", std::nullopt, std::nullopt, std::nullopt},
      {"3 ", std::nullopt, std::nullopt, std::nullopt},
      {"3x", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt, std::nullopt},
      {"1e400", std::nullopt, std::nullopt, std::nullopt},
      {"3,5", std::nullopt, std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt, std::nullopt},
      {"-2", -2, std::nullopt, -2},
      {"0", 0, std::nullopt, std::nullopt},
      {"86400", 86400, 86400, 86400},
      {"86400.5", 86400.5, std::nullopt, 86400.5},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromLatin1(c.text);
    EXPECT_EQ(readPromptNumber(text), c.number) << c.text;
    EXPECT_EQ(gapSeconds(text), c.gap) << c.text;
    EXPECT_EQ(shiftSeconds(text), c.shift) << c.text;
  }
}

TEST_F(TimelineCommandsTest, GapAlertInsertsWhatReads) {
  // The playhead will stand at 5 s, in the space between the clips, so an inserted gap moves the
  // second clip and cuts nothing.
  setTimeline({makeClip(0, 4), makeClip(6, 2)});
  engine->setCurrentTime(timeAt(5));
  const struct {
    const char* typed;
    double secondClipStart;
  } cases[] = {{"", 6}, {" 3", 6}, {"3x", 6}, {"inf", 6}, {"0", 6}, {"-2", 6}, {"3", 9}, {"1.5e1", 24}};
  // The rows run on one timeline without a reset. The refused texts leave the second clip at 6 s,
  // then "3" takes it to 9 s and "1.5e1" adds 15 to that, giving 24 s; moving or adding a row
  // changes the numbers after it.
  for (const auto& c : cases) {
    choose(engine->tracks()[0].id(), QStringLiteral("Insert Gap at Playhead"));
    // Fetched again for each opening, after the command has asked for the alert, and not kept from
    // the row before.
    GapAlert* alert = panel->prompts()->gapAlert();
    ASSERT_TRUE(alert) << c.typed;
    alert->field()->setText(QString::fromLatin1(c.typed));
    alert->insertButton()->click();
    drainEvents();
    // The alert closes after a refused text as well, so a bad number is dropped and not asked for
    // again.
    EXPECT_FALSE(commands().showingGapAlert());
    EXPECT_DOUBLE_EQ(startOf(engine->tracks()[1]), c.secondClipStart) << c.typed;
  }
  EXPECT_EQ(commands().gapDurationString(), QStringLiteral("1.5e1"));  // kept for the next time
}

TEST_F(TimelineCommandsTest, ShiftCardKeysAndBackdrop) {
  EditorTrack a = makeClip(5, 2);
  EditorTrack b = makeClip(10, 2);
  setTimeline({a, b});
  // Keyboard focus and window shortcuts work only in the active window, so the test waits until
  // the panel has become active.
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  ShiftCard* card = panel->prompts()->shiftCard();

  // Return applies -2.5 to the selected clip only and closes the card.
  choose(a.id(), QStringLiteral("Shift Time…"));
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("Shift Time"));
  // The text offered before anything has been typed. Later openings show what was last entered.
  EXPECT_EQ(card->field()->text(), QStringLiteral("5.0"));
  EXPECT_EQ(QApplication::focusWidget(), card->field());
  // Selects the offered "5.0" so that the typed text replaces it instead of being added to it.
  card->field()->selectAll();
  QTest::keyClicks(card->field(), QStringLiteral("-2.5"));
  // Backspace and Shift+Backspace in the field edit the text, not the clips.
  QTest::keyClick(card->field(), Qt::Key_Backspace);
  // The two keys turn "-2.5" into "-2." and then "-2". On the lanes the second one would have
  // ripple-deleted the selected clip, hence the check that both clips are still there.
  QTest::keyClick(card->field(), Qt::Key_Backspace, Qt::ShiftModifier);
  EXPECT_EQ(engine->tracks().size(), 2);
  EXPECT_EQ(card->field()->text(), QStringLiteral("-2"));
  QTest::keyClicks(card->field(), QStringLiteral(".5"));
  QTest::keyClick(card->field(), Qt::Key_Return);
  drainEvents();
  EXPECT_FALSE(card->isVisible());
  // The clip goes from 5 s to 5 - 2.5 = 2.5 s. The other one, not selected, stays at 10 s because
  // this is the shift without ripple.
  EXPECT_DOUBLE_EQ(startOf(track(a.id())), 2.5);
  EXPECT_DOUBLE_EQ(startOf(track(b.id())), 10);

  // Escape closes without applying; the text stays for the next opening.
  choose(a.id(), QStringLiteral("Shift Time…"));
  EXPECT_EQ(card->field()->text(), QStringLiteral("-2.5"));
  QTest::keyClick(card->field(), Qt::Key_Escape);
  EXPECT_FALSE(card->isVisible());
  EXPECT_DOUBLE_EQ(startOf(track(a.id())), 2.5);

  // The card holds the window's keys while it is up: Tab stays on its controls, a shortcut of the
  // window does not fire; closed, the shortcut fires again.
  auto* undo = new QAction(panel.get());
  // An action of the test's own on Ctrl+Z, counted by a local variable. It shows whether a window
  // shortcut gets through without touching the engine's undo stack.
  undo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  panel->addAction(undo);
  int undone = 0;
  QObject::connect(undo, &QAction::triggered, [&] { ++undone; });
  choose(a.id(), QStringLiteral("Shift Time…"));
  for (int i = 0; i < 4; ++i) {
    // The focused widget is asked for on every round, because each Tab moves the focus; a stray
    // one would land outside the card and fail the check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(card->isAncestorOf(QApplication::focusWidget()));
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(undone, 0);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(card->isVisible());
  QTest::keyClick(panel.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(undone, 1);
  // The panel owns this action, but its handler refers to a local counter, so it is removed before
  // the test goes on.
  delete undo;

  // A click on the backdrop closes; "0" and "inf" close without an undo step.
  choose(a.id(), QStringLiteral("Shift Time…"));
  // A point near the card widget's corner. The widget takes in the backdrop around its controls,
  // so the click is sent to the card itself.
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_FALSE(card->isVisible());
  for (const char* typed : {"0", "inf"}) {
    choose(a.id(), QStringLiteral("Shift Time…"));
    card->field()->setText(QString::fromLatin1(typed));
    // QLineEdit::setText does not send textEdited, the signal for changes made by the user, so the
    // same text is also given to the commands directly.
    commands().setShiftSecondsString(card->field()->text());
    card->applyButton()->click();
    EXPECT_FALSE(card->isVisible());
    EXPECT_DOUBLE_EQ(startOf(track(a.id())), 2.5) << typed;
  }
}

// --- The keyboard --------------------------------------------------------------------------------

TEST_F(TimelineCommandsTest, EveryShortcut) {
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  // The selected clip is 4 s long and the next one on its lane starts at 6 s, so a ripple delete
  // brings that one to 2 s and a plain delete leaves it at 6 s.
  EditorTrack a = makeClip(1, 4);
  EditorTrack b = makeClip(6, 2);
  EditorTrack c = makeClip(10, 2, 1);
  EditorTrack fast = makeClip(20, 4, 2);
  // The last clip sets the end: 20 + 4/2 = 22 s. Counting its 4 s of source without the speed
  // would give 24 s.
  fast.playbackRate = 2;  // ends at 22
  const QList<EditorTrack> timeline{a, b, c, fast};
  struct Row {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    double playheadBefore;
    std::function<void()> check;
  };
  const double pps = 50;
  const std::vector<Row> rows{
      {"Ctrl+B splits the selected clip", Qt::Key_B, Qt::ControlModifier, 3,
       [&] { EXPECT_EQ(engine->tracks().size(), 5); }},
      {"Ctrl+T splits too", Qt::Key_T, Qt::ControlModifier, 3, [&] { EXPECT_EQ(engine->tracks().size(), 5); }},
      {"Left steps a frame back", Qt::Key_Left, {}, 3,
       [&] { EXPECT_NEAR(engine->currentTime().seconds(), 3 - 1.0 / 30, 1e-6); }},
      {"Right steps a frame on", Qt::Key_Right, {}, 3,
       [&] { EXPECT_NEAR(engine->currentTime().seconds(), 3 + 1.0 / 30, 1e-6); }},
      {"Shift+Backspace ripple-deletes", Qt::Key_Backspace, Qt::ShiftModifier, 0,
       [&] {
         EXPECT_EQ(engine->tracks().size(), 3);
         EXPECT_DOUBLE_EQ(startOf(track(b.id())), 2);
       }},
      {"Ctrl+Backspace ripple-deletes", Qt::Key_Backspace, Qt::ControlModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(startOf(track(b.id())), 2); }},
      {"Ctrl+= zooms in", Qt::Key_Equal, Qt::ControlModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(panel->state().pointsPerSecond(), pps * 1.25); }},
      {"Ctrl++ (Ctrl+Shift+=) zooms in", Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(panel->state().pointsPerSecond(), pps * 1.25); }},
      {"Ctrl and the keypad's + zoom in", Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(panel->state().pointsPerSecond(), pps * 1.25); }},
      {"Ctrl and the keypad's - zoom out", Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(panel->state().pointsPerSecond(), pps * 0.8); }},
      {"+ alone does not zoom", Qt::Key_Plus, Qt::ShiftModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(panel->state().pointsPerSecond(), pps); }},
      {"Ctrl+- zooms out", Qt::Key_Minus, Qt::ControlModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(panel->state().pointsPerSecond(), pps * 0.8); }},
      {"L plays", Qt::Key_L, {}, 0, [&] { EXPECT_TRUE(engine->isPlaying()); }},
      {"J when stopped steps back", Qt::Key_J, {}, 3,
       [&] { EXPECT_NEAR(engine->currentTime().seconds(), 3 - 1.0 / 30, 1e-6); }},
      {"K stops", Qt::Key_K, {}, 0, [&] { EXPECT_FALSE(engine->isPlaying()); }},
      {"S flips snapping", Qt::Key_S, {}, 0, [&] { EXPECT_FALSE(engine->isSnapEnabled()); }},
      {"V flips the output preview", Qt::Key_V, {}, 0, [&] { EXPECT_TRUE(engine->isOutputPreview()); }},
      {"Shift+Z fits", Qt::Key_Z, Qt::ShiftModifier, 0,
       [&] {
         // Fitting uses 92 percent of the visible width for the whole duration. The expected value
         // is computed from the panel's present width, so it holds for any window size.
         EXPECT_NEAR(panel->state().pointsPerSecond(),
                     panel->state().visibleTimelineWidth() * 0.92 / engine->masterDuration().seconds(), 1e-9);
       }},
      {"Backspace deletes, leaving the gap", Qt::Key_Backspace, {}, 0,
       [&] {
         EXPECT_EQ(engine->tracks().size(), 3);
         EXPECT_DOUBLE_EQ(startOf(track(b.id())), 6);
       }},
      {"Delete deletes too", Qt::Key_Delete, {}, 0, [&] { EXPECT_EQ(engine->tracks().size(), 3); }},
      {"Ctrl+Delete ripple-deletes", Qt::Key_Delete, Qt::ControlModifier, 0,
       [&] { EXPECT_DOUBLE_EQ(startOf(track(b.id())), 2); }},
      {", nudges 0.1 s earlier", Qt::Key_Comma, {}, 0,
       [&] {
         EXPECT_NEAR(startOf(track(a.id())), 0.9, 1e-9);
         EXPECT_DOUBLE_EQ(startOf(track(b.id())), 6);
       }},
      {". nudges 0.1 s later", Qt::Key_Period, {}, 0, [&] { EXPECT_NEAR(startOf(track(a.id())), 1.1, 1e-9); }},
      {"Shift+, nudges 1 s earlier", Qt::Key_Comma, Qt::ShiftModifier, 0,
       [&] { EXPECT_NEAR(startOf(track(a.id())), 0, 1e-9); }},
      {"Shift+< (the same keys) too", Qt::Key_Less, Qt::ShiftModifier, 0,
       [&] { EXPECT_NEAR(startOf(track(a.id())), 0, 1e-9); }},
      {"Shift+. nudges 1 s later", Qt::Key_Period, Qt::ShiftModifier, 0,
       [&] { EXPECT_NEAR(startOf(track(a.id())), 2, 1e-9); }},
      {"Shift+> (the same keys) too", Qt::Key_Greater, Qt::ShiftModifier, 0,
       [&] { EXPECT_NEAR(startOf(track(a.id())), 2, 1e-9); }},
      {"; moves the selection to the playhead", Qt::Key_Semicolon, {}, 3.5,
       [&] { EXPECT_NEAR(startOf(track(a.id())), 3.5, 1e-9); }},
      {"F asks for a freeze frame", Qt::Key_F, {}, 0,
       [&] { EXPECT_EQ(log.startingWith(QStringLiteral("⚠️ Engine: Cannot create freeze frame")).size(), 1); }},
      {"Shift+Left never goes below 0", Qt::Key_Left, Qt::ShiftModifier, 0.4,
       [&] { EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 0); }},
      {"Shift+Right 1 s on", Qt::Key_Right, Qt::ShiftModifier, 3,
       [&] { EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 4); }},
      {"Alt+Left 5 s back", Qt::Key_Left, Qt::AltModifier, 7,
       [&] { EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 2); }},
      {"Alt+Right 5 s on, past the end", Qt::Key_Right, Qt::AltModifier, 20,
       [&] { EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 25); }},
      {"Home to the start", Qt::Key_Home, {}, 7, [&] { EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 0); }},
      {"End to the end of the last clip (speed 2)", Qt::Key_End, {}, 0,
       [&] { EXPECT_DOUBLE_EQ(engine->currentTime().seconds(), 22); }},
      {"Ctrl+Shift+B is not Ctrl+B", Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier, 3,
       [&] { EXPECT_EQ(engine->tracks().size(), 4); }},
      {"Ctrl+S is not S", Qt::Key_S, Qt::ControlModifier, 0, [&] { EXPECT_TRUE(engine->isSnapEnabled()); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row begins from the same state, so rows can be added or moved freely. Only the first
    // clip is selected, and the keys that act on a selection are checked against it.
    setTimeline(timeline);
    engine->setSelection(a.id(), {a.id()});
    engine->setIsSnapEnabled(true);
    // The output preview can only be flipped here, not set, so it is flipped back only if the row
    // for V left it on.
    if (engine->isOutputPreview()) engine->toggleOutputPreview();
    // Stops the playback started by the row for L, so that J finds the engine stopped and steps
    // one frame, and so that the playhead set next stays put.
    engine->jklPause();
    engine->setCurrentTime(MediaTime::fromSeconds(row.playheadBefore, 600));
    panel->state().setZoom(pps);
    log.clear();
    // Sent to the lanes, where no text field or list can claim the key first.
    QTest::keyClick(panel->lanes(), Qt::Key(row.key), row.mods);
    drainEvents();
    row.check();
  }
}

TEST_F(TimelineCommandsTest, KeysLeaveTextFieldsAlone) {
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  // Made as a child of the panel, so keys it does not use go up to the panel, and the panel
  // deletes it.
  auto* field = new QLineEdit(panel.get());
  field->setGeometry(0, 0, 100, 20);
  field->show();
  EditorTrack a = makeClip(1, 4);
  const struct {
    const char* name;
    int key;
    Qt::KeyboardModifiers mods;
    // Whether the timeline is expected to act. The field keeps all keys that edit text or move its
    // cursor, as well as plain letters and Ctrl+B; zooming and Alt with an arrow still get
    // through.
    bool reachesTimeline;
  } rows[] = {
      {"Backspace", Qt::Key_Backspace, {}, false},
      {"Shift+Backspace", Qt::Key_Backspace, Qt::ShiftModifier, false},
      {"Ctrl+Backspace", Qt::Key_Backspace, Qt::ControlModifier, false},
      {"Delete", Qt::Key_Delete, {}, false},
      {"comma", Qt::Key_Comma, {}, false},
      {"Shift+<", Qt::Key_Less, Qt::ShiftModifier, false},
      {"Left", Qt::Key_Left, {}, false},
      {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, false},
      {"End", Qt::Key_End, {}, false},
      {"S", Qt::Key_S, {}, false},
      {"Ctrl+B", Qt::Key_B, Qt::ControlModifier, false},
      {"Ctrl+= still zooms", Qt::Key_Equal, Qt::ControlModifier, true},
      {"Alt+Right still moves the playhead", Qt::Key_Right, Qt::AltModifier, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Put back for every row, because the keys before may have deleted text or moved the cursor.
    field->setText(QStringLiteral("abc"));
    EXPECT_EQ(keyReachesTimeline(field, a, row.key, row.mods), row.reachesTimeline);
  }
}

TEST_F(TimelineCommandsTest, KeysLeaveTypeAheadToComboBoxesAndLists) {
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
  auto* combo = new QComboBox(panel.get());
  // The second entry starts with S, the letter that flips snapping on the timeline, so one key
  // shows which of the two took it.
  combo->addItems({QStringLiteral("English (US)"), QStringLiteral("Spanish")});
  combo->setGeometry(0, 0, 120, 20);
  combo->show();
  auto* list = new QListWidget(panel.get());
  list->addItems({QStringLiteral("Left"), QStringLiteral("Snow"), QStringLiteral("Fog")});
  list->setGeometry(0, 30, 120, 80);
  list->show();
  EditorTrack a = makeClip(1, 4);
  // A letter goes to the combo box's type-ahead (the first one typed: the search goes on with
  // the letters typed soon after it).
  EXPECT_FALSE(keyReachesTimeline(combo, a, Qt::Key_S, {}));
  // Shows that the letter did its work in the combo box and was not merely kept from the timeline.
  EXPECT_EQ(combo->currentText(), QStringLiteral("Spanish"));
  const struct {
    const char* name;
    QWidget* control;
    int key;
    Qt::KeyboardModifiers mods;
    // The two controls differ: a closed combo box has no use for Left and lets it through, while a
    // list keeps Right for itself. Keys held with Ctrl or Alt are not type-ahead, so Ctrl+B in the
    // combo box still splits the clip at 2 s.
    bool reachesTimeline;
  } rows[] = {
      {"S in a combo box picks by its first letter", combo, Qt::Key_S, {}, false},
      {"J in a combo box", combo, Qt::Key_J, {}, false},
      {"Shift+Z in a combo box", combo, Qt::Key_Z, Qt::ShiftModifier, false},
      {"End in a combo box", combo, Qt::Key_End, {}, false},
      {"Left, which a combo box does not use", combo, Qt::Key_Left, {}, true},
      {"Ctrl+B in a combo box", combo, Qt::Key_B, Qt::ControlModifier, true},
      {"S in a list", list, Qt::Key_S, {}, false},
      {"comma in a list", list, Qt::Key_Comma, {}, false},
      {"Right in a list", list, Qt::Key_Right, {}, false},
      {"Alt+Right still moves the playhead", list, Qt::Key_Right, Qt::AltModifier, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Goes back to the first entry, since a letter or End in the row before may have chosen
    // another one.
    combo->setCurrentIndex(0);
    EXPECT_EQ(keyReachesTimeline(row.control, a, row.key, row.mods), row.reachesTimeline);
  }
}

}  // namespace
}  // namespace tovalen::test
