/*
 * Makes small styled Qt widgets and writes the image-generator model's status values into them.
 * The makers return widgets without a parent, so the caller must place each one in a layout or
 * under a parent. The show functions take one model value plus the labels and bars to fill, pick a
 * colour through colourOfTint, and hide the parts that the value leaves empty.
 */
#include "ui/image_sheet/image_sheet_widgets.h"

#include "ui/kit/icons.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>
#include <cmath>

namespace tovalen::image_sheet_widgets {

QColor colourOfTint(ImageGeneratorTestModel::Tint tint, const QPalette& palette) {
  switch (tint) {
    case ImageGeneratorTestModel::Tint::Green:
      return QColor(0x28, 0xa7, 0x45);
    case ImageGeneratorTestModel::Tint::Orange:
      return QColor(0xf0, 0x8c, 0x00);
    case ImageGeneratorTestModel::Tint::Red:
      return QColor(0xd9, 0x30, 0x25);
    case ImageGeneratorTestModel::Tint::Default:
      break;
  }
  return palette.color(QPalette::WindowText);
}

QColor secondaryColour(const QPalette& palette, double alpha) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(float(alpha));
  return c;
}

QLabel* sectionHeader(const QString& text) {
  auto* label = new QLabel(text);
  QFont f = label->font();
  f.setPointSizeF(10);
  f.setWeight(QFont::DemiBold);
  // Absolute spacing is in pixels added between letters; as a percentage, 0.8 would squeeze them
  // together.
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, secondaryColour(p));
  label->setPalette(p);
  return label;
}

QFont captionFont(const QFont& base, double size) {
  QFont f = base;
  f.setPointSizeF(size);
  return f;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

QPlainTextEdit* promptEditor(const QString& name, int height) {
  auto* edit = new QPlainTextEdit;
  edit->setAccessibleName(name);
  edit->setFixedHeight(height);
  // Tab moves to the next control instead of typing a tab, so the keyboard can leave the editor.
  edit->setTabChangesFocus(true);
  edit->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128, 128, 128, 77); }"));
  return edit;
}

void setIcon(QLabel* label, const QString& symbol, const QColor& colour) {
  // The pixmap is drawn for the label's pixel ratio at the time of the call; an empty symbol
  // clears the one shown before.
  label->setPixmap(symbol.isEmpty() ? QPixmap() : Icons::pixmap(symbol, 12, colour, label->devicePixelRatioF()));
}

void setTextColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

QProgressBar* busyIndicator(const QString& name) {
  auto* bar = new QProgressBar;
  // A range of 0 to 0 is what makes Qt draw a bar as busy, with no value.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(28, 6);
  bar->setAccessibleName(name);
  return bar;
}

void showModelStatus(const ImageGeneratorTestModel::ModelStatus& status, const ModelStatusViews& views) {
  const QColor colour = colourOfTint(status.tint, views.text->palette());
  setIcon(views.icon, status.symbol, colour);
  views.text->setText(status.text);
  setTextColour(views.text, colour);
  views.bar->setVisible(status.progress.has_value());
  views.percent->setVisible(status.progress.has_value());
  if (status.progress) {
    // The bar counts thousandths and needs a range of 0 to 1000, which is not set here: 0.4567
    // becomes 457, and 1.02 is held at 1000.
    views.bar->setValue(int(std::lround(std::clamp(*status.progress, 0.0, 1.0) * 1000)));
    views.percent->setText(status.percentText);
  }
}

namespace {

// A wrapped caption that asks for the height its lines take at its width: a scrolled column's
// layout otherwise gives a wrapped label the height of a guess and cuts its last lines.
class WrappedCaption : public QLabel {
 public:
  void fit() {
    const int needed = width() > 0 ? heightForWidth(width()) : -1;
    // Setting the height can bring another resize and so another call; the comparison ends that
    // round once the height is right. A width of 0 gives -1 and changes nothing.
    if (needed > 0 && minimumHeight() != needed) setMinimumHeight(needed);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }
};

}  // namespace

QLabel* makeDownloadNoteLabel(const QFont& base) {
  auto* label = new WrappedCaption;
  label->setFont(captionFont(base, 10));
  label->setWordWrap(true);
  // Plain text keeps any markup characters in a note from being read as rich text.
  label->setTextFormat(Qt::PlainText);
  label->hide();
  return label;
}

void showDownloadNote(const std::optional<ImageGeneratorTestModel::DownloadNote>& note, QLabel* label, QWidget* button) {
  label->setVisible(note.has_value());
  label->setText(note ? note->text : QString());
  // New text at an unchanged width brings no resize event, so the height is fitted here too. A
  // label of another class is left at its own height.
  if (auto* caption = dynamic_cast<WrappedCaption*>(label)) caption->fit();
  const ImageGeneratorTestModel::Tint tint = note && note->refused ? ImageGeneratorTestModel::Tint::Orange
                                                                   : ImageGeneratorTestModel::Tint::Default;
  setTextColour(label, tint == ImageGeneratorTestModel::Tint::Default ? secondaryColour(label->palette())
                                                                      : colourOfTint(tint, label->palette()));
  button->setAccessibleDescription(note ? note->text : QString());
  button->setToolTip(note ? note->text : QString());
}

void showStatusLine(const ImageGeneratorTestModel::StatusLine& line, const StatusLineViews& views) {
  views.row->setVisible(!line.text.isEmpty() || !line.symbol.isEmpty());
  const QColor colour = colourOfTint(line.tint, views.text->palette());
  setIcon(views.icon, line.symbol, colour);
  views.text->setText(line.text);
  setTextColour(views.text, colour);
  views.bar->setVisible(line.progress.has_value());
  if (line.progress) {
    // The range comes before the value because Qt ignores a value outside the range. At least 1
    // step keeps a total of 0 from turning the bar into a busy one: (3, 20) shows 3 of 20, (0, 0)
    // shows 0 of 1.
    views.bar->setRange(0, std::max(1, line.progress->second));
    views.bar->setValue(std::clamp(line.progress->first, 0, std::max(1, line.progress->second)));
  }
}

}  // namespace tovalen::image_sheet_widgets
