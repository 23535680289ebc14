/*
 * Assembles the three pages of the story sheet (setup, scene review and image generation) and
 * keeps them in step with one model. Widgets send user actions to the model or its state, and
 * refresh reads everything back and repaints the sheet, so the widgets hold no decisions of their
 * own. The constructor creates the model first, builds every page, and only then connects the
 * model's change signal, because refresh touches widgets on all pages. Scene rows and portrait
 * cells are built on demand by refreshReview and reused while they still match the director's
 * data. Editors are rewritten only when their text differs, which protects the cursor during
 * typing.
 */
#include "ui/story_sheet/ai_batch_generator_sheet.h"

#include "ai/ai_director_service.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/choice_group.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icon_button.h"
#include "ui/kit/icons.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/sheet_header.h"
#include "ui/kit/theme.h"
#include "ui/story_sheet/generate_step_view.h"
#include "ui/story_sheet/story_sheet_widgets.h"

#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <functional>

namespace tovalen {

namespace {
constexpr int kSheetPadding = 20;
constexpr int kDefaultPadding = 16;

// The label is fixed at two pixels more than the symbol, so size 11 gives a 13 by 13 box. The
// pixmap is drawn for the parent's pixel density, or for 1.0 when there is no parent.
QLabel* storySymbol(const QString& symbol, double size, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(int(size) + 2, int(size) + 2);
  label->setPixmap(Icons::pixmap(symbol, size, colour, parent ? parent->devicePixelRatioF() : 1.0));
  return label;
}

// Swaps the picture but leaves the fixed box alone, so SIZE should be the one the label was
// created with; a larger symbol would be cut off.
void setStorySymbol(QLabel* label, const QString& symbol, double size, const QColor& colour) {
  label->setPixmap(Icons::pixmap(symbol, size, colour, label->devicePixelRatioF()));
}

// The row has no parent yet. It gets an owner when it is added to another layout or given to
// storyRowWidget; until then the caller holds it.
QHBoxLayout* storyRow(int spacing) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

// A plain-text editor over a faint dark panel with a thin light border.
QPlainTextEdit* storyEditor(const QFont& font, int height, int padding, int radius, const QString& name, QWidget* parent) {
  auto* editor = new QPlainTextEdit(parent);
  editor->setFont(font);
  editor->setFixedHeight(height);
  editor->setAccessibleName(name);
  // Tab moves on to the next control instead of typing a tab character, so the keyboard can leave
  // the editor.
  editor->setTabChangesFocus(true);
  editor->setFrameShape(QFrame::NoFrame);
  editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0,0,0,38); color: white;"
                                       " border: 0.5px solid rgba(255,255,255,26); border-radius: %1px; padding: %2px; }")
                            .arg(radius)
                            .arg(padding));
  return editor;
}

// Turns a bare layout into a widget, which can be shown or hidden as a whole; a layout cannot.
// Installing the layout also makes W the parent of the widgets already placed in the row, whatever
// parent they were created with.
QWidget* storyRowWidget(QHBoxLayout* row, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setLayout(row);
  return w;
}
}  // namespace

// PANELS may be null, in which case Qt's own file dialogs are used with this sheet as their
// parent. INPUTS is moved into the model, so later code must ask the model for it.
AIBatchGeneratorSheet::AIBatchGeneratorSheet(AIBatchSheetInputs inputs, std::shared_ptr<StoryFilePanels> panels,
                                             QWidget* parent)
    : QWidget(parent) {
  KitAccessibility::ensure();
  if (!panels) panels = std::make_shared<QtStoryFilePanels>(this);
  // Must exist before the pages are built: GenerateStepView is given the model's state and inputs,
  // and the final refresh reads from it.
  model_ = std::make_unique<AIBatchSheetModel>(std::move(inputs), std::move(panels));
  setAccessibleName(QStringLiteral("AI Story to Images"));
  setMinimumSize(800, 560);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Theme::sheetBackground());
  setPalette(pal);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Closing goes through the model's dismiss rather than hiding the widget here.
  header_ = new SheetHeader(QStringLiteral("AI Story to Images"), std::nullopt, [this] { model_->dismiss(); }, this);
  stepIndicator_ = new StoryStepIndicator(header_);
  // The positions rely on the header's own order of items. Inserting the indicator at 2 and a
  // stretch at 3 leaves it between two flexible spaces, ahead of the close button.
  if (auto* row = qobject_cast<QHBoxLayout*>(header_->layout())) {
    // chip, space, indicator, space, close
    row->insertWidget(2, stepIndicator_, 0, Qt::AlignVCenter);
    row->insertStretch(3, 1);
  }
  column->addWidget(header_);
  column->addWidget(new GlowDivider(0.5, this));

  steps_ = new QStackedWidget(this);
  auto* setupPage = new QWidget(steps_);
  auto* setupColumn = new QVBoxLayout(setupPage);
  setupColumn->setContentsMargins(0, 0, 0, 0);
  setupColumn->setSpacing(0);
  auto* scroll = new QScrollArea(setupPage);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // buildSetup also assigns setupColumn_, which is used just below, and the scroll area takes
  // ownership of the returned widget.
  scroll->setWidget(buildSetup());
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which switches automatic background filling on for the widget it
  // receives. With both fills off, the sheet's own background shows through.
  setupColumn_->setAutoFillBackground(false);
  setupColumn->addWidget(scroll, 1);
  setupColumn->addWidget(new GlowDivider(0.5, setupPage));
  setupColumn->addWidget(buildSetupBar());
  // The order of the three addWidget calls is a contract: refresh uses the raw value of the
  // current step as the page index, so setup, review and generation must sit at the indices their
  // steps have.
  steps_->addWidget(setupPage);
  steps_->addWidget(buildReview());
  generateStep_ = new GenerateStepView(model_->state(), model_->inputs(), steps_);
  steps_->addWidget(generateStep_);
  // The model starts a batch through this callback, so it needs no knowledge of the view that owns
  // the runner. generateStep_ has already been created at this point.
  model_->setBatchStarter([this] { generateStep_->runner().startBatchGeneration(); });
  column->addWidget(steps_, 1);

  // Connected after all pages are built, since refresh dereferences widgets from each of them. The
  // direct call that follows fills in the labels, many of which were created with empty text.
  connect(model_.get(), &AIBatchSheetModel::changed, this, &AIBatchGeneratorSheet::refresh);
  refresh();
}

AIBatchGeneratorSheet::~AIBatchGeneratorSheet() = default;

QAbstractButton* AIBatchGeneratorSheet::closeButton() const { return header_->closeButton(); }

void AIBatchGeneratorSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, for instance after being hidden. The
  // flag limits the model's appear call to the first one.
  if (appeared_) return;
  appeared_ = true;
  model_->appear();
}

// --- Setup ------------------------------------------------------------------------------------

QWidget* AIBatchGeneratorSheet::buildSetup() {
  // Created without a parent, because the scroll area in the constructor adopts it. The dynamic
  // labels below start out empty and are filled by refresh, so this method needs to run just once.
  setupColumn_ = new QWidget();
  auto* col = new QVBoxLayout(setupColumn_);
  col->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  col->setSpacing(20);
  using namespace StoryLook;
  QWidget* p = setupColumn_;
  const auto divider = [&] { col->addWidget(new GlowDivider(0.5, p)); };

  // Key status.
  auto* keyRow = storyRow(4);
  keyStatusIcon_ = storySymbol(QStringLiteral("checkmark.circle.fill"), 11, NamedColor::green(), p);
  keyStatusText_ = text(QString(), caption(), NamedColor::green(), p);
  keyRow->addWidget(keyStatusIcon_);
  keyRow->addWidget(keyStatusText_);
  keyRow->addStretch(1);
  keyRow->addWidget(text(QStringLiteral("Configure in Settings (Ctrl+,)"), caption2(), tertiary(), p));
  col->addWidget(storyRowWidget(keyRow, p));
  divider();

  // Transcript.
  col->addWidget(sectionHeader(QStringLiteral("TRANSCRIPT"), p));
  auto* source = storyRow(8);
  source->addWidget(rowLabel(QStringLiteral("Source"), p));
  auto* importButton = new GlassChipButton(QStringLiteral("doc.text"), QStringLiteral("Import Transcript…"),
                                           subheadline(true), Theme::accent(), p);
  importButton->setAccessibleName(QStringLiteral("Import Transcript…"));
  importButton->setCursor(Qt::PointingHandCursor);
  // The button only asks the model to import. The source line and the preview beneath it change
  // when refresh next reads the model.
  connect(importButton, &QAbstractButton::clicked, this, [this] { model_->importTranscript(); });
  importButton_ = importButton;
  source->addWidget(importButton);
  sourceIcon_ = storySymbol(QStringLiteral("checkmark.circle.fill"), 10, NamedColor::green(), p);
  sourceText_ = text(QString(), caption(), NamedColor::green(), p);
  source->addWidget(sourceIcon_);
  source->addWidget(sourceText_);
  source->addStretch(1);
  col->addWidget(storyRowWidget(source, p));
  previewText_ = text(QString(), caption(), secondary(), p);
  previewText_->setWordWrap(true);
  // Room for two lines of text and two spare pixels: with a line spacing of 15 the limit is 32.
  // Longer previews are cut off instead of pushing the page down.
  previewText_->setMaximumHeight(QFontMetrics(caption()).lineSpacing() * 2 + 2);
  col->addWidget(previewText_);
  divider();

  // Image engine.
  col->addWidget(sectionHeader(QStringLiteral("IMAGE ENGINE"), p));
  // A labelled row of option pills, one choice: TEXTS shown, NAMES for assistive technology,
  // PICK(i) when the pill I is chosen.
  const auto pillRow = [&](const QString& label, const QStringList& texts, const QString& namePrefix,
                           std::function<void(qsizetype)> pick, QList<OptionPill*>& out, ChoiceGroup*& choice) {
    auto* row = storyRow(8);
    row->addWidget(rowLabel(label, p));
    auto* pills = storyRow(6);
    // OUT and CHOICE refer to members of the sheet, so refresh can later select a pill through the
    // group that is created here.
    choice = new ChoiceGroup(this);
    for (qsizetype i = 0; i < texts.size(); ++i) {
      auto* pill = new OptionPill(texts[i], Theme::accent(), p);
      pill->setAccessibleName(namePrefix + texts[i]);
      // The button's id is its index in TEXTS. The same index is used by the pick callback and by
      // refresh, so the list behind the texts must have the same order in all three places.
      choice->addButton(pill, int(i));
      out.append(pill);
      pills->addWidget(pill);
    }
    // PICK is copied into the connection because the local function object is gone by the time a
    // pill is clicked. The choice is written first and refresh runs second, so the summary,
    // warning and estimate are worked out from the new value.
    connect(choice, &ChoiceGroup::chosen, this, [this, pick](int i) {
      pick(i);
      refresh();
    });
    row->addLayout(pills);
    row->addStretch(1);
    col->addWidget(storyRowWidget(row, p));
  };
  QStringList backendNames;
  for (ImageBackend backend : State::allImageBackends()) backendNames << State::rawValue(backend);
  // Choosing pill 1 stores allImageBackends()[1], and refresh finds index 1 again with indexOf. An
  // engine therefore needs no separate mapping to its pill.
  pillRow(QStringLiteral("Engine"), backendNames, QString(),
          [this](qsizetype i) { model_->state().setImageBackend(State::allImageBackends()[i]); }, enginePills_,
          engineChoice_);
  auto* summary = storyRow(4);
  summaryIcon_ = storySymbol(QStringLiteral("bolt"), 11, Theme::accent(), p);
  summaryText_ = text(QString(), caption(), secondary(), p);
  summary->addWidget(summaryIcon_);
  summary->addWidget(summaryText_);
  summary->addStretch(1);
  col->addWidget(storyRowWidget(summary, p));
  auto* warning = storyRow(4);
  warning->addWidget(storySymbol(QStringLiteral("exclamationmark.triangle.fill"), 11, NamedColor::orange(), p));
  warningText_ = text(QString(), caption(), NamedColor::orange(), p);
  warning->addWidget(warningText_);
  warning->addStretch(1);
  // Kept as a member so that refresh can hide the icon and its text together when there is no key
  // warning.
  warningRow_ = storyRowWidget(warning, p);
  col->addWidget(warningRow_);
  pillRow(QStringLiteral("Aspect Ratio"), State::aspectRatios(), QStringLiteral("Aspect ratio "),
          [this](qsizetype i) { model_->state().setImageAspectRatio(State::aspectRatios()[i]); }, aspectPills_,
          aspectChoice_);
  divider();

  // Density.
  col->addWidget(sectionHeader(QStringLiteral("IMAGE DENSITY"), p));
  QStringList levelNames;
  for (DetailLevel level : State::allDetailLevels()) levelNames << State::rawValue(level);
  pillRow(QStringLiteral("Density"), levelNames, QStringLiteral("Density "),
          [this](qsizetype i) { model_->state().setDetailLevel(State::allDetailLevels()[i]); }, densityPills_,
          densityChoice_);
  auto* estimate = storyRow(4);
  estimate->addWidget(storySymbol(QStringLiteral("photo.stack"), 11, Theme::accent(), p));
  estimateText_ = text(QString(), caption(), secondary(), p);
  estimate->addWidget(estimateText_);
  estimate->addStretch(1);
  col->addWidget(storyRowWidget(estimate, p));
  divider();

  // Style guide.
  col->addWidget(sectionHeader(QStringLiteral("STYLE GUIDE (OPTIONAL)"), p));
  styleEditor_ = storyEditor(KitFont::system(12), 60, 6, 6, QStringLiteral("Style guide"), p);
  // The placeholder is a label lying on top of the editor, not part of its text, so it can never
  // end up in the style guide. It belongs to no layout, which is why it is positioned by hand here
  // and resized in refresh.
  stylePlaceholder_ = text(AIBatchSheetModel::styleGuidePlaceholder(), KitFont::system(12), tertiary(), styleEditor_);
  stylePlaceholder_->move(10, 10);
  // Lets a click on the hint reach the editor underneath and put the cursor there.
  stylePlaceholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Each edit is stored at once; there is no separate step that commits the style guide. When
  // refresh sets the text, this also runs and stores the same text again.
  connect(styleEditor_, &QPlainTextEdit::textChanged, this, [this] {
    model_->state().setStyleGuide(styleEditor_->toPlainText());
  });
  col->addWidget(styleEditor_);
  col->addWidget(text(QStringLiteral("Instructions applied to every image prompt. Use this to control visual style, "
                                     "avoid unwanted elements, or set a consistent mood."),
                      caption(), tertiary(), p));
  divider();

  // Reference picture.
  col->addWidget(sectionHeader(QStringLiteral("REFERENCE IMAGE (OPTIONAL)"), p));
  col->addWidget(text(QStringLiteral("Drop an image to capture its art style. The AI will apply this style to all "
                                     "generated images."),
                      caption(), secondary(), p));
  auto* reference = storyRow(16);
  // The box only reports what was dropped. The model decides what to do with the sources, and the
  // picture appears when refresh passes the state's reference image back to the box.
  referenceBox_ = new ReferenceImageBox(
      [this](const QList<std::shared_ptr<ReferenceImageSource>>& sources) { model_->handleReferenceImageDrop(sources); }, p);
  reference->addWidget(referenceBox_, 0, Qt::AlignTop);
  auto* side = new QVBoxLayout();
  side->setSpacing(8);
  auto* buttons = storyRow(8);
  auto* choose = new GlassChipButton(QStringLiteral("photo.badge.plus"), QStringLiteral("Choose…"),
                                     KitFont::system(12, QFont::DemiBold), Theme::accent(), p);
  choose->setAccessibleName(QStringLiteral("Choose…"));
  choose->setCursor(Qt::PointingHandCursor);
  connect(choose, &QAbstractButton::clicked, this, [this] { model_->chooseReferenceImage(); });
  chooseButton_ = choose;
  auto* clear = new QPushButton(QStringLiteral("Clear"), p);
  clear->setFlat(true);
  clear->setFont(caption());
  clear->setCursor(Qt::PointingHandCursor);
  // No frame and no chip: the text alone, in the primary colour.
  clear->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 2px 4px; }")
                           .arg(Theme::textPrimary().name()));
  clear->setAccessibleName(QStringLiteral("Clear"));
  connect(clear, &QAbstractButton::clicked, this, [this] { model_->clearReferenceImage(); });
  clearButton_ = clear;
  buttons->addWidget(choose);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  side->addLayout(buttons);
  // The title and the text below it are shown only while the director has a style description;
  // refresh switches them together.
  extractedTitle_ = text(QStringLiteral("Extracted style:"), caption(), secondary(), p);
  extractedText_ = text(QString(), caption(), Theme::textPrimary(), p);
  extractedText_->setWordWrap(true);
  extractedText_->setContentsMargins(8, 8, 8, 8);
  extractedText_->setStyleSheet(QStringLiteral("background: rgba(152,152,157,13); border-radius: 4px;"));
  // Lets the user select and copy the description without being able to edit it.
  extractedText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  side->addWidget(extractedTitle_);
  side->addWidget(extractedText_);
  side->addStretch(1);
  reference->addLayout(side, 1);
  col->addLayout(reference);
  col->addStretch(1);
  return setupColumn_;
}

// The bar sits outside setupColumn_, so it stays readable while the setup controls are disabled.
// Its button is not covered by that switch either, and refresh enables it separately from
// canGeneratePrompts.
QWidget* AIBatchGeneratorSheet::buildSetupBar() {
  auto* bar = new QWidget();
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  row->setSpacing(6);
  barProgress_ = new QProgressBar(bar);
  // An empty range makes QProgressBar show a moving busy indicator instead of a percentage.
  barProgress_->setRange(0, 0);
  barProgress_->setFixedSize(60, 6);
  barProgress_->setTextVisible(false);
  barProgress_->setAccessibleName(QStringLiteral("Working"));
  barIcon_ = storySymbol(QStringLiteral("exclamationmark.circle"), 11, NamedColor::orange(), bar);
  barText_ = StoryLook::text(QString(), StoryLook::caption(), NamedColor::orange(), bar);
  barText_->setWordWrap(true);
  barText_->setMaximumHeight(QFontMetrics(StoryLook::caption()).lineSpacing() * 2 + 2);
  row->addWidget(barProgress_);
  row->addWidget(barIcon_);
  row->addWidget(barText_, 1);
  auto* generate = new GlassChipButton(QString(), QStringLiteral("Generate Prompts"), KitFont::system(13, QFont::DemiBold),
                                       NamedColor::cyan(), bar);
  generate->setAccessibleName(QStringLiteral("Generate Prompts"));
  generate->setCursor(Qt::PointingHandCursor);
  connect(generate, &QAbstractButton::clicked, this, [this] { model_->generatePrompts(); });
  generatePromptsButton_ = generate;
  row->addWidget(generate);
  return bar;
}

// --- Review -----------------------------------------------------------------------------------

QWidget* AIBatchGeneratorSheet::buildReview() {
  // Creates the fixed frame of the review page. The list holds the portraits section first and a
  // stretch last; rebuildSceneRows inserts its rows between the two, so both need to stay in
  // place.
  auto* page = new QWidget();
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  reviewScroll_ = new QScrollArea(page);
  reviewScroll_->setFrameShape(QFrame::NoFrame);
  reviewScroll_->setWidgetResizable(true);
  reviewScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* list = new QWidget(reviewScroll_);
  list->setAccessibleName(QStringLiteral("Scenes"));
  reviewList_ = new QVBoxLayout(list);
  reviewList_->setContentsMargins(kDefaultPadding, 8, kDefaultPadding, 8);
  reviewList_->setSpacing(10);

  portraitsSection_ = new QWidget(list);
  auto* portraits = new QVBoxLayout(portraitsSection_);
  portraits->setContentsMargins(0, 4, 0, 4);
  portraits->setSpacing(8);
  portraits->addWidget(StoryLook::sectionHeader(QStringLiteral("CHARACTER PORTRAITS (OPTIONAL)"), portraitsSection_));
  QLabel* help = StoryLook::text(QStringLiteral("Upload face/portrait photos for characters. Supported engines (Gemini "
                                                "Imagen, Kontext) will use these as reference for consistent faces."),
                                 StoryLook::caption(), StoryLook::secondary(), portraitsSection_);
  help->setWordWrap(true);
  portraits->addWidget(help);
  portraitGrid_ = new QGridLayout();
  portraitGrid_->setHorizontalSpacing(12);
  portraitGrid_->setVerticalSpacing(12);
  auto* gridRow = storyRow(0);
  // Equal stretches on both sides keep the grid centred when its columns do not fill the width.
  gridRow->addStretch(1);
  gridRow->addLayout(portraitGrid_);
  gridRow->addStretch(1);
  portraits->addLayout(gridRow);
  auto* countRow = storyRow(4);
  countRow->addWidget(storySymbol(QStringLiteral("checkmark.circle.fill"), 11, NamedColor::green(), portraitsSection_));
  portraitCount_ = StoryLook::text(QString(), StoryLook::caption(), StoryLook::secondary(), portraitsSection_);
  countRow->addWidget(portraitCount_);
  countRow->addStretch(1);
  portraitCountRow_ = storyRowWidget(countRow, portraitsSection_);
  portraits->addWidget(portraitCountRow_);
  reviewList_->addWidget(portraitsSection_);
  reviewList_->addStretch(1);
  reviewScroll_->setWidget(list);
  list->setAutoFillBackground(false);
  reviewScroll_->viewport()->setAutoFillBackground(false);
  // The number of portrait columns depends on the viewport's width, which can change without the
  // sheet being resized, for example when a scroll bar appears. The filter catches exactly those
  // resizes.
  reviewScroll_->viewport()->installEventFilter(this);
  column->addWidget(reviewScroll_, 1);
  column->addWidget(new GlowDivider(0.5, page));

  auto* nav = storyRow(8);
  nav->setContentsMargins(kDefaultPadding, 8, kDefaultPadding, 0);
  auto* back = new QPushButton(QStringLiteral("Back"), page);
  back->setAccessibleName(QStringLiteral("Back"));
  connect(back, &QAbstractButton::clicked, this, [this] { model_->backToSetup(); });
  backButton_ = back;
  nav->addWidget(back);
  sceneCount_ = StoryLook::text(QString(), StoryLook::caption(), StoryLook::secondary(), page);
  nav->addWidget(sceneCount_);
  nav->addStretch(1);
  backendIcon_ = storySymbol(QStringLiteral("bolt"), 10, StoryLook::secondary(), page);
  backendName_ = StoryLook::text(QString(), StoryLook::caption(), StoryLook::secondary(), page);
  nav->addWidget(backendIcon_);
  nav->addWidget(backendName_);
  column->addLayout(nav);

  auto* actions = storyRow(8);
  actions->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
  QLabel* crossfadeLabel = StoryLook::rowLabel(QStringLiteral("Crossfade"), page);
  actions->addWidget(crossfadeLabel);
  crossfadeSlider_ = new QSlider(Qt::Horizontal, page);
  crossfadeSlider_->setRange(0, 6);  // half seconds
  // The default page step of 10 would jump across the whole range of 0 to 6; here one page moves
  // the slider by one half second.
  crossfadeSlider_->setPageStep(1);
  crossfadeSlider_->setFixedWidth(100);
  crossfadeSlider_->setAccessibleName(QStringLiteral("Crossfade"));
  crossfadeLabel->setBuddy(crossfadeSlider_);
  // The slider counts whole steps and the state holds seconds: position 3 becomes 1.5 and the
  // largest position, 6, becomes 3.0. refreshReview does the reverse conversion.
  connect(crossfadeSlider_, &QSlider::valueChanged, this,
          [this](int v) { model_->state().setCrossfadeDuration(AIBatchSheetModel::snapCrossfade(v * 0.5)); });
  actions->addWidget(crossfadeSlider_);
  const QFont mono = StoryLook::digits(StoryLook::caption());
  crossfadeValue_ = StoryLook::text(QString(), mono, StoryLook::secondary(), page);
  // A fixed width keeps the layout still while the number changes during a drag.
  crossfadeValue_->setFixedWidth(30);
  actions->addWidget(crossfadeValue_);
  actions->addStretch(1);
  auto* generate = new GlassChipButton(QString(), QStringLiteral("Generate Images"), KitFont::system(13, QFont::DemiBold),
                                       NamedColor::cyan(), page);
  generate->setAccessibleName(QStringLiteral("Generate Images"));
  generate->setCursor(Qt::PointingHandCursor);
  connect(generate, &QAbstractButton::clicked, this, [this] { model_->generateImages(); });
  generateImagesButton_ = generate;
  actions->addWidget(generate);
  column->addLayout(actions);
  return page;
}

// Replaces every row with new ones in the director's order. It throws away cursor positions and
// undo histories, so refreshReview calls it only when the list of scene ids has changed.
void AIBatchGeneratorSheet::rebuildSceneRows() {
  for (const SceneRow& row : std::as_const(sceneRows_)) {
    // The editor was created as a direct child of its row widget, so its parent is the whole row.
    // Putting the editor inside another container would break this lookup and the one in
    // refreshReview.
    QWidget* w = row.editor->parentWidget();
    reviewList_->removeWidget(w);
    KitAccessibility::retire(w);
  }
  // Cleared at once, so no entry is left pointing at widgets that have been retired.
  sceneRows_.clear();
  QWidget* list = reviewScroll_->widget();
  const QFont mono = StoryLook::digits(StoryLook::caption());
  const QFont mono2 = StoryLook::digits(StoryLook::caption2());
  // The first row goes directly below the portraits section. The index grows with each insertion,
  // which keeps the scenes in order and the stretch at the end.
  int at = reviewList_->indexOf(portraitsSection_) + 1;
  for (const ai::ScenePrompt& scene : model_->director().scenePrompts()) {
    auto* rowWidget = new QWidget(list);
    rowWidget->setAccessibleName(QStringLiteral("Scene ") + AIBatchSheetModel::spanText(scene.startTime, scene.endTime));
    auto* col = new QVBoxLayout(rowWidget);
    col->setContentsMargins(0, 4, 0, 4);
    col->setSpacing(6);
    SceneRow row;
    row.id = scene.id;
    auto* head = storyRow(8);
    row.span = StoryLook::text(AIBatchSheetModel::spanText(scene.startTime, scene.endTime), mono, StoryLook::secondary(), rowWidget);
    row.chars = StoryLook::text(QString(), mono2, NamedColor::gray(), rowWidget);
    head->addWidget(row.span);
    head->addStretch(1);
    head->addWidget(row.chars);
    col->addLayout(head);
    row.text = StoryLook::text(scene.text, StoryLook::caption(), StoryLook::secondary(), rowWidget);
    row.text->setWordWrap(true);
    row.text->setMaximumHeight(QFontMetrics(StoryLook::caption()).lineSpacing() * 2 + 2);
    col->addWidget(row.text);
    row.editor = storyEditor(KitFont::style(TextStyle::Body), 50, 4, 4,
                             QStringLiteral("Image prompt ") + AIBatchSheetModel::spanText(scene.startTime, scene.endTime),
                             rowWidget);
    // The text is set before textChanged is connected, so filling a new editor is not reported to
    // the model as an edit.
    row.editor->setPlainText(scene.prompt);
    // The connection remembers the scene's id, not its position, so an edit is addressed to the
    // right scene whatever its place in the list.
    const QUuid id = scene.id;
    QPlainTextEdit* editor = row.editor;
    connect(editor, &QPlainTextEdit::textChanged, this, [this, id, editor] { model_->setScenePrompt(id, editor->toPlainText()); });
    col->addWidget(row.editor);
    reviewList_->insertWidget(at++, rowWidget);
    sceneRows_.append(row);
  }
}

// Builds one cell for each extracted character, with a remove button where a portrait is stored.
// The cells are made first and put into the grid by placePortraits at the end, since their places
// depend on the available width.
void AIBatchGeneratorSheet::rebuildPortraits() {
  for (const PortraitSlot& slot : std::as_const(portraitSlots_)) {
    QWidget* cell = slot.square->parentWidget();
    portraitGrid_->removeWidget(cell);
    KitAccessibility::retire(cell);
  }
  portraitSlots_.clear();
  // placePortraits never computes fewer than one column, so zero cannot match its result and the
  // new cells are certain to be laid out.
  portraitColumns_ = 0;
  const QStringList names = model_->director().extractedCharacters();
  const auto& portraits = model_->director().characterPortraits();
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString name = names[i];
    auto* cell = new QWidget(portraitsSection_);
    cell->setFixedWidth(100);
    auto* col = new QVBoxLayout(cell);
    col->setContentsMargins(0, 4, 0, 0);
    col->setSpacing(6);
    auto* square = new PortraitSquare(name, cell);
    square->setPortrait(portraits.value(name));
    connect(square, &QAbstractButton::clicked, this, [this, name] { model_->selectPortrait(name); });
    col->addWidget(square, 0, Qt::AlignHCenter);
    // The remove pointer stays null when the character had no portrait at the time the cell was
    // built.
    PortraitSlot slot{name, square, nullptr};
    if (portraits.contains(name)) {
      auto* remove = new IconButton(QStringLiteral("xmark.circle.fill"), 14, NamedColor::red(),
                                    QStringLiteral("Remove portrait of ") + name, cell);
      connect(remove, &QAbstractButton::clicked, this, [this, name] { model_->removePortrait(name); });
      // The button is not managed by the cell's layout, so it must get its size here, before its
      // width is used to place it.
      remove->adjustSize();
      // Over the square's top-right corner, 4 out.
      remove->move(square->x() + 10 + 80 - remove->width() / 2 + 4, 0);
      slot.remove = remove;
    }
    QLabel* label = StoryLook::text(QString(), KitFont::system(9, QFont::Medium), Theme::textPrimary(), cell);
    label->setAlignment(Qt::AlignHCenter);
    // The name is shortened to fit 90 pixels inside the cell of 100, measured with the label's own
    // font. The tooltip still gives it in full.
    label->setText(QFontMetrics(label->font()).elidedText(name, Qt::ElideRight, 90));
    label->setToolTip(name);
    col->addWidget(label);
    // Done after the label has been added, because later siblings are stacked above earlier ones
    // and the button must stay on top to be seen and clicked.
    if (slot.remove) slot.remove->raise();
    portraitSlots_.append(slot);
  }
  placePortraits();
}

void AIBatchGeneratorSheet::placePortraits() {
  // Adaptive columns of 100 to 140, 12 apart, across the list's width.
  const int available = std::max(100, reviewScroll_->viewport()->width() - 2 * kDefaultPadding);
  // N columns need 100 * N + 12 * (N - 1) pixels, so 12 is added before dividing by 112. A
  // viewport of 700 leaves 668 after the padding, and 680 / 112 gives 6 columns. A very narrow
  // viewport is counted as 100 and gives one.
  const int columns = std::max(1, (available + 12) / (100 + 12));
  // A resize usually leaves the column count unchanged, and then the grid is not touched. The
  // count comparison makes sure that every cell is really in the grid before the work is skipped.
  if (columns == portraitColumns_ && !portraitSlots_.isEmpty() && portraitGrid_->count() == portraitSlots_.size()) return;
  portraitColumns_ = columns;
  // Every cell is taken out before any is put back, so no widget is listed twice in the grid and
  // no cell keeps its old position.
  for (const PortraitSlot& slot : std::as_const(portraitSlots_)) portraitGrid_->removeWidget(slot.square->parentWidget());
  for (qsizetype i = 0; i < portraitSlots_.size(); ++i) {
    // Fills row by row: with 6 columns, cell 7 goes to row 1, column 1, counting from zero.
    portraitGrid_->addWidget(portraitSlots_[i].square->parentWidget(), int(i / columns), int(i % columns));
  }
}

bool AIBatchGeneratorSheet::eventFilter(QObject* watched, QEvent* event) {
  // Only observes the resize. The event is then passed to the base class, so the viewport still
  // handles it normally.
  if (watched == reviewScroll_->viewport() && event->type() == QEvent::Resize) placePortraits();
  return QWidget::eventFilter(watched, event);
}

// --- Refresh ----------------------------------------------------------------------------------

void AIBatchGeneratorSheet::refresh() {
  // Copies the whole state of the model into the widgets and can be repeated freely. It runs after
  // every change signal, after a pill is chosen and once at construction, so a new widget that
  // depends on the model should be updated here.
  const State& s = model_->state();
  const AIBatchSheetModel& m = *model_;
  stepIndicator_->setCurrent(s.currentStep());
  // Depends on the order in which the constructor added the pages to the stack.
  steps_->setCurrentIndex(State::rawValue(s.currentStep()));

  // Setup.
  setupColumn_->setEnabled(m.isSetupEnabled());
  const bool gemini = m.hasGeminiKey();
  setStorySymbol(keyStatusIcon_, gemini ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                 11, gemini ? NamedColor::green() : NamedColor::orange());
  keyStatusText_->setText(gemini ? QStringLiteral("Gemini API key configured") : QStringLiteral("Gemini API key required"));
  StoryLook::setColour(keyStatusText_, gemini ? NamedColor::green() : NamedColor::orange());
  const std::optional<QString> source = m.sourceText();
  sourceIcon_->setVisible(source.has_value());
  // Optional texts follow one pattern throughout: the widget is hidden when there is no value and
  // its text is emptied, so nothing stale remains in it.
  sourceText_->setVisible(source.has_value());
  sourceText_->setText(source.value_or(QString()));
  const std::optional<QString> preview = m.previewText();
  previewText_->setVisible(preview.has_value());
  previewText_->setText(preview.value_or(QString()));
  const QList<ImageBackend> backends = State::allImageBackends();
  engineChoice_->setCurrent(int(backends.indexOf(s.imageBackend())));
  setStorySymbol(summaryIcon_, State::iconName(s.imageBackend()), 11, Theme::accent());
  summaryText_->setText(State::summary(s.imageBackend()));
  const std::optional<QString> warning = m.keyWarning();
  warningRow_->setVisible(warning.has_value());
  warningText_->setText(warning.value_or(QString()));
  const QStringList ratios = State::aspectRatios();
  aspectChoice_->setCurrent(int(ratios.indexOf(s.imageAspectRatio())));
  const QList<DetailLevel> levels = State::allDetailLevels();
  densityChoice_->setCurrent(int(levels.indexOf(s.detailLevel())));
  estimateText_->setText(m.estimateText());
  StoryLook::setColour(estimateText_, s.transcriptCues().isEmpty() ? StoryLook::tertiary() : StoryLook::secondary());
  // Setting the text resets the cursor and the undo history, so it is done only when the state
  // really differs, not in answer to the user's own typing.
  if (styleEditor_->toPlainText() != s.styleGuide()) styleEditor_->setPlainText(s.styleGuide());
  stylePlaceholder_->setVisible(s.styleGuide().isEmpty());
  // The hint is outside any layout, so nothing else adapts its size to its text.
  stylePlaceholder_->adjustSize();
  referenceBox_->setImage(s.referenceImage());
  clearButton_->setVisible(!s.referenceImage().isNull());
  const QString style = m.director().styleDescription();
  extractedTitle_->setVisible(!style.isEmpty());
  extractedText_->setVisible(!style.isEmpty());
  extractedText_->setText(style);

  const AIBatchSheetModel::BarStatus status = m.barStatus();
  // The busy indicator and the icon exclude each other. Processing shows the indicator, an error
  // or a missing requirement shows the icon, and any other status leaves the text alone in the
  // primary colour.
  barProgress_->setVisible(status == AIBatchSheetModel::BarStatus::processing);
  barIcon_->setVisible(status == AIBatchSheetModel::BarStatus::error || status == AIBatchSheetModel::BarStatus::missing);
  const QColor barColour = status == AIBatchSheetModel::BarStatus::error      ? NamedColor::red()
                           : status == AIBatchSheetModel::BarStatus::missing ? NamedColor::orange()
                                                                              : Theme::textPrimary();
  setStorySymbol(barIcon_, status == AIBatchSheetModel::BarStatus::error ? QStringLiteral("exclamationmark.triangle")
                                                                         : QStringLiteral("exclamationmark.circle"),
                 11, barColour);
  barText_->setText(m.barText());
  StoryLook::setColour(barText_, barColour);
  generatePromptsButton_->setEnabled(m.canGeneratePrompts());

  // The review page is brought up to date even while another step is on screen, so it is ready
  // when the stack switches to it.
  refreshReview();
}

// Rebuilds only what no longer matches and updates the rest in place. That is what allows a
// refresh during typing without replacing the editor being used.
void AIBatchGeneratorSheet::refreshReview() {
  const AIBatchSheetModel& m = *model_;
  const QList<ai::ScenePrompt>& scenes = m.director().scenePrompts();
  bool sameScenes = scenes.size() == sceneRows_.size();
  // Compares ids position by position, so a reordered list counts as different too. The sizes were
  // compared first, which keeps both indices in range, and the loop stops at the first mismatch.
  for (qsizetype i = 0; sameScenes && i < scenes.size(); ++i) sameScenes = scenes[i].id == sceneRows_[i].id;
  if (!sameScenes) rebuildSceneRows();
  for (qsizetype i = 0; i < scenes.size(); ++i) {
    const SceneRow& row = sceneRows_[i];
    // A scene keeps its id when its times or text change (gaps closed at the end of a run).
    const QString span = AIBatchSheetModel::spanText(scenes[i].startTime, scenes[i].endTime);
    if (row.span->text() != span) {
      row.span->setText(span);
      row.editor->parentWidget()->setAccessibleName(QStringLiteral("Scene ") + span);
      row.editor->setAccessibleName(QStringLiteral("Image prompt ") + span);
    }
    if (row.text->text() != scenes[i].text) row.text->setText(scenes[i].text);
    // Length is counted in graphemes, so a character made of several code points counts once. The
    // count turns from grey to orange when isLongPrompt says so.
    const qsizetype count = AIBatchSheetModel::graphemeCount(scenes[i].prompt);
    row.chars->setText(AIBatchSheetModel::charsText(count));
    StoryLook::setColour(row.chars, AIBatchSheetModel::isLongPrompt(count) ? NamedColor::orange() : NamedColor::gray());
    // An editor whose text already equals the prompt is left alone, which keeps the cursor in
    // place for the scene being typed.
    if (row.editor->toPlainText() != scenes[i].prompt) row.editor->setPlainText(scenes[i].prompt);
  }
  const QStringList& names = m.director().extractedCharacters();
  portraitsSection_->setVisible(!names.isEmpty());
  // Rebuilt when the names or any stored portrait change (a few small widgets).
  bool portraitsMatch = names == shownNames_ && portraitSlots_.size() == names.size();
  for (qsizetype i = 0; portraitsMatch && i < portraitSlots_.size(); ++i) {
    const bool has = m.director().characterPortraits().contains(names[i]);
    portraitsMatch = has == (portraitSlots_[i].remove != nullptr);
  }
  if (!portraitsMatch) {
    shownNames_ = names;
    rebuildPortraits();
  }
  const std::optional<QString> count = m.portraitCountText();
  portraitCountRow_->setVisible(count.has_value());
  portraitCount_->setText(count.value_or(QString()));
  sceneCount_->setText(m.sceneCountText());
  const ImageBackend backend = m.state().imageBackend();
  setStorySymbol(backendIcon_, State::iconName(backend), 10, StoryLook::secondary());
  backendName_->setText(State::rawValue(backend));
  const double crossfade = m.state().crossfadeDuration();
  // Converts seconds to half-second steps: 1.5 becomes 3. Rounding is used because a plain cast
  // would turn a value such as 2.9999 into 2.
  const int steps = int(std::lround(AIBatchSheetModel::snapCrossfade(crossfade) * 2));
  if (crossfadeSlider_->value() != steps) {
    // The slider is only following the state here. Without the blocker its valueChanged signal
    // would write the value back into the state in the middle of a refresh.
    const QSignalBlocker block(crossfadeSlider_);
    crossfadeSlider_->setValue(steps);
  }
  crossfadeValue_->setText(AIBatchSheetModel::crossfadeText(crossfade));
}

// --- Panels -----------------------------------------------------------------------------------

QtStoryFilePanels::QtStoryFilePanels(QWidget* parent) : parent_(parent) {}

// Blocks in the dialog's own event loop until the user finishes, then returns the chosen path, or
// nothing if the dialog was cancelled. MESSAGE becomes the dialog's title. The dialog is attached
// to the whole window of the parent, or to none when the parent is null.
std::optional<QString> QtStoryFilePanels::openFile(Kind kind, const QString& message) {
  QFileDialog dialog(parent_ ? parent_->window() : nullptr, message);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (kind == Kind::transcript) {
    // Transcripts may also be picked through the filter for all files, so an unusual extension is
    // no obstacle. The picture branch offers only the listed image types.
    dialog.setNameFilters({QStringLiteral("Transcripts (*.srt *.vtt *.json *.txt)"), QStringLiteral("All files (*)")});
  } else {
    dialog.setNameFilters({QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.tif *.tiff *.heic)")});
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  // Guards the call to first, which must not be made on an empty list.
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace tovalen
