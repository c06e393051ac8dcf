#pragma once

#include <QString>
#include <optional>

class QFileDialog;

// The program's file choosers. They share dialog objects, but each starts in the folder it last
// picked a file in (remembered between runs).
enum class TFileChooser {
  Configuration,      // "Open configuration..."
  SaveConfiguration,  // "Save configuration as..."
  Resume,             // "Resume search..."
  Kernel,             // the setup dialog's kernel file
  Definition,         // the parameter definition file
  Result,             // the result file
  Log,                // "Save log as..."
};

// The name the chooser's folder is remembered by.
QString ChooserKey(TFileChooser chooser);
// Whether the chooser asks for a file that exists already.
bool ChooserNeedsExistingFile(TFileChooser chooser);

// A file dialog's completer popup outlives an accepted dialog when a typed path is confirmed
// with Return; left open, it takes the next click anywhere in the program. This closes the
// dialog's popups whenever the dialog finishes.
void CloseCompleterPopupsWhenFinished(QFileDialog& dialog);

// Sets the dialog up for a chooser: its file mode, its filter (*.ini for configurations), and
// its folder: startFolder when given, else
// the chooser's remembered folder. The file last chosen in the dialog is offered again when it
// lies in that folder.
void PrepareFileDialog(QFileDialog& dialog, TFileChooser chooser, const QString& startFolder = {});

// Runs a prepared dialog: the chosen file's absolute name, or nothing when cancelled.
std::optional<QString> ExecFileDialog(QFileDialog& dialog);
// Prepares and runs the dialog.
std::optional<QString> RunFileDialog(QFileDialog& dialog, TFileChooser chooser,
                                     const QString& startFolder = {});

// Remembers the folder of a file the user chose with the chooser.
void RememberChosenFile(TFileChooser chooser, const QString& fileName);
