// The padding every toolbar group puts around its row: 4 px on the leading and trailing edges,
// 2 px on the top and bottom. Nothing else (no background, border or font).
#pragma once

#include <QMargins>

namespace tovalen {

struct ToolbarGroupStyle {
  static constexpr int horizontalPadding = 4;
  static constexpr int verticalPadding = 2;

  /// The content margins of a group's row (left, top, right, bottom).
  static constexpr QMargins margins() {
    return QMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
  }
  /// Applies the padding to LAYOUT (any layout with setContentsMargins).
  template <class Layout>
  static void apply(Layout& layout) {
    layout.setContentsMargins(margins());
  }
};

}  // namespace tovalen
