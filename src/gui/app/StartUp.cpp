#include "app/StartUp.h"

#include <QApplication>
#include <QDialog>

int RunQuillon(int argc, char** argv) {
  QApplication app(argc, argv);
  QDialog main;
  main.setWindowTitle("Quillon");
  main.exec();
  return 0;
}
