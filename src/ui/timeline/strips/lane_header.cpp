/*
 * Draws the headers at the left of the timeline's lanes and keeps just enough of them for the part
 * in view. The column turns the engine's tracks into one state per lane, works out which lanes
 * meet the view from the scroll offset, and hands each of those a header widget, reusing widgets
 * that scrolled out. A header can therefore change lanes during its life, so its handlers read the
 * lane at the moment they run. Clicks go to the engine, whose tracksChanged signal brings the new
 * states back through rebuild().
 */
#include "lane_header.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/fonts.h"
#include "ui/kit/glowing_button.h"
#include "ui/kit/icons.h"
#include "ui/kit/theme.h"
#include "lane_header_rules.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

constexpr double kPadding = 4;         // left and right of the header's face
constexpr double kFaceHeight = 42;     // the face inside the lane's 48 points
constexpr double kContentSpacing = 3;  // between the label and the button
constexpr int kButtonWidth = 24;
constexpr int kButtonHeight = 20;

QFont labelFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(9);
  font.setBold(true);
  return font;
}

// The face is centred vertically: in a widget 48 high it starts at (48 - 42) / 2 = 3. Layout and
// painting both start from this rectangle, so they agree on where things are.
QRectF faceRect(const QRectF& widget) {
  return QRectF(kPadding, (widget.height() - kFaceHeight) / 2, widget.width() - 2 * kPadding, kFaceHeight);
}

QLinearGradient vertical(const QRectF& r) { return QLinearGradient(r.topLeft(), r.bottomLeft()); }

// A header is a button to assistive technology: named by its label, described by its tooltip,
// and pressing it selects or clears the lane as a click does.
class LaneHeaderAccessible : public QAccessibleWidget {
 public:
  explicit LaneHeaderAccessible(LaneHeader* header) : QAccessibleWidget(header, QAccessible::Button) {
    // The string has to match the signal that LaneHeader::click() emits.
    addControllingSignal(QStringLiteral("clicked()"));
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return widget()->toolTip();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) static_cast<LaneHeader*>(widget())->click();
  }
};

// Qt offers each installed factory a class name and an object; returning null leaves the object to
// the other factories. The name check is what makes the static_cast valid.
QAccessibleInterface* laneHeaderFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::LaneHeader") && object && object->isWidgetType()) {
    return new LaneHeaderAccessible(static_cast<LaneHeader*>(object));
  }
  return nullptr;
}

}  // namespace

LaneHeader::LaneHeader(NoltEditorEngine* engine, int64_t lane, const LaneState& state, QWidget* parent)
    : QWidget(parent), engine_(engine), lane_(lane) {
  // A function-local static runs its initialiser once per process, so the factory is installed
  // with the first header and not again for later ones.
  static const bool registered = [] {
    QAccessible::installFactory(laneHeaderFactory);
    return true;
  }();
  (void)registered;
  setFixedSize(kWidth, kHeight);
  setToolTip(QStringLiteral("Click to select all clips on this lane. Click again to deselect."));
  setAttribute(Qt::WA_Hover);
  visibility_ = new GlowingProButton(Theme::accent(), kButtonWidth, kButtonHeight, 15, this);
  mute_ = new GlowingProButton(Theme::audioClipFill(), kButtonWidth, kButtonHeight, 15, this);
  // The lambda reads lane_ when clicked instead of capturing the constructor's argument, so the
  // button still acts on the right lane after setLane() has moved this header to another one.
  connect(visibility_, &QAbstractButton::clicked, this, [this] {
    if (engine_) engine_->toggleLayerVisibility(lane_);
  });
  connect(mute_, &QAbstractButton::clicked, this, [this] {
    if (engine_) engine_->toggleLayerMute(lane_);
  });
  // Comes last because setLane() configures both buttons and lays them out.
  setLane(lane, state);
}

// Points this header at a lane and refreshes everything that depends on it; used for a new header,
// a reused one and a changed state alike. The label must not be empty, since its first letter
// decides which button shows: V, T and O get the visibility button, A gets mute, and other letters
// get neither.
void LaneHeader::setLane(int64_t lane, const LaneState& state) {
  lane_ = lane;
  label_ = state.label;
  colour_ = laneColour(label_);
  setAccessibleName(label_);

  const QChar kind = label_.at(0);
  const bool visual = kind == QLatin1Char('V') || kind == QLatin1Char('T') || kind == QLatin1Char('O');
  visibility_->setVisible(visual);
  if (visual) {
    const bool visible = state.visible;
    visibility_->setSymbol(visible ? QStringLiteral("eye.fill") : QStringLiteral("eye.slash.fill"),
                           visible ? Theme::accent() : QColor(Qt::white));
    visibility_->setTintColor(visible ? Theme::accent() : NamedColor::withOpacity(Qt::white, 0.12));
    const QString tip = visible ? QStringLiteral("Hide layer") : QStringLiteral("Show layer");
    visibility_->setToolTip(tip);
    visibility_->setAccessibleName(tip);
  }
  const bool audio = kind == QLatin1Char('A');
  mute_->setVisible(audio);
  if (audio) {
    const bool muted = state.muted;
    mute_->setSymbol(muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.1.fill"),
                     muted ? NamedColor::red() : colour_);
    mute_->setTintColor(muted ? NamedColor::red() : colour_);
    const QString tip = muted ? QStringLiteral("Unmute layer") : QStringLiteral("Mute layer");
    mute_->setToolTip(tip);
    mute_->setAccessibleName(tip);
  }
  layoutContent();
  update();
}

void LaneHeader::resizeEvent(QResizeEvent*) { layoutContent(); }

void LaneHeader::layoutContent() {
  // The label and the button, centred as one column in the face.
  const QRectF face = faceRect(rect());
  const double labelHeight = QFontMetricsF(labelFont()).height();
  // isVisibleTo() asks whether the button would show if the header did. isVisible() would be false
  // while the header itself is still hidden, as it is during construction, and the label would be
  // centred as if there were no button.
  const bool hasButton = visibility_->isVisibleTo(this) || mute_->isVisibleTo(this);
  const double total = labelHeight + (hasButton ? kContentSpacing + kButtonHeight : 0);
  // With a label 11 high the column is 11 + 3 + 20 = 34, so in a face that starts at 3 and is 42
  // high it begins at 3 + 4 = 7 and the button at 7 + 11 + 3 = 21.
  const double top = face.top() + (face.height() - total) / 2;
  const QPoint buttonAt(int(std::lround(face.center().x() - kButtonWidth / 2.0)),
                        int(std::lround(top + labelHeight + kContentSpacing)));
  // Both buttons get the same place, as setLane() shows at most one of them.
  visibility_->setGeometry(QRect(buttonAt, QSize(kButtonWidth, kButtonHeight)));
  mute_->setGeometry(QRect(buttonAt, QSize(kButtonWidth, kButtonHeight)));
}

void LaneHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF face = faceRect(rect());
  QPainterPath shape;
  shape.addRoundedRect(face, 6, 6);

  // Shadow: black at 40 %, about 3 points soft, 2 points down.
  for (int i = 3; i >= 1; --i) {
    QPainterPath halo;
    halo.addRoundedRect(face.translated(0, 2).adjusted(-i, -i, i, i), 6 + i, 6 + i);
    p.fillPath(halo, QColor(0, 0, 0, int(0.4 * 255 / 4)));
  }
  QLinearGradient base = vertical(face);
  base.setColorAt(0, NamedColor::grey(0.16));
  base.setColorAt(1, NamedColor::grey(0.09));
  p.fillPath(shape, base);
  QLinearGradient sheen = vertical(face);
  sheen.setColorAt(0, NamedColor::withOpacity(Qt::white, 0.12));
  sheen.setColorAt(0.45, Qt::transparent);
  p.fillPath(shape, sheen);
  QLinearGradient rim = vertical(face);
  rim.setColorAt(0, NamedColor::withOpacity(Qt::white, 0.2));
  rim.setColorAt(0.5, NamedColor::withOpacity(colour_, 0.35));
  rim.setColorAt(1, NamedColor::withOpacity(Qt::black, 0.35));
  p.setPen(QPen(QBrush(rim), 0.75));
  p.setBrush(Qt::NoBrush);
  // The inset is half the 0.75 pen width, which keeps the whole stroke inside the face; the radius
  // shrinks by the same 0.375.
  p.drawRoundedRect(face.adjusted(0.375, 0.375, -0.375, -0.375), 5.625, 5.625);

  // The accent bar along the left edge, glowing in the lane colour.
  const QRectF bar(face.left(), face.top(), 2, face.height());
  // Three nested fills of 12 % each add up towards the bar: about 12 % at the outer edge, 23 % in
  // the middle and 32 % next to it. The 3-point reach fits in the 4 points of padding.
  for (int i = 3; i >= 1; --i) {
    QPainterPath glow;
    glow.addRoundedRect(bar.adjusted(-i, -i, i, i), 2 + i, 2 + i);
    p.fillPath(glow, NamedColor::withOpacity(colour_, 0.6 / 5));
  }
  QLinearGradient accent = vertical(bar);
  accent.setColorAt(0, NamedColor::withOpacity(colour_, 0.9));
  accent.setColorAt(1, NamedColor::withOpacity(colour_, 0.3));
  QPainterPath barShape;
  barShape.addRoundedRect(bar, 1, 1);  // a 2-point bar: corners of 2 make a capsule
  p.fillPath(barShape, accent);

  // The label, above the button.
  const QFont font = labelFont();
  const double labelHeight = QFontMetricsF(font).height();
  const bool hasButton = visibility_->isVisibleTo(this) || mute_->isVisibleTo(this);
  const double total = labelHeight + (hasButton ? kContentSpacing + kButtonHeight : 0);
  // Must follow the same arithmetic as layoutContent(), or the label and the button drift apart.
  const QRectF labelRect(face.left(), face.top() + (face.height() - total) / 2, face.width(), labelHeight);
  p.setFont(font);
  p.setPen(NamedColor::withOpacity(colour_, 0.9));
  p.drawText(labelRect, Qt::AlignCenter, label_);
}

void LaneHeader::mousePressEvent(QMouseEvent* event) {
  // Pressing another button while the left one is held clears the flag, so that gesture no longer
  // ends as a click.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

void LaneHeader::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  event->accept();
  if (click) this->click();
}

// Shared by the mouse and the accessibility action. The selection is toggled before the signal
// goes out, so listeners see the new state.
void LaneHeader::click() {
  if (engine_) toggleLaneSelection(*engine_, lane_);
  emit clicked();
}

QMenu* LaneHeader::makeContextMenu() {
  auto* menu = new QMenu(this);
  if (label_.startsWith(QLatin1Char('T'))) {
    const double dpr = devicePixelRatioF();
    QAction* story = menu->addAction(QIcon(Icons::pixmap(QStringLiteral("star.fill"), 14, Qt::white, dpr)),
                                     storyMenuItemLabel());
    // Copied by value because the header may be given another lane while the menu is open.
    const int64_t lane = lane_;
    connect(story, &QAction::triggered, menu, [lane] { requestStoryFromTextLane(lane); });
  }
  return menu;
}

void LaneHeader::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (menu->isEmpty()) {
    // An empty menu is not popped up, so it would not close and delete itself through
    // WA_DeleteOnClose.
    delete menu;
  } else {
    menu->popup(event->globalPos());
  }
  event->accept();
}

// --- The column ------------------------------------------------------------------------------

LaneHeaderColumn::LaneHeaderColumn(NoltEditorEngine* engine, QWidget* parent) : QWidget(parent), engine_(engine) {
  setAccessibleName(QStringLiteral("Lane Headers"));
  setFixedWidth(LaneHeader::kWidth);
  if (engine) connect(engine, &NoltEditorEngine::tracksChanged, this, &LaneHeaderColumn::rebuild);
  rebuild();
}

void LaneHeaderColumn::rebuild() {
  // Read before states_ is replaced, to tell below whether the column's height changed.
  const int64_t before = laneCount();
  states_ = laneStates(engine_ ? engine_->tracks() : QList<EditorTrack>());
  // Headers of lanes that no longer exist are skipped here, as they have no state to index;
  // place() takes them back.
  for (const auto& [lane, header] : headers_)
    if (lane < laneCount()) header->setLane(lane, states_[size_t(lane)]);
  place();
  if (laneCount() != before) updateGeometry();
}

void LaneHeaderColumn::setVerticalOffset(double offset) {
  if (offset_ == offset) return;
  offset_ = offset;
  place();
}

void LaneHeaderColumn::setViewport(int top, int height) {
  const QRect next(0, top, LaneHeader::kWidth, std::max(0, height));
  if (viewport_ == next) return;
  viewport_ = next;
  place();
}

void LaneHeaderColumn::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Once a viewport has been set, it decides which lanes show and the widget's own size no longer
  // matters.
  if (!viewport_) place();
}

LaneHeader* LaneHeaderColumn::header(int64_t lane) const {
  const auto found = headers_.find(lane);
  return found == headers_.end() ? nullptr : found->second;
}

// Brings the headers in line with the view: takes back those outside the range, then fills the
// range from the spares before creating new ones. Depends on states_ being current.
void LaneHeaderColumn::place() {
  constexpr double kPitch = LaneHeader::kHeight + kSpacing;
  const QRect view = viewport_.value_or(rect());
  // The lanes whose rows meet the view, and a few beside them.
  const int64_t lanes = laneCount();
  // Inverse of the position given to move() below. With a height of 48 and a spacing of 2 the
  // pitch is 50, so y = 0 at offset 120 gives floor(118 / 50) = lane 2. The gap below a lane
  // counts as part of it.
  const auto laneAt = [&](double y) { return int64_t(std::floor((y + offset_ - kSpacing) / kPitch)); };
  const int64_t first = std::clamp<int64_t>(laneAt(view.top()) - kSpareHeaders, 0, lanes);
  // The lower bound of -1 makes the range empty when there are no lanes: first is 0, last is -1,
  // and all headers are taken back.
  const int64_t last = std::clamp<int64_t>(laneAt(view.top() + view.height()) + kSpareHeaders, -1, lanes - 1);
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (it->first >= first && it->first <= last) {
      ++it;
      continue;
    }
    it->second->hide();
    spare_.push_back(it->second);
    it = headers_.erase(it);
  }
  for (int64_t lane = first; lane <= last; ++lane) {
    // A reference into the map: a lane without a header gets a null entry here, which is filled at
    // once.
    LaneHeader*& header = headers_[lane];
    if (!header) {
      if (spare_.empty()) {
        header = new LaneHeader(engine_, lane, states_[size_t(lane)], this);
      } else {
        header = spare_.back();
        spare_.pop_back();
        header->setLane(lane, states_[size_t(lane)]);
      }
    }
    header->move(0, int(std::lround(kSpacing + double(lane) * kPitch - offset_)));
    if (!header->isVisibleTo(this)) header->show();
  }
  // Taken back headers beyond what a view needs go.
  while (spare_.size() > size_t(2 * kSpareHeaders + 2)) {
    KitAccessibility::retire(spare_.back());
    spare_.pop_back();
  }
}

// One gap above the first lane and one below each: three lanes of 48 with a spacing of 2 need 2 +
// 3 * 50 = 152.
int LaneHeaderColumn::contentHeight() const {
  return kSpacing + int(laneCount()) * (LaneHeader::kHeight + kSpacing);
}

QSize LaneHeaderColumn::sizeHint() const { return QSize(LaneHeader::kWidth, contentHeight()); }

void LaneHeaderColumn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, NamedColor::grey(0.13));
  background.setColorAt(1, NamedColor::grey(0.10));
  p.fillRect(rect(), background);
  p.fillRect(QRectF(width() - 1, 0, 1, height()), NamedColor::withOpacity(Qt::white, 0.06));
}

}  // namespace tovalen
