// One segment of a choice ("Video (MP4)" / "Audio Only (M4A)"): filled with the tint when
// selected, a grey glass pill when not. The pill is a checkable, auto-exclusive button, so pills
// that share a parent form one choice and assistive technology reads them as radio buttons; a
// ChoiceGroup (choice_group.h) makes them one choice wherever they sit, and acts on it.
// Text: subheadline, semibold black when selected, regular in the secondary colour when not.
#pragma once

#include "ui/kit/glass_tile.h"
#include "ui/kit/halo.h"

#include <QAbstractButton>

namespace tovalen {

class OptionPill : public QAbstractButton, public GlassHalo {
  Q_OBJECT
 public:
  OptionPill(const QString& text, const QColor& tint, QWidget* parent = nullptr);

  bool isSelected() const { return isChecked(); }
  void setSelected(bool selected) { setChecked(selected); }
  QColor tint() const { return tint_; }
  GlassTileLook look() const { return GlassLooks::optionPill(isChecked(), tint_); }
  QColor textColour() const;
  QFont textFont() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void checkStateSet() override;

 private:
  QColor tint_;
};

/// A plain button whose label (an optional symbol and a text) sits in a glass chip: the empty
/// drop zone's "Import Media", the sheets' action buttons.
class GlassChipButton : public QAbstractButton, public GlassHalo {
  Q_OBJECT
 public:
  GlassChipButton(const QString& symbol, const QString& text, const QFont& font, const QColor& tint,
                  QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  QColor tint() const { return tint_; }
  GlassTileLook look() const { return GlassLooks::chip(tint_); }
  void setLabelColour(const QColor& colour);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  void paintHalo(QPainter& p) const override;
  int haloMargin() const override;

  static constexpr int kIconSpacing = 6;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  QColor tint_;
  QColor labelColour_ = Qt::white;
};

}  // namespace tovalen
