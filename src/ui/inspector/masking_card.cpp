#include "ui/inspector/masking_card.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tovalen {

using namespace inspectorlook;

namespace {

const QString kStep = QStringLiteral("Update AI Masking");

QLabel* caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(KitFont::style(TextStyle::Caption));
  return label;
}

void colour(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, c);
  w->setPalette(pal);
}

}  // namespace

MaskingCard::MaskingCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = cardColumn(this, 8);

  enable_ = new QCheckBox(QStringLiteral("Enable Auto-Masking"));
  enable_->setFont(KitFont::system(12, QFont::Medium));
  colour(enable_, Theme::accent());
  connect(enable_, &QCheckBox::toggled, this, [this](bool on) { setAutoMaskingEnabled(on); });
  auto* chipRow = new QWidget;
  auto* chipLayout = new QHBoxLayout(chipRow);
  chipLayout->setContentsMargins(0, 0, 0, 0);
  chipLayout->setSpacing(4);
  chipLayout->addWidget(enable_);
  auto* chip = new GlassChip(chipRow, NamedColor::cyan());
  chip->setAccessibleName(QStringLiteral("Auto-Masking"));
  column->addWidget(chip);

  options_ = new QWidget(this);
  auto* optionColumn = new QVBoxLayout(options_);
  optionColumn->setContentsMargins(0, 0, 0, 0);
  optionColumn->setSpacing(8);
  auto maskRow = [&](const QString& name, ShadowButton*& b, QLabel*& label, std::function<void()> action) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    b = new ShadowButton(NamedColor::blue(), 14, true, std::move(action), QString(), name);
    b->setCheckable(true);
    label = caption(name);
    row->addWidget(b);
    row->addWidget(label);
    row->addStretch(1);
    optionColumn->addLayout(row);
  };
  maskRow(QStringLiteral("Mask Faces"), faces_, facesCaption_, [this] { toggleMaskFaces(); });
  maskRow(QStringLiteral("Mask Text & Plates"), text_, textCaption_, [this] { toggleMaskText(); });

  auto* removal = new QVBoxLayout;
  removal->setSpacing(4);
  QLabel* heading = caption(QStringLiteral("Subject Removal"));
  colour(heading, NamedColor::secondary());
  removal->addWidget(heading);
  auto* modeRow = new QHBoxLayout;
  modeRow->setSpacing(4);
  const QString titles[] = {QStringLiteral("Off"), QStringLiteral("BG"), QStringLiteral("FG")};
  for (int mode = 0; mode < 3; ++mode) {
    GlowingProButton* b = button(titles[mode], 48, 24, 11);
    b->setCheckable(true);
    connect(b, &QAbstractButton::clicked, this, [this, mode] { setSubjectRemovalMode(mode); });
    modeRow->addWidget(b);
    modes_.append(b);
  }
  modeRow->addStretch(1);
  removal->addLayout(modeRow);
  optionColumn->addLayout(removal);
  column->addWidget(options_);
  refresh(context);
}

void MaskingCard::refresh(const InspectorContext& context) {
  const EditorTrack& p = context.primary;
  targets_ = context.plan.maskableIDs;
  maskFaces_ = p.maskFaces;
  maskText_ = p.maskText;
  if (enable_->isChecked() != p.requiresAutoMasking) {
    const QSignalBlocker quiet(enable_);
    enable_->setChecked(p.requiresAutoMasking);
  }
  options_->setVisible(p.requiresAutoMasking);
  auto showFlag = [](ShadowButton* b, QLabel* label, bool on, const QString& onSymbol, const QString& offSymbol) {
    b->setTintColor(on ? NamedColor::cyan() : NamedColor::blue());
    b->setSymbol(on ? onSymbol : offSymbol, on ? NamedColor::cyan() : QColor(Qt::white));
    if (b->isChecked() != on) b->setChecked(on);
    colour(label, on ? QColor(Qt::white) : NamedColor::secondary());
  };
  showFlag(faces_, facesCaption_, p.maskFaces, QStringLiteral("face.smiling.inverse"), QStringLiteral("face.smiling"));
  showFlag(text_, textCaption_, p.maskText, QStringLiteral("text.badge.checkmark"), QStringLiteral("text.badge.xmark"));
  const int mode = p.removeBackground() ? 1 : p.removeForeground() ? 2 : 0;
  for (int i = 0; i < modes_.size(); ++i) {
    const bool current = i == mode;
    modes_[i]->setTintColor(current ? NamedColor::cyan() : NamedColor::blue());
    modes_[i]->setLabelColour(current ? QColor(Qt::white) : NamedColor::secondary());
    if (modes_[i]->isChecked() != current) modes_[i]->setChecked(current);
  }
}

void MaskingCard::writeTargets(const std::function<void(EditorTrack&)>& fn) {
  if (targets_.isEmpty()) return;
  // One press is one step over all its targets (ids that no longer name a track are skipped),
  // and one rebuild.
  const QList<QUuid> targets = targets_;  // the refresh after the first write replaces targets_
  engine_.beginEditGesture(kStep);
  for (const QUuid& id : targets) engine_.gestureUpdateTrack(id, fn);
  engine_.endEditGesture();
}

void MaskingCard::setAutoMaskingEnabled(bool on) {
  writeTargets([on](EditorTrack& t) { t.requiresAutoMasking = on; });
}

void MaskingCard::toggleMaskFaces() {
  const bool value = !maskFaces_;
  writeTargets([value](EditorTrack& t) { t.maskFaces = value; });
}

void MaskingCard::toggleMaskText() {
  const bool value = !maskText_;
  writeTargets([value](EditorTrack& t) { t.maskText = value; });
}

void MaskingCard::setSubjectRemovalMode(int mode) {
  writeTargets([mode](EditorTrack& t) {
    t.setRemoveBackground(mode == 1);
    t.setRemoveForeground(mode == 2);
  });
}

}  // namespace tovalen
