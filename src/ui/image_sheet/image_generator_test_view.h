// The stand-alone "AI Image Generator" window's content: a split view with the controls on the
// left (model, prompt, parameters, actions) and the generated image on the right. A thin view
// over ImageGeneratorTestModel: every redraw reads what to show and enable from it. The image
// ("Generated image" to assistive technology) offers "Save to Desktop" on a right-click and as
// its accessible action.
#pragma once

#include "ui/image_sheet/image_generator_test_model.h"

#include <QSize>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;

namespace tovalen {


/// The preview: an image scaled to fit on black; with OFFERSSAVE, its context menu saves it.
class GeneratedImageView : public QWidget {
  Q_OBJECT
 public:
  explicit GeneratedImageView(QWidget* parent = nullptr, bool offersSave = true);
  bool offersSave() const { return offersSave_; }
  void setImage(const QImage& image);
  QImage image() const { return image_; }
  /// Opens the context menu at POS (in the view's points).
  void openMenu(const QPoint& pos);

 signals:
  void saveRequested();

 protected:
  void paintEvent(QPaintEvent*) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QImage image_;
  bool offersSave_ = true;
};

class ImageGeneratorTestView : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{840, 560};
  static constexpr QSize kMinimumSize{780, 500};

  explicit ImageGeneratorTestView(QWidget* parent = nullptr);
  /// Over a model made with SERVICES (tests inject folders, clock and random seeds).
  explicit ImageGeneratorTestView(ImageGeneratorTestModel::Services services, QWidget* parent = nullptr);

  ImageGeneratorTestModel& model() { return *model_; }
  /// What is said beside "Download Model" (hidden when nothing).
  QLabel* downloadNoteLabel() const { return downloadNote_; }
  QSize sizeHint() const override { return kSize; }

  /// Brings every control up to the model (also called on each of the model's changes).
  void refresh();

 private:
  void build();

  ImageGeneratorTestModel* model_;
  QComboBox* modelPicker_ = nullptr;
  QLabel* modelStatusIcon_ = nullptr;
  QLabel* modelStatusLabel_ = nullptr;
  QProgressBar* downloadBar_ = nullptr;
  QLabel* downloadPercent_ = nullptr;
  QPushButton* downloadButton_ = nullptr;
  QLabel* downloadNote_ = nullptr;
  QPushButton* loadButton_ = nullptr;
  QPushButton* unloadButton_ = nullptr;
  QPlainTextEdit* promptEdit_ = nullptr;
  QPlainTextEdit* negativeEdit_ = nullptr;
  QSlider* stepsSlider_ = nullptr;
  QLabel* stepsValue_ = nullptr;
  QSlider* guidanceSlider_ = nullptr;
  QLabel* guidanceValue_ = nullptr;
  QLineEdit* seedField_ = nullptr;
  QPushButton* generateButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QWidget* statusRow_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QProgressBar* stepBar_ = nullptr;
  QWidget* placeholder_ = nullptr;
  GeneratedImageView* imageView_ = nullptr;
  QLabel* saveMessage_ = nullptr;
};

}  // namespace tovalen
