/*
 * The building blocks of the inspector's cards: the titled frame, a row with a shortened value, a
 * labelled slider and a number entry. The slider and the number entry report user input through
 * callbacks the owner sets, and the owner writes values back through setValue(). Both protect
 * input in progress: the slider ignores values while it is dragged, and the number entry keeps a
 * typed but uncommitted text. Numbers are written and read in C notation, whatever the user's
 * locale.
 */
#include "ui/inspector/inspector_controls.h"

#include "ui/kit/fonts.h"
#include "ui/kit/glass.h"
#include "ui/kit/glass_pill.h"
#include "ui/kit/glowing_field.h"
#include "ui/kit/text_field_fit.h"
#include "ui/kit/theme.h"
#include "ui/kit/video_glass_slider.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

namespace tovalen {

namespace {

// The buffer holds even the largest double, which has 309 digits before the point, with the two or
// six decimals used here. Should the conversion fail, the text is "0".
QString fixed(double value, int decimals) {
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return QStringLiteral("0");
  return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

// The card reads as a group named by its title as shown.
QAccessibleInterface* cardFactory(const QString& className, QObject* object) {
  // The string has to match the class name with its namespace, so renaming or moving InspectorCard
  // means changing it here. For other classes the null result lets Qt go on to its other
  // factories.
  if (className == QLatin1String("tovalen::InspectorCard") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
  return nullptr;
}

void ensureCardAccessibility() {
  // Each card's constructor comes here, but the factory must be installed just once for the
  // process.
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(cardFactory); });
}

// Sets both roles because labels paint with WindowText while text editors paint with Text.
QPalette withText(QPalette pal, const QColor& colour) {
  pal.setColor(QPalette::WindowText, colour);
  pal.setColor(QPalette::Text, colour);
  return pal;
}

}  // namespace

// Six decimals, so 1.5 shows as "1.500000"; parseSeconds() reads that form back.
QString formatSeconds(double seconds) { return fixed(seconds, 6); }
QString formatTwoDecimals(double value) { return fixed(value, 2); }

// Accepts an entry only when the whole of it is one finite number: "1.5", "-3", "+2" and "1e2"
// pass, while "1,5", "2 s" and an empty text do not. The sign is not judged here, so a caller that
// needs a positive number must check for it.
std::optional<double> parseSeconds(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const QChar first = text.front();
  if (first.isSpace() || first.category() == QChar::Other_Control) return std::nullopt;
  for (QChar c : text)
    if (c.unicode() > 0x7f) return std::nullopt;  // C-locale notation only
  // The text is plain ASCII by now, so each character is one byte and the scan can go byte by
  // byte.
  std::string s = text.toStdString();
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  // from_chars takes a minus sign but no plus sign: a plus before a number is allowed here.
  if (*begin == '+') {
    // A second sign is refused here because from_chars would take the rest of "+-1" as -1. A lone
    // plus is refused as well.
    ++begin;
    if (begin == end || *begin == '-' || *begin == '+') return std::nullopt;
  }
  // Names ("inf", "nan") and hexadecimal are no numbers of seconds.
  for (const char* c = begin; c != end; ++c)
    if (std::isalpha(static_cast<unsigned char>(*c)) && *c != 'e' && *c != 'E') return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(begin, end, value, std::chars_format::general);
  // from_chars stops at the first character it cannot use, so the end has to be checked: "1,5"
  // would otherwise pass as 1. An entry such as "1e999" fails as out of range.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// --- InspectorCard -------------------------------------------------------------------------------

InspectorCard::InspectorCard(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title), titleLabel_(new QLabel(this)), content_(content) {
  // Comes before setTitle() below, which sets the accessible name, so that the card's own
  // interface is already available by then.
  ensureCardAccessibility();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);
  QFont font = KitFont::system(10, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  titleLabel_->setFont(font);
  titleLabel_->setTextFormat(Qt::PlainText);
  titleLabel_->setPalette(withText(titleLabel_->palette(), NamedColor::secondary()));
  column->addWidget(titleLabel_);
  if (content_) column->addWidget(content_);
  // Maximum keeps the card from growing taller than its content when the column has room to spare.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  setTitle(title);
}

QString InspectorCard::shownTitle() const { return title_.toUpper(); }

// title_ keeps the title as given; the label and the accessible name both take the upper-cased
// form, so they cannot drift apart.
void InspectorCard::setTitle(const QString& title) {
  title_ = title;
  titleLabel_->setText(shownTitle());
  setAccessibleName(shownTitle());
}

void InspectorCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the one-wide centred stroke on whole pixels and keeps it inside the
  // widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  glass::fill(p, r, 10, QColor::fromRgbF(0, 0, 0, 0.15f));
  glass::strokeCentred(p, r, 10, 1,
                       QBrush(glass::vertical(r, {{0, QColor::fromRgbF(1, 1, 1, 0.12f)},
                                                  {0.5, Qt::transparent},
                                                  {1, QColor::fromRgbF(0, 0, 0, 0.4f)}})));
}

// --- ElidedLabel and PropertyRow ----------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);  // a file name is never markup
  setText(text);
  // Together with the zero minimum width below, this lets the layout decide the width, so a long
  // file name is shortened instead of widening the card.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

// Cutting in the middle keeps both the start of a file name and its extension. The result depends
// on the present width, so it is worked out at each paint.
QString ElidedLabel::shownText() const { return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width()); }

// Paints the shortened text itself; text() keeps the full value, which PropertyRow::value()
// returns.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

PropertyRow::PropertyRow(const QString& label, const QString& value, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(label, this);
  name->setTextFormat(Qt::PlainText);
  name->setFont(KitFont::system(11));
  name->setPalette(withText(name->palette(), NamedColor::secondary()));
  value_ = new ElidedLabel(value, this);
  value_->setFont(KitFont::system(11, QFont::Medium));
  value_->setPalette(withText(value_->palette(), Theme::textPrimary()));
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value_->setAccessibleDescription(label);
  row->addWidget(name);
  row->addSpacing(8);
  row->addWidget(value_, 1);
}

void PropertyRow::setValue(const QString& value) {
  // Skips equal text so that frequent refreshes cause no needless layout or repaint.
  if (value_->text() != value) value_->setText(value);
}

QString PropertyRow::value() const { return value_->text(); }

// --- GradingSlider -------------------------------------------------------------------------------

GradingSlider::GradingSlider(const QString& label, float value, float lower, float upper, QWidget* parent)
    : QWidget(parent) {
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(label, inner);
  name->setTextFormat(Qt::PlainText);
  name->setFont(KitFont::style(TextStyle::Caption));
  name->setPalette(withText(name->palette(), NamedColor::withOpacity(Theme::accent(), 0.75)));
  readout_ = new QLabel(formatTwoDecimals(value), inner);
  readout_->setTextFormat(Qt::PlainText);
  QFont digits = KitFont::style(TextStyle::Caption);
  readout_->setFont(digits);
  readout_->setPalette(withText(readout_->palette(), QColor::fromRgbF(1, 1, 1, 0.55f)));
  header->addWidget(name);
  header->addStretch(1);
  header->addWidget(readout_);
  column->addLayout(header);
  // The slider reports the start and the end of a drag here. dragging_ changes before the
  // callbacks run, so at the end the flag no longer blocks a setValue() made from onEditingEnded.
  slider_ = new VideoGlassSlider(value, lower, upper, Theme::accent(), [this](bool editing) {
    dragging_ = editing;
    if (editing) {
      if (onEditingBegan) onEditingBegan();
    } else if (onEditingEnded) {
      onEditingEnded();
    }
  });
  slider_->setAccessibleName(label);
  slider_->setFixedHeight(20);
  column->addWidget(slider_);
  connect(slider_, &VideoGlassSlider::valueChanged, this, &GradingSlider::written);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new GlassPill(inner, this));
}

// Runs for each value the slider reports. In a drag it passes on just the change, because the
// callback given to the slider already brackets it with begin and end.
void GradingSlider::written(float value) {
  readout_->setText(formatTwoDecimals(value));
  if (dragging_ || slider_->isDragging()) {
    if (onChanged) onChanged(value);
    return;
  }
  // A value set without a drag (assistive technology): a gesture of its own.
  if (onEditingBegan) onEditingBegan();
  if (onChanged) onChanged(value);
  if (onEditingEnded) onEditingEnded();
}

// The owner's way to show a value. It is dropped during a drag, so the owner should set the value
// again afterwards if it differs from what the user chose.
void GradingSlider::setValue(float value) {
  if (dragging_ || slider_->isDragging()) return;
  slider_->setValue(value);
  readout_->setText(formatTwoDecimals(value));
}

float GradingSlider::value() const { return slider_->value(); }

void GradingSlider::setRange(float lower, float upper) {
  // New limits in mid-drag could shift the value under the pointer, so they are dropped and have
  // to be set again later.
  if (dragging_) return;
  slider_->setRange(lower, upper);
}
QString GradingSlider::readout() const { return readout_->text(); }

// --- NumberField and NLETimingField -------------------------------------------------------------

NumberField::NumberField(double value, const QString& accessibleName, Format format, Read read, QWidget* parent)
    : QWidget(parent), edit_(new QLineEdit), format_(std::move(format)), read_(std::move(read)), value_(value) {
  edit_->setAccessibleName(accessibleName);
  edit_->setFont(KitFont::system(11));
  // The filter lets this widget see the line edit lose focus, which eventFilter() answers.
  edit_->installEventFilter(this);
  frame_ = new GlowingInspectorField(edit_, this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_);
  setFocusProxy(edit_);
  showValue();
  // textEdited fires for the user's typing but not for setText(), so typed_ marks an entry that
  // showValue() has not written.
  connect(edit_, &QLineEdit::textEdited, this, [this] { typed_ = true; });
  connect(edit_, &QLineEdit::returnPressed, this, &NumberField::commit);
}

QString NumberField::text() const { return edit_->text(); }

// Replaces whatever is in the field with the stored value, so an uncommitted entry is lost here.
void NumberField::showValue() {
  edit_->setText(format_(value_));
  typed_ = false;
}

// The owner's way to update the number. An equal value returns at once and leaves the text alone,
// which is why commit() calls showValue() itself.
void NumberField::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  // A typed entry not yet committed stays under the user's caret (also while another window,
  // a dialog or a menu, is in front); focus loss shows the value.
  if (typed_ && edit_->window()->focusWidget() == edit_) return;
  showValue();
}

// Runs on Return. With 5 stored and 99 typed, an owner that refuses calls setValue(5), which
// returns early as nothing changed; the showValue() at the end then puts 5 back in place of 99.
void NumberField::commit() {
  const std::optional<double> number = read_(edit_->text());
  if (!number) return;  // no number: the entry stays as typed
  // Cleared before the callback, or a setValue() made from it would take the entry for unfinished
  // and not show the new value.
  typed_ = false;
  // The callback may lead the owner to destroy this field, so the pointer is checked before any
  // member is touched again.
  const QPointer<NumberField> self(this);
  if (onCommit) onCommit(*number);
  // The caller has answered the entry through setValue (a card follows its engine at once): the
  // field shows that value, also when the caller kept its value by changing or refusing the
  // number, so no refused entry is left looking as if it had been taken.
  if (self) showValue();
}

// Losing the focus does not commit: an entry not confirmed with Return gives way to the stored
// value. The event is still passed on, so the line edit handles it as usual.
bool NumberField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusOut) {
    // The focus leaving the field shows the value; the window losing it to another window or a
    // popup keeps the entry for when the user comes back.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) showValue();
  }
  return QWidget::eventFilter(watched, event);
}

// A NumberField whose format and reader match, so a shown value can be committed again unchanged
// apart from rounding to six decimals.
NLETimingField::NLETimingField(double value, const QString& accessibleName, QWidget* parent)
    : NumberField(value, accessibleName, formatSeconds, parseSeconds, parent) {
  lineEdit()->setPlaceholderText(QStringLiteral("Seconds"));
  // 80 points, wider for values that need it ("177.010417", or hours of timeline).
  TextFieldFit::keepFitting(lineEdit(), 80, 160, frame());
}

}  // namespace tovalen
