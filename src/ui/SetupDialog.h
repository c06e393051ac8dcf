#pragma once

#include <QDialog>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "FileChoosers.h"
#include "PageStates.h"
#include "control/SearchSettings.h"
#include "files/FileExport.h"

class QCheckBox;
class QShowEvent;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QAction;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTableWidget;
class QTreeWidget;
class QVBoxLayout;

// Up and down arrows attached to a text field holding a whole number: each click steps the
// number by Increment within Min..Max, starting from the number the field shows.
class TUpDown : public QWidget {
 public:
  TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent = nullptr);

  int Position() const { return FPosition; }
  // Limits the value to Min..Max and shows it in the field.
  void SetPosition(int value);
  // What a click on the up or down arrow does.
  void StepUp() { Step(+1); }
  void StepDown() { Step(-1); }

  // Called after a click with the new position.
  std::function<void(int position)> OnClick;

 private:
  void Step(int direction);

  QLineEdit* FAssociate;
  int FMin;
  int FMax;
  int FIncrement;
  int FPosition;
};

// The setup dialog. Besides editing them, it holds the application's search settings for the
// whole life of the program: the configuration file applies them through the setters below and
// search control reads them from Settings(). Created hidden at program start; the Setup command
// shows it through ExecuteSetup().
class TSetupDialog : public QDialog, public ISearchSettingsHolder {
 public:
  // The three file choosers use the application's one shared open dialog, owned by the
  // controller; it must outlive the dialog. Null is allowed (the choosers then use a dialog of
  // their own), which is handy in tests that replace ChooseFile anyway.
  explicit TSetupDialog(QFileDialog* openDialog, QWidget* parent = nullptr);
  ~TSetupDialog() override;

  // --- the settings ---------------------------------------------------------------------------
  const TSearchSettings& Settings() const override { return FSettings; }

  // Each setter stores the value and brings the controls in line with it.
  void SetFileName(const std::string& fileName) override;
  void SetStaticArguments(const std::string& arguments) override;
  // An empty name puts the table back in its start state (hidden, four empty rows); any other
  // name is read at once by LoadParameterGrid, whose errors reach the caller.
  void SetParamDefinitionFileName(const std::string& fileName) override;
  void SetInterface(TKernelInterface kind) override;
  void SetMaxEpochs(int64_t value) override;
  void SetSearchDirection(TSearchDirection direction) override;
  void SetResultFile(const std::string& fileName) override;
  void SetSearchAlgorithm(TSearchAlgorithm algorithm) override;
  void SetPopulation(int32_t population) override;
  void SetParallel(const TParallelSettings& parallel) override;
  void SetEconomy(const TEconomySettings& economy) override;
  void SetLeastSquares(const TLeastSquaresSettings& leastSquares) override;

  // --- commands -------------------------------------------------------------------------------
  // The Setup command: copies the settings, shows the dialog modally and, when it was closed with
  // Cancel, puts the copies back through the setters (a definition file that no longer reads is
  // reported and ends the restore there). Returns true when the dialog was closed with OK.
  bool ExecuteSetup();

  // Reads a definition file into the parameter table; errors leave the table as it was. Rows
  // whose box is empty are marked, so they can be mended.
  void LoadParameterGrid(const std::string& fileName);
  bool GridModified() const { return FGridModified; }
  // What is wrong with the table's first row that no search could use ("Row 2 (y): the lower
  // bound 2 is above the upper bound -2"), or nothing. Rows without bounds are left out.
  std::optional<std::string> TableProblem() const;

  // The context-menu item "check interface": runs the check and shows its lines in CheckList.
  void CheckInterface();

  // Works out the state mark of every page (tries the kernel, reads the definition file) and
  // redraws the tree. Runs when the dialog is shown and on every change of the selected tree
  // node.
  void UpdatePageStates();
  // The same without trying the kernel, after every change of a setting: the kernel keeps the
  // mark it had when it was last tried (here or by the interface check) as long as its file,
  // arguments and interface are those it was tried with.
  void RefreshPageStates();
  TPageState PageState(int page) const { return FPageStates.at(page); }
  // What a page's mark is based on, as its tooltip says.
  const std::string& PageReason(int page) const { return FPageReasons.at(page); }
  // The page shown: 0 KernelPage, 1 ParametersPage, 2 AlgorithmPage, 3 ParallelPage.
  int ActivePageIndex() const;

  // --- hooks for the user's answers; the defaults show Qt dialogs. Tests replace them. --------
  // Asks for a file with the shared open dialog; nothing when the user cancels. The result and
  // definition file choosers accept a name that does not exist yet.
  std::function<std::optional<QString>(TFileChooser chooser)> ChooseFile;
  // A Yes/No confirmation; true for Yes.
  std::function<bool(const QString& question)> Confirm;
  // An error message box with the error's own text.
  std::function<void(const QString& message)> ShowError;
  // The Help button: shows the manual at its section on the setup; nothing when empty.
  std::function<void()> OpenHelp;

  // --- the controls ------------------------------------------------------------------------
  QTreeWidget* PageTree = nullptr;
  QStackedWidget* PageStack = nullptr;
  QWidget* KernelPage = nullptr;
  QWidget* ParametersPage = nullptr;
  QWidget* AlgorithmPage = nullptr;
  QWidget* ParallelPage = nullptr;
  QPushButton* OkButton = nullptr;      // OK
  QPushButton* CancelButton = nullptr;  // Cancel
  QPushButton* HelpButton = nullptr;    // Help
  // KernelPage
  QLabel* KernelFileLabel = nullptr;
  QLineEdit* KernelFileEdit = nullptr;  // kernel file, shortened
  QPushButton* KernelFileButton = nullptr;
  QLabel* InterfaceLabel = nullptr;
  QComboBox* InterfaceList = nullptr;  // interface
  QLabel* ArgumentsLabel = nullptr;
  QLineEdit* ArgumentsEdit = nullptr;  // static arguments
  QListWidget* CheckList = nullptr;
  QMenu* CheckMenu = nullptr;
  QAction* CheckInterfaceItem = nullptr;  // "check interface"
  // ParametersPage
  QLabel* DefinitionFileLabel = nullptr;
  QLineEdit* DefinitionFileEdit = nullptr;  // definition file, shortened
  QPushButton* DefinitionFileButton = nullptr;
  QTableWidget* ParameterTable = nullptr;
  QLabel* ResultFileLabel = nullptr;
  QLineEdit* ResultFileEdit = nullptr;  // result file, shortened
  QPushButton* ResultFileButton = nullptr;
  // AlgorithmPage
  QLabel* DirectionLabel = nullptr;
  QComboBox* DirectionList = nullptr;  // direction
  QLabel* EpochsLabel = nullptr;
  QLineEdit* EpochsEdit = nullptr;  // epochs as text
  TUpDown* EpochsArrows = nullptr;
  QLabel* AlgorithmLabel = nullptr;
  QComboBox* AlgorithmList = nullptr;  // algorithm
  QLabel* StopAfterStallLabel = nullptr;
  QSpinBox* StopAfterStallEdit = nullptr;  // StopAfterStall
  QLabel* StopToleranceLabel = nullptr;
  QLineEdit* StopToleranceEdit = nullptr;    // StopTolerance as text
  QCheckBox* ReuseEvaluationsBox = nullptr;  // ReuseEvaluations
  // ParallelPage
  QLabel* InstancesLabel = nullptr;
  QSpinBox* InstancesEdit = nullptr;  // KernelInstances
  QLabel* StartsLabel = nullptr;
  QSpinBox* StartsEdit = nullptr;       // Starts
  QCheckBox* IsolateBox = nullptr;      // IsolateLibraryKernel
  QLabel* ParallelHelpLabel = nullptr;  // what the three settings do
  // ParallelPage, below: long runs (SetupLongRuns.cc)
  QLabel* ArchiveLabel = nullptr;
  QLineEdit* ArchiveEdit = nullptr;  // Archive
  QLabel* RetryLabel = nullptr;
  QSpinBox* RetryEdit = nullptr;  // RetryFailedEvaluations
  QLabel* FailedEvaluationLabel = nullptr;
  QComboBox* FailedEvaluationList = nullptr;  // FailedEvaluation: end, worst
  QLabel* TimeoutLabel = nullptr;
  QLineEdit* TimeoutEdit = nullptr;  // EvaluationTimeout as text

  // True while ArgumentsEdit still shows its grey hint instead of a value.
  bool ArgumentsShowHint() const { return FArgumentsShowHint; }

  // The dialog's closing steps (save question, epoch text, arguments, stop tolerance text), run
  // for OK and Cancel alike; the dialog stays open when they fail.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  static constexpr int GridColumns = 3;
  static constexpr int StartGridRows = 4;

  // The pages and the tree (SetupPages.cc).
  void BuildKernelPage();
  void BuildParametersPage();
  void BuildAlgorithmPage();
  void BuildEconomyControls(QWidget* page, QVBoxLayout* layout);
  void BuildParallelPage();
  void BuildLongRunControls(QWidget* page, QVBoxLayout* layout);
  void ShowLongRuns();
  // The timeout text into the settings; raises for a text that is no timeout.
  void TakeTimeoutText();
  void BuildTree();
  void ShowEconomy();
  void ShowParallel();
  void ShowShortenedNames();
  void ResetParameterGrid();
  void SetGridRowCount(int rows);
  TTextGrid GridCells() const;
  // Puts the epoch setting, the arrows and the field back exactly as they were (a typed value
  // outside the arrows' range included).
  void RestoreMaxEpochs(int32_t value, int position, const QString& shown);
  void ClearArgumentsHint();
  // Puts the interface check's list back to its hint, when the kernel it checked changed.
  void ResetCheckList();
  void OnChooseKernelFile();
  void OnChooseDefinitionFile();
  void OnChooseResultFile();
  // A definition file named by the chooser or typed: read when it exists, else the table is
  // offered for a new definition to be saved under the name.
  void TakeDefinitionFile(const std::string& fileName);
  // A file name typed into one of the three name fields, taken when the typing ends.
  void TakeTypedName(QLineEdit* field);
  // The name field `watched` is, or null; the whole name a name field stands for.
  QLineEdit* NameField(QObject* watched) const;
  const std::string& FullName(const QLineEdit* field) const;
  // Marks the bounds of a row of the table that no search could use.
  void MarkRow(int row);
  // The interface check has ended: the kernel as checked gets its mark.
  void CheckFinished(bool passed);
  void OnPageSelected();
  bool RunClosingSteps();
  std::optional<QString> ChooseWithOpenDialog(TFileChooser chooser);

  QFileDialog* FOpenDialog;
  TSearchSettings FSettings;
  bool FGridModified = false;
  bool FArgumentsShowHint = true;
  bool FFillingGrid = false;
  std::array<TPageState, kPageCount> FPageStates{psNone, psNone, psNone, psNone};
  std::array<std::string, kPageCount> FPageReasons;
  // The kernel as it was last tried, and its mark then.
  struct TKernelTrial {
    std::string FileName;
    std::string Arguments;
    TKernelInterface Interface = ikUndefined;
    TPageState State = psNone;
    std::string Reason;
  };
  std::optional<TKernelTrial> FKernelTrial;
  void SetPageStates(bool tryKernel);
};

// A path shortened to fit a width: folders in the middle are replaced by "..." until the text
// fits; as a last resort the file name itself is cut at its end. textWidth measures a text.
QString ShortenPathToFit(const QString& path, int width,
                         const std::function<int(const QString&)>& textWidth);
