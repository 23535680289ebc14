#include "ui/inspector/image_cards.h"

#include "engine/nolt_editor_engine.h"
#include "model/enum_traits.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/glowing_button.h"

#include <QHBoxLayout>

namespace tovalen {

QString ImageFitCard::helpText(ImageFitMode mode) {
  switch (mode) {
    case ImageFitMode::fit: return QStringLiteral("Preserve aspect ratio; largest size that fits entirely inside the canvas.");
    case ImageFitMode::fill: return QStringLiteral("Preserve aspect ratio; cover the entire canvas (overflow is clipped).");
    case ImageFitMode::stretch:
      return QStringLiteral("Fill the canvas exactly, ignoring aspect ratio (may distort the image).");
    case ImageFitMode::actualSize: return QStringLiteral("Use the image's native pixel size. No scaling applied.");
  }
  return {};
}

ImageFitCard::ImageFitCard(const InspectorContext& context) : engine_(context.engine) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (const auto& entry : EnumTraits<ImageFitMode>::cases) {
    const ImageFitMode mode = entry.first;
    GlowingProButton* b = inspectorlook::button(displayName(mode), 0, 26, 11);
    b->setToolTip(helpText(mode));
    // Every selected picture in one step.
    connect(b, &QAbstractButton::clicked, this, [this, mode] { engine_.setImageFit(mode, targets_); });
    buttons_.append(b);
    row->addWidget(b);
  }
  refresh(context);
}

void ImageFitCard::refresh(const InspectorContext& context) {
  targets_ = context.plan.imageIDs;
  for (qsizetype i = 0; i < buttons_.size(); ++i) {
    const ImageFitMode mode = EnumTraits<ImageFitMode>::cases[size_t(i)].first;
    // Highlighted for one clip only, when its stored mode is this one.
    inspectorlook::markChoice(buttons_[i], !context.plan.isMulti && context.primary.imageFitMode == mode);
  }
}

}  // namespace tovalen
