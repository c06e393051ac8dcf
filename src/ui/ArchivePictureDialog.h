#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "solver/ArchiveChart.h"

class QCheckBox;
class QComboBox;
class QLabel;
class TQtPaintBox;

// The picture of an evaluation archive: every evaluation's cost against the chosen parameter,
// coloured by epoch, drawn by the core's PaintArchivePicture through the Qt canvas. The archive
// is read when it is shown for a file (ShowArchive) and again for each parameter chosen.
class TArchivePictureDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TArchivePictureDialog(QWidget* parent = nullptr);

  // Reads the archive's parameters and draws the first; a file that cannot be read is said in
  // the dialog's message line.
  void ShowArchive(const std::string& fileName);

  QComboBox* ParameterList;
  QCheckBox* LogarithmicCostBox;
  TQtPaintBox* PictureArea;
  QLabel* MessageLabel;  // why nothing is drawn; empty otherwise

  const std::optional<TArchivePicture>& Picture() const { return FPicture; }

 private:
  void ReadPicture();

  std::string FFileName;
  std::optional<TArchivePicture> FPicture;
};
