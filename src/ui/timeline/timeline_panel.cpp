#include "ui/timeline/timeline_panel.h"

#include "engine/nolt_editor_engine.h"
#include "ui/kit/theme.h"
#include "ui/timeline/clip_gestures.h"
#include "ui/timeline/clip_menu.h"
#include "ui/timeline/lane_area.h"
#include "ui/timeline/playhead_overlay.h"
#include "ui/timeline/ruler_view.h"
#include "ui/timeline/timeline_accessibility.h"
#include "ui/timeline/timeline_commands.h"
#include "ui/timeline/timeline_prompts.h"
#include "ui/timeline/timeline_shortcuts.h"
#include "ui/timeline/timeline_toolbar.h"
#include "ui/timeline/timeline_view_state.h"
#include "ui/timeline/strips/clip_strip_sources.h"
#include "ui/timeline/strips/clip_strips.h"
#include "ui/timeline/strips/lane_header.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace tovalen {

using namespace timeline;

namespace {

// The column beside the lanes where the lane headers go; it passes horizontal wheel movement on
// to the timeline like the lanes do.
class HeaderColumn : public QWidget {
 public:
  HeaderColumn(TimelineViewState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setFixedWidth(int(kSidebarWidth));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, NamedColor::grey(0.09));
    setPalette(pal);
  }

 protected:
  void wheelEvent(QWheelEvent* e) override {
    scrollTimelineByWheel(state_, e);
  }

 private:
  TimelineViewState& state_;
};

}  // namespace

TimelinePanel::TimelinePanel(NoltEditorEngine& engine, QWidget* parent)
    : QWidget(parent), state_(new TimelineViewState(engine, this)) {
  installTimelineAccessibility();
  setAccessibleName(QStringLiteral("Timeline"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumHeight(100);

  ruler_ = new RulerView(*state_, this);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  headers_ = new HeaderColumn(*state_, content);
  auto* headerStack = new QHBoxLayout(headers_);
  headerStack->setContentsMargins(0, 0, 0, 0);
  laneHeaders_ = new LaneHeaderColumn(&engine, headers_);
  // Header widgets are made only for the lanes in view: from the start, before the column takes
  // the height of every lane.
  laneHeaders_->setViewport(0, 0);
  headerStack->addWidget(laneHeaders_, 0, Qt::AlignTop);
  lanes_ = new LaneArea(*state_, content);
  // The clips' media strips, loaded through the process's caches and drawn by the lanes.
  strips_ = new ClipStrips(std::make_shared<CacheStripSources>(), engine.services().clock, this);
  // Only clips on screen, or about to come into view, load their strips: none before the lanes
  // are first drawn.
  strips_->setVisibleTrackIDs({});
  strips_->attach(&engine);
  connect(lanes_, &LaneArea::clipsNearScreenChanged, strips_,
          [this] { strips_->setVisibleTrackIDs(lanes_->clipsNearScreen()); });
  lanes_->clipPainter().setStripHook(&ClipStrips::drawsStrip, [strips = strips_](QPainter& p, const EditorTrack& track,
                                                                                  const QRectF& rect) {
    const QRectF device(QPointF(0, 0), QSizeF(p.device()->width(), p.device()->height()));
    strips->paint(p, track, rect, p.transform().inverted().mapRect(device));
  });
  connect(strips_, &ClipStrips::stripsChanged, lanes_, &LaneArea::updateClip);
  gestures_ = new ClipGestures(*state_, *lanes_, strips_);
  row->addWidget(headers_);
  row->addWidget(lanes_, 1);
  scroll_->setWidget(content);
  scroll_->viewport()->setAutoFillBackground(true);
  QPalette pal = scroll_->viewport()->palette();
  pal.setColor(QPalette::Window, Theme::timelineBackground());
  scroll_->viewport()->setPalette(pal);

  // Watched after the clip gestures were installed, so a press is seen before they take it: while
  // a pointer is down on the ruler or the lanes the view does not follow the playhead. The lanes'
  // own width is what the zoom fits.
  ruler_->installEventFilter(this);
  lanes_->installEventFilter(this);
  scroll_->viewport()->installEventFilter(this);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &TimelinePanel::followLanesViewport);
  connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &TimelinePanel::followLanesViewport);

  playhead_ = new PlayheadOverlay(*state_, this);
  toolbar_ = new TimelineToolbar(*state_, this);
  commands_ = new TimelineCommands(engine, state_, this);
  prompts_ = new TimelinePrompts(*commands_, *this);
  shortcuts_ = new TimelineShortcuts(*this, *commands_);

  connect(&engine, &NoltEditorEngine::currentTimeChanged, this, [this] {
    // Following may scroll (then everything repaints); otherwise only the playhead's strips do.
    state_->followPlayhead(state_->playheadSeconds(), lanes_->width());
    playhead_->playheadMoved();
  });
  layoutChildren();
}

TimelinePanel::~TimelinePanel() = default;

QMenu* TimelinePanel::openClipMenu(const QUuid& id, const QPoint& globalPos) {
  const QList<EditorTrack>& tracks = state_->engine().tracks();
  const auto it = std::find_if(tracks.begin(), tracks.end(), [&id](const EditorTrack& t) { return t.id() == id; });
  if (it == tracks.end()) return nullptr;
  // Built from the clip and the engine as they are now; the actions keep the clip as it was.
  QMenu* menu = makeClipMenu(clipMenuEntries(*commands_, *it), lanes_);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPos);
  return menu;
}

QSize TimelinePanel::sizeHint() const { return {1200, 160}; }

void TimelinePanel::followLanesViewport() {
  const QWidget* viewport = scroll_->viewport();
  laneHeaders_->setViewport(laneHeaders_->mapFrom(viewport, QPoint(0, 0)).y(), viewport->height());
}

void TimelinePanel::layoutChildren() {
  const int w = width();
  const int h = height();
  ruler_->setGeometry(int(kSidebarWidth), 0, std::max(0, w - int(kSidebarWidth)), int(kRulerHeight));
  scroll_->setGeometry(0, int(kRulerHeight), w, std::max(0, h - int(kRulerHeight)));
  playhead_->setGeometry(int(kSidebarWidth), 0, std::max(0, w - int(kSidebarWidth)), h);
  playhead_->raise();
  const QSize tb = toolbar_->sizeHint();
  const int m = TimelineToolbar::kShadowMargin;
  toolbar_->setGeometry(w - 16 - tb.width() + m, h - 16 - tb.height() + m, tb.width(), tb.height());
  toolbar_->raise();
}

bool TimelinePanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      state_->setPointerPressed(true);
      break;
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      // A move with no button held is a release that never arrived.
      if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) state_->setPointerPressed(false);
      break;
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
      state_->setPointerPressed(false);
      break;
    case QEvent::Resize:
      if (watched == lanes_) state_->setVisibleTimelineWidth(lanes_->width());
      if (watched == scroll_->viewport()) followLanesViewport();
      break;
    case QEvent::ContextMenu:
      if (watched == lanes_) {
        auto* e = static_cast<QContextMenuEvent*>(event);
        if (const std::optional<QUuid> id = lanes_->clipAt(QPointF(e->pos()))) {
          openClipMenu(*id, e->globalPos());
          return true;
        }
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void TimelinePanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutChildren();
}

void TimelinePanel::paintEvent(QPaintEvent*) {
  // Only the corner left of the ruler is the panel's own; the rest is covered by its children.
  QPainter p(this);
  p.fillRect(QRect(0, 0, int(kSidebarWidth), int(kRulerHeight)), NamedColor::grey(0.12));
}

void TimelinePanel::wheelEvent(QWheelEvent* e) {
  scrollTimelineByWheel(*state_, e);
}

}  // namespace tovalen
