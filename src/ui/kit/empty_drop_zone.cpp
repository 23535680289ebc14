/*
 * Builds the placeholder's column of widgets and paints the dashed outline around it. A click on
 * the button runs the callback handed to the constructor. The drag-over state is a single flag
 * from which the outline and fill colours are worked out at each paint, so a change only recolours
 * the symbol and asks for a repaint. Painting goes from the fill to the outline to the child
 * halos, and Qt then paints the children on top.
 */
#include "ui/kit/empty_drop_zone.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass.h"
#include "ui/kit/halo.h"
#include "ui/kit/icons.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tovalen {

namespace {
QColor gray(double a) { return NamedColor::withOpacity(NamedColor::gray(), a); }

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(text);
  label->setFont(font);
  // Plain text keeps a translation that contains angle brackets from being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  // Works on a copy of the label's palette, so the other colour roles stay as they were;
  // WindowText is the role a label draws its text with.
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  return label;
}
}  // namespace

EmptyDropZoneView::EmptyDropZoneView(std::function<void()> onImportTapped, QWidget* parent)
    : QWidget(parent), onImportTapped_(std::move(onImportTapped)) {
  KitAccessibility::ensure();
  setAcceptDrops(false);
  setMaximumWidth(kMaxWidth);
  setAccessibleName(tr("Start Creating"));
  GlassHalo::setPaintsChildHalos(this);

  icon_ = new Icons::IconView(QStringLiteral("film.stack"), 64, gray(0.6), nullptr, Icons::Weight::Light);
  title_ = textLabel(tr("Start Creating"), KitFont::style(TextStyle::Title2), Qt::white);
  // The text style gives 17 pixels at normal weight; reading the font back changes the weight and
  // keeps the size.
  QFont titleFont = title_->font();
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  hint_ = textLabel(tr("Drag and drop video clips, audio, or images here to begin."),
                    KitFont::style(TextStyle::Subheadline), NamedColor::gray());
  import_ = new GlassChipButton(QStringLiteral("plus"), tr("Import Media"), KitFont::system(15, QFont::DemiBold),
                                NamedColor::cyan());
  connect(import_, &QAbstractButton::clicked, this, [this] {
    // Calling an empty std::function throws, so without a callback the click does nothing.
    if (onImportTapped_) onImportTapped_();
  });

  // This layout belongs to no widget yet. The two labels become children of the zone when
  // addLayout() nests it in the column, which is installed on the zone.
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  texts->addWidget(title_);
  texts->addWidget(hint_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(16);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  column->addLayout(texts);
  // With the column's spacing of 16 before and after it, the button stands 16 + 10 + 16 = 42 below
  // the texts.
  auto* spacer = new QWidget;  // a fixed 10 between the texts and the button, besides the gaps
  spacer->setFixedHeight(10);
  column->addWidget(spacer);
  column->addWidget(import_, 0, Qt::AlignHCenter);
}

void EmptyDropZoneView::setTargeted(bool targeted) {
  if (targeted == isTargeted_) return;
  isTargeted_ = targeted;
  icon_->setColour(targeted ? NamedColor::appAccent() : gray(0.6));
  update();
}

QColor EmptyDropZoneView::outlineColour() const { return isTargeted_ ? NamedColor::appAccent() : gray(0.3); }

QColor EmptyDropZoneView::fillColour() const {
  return isTargeted_ ? NamedColor::withOpacity(NamedColor::appAccent(), 0.1) : QColor(Qt::transparent);
}

void EmptyDropZoneView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The outline straddles the rounded rectangle's edge; one pixel in keeps its outer half visible.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QPainterPath shape = glass::roundedRect(r, 16);
  p.fillPath(shape, fillColour());
  // Flat caps keep the dashes at their nominal length; square ones would add 1 at each end and
  // turn 8 on, 8 off into 10 on, 6 off.
  QPen pen(outlineColour(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
  pen.setMiterLimit(10);
  pen.setDashPattern({4, 4});  // in pen widths: 8 on, 8 off
  pen.setDashOffset(0);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(shape);
  GlassHalo::paintChildHalos(this, p);
}

}  // namespace tovalen
