#include "ui/editor/about_sheet.h"

#include "ui/editor/shell_look.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/sheet_header.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovalen {
namespace {

constexpr qreal kCardRadius = 16;

// The glossy card: three fills, then a border stroked inside the shape, softened by one point.
class InfoCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The layers are painted bottom to top, and each is blended over the one before: dark base,
  // faint blue tint, white gloss, border. The card's corners outside the rounded shape are left
  // unpainted, so the sheet shows there.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(r, kCardRadius, kCardRadius);

    QLinearGradient base(r.topLeft(), r.bottomLeft());
    base.setColorAt(0, QColor::fromRgbF(0.18f, 0.18f, 0.18f));
    base.setColorAt(1, QColor::fromRgbF(0.04f, 0.04f, 0.04f));
    p.fillPath(shape, base);
    p.fillPath(shape, QColor::fromRgbF(0.39f, 0.82f, 1.0f, 0.06f));
    // The gloss falls from 28% white at the top to 5% at 0.3 of the height and to nothing at 0.55.
    // The last stop repeats zero so the lower part stays clear.
    QLinearGradient gloss(r.topLeft(), r.bottomLeft());
    gloss.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.28f));
    gloss.setColorAt(0.3, QColor::fromRgbF(1, 1, 1, 0.05f));
    gloss.setColorAt(0.55, QColor::fromRgbF(1, 1, 1, 0));
    gloss.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    p.fillPath(shape, gloss);

    // The border: 1.5 points inside the edge, drawn twice at a half-point offset for its blur.
    QLinearGradient rim(r.topLeft(), r.bottomLeft());
    rim.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.55f));
    rim.setColorAt(0.3, QColor::fromRgbF(0.39f, 0.82f, 1.0f, 0.7f));
    rim.setColorAt(1, QColor::fromRgbF(0.39f, 0.82f, 1.0f, 0.2f));
    // A pen is centred on its path, so with a width of 1.5 the first pass covers 0 to 1.5 points
    // from the edge and the second 0.5 to 2. The overlap gets both opacities, while the outer and
    // inner half points get one each, which makes the soft edge. Nothing reaches outside the card,
    // where the widget would clip it.
    for (const qreal inset : {0.75, 1.25}) {
      QPen pen(QBrush(rim), 1.5);
      p.setPen(pen);
      p.setOpacity(inset < 1 ? 0.7 : 0.3);
      const QRectF inner = r.adjusted(inset, inset, -inset, -inset);
      // Reducing the radius by the inset (16 to 15.25, then 14.75) keeps the strokes' corners
      // concentric with the card's.
      p.drawRoundedRect(inner, kCardRadius - inset, kCardRadius - inset);
    }
  }
};

}  // namespace

AboutSheet::AboutSheet(const std::optional<QString>& version, const std::optional<QString>& build,
                       const std::optional<QString>& copyright, QWidget* parent)
    : QWidget(parent),
      version_(version.value_or(QStringLiteral("\u2014"))),
      build_(build.value_or(QStringLiteral("\u2014"))),
      copyright_(copyright.value_or(kBuiltInCopyright)) {
  setObjectName(QStringLiteral("aboutSheet"));
  setAccessibleName(QStringLiteral("About Tovalen Video"));
  setFixedWidth(kWidth);
  // paintEvent fills the whole sheet itself.
  setAutoFillBackground(false);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* closeRow = new QHBoxLayout();
  closeRow->setContentsMargins(16, 16, 16, 16);
  closeRow->addStretch(1);
  QAbstractButton* close = SheetHeader::newCloseButton(this);
  close->setObjectName(QStringLiteral("aboutCloseButton"));
  connect(close, &QAbstractButton::clicked, this, &AboutSheet::dismissRequested);
  closeButton_ = close;
  closeRow->addWidget(close);
  column->addLayout(closeRow);

  auto* cardColumn = new QVBoxLayout();
  // These margins also leave room for the shadow, which blurs by 16 and is shifted down by 4: it
  // needs about 20 below, where there are 32, and 16 at the sides, where there are 24. Above the
  // card, the close row's bottom margin serves. A larger blur or offset needs larger margins.
  cardColumn->setContentsMargins(24, 0, 24, 32);
  auto* card = new InfoCard(this);
  card->setObjectName(QStringLiteral("aboutCard"));
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.45f));
  shadow->setBlurRadius(16);
  shadow->setOffset(0, 4);
  card->setGraphicsEffect(shadow);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(32, 32, 32, 32);
  rows->setSpacing(14);

  auto* title = new QHBoxLayout();
  title->addWidget(look::brandTitle(40, QStringLiteral("Video"), look::systemFont(26, QFont::Black), 6, card), 0,
                   Qt::AlignHCenter);
  rows->addLayout(title);

  auto* versions = new QVBoxLayout();
  versions->setSpacing(4);
  // The labels read the members, not the constructor's arguments, because only the members have
  // the fallbacks filled in.
  QLabel* versionLabel = look::textLabel(QStringLiteral("Version ") + version_,
                               look::textFont(look::TextStyle::subheadline, QFont::Medium), Qt::white, card);
  versionLabel->setObjectName(QStringLiteral("aboutVersion"));
  QFont digits = look::textFont(look::TextStyle::caption);
  digits.setStyleHint(QFont::Monospace);
  QLabel* buildLabel = look::textLabel(QStringLiteral("Build ") + build_, digits, look::secondaryText(), card);
  buildLabel->setObjectName(QStringLiteral("aboutBuild"));
  versions->addWidget(versionLabel, 0, Qt::AlignHCenter);
  versions->addWidget(buildLabel, 0, Qt::AlignHCenter);
  rows->addLayout(versions);

  QLabel* copyrightLabel = look::textLabel(copyright_, look::textFont(look::TextStyle::caption), QColor(235, 235, 245, 92), card);
  copyrightLabel->setObjectName(QStringLiteral("aboutCopyright"));
  copyrightLabel->setWordWrap(true);
  copyrightLabel->setAlignment(Qt::AlignHCenter);
  copyrightLabel->setContentsMargins(0, 4, 0, 0);
  rows->addWidget(copyrightLabel);

  cardColumn->addWidget(card);
  column->addLayout(cardColumn);
}

void AboutSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::sheetBackground());
}

}  // namespace tovalen
