#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the desktop program remembers between runs for the user's convenience (never search
// settings: those live only in the configuration files the user opens and saves): the recent
// configurations, the window's place, the last folder of each file chooser and the chart's view
// options. Kept with QSettings as "Kalibrix/Kalibrix" in the user's configuration folder.
namespace ui_memory {

// At most this many recent configurations, the newest first.
inline constexpr int kRecentLimit = 8;

QStringList RecentConfigurations();
// Puts the file first in the list (once), dropping the oldest beyond the limit.
void AddRecentConfiguration(const QString& fileName);
void RemoveRecentConfiguration(const QString& fileName);

// The folder a chooser last picked a file in; empty when none is remembered.
QString LastFolder(const QString& chooser);
// Remembers the folder of a chosen file.
void RememberFolderOf(const QString& chooser, const QString& fileName);

QByteArray WindowGeometry();
void SetWindowGeometry(const QByteArray& geometry);
// How chart and log share the window's height.
QByteArray SplitterState();
void SetSplitterState(const QByteArray& state);

bool ViewOption(const QString& name, bool byDefault = false);
void SetViewOption(const QString& name, bool on);

}  // namespace ui_memory
