// The red strip under the top bar that shows why the last composition rebuild failed: a yellow
// warning triangle, the message (at most two lines) and an "xmark" button, "Dismiss Error", that
// clears it. It comes in from the top edge with a fade and leaves the same way.
#pragma once

#include <QString>
#include <QWidget>

class QAbstractButton;
class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace tovalen {

class CompositionErrorBanner : public QWidget {
  Q_OBJECT
 public:
  /// How long the banner takes to come in or go.
  static constexpr int kTransitionMs = 250;

  explicit CompositionErrorBanner(QWidget* parent = nullptr);

  /// Shows MESSAGE (its text replaces the one shown), or lets the banner go when there is none.
  void setMessage(const std::optional<QString>& message);
  /// The message shown (or on its way out): empty when there is none.
  QString message() const;
  /// True from setMessage with a text until setMessage without one.
  bool isPresented() const { return presented_; }
  /// The transition's progress: 0 gone, 1 fully in.
  double reveal() const { return reveal_; }
  /// Ends a running transition at once (screenshots and tests).
  void finishTransition();

  QAbstractButton* dismissButton() const { return dismiss_; }
  QLabel* textLabel() const { return text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  /// The "xmark" button was clicked.
  void dismissRequested();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void setReveal(double value);
  void placeContent();

  QWidget* content_;
  QLabel* text_;
  QAbstractButton* dismiss_;
  QGraphicsOpacityEffect* fade_;
  QVariantAnimation* transition_;
  bool presented_ = false;
  double reveal_ = 0;
};

}  // namespace tovalen
