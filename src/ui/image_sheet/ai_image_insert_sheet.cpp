/*
 * Builds and runs a two-pane sheet that turns a prompt, and optionally a reference image, into a
 * generated picture through a hosted or an on-device backend. The state lives in the model: input
 * widgets write their value into it or call one of its slots, and refresh then reads the model
 * again and sets texts, colours, visibility and enabled states. The model's changed signal runs
 * refresh, and so do the handlers here that write a plain field it displays. The order in the
 * constructor matters: the palette is set first because the builders read tints from it, and the
 * widgets are built before the first refresh because refresh uses their pointers unchecked.
 */
#include "ui/image_sheet/ai_image_insert_sheet.h"

#include "ui/image_sheet/image_generator_test_view.h"
#include "ui/image_sheet/image_sheet_widgets.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/sheet_header.h"
#include "ui/kit/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovalen {

using namespace image_sheet_widgets;
using Backend = AIImageSheetModel::ImageBackend;

namespace {

// Shared by rowLabel and by rows without a label, so that both kinds of row leave the same column
// free on the left.
constexpr int kRowLabelWidth = 84;

// The buddy ties the label to its control, which also lets assistive tools pair the two. The label
// has no parent yet; the row layout it is added to gives it one.
QLabel* rowLabel(const QString& text, QWidget* buddy = nullptr) {
  auto* label = new QLabel(text);
  label->setFixedWidth(kRowLabelWidth);
  setTextColour(label, secondaryColour(label->palette()));
  if (buddy) label->setBuddy(buddy);
  return label;
}

// A row of the controls column: a label (or the empty label column) then the controls.
QWidget* labelledRow(QLabel* label, const QList<QWidget*>& controls, bool trailingStretch = true) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  if (label) {
    h->addWidget(label);
  } else {
    // This spacer becomes item 0 of the layout. buildControls relies on that when it takes the
    // label column out of the model action row.
    h->addSpacing(kRowLabelWidth);
  }
  // Adding a widget to the layout makes it a child of the row, so the row owns its controls from
  // here on.
  for (QWidget* w : controls) h->addWidget(w);
  // Callers pass false when a control should fill the width, as the sliders do, or when they add
  // more widgets to the row themselves.
  if (trailingStretch) h->addStretch(1);
  return row;
}

QLabel* captionLabel(const QString& text, const QFont& base) {
  auto* label = new QLabel(text);
  label->setFont(captionFont(base));
  return label;
}

}  // namespace

// --- Reference drop zone -------------------------------------------------------------------------

ReferenceDropZone::ReferenceDropZone(AIImageSheetModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  // The fixed square is what the geometry in paintEvent works with: a 100 by 100 widget gives a 99
  // by 99 frame.
  setFixedSize(100, 100);
  setAcceptDrops(true);
  setAccessibleName(QStringLiteral("Reference image"));
  setAccessibleDescription(QStringLiteral("Drop image here"));
}

// Called from every refresh with the model's current reference. A null image brings back the
// symbol and the drop text.
void ReferenceDropZone::setImage(const QImage& image) {
  image_ = image;
  // What the square shows, as the story sheet's square says it.
  setAccessibleDescription(image.isNull() ? QStringLiteral("Drop image here") : QStringLiteral("Image set"));
  update();
}

// Paints in layers: a faint fill, then the image or the symbol with its text clipped to the
// rounded shape, then the dashed outline on top.
void ReferenceDropZone::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the centre of a 1-wide pen at 0.5, so the left edge of the outline
  // covers 0 to 1 and stays sharp and inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 8, 8);
  const QColor secondary = NamedColor::secondary();
  QColor fill = secondary;
  fill.setAlphaF(0.05f);
  p.fillPath(shape, fill);
  // The clip is undone by the restore below, before the outline is drawn. With the clip still on,
  // the outer half of the pen would be cut away.
  p.save();
  p.setClipPath(shape);
  if (!image_.isNull()) {
    // Fits the whole image into the frame without cropping, enlarging small ones. A 200 by 100
    // image becomes 99 by 49.5 and, centred on (50, 50), starts at (0.5, 25.25).
    const QSizeF fitted = QSizeF(image_.size()).scaled(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
  } else {
    const QPixmap symbol = Icons::pixmap(QStringLiteral("photo.badge.plus"), 22, secondary, devicePixelRatioF());
    // A pixmap reports its size in device pixels, while the painter works in logical ones. At a
    // ratio of 2, a symbol 44 pixels high is laid out as 22.
    const QSizeF symbolSize = QSizeF(symbol.size()) / symbol.devicePixelRatio();
    const QFont f = KitFont::system(10);
    const QFontMetricsF m(f);
    // Symbol, gap of 6 and text line are centred as one block. With a symbol 22 high and text 12
    // high the total is 40, so the symbol starts at 30 and the text at 58.
    const double total = symbolSize.height() + 6 + m.height();
    const double top = (height() - total) / 2;
    p.drawPixmap(QPointF((width() - symbolSize.width()) / 2, top), symbol);
    p.setFont(f);
    QColor tertiary = secondary;
    tertiary.setAlphaF(0.6f);
    p.setPen(tertiary);
    p.drawText(QRectF(0, top + symbolSize.height() + 6, width(), m.height()), Qt::AlignCenter,
               QStringLiteral("Drop image here"));
  }
  p.restore();
  QColor stroke = secondary;
  stroke.setAlphaF(0.2f);
  QPen pen(stroke, 1);
  // Dash lengths count in pen widths, so with a pen of 1 this draws 4 on and 4 off.
  pen.setDashPattern({4, 4});
  p.setPen(pen);
  p.drawPath(shape);
}

// Qt delivers moves and the drop only if the enter event is accepted. The check covers the kind of
// data alone; what a URL points to is left to the model.
void ReferenceDropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() || event->mimeData()->hasImage()) event->acceptProposedAction();
}

// Nothing is stored here. The model takes the data, and the square changes when refresh passes the
// resulting reference to setImage.
void ReferenceDropZone::dropEvent(QDropEvent* event) {
  model_.dropReference(*event->mimeData());
  event->acceptProposedAction();
}

// --- The sheet -----------------------------------------------------------------------------------

AIImageInsertSheet::AIImageInsertSheet(ai::ImageGeneratorService& generator, ai::GeminiService& gemini,
                                       AIImageSheetModel::Services services, QWidget* parent)
    : QWidget(parent), model_(new AIImageSheetModel(generator, gemini, std::move(services), this)) {
  // The model was created as a child of this sheet, so it is destroyed along with it.
  setObjectName(QStringLiteral("aiImageInsertSheet"));
  setAccessibleName(QStringLiteral("AI Image Generator"));
  // The sheet paints its own dark background: its texts and fields follow it, whatever the
  // application's palette.
  QPalette dark = palette();
  dark.setColor(QPalette::Window, Theme::sheetBackground());
  dark.setColor(QPalette::WindowText, Theme::textPrimary());
  dark.setColor(QPalette::Text, Theme::textPrimary());
  dark.setColor(QPalette::ButtonText, Theme::textPrimary());
  dark.setColor(QPalette::Base, QColor(0x14, 0x14, 0x16));
  dark.setColor(QPalette::Button, QColor(0x2c, 0x2c, 0x30));
  dark.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
  // Must come before build, because the builders call palette() for secondary and status tints and
  // would otherwise pick up the inherited colours.
  setPalette(dark);
  build();
  // Texts made before they joined the sheet took their secondary tints from the application's
  // palette: tint them from the sheet's.
  for (QLabel* label : findChildren<QLabel*>()) {
    const QColor own = label->palette().color(QPalette::WindowText);
    // Transparency marks a secondary tint here. An opaque label keeps its colour, while one at
    // alpha 0.4 gets the primary text colour at 0.4. A new label with a translucent colour of its
    // own would therefore lose its hue.
    if (own.alphaF() >= 1) continue;
    QColor tint = Theme::textPrimary();
    tint.setAlphaF(own.alphaF());
    setTextColour(label, tint);
  }
  for (QPlainTextEdit* edit : findChildren<QPlainTextEdit*>()) {
    // Run after build so that it reaches both the prompt and the negative prompt editor. The last
    // number in each rgba is out of 255: 38 is about 15 percent and 26 about 10 percent.
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0, 0, 0, 38); color: white; padding: 6px;"
                                       " border: 1px solid rgba(255, 255, 255, 26); border-radius: 6px; }"));
  }
  // Connected only once the widgets exist, since refresh touches nearly all of them.
  connect(model_, &AIImageSheetModel::changed, this, &AIImageInsertSheet::refresh);
  // Fills in the texts left empty by the builders, marks the current choices and hides the rows
  // that do not apply.
  refresh();
}

QAbstractButton* AIImageInsertSheet::downloadButton() const { return downloadButton_; }
QAbstractButton* AIImageInsertSheet::loadButton() const { return loadButton_; }
QAbstractButton* AIImageInsertSheet::chooseButton() const { return chooseButton_; }
QAbstractButton* AIImageInsertSheet::generateButton() const { return generateButton_; }
QAbstractButton* AIImageInsertSheet::saveAsButton() const { return saveAsButton_; }
QAbstractButton* AIImageInsertSheet::insertButton() const { return insertButton_; }

// A parent paints before its children, so this colour lies beneath both panes.
void AIImageInsertSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::sheetBackground());
}

void AIImageInsertSheet::build() {
  setMinimumSize(kMinimumSize);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Closing goes through the model rather than hiding the widget here, so the model decides what a
  // dismissal involves.
  header_ = new SheetHeader(QStringLiteral("AI Image Generator"), QStringLiteral("sparkles"), [this] { model_->dismiss(); });
  outer->addWidget(header_);
  outer->addWidget(new GlowDivider(0.5));
  split_ = new QSplitter(Qt::Horizontal);
  // Keeps a drag of the handle from shrinking a pane to nothing; each stops at its minimum width.
  split_->setChildrenCollapsible(false);
  split_->addWidget(buildControls());
  split_->addWidget(buildPreview());
  // With stretch 0 against 1, extra width from enlarging the sheet goes to the preview and the
  // controls keep theirs.
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  // Starts the controls at 380 and gives the preview the rest of the ideal width. QSplitter
  // adjusts the two figures if the real width differs.
  split_->setSizes({380, kIdealSize.width() - 380});
  outer->addWidget(split_, 1);
}

// Creates the controls from top to bottom in the order they appear. Rows for both backends are
// built once and stay in the layout; refresh only shows or hides them, so switching backend loses
// no input.
QWidget* AIImageInsertSheet::buildControls() {
  auto* scroll = new QScrollArea;
  // Lets the column follow the viewport's width. The wrapped labels need this to break their lines
  // to fit the pane.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // A permanent scroll bar keeps the column's width steady when rows appear or vanish and change
  // its height.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(kControlsMinimumWidth);
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* col = new QVBoxLayout(column);
  col->setSpacing(14);
  scroll->setWidget(column);
  scroll->viewport()->setAutoFillBackground(false);
  const QFont base = font();

  // Engine.
  col->addWidget(sectionHeader(QStringLiteral("ENGINE")));
  QList<QWidget*> backendPills;
  backendChoice_ = new ChoiceGroup(this);
  for (const Backend b : AIImageSheetModel::allBackends()) {
    auto* pill = new OptionPill(AIImageSheetModel::rawValue(b), Theme::accent());
    pill->setAccessibleName(AIImageSheetModel::rawValue(b));
    // The button id is the enum value itself. The chosen handler casts it back to a Backend, and
    // refresh selects by the same number.
    backendChoice_->addButton(pill, int(b));
    backendButtons_.insert(int(b), pill);
    backendPills << pill;
  }
  connect(backendChoice_, &ChoiceGroup::chosen, this, [this](int b) {
    // Assigning the field emits no signal, so the handler has to call refresh itself.
    model_->backend = Backend(b);
    refresh();
  });
  col->addWidget(labelledRow(rowLabel(QStringLiteral("Backend")), backendPills));

  geminiStatusIcon_ = new QLabel;
  geminiStatus_ = captionLabel(QString(), base);
  auto* geminiStatusRow = labelledRow(nullptr, {geminiStatusIcon_, geminiStatus_});
  col->addWidget(geminiStatusRow);
  settingsHint_ = new QLabel(QStringLiteral("Configure in Settings (Ctrl+,)"));
  settingsHint_->setFont(captionFont(base, 10));
  setTextColour(settingsHint_, secondaryColour(palette(), 0.4));
  col->addWidget(settingsHint_);
  QList<QWidget*> ratioPills;
  ratioChoice_ = new ChoiceGroup(this);
  for (const QString& ratio : AIImageSheetModel::aspectRatios()) {
    auto* pill = new OptionPill(ratio, Theme::accent());
    pill->setAccessibleName(ratio);
    // The id is the number of pills made so far: 0 for the first ratio, 1 for the second. It must
    // match the position in aspectRatios(), which the handler below indexes and refresh searches.
    ratioChoice_->addButton(pill, int(ratioPills.size()));
    ratioButtons_.insert(ratio, pill);
    ratioPills << pill;
  }
  connect(ratioChoice_, &ChoiceGroup::chosen, this, [this](int i) {
    model_->aspectRatio = AIImageSheetModel::aspectRatios()[i];
    refresh();
  });
  auto* ratioRow = labelledRow(rowLabel(QStringLiteral("Aspect Ratio")), ratioPills);
  col->addWidget(ratioRow);
  // The settings hint is left out because it also depends on whether a key is present; refresh
  // handles it separately.
  geminiRows_ = {geminiStatusRow, ratioRow};

  modelPicker_ = new QComboBox;
  modelPicker_->setAccessibleName(QStringLiteral("Model"));
  for (const auto variant : ai::ImageGeneratorService::allVariants())
    modelPicker_->addItem(ai::ImageGeneratorService::rawValue(variant), int(variant));
  // Connected after the items are added. A combo box selects its first item as soon as it gets
  // one, and an earlier connection would overwrite the generator's selected model with it.
  connect(modelPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The index is -1 when nothing is selected, which refresh can cause if the generator's model
    // is not in the list. Without this return the empty item data would be read as variant 0.
    if (index < 0) return;
    model_->generator().setSelectedModel(ai::ImageGeneratorService::ModelVariant(modelPicker_->itemData(index).toInt()));
  });
  auto* modelRow = labelledRow(rowLabel(QStringLiteral("Model"), modelPicker_), {modelPicker_});
  col->addWidget(modelRow);
  modelStatusIcon_ = new QLabel;
  modelStatus_ = captionLabel(QString(), base);
  downloadBar_ = new QProgressBar;
  downloadBar_->setAccessibleName(QStringLiteral("Download progress"));
  // A thousand steps let the bar move by a tenth of a percent.
  downloadBar_->setRange(0, 1000);
  downloadBar_->setTextVisible(false);
  downloadBar_->setFixedWidth(80);
  downloadPercent_ = captionLabel(QString(), base);
  // The automatic stretch is turned off so that it can be added by hand before the bar and
  // percentage, which pushes them to the right edge.
  auto* modelStatusRow = labelledRow(nullptr, {modelStatusIcon_, modelStatus_}, false);
  static_cast<QHBoxLayout*>(modelStatusRow->layout())->addStretch(1);
  modelStatusRow->layout()->addWidget(downloadBar_);
  modelStatusRow->layout()->addWidget(downloadPercent_);
  col->addWidget(modelStatusRow);
  const QFont chipFont = KitFont::system(12, QFont::DemiBold);
  downloadButton_ = new GlassChipButton(QStringLiteral("arrow.down.circle"), QStringLiteral("Download Model"), chipFont,
                                        Theme::accent());
  downloadButton_->setAccessibleName(QStringLiteral("Download Model"));
  connect(downloadButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::downloadModel);
  loadButton_ = new GlassChipButton(QStringLiteral("cpu"), QStringLiteral("Load Model"), chipFont, Theme::accent());
  loadButton_->setAccessibleName(QStringLiteral("Load Model"));
  connect(loadButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::loadModel);
  unloadButton_ = new QPushButton(QStringLiteral("Unload"));
  unloadButton_->setFlat(true);
  unloadButton_->setFont(captionFont(base));
  connect(unloadButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::unloadModel);
  modelActionRow_ = labelledRow(nullptr, {downloadButton_, loadButton_, unloadButton_});
  // takeAt hands the layout item over to the caller, hence the delete. Item 0 is the spacer only
  // because the row was made with a null label; with a real label this would remove the label's
  // item instead.
  delete modelActionRow_->layout()->takeAt(0);  // no label column
  col->addWidget(modelActionRow_);
  downloadNote_ = makeDownloadNoteLabel(base);
  col->addWidget(downloadNote_);
  // The action row and download note are left out, as their visibility depends on the model's
  // state and not just on the backend.
  localRows_ = {modelRow, modelStatusRow};

  // Reference image.
  col->addWidget(new GlowDivider(0.5));
  col->addWidget(sectionHeader(QStringLiteral("REFERENCE IMAGE (OPTIONAL)")));
  auto* referenceHint =
      captionLabel(QStringLiteral("Upload an image to capture its art style. The AI will match this visual style."), base);
  referenceHint->setWordWrap(true);
  setTextColour(referenceHint, secondaryColour(palette()));
  col->addWidget(referenceHint);
  auto* referenceRow = new QWidget;
  auto* rr = new QHBoxLayout(referenceRow);
  rr->setContentsMargins(0, 0, 0, 0);
  rr->setSpacing(12);
  rr->setAlignment(Qt::AlignTop);
  dropZone_ = new ReferenceDropZone(*model_);
  rr->addWidget(dropZone_, 0, Qt::AlignTop);
  auto* referenceControls = new QVBoxLayout;
  referenceControls->setSpacing(6);
  chooseButton_ = new GlassChipButton(QStringLiteral("photo.badge.plus"), QStringLiteral("Choose…"), chipFont, Theme::accent());
  chooseButton_->setAccessibleName(QStringLiteral("Choose…"));
  // Goes through the sheet, not straight to the model, because a file has to be picked first.
  connect(chooseButton_, &QAbstractButton::clicked, this, &AIImageInsertSheet::chooseReference);
  clearButton_ = new QPushButton(QStringLiteral("Clear"));
  clearButton_->setFlat(true);
  clearButton_->setFont(captionFont(base));
  connect(clearButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::clearReference);
  auto* referenceButtons = new QHBoxLayout;
  referenceButtons->setSpacing(8);
  referenceButtons->addWidget(chooseButton_);
  referenceButtons->addWidget(clearButton_);
  referenceButtons->addStretch(1);
  referenceControls->addLayout(referenceButtons);
  referenceStatusRow_ = new QWidget;
  auto* rs = new QHBoxLayout(referenceStatusRow_);
  rs->setContentsMargins(0, 0, 0, 0);
  rs->setSpacing(4);
  referenceStatusIcon_ = new QLabel;
  referenceStatus_ = captionLabel(QString(), base);
  referenceStatus_->setWordWrap(true);
  analyzingIndicator_ = busyIndicator(QStringLiteral("Analyzing style"));
  rs->addWidget(analyzingIndicator_, 0, Qt::AlignVCenter);
  rs->addWidget(referenceStatusIcon_, 0, Qt::AlignTop);
  rs->addWidget(referenceStatus_, 1);
  referenceControls->addWidget(referenceStatusRow_);
  styleDescription_ = new QLabel;
  styleDescription_->setFont(captionFont(base, 10));
  styleDescription_->setWordWrap(true);
  // QLabel would otherwise guess the format, and a description that resembles markup would be
  // rendered as rich text.
  styleDescription_->setTextFormat(Qt::PlainText);
  styleDescription_->setAccessibleName(QStringLiteral("Style description"));
  setTextColour(styleDescription_, secondaryColour(palette()));
  referenceControls->addWidget(styleDescription_);
  referenceControls->addStretch(1);
  rr->addLayout(referenceControls, 1);
  col->addWidget(referenceRow);

  // Prompt.
  col->addWidget(new GlowDivider(0.5));
  col->addWidget(sectionHeader(QStringLiteral("PROMPT")));
  promptEdit_ = promptEditor(QStringLiteral("Prompt"), 80);
  // Tab moves on to the next control and does not put a tab character into the prompt.
  promptEdit_->setTabChangesFocus(true);
  // Text flows one way, from the editor to the model. refresh does not write to the editor, so the
  // cursor and undo history survive the update made on each keystroke.
  connect(promptEdit_, &QPlainTextEdit::textChanged, this, [this] {
    model_->prompt = promptEdit_->toPlainText();
    refresh();
  });
  col->addWidget(promptEdit_);
  lengthLabel_ = new QLabel;
  QFont lengthFont = captionFont(base, 10);
  lengthFont.setStyleHint(QFont::Monospace);
  lengthLabel_->setFont(lengthFont);
  warningLabel_ = new QLabel(QStringLiteral("— may be truncated by local model (~77 token limit)"));
  warningLabel_->setFont(captionFont(base, 10));
  setTextColour(warningLabel_, colourOfTint(AIImageSheetModel::Tint::Orange, palette()));
  auto* lengthRow = new QWidget;
  auto* lr = new QHBoxLayout(lengthRow);
  lr->setContentsMargins(0, 0, 0, 0);
  lr->addWidget(lengthLabel_);
  lr->addWidget(warningLabel_);
  lr->addStretch(1);
  col->addWidget(lengthRow);
  advancedSwitch_ = new QCheckBox(QStringLiteral("Advanced Settings"));
  advancedSwitch_->setFont(captionFont(base));
  advancedToggle_ = new CheckToggle(advancedSwitch_);
  connect(advancedToggle_, &CheckToggle::toggled, this, [this](bool on) {
    model_->showAdvanced = on;
    refresh();
  });
  col->addWidget(advancedSwitch_);

  // Advanced settings (Local SD only).
  advancedDivider_ = new GlowDivider(0.5);
  col->addWidget(advancedDivider_);
  // Divider and section are hidden together by refresh. Hiding leaves the values in the fields and
  // in the model as they were.
  advancedSection_ = new QWidget;
  auto* adv = new QVBoxLayout(advancedSection_);
  adv->setContentsMargins(0, 0, 0, 0);
  adv->setSpacing(14);
  adv->addWidget(sectionHeader(QStringLiteral("ADVANCED (LOCAL SD)")));
  adv->addWidget(sectionHeader(QStringLiteral("NEGATIVE PROMPT")));
  negativeEdit_ = promptEditor(QStringLiteral("Negative prompt"), 44);
  // Filled before the connection below, so loading the initial text does not write it back to the
  // model.
  negativeEdit_->setPlainText(model_->negativePrompt);
  // No refresh is needed, since it reads nothing from the negative prompt. The seed field does the
  // same.
  connect(negativeEdit_, &QPlainTextEdit::textChanged, this,
          [this] { model_->negativePrompt = negativeEdit_->toPlainText(); });
  adv->addWidget(negativeEdit_);
  auto* negativeHint = new QLabel(QStringLiteral("Tells the model what to avoid — e.g. artifacts, distortions, unwanted elements."));
  negativeHint->setWordWrap(true);
  negativeHint->setFont(captionFont(base, 10));
  setTextColour(negativeHint, secondaryColour(palette(), 0.4));
  adv->addWidget(negativeHint);
  QFont mono = base;
  mono.setStyleHint(QFont::Monospace);
  stepsSlider_ = new QSlider(Qt::Horizontal);
  // The range comes before the value because a slider clamps what it is given to its current
  // limits.
  stepsSlider_->setRange(5, 50);
  stepsSlider_->setAccessibleName(QStringLiteral("Steps"));
  stepsSlider_->setValue(int(model_->stepCount));
  stepsValue_ = new QLabel;
  stepsValue_->setFont(mono);
  // A fixed width keeps the slider from changing length when the number gains a digit.
  stepsValue_->setFixedWidth(30);
  stepsValue_->setAlignment(Qt::AlignCenter);
  connect(stepsSlider_, &QSlider::valueChanged, this, [this](int value) {
    model_->stepCount = value;
    refresh();
  });
  adv->addWidget(labelledRow(rowLabel(QStringLiteral("Steps"), stepsSlider_), {stepsSlider_, stepsValue_}, false));
  guidanceSlider_ = new QSlider(Qt::Horizontal);
  guidanceSlider_->setRange(2, 40);  // halves from 1.0 to 20.0
  guidanceSlider_->setAccessibleName(QStringLiteral("Guidance"));
  // The slider counts halves, as it holds only whole numbers: a scale of 7.5 becomes position 15,
  // and the handler turns 15 back into 7.5. Rounding matters for values in between, since 7.3
  // doubles to 14.6 and a bare cast would give 14, not 15.
  guidanceSlider_->setValue(int(std::lround(model_->guidanceScale * 2)));
  guidanceValue_ = new QLabel;
  guidanceValue_->setFont(mono);
  guidanceValue_->setFixedWidth(36);
  guidanceValue_->setAlignment(Qt::AlignCenter);
  connect(guidanceSlider_, &QSlider::valueChanged, this, [this](int halves) {
    model_->guidanceScale = halves / 2.0;
    refresh();
  });
  adv->addWidget(labelledRow(rowLabel(QStringLiteral("Guidance"), guidanceSlider_), {guidanceSlider_, guidanceValue_}, false));
  seedField_ = new QLineEdit(model_->seed);
  seedField_->setPlaceholderText(QStringLiteral("0 = random"));
  seedField_->setAccessibleName(QStringLiteral("Seed"));
  seedField_->setFixedWidth(100);
  // The seed is passed on as typed. The sheet neither parses it nor restricts what can be entered.
  connect(seedField_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->seed = text; });
  adv->addWidget(labelledRow(rowLabel(QStringLiteral("Seed"), seedField_), {seedField_}));
  col->addWidget(advancedSection_);

  // Generation.
  col->addWidget(new GlowDivider(0.5));
  generateButton_ = new GlassChipButton(QStringLiteral("sparkles"), QStringLiteral("Generate"),
                                        KitFont::system(13, QFont::DemiBold), NamedColor::cyan());
  generateButton_->setAccessibleName(QStringLiteral("Generate"));
  connect(generateButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::generate);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
  cancelButton_->setFlat(true);
  cancelButton_->setFont(captionFont(base));
  connect(cancelButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::cancelGeneration);
  auto* generateRow = new QWidget;
  auto* gr = new QHBoxLayout(generateRow);
  gr->setContentsMargins(0, 0, 0, 0);
  gr->addWidget(generateButton_);
  gr->addWidget(cancelButton_);
  gr->addStretch(1);
  col->addWidget(generateRow);
  statusRow_ = new QWidget;
  auto* sc = new QVBoxLayout(statusRow_);
  sc->setContentsMargins(0, 0, 0, 0);
  sc->setSpacing(4);
  auto* sl = new QHBoxLayout;
  statusIcon_ = new QLabel;
  statusLabel_ = captionLabel(QString(), base);
  statusLabel_->setWordWrap(true);
  // Status and error messages are shown literally, so characters that look like tags stay visible.
  statusLabel_->setTextFormat(Qt::PlainText);
  // Lets the user select a message with the mouse and copy it.
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  hostedIndicator_ = busyIndicator(QStringLiteral("Generating with Gemini"));
  sl->addWidget(hostedIndicator_, 0, Qt::AlignVCenter);
  sl->addWidget(statusIcon_, 0, Qt::AlignTop);
  sl->addWidget(statusLabel_, 1);
  sc->addLayout(sl);
  stepBar_ = new QProgressBar;
  stepBar_->setAccessibleName(QStringLiteral("Generation progress"));
  stepBar_->setTextVisible(false);
  stepBar_->setMaximumHeight(6);
  sc->addWidget(stepBar_);
  col->addWidget(statusRow_);
  // Takes up spare height so that the rows stay packed at the top when the column is shorter than
  // the pane.
  col->addStretch(1);
  return scroll;
}

// The placeholder and the image view share the same area with equal stretch, and refresh shows
// exactly one of them. The footer with its size text and buttons appears only together with an
// image.
QWidget* AIImageInsertSheet::buildPreview() {
  auto* pane = new QWidget;
  pane->setMinimumWidth(kPreviewMinimumWidth);
  auto* v = new QVBoxLayout(pane);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  placeholder_ = new QWidget;
  auto* ph = new QVBoxLayout(placeholder_);
  ph->setSpacing(12);
  ph->addStretch(1);
  auto* sparkles = new QLabel;
  sparkles->setAlignment(Qt::AlignCenter);
  sparkles->setPixmap(Icons::pixmap(QStringLiteral("sparkles"), 48, secondaryColour(palette(), 0.25), devicePixelRatioF()));
  auto* phText = new QLabel(QStringLiteral("Generate an image to preview"));
  phText->setAlignment(Qt::AlignCenter);
  setTextColour(phText, secondaryColour(palette()));
  ph->addWidget(sparkles);
  ph->addWidget(phText);
  ph->addStretch(1);
  v->addWidget(placeholder_, 1);
  imageView_ = new GeneratedImageView(nullptr, false);
  v->addWidget(imageView_, 1);
  footer_ = new QWidget;
  auto* f = new QHBoxLayout(footer_);
  sizeLabel_ = captionLabel(QString(), font());
  setTextColour(sizeLabel_, secondaryColour(palette()));
  f->addWidget(sizeLabel_);
  f->addStretch(1);
  const QFont chipFont = KitFont::system(13, QFont::DemiBold);
  saveAsButton_ = new GlassChipButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("Save As…"), chipFont,
                                      Theme::accent());
  saveAsButton_->setAccessibleName(QStringLiteral("Save As…"));
  connect(saveAsButton_, &QAbstractButton::clicked, this, &AIImageInsertSheet::saveAs);
  insertButton_ = new GlassChipButton(QStringLiteral("plus.rectangle.on.rectangle"), QStringLiteral("Insert to Timeline"),
                                      chipFont, NamedColor::cyan());
  insertButton_->setAccessibleName(QStringLiteral("Insert to Timeline"));
  insertButton_->setToolTip(QStringLiteral("Ctrl+Return"));
  connect(insertButton_, &QAbstractButton::clicked, model_, &AIImageSheetModel::insertImage);
  // The shortcut belongs to the sheet and not to the button, so it can fire when there is nothing
  // to insert.
  auto* insertShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(insertShortcut, &QShortcut::activated, this, [this] {
    // Limits the shortcut to moments when a mouse click on the button would work too. click() then
    // takes the same path as the mouse.
    if (footer_->isVisible() && insertButton_->isEnabled()) insertButton_->click();
  });
  f->addWidget(saveAsButton_);
  f->addWidget(insertButton_);
  v->addWidget(footer_);
  return pane;
}

// Returns as soon as the dialog is shown. The path arrives later through fileSelected, and
// cancelling emits nothing, so the current reference stays.
void AIImageInsertSheet::chooseReference() {
  auto* panel = new QFileDialog(this, QStringLiteral("Select a reference image for art style"));
  // The dialog frees itself when closed, so no pointer to it is kept.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.tif *.tiff *.heic)"));
  connect(panel, &QFileDialog::fileSelected, model_, &AIImageSheetModel::setReferenceFromFile);
  panel->open();
}

void AIImageInsertSheet::saveAs() {
  // Without an image there is nothing to save, so no dialog opens.
  if (model_->currentImage().isNull()) return;
  auto* panel = new QFileDialog(this, QStringLiteral("Save the generated image"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setNameFilter(QStringLiteral("PNG image (*.png)"));
  // Added when the typed name has no extension: "cat" is saved as "cat.png".
  panel->setDefaultSuffix(QStringLiteral("png"));
  panel->selectFile(model_->proposedSaveName());
  // Only the path is handed over. The model supplies the image when the user confirms, not when
  // the dialog opens.
  connect(panel, &QFileDialog::fileSelected, model_, &AIImageSheetModel::saveImageTo);
  panel->open();
}

// Derives the display from the model's current state, so it can run at any time and any number of
// times. It leaves the editors, the seed field and the sliders alone, as those are sources of
// input. A new widget that shows model state needs its update here.
void AIImageInsertSheet::refresh() {
  AIImageSheetModel& m = *model_;
  const bool local = m.backend == Backend::localSD;
  backendChoice_->setCurrent(int(m.backend));
  const qsizetype ratio = AIImageSheetModel::aspectRatios().indexOf(m.aspectRatio);
  // A ratio missing from the list gives -1, which becomes an empty optional, so no pill is marked.
  ratioChoice_->setCurrent(ratio >= 0 ? std::optional<int>(int(ratio)) : std::nullopt);

  // Engine. The on-device model's row says before any download whether its repository can serve.
  m.checkSelectedRepository();
  for (QWidget* w : geminiRows_) w->setVisible(!local);
  for (QWidget* w : localRows_) w->setVisible(local);
  const bool hasKey = m.gemini().hasAPIKey();
  const QColor keyColour = colourOfTint(hasKey ? AIImageSheetModel::Tint::Green : AIImageSheetModel::Tint::Orange, palette());
  setIcon(geminiStatusIcon_, hasKey ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle"),
          keyColour);
  geminiStatus_->setText(hasKey ? QStringLiteral("Gemini API ready") : QStringLiteral("API key required"));
  setTextColour(geminiStatus_, keyColour);
  // Shown only when the hosted backend is chosen and its key is missing.
  settingsHint_->setVisible(!local && !hasKey);

  const int selected = modelPicker_->findData(int(m.generator().selectedModel()));
  // Moving the picker runs its handler, which gives the generator the variant it already has
  // selected.
  if (modelPicker_->currentIndex() != selected) modelPicker_->setCurrentIndex(selected);
  showModelStatus(m.modelStatus(), {modelStatusIcon_, modelStatus_, downloadBar_, downloadPercent_});
  // Forcing none for the hosted backend hides the whole action row and its three buttons through
  // the same tests that serve the local one.
  const AIImageSheetModel::ModelAction action = local ? m.modelAction() : AIImageSheetModel::ModelAction::none;
  modelActionRow_->setVisible(action != AIImageSheetModel::ModelAction::none);
  downloadButton_->setVisible(action == AIImageSheetModel::ModelAction::download);
  loadButton_->setVisible(action == AIImageSheetModel::ModelAction::load);
  unloadButton_->setVisible(action == AIImageSheetModel::ModelAction::unload);
  // The action is tested again because modelActionEnabled alone does not tell which action it
  // refers to.
  downloadButton_->setEnabled(action == AIImageSheetModel::ModelAction::download && m.modelActionEnabled());
  showDownloadNote(m.downloadNote(), downloadNote_, downloadButton_);
  loadButton_->setEnabled(!m.isBusy());

  // Reference image.
  const std::optional<QImage> reference = m.referenceImage();
  // No reference becomes a null image, which makes the square show its drop text.
  dropZone_->setImage(reference.value_or(QImage()));
  clearButton_->setVisible(reference.has_value());
  const AIImageSheetModel::ReferenceStatus refStatus = m.referenceStatus();
  analyzingIndicator_->setVisible(refStatus == AIImageSheetModel::ReferenceStatus::analyzing);
  referenceStatusRow_->setVisible(refStatus != AIImageSheetModel::ReferenceStatus::none);
  // The description is rewritten only in the extracted case below, so it is hidden in the other
  // states to keep an older text from showing.
  styleDescription_->setVisible(refStatus == AIImageSheetModel::ReferenceStatus::extracted);
  switch (refStatus) {
    case AIImageSheetModel::ReferenceStatus::analyzing:
      setIcon(referenceStatusIcon_, QString(), secondaryColour(palette()));
      referenceStatus_->setText(QStringLiteral("Analyzing style…"));
      setTextColour(referenceStatus_, secondaryColour(palette()));
      break;
    case AIImageSheetModel::ReferenceStatus::extracted: {
      const QColor green = colourOfTint(AIImageSheetModel::Tint::Green, palette());
      setIcon(referenceStatusIcon_, QStringLiteral("checkmark.circle.fill"), green);
      referenceStatus_->setText(QStringLiteral("Style extracted"));
      setTextColour(referenceStatus_, green);
      // At most four lines of the description.
      const QFontMetrics fm(styleDescription_->font());
      // Caps the height and cuts off what lies below: at a line spacing of 15 the label stops at
      // 60 pixels.
      styleDescription_->setMaximumHeight(fm.lineSpacing() * 4);
      styleDescription_->setText(m.extractedStyleDescription());
      break;
    }
    case AIImageSheetModel::ReferenceStatus::uploaded:
      setIcon(referenceStatusIcon_, QStringLiteral("photo"), secondaryColour(palette()));
      referenceStatus_->setText(QStringLiteral("Upload complete — click Generate to analyze"));
      setTextColour(referenceStatus_, secondaryColour(palette()));
      break;
    case AIImageSheetModel::ReferenceStatus::none:
      referenceStatus_->clear();
      break;
  }

  // Prompt.
  lengthLabel_->setText(m.promptLengthText());
  setTextColour(lengthLabel_, m.promptIsLong() ? colourOfTint(AIImageSheetModel::Tint::Orange, palette())
                                               : secondaryColour(palette()));
  warningLabel_->setVisible(m.promptWarningShown());
  advancedSwitch_->setVisible(local);
  advancedToggle_->setOn(m.showAdvanced);
  // The model decides whether the section shows, so the switch can stay on while the section is
  // hidden.
  advancedDivider_->setVisible(m.advancedShown());
  advancedSection_->setVisible(m.advancedShown());
  stepsValue_->setText(ImageGeneratorTestModel::stepsText(m.stepCount));
  guidanceValue_->setText(ImageGeneratorTestModel::guidanceText(m.guidanceScale));

  // Generation.
  generateButton_->setEnabled(m.generateEnabled());
  cancelButton_->setVisible(m.cancelShown());
  const AIImageSheetModel::StatusLine line = m.statusLine();
  showStatusLine(line, {statusRow_, statusIcon_, statusLabel_, stepBar_});
  hostedIndicator_->setVisible(!local && m.geminiGenerating());
  // Has to follow showStatusLine, which is given the icon label. Hiding an empty icon keeps the
  // layout from leaving a gap before the text.
  statusIcon_->setVisible(!statusIcon_->pixmap().isNull());
  // An error shows at most three lines.
  statusLabel_->setMaximumHeight(line.tint == AIImageSheetModel::Tint::Red
                                     ? QFontMetrics(statusLabel_->font()).lineSpacing() * 3
                                     : QWIDGETSIZE_MAX);

  // Preview.
  const QImage image = m.currentImage();
  const bool hasImage = !image.isNull();
  placeholder_->setVisible(!hasImage);
  imageView_->setVisible(hasImage);
  footer_->setVisible(hasImage);
  // Passed on even when null, so the view does not hold on to a picture the model has dropped.
  imageView_->setImage(image);
  sizeLabel_->setText(hasImage ? AIImageSheetModel::sizeText(image.size()) : QString());
  // Inserting is blocked while the model is writing, whereas saving a copy needs only an image.
  insertButton_->setEnabled(hasImage && !m.isWriting());
  saveAsButton_->setEnabled(hasImage);
}

}  // namespace tovalen
