/*
 * Describes a clip's context menu as plain entries and then builds a QMenu from them.
 * clipMenuEntries picks the groups from the clip and the engine's present state, with small
 * helpers supplying the submenus. Each action is a closure holding an id, a lane or a copy of the
 * clip, but it refers to the commands object or the engine by reference, so both must outlive the
 * menu. makeClipMenu walks the entries recursively through fill, which also gathers the titles
 * that a custom style then paints red.
 */
#include "ui/timeline/clip_menu.h"

#include "editing/timed_import_edits.h"
#include "engine/nolt_editor_engine.h"
#include "ui/kit/icons.h"
#include "ui/timeline/strips/lane_header_rules.h"
#include "ui/timeline/timeline_commands.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <array>

namespace tovalen {

ClipMenuEntry ClipMenuEntry::item(QString title, QString icon, std::function<void()> action) {
  ClipMenuEntry e;
  e.kind = Kind::Item;
  e.title = std::move(title);
  e.icon = std::move(icon);
  e.action = std::move(action);
  return e;
}

// Giving checked a value, even false, is what marks the entry as a choice: fill tests whether the
// optional is set, not what it holds.
ClipMenuEntry ClipMenuEntry::choice(QString title, bool current, std::function<void()> action) {
  ClipMenuEntry e = item(std::move(title), QString(), std::move(action));
  e.checked = current;
  return e;
}

ClipMenuEntry ClipMenuEntry::submenu(QString title, QList<ClipMenuEntry> entries) {
  ClipMenuEntry e;
  e.kind = Kind::Submenu;
  e.title = std::move(title);
  e.entries = std::move(entries);
  return e;
}

ClipMenuEntry ClipMenuEntry::divider() {
  ClipMenuEntry e;
  e.kind = Kind::Divider;
  return e;
}

namespace {

using Entries = QList<ClipMenuEntry>;

// "Fast (0.5s)", "Standard (1.0s)" and "Slow (2.0s)", each calling APPLY with its duration.
Entries durationMenu(const std::function<void(double)>& apply) {
  Entries entries;
  const std::array<std::pair<const char*, double>, 3> durations{
      {{"Fast (0.5s)", 0.5}, {"Standard (1.0s)", 1.0}, {"Slow (2.0s)", 2.0}}};
  for (const auto& [title, seconds] : durations) {
    // A plain copy is made because C++17 does not let a lambda capture a structured binding. The
    // callback is captured by value too, since the entries outlive this call.
    const double d = seconds;
    entries.append(ClipMenuEntry::item(QString::fromLatin1(title), {}, [apply, d] { apply(d); }));
  }
  return entries;
}

Entries pageFlipMenu(TimelineCommands& c, const EditorTrack& clip) {
  Entries entries;
  for (ImageTransition t : {ImageTransition::pageCurl, ImageTransition::paperSlide}) {
    // The clip is copied into the closure, so a later click works with the clip as it was when the
    // menu was built.
    entries.append(ClipMenuEntry::submenu(
        displayName(t), durationMenu([&c, t, clip](double d) { c.applyPageFlipToNext(t, clip, d); })));
  }
  entries.append(ClipMenuEntry::divider());
  const std::array<std::pair<ImageTransition, const char*>, 2> lanes{
      {{ImageTransition::pageCurl, "Apply Page Curl to Entire Lane"},
       {ImageTransition::paperSlide, "Apply Paper Slide to Entire Lane"}}};
  for (const auto& [transition, title] : lanes) {
    const ImageTransition t = transition;
    entries.append(ClipMenuEntry::submenu(
        QString::fromLatin1(title), durationMenu([&c, t, clip](double d) { c.applyPageFlipToLane(t, clip, d); })));
  }
  // The divider is added together with the removal entry, so a clip without a transition does not
  // end its submenu on a separator.
  if (clip.imageTransition) {
    entries.append(ClipMenuEntry::divider());
    const QUuid id = clip.id();
    entries.append(ClipMenuEntry::item(QStringLiteral("Remove Transition"), {},
                                       [&c, id] { c.engine().removePageFlipTransition(id); }));
  }
  return entries;
}

Entries kenBurnsMenu(TimelineCommands& c, const QUuid& id) {
  Entries entries;
  for (const auto& [preset, name] : EnumTraits<KenBurnsPreset>::cases) {
    const KenBurnsPreset p = preset;
    // The length is passed along with the pointer, so the name does not have to be
    // null-terminated.
    entries.append(ClipMenuEntry::item(QString::fromUtf8(name.data(), qsizetype(name.size())), {},
                                       [&c, p, id] { c.engine().applyKenBurns(p, id); }));
  }
  return entries;
}

Entries imageFitMenu(TimelineCommands& c, const EditorTrack& clip) {
  Entries entries;
  const QUuid id = clip.id();
  for (ImageFitMode mode : {ImageFitMode::fit, ImageFitMode::fill, ImageFitMode::stretch, ImageFitMode::actualSize}) {
    // When the clip has no fit mode set, none of the four entries is checked.
    const bool current = clip.imageFitMode && *clip.imageFitMode == mode;
    entries.append(
        ClipMenuEntry::choice(displayName(mode), current, [&c, mode, id] { c.engine().setImageFit(mode, id); }));
  }
  return entries;
}

Entries replaceImageMenu(TimelineCommands& c, const QUuid& id) {
  ClipMenuEntry copied = ClipMenuEntry::item(QStringLiteral("With Copied Image"), QStringLiteral("clipboard"),
                                             [&c, id] { c.replaceWithCopiedImage(id); });
  // Decided once while the menu is being built; copying an image while it is open does not enable
  // the entry.
  copied.enabled = c.engine().copiedImageURL().has_value();
  return {copied, ClipMenuEntry::item(QStringLiteral("From File…"), QStringLiteral("folder"),
                                      [&c, id] { c.replaceImageFromFile(id); })};
}

}  // namespace

QList<ClipMenuEntry> clipMenuEntries(TimelineCommands& c, const EditorTrack& clip) {
  NoltEditorEngine& engine = c.engine();
  const QUuid id = clip.id();
  const int64_t lane = clip.layerIndex;
  const bool text = clip.isText();
  // Audio-only and text clips both fall outside this, so they get no transitions or pan-and-zoom.
  const bool visual = !clip.isAudioOnly && !text;
  const bool image = clip.imageURL.has_value();
  Entries menu;
  // Returns a reference into the list so that a caller can adjust the entry it has just added. The
  // next append may move the list's storage, so the reference must be used at once, as the split
  // and ripple delete entries do.
  auto item = [&menu](const QString& title, const QString& icon, std::function<void()> action) -> ClipMenuEntry& {
    menu.append(ClipMenuEntry::item(title, icon, std::move(action)));
    return menu.last();
  };

  if (visual) {
    menu.append(ClipMenuEntry::submenu(QStringLiteral("Add Cross-Dissolve"),
                                       durationMenu([&c, clip](double d) { c.applyCrossDissolveToNext(clip, d); })));
    // The image submenus here sit inside the visual group, whereas the copy, replace and save
    // items below depend on the image URL alone.
    if (image) menu.append(ClipMenuEntry::submenu(QStringLiteral("Page Flip Transition"), pageFlipMenu(c, clip)));
    menu.append(ClipMenuEntry::submenu(QStringLiteral("Ken Burns"), kenBurnsMenu(c, id)));
    if (image) menu.append(ClipMenuEntry::submenu(QStringLiteral("Image Fit"), imageFitMenu(c, clip)));
    menu.append(ClipMenuEntry::divider());
  }
  if (image) {
    item(QStringLiteral("Copy Image"), QStringLiteral("doc.on.doc"), [&engine, id] { engine.copyImage(id); });
    menu.append(ClipMenuEntry::submenu(QStringLiteral("Replace Image"), replaceImageMenu(c, id)));
    menu.append(ClipMenuEntry::divider());
    item(QStringLiteral("Save Image…"), QStringLiteral("square.and.arrow.down"), [&c, clip] { c.saveClipImage(clip); });
    item(QStringLiteral("Save All Images on Lane…"), QStringLiteral("folder.badge.plus"),
         [&c, lane] { c.saveAllImagesOnLane(lane); });
    menu.append(ClipMenuEntry::divider());
  }
  if (text) {
    item(storyMenuItemLabel(), QStringLiteral("sparkles"), [lane] { requestStoryFromTextLane(lane); });
    menu.append(ClipMenuEntry::divider());
  }
  if (clip.linkedTrackID) {
    item(QStringLiteral("Detach Audio"), QStringLiteral("scissors.badge.ellipsis"),
         [&engine, id] { engine.detachAudio(id); });
    menu.append(ClipMenuEntry::divider());
  }

  const MediaTime now = engine.currentTime();
  item(QStringLiteral("Split at Playhead"), QStringLiteral("scissors"), [&c, id] { c.splitAtPlayhead(id); }).enabled =
      clip.startTimeInTimeline < now && now < clip.endTimeInTimeline();
  item(QStringLiteral("Join with Next"), QStringLiteral("link"), [&engine, id] { engine.joinTracks(id, true); });
  item(QStringLiteral("Snap to Previous Clip"), QStringLiteral("arrow.left.to.line.compact"),
       [&c, id] { c.snapToPrevious(id); });
  item(QStringLiteral("Duplicate"), QStringLiteral("plus.square.on.square"), [&engine, id] { engine.duplicateClip(id); });
  menu.append(ClipMenuEntry::divider());
  item(QStringLiteral("Shift Time…"), QStringLiteral("arrow.left.and.right"),
       [&c, id] { c.presentShiftDialog(id, false); });
  item(QStringLiteral("Shift Time (Ripple)…"), QStringLiteral("arrow.right.and.line.vertical.and.arrow.left"),
       [&c, id] { c.presentShiftDialog(id, true); });
  item(QStringLiteral("Select All Clips on This Lane"), QStringLiteral("rectangle.stack"),
       [&engine, lane] { selectAllClipsOnLane(engine, lane); });
  menu.append(ClipMenuEntry::divider());
  // Only a volume of exactly 0 counts as muted; a clip at 0.01 is still offered "Mute Audio".
  const bool muted = clip.volume == 0;
  item(muted ? QStringLiteral("Unmute Audio") : QStringLiteral("Mute Audio"),
       muted ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("speaker.slash.fill"),
       [&engine, id] { engine.toggleMute(id); });
  menu.append(ClipMenuEntry::divider());
  const qsizetype selected = engine.selectedTrackIDs().size();
  // This entry works on the engine's selection, while the two deletes after it act on the clicked
  // clip alone, however many are selected.
  if (selected >= 2) {
    item(QStringLiteral("Delete Selected (") + QString::number(selected) + QStringLiteral(" clips)"),
         QStringLiteral("trash"), [&engine] { engine.deleteClips(); });
    menu.append(ClipMenuEntry::divider());
  }
  item(QStringLiteral("Delete (Leave Gap)"), QStringLiteral("trash"), [&engine, id] { engine.deleteMedia(id); });
  item(QStringLiteral("Ripple Delete (Close Gap)"), QStringLiteral("arrow.left.to.line"),
       [&engine, id] { engine.rippleDelete(id); })
      .destructive = true;
  menu.append(ClipMenuEntry::divider());
  item(QStringLiteral("Insert Gap at Playhead"), QStringLiteral("arrow.right.to.line"), [&c] { c.openGapAlert(); });
  return menu;
}

namespace {

const QColor kDestructive(0xFF, 0x45, 0x3A);

// Draws the menu's destructive entries in red: the style sees only the entry's text, so the menu
// names them by it.
class DestructiveItemStyle : public QProxyStyle {
 public:
  explicit DestructiveItemStyle(QStringList titles) : titles_(std::move(titles)) {}

  // Entries are matched by their whole text, so any entry sharing a destructive title would turn
  // red as well. Everything else goes to the base style unchanged.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_MenuItem) {
      if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
          item && titles_.contains(item->text)) {
        // The option is const, so the colours are changed on a copy. Several text roles are set
        // because styles differ in which one they use for menu text.
        QStyleOptionMenuItem red(*item);
        const QColor colour = kDestructive;
        red.palette.setColor(QPalette::Text, colour);
        red.palette.setColor(QPalette::WindowText, colour);
        red.palette.setColor(QPalette::ButtonText, colour);
        // Highlighted text gets a brighter red so that it stands out against the selection
        // background.
        red.palette.setColor(QPalette::HighlightedText, colour.lighter(130));
        QProxyStyle::drawControl(element, &red, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

 private:
  QStringList titles_;
};

// Fills one menu level and calls itself for each submenu. The destructive list is shared by all
// levels, while the choice group belongs to a single call, which keeps the choices of separate
// submenus independent.
void fill(QMenu* menu, const QList<ClipMenuEntry>& entries, QStringList& destructive) {
  const double dpr = menu->devicePixelRatioF();
  QActionGroup* choice = nullptr;  // the menu's choice items, made with the first
  for (const ClipMenuEntry& e : entries) {
    switch (e.kind) {
      case ClipMenuEntry::Kind::Divider:
        menu->addSeparator();
        break;
      case ClipMenuEntry::Kind::Submenu: {
        QMenu* sub = menu->addMenu(e.title);
        fill(sub, e.entries, destructive);
        break;
      }
      case ClipMenuEntry::Kind::Item: {
        QAction* action = menu->addAction(e.title);
        if (!e.icon.isEmpty()) {
          const QColor colour = e.destructive ? kDestructive : menu->palette().color(QPalette::Text);
          const QPixmap icon = Icons::pixmap(e.icon, 14, colour, dpr);
          // A symbol that yields no pixmap leaves the entry with its text only.
          if (!icon.isNull()) action->setIcon(QIcon(icon));
        }
        action->setEnabled(e.enabled);
        if (e.checked) {
          // QActionGroup is exclusive by default, so checking one action unchecks the others. The
          // menu is its parent and deletes it.
          if (!choice) choice = new QActionGroup(menu);
          action->setCheckable(true);
          action->setChecked(*e.checked);
          choice->addAction(action);
        }
        if (e.destructive) destructive.append(e.title);
        // The action is copied into the closure because the entry list may be gone by the time of
        // the click. With the menu as context object, the connection ends when the menu is
        // destroyed.
        QObject::connect(action, &QAction::triggered, menu, [run = e.action] {
          // Calling an empty std::function throws, so an entry without an action does nothing
          // instead.
          if (run) run();
        });
        break;
      }
    }
  }
}

}  // namespace

QMenu* makeClipMenu(const QList<ClipMenuEntry>& entries, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setAccessibleName(QStringLiteral("Clip Menu"));
  QStringList destructive;
  fill(menu, entries, destructive);
  if (!destructive.isEmpty()) {
    auto* style = new DestructiveItemStyle(destructive);
    // QWidget::setStyle does not take ownership, so the menu is made the style's parent and the
    // two are destroyed together. Qt does not hand a widget's style down to its children, so this
    // covers the top level, where the ripple delete entry sits.
    style->setParent(menu);
    menu->setStyle(style);
  }
  return menu;
}

}  // namespace tovalen
