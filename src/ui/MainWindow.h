#pragma once

#include <QMainWindow>

// The application's main window: chart, log, command buttons and status bar.
class TmainDlg : public QMainWindow {
  Q_OBJECT

 public:
  explicit TmainDlg(QWidget* parent = nullptr);
};
