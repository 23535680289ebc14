/*
 * Shows the primary clip's place in the stacking order and turns button presses into layer calls
 * on the engine. refresh() takes the ids to act on from the context, and the click handlers read
 * them at the moment of the press, so a press acts on the selection as of the last refresh. The
 * handlers change no label themselves; new values come in with the next refresh().
 */
#include "ui/inspector/layers_card.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovalen {

using namespace inspectorlook;

namespace {

// The button is given a symbol and no text, so NAME is what tells the two arrows apart for
// assistive technology.
GlowingProButton* arrow(const QString& symbol, const QString& name) {
  auto* b = new GlowingProButton(NamedColor::cyan(), 32, 24, 12);
  b->setSymbol(symbol);
  b->setAccessibleName(name);
  return b;
}

}  // namespace

LayersCard::LayersCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = cardColumn(this, 8);

  auto* first = new QHBoxLayout;
  first->addWidget(rowLabel(QStringLiteral("Row")));
  first->addStretch(1);
  index_ = new QLabel;
  index_->setTextFormat(Qt::PlainText);
  QFont digits = KitFont::system(11, QFont::Medium);
  index_->setFont(digits);
  first->addWidget(index_);
  down_ = arrow(QStringLiteral("arrow.down"), QStringLiteral("Layer Down"));
  up_ = arrow(QStringLiteral("arrow.up"), QStringLiteral("Layer Up"));
  first->addWidget(down_);
  first->addSpacing(8);
  first->addWidget(up_);
  column->addLayout(first);
  // The flag is the direction: true moves the targets down, false up.
  connect(down_, &QAbstractButton::clicked, this, [this] { engine_.moveLayer(targets_, true); });
  connect(up_, &QAbstractButton::clicked, this, [this] { engine_.moveLayer(targets_, false); });

  toBack_ = button(QStringLiteral("To Back"), 104, 28, 12);
  toFront_ = button(QStringLiteral("To Front"), 104, 28, 12);
  column->addLayout(row(8, {toBack_, toFront_}));
  connect(toBack_, &QAbstractButton::clicked, this, [this] { engine_.sendToBack(targets_); });
  connect(toFront_, &QAbstractButton::clicked, this, [this] { engine_.bringToFront(targets_); });

  // A widget of its own, not a bare layout like the rows above, so that refresh() can hide both
  // buttons at once.
  swapRow_ = new QWidget(this);
  sendBack_ = button(QStringLiteral("Send Back"), 104, 28, 12);
  bringForward_ = button(QStringLiteral("Bring Forw."), 104, 28, 12);
  bringForward_->setAccessibleName(QStringLiteral("Bring Forward"));
  row(8, {sendBack_, bringForward_}, swapRow_);
  column->addWidget(swapRow_);
  connect(sendBack_, &QAbstractButton::clicked, this, [this] { engine_.sendBackward(primaryID_); });
  connect(bringForward_, &QAbstractButton::clicked, this, [this] { engine_.bringForward(primaryID_); });
  refresh(context);
}

void LayersCard::refresh(const InspectorContext& context) {
  const EditorTrack& p = context.primary;
  const bool multi = context.plan.isMulti;
  primaryID_ = p.id();
  // One clip gives a set of just its id; a multi-selection of three gives three ids and the text
  // "3 clips".
  targets_ = multi ? context.engine.selectedTrackIDs() : QSet<QUuid>{p.id()};
  QPalette pal = index_->palette();
  if (multi) {
    index_->setText(QString::number(context.engine.selectedTrackIDs().size()) + QStringLiteral(" clips"));
    pal.setColor(QPalette::WindowText, NamedColor::secondary());
  } else {
    index_->setText(QStringLiteral("Z-Index ") + QString::number(p.layerIndex));
    pal.setColor(QPalette::WindowText, Theme::textPrimary());
  }
  index_->setPalette(pal);
  toBack_->setToolTip(multi ? QStringLiteral("Send all selected clips behind every other clip")
                            : QStringLiteral("Send this clip behind every other clip"));
  toFront_->setToolTip(multi ? QStringLiteral("Bring all selected clips in front of every other clip")
                             : QStringLiteral("Bring this clip in front of every other clip"));
  // The primary alone decides this, even in a multi-selection, because the swap buttons act on
  // primaryID_ and not on targets_.
  swapRow_->setVisible(p.isVideoClip());
}

}  // namespace tovalen
