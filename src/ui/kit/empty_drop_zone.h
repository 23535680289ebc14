// The placeholder the preview area shows while the timeline is empty: a large film symbol, the
// invitation "Start Creating" with a hint, and an "Import Media" button in a glass chip, inside
// a dashed rounded outline. It takes no drops itself (they reach the preview area around it) and
// is at most 500 wide; the caller centres it.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace tovalen {

class GlassChipButton;
namespace Icons {
class IconView;
}

class EmptyDropZoneView : public QWidget {
  Q_OBJECT
 public:
  explicit EmptyDropZoneView(std::function<void()> onImportTapped, QWidget* parent = nullptr);

  /// The drag-over highlight: accent symbol, accent outline and a faint accent fill. Nothing in
  /// the zone sets it; the surrounding drop target may, while files are dragged over it.
  void setTargeted(bool targeted);
  bool isTargeted() const { return isTargeted_; }

  GlassChipButton* importButton() const { return import_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* hintLabel() const { return hint_; }
  Icons::IconView* icon() const { return icon_; }
  QColor outlineColour() const;
  QColor fillColour() const;

  static constexpr int kMaxWidth = 500;
  static constexpr int kPadding = 60;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<void()> onImportTapped_;
  bool isTargeted_ = false;
  Icons::IconView* icon_;
  QLabel* title_;
  QLabel* hint_;
  GlassChipButton* import_;
};

}  // namespace tovalen
