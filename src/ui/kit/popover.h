// A popover: a small dark panel with an arrow, shown as a pop-up under an anchor button with the
// arrow's tip at the button's bottom edge. Clicking outside or Escape closes it; closed() is
// emitted however it closes, so the owner can clear its own "shown" flag there.
#pragma once

#include <QPointer>
#include <QWidget>

namespace tovalen {

class Popover : public QWidget {
  Q_OBJECT
 public:
  /// A popover around CONTENT (it takes ownership); PARENT is usually the anchor's window.
  explicit Popover(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  /// Shows the popover under ANCHOR (kept on ANCHOR's screen).
  void showFor(QWidget* anchor);
  /// The arrow's tip in global coordinates, after showFor().
  QPoint arrowTip() const { return mapToGlobal(QPoint(arrowX_, 0)); }

  static constexpr int kArrowHeight = 9;
  static constexpr int kArrowHalfWidth = 10;
  static constexpr int kRadius = 10;
  static constexpr int kPadding = 10;

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QWidget* content_;
  int arrowX_ = 0;
};

}  // namespace tovalen
