/*
 * Builds the two-pane window and keeps it in step with its model. Edits go from the widgets
 * straight into the model's fields, and button presses call the model's actions. The model answers
 * with changed(), and refresh() then rereads everything shown; handlers for fields that affect the
 * display call refresh() themselves. The widgets must all exist before the first refresh(), so the
 * constructor runs build() first, and build() gives each input its starting value before
 * connecting it. The picture area paints itself and offers its save menu to mouse, keyboard and
 * assistive technology alike.
 */
#include "ui/image_sheet/image_generator_test_view.h"

#include "ui/image_sheet/image_sheet_widgets.h"
#include "ui/kit/icons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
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

namespace {

const QString kSaveToDesktop = QStringLiteral("Save to Desktop");

// The preview to assistive technology: a graphic named "Generated image" whose action opens the
// menu with "Save to Desktop".
class GeneratedImageAccessible : public QAccessibleWidget {
 public:
  explicit GeneratedImageAccessible(GeneratedImageView* view) : QAccessibleWidget(view, QAccessible::Graphic) {}
  // Offers the menu action just when the view can save. The casts here hold because the factory
  // below creates this interface for GeneratedImageView objects alone.
  QStringList actionNames() const override {
    return static_cast<GeneratedImageView*>(widget())->offersSave() ? QStringList{showMenuAction()} : QStringList{};
  }
  // Tests offersSave() again because a client can ask for an action by name without having listed
  // the actions first. Other names are ignored.
  void doAction(const QString& name) override {
    if (name == showMenuAction() && static_cast<GeneratedImageView*>(widget())->offersSave()) {
      auto* view = static_cast<GeneratedImageView*>(widget());
      // There is no pointer position to go by, so the menu opens at the middle of the picture.
      view->openMenu(view->rect().center());
    }
  }
};

// Qt passes the class name from the meta-object, namespace included, so this text must change if
// the class is renamed or moved; otherwise the view silently falls back to a plain widget
// interface. Returning null lets Qt go on to other factories.
QAccessibleInterface* generatedImageAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::GeneratedImageView") && object && object->isWidgetType())
    return new GeneratedImageAccessible(static_cast<GeneratedImageView*>(object));
  return nullptr;
}

}  // namespace

GeneratedImageView::GeneratedImageView(QWidget* parent, bool offersSave) : QWidget(parent), offersSave_(offersSave) {
  // A function-local static is initialised once, so the factory is installed with the first view
  // and not again for later ones.
  static const bool installed = [] {
    QAccessible::installFactory(generatedImageAccessibleFactory);
    return true;
  }();
  (void)installed;
  setAccessibleName(QStringLiteral("Generated image"));
  // Focus by Tab as well as by click lets the keyboard's menu key reach contextMenuEvent.
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(200, 200);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// A null image is allowed and leaves a plain black area.
void GeneratedImageView::setImage(const QImage& image) {
  image_ = image;
  update();
}

void GeneratedImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (image_.isNull()) return;
  // Fits the whole picture, enlarging it if need be, and centres it; the black fill shows in the
  // margins. A 512x512 image in an 800x600 view becomes 600x600 at (100, 0).
  const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, image_);
}

void GeneratedImageView::contextMenuEvent(QContextMenuEvent* event) {
  // An ignored event travels on to the parent widget, so a view without saving leaves the
  // right-click to whatever contains it.
  if (!offersSave_) {
    event->ignore();
    return;
  }
  openMenu(event->pos());
  event->accept();
}

// Takes a position in the view's own coordinates. popup() returns at once, so the menu must live
// on the heap: it deletes itself on closing, and the view as its parent covers the case where the
// view goes first.
void GeneratedImageView::openMenu(const QPoint& pos) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  connect(menu->addAction(kSaveToDesktop), &QAction::triggered, this, &GeneratedImageView::saveRequested);
  menu->popup(mapToGlobal(pos));
}

ImageGeneratorTestView::ImageGeneratorTestView(QWidget* parent)
    : ImageGeneratorTestView(ImageGeneratorTestModel::Services{}, parent) {}

// The order matters: build() reads the model's fields for starting values, and refresh() uses
// every widget build() makes. The last call shows the initial state, for which no changed()
// arrives.
ImageGeneratorTestView::ImageGeneratorTestView(ImageGeneratorTestModel::Services services, QWidget* parent)
    : QWidget(parent), model_(new ImageGeneratorTestModel(std::move(services), this)) {
  build();
  connect(model_, &ImageGeneratorTestModel::changed, this, &ImageGeneratorTestView::refresh);
  refresh();
}

void ImageGeneratorTestView::build() {
  setMinimumSize(kMinimumSize);
  auto* split = new QSplitter(Qt::Horizontal, this);
  // Without this a pane could be dragged shut in spite of its minimum width.
  split->setChildrenCollapsible(false);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(split);

  // Left pane: the controls in one scrolling column.
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  // A permanent scroll bar keeps the column's width steady when notes or status lines make it
  // taller.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll->setMinimumWidth(320);
  auto* column = new QWidget;
  auto* col = new QVBoxLayout(column);
  col->setSpacing(16);
  scroll->setWidget(column);
  split->addWidget(scroll);

  // Model.
  col->addWidget(sectionHeader(QStringLiteral("MODEL")));
  modelPicker_ = new QComboBox;
  modelPicker_->setAccessibleName(QStringLiteral("Model"));
  // Each entry carries its variant as data, so selection works by variant and does not depend on
  // the order of the list.
  for (const auto variant : ImageGeneratorTestModel::Service::allVariants())
    modelPicker_->addItem(ImageGeneratorTestModel::Service::rawValue(variant), int(variant));
  // Connected after the list is filled, because adding the first item to an empty combo box makes
  // it current and emits this signal, which would overwrite the model's selection.
  connect(modelPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 means no entry. Its item data is invalid and would convert to 0, which would be
    // taken for a variant.
    if (index < 0) return;
    model_->generator().setSelectedModel(ImageGeneratorTestModel::Service::ModelVariant(modelPicker_->itemData(index).toInt()));
  });
  col->addWidget(modelPicker_);
  // The picker's label is not shown; assistive technology reads it through the label relation
  // (on this platform a combo box's name is its current entry).
  auto* pickerLabel = new QLabel(QStringLiteral("Model"), column);
  // The label is in no layout, so the column passed to it as parent is what owns it.
  pickerLabel->setBuddy(modelPicker_);
  pickerLabel->hide();
  auto* statusRow = new QHBoxLayout;
  modelStatusIcon_ = new QLabel;
  modelStatusLabel_ = new QLabel;
  modelStatusLabel_->setFont(captionFont(font()));
  downloadBar_ = new QProgressBar;
  downloadBar_->setAccessibleName(QStringLiteral("Download progress"));
  // The bar takes whole numbers; a thousand steps let it move by tenths of a percent.
  downloadBar_->setRange(0, 1000);
  downloadBar_->setTextVisible(false);
  downloadBar_->setFixedWidth(100);
  downloadPercent_ = new QLabel;
  downloadPercent_->setFont(captionFont(font()));
  statusRow->addWidget(modelStatusIcon_);
  statusRow->addWidget(modelStatusLabel_);
  statusRow->addStretch(1);
  statusRow->addWidget(downloadBar_);
  statusRow->addWidget(downloadPercent_);
  col->addLayout(statusRow);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  downloadButton_ = new QPushButton(QStringLiteral("Download Model"));
  loadButton_ = new QPushButton(QStringLiteral("Load Model"));
  unloadButton_ = new QPushButton(QStringLiteral("Unload"));
  connect(downloadButton_, &QPushButton::clicked, model_, &ImageGeneratorTestModel::downloadAndLoadModel);
  connect(loadButton_, &QPushButton::clicked, model_, &ImageGeneratorTestModel::loadSelectedModel);
  connect(unloadButton_, &QPushButton::clicked, model_, &ImageGeneratorTestModel::unloadModel);
  for (QPushButton* b : {downloadButton_, loadButton_, unloadButton_}) buttons->addWidget(b);
  buttons->addStretch(1);
  col->addLayout(buttons);
  downloadNote_ = makeDownloadNoteLabel(font());
  col->addWidget(downloadNote_);
  col->addWidget(divider());

  // Prompt.
  col->addWidget(sectionHeader(QStringLiteral("PROMPT")));
  promptEdit_ = promptEditor(QStringLiteral("Prompt"), 80);
  promptEdit_->setPlainText(model_->prompt);
  // Assigning the field emits nothing, so refresh() is called by hand: Generate is enabled or
  // disabled as the prompt gains or loses its text.
  connect(promptEdit_, &QPlainTextEdit::textChanged, this, [this] {
    model_->prompt = promptEdit_->toPlainText();
    refresh();
  });
  col->addWidget(promptEdit_);
  col->addWidget(sectionHeader(QStringLiteral("NEGATIVE PROMPT")));
  negativeEdit_ = promptEditor(QStringLiteral("Negative prompt"), 50);
  negativeEdit_->setPlainText(model_->negativePrompt);
  // No refresh here, since nothing on display depends on the negative prompt; it is read when a
  // config is made.
  connect(negativeEdit_, &QPlainTextEdit::textChanged, this,
          [this] { model_->negativePrompt = negativeEdit_->toPlainText(); });
  col->addWidget(negativeEdit_);
  col->addWidget(divider());

  // Parameters.
  col->addWidget(sectionHeader(QStringLiteral("PARAMETERS")));
  auto* form = new QFormLayout;
  QFont mono = captionFont(font(), font().pointSizeF());
  mono.setStyleHint(QFont::Monospace);
  mono.setFamily(QStringLiteral("monospace"));
  auto* stepsRow = new QHBoxLayout;
  stepsSlider_ = new QSlider(Qt::Horizontal);
  // Range and value are set before the connection below. Raising the minimum to 5 moves a new
  // slider off 0 and emits valueChanged, which would put 5 into the model in place of its 20.
  stepsSlider_->setRange(5, 50);
  stepsSlider_->setSingleStep(1);
  stepsSlider_->setAccessibleName(QStringLiteral("Steps"));
  stepsSlider_->setValue(int(model_->stepCount));
  stepsValue_ = new QLabel;
  stepsValue_->setFont(mono);
  // A fixed width keeps the slider from changing length as the number goes from one digit to two.
  stepsValue_->setFixedWidth(30);
  connect(stepsSlider_, &QSlider::valueChanged, this, [this](int value) {
    model_->stepCount = value;
    refresh();
  });
  stepsRow->addWidget(stepsSlider_);
  stepsRow->addWidget(stepsValue_);
  auto* stepsLabel = new QLabel(QStringLiteral("Steps"));
  stepsLabel->setBuddy(stepsSlider_);
  form->addRow(stepsLabel, stepsRow);
  auto* guidanceRow = new QHBoxLayout;
  guidanceSlider_ = new QSlider(Qt::Horizontal);
  guidanceSlider_->setRange(2, 40);  // halves from 1.0 to 20.0
  guidanceSlider_->setSingleStep(1);
  guidanceSlider_->setAccessibleName(QStringLiteral("Guidance"));
  // The slider counts halves because it holds whole numbers: 7.5 is stored as 15, and the handler
  // turns 15 back into 7.5. Halves are exact in binary, so nothing is lost on the way.
  guidanceSlider_->setValue(int(std::lround(model_->guidanceScale * 2)));
  guidanceValue_ = new QLabel;
  guidanceValue_->setFont(mono);
  guidanceValue_->setFixedWidth(36);
  connect(guidanceSlider_, &QSlider::valueChanged, this, [this](int halves) {
    model_->guidanceScale = halves / 2.0;
    refresh();
  });
  guidanceRow->addWidget(guidanceSlider_);
  guidanceRow->addWidget(guidanceValue_);
  auto* guidanceLabel = new QLabel(QStringLiteral("Guidance"));
  guidanceLabel->setBuddy(guidanceSlider_);
  form->addRow(guidanceLabel, guidanceRow);
  seedField_ = new QLineEdit(model_->seed);
  seedField_->setPlaceholderText(QStringLiteral("0 = random"));
  seedField_->setAccessibleName(QStringLiteral("Seed"));
  seedField_->setFixedWidth(120);
  // Keeps the text as typed and parses it when a config is made, so a half-typed seed is neither
  // corrected nor rejected during editing.
  connect(seedField_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->seed = text; });
  auto* seedLabel = new QLabel(QStringLiteral("Seed"));
  seedLabel->setBuddy(seedField_);
  form->addRow(seedLabel, seedField_);
  col->addLayout(form);
  auto* hint = new QLabel(QStringLiteral(
      "Steps: higher = better quality, slower. Guidance: higher = closer to prompt. Seed: 0 = random."));
  hint->setWordWrap(true);
  hint->setFont(captionFont(font(), 10));
  setTextColour(hint, secondaryColour(palette(), 0.45));
  col->addWidget(hint);
  col->addWidget(divider());

  // Actions.
  auto* actions = new QHBoxLayout;
  generateButton_ = new QPushButton(QStringLiteral("Generate"));
  generateButton_->setIcon(QIcon(Icons::pixmap(QStringLiteral("sparkles"), 14, Qt::white, devicePixelRatioF())));
  generateButton_->setDefault(true);
  generateButton_->setToolTip(QStringLiteral("Ctrl+Return"));
  auto* generateShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(generateShortcut, &QShortcut::activated, this, [this] {
    // Going through click() gives the shortcut the same path as the mouse, and the enabled state
    // set by refresh() holds for both.
    if (generateButton_->isEnabled()) generateButton_->click();
  });
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
  connect(generateButton_, &QPushButton::clicked, model_, &ImageGeneratorTestModel::generate);
  connect(cancelButton_, &QPushButton::clicked, model_, &ImageGeneratorTestModel::cancelGeneration);
  actions->addWidget(generateButton_);
  actions->addWidget(cancelButton_);
  actions->addStretch(1);
  col->addLayout(actions);
  // A widget rather than a bare layout, so that icon, text and bar can be hidden together.
  statusRow_ = new QWidget;
  auto* statusColumn = new QVBoxLayout(statusRow_);
  statusColumn->setContentsMargins(0, 0, 0, 0);
  statusColumn->setSpacing(4);
  auto* statusLine = new QHBoxLayout;
  statusIcon_ = new QLabel;
  statusLabel_ = new QLabel;
  statusLabel_->setWordWrap(true);
  statusLabel_->setFont(captionFont(font()));
  // Lets the user copy the text, which for a failure is the error message.
  statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusLine->addWidget(statusIcon_);
  statusLine->addWidget(statusLabel_, 1);
  statusColumn->addLayout(statusLine);
  stepBar_ = new QProgressBar;
  stepBar_->setAccessibleName(QStringLiteral("Generation progress"));
  stepBar_->setTextVisible(false);
  statusColumn->addWidget(stepBar_);
  col->addWidget(statusRow_);
  col->addStretch(1);

  // Right pane: the image or the placeholder.
  auto* right = new QWidget;
  right->setMinimumWidth(400);
  auto* rightColumn = new QVBoxLayout(right);
  placeholder_ = new QWidget;
  auto* ph = new QVBoxLayout(placeholder_);
  ph->setSpacing(12);
  ph->addStretch(1);
  auto* artframe = new QLabel;
  artframe->setAlignment(Qt::AlignCenter);
  artframe->setPixmap(Icons::pixmap(QStringLiteral("photo.artframe"), 48, secondaryColour(palette(), 0.25), devicePixelRatioF()));
  auto* phText = new QLabel(QStringLiteral("Generated image will appear here"));
  phText->setAlignment(Qt::AlignCenter);
  setTextColour(phText, secondaryColour(palette()));
  ph->addWidget(artframe);
  ph->addWidget(phText);
  ph->addStretch(1);
  // Placeholder and picture share this column with equal stretch. refresh() shows exactly one of
  // them, and the hidden one takes no room.
  rightColumn->addWidget(placeholder_, 1);
  imageView_ = new GeneratedImageView;
  // The image is read when the menu entry is chosen, so the save takes what the view holds then,
  // even if it changed while the menu was open.
  connect(imageView_, &GeneratedImageView::saveRequested, this,
          [this] { model_->saveToDesktop(imageView_->image()); });
  rightColumn->addWidget(imageView_, 1);
  saveMessage_ = new QLabel;
  saveMessage_->setAlignment(Qt::AlignCenter);
  saveMessage_->setFont(captionFont(font()));
  saveMessage_->setContentsMargins(0, 0, 0, 4);
  setTextColour(saveMessage_, secondaryColour(palette()));
  rightColumn->addWidget(saveMessage_);
  split->addWidget(right);
  split->setSizes({360, 480});
  // Extra width goes to the picture pane; the controls keep theirs until the user drags the
  // divider.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
}

// Can be called at any time and any number of times, as it derives everything from the model. It
// does not write to the text fields or sliders, so typing keeps its cursor; code that sets those
// model fields later must update the widgets itself.
void ImageGeneratorTestView::refresh() {
  ImageGeneratorTestModel& m = *model_;
  const int selected = modelPicker_->findData(int(m.generator().selectedModel()));
  // Setting the index runs the picker's handler, which selects the variant the generator already
  // has; the comparison ends the round trip there. A variant missing from the list gives -1, which
  // that handler ignores.
  if (modelPicker_->currentIndex() != selected) modelPicker_->setCurrentIndex(selected);

  showModelStatus(m.modelStatus(), {modelStatusIcon_, modelStatusLabel_, downloadBar_, downloadPercent_});

  const ImageGeneratorTestModel::Controls controls = m.controls();
  downloadButton_->setEnabled(controls.download);
  showDownloadNote(m.downloadNote(), downloadNote_, downloadButton_);
  loadButton_->setEnabled(controls.load);
  unloadButton_->setEnabled(controls.unload);
  generateButton_->setEnabled(controls.generate);
  // Cancel is hidden rather than disabled, and appears for downloads and loads as well as for
  // generation.
  cancelButton_->setVisible(controls.cancelShown);

  stepsValue_->setText(ImageGeneratorTestModel::stepsText(m.stepCount));
  guidanceValue_->setText(ImageGeneratorTestModel::guidanceText(m.guidanceScale));

  showStatusLine(m.statusLine(), {statusRow_, statusIcon_, statusLabel_, stepBar_});

  const QList<QImage> images = m.generator().generatedImages();
  const bool hasImage = !images.isEmpty();
  placeholder_->setVisible(!hasImage);
  imageView_->setVisible(hasImage);
  // The list is tested before first(), which must not be called on an empty list. With no images
  // the null QImage also drops the previous picture.
  imageView_->setImage(hasImage ? images.first() : QImage());
  // The save message sits under the picture and is hidden along with it.
  saveMessage_->setVisible(hasImage && m.saveMessage().has_value());
  saveMessage_->setText(m.saveMessage().value_or(QString()));
}

}  // namespace tovalen
