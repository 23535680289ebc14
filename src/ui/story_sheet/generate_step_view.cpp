/*
 * Shows how a story image run is going and turns button clicks into calls on the runner, the
 * exporter and the slideshow maker. Data flows one way: the runner writes to the sheet's state,
 * the state and the director signal changes, and scheduleRefresh() folds the changes of one event
 * loop turn into one refresh(). That call rebuilds the rows if the scenes differ from
 * shownScenes_, then brings squares and bar in line with the state, so the button handlers need
 * not touch the widgets. Pictures take a detour: thumbnail() starts a worker read, gives a null
 * image meanwhile and schedules another refresh when the read is done.
 */
#include "ui/story_sheet/generate_step_view.h"

#include "ai/ai_director_service.h"
#include "ai/deep_infra_service.h"
#include "ai/gemini_service.h"
#include "ai/replicate_service.h"
#include "ai/silicon_flow_service.h"
#include "platform/system/worker.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/dividers.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glass_chip.h"
#include "ui/kit/icons.h"
#include "ui/kit/option_pill.h"
#include "ui/kit/theme.h"
#include "ui/story_sheet/story_slideshow.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tovalen {
namespace {

constexpr int kThumbSide = 60;

// The scene's picture (scaled to fill the square), or null when its file does not load.
QImage storyRowThumbnail(const QString& path) {
  // This runs on a worker thread, which QImage allows and QPixmap in general does not.
  QImageReader reader(path);
  QSize size = reader.size();
  if (size.isValid() && !size.isEmpty()) {
    // The target is 120 x 120, enough for the 60-unit square at a device pixel ratio of 2.
    // Expanding keeps the shorter side at 120, so a 1920 x 1080 file is read as 213 x 120 and
    // paintEvent() crops the rest. When the reader can't tell the size beforehand, the picture is
    // read at full size and scaled when painted.
    size.scale(kThumbSide * 2, kThumbSide * 2, Qt::KeepAspectRatioByExpanding);
    reader.setScaledSize(size);
  }
  return reader.read();
}

// The 60 x 60 square of a scene's row: its picture, else the symbol of its state.
class StoryRowSquare : public QWidget {
 public:
  explicit StoryRowSquare(QWidget* parent) : QWidget(parent) {
    setFixedSize(kThumbSide, kThumbSide);
    // A step of 30 degrees each 50 ms makes a full turn in 12 ticks, or 600 ms.
    spinner_.setInterval(50);
    connect(&spinner_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

  // Takes over everything the square shows. The image wins over the spinner and the spinner over
  // the symbol, both in the accessible name here and in paintEvent(), so the two orders have to
  // stay the same.
  void present(QImage image, const QString& symbol, const QColor& colour, bool spinning) {
    image_ = std::move(image);
    symbol_ = symbol;
    colour_ = colour;
    spinning_ = spinning;
    // QTimer::start() on a running timer begins its interval again, so without the isActive()
    // check refreshes that come faster than 50 ms would hold the spinner still. Stopping it
    // otherwise spares idle rows their repaints.
    if (spinning_ && !spinner_.isActive()) spinner_.start();
    if (!spinning_) spinner_.stop();
    setAccessibleName(!image_.isNull() ? QStringLiteral("Scene image")
                      : spinning_      ? QStringLiteral("Generating")
                                       : symbol_);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    QColor faint = NamedColor::secondary();
    faint.setAlphaF(0.05f);
    p.fillPath(clip, faint);
    if (!image_.isNull()) {
      p.setClipPath(clip);
      // Scales the picture to cover the square and centres it, leaving the clip to cut off what
      // sticks out. A 213 x 120 image becomes 106.5 x 60 and starts at x = (60 - 106.5) / 2 =
      // -23.25.
      const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
      const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                          scaled.height());
      p.drawImage(target, image_);
      return;
    }
    if (spinning_) {
      QPen pen(NamedColor::secondary(), 2);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      // Qt counts arc angles in sixteenths of a degree and anticlockwise, so the negated start
      // makes the three-quarter arc turn clockwise. The box is centred: 22 + 16 + 22 = 60.
      p.drawArc(QRectF(22, 22, 16, 16), -angle_ * 16, 270 * 16);
      return;
    }
    Icons::paint(p, symbol_, QRectF(20, 20, 20, 20), colour_);
  }

 private:
  QImage image_;
  QString symbol_;
  QColor colour_;
  bool spinning_ = false;
  QTimer spinner_;
  int angle_ = 0;
};

QFont storyCaptionFont() { return KitFont::style(TextStyle::Caption); }

}  // namespace

// The two empty values at the end are the image folder and the clock. StoryRunner replaces an
// empty folder with the default one, and StoryRun reads the system time when no clock is given.
GenerateStepView::GenerateStepView(AIBatchSheetState& state, const AIBatchSheetInputs& inputs, QWidget* parent)
    : GenerateStepView(state, inputs,
                       StoryRunServices{inputs.director, inputs.gemini, inputs.replicate, inputs.deepInfra,
                                        inputs.siliconFlow, {}, {}},
                       parent) {}

// STATE is kept by reference and has to outlive the view, while INPUTS is copied. The widgets are
// built once here; what they say and whether they show is left to refresh().
GenerateStepView::GenerateStepView(AIBatchSheetState& state, const AIBatchSheetInputs& inputs,
                                   StoryRunServices services, QWidget* parent)
    : QWidget(parent),
      state_(state),
      inputs_(inputs),
      runner_(std::make_unique<StoryRunner>(state, std::move(services))),
      folderPanel_(std::make_unique<StoryDesktopFolderPanel>(this)) {
  setAccessibleName(QStringLiteral("Generate"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header: the backend's icon and name.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 8, 16, 0);
  backendIcon_ = new Icons::IconView(QStringLiteral("bolt"), 12, NamedColor::secondary(), this);
  header->addWidget(backendIcon_);
  header->setSpacing(4);
  backendLabel_ = new QLabel(this);
  backendLabel_->setFont(storyCaptionFont());
  backendLabel_->setStyleSheet(QStringLiteral("color: %1").arg(NamedColor::secondary().name(QColor::HexArgb)));
  header->addWidget(backendLabel_);
  header->addStretch(1);
  column->addLayout(header);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAccessibleName(QStringLiteral("Scenes"));
  // Made without a parent because setWidget() below hands it to the scroll area. With the
  // resizable setting the list follows the viewport's width, which lets the prompts wrap.
  rows_ = new QWidget();
  rows_->setAccessibleName(QStringLiteral("Scene list"));
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(16, 8, 16, 8);
  rowsLayout_->setSpacing(4);
  scroll->setWidget(rows_);
  column->addWidget(scroll, 1);
  column->addWidget(new GlowDivider(0.5, this));

  // The bottom bar.
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 10, 16, 10);
  backButton_ = new QPushButton(QStringLiteral("Back"), this);
  connect(backButton_, &QPushButton::clicked, this, &GenerateStepView::back);
  bar->addWidget(backButton_);
  progress_ = new QProgressBar(this);
  progress_->setFixedWidth(200);
  progress_->setTextVisible(false);
  progress_->setAccessibleName(QStringLiteral("Generation progress"));
  bar->addWidget(progress_);
  countLabel_ = new QLabel(this);
  countLabel_->setFont(storyCaptionFont());
  countLabel_->setStyleSheet(QStringLiteral("color: %1").arg(Theme::textPrimary().name(QColor::HexArgb)));
  bar->addWidget(countLabel_);
  errorBox_ = new QWidget(this);
  auto* errorRow = new QHBoxLayout(errorBox_);
  errorRow->setContentsMargins(0, 0, 0, 0);
  errorRow->setSpacing(4);
  auto* errorIcon = new Icons::IconView(QStringLiteral("exclamationmark.triangle"), 12, NamedColor::red(), errorBox_);
  errorRow->addWidget(errorIcon, 0, Qt::AlignTop);
  errorLabel_ = new QLabel(errorBox_);
  errorLabel_->setFont(storyCaptionFont());
  errorLabel_->setWordWrap(true);
  errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Room for two lines and 2 pixels, so a long service error can't make the bar grow. The full
  // text stays available as the label's accessible name, set in updateBar().
  errorLabel_->setMaximumHeight(QFontMetrics(errorLabel_->font()).lineSpacing() * 2 + 2);
  errorLabel_->setStyleSheet(QStringLiteral("color: %1").arg(NamedColor::red().name()));
  errorRow->addWidget(errorLabel_, 1);
  bar->addWidget(errorBox_, 3);
  bar->addStretch(1);
  const QFont chipFont = KitFont::system(13, QFont::DemiBold);
  auto* retry = new GlassChipButton(QString(), QStringLiteral("Retry Failed (0)"), chipFont, NamedColor::orange(), this);
  connect(retry, &QAbstractButton::clicked, this, &GenerateStepView::retryFailed);
  auto* save = new GlassChipButton(QString(), QStringLiteral("Save to Folder…"), chipFont, Theme::accent(), this);
  save->setAccessibleName(QStringLiteral("Save to Folder…"));
  connect(save, &QAbstractButton::clicked, this, &GenerateStepView::saveToFolder);
  auto* insert = new GlassChipButton(QString(), QStringLiteral("Insert as Slideshow"), chipFont, NamedColor::cyan(), this);
  insert->setAccessibleName(QStringLiteral("Insert as Slideshow"));
  connect(insert, &QAbstractButton::clicked, this, &GenerateStepView::insertAsSlideshow);
  bar->addWidget(retry);
  bar->addWidget(save);
  bar->addWidget(insert);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  connect(cancelButton_, &QPushButton::clicked, this, &GenerateStepView::cancel);
  bar->addWidget(cancelButton_);
  column->addLayout(bar);
  // These fields have to be set before the refresh() at the end of the constructor, since
  // updateBar() uses them without a null check.
  retryChipButton_ = retry;
  saveChipButton_ = save;
  insertChipButton_ = insert;

  connect(&state_, &AIBatchSheetState::changed, this, &GenerateStepView::scheduleRefresh);
  if (inputs_.director) {
    connect(inputs_.director, &ai::AIDirectorService::scenePromptsChanged, this, &GenerateStepView::scheduleRefresh);
  }
  // Called directly, so the view is filled in before it is first shown and doesn't wait for a
  // change signal.
  refresh();
}

GenerateStepView::~GenerateStepView() = default;

// PANEL must not be null, because saveToFolder() dereferences it unchecked.
void GenerateStepView::setFolderPanel(std::unique_ptr<StoryFolderPanel> panel) { folderPanel_ = std::move(panel); }

void GenerateStepView::back() { state_.setCurrentStep(AIBatchSheetState::Step::prompts); }

// Starts an ordinary run over the whole scene list. It comes down to the failed scenes because
// StoryRun skips a scene whose image file still exists; scenes that were not reached, or whose
// file was deleted, are generated too.
void GenerateStepView::retryFailed() { runner_->startBatchGeneration(); }

void GenerateStepView::saveToFolder() {
  if (!inputs_.director) return;
  saveStoryImagesToFolder(*folderPanel_, inputs_.director->scenePrompts(), state_.generatedImageURLs());
}

// The dismiss action comes last, after the state and inputs have been read, and it runs even when
// there is no director or engine to insert with.
void GenerateStepView::insertAsSlideshow() {
  if (inputs_.director && inputs_.engine) {
    insertStorySlideshow(*inputs_.engine, inputs_.director->scenePrompts(), state_.generatedImageURLs(),
                         inputs_.sourceTextLayerIndex, state_.crossfadeDuration());
  }
  if (inputs_.dismissAction) inputs_.dismissAction();
}

// The bar leaves its running look at once, but a request already sent is not called back: its
// image is still stored when it arrives.
void GenerateStepView::cancel() { runner_->cancelBatchGeneration(); }

// Joins a burst of changes into one redraw: the first sets the flag and queues a call, later ones
// return early. A direct refresh() in between clears the flag, and the queued call then finds
// nothing to do.
void GenerateStepView::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (refreshPending_) refresh();
  });
}

void GenerateStepView::refresh() {
  refreshPending_ = false;
  const AIBatchSheetState::ImageBackend backend = state_.imageBackend();
  backendLabel_->setText(AIBatchSheetState::rawValue(backend));
  // An IconView is replaced, not changed, when the backend's symbol differs from the one shown.
  if (backendIcon_->symbol() != AIBatchSheetState::iconName(backend)) {
    auto* icon = new Icons::IconView(AIBatchSheetState::iconName(backend), 12, NamedColor::secondary(), this);
    icon->setAccessibleName(AIBatchSheetState::rawValue(backend));
    // The header has to stay the first item of the view's layout, since it is found by index 0.
    // replaceWidget() gives back the old layout item, which the caller must delete; that does not
    // delete the old icon, so it is retired separately.
    delete layout()->itemAt(0)->layout()->replaceWidget(backendIcon_, icon);
    KitAccessibility::retire(backendIcon_);
    backendIcon_ = icon;
  }
  const QList<ai::ScenePrompt> scenes = inputs_.director ? inputs_.director->scenePrompts() : QList<ai::ScenePrompt>();
  // Rows come first: new squares are blank until updateSquares() presents something to them.
  // Comparing with shownScenes_ keeps the existing widgets when just the progress changed.
  if (scenes != shownScenes_) rebuildRows(scenes);
  updateSquares();
  updateBar();
}

void GenerateStepView::rebuildRows(const QList<ai::ScenePrompt>& scenes) {
  // Deleting a layout item leaves its widget alive, hence the separate retire call. The closing
  // stretch is an item too, and its widget() is null.
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    KitAccessibility::retire(item->widget());
    delete item;
  }
  // The old pointers belong to retired rows. From here on squares_[i] and shownScenes_[i] describe
  // the same row, which updateSquares() relies on.
  squares_.clear();
  shownScenes_ = scenes;
  for (qsizetype i = 0; i < scenes.size(); ++i) {
    const ai::ScenePrompt& scene = scenes[i];
    auto* row = new QWidget(rows_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(12);
    auto* square = new StoryRowSquare(row);
    squares_.append(square);
    line->addWidget(square);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    const QString range = AIBatchSheetState::formatTime(scene.startTime) + QStringLiteral(" → ") +
                          AIBatchSheetState::formatTime(scene.endTime);
    auto* time = new QLabel(range, row);
    QFont small = storyCaptionFont();
    // One pixel smaller than the caption, but at least 8. The lower bound also covers a font sized
    // in points, for which pixelSize() is -1, as setPixelSize() needs a positive number.
    small.setPixelSize(std::max(8, small.pixelSize() - 1));
    time->setFont(small);
    time->setStyleSheet(QStringLiteral("color: %1").arg(NamedColor::secondary().name(QColor::HexArgb)));
    texts->addWidget(time);
    auto* prompt = new QLabel(scene.prompt, row);
    prompt->setFont(storyCaptionFont());
    prompt->setStyleSheet(QStringLiteral("color: %1").arg(Theme::textPrimary().name(QColor::HexArgb)));
    prompt->setWordWrap(true);
    // Three lines at most; a longer prompt is cut off instead of stretching the row.
    prompt->setMaximumHeight(QFontMetrics(prompt->font()).lineSpacing() * 3 + 2);
    texts->addWidget(prompt);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    row->setAccessibleName(QStringLiteral("Scene %1, %2").arg(i + 1).arg(range));
    rowsLayout_->addWidget(row);
  }
  rowsLayout_->addStretch(1);
}

// Gives what is known now and never waits for the disk read of the picture. A null result means
// the file is gone, is still being read, or did not load.
QImage GenerateStepView::thumbnail(const QString& path) {
  // Read again (on a worker) whenever the file changes; a file that is gone shows no picture.
  const QFileInfo info(path);
  if (!info.isFile()) {
    thumbnails_.remove(path);
    return {};
  }
  // Size and modification time stand for the content: 2048 bytes changed at 5000 ms give
  // "2048/5000". A rewrite that keeps both goes unnoticed.
  const QString identity = QStringLiteral("%1/%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
  Thumbnail& entry = thumbnails_[path];
  // The first test asks whether this content has been read, the second whether it is being read.
  // Without the second, each refresh during a slow read would start another one.
  if (entry.identity != identity && entry.reading != identity) {
    entry.reading = identity;
    Worker::run(
        this, [path](const CancelToken&) { return storyRowThumbnail(path); },
        [this, path, identity](QImage image) {
          // Looked up again by path, because the hash may have grown or dropped the entry since
          // the read began, and a reference kept from then could dangle. After a removal the new
          // entry's empty reading fails the next test, so the late picture is ignored.
          Thumbnail& done = thumbnails_[path];
          if (done.reading != identity) return;  // a newer read is under way
          done.reading.clear();
          // Set even when the image is null, so a file that does not load is not tried again until
          // its size or time changes.
          done.identity = identity;
          done.image = std::move(image);
          scheduleRefresh();
        },
        &thumbnailPool_);
  }
  // Once the file has changed, the picture of its old content is no longer given out.
  return entry.identity == identity ? entry.image : QImage();
}

// Chooses picture, spinner or symbol for each row. With generating at 2 in a running batch of four
// scenes, rows 0 and 1 get the tick, row 2 spins and row 3 gets the empty circle; a loaded picture
// covers any of these.
void GenerateStepView::updateSquares() {
  const bool running = state_.isBatchGenerating();
  const int generating = state_.generatingIndex();
  for (qsizetype i = 0; i < squares_.size() && i < shownScenes_.size(); ++i) {
    const ai::ScenePrompt& scene = shownScenes_[i];
    QImage image;
    const auto path = state_.generatedImageURLs().constFind(scene.id);
    if (path != state_.generatedImageURLs().cend()) image = thumbnail(*path);
    QString symbol = QStringLiteral("checkmark.circle.fill");
    QColor colour = NamedColor::green();
    // Tested before the index, because a scene that failed lies below the generating index once
    // the run moves on and would otherwise get the tick.
    if (state_.failedSceneIDs().contains(scene.id)) {
      symbol = QStringLiteral("exclamationmark.triangle.fill");
      colour = NamedColor::orange();
    } else if (i >= generating) {
      symbol = QStringLiteral("circle");
      colour = NamedColor::secondary();
    }
    // The cast holds because rebuildRows() alone fills squares_, and with nothing but
    // StoryRowSquare, a type local to this source file.
    static_cast<StoryRowSquare*>(squares_[i])->present(image, symbol, colour, image.isNull() && running && i == generating);
  }
}

void GenerateStepView::updateBar() {
  const bool running = state_.isBatchGenerating();
  const qsizetype sceneCount = inputs_.director ? inputs_.director->scenePrompts().size() : 0;
  // At least 1, since QProgressBar shows a busy indicator for the range 0 to 0.
  const qsizetype total = sceneCount > 0 ? sceneCount : 1;
  // The image map may hold entries for scenes that are no longer in the list, so the count is
  // capped: 12 images for 10 scenes show as 10/10.
  const qsizetype done = std::min<qsizetype>(state_.generatedImageURLs().size(), total);
  backButton_->setVisible(!running);
  progress_->setVisible(running);
  progress_->setRange(0, int(total));
  progress_->setValue(int(done));
  countLabel_->setVisible(running);
  countLabel_->setText(QStringLiteral("%1/%2").arg(done).arg(total));
  // Not tied to running: a failure shows while later scenes are still being made, and stays until
  // the next start clears it.
  errorBox_->setVisible(state_.batchError().has_value());
  errorLabel_->setText(state_.batchError().value_or(QString()));
  errorLabel_->setAccessibleName(state_.batchError().value_or(QString()));
  const QString retryText = QStringLiteral("Retry Failed (%1)").arg(state_.failedSceneIDs().size());
  retryChipButton_->setText(retryText);
  retryChipButton_->setAccessibleName(retryText);
  retryChipButton_->setVisible(!running && !state_.failedSceneIDs().isEmpty());
  const bool hasImages = !state_.generatedImageURLs().isEmpty();
  saveChipButton_->setVisible(!running && hasImages);
  insertChipButton_->setVisible(!running && hasImages && sceneCount > 0);
  cancelButton_->setVisible(running);
}

}  // namespace tovalen
