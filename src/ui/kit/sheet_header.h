// The title row of a modal sheet: the brand word, an optional symbol and the title inside one
// cyan glass chip, and a close button at the trailing edge (padding 20 all round).
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace tovalen {

class BrandTitle;
class GlassChip;
class IconButton;

class SheetHeader : public QWidget {
  Q_OBJECT
 public:
  SheetHeader(const QString& title, std::optional<QString> icon, std::function<void()> dismiss,
              QWidget* parent = nullptr);

  QString title() const { return title_; }
  std::optional<QString> icon() const { return icon_; }
  BrandTitle* brandTitle() const { return brandTitle_; }
  GlassChip* chip() const { return chip_; }
  IconButton* closeButton() const { return close_; }

  /// A sheet's close button: the symbol "xmark.circle.fill" at the size of the title-2 text style
  /// in the secondary colour, named "Close", and the close button of its sheet to Escape
  /// (SheetHost::setCloseButton). The header makes its own with it; a sheet without a header may.
  static IconButton* newCloseButton(QWidget* parent = nullptr);

 private:
  QString title_;
  std::optional<QString> icon_;
  std::function<void()> dismiss_;
  BrandTitle* brandTitle_;
  GlassChip* chip_;
  IconButton* close_;
};

}  // namespace tovalen
