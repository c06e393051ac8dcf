/*
 * Plots the cost of archived evaluations against one parameter at a time. ShowArchive fills the
 * parameter list from the first of the archive's searches, then hands over to ReadPicture, which
 * also runs when the user picks a list entry. ReadPicture leaves its result in FPicture, and the
 * paint hook draws what it finds there, so a change of FPicture is followed by a repaint request.
 * Both open the archive anew and turn its exceptions into text in the message line.
 */
#include "ArchivePictureDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QtDisplays.h"
#include "files/EvaluationArchive.h"

TArchivePictureDialog::TArchivePictureDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Archive picture");
  resize(720, 480);
  ParameterList = new QComboBox(this);
  LogarithmicCostBox = new QCheckBox("&Logarithmic cost axis", this);
  PictureArea = new TQtPaintBox(this);
  PictureArea->setMinimumSize(400, 250);
  MessageLabel = new QLabel(this);
  MessageLabel->setWordWrap(true);

  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel("Cost against", this));
  controls->addWidget(ParameterList, 1);
  controls->addWidget(LogarithmicCostBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(PictureArea, 1);
  layout->addWidget(MessageLabel);

  // The checkbox is read at paint time, so switching the axis needs only a repaint and no second
  // read of the archive.
  PictureArea->OnPaint = [this] {
    if (FPicture) PaintArchivePicture(*PictureArea, *FPicture, LogarithmicCostBox->isChecked());
  };
  // activated fires for a user's choice only, so clearing and filling the list in ShowArchive
  // starts no reads.
  connect(ParameterList, &QComboBox::activated, this, [this] { ReadPicture(); });
  connect(LogarithmicCostBox, &QCheckBox::toggled, PictureArea, [this] { PictureArea->update(); });
}

void TArchivePictureDialog::ShowArchive(const std::string& fileName) {
  FFileName = fileName;
  FPicture.reset();
  ParameterList->clear();
  MessageLabel->clear();
  if (fileName.empty()) {
    MessageLabel->setText("No evaluation archive is set: choose one in Setup, Parallel search.");
  } else {
    try {
      TEvaluationArchive archive(fileName);
      const std::vector<TArchivedSearch> searches = archive.LastSearches();
      if (searches.empty()) {
        MessageLabel->setText(
            ToQString("The evaluation archive \"" + fileName + "\" holds no search yet."));
      } else {
        for (const std::string& name : ArchivedParameterNames(searches.front())) {
          ParameterList->addItem(ToQString(name));
        }
      }
    } catch (const std::exception& error) {
      MessageLabel->setText(QString::fromLocal8Bit(error.what()));
    }
  }
  // The first item added to the empty list becomes current, so this reads parameter 1. With an
  // empty list the index is -1, and ReadPicture would ask for parameter 0 and wipe the message set
  // above.
  if (ParameterList->count() > 0) ReadPicture();
  PictureArea->update();
}

// The list index counts from 0 and the number passed on from 1: the third entry, index 2, is asked
// for as "3".
void TArchivePictureDialog::ReadPicture() {
  FPicture.reset();
  MessageLabel->clear();
  try {
    TEvaluationArchive archive(FFileName);
    // By number: names need not be unique.
    FPicture = ReadArchivePicture(archive, std::to_string(ParameterList->currentIndex() + 1));
    if (FPicture->Dots.empty()) MessageLabel->setText("No evaluation with a cost yet.");
  } catch (const std::exception& error) {
    MessageLabel->setText(QString::fromLocal8Bit(error.what()));
  }
  PictureArea->update();
}
