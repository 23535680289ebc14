#include <QApplication>
#include <QMainWindow>
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.resize(1440, 900);
  w.show();
  return app.exec();
}
