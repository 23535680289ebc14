/*
 * Builds the export sheet and carries a choice made in it through to a running render. build()
 * makes the widgets once. After that a control's handler changes a member through a setter, and
 * refresh() writes the members and the state of the two runs back into the widgets, with
 * refreshing_ stopping that write from being taken for user input. A local export goes from
 * showSavePanel() through the destination dialogs to startLocalExport(), a publish straight from
 * startPublish(). Both take their settings from currentExportSettings() and the effective range,
 * and their end signals fill the status line. One run at a time may be started from here.
 */
#include "ui/editor/export_sheet_view.h"

#include "engine/nolt_editor_engine.h"
#include "export/local_export_run.h"
#include "export/publish_run.h"
#include "export/youtube_uploader.h"
#include "ui/editor/shell_look.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/theme.h"
#include "ui/kit/sheet_card.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/sheet_header.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovalen {
namespace {

// The bitrate limits are whole multiples of the step, because the slider counts in steps: 5 / 5 =
// 1 at the left end and 80 / 5 = 16 at the right. A limit that is no multiple would be cut by the
// int conversion in build().
constexpr int kLabelWidth = 84;
constexpr double kMinBitrate = 5;
constexpr double kMaxBitrate = 80;
constexpr double kBitrateStep = 5;

// A labelled row: the label in an 84-point column, then the row's controls 8 points apart.
QHBoxLayout* labelledRow(const QString& title, QWidget* parent) {
  // The label must stay the first item of the row, as labelRowControl() looks for it at index 0.
  // The row has no parent yet and gets one when the caller adds it to a layout.
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  QLabel* label = look::textLabel(title, look::textFont(look::TextStyle::subheadline), look::secondaryText(), parent);
  label->setFixedWidth(kLabelWidth);
  row->addWidget(label);
  return row;
}

// Makes ROW's label the label of CONTROL for assistive tools (a menu announces its choice as its name).
void labelRowControl(QHBoxLayout* row, QWidget* control) {
  // A first item that is not a QLabel gives a null cast and the row is left without a buddy. An
  // empty row must not be passed, since itemAt(0) would then be null.
  if (auto* label = qobject_cast<QLabel*>(row->itemAt(0)->widget())) label->setBuddy(control);
}

// CONTENT's widgets in a glass chip tinted TINT: a column when VERTICAL, else a row.
GlassChip* chipAround(QLayout* content, const QColor& tint, QWidget* parent) {
  // Installing the layout makes INNER the parent of the widgets the layout already holds, so
  // callers may create those without a parent.
  auto* inner = new QWidget();
  inner->setLayout(content);
  content->setContentsMargins(0, 0, 0, 0);
  return new GlassChip(inner, tint, parent);
}

// Reads with the default locale, so where the comma is the decimal sign "0,5" gives 0.5. Empty or
// unreadable text clears OK, and callers must check it before using the value.
double parseLocaleNumber(const QString& text, bool* ok) {
  const double value = QLocale().toDouble(text.trimmed(), ok);
  return value;
}

// Writes the fewest digits that read back as the same double. refresh() depends on that: it
// compares the parsed field with the stored value, and a rounded text would look different each
// time and be rewritten.
QString localeNumberText(double value) { return QLocale().toString(value, 'g', QLocale::FloatingPointShortest); }

}  // namespace

// Has no default branch, so a compiler can warn when a new preset lacks a symbol. A value outside
// the enumeration gives an empty name.
QString ExportSheetView::presetSymbol(ExportPreset preset) {
  switch (preset) {
    case ExportPreset::custom: return QStringLiteral("slider.horizontal.3");
    case ExportPreset::gamingHighlight: return QStringLiteral("gamecontroller.fill");
    case ExportPreset::tutorial: return QStringLiteral("graduationcap.fill");
    case ExportPreset::podcastVideo: return QStringLiteral("waveform.and.mic");
    case ExportPreset::podcast: return QStringLiteral("mic.fill");
  }
  return {};
}

// The frame rates and bitrates in these texts are typed by hand and repeat what applyPreset()
// sets, such as 60 fps and 20 for gamingHighlight. Change both places together.
QString ExportSheetView::presetDescription(ExportPreset preset) {
  switch (preset) {
    case ExportPreset::custom: return QStringLiteral("Manually configure quality settings");
    case ExportPreset::gamingHighlight: return QStringLiteral("16:9 \u00B7 60 fps \u00B7 20 Mbps");
    case ExportPreset::tutorial: return QStringLiteral("1080p \u00B7 30 fps \u00B7 15 Mbps");
    case ExportPreset::podcastVideo: return QStringLiteral("1080p \u00B7 30 fps \u00B7 5 Mbps");
    case ExportPreset::podcast: return QStringLiteral("Audio-only \u00B7 AAC 192 kbps");
  }
  return {};
}

// Drops the fraction instead of rounding, so 12.9 would read "12 Mbps". Values that came through
// setExportBitrateMbps() are multiples of 5 and lose nothing.
QString ExportSheetView::bitrateText(double mbps) {
  return QString::number(static_cast<int64_t>(std::trunc(mbps))) + QStringLiteral(" Mbps");
}

// One megabit per second for 60 seconds is 60 megabits, and divided by 8 that is 7.5 megabytes,
// hence the factor. At 15 the product is 112.5, shown as "~112 MB/min". The sound track is not
// counted.
QString ExportSheetView::sizePerMinuteText(double mbps) {
  return QStringLiteral("~") + QString::number(static_cast<int64_t>(std::trunc(mbps * 7.5))) +
         QStringLiteral(" MB/min");
}

// Shortens a long message for the status line. The limit counts UTF-8 bytes, not characters, so a
// text in a non-Latin script is cut after fewer characters. The ellipsis is added on top of the
// limit.
QString ExportSheetView::statusLineText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // Past this return the text is longer than the limit, so the byte at the cut position exists and
  // can be tested below. If it is the third byte of a three-byte character, the cut moves back two
  // places and that whole character is dropped.
  if (utf8.size() <= kStatusTextLimit) return text;
  // Cut at a character boundary: never inside a UTF-8 sequence.
  qsizetype cut = kStatusTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return QString::fromUtf8(utf8.left(cut)) + QStringLiteral("\u2026");
}

// Pairs of the text shown in the menu and the value stored in privacyStatus_. The array is static,
// so the returned reference stays valid for the whole run of the program.
const std::array<std::pair<const char*, const char*>, 3>& ExportSheetView::privacyOptions() {
  static const std::array<std::pair<const char*, const char*>, 3> options{{
      {"Public", "public"},
      {"Unlisted", "unlisted"},
      {"Private", "private"},
  }};
  return options;
}

// The returned colour serves the status line three times: solid for the text and, with low alpha,
// for its background and border.
QColor ExportSheetView::statusColor(StatusKind kind) {
  switch (kind) {
    case StatusKind::success: return QColor(0x30, 0xd1, 0x58);
    case StatusKind::warning: return QColor(0xff, 0x9f, 0x0a);
    case StatusKind::failure: return QColor(0xff, 0x45, 0x3a);
  }
  return Qt::white;
}

// The order matters: the missing destination services are filled in first, then build() makes the
// widgets, and only then are the signals connected and refresh() called, because refresh() uses
// the widgets without checking them. The first refresh() also picks up a render that was already
// running when the sheet was opened.
ExportSheetView::ExportSheetView(NoltEditorEngine& engine, LocalExportRun& run, double startSeconds,
                                 double durationSeconds, ExportDestinationServices destination, QWidget* parent)
    : QWidget(parent),
      engine_(&engine),
      run_(&run),
      destination_(std::move(destination)),
      startSeconds_(startSeconds),
      durationSeconds_(durationSeconds) {
  setObjectName(QStringLiteral("exportSheet"));
  setAccessibleName(QStringLiteral("Export Video"));
  setFixedWidth(kWidth);

  // The functions stored below may be called when the sheet is already gone. With this guarded
  // pointer they then open their dialog without a parent instead of using a dangling one.
  QPointer<ExportSheetView> self(this);
  if (!destination_.savePanel) {
    // The default save panel answers through a callback and returns at once. ANSWER receives the
    // chosen path, or nullopt when the dialog is closed without one.
    destination_.savePanel = [self](const QString& nameFilter, const QStringList& patterns, const QString& defaultName,
                                    ExportDestinationServices::PathAnswer answer) {
      auto* dialog = new QFileDialog(self ? self->window() : nullptr);
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      dialog->setFileMode(QFileDialog::AnyFile);
      dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
      // Qt reads the patterns from inside the parentheses, separated by spaces, so a name "Video"
      // with the pattern "*.mp4" becomes "Video (*.mp4)".
      dialog->setNameFilter(nameFilter + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
      dialog->selectFile(defaultName);
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      // Shared by the two handlers below. The dialog also reports finished after a path was
      // chosen, and without the flag that would send a cancel after the path.
      auto answered = std::make_shared<bool>(false);
      QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer, answered](const QString& path) {
        *answered = true;
        answer(path);
      });
      QObject::connect(dialog, &QFileDialog::finished, dialog, [answer, answered](int) {
        if (!*answered) answer(std::nullopt);
        *answered = true;
      });
      // open() shows the dialog window-modal and returns without waiting, so the dialog lives on
      // the heap and deletes itself when it closes.
      dialog->open();
    };
  }
  // The yes-or-cancel question behind both confirmations. It also returns at once, and ANSWER gets
  // its result when the box closes.
  const auto ask = [self](const QString& title, const QString& message, const QString& yes,
                          ExportDestinationServices::Answer answer) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::NoButton,
                                self ? self->window() : nullptr);
    // The message can contain a file path, which must appear as typed and not be read as rich
    // text.
    box->setTextFormat(Qt::PlainText);
    QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    // Cancel is the default button, so pressing Enter by habit neither replaces a file nor starts
    // the export.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Everything but the yes button counts as no, including closing the box with Escape. The box
    // is the connection's context, so the captured pointer is valid whenever this runs.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yesButton, answer](int) { answer(box->clickedButton() == yesButton); });
    box->open();
  };
  // A service handed in by the caller is kept as it is, and only an empty one gets the default
  // dialog. The same holds for the save panel and the disk space question.
  if (!destination_.confirmReplace) {
    destination_.confirmReplace = [ask](const QString& path, ExportDestinationServices::Answer answer) {
      ask(QStringLiteral("Replace File?"), QStringLiteral("\u201C") + path + QStringLiteral("\u201D already exists."),
          QStringLiteral("Replace"), std::move(answer));
    };
  }
  if (!destination_.lowDiskSpace) {
    destination_.lowDiskSpace = [ask](const QString& title, const QString& message,
                                      ExportDestinationServices::Answer answer) {
      ask(title, message, QStringLiteral("Export Anyway"), std::move(answer));
    };
  }

  build();

  // The length of the whole timeline enters the size estimate, so a change of it while the sheet
  // is open must refresh the summary.
  connect(&engine, &NoltEditorEngine::masterDurationChanged, this, &ExportSheetView::refresh);
  connect(&run, &LocalExportRun::isExportingChanged, this, &ExportSheetView::refresh);
  connect(&run, &LocalExportRun::exportProgressChanged, this, &ExportSheetView::refresh);
  connect(&run, &LocalExportRun::ended, this, &ExportSheetView::runEnded);
  refresh();
}

ExportSheetView::~ExportSheetView() = default;

// Creates every row whatever the current choices are. Rows that do not apply are hidden by
// refresh() and not left out, which lets refresh() use the widget members without null checks.
void ExportSheetView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Header: the brand chip and the close button, outside the scroll area.
  auto* header = new SheetHeader(QStringLiteral("Export"), std::nullopt, [this] { emit dismissRequested(); }, this);
  // Kept also for sizeHint(), which reaches the header through this button's parent.
  closeButton_ = header->closeButton();
  outer->addWidget(header);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  content_ = new QWidget(scroll);
  content_->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(20, 0, 20, 20);
  column->setSpacing(16);

  // The settings card.
  auto* rows = new QVBoxLayout();
  rows->setSpacing(14);

  QHBoxLayout* presetRow = labelledRow(QStringLiteral("Preset"), content_);
  presetMenu_ = new QComboBox(content_);
  presetMenu_->setAccessibleName(QStringLiteral("Preset"));
  // The menu is filled before its signal is connected. The first item added to an empty combo box
  // becomes the current one, and with the connection in place that would run refresh() while most
  // widgets do not exist yet.
  for (ExportPreset preset : enumAllCases<ExportPreset>()) presetMenu_->addItem(rawValueString(preset));
  connect(presetMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The items follow the order of enumAllCases(), so the index picks the case directly. The
    // refreshing_ check keeps the setCurrentIndex() in refresh() from acting as a choice, and an
    // index of -1 means no item.
    if (!refreshing_ && index >= 0) setExportPreset(enumAllCases<ExportPreset>()[size_t(index)]);
  });
  presetRow->addWidget(presetMenu_, 1);
  labelRowControl(presetRow, presetMenu_);
  rows->addLayout(presetRow);

  auto* description = new QHBoxLayout();
  description->setSpacing(4);
  presetSymbol_ = look::symbolLabel(presetSymbol(exportPreset_), 11, look::themeAccent(), content_);
  presetDescription_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption), look::secondaryText(), content_);
  presetDescription_->setObjectName(QStringLiteral("presetDescription"));
  description->addWidget(presetSymbol_);
  description->addWidget(presetDescription_);
  description->addStretch(1);
  rows->addLayout(description);
  rows->addWidget(new GlowDivider(0.5, content_));

  // Each choice's pills share a parent of their own, one group of radio buttons; the pill I is
  // the enumeration's case I.
  const auto pillRow = [this](const QString& title, QAbstractButton* (&pills)[2], ChoiceGroup*& choice,
                              const QStringList& names) {
    // Builds a row with two pills and stores the pills and their group through the reference
    // parameters. The fixed array size means an enumeration with a third case needs this helper
    // changed.
    QHBoxLayout* row = labelledRow(title, content_);
    auto* box = new QWidget(content_);
    box->setAccessibleName(title);
    auto* group = new QHBoxLayout(box);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    choice = new ChoiceGroup(this);
    for (int i = 0; i < 2; ++i) {
      pills[i] = new OptionPill(names[i], Theme::accent(), box);
      pills[i]->setAccessibleName(names[i]);
      // The pill's position becomes its id, which the chosen handlers use as an index into the
      // enumeration and refresh() passes to setCurrent().
      choice->addButton(pills[i], i);
      group->addWidget(pills[i]);
    }
    row->addWidget(box);
    labelRowControl(row, box);
    row->addStretch(1);
    return row;
  };
  // The two names are listed by hand and must be in the enumeration's order. Swapped, the pill
  // reading as audio would select video.
  rows->addLayout(pillRow(QStringLiteral("Format"), formatPills_, formatChoice_,
                          {rawValueString(FileType::video), rawValueString(FileType::audio)}));
  // Unlike the menu handlers, the pill handlers do not look at refreshing_, so a chosen signal
  // sent during refresh() would act like a click.
  connect(formatChoice_, &ChoiceGroup::chosen, this,
          [this](int i) { selectFileType(enumAllCases<FileType>()[size_t(i)]); });
  rows->addLayout(pillRow(QStringLiteral("Destination"), destinationPills_, destinationChoice_,
                          {rawValueString(ExportMode::local), rawValueString(ExportMode::youtube)}));
  connect(destinationChoice_, &ChoiceGroup::chosen, this,
          [this](int i) { selectExportMode(enumAllCases<ExportMode>()[size_t(i)]); });
  // Publishing is offered only to a sheet given a publish run (setPublishRun) whose OAuth client
  // is configured.
  destinationPills_[1]->setEnabled(false);

  // Resolution, frame rate and bitrate share this parent so that refresh() can hide them in one
  // step when the file type is audio.
  videoRows_ = new QWidget(content_);
  auto* video = new QVBoxLayout(videoRows_);
  video->setContentsMargins(0, 0, 0, 0);
  video->setSpacing(14);
  video->addWidget(new GlowDivider(0.5, videoRows_));
  // Fills the menu before returning, so the connections made further down do not see the index
  // change caused by the first item.
  const auto menuRow = [this, video](const QString& title, QComboBox*& menu, const QStringList& items) {
    QHBoxLayout* row = labelledRow(title, videoRows_);
    menu = new QComboBox(videoRows_);
    menu->setAccessibleName(title);
    menu->setFont(look::textFont(look::TextStyle::subheadline));
    menu->addItems(items);
    row->addWidget(menu, 1);
    labelRowControl(row, menu);
    video->addLayout(row);
  };
  QStringList resolutions;
  for (auto r : enumAllCases<ExportSettings::Resolution>()) resolutions << rawValueString(r);
  QStringList rates;
  for (auto r : enumAllCases<ExportSettings::Framerate>()) rates << rawValueString(r);
  menuRow(QStringLiteral("Resolution"), resolutionMenu_, resolutions);
  menuRow(QStringLiteral("Frame Rate"), framerateMenu_, rates);
  connect(resolutionMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!refreshing_ && index >= 0) setExportResolution(enumAllCases<ExportSettings::Resolution>()[size_t(index)]);
  });
  connect(framerateMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!refreshing_ && index >= 0) setExportFramerate(enumAllCases<ExportSettings::Framerate>()[size_t(index)]);
  });

  auto* bitrate = new QVBoxLayout();
  bitrate->setSpacing(6);
  QHBoxLayout* bitrateRow = labelledRow(QStringLiteral("Bitrate"), videoRows_);
  QFont digits = look::textFont(look::TextStyle::subheadline);
  digits.setStyleHint(QFont::Monospace);
  bitrateValue_ = look::textLabel(QString(), digits, look::secondaryText(), videoRows_);
  bitrateValue_->setObjectName(QStringLiteral("bitrateValue"));
  // The alpha is the 153 used for dimmed text times 0.7, which is 107.1 and cut to 107, so the
  // readout is fainter than the value at the left.
  bitrateReadout_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption),
                              QColor(235, 235, 245, int(153 * 0.7)), videoRows_);
  bitrateReadout_->setObjectName(QStringLiteral("bitrateReadout"));
  bitrateRow->addWidget(bitrateValue_);
  bitrateRow->addStretch(1);
  bitrateRow->addWidget(bitrateReadout_);
  bitrate->addLayout(bitrateRow);
  auto* sliderRow = new QHBoxLayout();
  bitrateSlider_ = new QSlider(Qt::Horizontal);
  bitrateSlider_->setAccessibleName(QStringLiteral("Bitrate"));
  // The slider moves in steps of 5 Mbps over positions 1 to 16, so a bitrate between two steps
  // cannot be picked. Position 4 stands for 20 Mbps.
  bitrateSlider_->setRange(int(kMinBitrate / kBitrateStep), int(kMaxBitrate / kBitrateStep));
  // The default page step of 10 positions would jump by 50 Mbps at a click beside the handle.
  bitrateSlider_->setPageStep(1);
  connect(bitrateSlider_, &QSlider::valueChanged, this, [this](int steps) {
    if (!refreshing_) setExportBitrateMbps(steps * kBitrateStep);
  });
  sliderRow->addWidget(bitrateSlider_);
  GlassChip* sliderChip = chipAround(sliderRow, look::themeAccent(), videoRows_);
  sliderChip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  bitrate->addWidget(sliderChip);
  video->addLayout(bitrate);
  rows->addWidget(videoRows_);

  rows->addWidget(new GlowDivider(0.5, content_));
  rows->addLayout(pillRow(QStringLiteral("Range"), rangePills_, rangeChoice_,
                          {rawValueString(RangeMode::entire), rawValueString(RangeMode::range)}));
  // "Selected Range" chosen when it is the range already loads the selection's range again.
  connect(rangeChoice_, &ChoiceGroup::chosen, this,
          [this](int i) { selectRangeMode(enumAllCases<RangeMode>()[size_t(i)]); });

  rangeFields_ = new QWidget(content_);
  auto* fields = new QHBoxLayout(rangeFields_);
  fields->setContentsMargins(0, 0, 0, 0);
  fields->setSpacing(16);
  // Builds a caption with its number field and connects it to the setter SET. The connection uses
  // textEdited, which is sent for the user's typing but not for setText(), so refresh() can
  // rewrite the field without calling the setter.
  const auto field = [this, fields](const QString& title, const QString& placeholder, QLineEdit*& edit,
                                    void (ExportSheetView::*set)(double)) {
    auto* stack = new QVBoxLayout();
    stack->setSpacing(4);
    stack->addWidget(look::textLabel(title, look::textFont(look::TextStyle::caption2), look::secondaryText(), rangeFields_));
    edit = new QLineEdit(rangeFields_);
    edit->setAccessibleName(title);
    edit->setPlaceholderText(placeholder);
    // Text that is not a number in the user's locale leaves the value as it was.
    connect(edit, &QLineEdit::textEdited, this, [this, set](const QString& text) {
      bool ok = false;
      const double value = parseLocaleNumber(text, &ok);
      // The setter runs refresh() in the middle of typing, which is why refresh() compares numbers
      // and not texts before it touches the field.
      if (ok) (this->*set)(value);
    });
    stack->addWidget(edit);
    fields->addLayout(stack);
  };
  field(QStringLiteral("Start Time (s)"), QStringLiteral("0.0"), startField_, &ExportSheetView::setStartSeconds);
  field(QStringLiteral("Duration (s)"), QStringLiteral("5.0"), durationField_, &ExportSheetView::setDurationSeconds);
  rows->addWidget(rangeFields_);
  rows->addWidget(new GlowDivider(0.5, content_));

  // The local footer: the summary with the estimate, then the export button.
  localFooter_ = new QWidget(content_);
  auto* footer = new QVBoxLayout(localFooter_);
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(16);
  auto* summary = new QHBoxLayout();
  summary->setSpacing(12);
  summaryIcon_ = look::symbolLabel(QStringLiteral("film"), 20, look::appAccent(), localFooter_);
  summary->addWidget(summaryIcon_);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  summaryTitle_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption, QFont::DemiBold), Qt::white, localFooter_);
  summaryDetail_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption), look::secondaryText(), localFooter_);
  summaryEstimate_ = look::textLabel(QString(), look::textFont(look::TextStyle::caption), look::secondaryText(), localFooter_);
  summaryTitle_->setObjectName(QStringLiteral("summaryTitle"));
  summaryDetail_->setObjectName(QStringLiteral("summaryDetail"));
  summaryEstimate_->setObjectName(QStringLiteral("summaryEstimate"));
  lines->addWidget(summaryTitle_);
  lines->addWidget(summaryDetail_);
  lines->addWidget(summaryEstimate_);
  summary->addLayout(lines);
  summary->addStretch(1);
  footer->addLayout(summary);
  exportButton_ = new GlassChipButton(QString(), QStringLiteral("Choose Location & Export"),
                                      KitFont::system(15, QFont::DemiBold), NamedColor::cyan(), localFooter_);
  exportButton_->setAccessibleName(QStringLiteral("Choose Location & Export"));
  exportButton_->setCursor(Qt::PointingHandCursor);
  exportButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(exportButton_, &QAbstractButton::clicked, this, &ExportSheetView::showSavePanel);
  footer->addWidget(exportButton_);
  rows->addWidget(localFooter_);

  // The YouTube details and "Render & Publish".
  youtubeRows_ = new QWidget(content_);
  auto* details = new QVBoxLayout(youtubeRows_);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(16);
  // Puts the caption above its control and makes it the control's buddy, so assistive tools can
  // connect the two.
  const auto captioned = [this, details](const QString& title, QWidget* control) {
    auto* stack = new QVBoxLayout();
    stack->setSpacing(6);
    QLabel* label = look::textLabel(title, look::textFont(look::TextStyle::caption2), look::secondaryText(), youtubeRows_);
    label->setBuddy(control);
    stack->addWidget(label);
    stack->addWidget(control);
    details->addLayout(stack);
  };
  titleField_ = new QLineEdit(youtubeRows_);
  titleField_->setAccessibleName(QStringLiteral("Video Title"));
  titleField_->setPlaceholderText(QStringLiteral("Enter title"));
  connect(titleField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    // A keystroke changes nothing else on the sheet but whether publishing is possible, so the
    // button alone is updated and a full refresh() is spared.
    videoTitle_ = text;
    publishButton_->setEnabled(canPublish());
  });
  captioned(QStringLiteral("Video Title"), titleField_);
  descriptionEdit_ = new QPlainTextEdit(youtubeRows_);
  descriptionEdit_->setAccessibleName(QStringLiteral("Description"));
  descriptionEdit_->setFixedHeight(80);
  // Tab moves on to the next control instead of typing a tab character, so the sheet can be walked
  // through by keyboard.
  descriptionEdit_->setTabChangesFocus(true);
  descriptionEdit_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { background: rgba(0,0,0,51); color: white; border: 1px solid rgba(235,235,245,31);"
      " border-radius: 6px; padding: 4px; }"));
  connect(descriptionEdit_, &QPlainTextEdit::textChanged, this, [this] {
    // textChanged is also sent when the program sets the text, unlike the line edit's textEdited,
    // hence the refreshing_ check.
    if (!refreshing_) videoDescription_ = descriptionEdit_->toPlainText();
  });
  captioned(QStringLiteral("Description"), descriptionEdit_);
  privacyMenu_ = new QComboBox(youtubeRows_);
  privacyMenu_->setAccessibleName(QStringLiteral("Privacy Status"));
  // Each item shows the first text and carries the second as its data. The handler and refresh()
  // work with the data, so the shown wording can change without touching the stored value.
  for (const auto& [shown, value] : privacyOptions()) privacyMenu_->addItem(QString::fromUtf8(shown), QString::fromUtf8(value));
  connect(privacyMenu_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!refreshing_ && index >= 0) setPrivacyStatus(privacyMenu_->itemData(index).toString());
  });
  captioned(QStringLiteral("Privacy Status"), privacyMenu_);

  // While the browser sign-in waits: what is happening, and a way out of it.
  signInRow_ = new QWidget(youtubeRows_);
  auto* signIn = new QHBoxLayout(signInRow_);
  signIn->setContentsMargins(0, 0, 0, 0);
  signIn->addWidget(look::textLabel(QStringLiteral("Authenticating..."), look::textFont(look::TextStyle::caption),
                                    look::secondaryText(), signInRow_));
  signIn->addStretch(1);
  signInCancelButton_ = new GlassChipButton(QString(), QStringLiteral("Cancel"), KitFont::system(12, QFont::DemiBold),
                                            NamedColor::red(), signInRow_);
  signInCancelButton_->setAccessibleName(QStringLiteral("Cancel Sign-In"));
  connect(signInCancelButton_, &QAbstractButton::clicked, this, &ExportSheetView::cancelSignIn);
  signIn->addWidget(signInCancelButton_);
  details->addWidget(signInRow_);

  publishButton_ = new GlassChipButton(QStringLiteral("play.rectangle.fill"), QStringLiteral("Render & Publish"),
                                       KitFont::system(15, QFont::DemiBold), NamedColor::red(), youtubeRows_);
  publishButton_->setAccessibleName(QStringLiteral("Render & Publish"));
  publishButton_->setCursor(Qt::PointingHandCursor);
  publishButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(publishButton_, &QAbstractButton::clicked, this, &ExportSheetView::startPublish);
  details->addWidget(publishButton_);
  rows->addWidget(youtubeRows_);

  auto* card = new SheetCard(QStringLiteral("Export Settings"), content_);
  card->contentLayout()->addLayout(rows);
  column->addWidget(card);

  // The progress of the running render.
  auto* progress = new QVBoxLayout();
  progress->setSpacing(4);
  // The bar and the labels of this block start without a parent and get one when chipAround()
  // installs their layout at the end.
  progressBar_ = new QProgressBar(nullptr);
  progressBar_->setAccessibleName(QStringLiteral("Export Progress"));
  // The bar counts thousandths and not percent, so it moves smoothly in a long render: 0.457 sets
  // it to 457.
  progressBar_->setRange(0, 1000);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(6);
  progress->addWidget(progressBar_);
  auto* progressRow = new QHBoxLayout();
  QFont captionDigits = look::textFont(look::TextStyle::caption);
  captionDigits.setStyleHint(QFont::Monospace);
  progressText_ = look::textLabel(QStringLiteral("Rendering..."), captionDigits, look::secondaryText(), nullptr);
  progressPercent_ = look::textLabel(QString(), captionDigits, look::secondaryText(), nullptr);
  progressPercent_->setObjectName(QStringLiteral("progressPercent"));
  progressRow->addWidget(progressText_);
  progressRow->addStretch(1);
  progressRow->addWidget(progressPercent_);
  progress->addLayout(progressRow);
  cancelButton_ = new GlassChipButton(QString(), QStringLiteral("Cancel Render"), KitFont::system(12, QFont::DemiBold),
                                      NamedColor::red());
  cancelButton_->setAccessibleName(QStringLiteral("Cancel Render"));
  connect(cancelButton_, &QAbstractButton::clicked, this, &ExportSheetView::cancelExport);
  progress->addSpacing(4);
  progress->addWidget(cancelButton_, 0, Qt::AlignHCenter);
  // Holds the bar, its texts and the cancel button, so hiding this one chip hides the whole
  // progress display.
  progressBlock_ = chipAround(progress, look::themeAccent(), content_);
  progressBlock_->setAccessibleName(QStringLiteral("Export Progress"));
  column->addWidget(progressBlock_);

  statusLine_ = new QLabel(content_);
  statusLine_->setObjectName(QStringLiteral("exportStatus"));
  statusLine_->setTextFormat(Qt::PlainText);  // an error's description comes from outside
  statusLine_->setAlignment(Qt::AlignCenter);
  statusLine_->setWordWrap(true);
  statusLine_->setFont(look::textFont(look::TextStyle::subheadline, QFont::DemiBold));
  column->addWidget(statusLine_);
  column->addStretch(1);

  // Comes last because Qt wants the content's layout in place before the widget is given to the
  // scroll area.
  scroll->setWidget(content_);
  outer->addWidget(scroll, 1);
}

// Adds the full height of the content to the header's. The scroll area's own hint is not used,
// since Qt bounds it and a long sheet would come out too short. The fallbacks 60 and 0 serve a
// call made before the widgets exist.
QSize ExportSheetView::sizeHint() const {
  const int header = closeButton_ ? closeButton_->parentWidget()->sizeHint().height() : 60;
  const int body = content_ ? content_->sizeHint().height() : 0;
  return {kWidth, header + body};
}

void ExportSheetView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look::sheetBackground());
}

// Writes all state into the widgets and reads no setting from them, so calling it more often than
// needed changes no choice. Setters call it after each change, and both runs call it through their
// signals, many times during a render.
void ExportSheetView::refresh() {
  refreshing_ = true;
  const bool exporting = run_ && run_->isExporting();
  const bool rendering = publish_ && publish_->isExporting();
  YouTubeUploader* uploader = publish_ ? publish_->uploader() : nullptr;
  // True implies that the uploader is not null, and the progress code below relies on this when it
  // reads the uploader directly.
  const bool uploading = publish_ && publish_->isRunning() && uploader && uploader->isUploading();

  presetMenu_->setCurrentIndex(presetMenu_->findText(rawValueString(exportPreset_)));
  look::setSymbol(presetSymbol_, presetSymbol(exportPreset_));
  presetDescription_->setText(presetDescription(exportPreset_));

  // Gives the position of VALUE among the enumeration's cases, which is also the id of its pill.
  const auto caseIndex = [](const auto& cases, auto value) {
    return int(std::find(cases.begin(), cases.end(), value) - cases.begin());
  };
  formatChoice_->setCurrent(caseIndex(enumAllCases<FileType>(), fileType_));
  destinationChoice_->setCurrent(caseIndex(enumAllCases<ExportMode>(), exportMode_));
  rangeChoice_->setCurrent(caseIndex(enumAllCases<RangeMode>(), rangeMode_));
  videoRows_->setVisible(fileType_ == FileType::video);
  resolutionMenu_->setCurrentIndex(resolutionMenu_->findText(rawValueString(exportResolution_)));
  framerateMenu_->setCurrentIndex(framerateMenu_->findText(rawValueString(exportFramerate_)));
  bitrateValue_->setText(bitrateText(exportBitrateMbps_));
  bitrateReadout_->setText(sizePerMinuteText(exportBitrateMbps_));
  // Turns the bitrate back into a slider position, 20 / 5 = 4. Rounding keeps a tiny error in the
  // division from landing one step too low.
  bitrateSlider_->setValue(int(std::lround(exportBitrateMbps_ / kBitrateStep)));
  rangeFields_->setVisible(rangeMode_ == RangeMode::range);
  // A field keeps what is being typed while it reads as the value ("0." while typing "0.5").
  for (auto [edit, value] : {std::pair{startField_, startSeconds_}, std::pair{durationField_, durationSeconds_}}) {
    // Text that cannot be read, an empty field included, survives only until the next refresh(),
    // which writes the stored value back. With "0." in the field the parsed 0 equals the stored 0
    // and the text is left alone.
    bool ok = false;
    const double shown = parseLocaleNumber(edit->text(), &ok);
    if (!ok || shown != value) edit->setText(localeNumberText(value));
  }

  localFooter_->setVisible(exportMode_ == ExportMode::local);
  const bool audio = fileType_ == FileType::audio;
  look::setSymbol(summaryIcon_, audio ? QStringLiteral("waveform") : QStringLiteral("film"));
  summaryTitle_->setText(audio ? QStringLiteral("AAC Audio") : QStringLiteral("H.264 Video"));
  summaryDetail_->setText(audio ? QStringLiteral("AAC 192 kbps \u00B7 .m4a")
                                : rawValueString(exportResolution_) + QStringLiteral(" \u00B7 ") +
                                      rawValueString(exportFramerate_) + QStringLiteral(" \u00B7 ") +
                                      bitrateText(exportBitrateMbps_));
  summaryEstimate_->setText(QStringLiteral("Estimated size: ") + estimatedSizeText());
  // Disabled during a publish as well as during a local export, since either blocks the start of
  // another run.
  exportButton_->setEnabled(!anyRunActive());

  destinationPills_[1]->setEnabled(publish_ && publish_->isConfigured());
  youtubeRows_->setVisible(exportMode_ == ExportMode::youtube);
  // Both texts are set only when they differ. Setting them each time would move the cursor while
  // the user types, and for the description also drop its undo history.
  if (titleField_->text() != videoTitle_) titleField_->setText(videoTitle_);
  if (descriptionEdit_->toPlainText() != videoDescription_) descriptionEdit_->setPlainText(videoDescription_);
  for (int i = 0; i < privacyMenu_->count(); ++i) {
    if (privacyMenu_->itemData(i).toString() == privacyStatus_) privacyMenu_->setCurrentIndex(i);
  }
  publishButton_->setEnabled(canPublish());
  signInRow_->setVisible(publish_ && publish_->phase() == PublishRun::Phase::signingIn && uploader &&
                         uploader->isSigningIn());

  // The progress block: a render (with its cancel), or an upload (without one).
  progressBlock_->setVisible(exporting || rendering || uploading);
  // At most one source feeds the bar, tried in the order local export, publish render, upload.
  // Within one publish the bar therefore fills for the render and then shows the upload's own
  // progress.
  double value = 0;
  if (exporting) value = run_->exportProgress();
  else if (rendering) value = publish_->exportProgress();
  else if (uploading) value = uploader->uploadProgress();
  // Keeps a progress value outside 0 to 1 from giving a percentage below 0 or above 100.
  value = std::clamp(value, 0.0, 1.0);
  progressBar_->setValue(int(std::lround(value * 1000)));
  // Cuts the fraction, while the bar rounds: at 0.999 the bar stands at 999 of 1000 and the text
  // says 99%. The text reads 100% only when the value has reached 1.
  progressPercent_->setText(QString::number(static_cast<int>(std::trunc(value * 100))) + QLatin1Char('%'));
  progressText_->setText(uploading ? uploader->uploadStatus() : QStringLiteral("Rendering..."));
  cancelButton_->setVisible(exporting || rendering);

  statusLine_->setVisible(errorMessage_.has_value());
  // The style needs a kind as well as a message, which is why the two members are set and cleared
  // together elsewhere.
  if (errorMessage_ && statusKind_) {
    const QString shown = statusLineText(*errorMessage_);
    statusLine_->setText(shown);
    statusLine_->setAccessibleName(shown);
    const QColor c = statusColor(*statusKind_);
    // Each arg() call fills every place of its number at once, so the three parts colour the text,
    // the background (alpha 26 of 255, about a tenth) and the border (77, about three tenths).
    // Success gives rgb(48,209,88).
    statusLine_->setStyleSheet(QStringLiteral("QLabel { color: rgb(%1,%2,%3); background: rgba(%1,%2,%3,26);"
                                              " border: 1px solid rgba(%1,%2,%3,77); border-radius: 10px;"
                                              " padding: 12px 16px; margin-top: 4px; }")
                                   .arg(c.red())
                                   .arg(c.green())
                                   .arg(c.blue()));
  }
  // Cleared only after the last widget is written. An early return added above this line would
  // leave the flag set, and the menus and the slider would stop reacting.
  refreshing_ = false;
  updateGeometry();
  // The sheet grows and shrinks with the rows it shows, within its window.
  if (QWidget* host = parentWidget(); host && isVisible()) {
    // Never taller than the parent; what does not fit is left to the scroll area. Nothing is
    // resized while the sheet is hidden.
    const int h = std::min(sizeHint().height(), host->height());
    if (h != height()) resize(width(), h);
  }
}

// Called by the run's ended signal. Whatever message the run gives is copied for all three
// outcomes, and the outcome only picks the colour. A sheet opened after a run has ended gets no
// such signal and does not show that result.
void ExportSheetView::runEnded() {
  if (!run_ || !run_->outcome()) return;
  errorMessage_ = run_->errorMessage();
  switch (*run_->outcome()) {
    case LocalExportRun::Outcome::complete: statusKind_ = StatusKind::success; break;
    case LocalExportRun::Outcome::cancelled: statusKind_ = StatusKind::warning; break;
    case LocalExportRun::Outcome::failed: statusKind_ = StatusKind::failure; break;
  }
  refresh();
}

// The publish run's counterpart of runEnded(). It writes the same two members, so the status line
// shows the result of whichever run ended last.
void ExportSheetView::publishEnded() {
  if (!publish_ || !publish_->outcome()) return;
  errorMessage_ = publish_->errorMessage();
  switch (*publish_->outcome()) {
    case PublishRun::Outcome::complete: statusKind_ = StatusKind::success; break;
    case PublishRun::Outcome::cancelled: statusKind_ = StatusKind::warning; break;
    case PublishRun::Outcome::failed: statusKind_ = StatusKind::failure; break;
  }
  refresh();
}

bool ExportSheetView::canPublish() const {
  // A video without a title is refused by the upload, after the whole render: not started at all.
  // Disabled from the press to the end of the run, the sign-in included.
  return publish_ && !videoTitle_.trimmed().isEmpty() && !anyRunActive();
}

// A local export counts while it renders, but a publish counts for as long as it runs, so its
// sign-in and upload block a new start too.
bool ExportSheetView::anyRunActive() const {
  return (run_ && run_->isExporting()) || (publish_ && publish_->isRunning());
}

// Attaches the publish run, or detaches it when RUN is null, which leaves the YouTube pill
// disabled. The old run's signals are dropped first, so giving the same run twice does not make
// each signal call its slot twice.
void ExportSheetView::setPublishRun(PublishRun* run) {
  if (publish_) publish_->disconnect(this);
  publish_ = run;
  if (run) {
    connect(run, &PublishRun::phaseChanged, this, &ExportSheetView::refresh);
    connect(run, &PublishRun::exportProgressChanged, this, &ExportSheetView::refresh);
    connect(run, &PublishRun::uploaderChanged, this, &ExportSheetView::connectUploader);
    connect(run, &PublishRun::ended, this, &ExportSheetView::publishEnded);
    // The run may already have its uploader when the sheet is opened during a publish, and
    // uploaderChanged would not come again for it.
    connectUploader();
  }
  refresh();
}

// Called at attach time and whenever the run changes its uploader. Without an uploader it does
// nothing and waits for the next uploaderChanged.
void ExportSheetView::connectUploader() {
  YouTubeUploader* uploader = publish_ ? publish_->uploader() : nullptr;
  if (!uploader) return;
  // The four signals can share one list because they have the same type. The unique connection
  // makes a second call with the same uploader harmless.
  for (auto signal : {&YouTubeUploader::isUploadingChanged, &YouTubeUploader::uploadProgressChanged,
                      &YouTubeUploader::uploadStatusChanged, &YouTubeUploader::isSigningInChanged}) {
    connect(uploader, signal, this, &ExportSheetView::refresh, Qt::UniqueConnection);
  }
}

void ExportSheetView::setVideoTitle(const QString& title) {
  videoTitle_ = title;
  refresh();
}

void ExportSheetView::setVideoDescription(const QString& description) {
  videoDescription_ = description;
  refresh();
}

// Accepts exactly one of the stored values, case included: "unlisted" is taken, "Unlisted" is not.
// An unknown value leaves the setting as it was, and refresh() keeps the menu in line with it.
void ExportSheetView::setPrivacyStatus(const QString& privacy) {
  for (const auto& option : privacyOptions()) {
    if (privacy == QLatin1String(option.second)) privacyStatus_ = privacy;
  }
  refresh();
}

// Checks canPublish() again because a call need not come from the enabled button. The old message
// is cleared before start(), so a run that ends at once does not lose its own message.
void ExportSheetView::startPublish() {
  if (!canPublish()) return;
  errorMessage_.reset();
  statusKind_.reset();
  // The texts as they are now: later edits do not reach this run.
  publish_->start(currentExportSettings(), effectiveStartSeconds(), effectiveDurationSeconds(), videoTitle_,
                  videoDescription_, privacyStatus_);
  refresh();
}

void ExportSheetView::cancelSignIn() {
  if (publish_) publish_->cancel();
}

// Setting the current preset again does nothing, so values changed by hand since then are kept. To
// get the preset's values back, another preset has to be chosen in between.
void ExportSheetView::setExportPreset(ExportPreset preset) {
  if (preset == exportPreset_) return;
  exportPreset_ = preset;
  applyPreset(preset);
  refresh();
}

// Overwrites resolution, frame rate, bitrate and file type with the preset's values. Custom
// returns at once and so starts from whatever the last preset or the user left.
void ExportSheetView::applyPreset(ExportPreset preset) {
  if (preset == ExportPreset::custom) return;
  using R = ExportSettings::Resolution;
  using F = ExportSettings::Framerate;
  // Only tutorial and podcastVideo fix the size at 1080p; the other two take the project's.
  exportResolution_ = (preset == ExportPreset::tutorial || preset == ExportPreset::podcastVideo) ? R::r1080 : R::matchProject;
  switch (preset) {
    case ExportPreset::gamingHighlight: exportFramerate_ = F::fps60; exportBitrateMbps_ = 20; break;
    case ExportPreset::tutorial: exportFramerate_ = F::fps30; exportBitrateMbps_ = 15; break;
    case ExportPreset::podcastVideo: exportFramerate_ = F::fps30; exportBitrateMbps_ = 5; break;
    case ExportPreset::podcast: exportFramerate_ = F::matchProject; exportBitrateMbps_ = 20; break;
    case ExportPreset::custom: break;
  }
  fileType_ = preset == ExportPreset::podcast ? FileType::audio : FileType::video;
  // Audio cannot go to YouTube, so podcast also moves the destination back to local. The video
  // presets leave the destination alone.
  if (preset == ExportPreset::podcast) exportMode_ = ExportMode::local;
  refresh();
}

// Together with selectExportMode() and applyPreset() this keeps audio and YouTube from being
// chosen at once. The latest choice wins: picking audio while YouTube is set switches the
// destination to local.
void ExportSheetView::selectFileType(FileType type) {
  fileType_ = type;
  if (type == FileType::audio) exportMode_ = ExportMode::local;
  refresh();
}

// The reverse of selectFileType(): picking YouTube while audio is set switches the format back to
// video.
void ExportSheetView::selectExportMode(ExportMode mode) {
  exportMode_ = mode;
  if (mode == ExportMode::youtube) fileType_ = FileType::video;
  refresh();
}

// Entering the range mode replaces numbers typed earlier with those of the selected track. Going
// back to the entire timeline leaves the two fields' values stored, but the effective range
// ignores them.
void ExportSheetView::selectRangeMode(RangeMode mode) {
  rangeMode_ = mode;
  if (mode == RangeMode::range) loadSelectionRange();
  refresh();
}

// Changes this one value and leaves exportPreset_ as it is, so the preset menu keeps its name
// after a change by hand. The frame rate and bitrate setters do the same.
void ExportSheetView::setExportResolution(ExportSettings::Resolution resolution) {
  exportResolution_ = resolution;
  refresh();
}

void ExportSheetView::setExportFramerate(ExportSettings::Framerate framerate) {
  exportFramerate_ = framerate;
  refresh();
}

void ExportSheetView::setExportBitrateMbps(double mbps) {
  // NaN and infinity are refused here, because clamp cannot bring a NaN into the range.
  if (!std::isfinite(mbps)) return;
  // Rounds to the nearest step, then limits: 12 becomes 10, 12.5 becomes 15, 2 rounds to 0 and is
  // raised to 5, and 200 is lowered to 80. The slider can thus show any stored value exactly.
  exportBitrateMbps_ = std::clamp(std::round(mbps / kBitrateStep) * kBitrateStep, kMinBitrate, kMaxBitrate);
  refresh();
}

void ExportSheetView::setStartSeconds(double seconds) {
  startSeconds_ = seconds;
  refresh();
}

void ExportSheetView::setDurationSeconds(double seconds) {
  durationSeconds_ = seconds;
  refresh();
}

// Gives start and length of the selected track in timeline seconds. With nothing selected, or an
// id that matches no track, it gives the whole timeline from 0.
std::pair<double, double> ExportSheetView::selectionRange(const NoltEditorEngine& engine) {
  if (const std::optional<QUuid> selected = engine.selectedTrackID()) {
    for (const EditorTrack& track : engine.tracks()) {
      if (track.id() != *selected) continue;
      double length = track.timeRangeInAsset.duration.seconds();
      // The stored duration is counted in the asset's time, and a faster track takes less room on
      // the timeline: 10 seconds at rate 2 give 5. A rate of zero or below is left out, so there
      // is no division by zero.
      if (track.playbackRate != 1 && track.playbackRate > 0) length *= 1.0 / double(track.playbackRate);
      return {track.startTimeInTimeline.seconds(), length};
    }
  }
  return {0.0, engine.masterDuration().seconds()};
}

// Overwrites both range values, also ones the user typed. Without an engine the values stay.
void ExportSheetView::loadSelectionRange() {
  if (!engine_) return;
  std::tie(startSeconds_, durationSeconds_) = selectionRange(*engine_);
  refresh();
}

double ExportSheetView::effectiveStartSeconds() const { return rangeMode_ == RangeMode::range ? startSeconds_ : 0; }

// Start and duration must come from the same mode, so this and effectiveStartSeconds() test the
// same condition. For the entire timeline the length is read from the engine at each call, and
// without an engine it is 0.
double ExportSheetView::effectiveDurationSeconds() const {
  if (rangeMode_ == RangeMode::range) return durationSeconds_;
  return engine_ ? engine_->masterDuration().seconds() : 0;
}

// Uses the same range and file type that a run started now would get, so the estimate follows each
// change on the sheet.
int64_t ExportSheetView::estimatedBytes() const {
  return estimatedExportBytes(effectiveDurationSeconds(), currentExportSettings().fileType, exportBitrateMbps_);
}

// The namespace has to be written out: inside the class the plain name finds this member, which
// hides the free function and takes no argument.
QString ExportSheetView::estimatedSizeText() const { return tovalen::estimatedSizeText(estimatedBytes()); }

ExportSettings ExportSheetView::currentExportSettings() const {
  ExportSettings settings;
  settings.resolution = exportResolution_;
  settings.framerate = exportFramerate_;
  settings.bitrateMbps = exportBitrateMbps_;
  // The sheet's file type and that of ExportSettings are separate enumerations, so the value is
  // translated here and not cast.
  settings.fileType = fileType_ == FileType::audio ? ExportSettings::FileType::audio : ExportSettings::FileType::video;
  return settings;
}

// The file type and the size estimate handed to the dialogs are those of this moment. The answer
// arrives later, perhaps after the sheet was closed, and is then dropped through the guarded
// pointer.
void ExportSheetView::showSavePanel() {
  if (anyRunActive()) return;
  QPointer<ExportSheetView> self(this);
  chooseExportDestination(destination_, currentExportSettings().fileType, estimatedBytes(), [self](const QString& path) {
    if (self) self->startLocalExport(path);
  });
}

void ExportSheetView::startLocalExport(const QString& path) {
  // Checked again although showSavePanel() did so, because another run may have begun while the
  // dialogs were open.
  if (!run_ || anyRunActive()) return;
  // The last outcome goes at once; the run may end before start() returns.
  errorMessage_.reset();
  statusKind_.reset();
  // The settings are read when the path arrives. Clearing the old message after this call instead
  // of before would wipe the one runEnded() stores for a run that fails at once.
  run_->start(path, currentExportSettings(), effectiveStartSeconds(), effectiveDurationSeconds());
  refresh();
}

// Serves the one cancel button for both kinds of render. It asks isExporting() and not
// isRunning(), so a publish that is already uploading is not stopped from here.
void ExportSheetView::cancelExport() {
  if (run_ && run_->isExporting()) run_->cancel();
  if (publish_ && publish_->isExporting()) publish_->cancel();
}

}  // namespace tovalen
