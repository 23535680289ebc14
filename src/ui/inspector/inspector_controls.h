// The inspector's shared controls: the titled card, the label and value line, the labelled
// slider with its live readout, and the number fields that commit on Return only (the seconds
// field among them).
//
// None of them holds editor state: each shows what it is handed and reports edits through its
// callbacks. Values pushed in from outside (setValue) never call back, and they leave alone a
// control the user is working in: the slider while it is dragged, the field while it holds an
// entry that was typed and not yet committed. Once an entry is committed, a field shows the
// value its caller holds then, whatever the caller made of the entry.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace tovalen {

class VideoGlassSlider;

/// "%.6f" in the C locale: 1.5 gives "1.500000".
QString formatSeconds(double seconds);
/// "%.2f" in the C locale: -0.5 gives "-0.50".
QString formatTwoDecimals(double value);
/// TEXT as one finite number in C-locale notation (optional sign, digits with an optional point,
/// optional exponent): nothing when it is empty, starts with a blank or a control character, has
/// anything after the number, uses a comma, is hexadecimal, infinite, not a number or out of
/// range ("1e999").
std::optional<double> parseSeconds(const QString& text);

/// The titled panel around every card's content. Its title is shown in upper case, and the card
/// is a group named by that title for assistive technology.
class InspectorCard : public QWidget {
  Q_OBJECT
 public:
  InspectorCard(const QString& title, QWidget* content, QWidget* parent = nullptr);
  /// The title as given and as shown ("AI Masking (1 clips)" shows "AI MASKING (1 CLIPS)").
  QString title() const { return title_; }
  QString shownTitle() const;
  void setTitle(const QString& title);
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
  QLabel* titleLabel_;
  QWidget* content_;
};

/// A label shortened in the middle with an ellipsis when it does not fit; always plain text.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  /// The text as painted at the current width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

/// A read-only label and value line; the value is shortened in the middle.
class PropertyRow : public QWidget {
  Q_OBJECT
 public:
  PropertyRow(const QString& label, const QString& value, QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const;
  ElidedLabel* valueLabel() const { return value_; }

 private:
  ElidedLabel* value_;
};

/// A labelled slider over a closed range with a "%.2f" readout. A drag writes every intermediate
/// value (clamped) through onChanged; onEditingBegan runs at the press of a drag and
/// onEditingEnded once when it ends. A value set by assistive technology is a drag of its own
/// (began, changed, ended).
class GradingSlider : public QWidget {
  Q_OBJECT
 public:
  GradingSlider(const QString& label, float value, float lower, float upper, QWidget* parent = nullptr);
  std::function<void(float)> onChanged;
  std::function<void()> onEditingBegan;
  std::function<void()> onEditingEnded;
  /// Shows VALUE (the binding changed); ignored while the slider is dragged. Calls back nothing.
  void setValue(float value);
  float value() const;
  /// Moves the ends of the range (the binding's range changed); ignored while dragged.
  void setRange(float lower, float upper);
  QString readout() const;
  VideoGlassSlider* slider() const { return slider_; }

 private:
  void written(float value);
  QLabel* readout_;
  VideoGlassSlider* slider_;
  bool dragging_ = false;
};

/// A number typed into a framed field: shows its caller's value as FORMAT writes it, and on Return
/// reads the entry with READ. An entry read as a number goes to onCommit, and the field then shows
/// the caller's value: the caller's answer to the entry, whether it took the number, changed it
/// (a start below 0 stored as 0) or refused it. An entry that reads as no number commits nothing
/// and stays as typed, for the user to mend. The value shows again when it changes (unless the
/// user holds an entry typed since) and when the field loses the focus.
class NumberField : public QWidget {
  Q_OBJECT
 public:
  using Format = std::function<QString(double)>;
  using Read = std::function<std::optional<double>(const QString&)>;
  /// ACCESSIBLENAME names the field for assistive technology (the label beside it).
  NumberField(double value, const QString& accessibleName, Format format, Read read, QWidget* parent = nullptr);
  std::function<void(double)> onCommit;
  /// The caller's value changed: shown at once unless the user holds a typed entry in the field.
  void setValue(double value);
  double value() const { return value_; }
  QString text() const;
  QLineEdit* lineEdit() const { return edit_; }
  /// The frame around the line edit.
  QWidget* frame() const { return frame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void commit();
  void showValue();
  QLineEdit* edit_;
  QWidget* frame_;
  Format format_;
  Read read_;
  double value_;
  bool typed_ = false;  // an entry typed since the value was last shown or committed
};

/// A time in seconds: a number field showing six decimals ("Seconds" while empty), reading one
/// C-locale number (parseSeconds).
class NLETimingField : public NumberField {
  Q_OBJECT
 public:
  NLETimingField(double value, const QString& accessibleName, QWidget* parent = nullptr);
};

}  // namespace tovalen
