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
class TForm2 : public QDialog, public ISearchSettingsHolder {
 public:
  // The three file choosers use the application's one shared open dialog, owned by the
  // controller; it must outlive the dialog. Null is allowed (the choosers then use a dialog of
  // their own), which is handy in tests that replace ChooseFile anyway.
  explicit TForm2(QFileDialog* openDialog, QWidget* parent = nullptr);
  ~TForm2() override;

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
  void SetParallel(const TParallelSettings& parallel) override;
  void SetEconomy(const TEconomySettings& economy) override;

  // --- commands -------------------------------------------------------------------------------
  // The Setup command: copies the settings, shows the dialog modally and, when it was closed with
  // Cancel, puts the copies back through the setters (a definition file that no longer reads is
  // reported and ends the restore there). Returns true when the dialog was closed with OK.
  bool ExecuteSetup();

  // Reads a definition file into the parameter table; errors leave the table as it was.
  void LoadParameterGrid(const std::string& fileName);
  bool GridModified() const { return FGridModified; }

  // The context-menu item "check interface": runs the check and shows its lines in ListBox1.
  void CheckInterface();

  // Works out the state mark of every page (tries the kernel, reads the definition file) and
  // redraws the tree. Runs on every change of the selected tree node.
  void UpdatePageStates();
  TPageState PageState(int page) const { return FPageStates.at(page); }
  // What a page's mark is based on, as its tooltip says.
  const std::string& PageReason(int page) const { return FPageReasons.at(page); }
  // The page shown: 0 tsBinary, 1 tsParameters, 2 tsSimulationProperties, 3 tsParallel.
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

  // --- the controls, named as on the form ----------------------------------------------------
  QTreeWidget* TreeView1 = nullptr;
  QStackedWidget* PageControl1 = nullptr;
  QWidget* tsBinary = nullptr;
  QWidget* tsParameters = nullptr;
  QWidget* tsSimulationProperties = nullptr;
  QWidget* tsParallel = nullptr;
  QPushButton* Button1 = nullptr;  // OK
  QPushButton* Button2 = nullptr;  // Cancel
  QPushButton* Button3 = nullptr;  // Help
  // tsBinary
  QLabel* Label7 = nullptr;
  QLineEdit* Edit1 = nullptr;  // kernel file, shortened
  QPushButton* Button4 = nullptr;
  QLabel* Label5 = nullptr;
  QComboBox* ComboBox1 = nullptr;  // interface
  QLabel* Label6 = nullptr;
  QLineEdit* Edit2 = nullptr;  // static arguments
  QListWidget* ListBox1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* CheckInterfaceItem = nullptr;  // "check interface"
  // tsParameters
  QLabel* Label3 = nullptr;
  QLineEdit* Edit3 = nullptr;  // definition file, shortened
  QPushButton* Button5 = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* Edit5 = nullptr;  // result file, shortened
  QPushButton* Button6 = nullptr;
  // tsSimulationProperties
  QLabel* Label2 = nullptr;
  QComboBox* ComboBox2 = nullptr;  // direction
  QLabel* Label1 = nullptr;
  QLineEdit* Edit4 = nullptr;  // epochs as text
  TUpDown* UpDown1 = nullptr;
  QLabel* Label8 = nullptr;
  QComboBox* ComboBox3 = nullptr;  // algorithm
  QLabel* Label9 = nullptr;
  QSpinBox* SpinEdit1 = nullptr;  // StopAfterStall
  QLabel* Label10 = nullptr;
  QLineEdit* Edit6 = nullptr;      // StopTolerance as text
  QCheckBox* CheckBox1 = nullptr;  // ReuseEvaluations
  // tsParallel
  QLabel* Label11 = nullptr;
  QSpinBox* SpinEdit2 = nullptr;  // KernelInstances
  QLabel* Label12 = nullptr;
  QSpinBox* SpinEdit3 = nullptr;   // Starts
  QCheckBox* CheckBox2 = nullptr;  // IsolateLibraryKernel
  QLabel* Label13 = nullptr;       // what the three settings do

  // True while Edit2 still shows its grey hint instead of a value.
  bool ArgumentsShowHint() const { return FArgumentsShowHint; }

  // The dialog's closing steps (save question, epoch text, arguments, stop tolerance text), run
  // for OK and Cancel alike; the dialog stays open when they fail.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static constexpr int GridColumns = 3;
  static constexpr int StartGridRows = 4;

  // The pages and the tree (SetupPages.cc).
  void BuildBinaryPage();
  void BuildParametersPage();
  void BuildSimulationPage();
  void BuildEconomyControls(QWidget* page, QVBoxLayout* layout);
  void BuildParallelPage();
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
};

// A path shortened to fit a width: folders in the middle are replaced by "..." until the text
// fits; as a last resort the file name itself is cut at its end. textWidth measures a text.
QString ShortenPathToFit(const QString& path, int width,
                         const std::function<int(const QString&)>& textWidth);
