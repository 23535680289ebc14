#include "app/main_window.h"

#include "ui/kit/accessibility.h"

#include <QMenuBar>
#include <QVBoxLayout>

namespace tovalen {
namespace {

// The slot below the menu bar: keeps the content's minimum and offers the default size.
class ContentFrame : public QWidget {
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return MainWindow::kDefaultContentSize; }
};

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("mainWindow"));
  // The title bar stays on Linux (the window manager draws it); "[*]" is where the edited mark goes.
  setWindowTitle(QStringLiteral("Tovalen Video[*]"));
  menuBar()->setNativeMenuBar(false);

  auto* frame = new ContentFrame(this);
  frame->setObjectName(QStringLiteral("editorContentFrame"));
  frame->setMinimumSize(kMinimumContentSize);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(frame);

  auto* placeholder = new QWidget(frame);
  placeholder->setObjectName(QStringLiteral("editorContent"));
  setContent(placeholder);

}

void MainWindow::showEvent(QShowEvent* event) {
  if (!sized_) {
    // Sized when first shown, so the menus added after construction are counted: the window adds
    // the menu bar's height to the content's first size.
    sized_ = true;
    layout()->activate();
    resize(size() + (kDefaultContentSize - centralWidget()->size()));
  }
  QMainWindow::showEvent(event);
}

void MainWindow::setContent(QWidget* content) {
  QLayout* layout = centralWidget()->layout();
  if (content_) {
    layout->removeWidget(content_);
    KitAccessibility::retire(content_);
  }
  content_ = content;
  content_->setParent(centralWidget());
  layout->addWidget(content_);
}

}  // namespace tovalen
