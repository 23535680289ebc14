// How the editor window's own painted widgets present themselves to assistive technology: the
// timeline's resize handle as a separator (the role a splitter's handle has on the desktop) and
// the composition-error banner as an alert, the top bar as a tool bar that also holds the
// popovers it shows.
#pragma once

namespace tovalen::EditorAccessibility {

/// Installs the editor's accessibility factory once; the widgets call it when they are made.
void ensure();

}  // namespace tovalen::EditorAccessibility
