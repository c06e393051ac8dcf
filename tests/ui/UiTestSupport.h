#pragma once

// Shared by every test of the desktop program: the application object, a private folder per test
// (which also holds the pipe sockets of the kernels a test starts, so tests running side by side
// never meet), and the paths of the real kernels.

#include <sys/stat.h>

#include <QApplication>
#include <QListWidget>
#include <QSettings>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace ui_test {

// What the program remembers (QSettings) goes to a folder of the test program's own, never to
// the user's configuration folder.
inline const TTempFolder& ProcessSettingsFolder() {
  static const TTempFolder folder("kalibrix-ui-settings");
  return folder;
}

inline void EnsureApplication() {
  if (QApplication::instance()) return;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(ProcessSettingsFolder().Path().string()));
  static int argc = 1;
  static char name[] = "kalibrix-ui-tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// A settings folder of one test's own: what the program remembers starts empty and stays in it.
// Objects made after it read and write there until it goes.
class TSettingsFolder {
 public:
  TSettingsFolder() {
    EnsureApplication();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(FFolder.Path().string()));
  }
  ~TSettingsFolder() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(ProcessSettingsFolder().Path().string()));
  }
  TSettingsFolder(const TSettingsFolder&) = delete;
  TSettingsFolder& operator=(const TSettingsFolder&) = delete;
  std::string Path() const { return FFolder.Path().string(); }

 private:
  TTempFolder FFolder{"kalibrix-settings"};
};

// A folder of its own for one test, removed afterwards; its "run" subfolder is the pipe folder.
class TTestFolder {
 public:
  std::string Path(const std::string& name) const { return FFolder.File(name); }

  // Writes a file (LF line ends) and returns its path.
  std::string Write(const std::string& name, const std::string& text, bool executable = false) {
    const std::string path = Path(name);
    std::ofstream(path, std::ios::binary) << text;
    if (executable) chmod(path.c_str(), 0755);
    return path;
  }

 private:
  TTempFolder FFolder{"kalibrix-ui"};
  TPrivateRuntimeDir FRuntimeDir{FFolder.Path() / "run"};
};

inline std::string ExampleKernel(const std::string& name) {
  return std::string(KALIBRIX_BINARY_DIR) + "/examples/kernels/" + name;
}

inline std::string FixtureKernel(const std::string& name) {
  return std::string(KALIBRIX_BINARY_DIR) + "/tests/ui/fixtures/" + name;
}

inline std::vector<std::string> Lines(const QListWidget* list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
  return lines;
}

}  // namespace ui_test
