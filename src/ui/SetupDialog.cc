// The setup dialog's behaviour: what its fields take and show, the parameter table, the file
// choosers, the interface check, the page states and the closing steps. Kept in one file, over
// 400 lines, because they all work on the same fields and their order of effects on closing
// matters; the widgets themselves are built in SetupPages.cc.
#include "SetupDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "FileChoosers.h"
#include "InterfaceCheckRunner.h"
#include "control/ConfigFile.h"
#include "control/InterfaceCheck.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

QString ToQt(const std::string& text) { return QString::fromLocal8Bit(text); }
std::string FromQt(const QString& text) { return text.toLocal8Bit().toStdString(); }

const char* const CheckHintText = "right-click here to test interface";
const char* const SaveQuestion = "Save changes to parameter definition file?";

// The room a read-only name field gives its text, inside its frame and margins.
int TextRoom(const QLineEdit* field) { return std::max(0, field->width() - 10); }

void ShowShortened(QLineEdit* field, const std::string& name) {
  const QFontMetrics metrics(field->font());
  const QString full = ToQt(name);
  field->setText(ShortenPathToFit(full, TextRoom(field), [&metrics](const QString& text) {
    return metrics.horizontalAdvance(text);
  }));
  field->setToolTip(full);
  field->setCursorPosition(0);
}

// The epoch text as typed, as a 32-bit integer; EConvertError quoting the text otherwise.
int32_t EpochCount(const std::string& text) {
  const std::string trimmed = [&text] {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
  }();
  int64_t value = 0;
  try {
    value = TextToInteger(trimmed);
  } catch (const ERangeError&) {
    value = std::numeric_limits<int64_t>::max();
  }
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw EConvertError("'" + text + "' is not a valid integer value");
  }
  return static_cast<int32_t>(value);
}

// The stop tolerance as typed; EConvertError saying what to give otherwise.
long double ToleranceValue(const std::string& text) {
  try {
    return TextToExtended(text);
  } catch (const EConvertError&) {
    throw EConvertError("The stop tolerance '" + text +
                        "' is not a number; give a number from 0 to 1, such as 1E-12.");
  }
}

}  // namespace

// --- shortened names ---------------------------------------------------------------------------

QString ShortenPathToFit(const QString& path, int width,
                         const std::function<int(const QString&)>& textWidth) {
  if (textWidth(path) <= width) return path;
  QStringList parts = path.split('/');
  const QString fileName = parts.takeLast();
  // What stays in front: "/first" for an absolute path, "first" for a relative one.
  QString front;
  if (!parts.isEmpty() && parts.first().isEmpty()) {
    parts.removeFirst();
    front = "/";
  }
  if (!parts.isEmpty()) front += parts.takeFirst();
  // Folders go from the left of the middle, one at a time.
  while (!parts.isEmpty()) {
    parts.removeFirst();
    const QString candidate =
        front + "/.../" + (parts.isEmpty() ? "" : parts.join('/') + "/") + fileName;
    if (textWidth(candidate) <= width) return candidate;
  }
  const QString tail = ".../" + fileName;
  if (textWidth(tail) <= width) return tail;
  // Only a cut file name fits, if anything.
  QString cut = fileName;
  while (!cut.isEmpty() && textWidth(cut + "...") > width) cut.chop(1);
  return cut + "...";
}

// --- the epoch arrows --------------------------------------------------------------------------

TUpDown::TUpDown(QLineEdit* associate, int min, int max, int increment, QWidget* parent)
    : QWidget(parent),
      FAssociate(associate),
      FMin(min),
      FMax(max),
      FIncrement(increment),
      FPosition(min) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* up = new QToolButton(this);
  auto* down = new QToolButton(this);
  up->setArrowType(Qt::UpArrow);
  down->setArrowType(Qt::DownArrow);
  for (QToolButton* button : {up, down}) {
    button->setAutoRepeat(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
  }
  connect(up, &QToolButton::clicked, this, [this] { StepUp(); });
  connect(down, &QToolButton::clicked, this, [this] { StepDown(); });
  SetPosition(min);
}

void TUpDown::SetPosition(int value) {
  FPosition = std::clamp(value, FMin, FMax);
  FAssociate->setText(QString::number(FPosition));
}

void TUpDown::Step(int direction) {
  // Like arrows attached to a field: they go on from what the field shows, typed or not.
  bool isNumber = false;
  const int shown = FAssociate->text().trimmed().toInt(&isNumber);
  const int from = isNumber ? std::clamp(shown, FMin, FMax) : FPosition;
  SetPosition(from + direction * FIncrement);
  if (OnClick) OnClick(FPosition);
}

// --- the dialog --------------------------------------------------------------------------------

TSetupDialog::TSetupDialog(QFileDialog* openDialog, QWidget* parent)
    : QDialog(parent), FOpenDialog(openDialog) {
  ChooseFile = [this](TFileChooser chooser) { return ChooseWithOpenDialog(chooser); };
  Confirm = [this](const QString& question) {
    return QMessageBox::question(this, windowTitle(), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  ShowError = [this](const QString& message) {
    QMessageBox::critical(this, QApplication::applicationName(), message);
  };

  setWindowTitle("Setup");
  // Modal to the main window only, so that the manual its Help button opens can be used.
  setWindowModality(Qt::WindowModal);
  QFont dialogFont = font();
  dialogFont.setPointSize(8);
  setFont(dialogFont);

  PageTree = new QTreeWidget(this);
  PageStack = new QStackedWidget(this);
  KernelPage = new QWidget;
  ParametersPage = new QWidget;
  AlgorithmPage = new QWidget;
  ParallelPage = new QWidget;
  PageStack->addWidget(KernelPage);
  PageStack->addWidget(ParametersPage);
  PageStack->addWidget(AlgorithmPage);
  PageStack->addWidget(ParallelPage);
  BuildKernelPage();
  BuildParametersPage();
  BuildAlgorithmPage();
  BuildParallelPage();
  BuildTree();

  auto* bottom = new QWidget(this);
  auto* buttons = new QHBoxLayout(bottom);
  buttons->setContentsMargins(8, 8, 8, 8);
  buttons->addStretch();
  HelpButton = new QPushButton("&Help", bottom);
  CancelButton = new QPushButton("Cancel", bottom);
  OkButton = new QPushButton("OK", bottom);
  OkButton->setDefault(true);
  for (QPushButton* button : {HelpButton, CancelButton, OkButton}) buttons->addWidget(button);
  bottom->setFixedHeight(std::max(41, OkButton->sizeHint().height() + 16));
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(HelpButton, &QPushButton::clicked, this, [this] {
    if (OpenHelp) OpenHelp();
  });

  auto* pageArea = new QWidget(this);
  auto* pageLayout = new QVBoxLayout(pageArea);
  pageLayout->setContentsMargins(5, 5, 5, 5);
  pageLayout->addWidget(PageStack);

  auto* upper = new QHBoxLayout;
  upper->setContentsMargins(0, 0, 0, 0);
  upper->setSpacing(0);
  upper->addWidget(PageTree);
  upper->addWidget(pageArea, 1);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(0);
  whole->addLayout(upper, 1);
  whole->addWidget(bottom);

  // Client area 576 by 373 at first, and as large as the font needs; the user may make it larger
  // in both directions, and the table and the check's list take the room.
  const QSize least = minimumSizeHint();
  setMinimumSize(std::max(440, least.width()), least.height());
  resize(std::max(576, least.width()), std::max(373, least.height()));

  // Start values: nothing chosen, minimise, the first algorithm (the stored setting and the list
  // agree), ten epochs shown, all marks none.
  SetSearchDirection(sdMinimise);
  AlgorithmList->setCurrentIndex(saNumericalGradientDescent);
  InterfaceList->setCurrentIndex(-1);
  EpochsArrows->SetPosition(MinEpochLimit);
  ShowEconomy();
  ShowParallel();
  ResetParameterGrid();
  FGridModified = false;
}

TSetupDialog::~TSetupDialog() {
  // The children outlive this part of the object; their events must not reach it any more.
  for (QObject* watched :
       {static_cast<QObject*>(ArgumentsEdit), static_cast<QObject*>(CheckList->viewport()),
        static_cast<QObject*>(KernelFileEdit), static_cast<QObject*>(DefinitionFileEdit),
        static_cast<QObject*>(ResultFileEdit)}) {
    watched->removeEventFilter(this);
  }
}

// The pages are laid out by Qt layouts: the designed sizes and places are where the controls
// start, and a larger font makes room for itself instead of cutting texts off.
int TSetupDialog::ActivePageIndex() const { return PageStack->currentIndex(); }

// --- events ------------------------------------------------------------------------------------

bool TSetupDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ArgumentsEdit && event->type() == QEvent::FocusIn && FArgumentsShowHint) {
    ClearArgumentsHint();
    ArgumentsEdit->clear();
  } else if (watched == ArgumentsEdit && event->type() == QEvent::FocusOut) {
    if (!FArgumentsShowHint) {
      FSettings.StaticArguments = FromQt(ArgumentsEdit->text());
      RefreshPageStates();
    }
  } else if (CheckList && watched == CheckList->viewport() &&
             event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      CheckMenu->popup(mouse->globalPosition().toPoint());
    }
  } else if (auto* field = NameField(watched)) {
    // A name field shows its name shortened to its width, and whole while it is edited.
    if (event->type() == QEvent::FocusIn) {
      field->setText(ToQt(FullName(field)));
    } else if (event->type() == QEvent::FocusOut) {
      TakeTypedName(field);
    } else if (event->type() == QEvent::KeyPress &&
               (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Return ||
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Enter)) {
      // Return takes the name; it does not close the dialog.
      TakeTypedName(field);
      return true;
    } else if (event->type() == QEvent::Resize && !field->hasFocus()) {
      ShowShortened(field, FullName(field));
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TSetupDialog::ShowShortenedNames() {
  ShowShortened(KernelFileEdit, FSettings.FileName);
  ShowShortened(DefinitionFileEdit, FSettings.ParamDefinitionFileName);
  ShowShortened(ResultFileEdit, FSettings.ResultFile);
}

void TSetupDialog::ClearArgumentsHint() {
  if (!FArgumentsShowHint) return;
  FArgumentsShowHint = false;
  ArgumentsEdit->setPalette(QPalette());
  QFont plain = ArgumentsEdit->font();
  plain.setItalic(false);
  ArgumentsEdit->setFont(plain);
}

// --- setters -----------------------------------------------------------------------------------

void TSetupDialog::ResetCheckList() {
  CheckList->clear();
  QFont hintFont = CheckList->font();
  hintFont.setItalic(true);
  CheckList->setFont(hintFont);
  CheckList->addItem(QString(24, ' ') + CheckHintText);
}

void TSetupDialog::SetFileName(const std::string& fileName) {
  // What the check said was about another kernel.
  if (fileName != FSettings.FileName) ResetCheckList();
  FSettings.FileName = fileName;
  ShowShortened(KernelFileEdit, fileName);
  RefreshPageStates();
}

void TSetupDialog::SetStaticArguments(const std::string& arguments) {
  if (arguments != FSettings.StaticArguments) ResetCheckList();
  ClearArgumentsHint();
  ArgumentsEdit->setText(ToQt(arguments));
  FSettings.StaticArguments = arguments;
  RefreshPageStates();
}

void TSetupDialog::SetParamDefinitionFileName(const std::string& fileName) {
  FSettings.ParamDefinitionFileName = fileName;
  ShowShortened(DefinitionFileEdit, fileName);
  if (fileName.empty()) {
    ResetParameterGrid();
  } else {
    LoadParameterGrid(fileName);
  }
  RefreshPageStates();
}

void TSetupDialog::SetInterface(TKernelInterface kind) {
  if (kind != FSettings.Interface) ResetCheckList();
  FSettings.Interface = kind;
  if (kind == ikUndefined) InterfaceList->setCurrentIndex(-1);
  if (kind == ikLibrary) InterfaceList->setCurrentIndex(0);
  if (kind == ikNamedPipe) InterfaceList->setCurrentIndex(1);
  if (kind == ikLibrary || kind == ikNamedPipe) {
    ArgumentsEdit->setVisible(kind == ikNamedPipe);
    ArgumentsLabel->setVisible(kind == ikNamedPipe);
  }
  RefreshPageStates();
}

void TSetupDialog::SetMaxEpochs(int64_t value) {
  const int32_t limited = LimitedMaxEpochs(value);  // ERangeError outside 16 bits
  EpochsArrows->SetPosition(limited);
  FSettings.MaxEpochs = EpochsArrows->Position();
}

void TSetupDialog::RestoreMaxEpochs(int32_t value, int position, const QString& shown) {
  EpochsArrows->SetPosition(position);
  FSettings.MaxEpochs = value;
  EpochsEdit->setText(shown);
}

void TSetupDialog::SetSearchDirection(TSearchDirection direction) {
  FSettings.SearchDirection = direction;
  DirectionList->setCurrentIndex(direction == sdMaximise ? 1 : 0);
  RefreshPageStates();
}

void TSetupDialog::SetResultFile(const std::string& fileName) {
  FSettings.ResultFile = fileName;
  ShowShortened(ResultFileEdit, fileName);
  RefreshPageStates();
}

void TSetupDialog::SetSearchAlgorithm(TSearchAlgorithm algorithm) {
  FSettings.SearchAlgorithm = algorithm;
  AlgorithmList->setCurrentIndex(
      std::clamp(static_cast<int>(algorithm), 0, static_cast<int>(saLevenbergMarquardt)));
}

// Only configuration files and the runner set it; the dialog keeps it for the next save.
void TSetupDialog::SetPopulation(int32_t population) {
  CheckPopulation(population);
  FSettings.Population = population;
}

void TSetupDialog::SetLeastSquares(const TLeastSquaresSettings& leastSquares) {
  FSettings.LeastSquares = leastSquares;
}

void TSetupDialog::SetParallel(const TParallelSettings& parallel) {
  CheckParallelSettings(parallel);
  FSettings.Parallel = parallel;
  ShowParallel();
  RefreshPageStates();
}

void TSetupDialog::SetEconomy(const TEconomySettings& economy) {
  CheckEconomySettings(economy);
  FSettings.Economy = economy;
  ShowEconomy();
}

// The controls show the settings; they tell nothing back meanwhile.
void TSetupDialog::ShowEconomy() {
  const TEconomySettings& economy = FSettings.Economy;
  const QSignalBlocker stall(StopAfterStallEdit);
  const QSignalBlocker reuse(ReuseEvaluationsBox);
  StopAfterStallEdit->setValue(economy.StopAfterStall);
  StopToleranceEdit->setText(ToQt(FloatToText(economy.StopTolerance)));
  ReuseEvaluationsBox->setChecked(economy.ReuseEvaluations);
  ShowLongRuns();
}

void TSetupDialog::ShowParallel() {
  const TParallelSettings& parallel = FSettings.Parallel;
  const QSignalBlocker instances(InstancesEdit);
  const QSignalBlocker starts(StartsEdit);
  const QSignalBlocker isolate(IsolateBox);
  InstancesEdit->setValue(parallel.KernelInstances);
  StartsEdit->setValue(parallel.Starts);
  IsolateBox->setChecked(parallel.IsolateLibraryKernel);
  ShowLongRuns();
}

// --- the parameter table -----------------------------------------------------------------------

void TSetupDialog::SetGridRowCount(int rows) {
  FFillingGrid = true;
  ParameterTable->setRowCount(rows);
  // Every cell holds an item, so that editing any of them is noticed.
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < GridColumns; ++column) {
      if (!ParameterTable->item(row, column))
        ParameterTable->setItem(row, column, new QTableWidgetItem);
    }
  }
  FFillingGrid = false;
}

void TSetupDialog::ResetParameterGrid() {
  ParameterTable->clearContents();
  SetGridRowCount(StartGridRows);
  ParameterTable->hide();
  ParameterTable->setEnabled(false);
  FGridModified = false;
}

void TSetupDialog::LoadParameterGrid(const std::string& fileName) {
  TParameterDefinitionFileParser parser;
  parser.ReadFile(fileName);  // errors leave the table as it was
  const int count = parser.ParameterCount();
  SetGridRowCount(count);
  FFillingGrid = true;
  for (int i = 0; i < count; ++i) {
    const TParameterRange range = parser.GetRange(i);
    ParameterTable->item(i, 0)->setText(ToQt(FloatToText(range.LowerBound)));
    ParameterTable->item(i, 1)->setText(ToQt(FloatToText(range.UpperBound)));
    ParameterTable->item(i, 2)->setText(ToQt(range.Name));
    MarkRow(i);
  }
  FFillingGrid = false;
  ParameterTable->show();
  ParameterTable->setEnabled(true);
  ParameterTable->clearSelection();
  ParameterTable->setCurrentCell(-1, -1);
  FGridModified = false;
}

namespace {

// What is wrong with a row of the table, or nothing; a row without bounds is no parameter.
std::optional<std::string> RowProblem(const QTableWidget& table, int row) {
  const auto cell = [&](int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item ? FromQt(item->text().trimmed()) : std::string();
  };
  const std::string lower = cell(0);
  const std::string upper = cell(1);
  if (lower.empty() && upper.empty()) return std::nullopt;
  const auto problem = BoundsProblem(lower, upper);
  if (!problem) return std::nullopt;
  const std::string name = cell(2);
  return "Row " + std::to_string(row + 1) + (name.empty() ? "" : " (" + name + ")") + ": " +
         *problem;
}

const QColor BadCellColour(255, 200, 200);

}  // namespace

std::optional<std::string> TSetupDialog::TableProblem() const {
  if (ParameterTable->isHidden()) return std::nullopt;
  for (int row = 0; row < ParameterTable->rowCount(); ++row) {
    if (auto problem = RowProblem(*ParameterTable, row)) return problem;
  }
  return std::nullopt;
}

void TSetupDialog::MarkRow(int row) {
  const std::optional<std::string> problem = RowProblem(*ParameterTable, row);
  const bool filling = FFillingGrid;
  FFillingGrid = true;  // colours are no edits
  for (const int column : {0, 1}) {
    QTableWidgetItem* item = ParameterTable->item(row, column);
    if (item == nullptr) continue;
    item->setBackground(problem ? QBrush(BadCellColour) : QBrush());
    item->setToolTip(problem ? ToQt(*problem) : QString());
  }
  FFillingGrid = filling;
}

TTextGrid TSetupDialog::GridCells() const {
  TTextGrid grid;
  grid.push_back({"Lower bound", "Upper bound", "Name"});
  for (int row = 0; row < ParameterTable->rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < GridColumns; ++column) {
      const QTableWidgetItem* item = ParameterTable->item(row, column);
      cells.push_back(item ? FromQt(item->text()) : std::string());
    }
    grid.push_back(std::move(cells));
  }
  return grid;
}

// --- file choosers -----------------------------------------------------------------------------

std::optional<QString> TSetupDialog::ChooseWithOpenDialog(TFileChooser chooser) {
  QFileDialog ownDialog(this);
  CloseCompleterPopupsWhenFinished(ownDialog);
  QFileDialog& dialog = FOpenDialog ? *FOpenDialog : ownDialog;
  const QFileDialog::FileMode oldMode = dialog.fileMode();
  // The result and definition file choosers may name a file that does not exist yet.
  const std::optional<QString> chosen = RunFileDialog(dialog, chooser);
  dialog.setFileMode(oldMode);
  return chosen;
}

void TSetupDialog::OnChooseKernelFile() {
  const auto name = ChooseFile(TFileChooser::Kernel);
  if (!name) return;
  RememberChosenFile(TFileChooser::Kernel, *name);
  SetFileName(FromQt(*name));
}

void TSetupDialog::OnChooseDefinitionFile() {
  const auto name = ChooseFile(TFileChooser::Definition);
  if (!name) return;
  RememberChosenFile(TFileChooser::Definition, *name);
  TakeDefinitionFile(FromQt(*name));
}

void TSetupDialog::TakeDefinitionFile(const std::string& fileName) {
  FSettings.ParamDefinitionFileName = fileName;
  if (!DefinitionFileEdit->hasFocus()) ShowShortened(DefinitionFileEdit, fileName);
  if (QFileInfo::exists(ToQt(fileName))) {
    try {
      LoadParameterGrid(fileName);
    } catch (const std::exception& error) {
      ShowError(QString::fromLocal8Bit(error.what()));
    }
  } else if (!fileName.empty()) {
    // A new definition can be typed and is saved under this name when the dialog closes.
    ParameterTable->show();
    ParameterTable->setEnabled(true);
  }
  RefreshPageStates();
}

QLineEdit* TSetupDialog::NameField(QObject* watched) const {
  for (QLineEdit* field : {KernelFileEdit, DefinitionFileEdit, ResultFileEdit}) {
    if (field != nullptr && watched == field) return field;
  }
  return nullptr;
}

const std::string& TSetupDialog::FullName(const QLineEdit* field) const {
  if (field == KernelFileEdit) return FSettings.FileName;
  if (field == DefinitionFileEdit) return FSettings.ParamDefinitionFileName;
  return FSettings.ResultFile;
}

void TSetupDialog::TakeTypedName(QLineEdit* field) {
  // Shown shortened, the text is not the name: only a field the user typed into holds one.
  if (field->isModified()) {
    field->setModified(false);
    const std::string typed = FromQt(field->text().trimmed());
    if (typed != FullName(field)) {
      if (field == KernelFileEdit) SetFileName(typed);
      if (field == DefinitionFileEdit) TakeDefinitionFile(typed);
      if (field == ResultFileEdit) SetResultFile(typed);
    }
  }
  if (field->hasFocus()) {
    field->setText(ToQt(FullName(field)));
  } else {
    ShowShortened(field, FullName(field));
  }
}

void TSetupDialog::OnChooseResultFile() {
  const auto name = ChooseFile(TFileChooser::Result);
  if (!name) return;
  RememberChosenFile(TFileChooser::Result, *name);
  SetResultFile(FromQt(*name));
}

// --- the interface check and the page states ---------------------------------------------------

void TSetupDialog::CheckInterface() {
  // Off this thread: a kernel that is slow to start or to answer must not freeze the dialog.
  auto* runner = findChild<TInterfaceCheckRunner*>();
  if (runner == nullptr) {
    runner = new TInterfaceCheckRunner(this);
    connect(runner, &TInterfaceCheckRunner::LineReady, CheckList,
            [this](const QString& line) { CheckList->addItem(line); });
    connect(runner, &TInterfaceCheckRunner::Finished, this,
            [this](bool passed) { CheckFinished(passed); });
  }
  if (runner->IsRunning()) return;
  CheckList->clear();
  QFont plain = CheckList->font();
  plain.setItalic(false);
  CheckList->setFont(plain);
  runner->Start(FSettings, CurrentLocale());
}

void TSetupDialog::OnPageSelected() {
  QTreeWidgetItem* item = PageTree->currentItem();
  if (!item) return;
  while (item->parent()) item = item->parent();
  PageStack->setCurrentIndex(PageTree->indexOfTopLevelItem(item));
  UpdatePageStates();
}

void TSetupDialog::UpdatePageStates() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setWindowTitle("Setup - checking state");
  QCoreApplication::processEvents();
  SetPageStates(true);
  QApplication::restoreOverrideCursor();
  setWindowTitle("Setup");
}

void TSetupDialog::RefreshPageStates() {
  // The tree exists once the pages are built; setters run before that at creation.
  if (PageTree == nullptr || PageTree->topLevelItemCount() < kPageCount) return;
  SetPageStates(false);
}

void TSetupDialog::SetPageStates(bool tryKernel) {
  TPageStateInput input;
  input.Settings = FSettings;
  input.DirectionSelected = DirectionList->currentIndex() >= 0;
  input.TryKernel = tryKernel;
  input.TableProblem = TableProblem();
  std::optional<QString> error;
  std::array<std::string, kPageCount> reasons = FPageReasons;
  try {
    WorkOutPageStates(input, FPageStates, &reasons);
  } catch (const std::exception& failure) {
    error = QString::fromLocal8Bit(failure.what());
    reasons[0] = "The kernel cannot be loaded: " + std::string(failure.what());
  }
  const bool sameKernel = FKernelTrial && FKernelTrial->FileName == FSettings.FileName &&
                          FKernelTrial->Arguments == FSettings.StaticArguments &&
                          FKernelTrial->Interface == FSettings.Interface;
  if (tryKernel) {
    FKernelTrial = TKernelTrial{FSettings.FileName, FSettings.StaticArguments, FSettings.Interface,
                                FPageStates[0], reasons[0]};
  } else if (sameKernel && FPageStates[0] == psPartial) {
    FPageStates[0] = FKernelTrial->State;
    reasons[0] = FKernelTrial->Reason;
  }
  FPageReasons = reasons;
  for (int page = 0; page < kPageCount; ++page) {
    PageTree->topLevelItem(page)->setToolTip(
        0, PageStateToolTip(FPageStates.at(page), FPageReasons.at(page)));
  }
  PageTree->viewport()->update();
  if (error) ShowError(*error);
}

void TSetupDialog::CheckFinished(bool passed) {
  FKernelTrial = TKernelTrial{
      FSettings.FileName, FSettings.StaticArguments, FSettings.Interface,
      passed ? psVerified : psFailed,
      passed ? "The interface check passed."
             : "The interface check failed: its lines on this page say at which step."};
  RefreshPageStates();
}

void TSetupDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The marks are there when the dialog opens, not only after a page was clicked.
  QTimer::singleShot(0, this, [this] {
    if (isVisible()) UpdatePageStates();
  });
}

// --- closing -----------------------------------------------------------------------------------

bool TSetupDialog::RunClosingSteps() {
  if (FGridModified && Confirm(SaveQuestion)) {
    // A box no search can use is not saved; the user mends it, or answers No.
    if (const auto problem = TableProblem()) {
      ShowError(ToQt(*problem + "\nMend the row, or answer No to keep the file as it is."));
      return false;
    }
    try {
      TParameterDefinitionFileWriter writer(FSettings.ParamDefinitionFileName);
      writer.WriteGrid(GridCells());
    } catch (const std::exception& error) {
      ShowError(QString::fromLocal8Bit(error.what()));
      return false;
    }
    FGridModified = false;
  }
  try {
    FSettings.MaxEpochs = EpochCount(FromQt(EpochsEdit->text()));
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()));
    return false;
  }
  try {
    TEconomySettings economy = FSettings.Economy;
    economy.StopTolerance = ToleranceValue(FromQt(StopToleranceEdit->text().trimmed()));
    CheckEconomySettings(economy);
    FSettings.Economy = economy;
    TakeTimeoutText();
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()));
    return false;
  }
  FSettings.StaticArguments = FArgumentsShowHint ? std::string() : FromQt(ArgumentsEdit->text());
  return true;
}

void TSetupDialog::done(int result) {
  if (!RunClosingSteps()) return;
  QDialog::done(result);
}

bool TSetupDialog::ExecuteSetup() {
  const TSearchSettings copy = FSettings;
  const int epochPosition = EpochsArrows->Position();
  const QString epochText = EpochsEdit->text();
  if (exec() == QDialog::Accepted) return true;
  // Cancel: the settings go back as they were. A definition file that no longer reads is
  // reported; the settings after it are put back all the same.
  SetFileName(copy.FileName);
  try {
    SetParamDefinitionFileName(copy.ParamDefinitionFileName);
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()));
  }
  SetStaticArguments(copy.StaticArguments);
  SetInterface(copy.Interface);
  RestoreMaxEpochs(copy.MaxEpochs, epochPosition, epochText);
  SetSearchDirection(copy.SearchDirection);
  SetResultFile(copy.ResultFile);
  SetSearchAlgorithm(copy.SearchAlgorithm);
  SetEconomy(copy.Economy);
  SetParallel(copy.Parallel);
  SetLeastSquares(copy.LeastSquares);
  return false;
}
