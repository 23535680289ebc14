// Text fields that show their whole value: a field is widened to its text, between a least and a
// largest width, whenever its text changes (set by the program or typed). A text wider than the
// largest width shows its end, as a line edit does with the cursor there, and the whole text as
// the field's tooltip.
#pragma once

class QLineEdit;
class QWidget;

namespace tovalen::TextFieldFit {

/// The width EDIT needs to show its whole current text, frame and margins included.
int neededWidth(const QLineEdit* edit);

/// Keeps EDIT fitting its text from now on: the fixed width of SIZED (EDIT itself, or the frame
/// EDIT is laid out in, whose margins are added) between MINWIDTH and MAXWIDTH.
void keepFitting(QLineEdit* edit, int minWidth, int maxWidth, QWidget* sized = nullptr);

}  // namespace tovalen::TextFieldFit
