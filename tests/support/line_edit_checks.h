// Checks of what a line edit shows, read from the edit's own cursor geometry.
#pragma once

#include <QFontMetricsF>
#include <QLineEdit>

namespace tovalen::test {

/// Whether EDIT shows its whole text: with the cursor after the last character, the first one
/// still starts inside the field (a line edit too narrow scrolls its start out of view).
inline bool showsWholeText(QLineEdit* edit) {
  edit->end(false);
  const double right = edit->inputMethodQuery(Qt::ImCursorRectangle).toRectF().center().x();
  const double left = right - QFontMetricsF(edit->font()).horizontalAdvance(edit->text());
  return left >= 0 && right <= edit->width();
}

}  // namespace tovalen::test
