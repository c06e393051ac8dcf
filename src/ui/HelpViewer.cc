#include "HelpViewer.h"

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QShowEvent>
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

bool THelpViewer::ShowFile(const QString& fileName, const QString& section) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // The manual is HTML whatever its extension says, so it is set as HTML rather than loaded by
  // name (QTextBrowser would guess the type from ".hlp" and show it as plain text).
  FBrowser->document()->setBaseUrl(QUrl::fromLocalFile(fileName));
  FBrowser->setHtml(QString::fromUtf8(file.readAll()));
  if (section.isEmpty()) {
    FBrowser->moveCursor(QTextCursor::Start);
  } else {
    // The anchor lies where the text is laid out for the viewer's width.
    FBrowser->document()->setTextWidth(FBrowser->viewport()->width());
    FBrowser->scrollToAnchor(section);
  }
  FSection = section;
  return true;
}

void THelpViewer::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shown for the first time, the viewer has its final size only now.
  if (!FSection.isEmpty()) FBrowser->scrollToAnchor(FSection);
}

QString HelpFileName(const QString& programFolder) {
  const QDir folder(programFolder);
  const QString besideProgram = folder.filePath("Documentation/Kalibrix.hlp");
  if (QFile::exists(besideProgram)) return besideProgram;
  const QString installed =
      QDir::cleanPath(folder.filePath(KALIBRIX_DOC_DIR_FROM_BIN "/Kalibrix.hlp"));
  return QFile::exists(installed) ? installed : besideProgram;
}
