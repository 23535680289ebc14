// The File Info card (the kind of item and its file) and the Timing card (start, length on the
// timeline and, for video clips, the speed).
#include "ui/inspector/timing_cards.h"

#include "editing/property_edits.h"
#include "engine/nolt_editor_engine.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace tovalen {

using namespace inspectorlook;

// Both rows start empty and refresh() fills them, so the first display and later updates take the
// same path.
FileInfoCard::FileInfoCard(const InspectorContext& context) {
  QVBoxLayout* column = cardColumn(this, 6);
  kind_ = new PropertyRow(QStringLiteral("Type"), QString(), this);
  file_ = new PropertyRow(QStringLiteral("File"), QString(), this);
  column->addWidget(kind_);
  column->addWidget(file_);
  refresh(context);
}

void FileInfoCard::refresh(const InspectorContext& context) {
  kind_->setValue(trackKindLabel(context.primary));
  const std::optional<QString> name = trackFileName(context.primary);
  // An item with no file name hides the whole row, and the next line also empties it so that the
  // name from an earlier selection does not linger.
  file_->setVisible(name.has_value());
  file_->setValue(name.value_or(QString()));
}

// The handlers read trackID_ when they run, not when they are connected, so refresh() can point
// the same controls at another clip without reconnecting anything. The refresh() call has to stay
// last, because it writes to controls created throughout this constructor.
TimingCard::TimingCard(const InspectorContext& context) : engine_(context.engine) {
  QVBoxLayout* column = cardColumn(this, 8);
  start_ = new NLETimingField(0, QStringLiteral("Start (s)"));
  start_->onCommit = [this](double seconds) { engine_.updateStartTime(trackID_, seconds, true); };
  snap_ = button(QStringLiteral("Snap"), 60, 24, 12);
  // Snap sends the clip to 0 s through the same engine call as a typed start time.
  connect(snap_, &QAbstractButton::clicked, this, [this] { engine_.updateStartTime(trackID_, 0.0, true); });
  column->addLayout(labelledRow(QStringLiteral("Start (s)"), {start_, snap_}));
  duration_ = new NLETimingField(0, QStringLiteral("Duration"));
  duration_->onCommit = [this](double seconds) { commitDuration(seconds); };
  column->addLayout(labelledRow(QStringLiteral("Duration"), {duration_}));

  // The speed of a video clip.
  speed_ = new QWidget(this);
  auto* speedColumn = new QVBoxLayout(speed_);
  speedColumn->setContentsMargins(0, 2, 0, 0);
  speedColumn->setSpacing(2);
  speedColumn->addWidget(new GlowDivider(0.8));
  speedColumn->addSpacing(2);
  auto* pillContent = new QWidget;
  auto* pillColumn = new QVBoxLayout(pillContent);
  pillColumn->setContentsMargins(0, 0, 0, 0);
  pillColumn->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addWidget(rowLabel(QStringLiteral("Speed")));
  header->addStretch(1);
  rate_ = new QLabel;
  rate_->setTextFormat(Qt::PlainText);
  QFont rateFont = KitFont::system(11, QFont::DemiBold);
  rate_->setFont(rateFont);
  header->addWidget(rate_);
  pillColumn->addLayout(header);
  auto* presets = new QHBoxLayout;
  presets->setSpacing(4);
  presetChoice_ = choiceGroup(this);
  for (float preset : kSpeedPresets) {
    GlowingProButton* b = button(speedPresetLabel(preset), 40, 24, 12);
    // The id is the list's size before the append below, so the first button gets 0 and each id
    // matches its index in both presets_ and kSpeedPresets. The chosen handler relies on that to
    // look up the rate.
    presetChoice_->addButton(b, int(presets_.size()));
    presets->addWidget(b);
    presets_.append(b);
  }
  connect(presetChoice_, &ChoiceGroup::chosen, this,
          [this](int i) { engine_.changeSpeed(trackID_, kSpeedPresets[size_t(i)]); });
  presets->addStretch(1);
  pillColumn->addLayout(presets);
  fineTune_ = new GradingSlider(QStringLiteral("Fine-tune Speed"), 1, 0.1f, 4.0f);
  // One drag is one "Speed Change" step: the rate follows the drag live, the composition is
  // rebuilt once at the release.
  fineTune_->onEditingBegan = [this] { engine_.beginEditGesture(QStringLiteral("Speed Change")); };
  fineTune_->onChanged = [this](float rate) {
    // The edit captures a copy of the id and the rate, not the card, so it does not depend on the
    // card's later state.
    const QUuid id = trackID_;
    engine_.gestureEditTracks([id, rate](QList<EditorTrack>& tracks) { edits::changeSpeed(tracks, id, rate); });
  };
  fineTune_->onEditingEnded = [this] { engine_.endEditGesture(); };
  pillColumn->addWidget(fineTune_);
  speedColumn->addWidget(new GlassPill(pillContent));
  column->addWidget(speed_);
  refresh(context);
}

// Takes the length as shown on the timeline and trims the clip by the matching length of source.
// The early return compares formatted text, so a difference too small for formatSeconds to show
// counts as no change.
void TimingCard::commitDuration(double seconds) {
  // The value the field shows, entered again, leaves the clip as it is.
  if (formatSeconds(seconds) == formatSeconds(duration_->value())) return;
  // A faster clip uses up more source per timeline second: 3 s at rate 2 needs 6 s of source, and
  // 3 s at rate 0.5 needs 1.5 s. A rate of zero or below is not applied, and the seconds pass
  // through unchanged.
  const double source = (playbackRate_ != 1 && playbackRate_ > 0) ? seconds * playbackRate_ : seconds;
  engine_.trimTrack(trackID_, source, true, true, true);
}

void TimingCard::refresh(const InspectorContext& context) {
  const EditorTrack& t = context.primary;
  // The id and the rate are stored together because commitDuration() combines them; a rate left
  // from another clip would trim this one to the wrong length.
  trackID_ = t.id();
  playbackRate_ = t.playbackRate;
  start_->setValue(t.startTimeInTimeline.seconds());
  duration_->setValue(timelineSeconds(t));
  speed_->setVisible(t.isVideoClip());
  rate_->setText(speedRateLabel(t.playbackRate));
  QPalette pal = rate_->palette();
  // Any rate other than exactly 1 is shown in the accent colour, so a changed speed stands out.
  pal.setColor(QPalette::WindowText, t.playbackRate != 1.0f ? Theme::accent() : NamedColor::secondary());
  rate_->setPalette(pal);
  // A rate between the presets (set by the slider) has none current.
  std::optional<int> preset;
  // Rates are floats, so a preset matches within 0.001 instead of by equality: for a preset of 1,
  // 1.0005 matches and 1.002 does not.
  for (size_t i = 0; i < std::size(kSpeedPresets); ++i)
    if (std::fabs(t.playbackRate - kSpeedPresets[i]) < 0.001f) preset = int(i);
  // This does not emit chosen, so showing the model's rate cannot start another speed change. It
  // also tells the group that the model has answered; if no such call arrives while a choice is
  // being handled, the group puts the previous choice back.
  presetChoice_->setCurrent(preset);
  fineTune_->setValue(t.playbackRate);
}

}  // namespace tovalen
