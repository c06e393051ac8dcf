#include <QApplication>
#include <clocale>

#include "DataModule.h"
#include "MainWindow.h"
#include "control/SearchSettings.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Human-facing numbers and dates follow the user's locale; Qt has set it up by now.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "");
  application.setApplicationName("Kalibrix");

  TDataModule1 dataModule1;
  TmainDlg mainDlg(dataModule1);
  TPlainSettingsHolder settings;
  dataModule1.Connect(settings, mainDlg.Displays(), mainDlg.ProgramVersion().toStdString(), {},
                      &mainDlg);
  mainDlg.show();
  return application.exec();
}
