// Window-modal sheets: a sheet is shown inside its window over a dimmed backdrop, centred at the
// top. While it is up, clicks on the window behind it are swallowed, the window's keys and
// shortcuts are the sheet's (modal_overlay.h: Tab keeps the focus inside the sheet, no shortcut of
// the window fires, the focus rests on the sheet's first control that edits something, else on
// the sheet itself) and Escape closes it as its close button does. Sheets may stack; the newest is
// on top.
#pragma once

#include "ui/kit/modal_overlay.h"

#include <QPointer>

class QAbstractButton;

namespace tovalen {

class SheetHost : public ModalOverlay {
  Q_OBJECT
 public:
  /// Shows SHEET over WINDOW (its top-level window is used) and takes ownership of it.
  static SheetHost* present(QWidget* window, QWidget* sheet);
  /// The topmost sheet host over WINDOW's top-level window, or null.
  static SheetHost* current(QWidget* window);

  QWidget* sheet() const { return sheet_; }
  /// Where the sheet sits, in the host's (the window's) coordinates.
  QRect sheetGeometry() const;
  /// Closes the sheet: emits dismissed() once, hides the host and deletes it later.
  void dismiss();

  /// Makes BUTTON the close button of the sheet it is put in: Escape presses it (and does nothing
  /// while it is disabled or hidden). Escape in a sheet without one closes it with dismiss().
  static void setCloseButton(QAbstractButton* button);
  /// The sheet's close button, or null.
  QAbstractButton* closeButton() const;

  /// Gap between the window's top edge and the sheet.
  static constexpr int kTopGap = 0;
  /// Corner radius of the sheet's panel.
  static constexpr int kRadius = 10;

 signals:
  void dismissed();

 protected:
  QWidget* focusHome() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  SheetHost(QWidget* window, QWidget* sheet);
  void relayout();

  QPointer<QWidget> sheet_;
  bool dismissed_ = false;
};

}  // namespace tovalen
