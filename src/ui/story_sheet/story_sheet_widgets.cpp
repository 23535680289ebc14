/*
 * Builds the sheet's labels and paints its step indicator and picture slots by hand. The widgets'
 * setters store the new value, refresh the accessible description and ask for a repaint;
 * paintEvent then draws from what is stored. A drop does not change the box that receives it: the
 * dropped data becomes a list of sources for the handler, and the box shows a new picture only
 * after setImage.
 */
#include "ui/story_sheet/story_sheet_widgets.h"

#include "platform/image/image_file.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/fonts.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"

#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace tovalen {

namespace StoryLook {
QColor secondary() { return NamedColor::secondary(); }
QColor tertiary() { return NamedColor::withOpacity(NamedColor::secondary(), 0.6); }
QFont caption() { return KitFont::style(TextStyle::Caption); }
QFont caption2() { return KitFont::system(9); }
QFont subheadline(bool semibold) {
  QFont f = KitFont::style(TextStyle::Subheadline);
  if (semibold) f.setWeight(QFont::DemiBold);
  return f;
}

QFont digits(QFont font) {
  // The system face's figures are tabular by default; keep kerning from pulling them together.
  font.setKerning(false);
  return font;
}

void setColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  p.setColor(QPalette::Text, colour);
  label->setPalette(p);
}

QLabel* text(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  // The default AutoText would guess the format, and a string that looks like markup would be
  // rendered instead of shown as typed.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(font);
  setColour(label, colour);
  return label;
}

QLabel* sectionHeader(const QString& title, QWidget* parent) {
  QFont f = KitFont::system(10, QFont::DemiBold);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  QLabel* label = text(title, f, secondary(), parent);
  label->setAccessibleName(title);
  return label;
}

QLabel* rowLabel(const QString& title, QWidget* parent) {
  QLabel* label = text(title, subheadline(), secondary(), parent);
  label->setFixedWidth(84);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}
}  // namespace StoryLook

// --- Step indicator ---------------------------------------------------------------------------

namespace {
// sizeHint and paintEvent both lay out from these, plus a space of 8 on each side of a line that
// each writes out itself, so the two have to change together.
constexpr int kStepDot = 8;
constexpr int kStepGap = 4;
constexpr int kStepLine = 40;
}  // namespace

StoryStepIndicator::StoryStepIndicator(QWidget* parent) : QWidget(parent) {
  setAccessibleName(QStringLiteral("Steps"));
  // current_ already holds setup; the call is for the accessible description.
  setCurrent(AIBatchSheetState::Step::setup);
}

void StoryStepIndicator::setCurrent(AIBatchSheetState::Step step) {
  current_ = step;
  // A raw value of 0 reads as step 1. The total is fixed text, while painting follows allSteps(),
  // so a change in the number of steps has to be made here too.
  setAccessibleDescription(QStringLiteral("Step %1 of 3: %2")
                               .arg(AIBatchSheetState::rawValue(step) + 1)
                               .arg(AIBatchSheetState::title(step)));
  updateGeometry();
  update();
}

bool StoryStepIndicator::reached(AIBatchSheetState::Step step) const {
  // Relies on raw values rising in step order. With the current step at raw value 1, the steps at
  // 0 and 1 are reached and one at 2 is not.
  return AIBatchSheetState::rawValue(current_) >= AIBatchSheetState::rawValue(step);
}

QColor StoryStepIndicator::dotColour(AIBatchSheetState::Step step) const {
  return reached(step) ? Theme::accent() : NamedColor::withOpacity(NamedColor::secondary(), 0.3);
}

QColor StoryStepIndicator::titleColour(AIBatchSheetState::Step step) const {
  return reached(step) ? Theme::textPrimary() : NamedColor::secondary();
}

// Measures every title as semibold, though only the current one is drawn so, which keeps the width
// the same whichever step is current. Beside the titles, three steps take 3 * (8 + 4) = 36 for the
// dots and 2 * (40 + 16) = 112 for the lines.
QSize StoryStepIndicator::sizeHint() const {
  int width = 0;
  const auto steps = AIBatchSheetState::allSteps();
  for (AIBatchSheetState::Step step : steps) {
    QFont f = StoryLook::caption();
    f.setWeight(QFont::DemiBold);
    width += kStepDot + kStepGap + QFontMetrics(f).horizontalAdvance(AIBatchSheetState::title(step));
  }
  width += int(steps.size() - 1) * (kStepLine + 2 * 8);
  return {width, QFontMetrics(StoryLook::caption()).height() + 4};
}

void StoryStepIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto steps = AIBatchSheetState::allSteps();
  const double mid = height() / 2.0;
  double x = 0;
  for (qsizetype i = 0; i < steps.size(); ++i) {
    const AIBatchSheetState::Step step = steps[i];
    p.setPen(Qt::NoPen);
    p.setBrush(dotColour(step));
    p.drawEllipse(QRectF(x, mid - kStepDot / 2.0, kStepDot, kStepDot));
    x += kStepDot + kStepGap;
    QFont f = StoryLook::caption();
    if (isTitleSemibold(step)) f.setWeight(QFont::DemiBold);
    p.setFont(f);
    // Needed for each title, since the dot before it was drawn with no pen and text without a pen
    // is invisible.
    p.setPen(titleColour(step));
    const QString title = AIBatchSheetState::title(step);
    const int w = QFontMetrics(f).horizontalAdvance(title);
    p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += w;
    if (i + 1 < steps.size()) {
      x += 8;
      p.fillRect(QRectF(x, mid - 0.5, kStepLine, 1), NamedColor::withOpacity(NamedColor::secondary(), 0.2));
      x += kStepLine + 8;
    }
  }
}

// --- Reference picture box --------------------------------------------------------------------

namespace {
// A picture carried in the drop's own data.
class DroppedImageData : public ReferenceImageSource {
 public:
  // Holds its own image, so the source stays usable after the drag's data is gone.
  explicit DroppedImageData(QImage image) : image_(std::move(image)) {}
  bool canLoadImage() const override { return !image_.isNull(); }
  QImage loadImage() const override { return image_; }

 private:
  QImage image_;
};

// A dropped local file, read with the image layer's caps.
class DroppedImageFile : public ReferenceImageSource {
 public:
  explicit DroppedImageFile(QString path) : path_(std::move(path)) {}
  bool canLoadImage() const override { return !image::checkImageFile(path_).has_value(); }
  QImage loadImage() const override {
    QImage image;
    // Only the path is kept, so the file is read at each call and may have changed since
    // canLoadImage looked.
    image::readImageFile(path_, &image);
    return image;
  }

 private:
  QString path_;
};

void paintDashedStoryBox(QPainter& p, const QRectF& box, double radius) {
  QPainterPath path;
  // A pen 1 wide is centred on its path, so the inset keeps the whole stroke inside: in a 120 box
  // the path runs from 0.5 to 119.5 and the stroke covers 0 to 120. Without it the outer half
  // would be cut off.
  path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(path, NamedColor::withOpacity(NamedColor::secondary(), 0.05));
  QPen pen(NamedColor::withOpacity(NamedColor::secondary(), 0.2), 1);
  pen.setDashPattern({4, 4});
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}
}  // namespace

ReferenceImageBox::ReferenceImageBox(DropHandler onDrop, QWidget* parent) : QWidget(parent), onDrop_(std::move(onDrop)) {
  setFixedSize(120, 120);
  setAcceptDrops(true);
  setAccessibleName(QStringLiteral("Reference image"));
  setAccessibleDescription(QStringLiteral("Drop image here"));
}

void ReferenceImageBox::setImage(const QImage& image) {
  image_ = image;
  setAccessibleDescription(image.isNull() ? QStringLiteral("Drop image here") : QStringLiteral("Image set"));
  update();
}

QList<std::shared_ptr<ReferenceImageSource>> ReferenceImageBox::sourcesOf(const QMimeData& data) {
  QList<std::shared_ptr<ReferenceImageSource>> sources;
  // A drag can carry picture data and files at once, and both are listed. Picture data, two local
  // files and a web address give three sources; a web address alone gives an empty list.
  if (data.hasImage()) sources.append(std::make_shared<DroppedImageData>(qvariant_cast<QImage>(data.imageData())));
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) sources.append(std::make_shared<DroppedImageFile>(url.toLocalFile()));
  }
  return sources;
}

void ReferenceImageBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = rect();
  paintDashedStoryBox(p, box, 8);
  if (!image_.isNull()) {
    QSizeF size = image_.size();
    // Fits the whole picture and enlarges small ones too: 400 x 200 and 60 x 30 both become 120 x
    // 60, drawn from y = 30 to 90.
    size.scale(box.size(), Qt::KeepAspectRatio);
    const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                        size.height());
    p.drawImage(target, image_);
    return;
  }
  const double icon = 17;
  const QFontMetrics fm(StoryLook::caption());
  // Centres icon, gap and text as one block: with a text height of 14 the block is 17 + 8 + 14 =
  // 39 high and starts at 60 - 19.5 = 40.5.
  const double top = box.center().y() - (icon + 8 + fm.height()) / 2;
  Icons::paint(p, QStringLiteral("photo.badge.plus"), QRectF(box.center().x() - icon / 2, top, icon, icon),
                  NamedColor::secondary());
  p.setFont(StoryLook::caption());
  p.setPen(StoryLook::tertiary());
  p.drawText(QRectF(0, top + icon + 8, box.width(), fm.height()), Qt::AlignHCenter, QStringLiteral("Drop image here"));
}

void ReferenceImageBox::dragEnterEvent(QDragEnterEvent* event) {
  // Qt delivers the drop only if the drag was accepted. Any URL passes here, even one that is not
  // a local file; sourcesOf sorts those out after the drop.
  if (event->mimeData()->hasImage() || event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ReferenceImageBox::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasImage() || event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ReferenceImageBox::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();  // accepted whatever it carries
  // The handler is called even when nothing usable was dropped, so it has to cope with an empty
  // list.
  if (onDrop_) onDrop_(sourcesOf(*event->mimeData()));
}

// --- Portrait square --------------------------------------------------------------------------

PortraitSquare::PortraitSquare(const QString& name, QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(80, 80);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(QStringLiteral("Portrait of ") + name);
  setPortrait(QImage());
}

void PortraitSquare::setPortrait(const QImage& portrait) {
  portrait_ = portrait;
  // Only the placeholder asks for a portrait; a portrait is replaced by removing it first.
  setEnabled(portrait_.isNull());
  setAccessibleDescription(portrait_.isNull() ? QStringLiteral("Choose a portrait") : QStringLiteral("Portrait set"));
  update();
}

void PortraitSquare::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = rect();
  if (portrait_.isNull()) {
    paintDashedStoryBox(p, box, 8);
    Icons::paint(p, QStringLiteral("person.crop.rectangle.badge.plus"),
                    QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), NamedColor::secondary());
    return;
  }
  QPainterPath clip;
  clip.addRoundedRect(box, 8, 8);
  // Must be set before the picture is drawn, because the filled picture reaches past the square: a
  // 200 x 100 portrait is scaled to 160 x 80 and drawn from x = -40 to 120, so 40 is cut off on
  // either side.
  p.setClipPath(clip);
  // Filled: the picture's shorter side fits the square, the rest is cut off.
  QSizeF size = portrait_.size();
  size.scale(box.size(), Qt::KeepAspectRatioByExpanding);
  p.drawImage(QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                     size.height()),
              portrait_);
}

}  // namespace tovalen
