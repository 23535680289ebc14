/*
 * Connects two small cards to the engine through the id of the primary track. Each refresh()
 * stores that id, and the callbacks read it when they run, so a reused card acts on the clip it
 * was last given. The beauty slider wraps its changes in an edit gesture, while the caption under
 * it follows the intensity through showCaption(). The layout card only hands a stored preference
 * back to the engine.
 */
#include "ui/inspector/beauty_layout_cards.h"

#include "engine/nolt_editor_engine.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/icons.h"
#include "ui/kit/motion.h"
#include "ui/kit/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace tovalen {

BeautyFilterCard::BeautyFilterCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 0);
  intensity_ = new GradingSlider(QStringLiteral("Intensity"), context.primary.beautyIntensity, 0, 1);
  // One drag is one step; the preview shows the new strength once the drag is released.
  intensity_->onEditingBegan = [this] { engine_.beginEditGesture(QStringLiteral("Update Beauty Filter")); };
  // The value is copied into the edit, and the gesture opened by onEditingBegan must still be
  // running when this is called.
  intensity_->onChanged = [this](float value) {
    engine_.gestureUpdateTrack(trackID_, [value](EditorTrack& t) { t.beautyIntensity = value; });
  };
  intensity_->onEditingEnded = [this] { engine_.endEditGesture(); };
  column->addWidget(intensity_);

  caption_ = new QWidget(this);
  auto* row = new QHBoxLayout(caption_);
  row->setContentsMargins(0, 2, 0, 0);
  row->setSpacing(6);
  row->addWidget(new Icons::IconView(QStringLiteral("sparkles"), 10, Theme::accent()));
  auto* text = new QLabel(QStringLiteral("Skin smooth · Brighten · Eye sharpen"));
  text->setTextFormat(Qt::PlainText);
  text->setFont(KitFont::system(10));
  QPalette pal = text->palette();
  pal.setColor(QPalette::WindowText, NamedColor::secondary());
  text->setPalette(pal);
  row->addWidget(text);
  row->addStretch(1);
  column->addSpacing(6);
  column->addWidget(caption_);
  // A child widget has no opacity of its own, so the fade drives this effect; setGraphicsEffect()
  // makes the caption its owner.
  captionOpacity_ = new QGraphicsOpacityEffect(caption_);
  captionOpacity_->setOpacity(1);
  caption_->setGraphicsEffect(captionOpacity_);
  fade_ = new QPropertyAnimation(captionOpacity_, "opacity", this);
  fade_->setDuration(200);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  // The caption can be hidden only once its fade out has ended, or it would vanish at the first
  // frame. stop() does not emit finished(), so an interrupted fade does not come through here.
  connect(fade_, &QPropertyAnimation::finished, this, [this] {
    if (!captionShown_) {
      caption_->setVisible(false);
      captionOpacity_->setOpacity(1);
    }
  });
  // Set before refresh() so that showCaption() finds no change and a new card starts without a
  // fade: at intensity 0.4 the flag is already true and the call returns at once.
  captionShown_ = context.primary.beautyIntensity > 0;
  caption_->setVisible(captionShown_);
  refresh(context);
}

void BeautyFilterCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  intensity_->setValue(context.primary.beautyIntensity);
  showCaption(context.primary.beautyIntensity > 0);
}

void BeautyFilterCard::showCaption(bool shown) {
  if (shown == captionShown_) return;
  captionShown_ = shown;
  // The caption comes and goes with a fade of 0.2 s, ease in and out.
  fade_->stop();
  // Jumps straight to the end state when nothing would be seen moving. The opacity goes back to 1
  // because a fade stopped at 0.4 would otherwise leave the caption half transparent.
  if (!ButtonMotion::animationsEnabled() || !isVisible()) {
    captionOpacity_->setOpacity(1);
    caption_->setVisible(shown);
    return;
  }
  caption_->setVisible(true);
  // Starting from the present opacity lets a reversed fade go on without a jump: a fade out
  // stopped at 0.4 runs back from 0.4 to 1.
  fade_->setStartValue(captionOpacity_->opacity());
  fade_->setEndValue(shown ? 1.0 : 0.0);
  fade_->start();
}

SmartLayoutCard::SmartLayoutCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 0);
  swap_ = inspectorlook::button(QStringLiteral("Swap Positions"), 0, 28, 12);
  swap_->setToolTip(QStringLiteral("Swap positions with the overlapping track"));
  // The button chooses no new layout: it passes the clip's own preference, as of the last
  // refresh().
  connect(swap_, &QAbstractButton::clicked, this, [this] { engine_.applyLayout(trackID_, layout_); });
  column->addWidget(swap_);
  refresh(context);
}

void SmartLayoutCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  layout_ = context.primary.layoutPreference;
}

}  // namespace tovalen
