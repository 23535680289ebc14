// The glass pill: a dark rounded pill with a light-to-dark rim around a small control or a row
// (padding 10 left and right, 8 top and bottom).
#pragma once

#include "ui/kit/glass.h"
#include "ui/kit/halo.h"

#include <QWidget>

namespace tovalen {

class GlassPill : public QWidget, public GlassHalo {
  Q_OBJECT
 public:
  /// Wraps CONTENT (may be null: a pill of the padding alone, 20 by 16).
  explicit GlassPill(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  static glass::Shadows shadows();

  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* content_;
};

}  // namespace tovalen
