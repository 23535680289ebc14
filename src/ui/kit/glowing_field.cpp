/*
 * Restyles an editor once, in the constructor, and paints the box behind it. The layout's margins
 * keep the padding free, and adding the editor to the layout makes the field its parent, so it is
 * deleted with the field. paintEvent() reads nothing but the widget's size. EDITOR must not be
 * null, since the constructor dereferences it.
 */
#include "ui/kit/glowing_field.h"

#include "ui/kit/accessibility.h"
#include "ui/kit/glass.h"
#include "ui/kit/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace tovalen {

GlowingInspectorField::GlowingInspectorField(QWidget* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  KitAccessibility::ensure();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
  layout->setSpacing(0);
  layout->addWidget(editor_);
  if (auto* line = qobject_cast<QLineEdit*>(editor_)) line->setFrame(false);
  // A QLineEdit is no QFrame, hence its own call above; a QPlainTextEdit is one and is caught
  // here.
  if (auto* frame = qobject_cast<QFrame*>(editor_)) frame->setFrameShape(QFrame::NoFrame);
  editor_->setAutoFillBackground(false);
  QPalette pal = editor_->palette();
  // A clear base lets the painted box show through.
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, Theme::textPrimary());
  editor_->setPalette(pal);
  if (auto* area = qobject_cast<QFrame*>(editor_)) {
    area->setAttribute(Qt::WA_TranslucentBackground);
  }
  // Focus given to the field goes on to the editor.
  setFocusProxy(editor_);
}

void GlowingInspectorField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  glass::fill(p, r, kRadius, NamedColor::grey(0.12));
  // The centred outline: half a pixel in, so the clip keeps all of it.
  glass::strokeCentred(p, r.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, 1,
                       QBrush(glass::vertical(r, {{0, QColor::fromRgbF(1, 1, 1, 0.2f)},
                                                 {1, QColor::fromRgbF(0, 0, 0, 0.1f)}})));
}

}  // namespace tovalen
