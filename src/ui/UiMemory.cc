/*
 * Reads and writes the program's small memory as key and value pairs in QSettings. Each access
 * opens a short-lived store of its own, so nothing is cached here between calls. Changing the
 * recent list means reading it whole, editing that copy and writing it back.
 */
#include "UiMemory.h"

#include <QFileInfo>
#include <QSettings>

namespace ui_memory {

namespace {

// Named in full, so the program's memory does not depend on the application's names being set.
QSettings Store() { return QSettings("Kalibrix", "Kalibrix"); }

const char* const kRecentKey = "recentConfigurations";

}  // namespace

QStringList RecentConfigurations() { return Store().value(kRecentKey).toStringList(); }

void AddRecentConfiguration(const QString& fileName) {
  QStringList recent = RecentConfigurations();
  // Removing the name first keeps it in the list once: adding c to [a, b, c] gives [c, a, b].
  // Names are compared as text, so two spellings of one path count as two entries.
  recent.removeAll(fileName);
  recent.prepend(fileName);
  while (recent.size() > kRecentLimit) recent.removeLast();
  Store().setValue(kRecentKey, recent);
}

void RemoveRecentConfiguration(const QString& fileName) {
  QStringList recent = RecentConfigurations();
  recent.removeAll(fileName);
  Store().setValue(kRecentKey, recent);
}

QString LastFolder(const QString& chooser) {
  return Store().value("folders/" + chooser).toString();
}

void RememberFolderOf(const QString& chooser, const QString& fileName) {
  // An empty name, as from a cancelled chooser, leaves the remembered folder as it was.
  if (fileName.isEmpty()) return;
  Store().setValue("folders/" + chooser, QFileInfo(fileName).absolutePath());
}

QByteArray WindowGeometry() { return Store().value("mainWindow/geometry").toByteArray(); }

void SetWindowGeometry(const QByteArray& geometry) {
  Store().setValue("mainWindow/geometry", geometry);
}

QByteArray SplitterState() { return Store().value("mainWindow/splitter").toByteArray(); }

void SetSplitterState(const QByteArray& state) { Store().setValue("mainWindow/splitter", state); }

bool ViewOption(const QString& name, bool byDefault) {
  return Store().value("view/" + name, byDefault).toBool();
}

void SetViewOption(const QString& name, bool on) { Store().setValue("view/" + name, on); }

}  // namespace ui_memory
