// The main editor window.
//
// The menu bar sits at the top of the window and the editor content below it; the content's first
// size is kDefaultContentSize and it can never be made smaller than kMinimumContentSize. The
// editor view will take the content's place; until then the content is an empty dark panel.
#pragma once

#include <QMainWindow>
#include <QSize>

namespace tovalen {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr QSize kDefaultContentSize{1440, 900};
  static constexpr QSize kMinimumContentSize{1280, 800};

  explicit MainWindow(QWidget* parent = nullptr);

  /// The widget below the menu bar that holds the editor.
  QWidget* content() const { return content_; }
  /// Replaces the content (the editor view, once it exists); the size rules stay.
  void setContent(QWidget* content);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* content_ = nullptr;
  bool sized_ = false;
};

}  // namespace tovalen
