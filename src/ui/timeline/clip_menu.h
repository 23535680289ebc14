// The context menu of a timeline clip, as a plain list of entries derived from the clicked clip
// and the engine at the moment the menu opens (clipMenuEntries), and the QMenu made from it
// (makeClipMenu).
//
// Groups, each closed by a divider that shows exactly when its group does: transitions and
// pan-and-zoom (visual clips), the image items (image clips), the story request (text clips),
// "Detach Audio" (linked clips); then split, join, snap, duplicate; the two shifts and lane
// selection; mute; "Delete Selected (n clips)" (two or more selected); the two deletes; and
// "Insert Gap at Playhead" last. "Split at Playhead" is enabled only while the playhead lies
// strictly inside the clip; "Ripple Delete (Close Gap)" is the one destructive entry, drawn red.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace tovalen {

class TimelineCommands;

struct ClipMenuEntry {
  enum class Kind { Item, Submenu, Divider };
  Kind kind = Kind::Item;
  QString title;
  QString icon;  ///< symbol name; empty for none
  bool enabled = true;
  bool destructive = false;
  std::function<void()> action;  ///< an item's work
  QList<ClipMenuEntry> entries;  ///< a submenu's entries
  /// An item of a choice (the picture's fit): checkable, checked while it is the current one. The
  /// choice items of one submenu are exclusive.
  std::optional<bool> checked;

  static ClipMenuEntry item(QString title, QString icon, std::function<void()> action);
  /// An item of a choice, CURRENT or not.
  static ClipMenuEntry choice(QString title, bool current, std::function<void()> action);
  static ClipMenuEntry submenu(QString title, QList<ClipMenuEntry> entries);
  static ClipMenuEntry divider();
};

/// The entries of CLIP's menu, with actions on COMMANDS.
QList<ClipMenuEntry> clipMenuEntries(TimelineCommands& commands, const EditorTrack& clip);

/// A QMenu showing ENTRIES (the caller owns it); the destructive entry is drawn red.
QMenu* makeClipMenu(const QList<ClipMenuEntry>& entries, QWidget* parent);

}  // namespace tovalen
