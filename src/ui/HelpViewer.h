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

  // Shows the file, scrolled to a section (an anchor name) when one is given; false (and
  // nothing shown) when it cannot be read.
  bool ShowFile(const QString& fileName, const QString& section = QString());
  QTextBrowser* Browser() const { return FBrowser; }
  // The section last shown; empty for the manual's start.
  const QString& Section() const { return FSection; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTextBrowser* FBrowser;
  QString FSection;
};

// The user manual of a program in programFolder: "Documentation/Kalibrix.hlp" beside the
// program (the build tree), else the manual of an installation (the documentation folder that
// is installed relative to the program's folder). The first of the two when neither exists.
QString HelpFileName(const QString& programFolder);
