// The "Generate" step of the "AI Story to Images" sheet: one row per scene with its image or
// progress, and the bottom bar ("Back", progress and count, the batch error, "Retry Failed (n)",
// "Save to Folder…", "Insert as Slideshow", "Cancel") over a StoryRunner.
//
// The rows and the bar are redrawn from the sheet's state and the director's scenes on the next
// turn after any change: the rows are made again only when the scenes change, and a row's picture
// is read from its file, at the row's size and on a worker thread, again only when the file's
// size or time changed (a file that is gone shows none).
#pragma once

#include "ui/story_sheet/ai_batch_sheet_state.h"
#include "ui/story_sheet/story_export.h"
#include "ui/story_sheet/story_run.h"

#include <QHash>
#include <QImage>
#include <QThreadPool>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tovalen {

class GlassChipButton;
namespace Icons {
class IconView;
}

class GenerateStepView : public QWidget {
  Q_OBJECT
 public:
  /// The step over STATE with the director, clients, engine and dismiss action of INPUTS.
  GenerateStepView(AIBatchSheetState& state, const AIBatchSheetInputs& inputs, QWidget* parent = nullptr);
  /// The same with the runs' SERVICES given (tests: the image folder and the clock).
  GenerateStepView(AIBatchSheetState& state, const AIBatchSheetInputs& inputs, StoryRunServices services,
                   QWidget* parent = nullptr);
  ~GenerateStepView() override;

  StoryRunner& runner() const { return *runner_; }
  /// The folder panel "Save to Folder…" asks (the desktop's by default).
  void setFolderPanel(std::unique_ptr<StoryFolderPanel> panel);

  // The bar's actions, as its buttons run them.
  void back();
  void retryFailed();
  void saveToFolder();
  void insertAsSlideshow();
  void cancel();

  /// Redraws now instead of on the next turn.
  void refresh();

 private:
  void scheduleRefresh();
  void rebuildRows(const QList<ai::ScenePrompt>& scenes);
  void updateSquares();
  /// The row picture of the image file at PATH, read again only when the file changed.
  QImage thumbnail(const QString& path);
  void updateBar();

  AIBatchSheetState& state_;
  AIBatchSheetInputs inputs_;
  std::unique_ptr<StoryRunner> runner_;
  std::unique_ptr<StoryFolderPanel> folderPanel_;
  bool refreshPending_ = false;
  QList<ai::ScenePrompt> shownScenes_;
  QList<QWidget*> squares_;
  struct Thumbnail {
    QString identity;  ///< the file's size and time when IMAGE was read
    QImage image;
    QString reading;   ///< the identity being read, if any
  };
  QHash<QString, Thumbnail> thumbnails_;  ///< by file path
  QThreadPool thumbnailPool_;             ///< waited for when the view goes

  Icons::IconView* backendIcon_ = nullptr;
  QLabel* backendLabel_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QPushButton* backButton_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* countLabel_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  GlassChipButton* retryChipButton_ = nullptr;
  GlassChipButton* saveChipButton_ = nullptr;
  GlassChipButton* insertChipButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

}  // namespace tovalen
