#include <QApplication>
#include <QIcon>
#include <clocale>

#include "DataModule.h"
#include "MainWindow.h"
#include "SetupDlg.h"

// Program start: the application, its title, the controller, the main window, the setup
// dialog (hidden; it holds the settings), then the event loop until the main window closes.
// The program takes no command-line arguments.
int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Human-facing numbers and dates follow the user's locale settings.
  std::setlocale(LC_ALL, "");
  application.setApplicationName("Kalibrix");
  application.setOrganizationName("Kalibrix");
  // The desktop pairs the window with the installed kalibrix.desktop (name and icon).
  application.setDesktopFileName("kalibrix");
  application.setWindowIcon(QIcon(":/kalibrix/kalibrix.png"));

  TDataModule1 dataModule1;
  TmainDlg mainDlg(dataModule1);
  TForm2 form2(dataModule1.OpenDialog1, &mainDlg);
  form2.OpenHelp = [&mainDlg] { mainDlg.ShowHelp("setup"); };
  dataModule1.Connect(
      form2, mainDlg.Displays(), mainDlg.ProgramVersion().toStdString(),
      [&form2] { form2.ExecuteSetup(); }, &mainDlg);
  mainDlg.show();
  return application.exec();
}
