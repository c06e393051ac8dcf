/*
 * Lets several kinds of file choice share dialog objects while each keeps its own folder.
 * PrepareFileDialog reads that folder from ui_memory under the chooser's key, and ExecFileDialog
 * shows the dialog and returns the choice. Running a dialog records nothing: the folder is stored
 * only when RememberChosenFile is called.
 */
#include "FileChoosers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "UiMemory.h"

// The folders are stored under these names, so changing one loses the folder remembered by it.
QString ChooserKey(TFileChooser chooser) {
  switch (chooser) {
    case TFileChooser::Configuration:
      return "configuration";
    case TFileChooser::SaveConfiguration:
      return "saveConfiguration";
    case TFileChooser::Resume:
      return "resume";
    case TFileChooser::Kernel:
      return "kernel";
    case TFileChooser::Definition:
      return "definition";
    case TFileChooser::Result:
      return "result";
    case TFileChooser::Log:
      return "log";
  }
  return "other";
}

bool ChooserNeedsExistingFile(TFileChooser chooser) {
  return chooser == TFileChooser::Configuration || chooser == TFileChooser::Resume ||
         chooser == TFileChooser::Kernel;
}

void CloseCompleterPopupsWhenFinished(QFileDialog& dialog) {
  // Each call adds a connection, so one call per dialog is enough. The line edits are looked up
  // when the dialog finishes, and those without a completer are passed over.
  QObject::connect(&dialog, &QDialog::finished, &dialog, [&dialog] {
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
      if (edit->completer() && edit->completer()->popup()) edit->completer()->popup()->hide();
    }
  });
}

void PrepareFileDialog(QFileDialog& dialog, TFileChooser chooser, const QString& startFolder) {
  // A save dialog keeps the file mode it was created with.
  if (dialog.acceptMode() == QFileDialog::AcceptOpen) {
    dialog.setFileMode(ChooserNeedsExistingFile(chooser) ? QFileDialog::ExistingFile
                                                         : QFileDialog::AnyFile);
  }
  // Kernels, definitions and results have no fixed extension; configurations are INI files.
  const bool configuration =
      chooser == TFileChooser::Configuration || chooser == TFileChooser::SaveConfiguration;
  dialog.setNameFilters(configuration ? QStringList{"Configurations (*.ini)", "All files (*)"}
                                      : QStringList{"All files (*)"});
  const QStringList last = dialog.selectedFiles();
  // A given startFolder wins even if it does not exist; the remembered folder is not tried then,
  // and the dialog stays where it was.
  QString folder = startFolder.isEmpty() ? ui_memory::LastFolder(ChooserKey(chooser)) : startFolder;
  if (!folder.isEmpty() && QDir(folder).exists()) dialog.setDirectory(folder);
  // Read back from the dialog because setDirectory may have been skipped. With /a/x.ini chosen
  // last, the name is offered again in /a but not in /b.
  folder = dialog.directory().absolutePath();
  // The one dialog offers the name chosen last, whatever it was chosen for, where it fits.
  if (!last.isEmpty() && !last.first().isEmpty() &&
      QFileInfo(last.first()).absolutePath() == folder) {
    dialog.selectFile(last.first());
  } else {
    dialog.selectFile(QString());
  }
}

std::optional<QString> RunFileDialog(QFileDialog& dialog, TFileChooser chooser,
                                     const QString& startFolder) {
  PrepareFileDialog(dialog, chooser, startFolder);
  return ExecFileDialog(dialog);
}

std::optional<QString> ExecFileDialog(QFileDialog& dialog) {
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return QFileInfo(chosen.first()).absoluteFilePath();
}

void RememberChosenFile(TFileChooser chooser, const QString& fileName) {
  ui_memory::RememberFolderOf(ChooserKey(chooser), fileName);
}
