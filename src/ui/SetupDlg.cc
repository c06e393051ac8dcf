// The setup dialog's behaviour: what its fields take and show, the parameter table, the file
// choosers, the interface check, the page states and the closing steps. Kept in one file, over
// 400 lines, because they all work on the same fields and their order of effects on closing
// matters; the widgets themselves are built in SetupPages.cc.
#include "SetupDlg.h"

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

TForm2::TForm2(QFileDialog* openDialog, QWidget* parent)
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

  TreeView1 = new QTreeWidget(this);
  PageControl1 = new QStackedWidget(this);
  tsBinary = new QWidget;
  tsParameters = new QWidget;
  tsSimulationProperties = new QWidget;
  tsParallel = new QWidget;
  PageControl1->addWidget(tsBinary);
  PageControl1->addWidget(tsParameters);
  PageControl1->addWidget(tsSimulationProperties);
  PageControl1->addWidget(tsParallel);
  BuildBinaryPage();
  BuildParametersPage();
  BuildSimulationPage();
  BuildParallelPage();
  BuildTree();

  auto* bottom = new QWidget(this);
  auto* buttons = new QHBoxLayout(bottom);
  buttons->setContentsMargins(8, 8, 8, 8);
  buttons->addStretch();
  Button3 = new QPushButton("&Help", bottom);
  Button2 = new QPushButton("Cancel", bottom);
  Button1 = new QPushButton("OK", bottom);
  Button1->setDefault(true);
  for (QPushButton* button : {Button3, Button2, Button1}) buttons->addWidget(button);
  bottom->setFixedHeight(std::max(41, Button1->sizeHint().height() + 16));
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  connect(Button3, &QPushButton::clicked, this, [this] {
    if (OpenHelp) OpenHelp();
  });

  auto* pageArea = new QWidget(this);
  auto* pageLayout = new QVBoxLayout(pageArea);
  pageLayout->setContentsMargins(5, 5, 5, 5);
  pageLayout->addWidget(PageControl1);

  auto* upper = new QHBoxLayout;
  upper->setContentsMargins(0, 0, 0, 0);
  upper->setSpacing(0);
  upper->addWidget(TreeView1);
  upper->addWidget(pageArea, 1);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(0);
  whole->addLayout(upper, 1);
  whole->addWidget(bottom);

  // Client area 576 by 373, at least 440 wide, and as large as the font needs; the height is
  // held: the window may only be made wider or narrower.
  const QSize least = minimumSizeHint();
  setMinimumWidth(std::max(440, least.width()));
  setFixedHeight(std::max(373, least.height()));
  resize(std::max(576, least.width()), height());

  // Start values: nothing chosen, minimise, the first algorithm (the stored setting and the list
  // agree), ten epochs shown, all marks none.
  SetSearchDirection(sdMinimise);
  ComboBox3->setCurrentIndex(saNumericalGradientDescent);
  ComboBox1->setCurrentIndex(-1);
  UpDown1->SetPosition(MinEpochLimit);
  ShowEconomy();
  ShowParallel();
  ResetParameterGrid();
  FGridModified = false;
}

TForm2::~TForm2() {
  // The children outlive this part of the object; their events must not reach it any more.
  for (QObject* watched :
       {static_cast<QObject*>(Edit2), static_cast<QObject*>(ListBox1->viewport()),
        static_cast<QObject*>(Edit1), static_cast<QObject*>(Edit3), static_cast<QObject*>(Edit5)}) {
    watched->removeEventFilter(this);
  }
}

// The pages are laid out by Qt layouts: the designed sizes and places are where the controls
// start, and a larger font makes room for itself instead of cutting texts off.
int TForm2::ActivePageIndex() const { return PageControl1->currentIndex(); }

// --- events ------------------------------------------------------------------------------------

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit2 && event->type() == QEvent::FocusIn && FArgumentsShowHint) {
    ClearArgumentsHint();
    Edit2->clear();
  } else if (watched == Edit2 && event->type() == QEvent::FocusOut) {
    if (!FArgumentsShowHint) FSettings.StaticArguments = FromQt(Edit2->text());
  } else if (ListBox1 && watched == ListBox1->viewport() &&
             event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::RightButton) {
      PopupMenu1->popup(mouse->globalPosition().toPoint());
    }
  } else if (event->type() == QEvent::Resize) {
    // A name field that changed its width shows its name shortened anew.
    if (watched == Edit1) ShowShortened(Edit1, FSettings.FileName);
    if (watched == Edit3) ShowShortened(Edit3, FSettings.ParamDefinitionFileName);
    if (watched == Edit5) ShowShortened(Edit5, FSettings.ResultFile);
  }
  return QDialog::eventFilter(watched, event);
}

void TForm2::ShowShortenedNames() {
  ShowShortened(Edit1, FSettings.FileName);
  ShowShortened(Edit3, FSettings.ParamDefinitionFileName);
  ShowShortened(Edit5, FSettings.ResultFile);
}

void TForm2::ClearArgumentsHint() {
  if (!FArgumentsShowHint) return;
  FArgumentsShowHint = false;
  Edit2->setPalette(QPalette());
  QFont plain = Edit2->font();
  plain.setItalic(false);
  Edit2->setFont(plain);
}

// --- setters -----------------------------------------------------------------------------------

void TForm2::ResetCheckList() {
  ListBox1->clear();
  QFont hintFont = ListBox1->font();
  hintFont.setItalic(true);
  ListBox1->setFont(hintFont);
  ListBox1->addItem(QString(24, ' ') + CheckHintText);
}

void TForm2::SetFileName(const std::string& fileName) {
  // What the check said was about another kernel.
  if (fileName != FSettings.FileName) ResetCheckList();
  FSettings.FileName = fileName;
  ShowShortened(Edit1, fileName);
}

void TForm2::SetStaticArguments(const std::string& arguments) {
  if (arguments != FSettings.StaticArguments) ResetCheckList();
  ClearArgumentsHint();
  Edit2->setText(ToQt(arguments));
  FSettings.StaticArguments = arguments;
}

void TForm2::SetParamDefinitionFileName(const std::string& fileName) {
  FSettings.ParamDefinitionFileName = fileName;
  ShowShortened(Edit3, fileName);
  if (fileName.empty()) {
    ResetParameterGrid();
  } else {
    LoadParameterGrid(fileName);
  }
}

void TForm2::SetInterface(TKernelInterface kind) {
  if (kind != FSettings.Interface) ResetCheckList();
  FSettings.Interface = kind;
  if (kind == ikUndefined) ComboBox1->setCurrentIndex(-1);
  if (kind == ikLibrary) ComboBox1->setCurrentIndex(0);
  if (kind == ikNamedPipe) ComboBox1->setCurrentIndex(1);
  if (kind == ikLibrary || kind == ikNamedPipe) {
    Edit2->setVisible(kind == ikNamedPipe);
    Label6->setVisible(kind == ikNamedPipe);
  }
}

void TForm2::SetMaxEpochs(int64_t value) {
  const int32_t limited = LimitedMaxEpochs(value);  // ERangeError outside 16 bits
  UpDown1->SetPosition(limited);
  FSettings.MaxEpochs = UpDown1->Position();
}

void TForm2::RestoreMaxEpochs(int32_t value, int position, const QString& shown) {
  UpDown1->SetPosition(position);
  FSettings.MaxEpochs = value;
  Edit4->setText(shown);
}

void TForm2::SetSearchDirection(TSearchDirection direction) {
  FSettings.SearchDirection = direction;
  ComboBox2->setCurrentIndex(direction == sdMaximise ? 1 : 0);
}

void TForm2::SetResultFile(const std::string& fileName) {
  FSettings.ResultFile = fileName;
  ShowShortened(Edit5, fileName);
}

void TForm2::SetSearchAlgorithm(TSearchAlgorithm algorithm) {
  FSettings.SearchAlgorithm = algorithm;
  ComboBox3->setCurrentIndex(std::clamp(static_cast<int>(algorithm), 0, 2));
}

void TForm2::SetParallel(const TParallelSettings& parallel) {
  CheckParallelSettings(parallel);
  FSettings.Parallel = parallel;
  ShowParallel();
}

void TForm2::SetEconomy(const TEconomySettings& economy) {
  CheckEconomySettings(economy);
  FSettings.Economy = economy;
  ShowEconomy();
}

// The controls show the settings; they tell nothing back meanwhile.
void TForm2::ShowEconomy() {
  const TEconomySettings& economy = FSettings.Economy;
  const QSignalBlocker stall(SpinEdit1);
  const QSignalBlocker reuse(CheckBox1);
  SpinEdit1->setValue(economy.StopAfterStall);
  Edit6->setText(ToQt(FloatToText(economy.StopTolerance)));
  CheckBox1->setChecked(economy.ReuseEvaluations);
}

void TForm2::ShowParallel() {
  const TParallelSettings& parallel = FSettings.Parallel;
  const QSignalBlocker instances(SpinEdit2);
  const QSignalBlocker starts(SpinEdit3);
  const QSignalBlocker isolate(CheckBox2);
  SpinEdit2->setValue(parallel.KernelInstances);
  SpinEdit3->setValue(parallel.Starts);
  CheckBox2->setChecked(parallel.IsolateLibraryKernel);
}

// --- the parameter table -----------------------------------------------------------------------

void TForm2::SetGridRowCount(int rows) {
  FFillingGrid = true;
  StringGrid1->setRowCount(rows);
  // Every cell holds an item, so that editing any of them is noticed.
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < GridColumns; ++column) {
      if (!StringGrid1->item(row, column)) StringGrid1->setItem(row, column, new QTableWidgetItem);
    }
  }
  FFillingGrid = false;
}

void TForm2::ResetParameterGrid() {
  StringGrid1->clearContents();
  SetGridRowCount(StartGridRows);
  StringGrid1->hide();
  StringGrid1->setEnabled(false);
  FGridModified = false;
}

void TForm2::LoadParameterGrid(const std::string& fileName) {
  TParameterDefinitionFileParser parser;
  parser.ReadFile(fileName);  // errors leave the table as it was
  const int count = parser.ParameterCount();
  SetGridRowCount(count);
  FFillingGrid = true;
  for (int i = 0; i < count; ++i) {
    const TParameterRange range = parser.GetRange(i);
    StringGrid1->item(i, 0)->setText(ToQt(FloatToText(range.LowerBound)));
    StringGrid1->item(i, 1)->setText(ToQt(FloatToText(range.UpperBound)));
    StringGrid1->item(i, 2)->setText(ToQt(range.Name));
  }
  FFillingGrid = false;
  StringGrid1->show();
  StringGrid1->setEnabled(true);
  StringGrid1->clearSelection();
  StringGrid1->setCurrentCell(-1, -1);
  FGridModified = false;
}

TTextGrid TForm2::GridCells() const {
  TTextGrid grid;
  grid.push_back({"Lower bound", "Upper bound", "Comment"});
  for (int row = 0; row < StringGrid1->rowCount(); ++row) {
    std::vector<std::string> cells;
    for (int column = 0; column < GridColumns; ++column) {
      const QTableWidgetItem* item = StringGrid1->item(row, column);
      cells.push_back(item ? FromQt(item->text()) : std::string());
    }
    grid.push_back(std::move(cells));
  }
  return grid;
}

// --- file choosers -----------------------------------------------------------------------------

std::optional<QString> TForm2::ChooseWithOpenDialog(TFileChooser chooser) {
  QFileDialog ownDialog(this);
  CloseCompleterPopupsWhenFinished(ownDialog);
  QFileDialog& dialog = FOpenDialog ? *FOpenDialog : ownDialog;
  const QFileDialog::FileMode oldMode = dialog.fileMode();
  // The result and definition file choosers may name a file that does not exist yet.
  const std::optional<QString> chosen = RunFileDialog(dialog, chooser);
  dialog.setFileMode(oldMode);
  return chosen;
}

void TForm2::OnChooseKernelFile() {
  const auto name = ChooseFile(TFileChooser::Kernel);
  if (!name) return;
  RememberChosenFile(TFileChooser::Kernel, *name);
  SetFileName(FromQt(*name));
}

void TForm2::OnChooseDefinitionFile() {
  const auto name = ChooseFile(TFileChooser::Definition);
  if (!name) return;
  RememberChosenFile(TFileChooser::Definition, *name);
  const std::string fileName = FromQt(*name);
  FSettings.ParamDefinitionFileName = fileName;
  ShowShortened(Edit3, fileName);
  if (QFileInfo::exists(*name)) {
    try {
      LoadParameterGrid(fileName);
    } catch (const std::exception& error) {
      ShowError(QString::fromLocal8Bit(error.what()));
    }
  } else {
    // A new definition can be typed and is saved under this name when the dialog closes.
    StringGrid1->show();
    StringGrid1->setEnabled(true);
  }
}

void TForm2::OnChooseResultFile() {
  const auto name = ChooseFile(TFileChooser::Result);
  if (!name) return;
  RememberChosenFile(TFileChooser::Result, *name);
  SetResultFile(FromQt(*name));
}

// --- the interface check and the page states ---------------------------------------------------

void TForm2::CheckInterface() {
  // Off this thread: a kernel that is slow to start or to answer must not freeze the dialog.
  auto* runner = findChild<TInterfaceCheckRunner*>();
  if (runner == nullptr) {
    runner = new TInterfaceCheckRunner(this);
    connect(runner, &TInterfaceCheckRunner::LineReady, ListBox1,
            [this](const QString& line) { ListBox1->addItem(line); });
  }
  if (runner->IsRunning()) return;
  ListBox1->clear();
  QFont plain = ListBox1->font();
  plain.setItalic(false);
  ListBox1->setFont(plain);
  runner->Start(FSettings, CurrentLocale());
}

void TForm2::OnPageSelected() {
  QTreeWidgetItem* item = TreeView1->currentItem();
  if (!item) return;
  while (item->parent()) item = item->parent();
  PageControl1->setCurrentIndex(TreeView1->indexOfTopLevelItem(item));
  UpdatePageStates();
}

void TForm2::UpdatePageStates() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setWindowTitle("Setup - checking state");
  QCoreApplication::processEvents();
  TPageStateInput input;
  input.Settings = FSettings;
  input.DirectionSelected = ComboBox2->currentIndex() >= 0;
  std::optional<QString> error;
  std::array<std::string, kPageCount> reasons = FPageReasons;
  try {
    WorkOutPageStates(input, FPageStates, &reasons);
  } catch (const std::exception& failure) {
    error = QString::fromLocal8Bit(failure.what());
    reasons[0] = "The kernel cannot be loaded: " + std::string(failure.what());
  }
  FPageReasons = reasons;
  for (int page = 0; page < kPageCount; ++page) {
    TreeView1->topLevelItem(page)->setToolTip(
        0, PageStateToolTip(FPageStates.at(page), FPageReasons.at(page)));
  }
  QApplication::restoreOverrideCursor();
  setWindowTitle("Setup");
  TreeView1->viewport()->update();
  if (error) ShowError(*error);
}

// --- closing -----------------------------------------------------------------------------------

bool TForm2::RunClosingSteps() {
  if (FGridModified && Confirm(SaveQuestion)) {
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
    FSettings.MaxEpochs = EpochCount(FromQt(Edit4->text()));
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()));
    return false;
  }
  try {
    TEconomySettings economy = FSettings.Economy;
    economy.StopTolerance = ToleranceValue(FromQt(Edit6->text().trimmed()));
    CheckEconomySettings(economy);
    FSettings.Economy = economy;
  } catch (const std::exception& error) {
    ShowError(QString::fromLocal8Bit(error.what()));
    return false;
  }
  FSettings.StaticArguments = FArgumentsShowHint ? std::string() : FromQt(Edit2->text());
  return true;
}

void TForm2::done(int result) {
  if (!RunClosingSteps()) return;
  QDialog::done(result);
}

bool TForm2::ExecuteSetup() {
  const TSearchSettings copy = FSettings;
  const int epochPosition = UpDown1->Position();
  const QString epochText = Edit4->text();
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
  return false;
}
