// Pieces the image sheet and the image-generator window build their controls from: the section
// headers, caption fonts, text editors, status icons and the tints of their status lines.
#pragma once

#include "ui/image_sheet/image_generator_test_model.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <optional>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace tovalen::image_sheet_widgets {

/// The colour of TINT (Default: the palette's text).
QColor colourOfTint(ImageGeneratorTestModel::Tint tint, const QPalette& palette);
/// The palette's text at ALPHA.
QColor secondaryColour(const QPalette& palette, double alpha = 0.6);
/// A section's header: 10 pt semibold, spaced 0.8, secondary.
QLabel* sectionHeader(const QString& text);
/// BASE at SIZE points.
QFont captionFont(const QFont& base, double size = 11);
/// A plain horizontal line.
QFrame* divider();
/// A multi-line plain-text editor named NAME, HEIGHT points high.
QPlainTextEdit* promptEditor(const QString& name, int height);
/// SYMBOL at 12 points in COLOUR (none for an empty symbol).
void setIcon(QLabel* label, const QString& symbol, const QColor& colour);
void setTextColour(QLabel* label, const QColor& colour);
/// A small indeterminate progress indicator, named NAME.
QProgressBar* busyIndicator(const QString& name);

/// The model status row's pieces: symbol, text, and the download's bar and percentage.
struct ModelStatusViews {
  QLabel* icon;
  QLabel* text;
  QProgressBar* bar;
  QLabel* percent;
};
void showModelStatus(const ImageGeneratorTestModel::ModelStatus& status, const ModelStatusViews& views);

/// The note beside "Download Model": a wrapped caption, orange while the download is refused,
/// hidden when there is nothing to say; the button's accessible description says it too.
QLabel* makeDownloadNoteLabel(const QFont& base);
void showDownloadNote(const std::optional<ImageGeneratorTestModel::DownloadNote>& note, QLabel* label, QWidget* button);

/// A status line's pieces: the row (hidden when there is nothing to say), symbol, text and the
/// steps' bar.
struct StatusLineViews {
  QWidget* row;
  QLabel* icon;
  QLabel* text;
  QProgressBar* bar;
};
void showStatusLine(const ImageGeneratorTestModel::StatusLine& line, const StatusLineViews& views);

}  // namespace tovalen::image_sheet_widgets
