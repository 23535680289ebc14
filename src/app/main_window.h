// The main editor window.
//
// The menu bar sits at the top of the window and the editor content below it; the content's first
// size is kDefaultContentSize and it can never be made smaller than kMinimumContentSize.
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

  /// The widget below the menu bar that holds the editor; nullptr until setContent().
  QWidget* content() const { return content_; }
  /// Places CONTENT below the menu bar (replacing the previous one); the size rules stay.
  void setContent(QWidget* content);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* content_ = nullptr;
  bool sized_ = false;
};

}  // namespace tovalen
