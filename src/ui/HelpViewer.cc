#include "HelpViewer.h"

#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

THelpViewer::THelpViewer(QWidget* parent) : QDialog(parent), FBrowser(new QTextBrowser(this)) {
  setWindowTitle("Kalibrix Help");
  setModal(false);
  // Links inside the manual stay in the viewer; links to the web go to the desktop's browser.
  FBrowser->setOpenExternalLinks(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FBrowser);
  resize(640, 520);
}

bool THelpViewer::ShowFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The manual is HTML whatever its extension says, so it is set as HTML rather than loaded by
  // name (QTextBrowser would guess the type from ".hlp" and show it as plain text).
  FBrowser->document()->setBaseUrl(QUrl::fromLocalFile(fileName));
  FBrowser->setHtml(QString::fromUtf8(file.readAll()));
  return true;
}

QString HelpFileName(const QString& programFolder) {
  return QDir(programFolder).filePath("Documentation/Kalibrix.hlp");
}
