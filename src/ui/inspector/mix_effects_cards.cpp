/*
 * Builds the volume, fade, wipe, lookup table, look and grading controls and turns their signals
 * into engine edits. A slider drag opens an edit gesture, writes its values through it and closes
 * it on release. The handlers read their target ids from the card when they fire, and refresh()
 * stores those ids, so it has to run when the selection changes. Volume and fades go to a list of
 * clips; the other edits go to the primary clip. Two free functions supply the presets and the
 * slider tables that the look picker and the grading section work from.
 */
#include "ui/inspector/mix_effects_cards.h"

#include "editing/property_edits.h"
#include "engine/nolt_editor_engine.h"
#include "model/enum_traits.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace tovalen {

// --- Audio Mix -----------------------------------------------------------------------------------

AudioMixCard::AudioMixCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 0);
  volume_ = new GradingSlider(QStringLiteral("Volume"), context.primary.volume, 0, 1);
  // One drag is one step; each value is heard at once through the mix of the current item, and
  // the composition is rebuilt at the release.
  volume_->onEditingBegan = [this] { engine_.beginEditGesture(QStringLiteral("Change Volume")); };
  volume_->onChanged = [this](float v) {
    // The loop runs over a local copy, so a refresh that replaces targets_ during the edit cannot
    // disturb it.
    const QList<QUuid> targets = targets_;
    engine_.gestureEditTracks([&targets, v](QList<EditorTrack>& tracks) {
      for (const QUuid& id : targets) edits::setVolume(tracks, id, v, true);
    });
    engine_.refreshAudioMix();
  };
  volume_->onEditingEnded = [this] { engine_.endEditGesture(); };
  column->addWidget(volume_);
  refresh(context);
}

void AudioMixCard::refresh(const InspectorContext& context) {
  // The volume handler looks at targets_ when the slider moves, so replacing the list here is
  // enough to point it at another selection.
  targets_ = context.plan.mediaIDs;
  // With several targets the slider shows the primary clip's volume; the first move then passes
  // one value for all of them.
  volume_->setValue(context.primary.volume);
}

// --- Visual Effects ------------------------------------------------------------------------------

std::optional<GradingPreset> gradingPreset(TrackStyle from, TrackStyle to) {
  // The target look is tested before the old one, so comic to sketch gets the ink preset and not
  // the reset below. Vivid to custom matches no case and keeps the clip's values.
  if (from == to) return std::nullopt;
  // The vignette is left out, which differs from giving 0: the clip keeps its stored value while
  // it wears one of these looks.
  if (to == TrackStyle::sketch || to == TrackStyle::manga) return GradingPreset{-0.5f, 1.3f, 0, std::nullopt};
  if (to == TrackStyle::comic) return GradingPreset{0, 1, 0, 0.0f};
  // The drawn looks use the same fields on other scales, so leaving them has to reset the values.
  // A saturation of 0 is the middle of comic's -1 to 1 but the bottom of vivid's 0 to 2, hence the
  // 1 here; a Line Detail of -0.5 would lie outside vivid's vignette range.
  if (from == TrackStyle::comic || from == TrackStyle::sketch || from == TrackStyle::manga)
    return GradingPreset{0, 1, 1, 0.0f};
  return std::nullopt;
}

// The looks share the same stored fields under different labels and ranges: saturation is
// "Highlight Cutoff" for manga and "Color Vibrancy" for comic. Labels must be unique within a
// look, because gradingSlider() searches by them. Two looks with the same labels must also share
// ranges and fields, because refresh() compares labels alone when it decides whether to rebuild.
QList<GradingControl> gradingControls(TrackStyle style) {
  using F = GradingControl::Field;
  switch (style) {
    case TrackStyle::sketch:
      return {{QStringLiteral("Ink Density"), -1, 1, F::brightness, false},
              {QStringLiteral("Pencil Weight"), 0.25f, 4, F::contrast, false}};
    case TrackStyle::manga:
      return {{QStringLiteral("Ink Density"), -1, 1, F::brightness, false},
              {QStringLiteral("Pencil Weight"), 0.25f, 4, F::contrast, false},
              {QStringLiteral("Highlight Cutoff"), -1, 1, F::saturation, false}};
    case TrackStyle::comic:
      return {{QStringLiteral("Color Brightness"), -1, 1, F::brightness, false},
              {QStringLiteral("Color Contrast"), 0.25f, 4, F::contrast, false},
              {QStringLiteral("Color Vibrancy"), -1, 1, F::saturation, false},
              {QStringLiteral("Line Detail"), -1, 1, F::vignette, false}};
    // Both looks return the same table, so switching between them keeps the existing sliders.
    case TrackStyle::vivid:
    case TrackStyle::custom:
      return {{QStringLiteral("Brightness"), -1, 1, F::brightness, false},
              {QStringLiteral("Contrast"), 0.25f, 4, F::contrast, false},
              {QStringLiteral("Saturation"), 0, 2, F::saturation, false},
              {QStringLiteral("Temperature"), 2000, 10000, F::temperature, true},
              {QStringLiteral("Tint"), -100, 100, F::tint, true},
              {QStringLiteral("Vignette"), 0, 2, F::vignette, true}};
    default: return {};
  }
}

namespace {

QWidget* dividerWithPadding() {
  // Created without a parent; the layout it is added to gives it one, and with that an owner.
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(new GlowDivider(0.2));
  return holder;
}

QLabel* captionLabel(const QString& text) {
  auto* label = new QLabel(text);
  // A label guesses the format of its text by default. This one also shows file names, and a name
  // that looks like markup must appear as it is written.
  label->setTextFormat(Qt::PlainText);
  label->setFont(KitFont::style(TextStyle::Caption));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, NamedColor::secondary());
  label->setPalette(pal);
  return label;
}

}  // namespace

VisualEffectsCard::VisualEffectsCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = inspectorlook::cardColumn(this, 6);
  fadeIn_ = new GradingSlider(QStringLiteral("Fade In (s)"), float(context.primary.fadeInDuration), 0, 5);
  fadeOut_ = new GradingSlider(QStringLiteral("Fade Out (s)"), float(context.primary.fadeOutDuration), 0, 5);
  for (GradingSlider* slider : {fadeIn_, fadeOut_}) {
    // Captured by value below, because the handlers outlive this loop.
    const bool in = slider == fadeIn_;
    slider->onEditingBegan = [this] { engine_.beginEditGesture(QStringLiteral("Update Fades")); };
    slider->onChanged = [this, in](float v) {
      const QList<QUuid> targets = fadeTargets_;
      // The fade that is not being dragged is passed as nullopt: dragging "Fade In" to 1.5 hands
      // over 1.5 and nullopt, dragging "Fade Out" the reverse.
      engine_.gestureEditTracks([&targets, in, v](QList<EditorTrack>& tracks) {
        for (const QUuid& id : targets)
          edits::setFades(tracks, id, in ? std::optional<double>(v) : std::nullopt,
                          in ? std::nullopt : std::optional<double>(v), true);
      });
      engine_.refreshAudioMix();
    };
    slider->onEditingEnded = [this] { engine_.endEditGesture(); };
    column->addWidget(slider);
  }

  handDrawn_ = new QCheckBox(QStringLiteral("Hand-Drawn Wipe"));
  handDrawn_->setFont(KitFont::style(TextStyle::Caption));
  QPalette togglePalette = handDrawn_->palette();
  togglePalette.setColor(QPalette::WindowText, Theme::accent());
  togglePalette.setColor(QPalette::ButtonText, Theme::accent());
  handDrawn_->setPalette(togglePalette);
  // Switched on without a picture of its own, the wipe draws the program's hand.
  handDrawnToggle_ = new CheckToggle(handDrawn_);
  connect(handDrawnToggle_, &CheckToggle::toggled, this,
          [this](bool on) { engine_.updateImage(trackID_, on, std::nullopt); });
  handDrawnPill_ = new GlassPill(handDrawn_);
  column->addWidget(handDrawnPill_);

  // The divider and the row share one container, so hiding the section for other clips leaves no
  // stray divider behind.
  lutSection_ = new QWidget;
  auto* lutColumn = new QVBoxLayout(lutSection_);
  lutColumn->setContentsMargins(0, 0, 0, 0);
  lutColumn->setSpacing(0);
  lutColumn->addWidget(dividerWithPadding());
  auto* lutInner = new QWidget;
  auto* lutLayout = new QHBoxLayout(lutInner);
  lutLayout->setContentsMargins(0, 0, 0, 0);
  lutLayout->setSpacing(6);
  lutIcon_ = new Icons::IconView(QStringLiteral("camera.filters"), 12, NamedColor::secondary());
  lutLayout->addWidget(lutIcon_);
  lutName_ = captionLabel(QStringLiteral("No LUT"));
  // With its width hint ignored, a long file name cannot widen the card; the label takes whatever
  // room the icon and the buttons leave.
  lutName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  lutLayout->addWidget(lutName_, 1);
  auto* remove = new QToolButton;
  remove->setAutoRaise(true);
  remove->setIcon(QIcon(Icons::pixmap(QStringLiteral("xmark.circle.fill"), 14, NamedColor::secondary(), 2)));
  remove->setToolTip(QStringLiteral("Remove LUT"));
  remove->setAccessibleName(QStringLiteral("Remove LUT"));
  connect(remove, &QToolButton::clicked, this, [this] { engine_.applyLUT(trackID_, std::nullopt); });
  removeLUT_ = remove;
  lutLayout->addWidget(removeLUT_);
  lutButton_ = inspectorlook::button(QStringLiteral("Import LUT…"), 100, 24, 12, NamedColor::cyan());
  connect(lutButton_, &QAbstractButton::clicked, this, [this] { engine_.importLUT(trackID_); });
  lutLayout->addWidget(lutButton_);
  lutRow_ = new GlassPill(lutInner);
  lutColumn->addWidget(lutRow_);
  column->addWidget(lutSection_);

  column->addWidget(dividerWithPadding());
  auto* styleInner = new QWidget;
  auto* styleLayout = new QHBoxLayout(styleInner);
  styleLayout->setContentsMargins(0, 0, 0, 0);
  QLabel* styleLabel = captionLabel(QStringLiteral("Style"));
  styleLayout->addWidget(styleLabel);
  styleLayout->addStretch(1);
  style_ = new QComboBox;
  style_->setAccessibleName(QStringLiteral("Style"));
  style_->setMaximumWidth(120);
  style_->setFont(KitFont::system(11));
  // The enum value travels as item data, so looks are found by value and not by row, and the order
  // of the table is free to change.
  for (const auto& [look, name] : EnumTraits<TrackStyle>::cases)
    style_->addItem(QString::fromUtf8(name.data(), qsizetype(name.size())), int(look));
  // activated comes from the user's choice and not from setCurrentIndex, so refresh() cannot start
  // a style edit. It also comes when the current look is chosen again, which pickLook() turns
  // away.
  connect(style_, &QComboBox::activated, this,
          [this](int index) { pickLook(static_cast<TrackStyle>(style_->itemData(index).toInt())); });
  // Assistive technology reads a picker by its current look; the label names it.
  styleLabel->setBuddy(style_);
  style_->setAccessibleDescription(QStringLiteral("Style"));
  styleLayout->addWidget(style_);
  column->addWidget(new GlassPill(styleInner));

  // Starts empty; the refresh() that ends the constructor fills it through buildGrading().
  gradingSection_ = new QWidget;
  auto* gradingColumn = new QVBoxLayout(gradingSection_);
  gradingColumn->setContentsMargins(0, 0, 0, 0);
  gradingColumn->setSpacing(6);
  column->addWidget(gradingSection_);
  // Must come last, as it dereferences the controls created above.
  refresh(context);
}

GradingSlider* VisualEffectsCard::gradingSlider(const QString& label) const {
  // grading_ and gradingControls_ run in parallel: the slider at an index belongs to the control
  // at that index.
  for (qsizetype i = 0; i < grading_.size(); ++i)
    if (gradingControls_[i].label == label) return grading_[i];
  return nullptr;
}

void VisualEffectsCard::pickLook(TrackStyle style) {
  const auto& tracks = engine_.tracks();
  const auto it = std::find_if(tracks.begin(), tracks.end(), [this](const EditorTrack& t) { return t.id() == trackID_; });
  // Returns before the gesture opens, so a deleted clip or an unchanged look leaves no undo step.
  if (it == tracks.end() || it->style == style) return;
  // The look and its grading presets are one step: one undo brings back both.
  const std::optional<GradingPreset> preset = gradingPreset(it->style, style);
  // The preset is worked out before this point because it needs the old look. Sketch to vivid, for
  // example, writes brightness 0, contrast 1, saturation 1 and vignette 0 together with the style.
  engine_.beginEditGesture(QStringLiteral("Change Style"));
  engine_.gestureUpdateTrack(trackID_, [style, &preset](EditorTrack& t) {
    t.style = style;
    if (!preset) return;
    t.brightness = preset->brightness;
    t.contrast = preset->contrast;
    t.saturation = preset->saturation;
    if (preset->vignette) t.vignette = *preset->vignette;
  });
  engine_.endEditGesture();
}

void VisualEffectsCard::buildGrading(TrackStyle style) {
  QLayout* layout = gradingSection_->layout();
  // takeAt hands over the layout item, which is deleted here; that does not delete the widget, so
  // the widget is retired separately.
  while (QLayoutItem* item = layout->takeAt(0)) {
    KitAccessibility::retire(item->widget());
    delete item;
  }
  // The old sliders have been retired, so their pointers must go before anything looks one up.
  grading_.clear();
  gradingControls_ = gradingControls(style);
  gradingSection_->setVisible(!gradingControls_.isEmpty());
  if (gradingControls_.isEmpty()) return;
  layout->addWidget(dividerWithPadding());
  for (const GradingControl& control : std::as_const(gradingControls_)) {
    // The second argument is the starting value. The lower bound merely fills the place until
    // refresh() sets the clip's own value.
    auto* slider = new GradingSlider(control.label, control.lower, control.lower, control.upper);
    // Copied out because control refers to an element of gradingControls_, which the next build
    // replaces while a handler may still hold its captures.
    const GradingControl::Field field = control.field;
    const bool live = control.rebuildsWhileMoving;
    slider->onEditingBegan = [this] { engine_.beginEditGesture(QStringLiteral("Update Grading")); };
    slider->onChanged = [this, field, live](float v) {
      engine_.gestureUpdateTrack(trackID_, [field, v](EditorTrack& t) { t.grading(field) = v; });
      // Brightness, contrast and saturation skip this and leave the preview to the release;
      // vignette rebuilds live for vivid and custom but not as comic's "Line Detail".
      if (live) engine_.rebuildComposition();
    };
    slider->onEditingEnded = [this] { engine_.endEditGesture(); };
    layout->addWidget(slider);
    grading_.append(slider);
  }
}

void VisualEffectsCard::refresh(const InspectorContext& context) {
  const EditorTrack& p = context.primary;
  trackID_ = p.id();
  // Fades follow the plan's list of clips, unlike the wipe, lookup table, look and grading, which
  // use trackID_.
  fadeTargets_ = context.plan.effectIDs;
  fadeIn_->setValue(float(p.fadeInDuration));
  fadeOut_->setValue(float(p.fadeOutDuration));
  handDrawnPill_->setVisible(p.isImage());
  handDrawnToggle_->setOn(p.isHandDrawn);
  lutSection_->setVisible(p.isVideoClip());
  // lutIcon_ is declared as a plain QWidget; the cast holds because the constructor puts an
  // IconView there.
  static_cast<Icons::IconView*>(lutIcon_)->setColour(p.lutURL ? Theme::accent() : NamedColor::secondary());
  if (p.lutURL) {
    // Drops the last extension alone: "warm.v2.cube" is shown as "warm.v2".
    lutName_->setText(QFileInfo(p.lutURL->path()).completeBaseName());
    lutName_->setFont(KitFont::system(KitFont::style(TextStyle::Caption).pixelSize(), QFont::Medium));
    QPalette pal = lutName_->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    lutName_->setPalette(pal);
  } else {
    lutName_->setText(QStringLiteral("No LUT"));
    // The label is reused from clip to clip, so this branch has to undo the font and colour that
    // the other one sets.
    lutName_->setFont(KitFont::style(TextStyle::Caption));
    QPalette pal = lutName_->palette();
    pal.setColor(QPalette::WindowText, NamedColor::secondary());
    lutName_->setPalette(pal);
  }
  removeLUT_->setVisible(p.lutURL.has_value());
  const QString lutText = p.lutURL ? QStringLiteral("Replace") : QStringLiteral("Import LUT…");
  lutButton_->setText(lutText);
  // Kept equal to the visible text, so that a screen reader also hears "Replace" once a table is
  // set.
  lutButton_->setAccessibleName(lutText);

  // findData gives -1 for a look the picker does not list, and the picker then shows no selection.
  const int index = style_->findData(int(p.style));
  if (style_->currentIndex() != index) {
    const QSignalBlocker quiet(style_);
    style_->setCurrentIndex(index);
  }
  // The sliders change with the look; their values follow the clip.
  auto labels = [](const QList<GradingControl>& controls) {
    QStringList out;
    for (const GradingControl& c : controls) out.append(c.label);
    return out;
  };
  // The flag forces the first build. For a look without grading both label lists are empty and
  // compare equal, so the section would otherwise never be hidden. Later refreshes with the same
  // labels keep the sliders, which lets one survive a refresh in the middle of its drag.
  if (!gradingBuilt_ || labels(gradingControls(p.style)) != labels(gradingControls_)) {
    buildGrading(p.style);
    gradingBuilt_ = true;
  }
  shownStyle_ = p.style;
  // Has to follow the rebuild, since new sliders stand at their lower bound until now.
  for (qsizetype i = 0; i < grading_.size(); ++i) grading_[i]->setValue(p.grading(gradingControls_[i].field));
}

}  // namespace tovalen
