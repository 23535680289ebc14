/*
 * Builds the widgets once, then keeps them in step through two functions: refresh rewrites the
 * controls from the stored settings and the service's state, and refreshSegments rebuilds the
 * result rows and ends in refresh. Edits travel the other way, from sliders and fields into the
 * members, followed by a refresh. Analyze hands those members to the service, whose signals bring
 * back progress, an error or segments; Generate passes the segments to the engine. The sheet does
 * not close itself: it emits dismissRequested and leaves the rest to its presenter.
 */
#include "ui/editor/create_short_sheet.h"

#include "engine/nolt_editor_engine.h"
#include "ui/editor/shell_look.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/sheet_header.h"
#include "ui/kit/text_field_fit.h"
#include "ui/kit/theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr int kPadding = 16;
constexpr int kLabelColumn = 120;
constexpr int kFieldWidth = 80;     // the number fields, widened to their values up to
constexpr int kMaxFieldWidth = 160;  // this
constexpr int kSliderWidth = 150;
constexpr int kSliderValueWidth = 40;
// The sliders move in whole steps: 0.5 s for the interval (0.5 to 5), 0.25 s for the smoothing (0 to 2).
constexpr double kIntervalStep = 0.5;
constexpr double kSmoothingStep = 0.25;

const QString kImageText = QStringLiteral(
    "Smart Crop will analyze each image using visual saliency detection to find the most important region and "
    "center the portrait crop on it. Text tracks will be re-wrapped to fit the narrower screen.");
const QString kVideoText = QStringLiteral(
    "Smart Crop will analyze your video to track the main subject and generate a portrait crop that follows the "
    "action.");

QFont calloutFont() { return look::systemFont(12); }

// Takes only the size from BASE; the family comes from the system's fixed-width font. A QFont is
// sized either in pixels or in points, and pixelSize() is -1 for one sized in points, hence the
// two branches.
QFont monospaced(const QFont& base) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (base.pixelSize() > 0) f.setPixelSize(base.pixelSize());
  else f.setPointSizeF(base.pointSizeF());
  return f;
}

// The fixed width and right alignment make the controls of all option rows start at the same x.
QLabel* optionLabel(const QString& text, QWidget* parent) {
  QLabel* label = look::textLabel(text, look::textFont(look::TextStyle::body), Theme::textPrimary(), parent);
  label->setFixedWidth(kLabelColumn);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

// The bar of a segment row: a grey track and the cyan dot at the segment's centre.
class SegmentMarker : public QWidget {
 public:
  SegmentMarker(double centerX, QWidget* parent) : QWidget(parent), centerX_(centerX) {
    setObjectName(QStringLiteral("segmentMarker"));
    setFixedHeight(CreateShortSheet::kDotSize);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The class is local to this file, so outside code can read the centre only through this
    // dynamic property.
    setProperty("centerX", centerX);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is 8 high and centred: in a widget 10 high it starts at y 1, so the dot stands out
    // by 1 above and below.
    const QRectF track(0, (height() - 8) / 2.0, width(), 8);
    QPainterPath clip;
    clip.addRoundedRect(track, 4, 4);
    QColor grey(Qt::gray);
    grey.setAlphaF(0.2);
    p.fillPath(clip, grey);
    const double x = CreateShortSheet::dotOffset(width(), centerX_);
    p.setPen(Qt::NoPen);
    p.setBrush(NamedColor::cyan());
    p.drawEllipse(QRectF(x, 0, CreateShortSheet::kDotSize, CreateShortSheet::kDotSize));
  }

 private:
  double centerX_;
};

}  // namespace

CreateShortSheet::CreateShortSheet(NoltEditorEngine& engine, std::optional<SmartCropService::Analyses> analyses,
                                   QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      smartCrop_(analyses ? new SmartCropService(std::move(*analyses), this) : new SmartCropService(this)) {
  setObjectName(QStringLiteral("createShortSheet"));
  setAccessibleName(QStringLiteral("Create Short (9:16)"));
  setFixedSize(kWidth, kHeight);
  // Each presentation is a new sheet: End starts at the timeline's length.
  endTime_ = engine_.masterDuration().seconds();
  // A duration that is not finite would otherwise reach the End field and the analysis.
  if (!std::isfinite(endTime_)) endTime_ = 0;
  // build ends in refresh, which reads smartCrop_ and endTime_, so both are set before it. The
  // connections come after it because their slots use the widgets it creates.
  build();
  connect(smartCrop_, &SmartCropService::isAnalyzingChanged, this, &CreateShortSheet::refresh);
  connect(smartCrop_, &SmartCropService::progressChanged, this, &CreateShortSheet::refresh);
  connect(smartCrop_, &SmartCropService::errorChanged, this, &CreateShortSheet::refresh);
  // Connected to refreshSegments alone, since that ends in refresh.
  connect(smartCrop_, &SmartCropService::cropSegmentsChanged, this, &CreateShortSheet::refreshSegments);
  // An edit of the tracks can switch the sheet between video and image-only mode while it is open.
  connect(&engine_, &NoltEditorEngine::tracksChanged, this, &CreateShortSheet::refresh);
  refreshSegments();
}

CreateShortSheet::~CreateShortSheet() = default;

// Minutes are not split into hours: 75.9 gives "1:15" and 3725 gives "62:05". The magnitude limit
// also keeps the cast to int64_t within its range.
QString CreateShortSheet::formatTime(double seconds) {
  // Truncated to whole seconds; a value outside what a timeline holds shows as 0:00.
  const int64_t t = std::isfinite(seconds) && std::abs(seconds) < 1e15 ? int64_t(std::trunc(seconds)) : 0;
  return QString::asprintf("%lld:%02lld", static_cast<long long>(t / 60), static_cast<long long>(t % 60));
}

// Truncation means 0.429 shows as 42%, and 100% appears only when progress reaches 1.
QString CreateShortSheet::progressText(bool imageOnly, double progress) {
  const double percent = std::clamp(progress * 100, 0.0, 100.0);
  return (imageOnly ? QStringLiteral("Detecting subjects... ") : QStringLiteral("Analyzing frames... ")) +
         QString::asprintf("%lld%%", static_cast<long long>(std::trunc(percent)));
}

// Centres the dot on CENTERX, then keeps it inside the bar. In a bar 200 wide, 0.5 gives 95, 0
// gives 0 (not -5) and 1 gives 190 (not 195). The outer max wins in a bar narrower than the dot,
// which gives 0.
double CreateShortSheet::dotOffset(double width, double centerX) {
  return std::max(0.0, std::min(width - kDotSize, width * centerX - kDotSize / 2.0));
}

bool CreateShortSheet::hasVideoTrack() const {
  return std::any_of(engine_.tracks().begin(), engine_.tracks().end(), [](const EditorTrack& t) { return t.isVideoClip(); });
}

bool CreateShortSheet::isImageOnlyTimeline() const { return SmartCropService::isImageOnlyTimeline(engine_.tracks()); }

// Derived from the service on each call and not stored, so it cannot lag behind. The order is a
// priority: while the service holds segments the result stays on show, even if it is also
// analysing or has an error.
CreateShortSheet::State CreateShortSheet::state() const {
  if (!smartCrop_->cropSegments().isEmpty()) return State::done;
  if (smartCrop_->isAnalyzing()) return State::analysing;
  if (smartCrop_->error()) return State::refused;
  return State::ready;
}

// Snaps to the step first and clamps second: 1.3 becomes 1.5, and 0.1 rounds to 0 and is raised to
// 0.5. The limits must match the slider's range set in build.
void CreateShortSheet::setSampleInterval(double seconds) {
  sampleInterval_ = std::clamp(std::round(seconds / kIntervalStep) * kIntervalStep, 0.5, 5.0);
  refresh();
}

// Snaps like the interval, but 0 is allowed and means no smoothing: 0.6 becomes 0.5, and 3 is cut
// to 2.
void CreateShortSheet::setTransitionDuration(double seconds) {
  transitionDuration_ = std::clamp(std::round(seconds / kSmoothingStep) * kSmoothingStep, 0.0, 2.0);
  refresh();
}

// Start and End are kept as given, without the snapping the two slider values get.
void CreateShortSheet::setStartTime(double seconds) {
  startTime_ = seconds;
  refresh();
}

void CreateShortSheet::setEndTime(double seconds) {
  endTime_ = seconds;
  refresh();
}

QList<SmartCropService::ImageItem> CreateShortSheet::imageItems() const {
  return SmartCropService::imageItems(engine_.tracks());
}

// The mode is read from the tracks at the moment of the click, so a track change since the last
// analysis is taken into account.
void CreateShortSheet::startAnalysis() {
  if (isImageOnlyTimeline()) startImageAnalysis();
  else startVideoAnalysis();
}

// The range and the interval play no part here, which is why refresh hides their controls in this
// mode.
void CreateShortSheet::startImageAnalysis() { smartCrop_->analyzeImages(imageItems()); }

void CreateShortSheet::startVideoAnalysis() {
  // Without a video clip there is nothing to sample: Analyze does nothing.
  if (const auto clip = SmartCropService::firstVideoClip(engine_.tracks()))
    smartCrop_->analyze(*clip, startTime_, endTime_, sampleInterval_);
}

// transitionDuration_ itself is left untouched, so the chosen smoothing applies again if the
// timeline gains a video clip.
double CreateShortSheet::generationTransition() const { return isImageOnlyTimeline() ? 0.0 : transitionDuration_; }

// The signal comes last because the presenter may delete the sheet in answer to it; no member may
// be used after it. The segments are not checked here: the button is visible only in State::done,
// when there are some.
void CreateShortSheet::generatePortraitProject() {
  engine_.generateShortVersion(smartCrop_->cropSegments(), generationTransition());
  emit dismissRequested();
}

// Called once, from the constructor. The progress, result and error areas all sit in the same
// column, and refresh shows at most one of them.
void CreateShortSheet::build() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new SheetHeader(QStringLiteral("Create Short (9:16)"), QStringLiteral("crop"),
                                 [this] { emit dismissRequested(); }, this);
  closeButton_ = header->closeButton();
  column->addWidget(header);
  column->addWidget(new GlowDivider(0.5, this));

  // Options.
  auto* options = new QWidget(this);
  auto* rows = new QVBoxLayout(options);
  rows->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  rows->setSpacing(12);
  explanation_ = look::textLabel(QString(), calloutFont(), look::secondaryText(), options);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->setWordWrap(true);
  explanation_->setContentsMargins(0, 0, 0, 4);
  rows->addWidget(explanation_);

  // One container for the rows that only video mode uses, so a single setVisible switches them
  // together.
  videoOptions_ = new QWidget(options);
  auto* videoRows = new QVBoxLayout(videoOptions_);
  videoRows->setContentsMargins(0, 0, 0, 0);
  videoRows->setSpacing(12);
  // VALUE points to a member of the sheet, which also owns the field, so the pointer stays valid
  // for as long as the handler can run. The handler writes the member directly and then calls
  // refresh itself.
  const auto numberField = [this](const QString& title, double* value) {
    auto* field = new QLineEdit(videoOptions_);
    TextFieldFit::keepFitting(field, kFieldWidth, kMaxFieldWidth);
    field->setPlaceholderText(title);
    field->setAccessibleName(title);
    connect(field, &QLineEdit::editingFinished, this, [this, field, value] {
      bool ok = false;
      // Parses with the same locale that refresh formats with, so a shown number with a decimal
      // comma reads back as the same number.
      const double typed = QLocale().toDouble(field->text().trimmed(), &ok);
      // Text that is no number leaves the value as it was.
      if (ok && std::isfinite(typed)) *value = typed;
      // Runs for rejected text too: if the field has lost focus, this puts the stored value back
      // in place of what was typed.
      refresh();
    });
    return field;
  };
  auto* range = new QHBoxLayout();
  range->addWidget(optionLabel(QStringLiteral("Time Range:"), videoOptions_));
  startField_ = numberField(QStringLiteral("Start (s)"), &startTime_);
  endField_ = numberField(QStringLiteral("End (s)"), &endTime_);
  range->addWidget(startField_);
  range->addWidget(look::textLabel(QStringLiteral("to"), look::textFont(look::TextStyle::body), Theme::textPrimary(), videoOptions_));
  range->addWidget(endField_);
  range->addWidget(look::textLabel(QStringLiteral("seconds"), look::textFont(look::TextStyle::body), look::secondaryText(), videoOptions_));
  range->addStretch(1);
  videoRows->addLayout(range);

  // Slider positions are whole numbers from 0 to STEPS; the callers' connections turn them into
  // seconds. The new slider and value label go back through the two pointers, straight into the
  // members.
  const auto sliderRow = [this, videoRows](const QString& title, int steps, QSlider** slider, QLabel** valueLabel) {
    auto* row = new QHBoxLayout();
    QLabel* label = optionLabel(title, videoOptions_);
    row->addWidget(label);
    *slider = new QSlider(Qt::Horizontal, videoOptions_);
    (*slider)->setFixedWidth(kSliderWidth);
    (*slider)->setAccessibleName(title);
    label->setBuddy(*slider);
    (*slider)->setRange(0, steps);
    (*slider)->setPageStep(1);
    row->addWidget(*slider);
    *valueLabel = look::textLabel(QString(), look::textFont(look::TextStyle::body), look::secondaryText(), videoOptions_);
    (*valueLabel)->setFixedWidth(kSliderValueWidth);
    row->addWidget(*valueLabel);
    row->addStretch(1);
    videoRows->addLayout(row);
  };
  // Nine steps of 0.5 above 0.5 end at 5.0, and eight steps of 0.25 end at 2.0: the same limits as
  // the clamps in the setters.
  sliderRow(QStringLiteral("Sample Interval:"), 9, &intervalSlider_, &intervalLabel_);
  sliderRow(QStringLiteral("Pan Smoothing:"), 8, &smoothingSlider_, &smoothingLabel_);
  // Position 3 means 0.5 + 3 * 0.5 = 2.0 s. refresh holds the inverse, so the two must change
  // together.
  connect(intervalSlider_, &QSlider::valueChanged, this, [this](int v) { setSampleInterval(0.5 + v * kIntervalStep); });
  connect(smoothingSlider_, &QSlider::valueChanged, this, [this](int v) { setTransitionDuration(v * kSmoothingStep); });
  rows->addWidget(videoOptions_);
  column->addWidget(options);
  column->addWidget(new GlowDivider(0.5, this));

  // Status: progress, result or error.
  progressArea_ = new QWidget(this);
  auto* progress = new QVBoxLayout(progressArea_);
  progress->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  progress->setSpacing(8);
  progressBar_ = new QProgressBar(progressArea_);
  // Thousandths let the bar move in finer steps than the whole percents of the label.
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(6);
  progressBar_->setAccessibleName(QStringLiteral("Analysis progress"));
  progressLabel_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption), look::secondaryText(), progressArea_);
  progressLabel_->setAlignment(Qt::AlignHCenter);
  progress->addWidget(progressBar_);
  progress->addWidget(progressLabel_);
  column->addWidget(progressArea_);

  resultArea_ = new QWidget(this);
  auto* result = new QVBoxLayout(resultArea_);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(4);
  countLabel_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption), look::secondaryText(), resultArea_);
  countLabel_->setContentsMargins(kPadding, 8, kPadding, 0);
  result->addWidget(countLabel_);
  auto* scroll = new QScrollArea(resultArea_);
  scroll->setFrameShape(QFrame::NoFrame);
  // The list takes the viewport's width, which lets the markers stretch; without this it would
  // keep its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(kListMaxHeight);
  scroll->viewport()->setAutoFillBackground(false);
  segmentList_ = new QWidget(scroll);
  segmentList_->setObjectName(QStringLiteral("segmentList"));
  segmentList_->setAccessibleName(QStringLiteral("Crop segments"));
  segmentRows_ = new QVBoxLayout(segmentList_);
  segmentRows_->setContentsMargins(kPadding, 4, kPadding, 4);
  segmentRows_->setSpacing(6);
  // The list's layout must be in place before this call. setWidget also switches the list's
  // background fill on, so the lines that switch it off have to follow it.
  scroll->setWidget(segmentList_);
  // Over the sheet's own background (the scroll area fills its widget unless told).
  segmentList_->setAutoFillBackground(false);
  scroll->setAutoFillBackground(false);
  result->addWidget(scroll);
  column->addWidget(resultArea_);

  errorLabel_ = look::textLabel(QString(), calloutFont(), NamedColor::red(), this);
  // Shows the service's text literally, even if it contains something that looks like markup.
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  errorLabel_->setWordWrap(true);
  column->addWidget(errorLabel_);

  // Takes up the height left by hidden areas, so the action bar stays at the bottom in every
  // state.
  column->addStretch(1);
  column->addWidget(new GlowDivider(0.5, this));

  // Actions.
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancelButton_ = cancel;
  connect(cancel, &QPushButton::clicked, this, &CreateShortSheet::dismissRequested);
  bar->addWidget(cancel);
  bar->addStretch(1);
  const QFont chipFont = KitFont::system(13, QFont::DemiBold);
  analyzeButton_ = new GlassChipButton(QString(), QStringLiteral("Analyze"), chipFont, NamedColor::cyan(), this);
  analyzeButton_->setAccessibleName(QStringLiteral("Analyze"));
  connect(analyzeButton_, &QAbstractButton::clicked, this, &CreateShortSheet::startAnalysis);
  auto* reanalyze = new QPushButton(QStringLiteral("Re-Analyze"), this);
  reanalyze->setFont(look::textFont(look::TextStyle::caption));
  reanalyzeButton_ = reanalyze;
  // The same slot as Analyze: a repeat run uses whatever the options hold now.
  connect(reanalyze, &QPushButton::clicked, this, &CreateShortSheet::startAnalysis);
  generateButton_ = new GlassChipButton(QString(), QStringLiteral("Generate Portrait Project"), chipFont, NamedColor::cyan(), this);
  generateButton_->setAccessibleName(QStringLiteral("Generate Portrait Project"));
  connect(generateButton_, &QAbstractButton::clicked, this, &CreateShortSheet::generatePortraitProject);
  for (QAbstractButton* b : {analyzeButton_, reanalyzeButton_, generateButton_}) {
    b->setCursor(Qt::PointingHandCursor);
    bar->addWidget(b);
  }
  column->addLayout(bar);
  refresh();
}

// Reads the tracks, the settings and the service afresh and keeps nothing between calls, so
// signals may trigger it in any order and as often as they come. It needs all the widgets from
// build to exist.
void CreateShortSheet::refresh() {
  const bool imageOnly = isImageOnlyTimeline();
  explanation_->setText(imageOnly ? kImageText : kVideoText);
  videoOptions_->setVisible(!imageOnly);
  // A focused field is skipped, or a progress signal would overwrite what is being typed. Up to 12
  // significant digits without trailing zeros: 30 shows as "30".
  if (!startField_->hasFocus()) startField_->setText(QLocale().toString(startTime_, 'g', 12));
  if (!endField_->hasFocus()) endField_->setText(QLocale().toString(endTime_, 'g', 12));
  {
    // Without the blockers setValue would emit valueChanged, which leads back through the setters
    // into refresh. They end with this scope, so the user's own moves are still reported.
    const QSignalBlocker a(intervalSlider_), b(smoothingSlider_);
    // The default 2.0 s gives (2.0 - 0.5) / 0.5 = position 3; rounding absorbs floating-point
    // error before the cast.
    intervalSlider_->setValue(int(std::lround((sampleInterval_ - 0.5) / kIntervalStep)));
    smoothingSlider_->setValue(int(std::lround(transitionDuration_ / kSmoothingStep)));
  }
  intervalLabel_->setText(QString::asprintf("%.1f", sampleInterval_) + QLatin1Char('s'));
  smoothingLabel_->setText(QString::asprintf("%.2f", transitionDuration_) + QLatin1Char('s'));

  const State s = state();
  progressArea_->setVisible(s == State::analysing);
  progressBar_->setValue(int(std::lround(std::clamp(smartCrop_->progress(), 0.0, 1.0) * 1000)));
  progressLabel_->setText(progressText(imageOnly, smartCrop_->progress()));
  resultArea_->setVisible(s == State::done);
  countLabel_->setText(QString::asprintf("%lld", static_cast<long long>(smartCrop_->cropSegments().size())) +
                       (imageOnly ? QStringLiteral(" images analyzed") : QStringLiteral(" crop segments detected")));
  errorLabel_->setVisible(s == State::refused);
  errorLabel_->setText(smartCrop_->error().value_or(QString()));
  // While analysing, none of the three action buttons is visible and only Cancel remains in the
  // bar.
  analyzeButton_->setVisible(s == State::ready || s == State::refused);
  reanalyzeButton_->setVisible(s == State::done);
  generateButton_->setVisible(s == State::done);
}

// Rebuilds all rows instead of matching old ones to new. It ends in refresh because the count and
// the visible area depend on the segments too.
void CreateShortSheet::refreshSegments() {
  // The layout gives up the item but not its widget, so the item is deleted here and the row goes
  // to retire. The stretch added by the previous run comes out in the same loop.
  while (QLayoutItem* item = segmentRows_->takeAt(0)) {
    KitAccessibility::retire(item->widget());
    delete item;
  }
  const QFont caption = monospaced(look::textFont(look::TextStyle::caption));
  const QFont caption2 = monospaced(look::textFont(look::TextStyle::caption2));
  for (const SmartCropService::CropSegment& segment : smartCrop_->cropSegments()) {
    auto* row = new QWidget(segmentList_);
    row->setObjectName(QStringLiteral("segmentRow"));
    row->setProperty("segmentId", segment.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    QLabel* start = look::textLabel(formatTime(segment.startTime), caption, Theme::textPrimary(), row);
    // Fixed widths for the times and the X value leave every marker the same width, so dots with
    // equal centres line up from row to row.
    start->setFixedWidth(50);
    start->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QLabel* dash = look::textLabel(QStringLiteral("-"), caption, Theme::textPrimary(), row);
    QLabel* end = look::textLabel(formatTime(segment.endTime), caption, Theme::textPrimary(), row);
    end->setFixedWidth(50);
    end->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QLabel* x = look::textLabel(QString::asprintf("X: %.2f", segment.centerX), caption2, look::secondaryText(), row);
    x->setFixedWidth(55);
    line->addWidget(start);
    line->addWidget(dash);
    line->addWidget(end);
    line->addWidget(new SegmentMarker(segment.centerX, row), 1);
    line->addWidget(x);
    segmentRows_->addWidget(row);
  }
  // Keeps a few rows together at the top instead of spreading them over the list's height.
  segmentRows_->addStretch(1);
  refresh();
}

void CreateShortSheet::keyPressEvent(QKeyEvent* event) {
  // Escape is Cancel's key (an unhandled Escape from any control of the sheet comes here).
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Returning without the base class leaves the event accepted, so this Escape does not travel
    // on to the parent widget. Escape with a modifier takes the ordinary path below.
    emit dismissRequested();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CreateShortSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the whole sheet; the segment list and its scroll area have their own fill switched off
  // and show this colour.
  p.fillRect(rect(), look::sheetBackground());
}

}  // namespace tovalen
