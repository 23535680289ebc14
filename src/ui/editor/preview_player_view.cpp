#include "ui/editor/preview_player_view.h"

#include "platform/av/player.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace tovalen {

namespace {

// Assistive tools see the view as what it is, a moving picture.
QAccessibleInterface* accessibleView(const QString& className, QObject* object) {
  if (className == QLatin1String("tovalen::PreviewPlayerView") && object && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Animation);
  return nullptr;
}

}  // namespace

PreviewPlayerView::PreviewPlayerView(Player* player, QWidget* parent) : QWidget(parent) {
  static const bool installed = [] {
    QAccessible::installFactory(accessibleView);
    return true;
  }();
  Q_UNUSED(installed);
  setObjectName(QStringLiteral("previewPlayerView"));
  setAccessibleName(QStringLiteral("Preview"));
  setAccessibleDescription(QStringLiteral("The frame under the playhead"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 90);
  bind(player);
}

PreviewPlayerView::~PreviewPlayerView() = default;

void PreviewPlayerView::setPlayer(Player* player) {
  // The same player again: nothing to do, so its picture neither flickers nor lays out anew.
  if (player == player_) return;
  bind(player);
}

void PreviewPlayerView::bind(Player* player) {
  disconnect(frameConnection_);
  player_ = player;
  if (player_) frameConnection_ = connect(player_, &Player::frameChanged, this, &PreviewPlayerView::takeFrame);
  takeFrame();
}

void PreviewPlayerView::takeFrame() {
  Frame frame = player_ ? player_->currentFrame() : Frame();
  if (!frame.isNull() && frame.format() != PixelFormat::RGBA8) frame = frame.toRGBA();
  // The image reads the frame's pixels where they are; frame_ keeps them alive while it shows.
  image_ = frame.isNull() ? QImage()
                          : QImage(frame.constData(), frame.width(), frame.height(), frame.stride(), QImage::Format_RGBA8888);
  frame_ = std::move(frame);
  update();
}

QRect PreviewPlayerView::pictureRect() const {
  if (image_.isNull() || image_.width() <= 0 || image_.height() <= 0) return {};
  const QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
  return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void PreviewPlayerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (image_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(pictureRect(), image_);
}

}  // namespace tovalen
