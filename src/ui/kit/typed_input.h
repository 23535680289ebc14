// Which key presses a focused control keeps for itself, so that a window's own keys (the
// timeline's letters and arrows, Delete) leave them to it: a control that edits text keeps the
// keys it edits with, and a control that picks among entries by typing (a combo box, a list)
// keeps the characters of its type-ahead and the keys that move its choice.
#pragma once

class QKeyEvent;
class QWidget;

namespace tovalen {

/// True when W edits typed text: line and text edits, spin boxes, editable combo boxes and
/// widgets that take input-method text.
bool takesTypedText(const QWidget* w);

/// True when W picks among entries by typing (a combo box, a list, a tree or a table) and EVENT,
/// pressed without Ctrl, Alt or Meta, is a key it acts on: a printable character, or a key that
/// moves its choice (Up, Down, Page Up, Page Down, Home, End; in a list, a tree or a table also
/// Left and Right).
bool choosesByTyping(const QWidget* w, const QKeyEvent& event);

}  // namespace tovalen
