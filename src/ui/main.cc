#include <QApplication>

#include "MainWindow.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  application.setApplicationName("Kalibrix");
  TmainDlg mainDlg;
  mainDlg.show();
  return application.exec();
}
