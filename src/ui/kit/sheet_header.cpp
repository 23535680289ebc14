/*
 * Lays out a sheet's title row and connects its close button to the caller's dismiss callback. The
 * button comes from newCloseButton(), which also marks it for SheetHost, so a click and Escape end
 * in the same callback.
 */
#include "ui/kit/sheet_header.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/brand_title.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/sheet_host.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>

namespace tovalen {

SheetHeader::SheetHeader(const QString& title, std::optional<QString> icon, std::function<void()> dismiss,
                         QWidget* parent)
    : QWidget(parent), title_(title), icon_(std::move(icon)), dismiss_(std::move(dismiss)) {
  KitAccessibility::ensure();
  // Reads the icon_ member because the icon parameter has already been moved from.
  brandTitle_ = new BrandTitle(20, icon_.value_or(QString()), KitFont::system(13, QFont::DemiBold), title_,
                               KitFont::system(14, QFont::Black), 4);
  chip_ = new GlassChip(brandTitle_, NamedColor::cyan());
  close_ = newCloseButton();
  // The callback may be empty, and calling an empty std::function throws, hence the test.
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(8);
  // The chip and the button were made without a parent; adding them to the row, which is installed
  // on the header, makes them its children.
  row->addWidget(chip_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(close_, 0, Qt::AlignVCenter);
  setAccessibleName(title_);
}

IconButton* SheetHeader::newCloseButton(QWidget* parent) {
  // The close glyph at the size of the title-2 text style.
  auto* close = new IconButton(QStringLiteral("xmark.circle.fill"), 20, NamedColor::secondary(), tr("Close"), parent);
  SheetHost::setCloseButton(close);
  return close;
}

}  // namespace tovalen
