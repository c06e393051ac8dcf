#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

// A plain window that shows the HTML user manual. Non-modal: the user can keep it open beside
// the main window while a search runs.
class THelpViewer : public QDialog {
  Q_OBJECT

 public:
  explicit THelpViewer(QWidget* parent = nullptr);

  // Shows the file; false (and nothing shown) when it cannot be read.
  bool ShowFile(const QString& fileName);
  QTextBrowser* Browser() const { return FBrowser; }

 private:
  QTextBrowser* FBrowser;
};

// The user manual's place: "Documentation/Kalibrix.hlp" in the folder of the program file.
QString HelpFileName(const QString& programFolder);
