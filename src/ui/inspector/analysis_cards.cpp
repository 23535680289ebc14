#include "ui/inspector/analysis_cards.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/editor_view_state.h"
#include "ui/inspector/inspector_controls.h"
#include "ui/kit/busy_button.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/picker_list_view.h"
#include "ui/kit/theme.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <optional>

namespace tovalen {

using namespace inspectorlook;

namespace {

// The main action of a card: cyan, the card's width, 28 high, at 12 px.
BusyButton* analysisButton(const QString& name, const QString& symbol, const QString& title,
                         BusyButton::LabelAlignment alignment = BusyButton::LabelAlignment::centre) {
  auto* b = new BusyButton(name, symbol, title, NamedColor::cyan(), 28, 12, alignment);
  b->setToolTip(name);
  return b;
}

// A language row: "Language" in the caption font, a flexible space and a picker of OPTIONS at
// most 120 wide, named "Language" for assistive technology.
QWidget* analysisLanguageRow(const QList<std::pair<QString, QString>>& options, QComboBox*& picker) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  QLabel* label = secondaryLabel(QStringLiteral("Language"), KitFont::style(TextStyle::Caption));
  layout->addWidget(label);
  layout->addStretch(1);
  picker = new QComboBox;
  picker->setAccessibleName(QStringLiteral("Language"));
  picker->setMaximumWidth(120);
  picker->setFont(KitFont::system(11));
  for (const auto& [shown, code] : options) picker->addItem(shown, code);
  // Assistive technology reads a picker by its current choice; the label names it.
  label->setBuddy(picker);
  picker->setAccessibleDescription(QStringLiteral("Language"));
  layout->addWidget(picker);
  return row;
}

// The role of a picker entry's reason for being unavailable.
constexpr int kUnavailableReasonRole = Qt::UserRole + 1;

// Draws a picker's entries as its own delegate does, and on an unavailable one its reason, in
// small secondary text at the row's end, so the open list says why it cannot be chosen.
class UnavailableReasonDelegate : public QAbstractItemDelegate {
 public:
  UnavailableReasonDelegate(QAbstractItemDelegate* base, QObject* parent) : QAbstractItemDelegate(parent), base_(base) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    base_->paint(painter, option, index);
    const QString reason = index.data(kUnavailableReasonRole).toString();
    if (reason.isEmpty()) return;
    painter->save();
    painter->setFont(reasonFont(option.font));
    painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Text));
    painter->drawText(option.rect.adjusted(0, 0, -kPadding, 0), Qt::AlignRight | Qt::AlignVCenter, reason);
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = base_->sizeHint(option, index);
    const QString reason = index.data(kUnavailableReasonRole).toString();
    if (!reason.isEmpty())
      size.rwidth() += kGap + kPadding + QFontMetrics(reasonFont(option.font)).horizontalAdvance(reason);
    return size;
  }

 private:
  static constexpr int kGap = 16;
  static constexpr int kPadding = 6;
  // The row's font at 85 %, whether it is sized in points or (as the kit's fonts) in pixels.
  static QFont reasonFont(QFont font) {
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * 0.85);
    else if (font.pixelSize() > 0)
      font.setPixelSize(std::max(1, qRound(font.pixelSize() * 0.85)));
    return font;
  }
  QAbstractItemDelegate* base_;
};

// Marks the entries of PICKER whose language REASONOF refuses as unavailable: they cannot be
// chosen, and say why on their row, in their tool tip and to assistive technology.
void markUnavailableLanguages(QComboBox* picker, const std::function<std::optional<QString>(const QString&)>& reasonOf) {
  auto* model = qobject_cast<QStandardItemModel*>(picker->model());
  if (!model) return;
  bool any = false;
  for (int i = 0; i < picker->count(); ++i) {
    const std::optional<QString> reason = reasonOf(picker->itemData(i).toString());
    if (!reason) continue;
    any = true;
    QStandardItem* item = model->item(i);
    item->setEnabled(false);
    item->setData(*reason, kUnavailableReasonRole);
    item->setToolTip(*reason);
    item->setData(*reason, Qt::AccessibleDescriptionRole);
  }
  if (!any) return;
  // Qt's own open list tells assistive technology every row is enabled; the kit's says which are not.
  PickerListView::install(picker);
  auto* delegate = new UnavailableReasonDelegate(picker->itemDelegate(), picker);
  picker->setItemDelegate(delegate);
  // The open list is as wide as its widest entry with its reason.
  picker->view()->setMinimumWidth(picker->view()->sizeHintForColumn(0) + 2 * picker->view()->frameWidth());
}

void showPickedLanguage(QComboBox* picker, const QString& code) {
  const int at = picker->findData(code);
  // A code the picker does not list (set by the driver) shows no entry rather than a wrong one.
  if (picker->currentIndex() != at) picker->setCurrentIndex(at);
}

const EditorTrack* trackWithID(const NoltEditorEngine& engine, const QUuid& id) {
  for (const EditorTrack& t : engine.tracks())
    if (t.id() == id) return &t;
  return nullptr;
}

bool hasSpokenText(const EditorTrack& track) { return track.textPayload && !track.textPayload->isEmpty(); }

}  // namespace

const QList<std::pair<QString, QString>>& captionLanguageOptions() {
  static const QList<std::pair<QString, QString>> options = {
      {QStringLiteral("English (US)"), QStringLiteral("en-US")},
      {QStringLiteral("English (UK)"), QStringLiteral("en-GB")},
      {QStringLiteral("Mandarin"), QStringLiteral("zh-CN")},
      {QStringLiteral("Spanish"), QStringLiteral("es-ES")},
  };
  return options;
}

const QList<std::pair<QString, QString>>& speechLanguageOptions() {
  static const QList<std::pair<QString, QString>> options = {
      {QStringLiteral("English (US)"), QStringLiteral("en-US")},
      {QStringLiteral("Mandarin"), QStringLiteral("zh-CN")},
  };
  return options;
}

// --- Object Tracking -----------------------------------------------------------------------------

ObjectTrackingCard::ObjectTrackingCard(const InspectorContext& context)
    : engine_(context.engine), state_(context.state) {
  QVBoxLayout* column = cardColumn(this, 12);
  instructions_ = secondaryLabel(QStringLiteral("1. Drag the yellow box over the object.\n"
                                               "2. Shrink it to fit tightly.\n"
                                               "3. Click below to begin."),
                                KitFont::style(TextStyle::Caption));
  instructions_->setWordWrap(true);
  column->addWidget(instructions_);

  auto* section = new QWidget;
  auto* sectionColumn = new QVBoxLayout(section);
  sectionColumn->setContentsMargins(0, 0, 0, 0);
  sectionColumn->setSpacing(8);
  duration_ = new GradingSlider(QStringLiteral("Analysis Duration (s)"), float(engine_.trackingDuration()), 0.1f,
                                float(state_.trackingDurationSliderEnd()));
  // A change made while an analysis runs is for the next one.
  duration_->onChanged = [this](float value) { engine_.setTrackingDuration(double(value)); };
  sectionColumn->addWidget(duration_);
  available_ = secondaryLabel(QString(), KitFont::system(10));
  sectionColumn->addWidget(available_);
  column->addWidget(section);

  track_ = analysisButton(QStringLiteral("Motion Track (Beta)"), QStringLiteral("bolt.fill"),
                        QStringLiteral("Motion Track (Beta)"));
  connect(track_, &QAbstractButton::clicked, this, [this] { state_.startMotionTracking(); });
  column->addWidget(track_);

  // The caption and the slider's end follow the playhead; the chosen length does not.
  connect(&engine_, &NoltEditorEngine::currentTimeChanged, this, &ObjectTrackingCard::showValues);
  connect(&engine_, &NoltEditorEngine::trackingDurationChanged, this, &ObjectTrackingCard::showValues);
  connect(&state_, &EditorViewState::isTrackingChanged, this, &ObjectTrackingCard::showValues);
  showValues();
}

void ObjectTrackingCard::refresh(const InspectorContext&) { showValues(); }

void ObjectTrackingCard::showEvent(QShowEvent* event) {
  InspectorCardContent::showEvent(event);
  // Each time tracking mode is entered the analysis starts at the whole time the slider offers.
  if (clamped_) return;
  clamped_ = true;
  state_.clampTrackingDurationToAvailable();
}

void ObjectTrackingCard::showValues() {
  const double available = engine_.maxAvailableTrackingDuration();
  available_->setText(QStringLiteral("Max available: ") + formatTwoDecimals(available) + QStringLiteral("s"));
  duration_->setRange(0.1f, float(state_.trackingDurationSliderEnd()));
  duration_->setValue(float(engine_.trackingDuration()));
  track_->setBusy(state_.isTracking());
}

// --- Auto-Captions -------------------------------------------------------------------------------

AutoCaptionsCard::AutoCaptionsCard(const InspectorContext& context)
    : engine_(context.engine), state_(context.state) {
  QVBoxLayout* column = cardColumn(this, 10);
  column->addWidget(analysisLanguageRow(captionLanguageOptions(), language_));
  markUnavailableLanguages(language_,
                           [this](const QString& code) { return engine_.captionLanguageUnavailableReason(code); });
  connect(language_, &QComboBox::activated, this,
          [this](int index) { state_.setCaptionLanguage(language_->itemData(index).toString()); });
  generate_ = analysisButton(QStringLiteral("Generate Captions"), QStringLiteral("captions.bubble"),
                           QStringLiteral("Generate Captions"));
  // The run keeps the clip of the press, whatever is selected meanwhile.
  connect(generate_, &QAbstractButton::clicked, this, [this] { state_.generateCaptions(trackID_); });
  column->addWidget(generate_);
  connect(&state_, &EditorViewState::captionLanguageChanged, this, &AutoCaptionsCard::showValues);
  connect(&state_, &EditorViewState::isGeneratingCaptionsChanged, this, &AutoCaptionsCard::showValues);
  refresh(context);
}

void AutoCaptionsCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  showValues();
}

void AutoCaptionsCard::showValues() {
  showPickedLanguage(language_, state_.captionLanguage());
  generate_->setBusy(state_.isGeneratingCaptions());
  // A language with no speech model (the picker offers none, the driver may set one) would only
  // fail: the button stays off and says why.
  const std::optional<QString> unavailable = engine_.captionLanguageUnavailableReason(state_.captionLanguage());
  generate_->setAvailable(!unavailable);
  generate_->setToolTip(unavailable ? *unavailable : QStringLiteral("Generate Captions"));
}

// --- AI Voice Generator ----------------------------------------------------------------------------

AIVoiceGeneratorCard::AIVoiceGeneratorCard(const InspectorContext& context)
    : engine_(context.engine), state_(context.state) {
  QVBoxLayout* column = cardColumn(this, 10);
  column->addWidget(new GlassPill(analysisLanguageRow(speechLanguageOptions(), language_)));
  connect(language_, &QComboBox::activated, this,
          [this](int index) { state_.setTtsLanguage(language_->itemData(index).toString()); });
  speed_ = new GradingSlider(QStringLiteral("Speed"), state_.ttsRate(), 0.2f, 0.8f);
  speed_->onChanged = [this](float value) { state_.setTtsRate(value); };
  column->addWidget(speed_);
  pitch_ = new GradingSlider(QStringLiteral("Pitch"), state_.ttsPitch(), 0.5f, 2.0f);
  pitch_->onChanged = [this](float value) { state_.setTtsPitch(value); };
  column->addWidget(pitch_);
  generate_ = analysisButton(QStringLiteral("Generate Voice"), QStringLiteral("waveform.and.mic"),
                           QStringLiteral("Generate Voice"));
  connect(generate_, &QAbstractButton::clicked, this, [this] {
    // The text and the start of the clip as they are at the press.
    if (const EditorTrack* track = trackWithID(engine_, trackID_)) state_.generateVoice(*track);
  });
  column->addWidget(generate_);
  for (auto signal : {&EditorViewState::ttsLanguageChanged, &EditorViewState::ttsRateChanged,
                      &EditorViewState::ttsPitchChanged, &EditorViewState::isGeneratingSpeechChanged})
    connect(&state_, signal, this, &AIVoiceGeneratorCard::showValues);
  refresh(context);
}

void AIVoiceGeneratorCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  hasText_ = hasSpokenText(context.primary);
  showValues();
}

void AIVoiceGeneratorCard::showValues() {
  showPickedLanguage(language_, state_.ttsLanguage());
  speed_->setValue(state_.ttsRate());
  pitch_->setValue(state_.ttsPitch());
  generate_->setAvailable(hasText_);
  generate_->setBusy(state_.isGeneratingSpeech());
}

// --- AI Image --------------------------------------------------------------------------------------

AIImageCard::AIImageCard(const InspectorContext& context) : engine_(context.engine), state_(context.state) {
  QVBoxLayout* column = cardColumn(this, 8);
  image_ = analysisButton(QStringLiteral("AI Generated Image"), QStringLiteral("photo.artframe"), QString());
  connect(image_, &QAbstractButton::clicked, this, [this] { state_.requestAIImage(); });
  column->addWidget(image_);
  story_ = analysisButton(QStringLiteral("AI Story to Images"), QStringLiteral("photo.stack"), QString(),
                        BusyButton::LabelAlignment::leading);
  connect(story_, &QAbstractButton::clicked, this, [this] {
    if (const EditorTrack* track = trackWithID(engine_, trackID_)) state_.requestAIStoryImages(*track);
  });
  column->addWidget(story_);
  connect(&state_, &EditorViewState::aiImageSheetPresentedChanged, this, &AIImageCard::showValues);
  connect(&state_, &EditorViewState::aiStorySheetPresentedChanged, this, &AIImageCard::showValues);
  refresh(context);
}

void AIImageCard::refresh(const InspectorContext& context) {
  trackID_ = context.primary.id();
  hasText_ = hasSpokenText(context.primary);
  showValues();
}

void AIImageCard::showValues() {
  // Each sheet comes with its own work: until the window presents it, its request is shown
  // unavailable.
  image_->setAvailable(state_.aiImageSheetPresented());
  story_->setAvailable(state_.aiStorySheetPresented() && hasText_);
}

}  // namespace tovalen
