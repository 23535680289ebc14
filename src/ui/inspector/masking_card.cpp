/*
 * Shows the masking settings of the primary clip and writes each change to all the clips in
 * targets_. refresh() carries values from the context into the controls; the toggles and the mode
 * buttons send presses the other way, through writeTargets(), which wraps them in one edit gesture
 * on the engine. What is shown comes from one clip but what is written goes to several, so clips
 * whose settings differed end up with the same value after a press.
 */
#include "ui/inspector/masking_card.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/choice_group.h"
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

// Only the text colour changes: the widget's own palette is copied, altered and set again.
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
  enableToggle_ = new CheckToggle(enable_);
  connect(enableToggle_, &CheckToggle::toggled, this, &MaskingCard::setAutoMaskingEnabled);
  auto* chipRow = new QWidget;
  auto* chipLayout = new QHBoxLayout(chipRow);
  chipLayout->setContentsMargins(0, 0, 0, 0);
  chipLayout->setSpacing(4);
  chipLayout->addWidget(enable_);
  auto* chip = new GlassChip(chipRow, NamedColor::cyan());
  chip->setAccessibleName(QStringLiteral("Auto-Masking"));
  column->addWidget(chip);

  // Holds everything below the enabling chip, so that refresh() can hide it as one while
  // auto-masking is off.
  options_ = new QWidget(this);
  auto* optionColumn = new QVBoxLayout(options_);
  optionColumn->setContentsMargins(0, 0, 0, 0);
  optionColumn->setSpacing(8);
  // Each flag is a toggle: its press writes the flag its check turns to.
  auto maskRow = [&](const QString& name, ShadowButton*& b, CheckToggle*& toggle, QLabel*& label,
                     bool EditorTrack::*flag) {
    // b, toggle and label are references to the card's members, so building a row also fills the
    // fields that refresh() uses later.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    b = new ShadowButton(NamedColor::blue(), 14, true, {}, QString(), name);
    toggle = new CheckToggle(b);
    // FLAG is captured by value because the connection outlives this call. As a pointer to member
    // it picks the field to write, which lets one builder serve both rows.
    connect(toggle, &CheckToggle::toggled, this,
            [this, flag](bool on) { writeTargets([flag, on](EditorTrack& t) { t.*flag = on; }); });
    label = caption(name);
    row->addWidget(b);
    row->addWidget(label);
    row->addStretch(1);
    optionColumn->addLayout(row);
  };
  maskRow(QStringLiteral("Mask Faces"), faces_, facesToggle_, facesCaption_, &EditorTrack::maskFaces);
  maskRow(QStringLiteral("Mask Text & Plates"), text_, textToggle_, textCaption_, &EditorTrack::maskText);

  auto* removal = new QVBoxLayout;
  removal->setSpacing(4);
  QLabel* heading = caption(QStringLiteral("Subject Removal"));
  colour(heading, NamedColor::secondary());
  removal->addWidget(heading);
  auto* modeRow = new QHBoxLayout;
  modeRow->setSpacing(4);
  // The position of a title is its mode number: 0 for Off, 1 for BG, 2 for FG. refresh() and
  // setSubjectRemovalMode() use the same numbers, so a change of order here must be made there
  // too.
  const QString titles[] = {QStringLiteral("Off"), QStringLiteral("BG"), QStringLiteral("FG")};
  modeChoice_ = new ChoiceGroup(this);
  for (int mode = 0; mode < 3; ++mode) {
    GlowingProButton* b = button(titles[mode], 48, 24, 11);
    modeChoice_->addButton(b, mode);
    modeRow->addWidget(b);
    modes_.append(b);
  }
  // The current mode in cyan with a white label.
  modeChoice_->setLook([](QAbstractButton* b, bool current) {
    // The cast holds because the loop above adds nothing but GlowingProButtons to this group.
    auto* glowing = static_cast<GlowingProButton*>(b);
    glowing->setTintColor(current ? NamedColor::cyan() : NamedColor::blue());
    glowing->setLabelColour(current ? QColor(Qt::white) : NamedColor::secondary());
  });
  connect(modeChoice_, &ChoiceGroup::chosen, this, &MaskingCard::setSubjectRemovalMode);
  modeRow->addStretch(1);
  removal->addLayout(modeRow);
  optionColumn->addLayout(removal);
  column->addWidget(options_);
  refresh(context);
}

void MaskingCard::refresh(const InspectorContext& context) {
  const EditorTrack& p = context.primary;
  targets_ = context.plan.maskableIDs;
  // Kept so that toggleMaskFaces() and toggleMaskText() can write the opposite of what the card
  // shows.
  maskFaces_ = p.maskFaces;
  maskText_ = p.maskText;
  enableToggle_->setOn(p.requiresAutoMasking);
  options_->setVisible(p.requiresAutoMasking);
  auto showFlag = [](CheckToggle* toggle, QLabel* label, bool on, const QString& onSymbol, const QString& offSymbol) {
    // Fits the toggles made by maskRow, which wrap a ShadowButton; enableToggle_ wraps a check box
    // and must not be passed here.
    auto* b = static_cast<ShadowButton*>(toggle->button());
    b->setTintColor(on ? NamedColor::cyan() : NamedColor::blue());
    b->setSymbol(on ? onSymbol : offSymbol, on ? NamedColor::cyan() : QColor(Qt::white));
    toggle->setOn(on);
    colour(label, on ? QColor(Qt::white) : NamedColor::secondary());
  };
  showFlag(facesToggle_, facesCaption_, p.maskFaces, QStringLiteral("face.smiling.inverse"), QStringLiteral("face.smiling"));
  showFlag(textToggle_, textCaption_, p.maskText, QStringLiteral("text.badge.checkmark"), QStringLiteral("text.badge.xmark"));
  // Two flags are shown as one mode, and the background is asked first: a clip with both set shows
  // as 1 (BG).
  modeChoice_->setCurrent(p.removeBackground() ? 1 : p.removeForeground() ? 2 : 0);
}

// Leaves before the gesture is opened when there are no targets, so no empty step is begun. Past
// that point the begin and end calls must stay paired.
void MaskingCard::writeTargets(const std::function<void(EditorTrack&)>& fn) {
  if (targets_.isEmpty()) return;
  // One press is one step over all its targets (ids that no longer name a track are skipped),
  // and one rebuild.
  const QList<QUuid> targets = targets_;  // the refresh after the first write replaces targets_
  engine_.beginEditGesture(kStep);
  for (const QUuid& id : targets) engine_.gestureUpdateTrack(id, fn);
  engine_.endEditGesture();
}

// Writes this one flag; the face, text and removal settings are left as they are while their
// controls are hidden.
void MaskingCard::setAutoMaskingEnabled(bool on) {
  writeTargets([on](EditorTrack& t) { t.requiresAutoMasking = on; });
}

// The new value is worked out once, before the write, since a refresh during the write may change
// maskFaces_. With faces masked in the primary and not in a second target, both get false.
void MaskingCard::toggleMaskFaces() {
  const bool value = !maskFaces_;
  writeTargets([value](EditorTrack& t) { t.maskFaces = value; });
}

void MaskingCard::toggleMaskText() {
  const bool value = !maskText_;
  writeTargets([value](EditorTrack& t) { t.maskText = value; });
}

// Both flags are written each time, so going from 1 to 2 clears the background flag as it sets the
// foreground one. Mode 0 clears both.
void MaskingCard::setSubjectRemovalMode(int mode) {
  writeTargets([mode](EditorTrack& t) {
    t.setRemoveBackground(mode == 1);
    t.setRemoveForeground(mode == 2);
  });
}

}  // namespace tovalen
