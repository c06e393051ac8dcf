#include <QApplication>
#include <QIcon>
#include <clocale>

#include "AppController.h"
#include "MainWindow.h"
#include "SetupDialog.h"

// Program start: the application, its title, the controller, the main window, the setup
// dialog (hidden; it holds the settings), then the event loop until the main window closes.
// "kalibrix FILE.ini" opens that configuration once the window is shown.
int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Human-facing numbers and dates follow the user's locale settings.
  std::setlocale(LC_ALL, "");
  application.setApplicationName("Kalibrix");
  application.setOrganizationName("Kalibrix");
  // The desktop pairs the window with the installed kalibrix.desktop (name and icon).
  application.setDesktopFileName("kalibrix");
  application.setWindowIcon(QIcon(":/kalibrix/kalibrix.png"));

  TAppController controller;
  TMainWindow mainWindow(controller);
  TSetupDialog setupDialog(controller.OpenDialog, &mainWindow);
  setupDialog.OpenHelp = [&mainWindow] { mainWindow.ShowHelp("setup"); };
  controller.Connect(
      setupDialog, mainWindow.Displays(), mainWindow.ProgramVersion().toStdString(),
      [&setupDialog] { setupDialog.ExecuteSetup(); }, &mainWindow);
  mainWindow.show();
  controller.OpenCommandLine(QCoreApplication::arguments());
  return application.exec();
}
