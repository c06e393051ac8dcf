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

const char* const HintText = "arguments must contain '%pn%' as placeholder";
const char* const CheckHintText = "right-click here to test interface";
const char* const SaveQuestion = "Save changes to parameter definition file?";
const QColor ListBackground(221, 243, 255);
const QColor ListText(0, 128, 128);  // teal

constexpr int TreeIndent = 19;
constexpr int GridColumns = 3;
constexpr int StartGridRows = 4;

QLabel* MakeLabel(const QString& text, QWidget* page) { return new QLabel(text, page); }

// The "..." button beside a file name: 34 by 25, more when the font needs it.
QPushButton* MakeEllipsisButton(QWidget* page) {
  auto* button = new QPushButton("...", page);
  const QFontMetrics metrics(button->font());
  button->setFixedSize(std::max(34, metrics.horizontalAdvance("...") + 12),
                       std::max(25, metrics.height() + 8));
  return button;
}

QLineEdit* MakeNameField(QWidget* page) {
  auto* field = new QLineEdit(page);
  field->setReadOnly(true);
  field->setMinimumHeight(21);
  return field;
}

// A fixed list at least as wide as designed, and as wide as its longest line needs.
QComboBox* MakeFixedList(const QStringList& lines, int width, int points, QWidget* page) {
  auto* list = new QComboBox(page);
  list->addItems(lines);
  if (points > 0) {
    QFont font = list->font();
    font.setPointSize(points);
    list->setFont(font);
  }
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  list->setMinimumWidth(std::max(width, list->sizeHint().width()));
  list->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return list;
}

// A row of a name field and its "..." button, the field taking the width left.
QHBoxLayout* FileRow(QLineEdit* field, QPushButton* button, int gap) {
  auto* row = new QHBoxLayout;
  row->setSpacing(gap);
  row->addWidget(field, 1, Qt::AlignVCenter);
  row->addWidget(button);
  return row;
}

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

QSpinBox* MakeCountField(int min, int max, QWidget* page) {
  auto* field = new QSpinBox(page);
  field->setRange(min, max);
  field->setMinimumWidth(101);
  field->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return field;
}

const char* const ParallelHelpText =
    "Kernel instances: how many copies of the kernel evaluate points at once (1 to 64). A "
    "search gives the same result file, log and chart with any number of them, only sooner.\n"
    "Starts: how many independent searches run over the instances (1 to 1000), each with its "
    "own result file and random seed; a summary file lists them, best first.\n"
    "Isolate library kernel: a library kernel runs in a process of its own, so that a crash or "
    "hang in it ends that process and not Kalibrix. Several instances of a library always run "
    "that way.";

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
void TForm2::BuildBinaryPage() {
  QWidget* page = tsBinary;
  Label7 = MakeLabel("Binary file (exe or dll)", page);
  Edit1 = MakeNameField(page);
  Button4 = MakeEllipsisButton(page);
  Label5 = MakeLabel("Interface", page);
  ComboBox1 = MakeFixedList({"DLL", "Named PIPE"}, 145, 7, page);
  Label6 = MakeLabel("Static command line arguments (that will start named pipe server)", page);
  Edit2 = new QLineEdit(page);
  Edit2->setMinimumHeight(21);
  Edit2->setToolTip("please insert '%pn%' as placeholder for the pipe name");
  // The hint is text in grey italic letters until the field first gets the focus.
  QPalette hintPalette = Edit2->palette();
  hintPalette.setColor(QPalette::Text, Qt::gray);
  Edit2->setPalette(hintPalette);
  QFont hintFont = Edit2->font();
  hintFont.setItalic(true);
  Edit2->setFont(hintFont);
  Edit2->setText(HintText);
  Edit2->installEventFilter(this);

  ListBox1 = new QListWidget(page);
  ListBox1->setMinimumHeight(151);
  ListBox1->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette listPalette = ListBox1->palette();
  listPalette.setColor(QPalette::Base, ListBackground);
  listPalette.setColor(QPalette::Text, ListText);
  ListBox1->setPalette(listPalette);
  QFont listFont = ListBox1->font();
  listFont.setItalic(true);
  ListBox1->setFont(listFont);
  ListBox1->addItem(QString(24, ' ') + CheckHintText);
  ListBox1->viewport()->installEventFilter(this);

  // Edit1 is as wide as the page less the button and 10 pixels; Edit2 as wide as Edit1; the
  // list as wide as the page less 10 pixels.
  const int gap = 6;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(3, 8, 1, 4);
  layout->setSpacing(4);
  layout->addWidget(Label7);
  layout->addLayout(FileRow(Edit1, Button4, gap));
  layout->addSpacing(2);
  layout->addWidget(Label5);
  layout->addWidget(ComboBox1);
  layout->addSpacing(2);
  layout->addWidget(Label6);
  auto* argumentsRow = new QHBoxLayout;
  argumentsRow->setSpacing(0);
  argumentsRow->addWidget(Edit2, 1);
  argumentsRow->addSpacing(Button4->width() + gap);
  layout->addLayout(argumentsRow);
  layout->addSpacing(24);
  auto* listRow = new QHBoxLayout;
  listRow->setContentsMargins(0, 0, 10 - 3 - 1, 0);
  listRow->addWidget(ListBox1);
  layout->addLayout(listRow, 1);

  PopupMenu1 = new QMenu(this);
  CheckInterfaceItem = PopupMenu1->addAction("check interface");
  connect(CheckInterfaceItem, &QAction::triggered, this, [this] { CheckInterface(); });

  connect(Button4, &QPushButton::clicked, this, [this] { OnChooseKernelFile(); });
  connect(ComboBox1, &QComboBox::activated, this,
          [this](int line) { SetInterface(line == 0 ? ikLibrary : ikNamedPipe); });
  Edit1->installEventFilter(this);
}

void TForm2::BuildParametersPage() {
  QWidget* page = tsParameters;
  Label3 = MakeLabel("Parameter definition file", page);
  Edit3 = MakeNameField(page);
  Button5 = MakeEllipsisButton(page);

  StringGrid1 = new QTableWidget(StartGridRows, GridColumns, page);
  StringGrid1->setHorizontalHeaderLabels({"Lower bound", "Upper bound", "Comment"});
  StringGrid1->verticalHeader()->hide();
  StringGrid1->verticalHeader()->setDefaultSectionSize(StringGrid1->fontMetrics().height() + 6);
  StringGrid1->setSelectionMode(QAbstractItemView::ContiguousSelection);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
  StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  StringGrid1->setShowGrid(true);
  // The first two columns as wide as " Lower Bound " and " Upper Bound " in the table's font,
  // and no narrower than their headings need (drawn in bold for a selected column).
  const QFontMetrics metrics(StringGrid1->font());
  const QHeaderView* heading = StringGrid1->horizontalHeader();
  const int lower =
      std::max(metrics.horizontalAdvance(" Lower Bound "), heading->sectionSizeHint(0));
  const int upper =
      std::max(metrics.horizontalAdvance(" Upper Bound "), heading->sectionSizeHint(1));
  const int comment = std::max(350 - lower - upper - 10, heading->sectionSizeHint(2));
  StringGrid1->setColumnWidth(0, lower);
  StringGrid1->setColumnWidth(1, upper);
  StringGrid1->setColumnWidth(2, comment);
  StringGrid1->setFixedSize(lower + upper + comment + 10,
                            std::max(192, StringGrid1->horizontalHeader()->sizeHint().height() +
                                              StartGridRows * (metrics.height() + 6) + 8));
  connect(StringGrid1, &QTableWidget::itemChanged, this, [this] {
    if (!FFillingGrid) FGridModified = true;
  });

  Label4 = MakeLabel("Parameter result file", page);
  Edit5 = MakeNameField(page);
  Button6 = MakeEllipsisButton(page);

  // Edit3 and Edit5 are as wide as the page less the button and 12 pixels.
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(3, 8, 3, 4);
  layout->setSpacing(4);
  layout->addWidget(Label3);
  layout->addLayout(FileRow(Edit3, Button5, 6));
  layout->addWidget(StringGrid1, 0, Qt::AlignLeft);
  layout->addSpacing(12);
  layout->addWidget(Label4);
  layout->addLayout(FileRow(Edit5, Button6, 6));
  layout->addStretch(1);

  connect(Button5, &QPushButton::clicked, this, [this] { OnChooseDefinitionFile(); });
  connect(Button6, &QPushButton::clicked, this, [this] { OnChooseResultFile(); });
  Edit3->installEventFilter(this);
  Edit5->installEventFilter(this);
}

void TForm2::BuildSimulationPage() {
  QWidget* page = tsSimulationProperties;
  Label2 = MakeLabel("Search direction", page);
  ComboBox2 = MakeFixedList({"Minimise", "Maximise"}, 117, 7, page);
  Label1 = MakeLabel("Max. number of epochs", page);
  Edit4 = new QLineEdit(page);
  QFont epochFont = Edit4->font();
  epochFont.setPointSize(7);
  Edit4->setFont(epochFont);
  Edit4->setFixedSize(101, std::max(19, Edit4->sizeHint().height()));
  UpDown1 = new TUpDown(Edit4, MinEpochLimit, MaxEpochLimit, 10, page);
  UpDown1->setFixedSize(16, Edit4->height());
  UpDown1->OnClick = [this](int position) { FSettings.MaxEpochs = position; };
  Label8 = MakeLabel("Search algorithm", page);
  ComboBox3 = MakeFixedList({"Numerical gradient descent", "Nelder-Mead method",
                             "Simulated annealing (continuous space)"},
                            169, 0, page);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(13, 13, 13, 4);
  layout->setSpacing(4);
  layout->addWidget(Label2);
  layout->addWidget(ComboBox2);
  layout->addSpacing(28);
  layout->addWidget(Label1);
  auto* epochRow = new QHBoxLayout;
  epochRow->setSpacing(0);
  epochRow->addWidget(Edit4);
  epochRow->addWidget(UpDown1);
  epochRow->addStretch(1);
  layout->addLayout(epochRow);
  layout->addSpacing(30);
  auto* algorithm = new QVBoxLayout;
  algorithm->setContentsMargins(3, 0, 0, 0);
  algorithm->setSpacing(4);
  algorithm->addWidget(Label8);
  algorithm->addWidget(ComboBox3);
  layout->addLayout(algorithm);
  BuildEconomyControls(page, layout);
  layout->addStretch(1);

  connect(ComboBox2, &QComboBox::activated, this,
          [this](int line) { FSettings.SearchDirection = line == 0 ? sdMinimise : sdMaximise; });
  connect(ComboBox3, &QComboBox::activated, this,
          [this](int line) { FSettings.SearchAlgorithm = static_cast<TSearchAlgorithm>(line); });
}

// Below the specified controls of the algorithm page: the stopping rule and the evaluation cache.
void TForm2::BuildEconomyControls(QWidget* page, QVBoxLayout* layout) {
  Label9 = MakeLabel("Stop after epochs without progress (0: never)", page);
  SpinEdit1 = MakeCountField(0, TEconomySettings::MaxStopAfterStall, page);
  SpinEdit1->setToolTip(
      "The search ends once, over this many epochs, the best cost has improved by at most the "
      "stop tolerance (relative) and the simplex, or the gradient search's step, has stayed "
      "within the tolerance of the box. 0: every epoch runs.");
  Label10 = MakeLabel("Stop tolerance (relative)", page);
  Edit6 = new QLineEdit(page);
  Edit6->setFixedWidth(101);
  Edit6->setMinimumHeight(19);
  Edit6->setToolTip(
      "A number from 0 to 1, such as 1E-12; used when the search stops after "
      "epochs without progress.");
  CheckBox1 = new QCheckBox("Reuse evaluations of points met before", page);
  CheckBox1->setToolTip(
      "A point evaluated before in the same search, coordinate for coordinate, is answered from "
      "memory instead of by the kernel. Only for kernels that give the same cost for the same "
      "point every time (the interface check tells).");

  auto* economy = new QVBoxLayout;
  economy->setContentsMargins(3, 0, 0, 0);
  economy->setSpacing(4);
  economy->addWidget(Label9);
  economy->addWidget(SpinEdit1);
  economy->addWidget(Label10);
  economy->addWidget(Edit6);
  economy->addWidget(CheckBox1);
  // Below the algorithm, within the height the kernel page gives the dialog.
  layout->addSpacing(8);
  layout->addLayout(economy);

  connect(SpinEdit1, &QSpinBox::valueChanged, this,
          [this](int value) { FSettings.Economy.StopAfterStall = value; });
  connect(CheckBox1, &QCheckBox::toggled, this,
          [this](bool on) { FSettings.Economy.ReuseEvaluations = on; });
}

void TForm2::BuildParallelPage() {
  QWidget* page = tsParallel;
  Label11 = MakeLabel("Kernel instances", page);
  SpinEdit2 = MakeCountField(1, TParallelSettings::MaxKernelInstances, page);
  Label12 = MakeLabel("Starts", page);
  SpinEdit3 = MakeCountField(1, TParallelSettings::MaxStarts, page);
  CheckBox2 = new QCheckBox("Isolate library kernel", page);
  Label13 = MakeLabel(ParallelHelpText, page);
  Label13->setWordWrap(true);
  Label13->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  SpinEdit2->setToolTip("How many copies of the kernel evaluate points at once (1 to 64).");
  SpinEdit3->setToolTip("How many independent searches run over the instances (1 to 1000).");
  CheckBox2->setToolTip("Run a library kernel in a process of its own.");

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(13, 13, 13, 4);
  layout->setSpacing(4);
  layout->addWidget(Label11);
  layout->addWidget(SpinEdit2);
  layout->addSpacing(12);
  layout->addWidget(Label12);
  layout->addWidget(SpinEdit3);
  layout->addSpacing(12);
  layout->addWidget(CheckBox2);
  layout->addSpacing(16);
  layout->addWidget(Label13);
  layout->addStretch(1);

  connect(SpinEdit2, &QSpinBox::valueChanged, this,
          [this](int value) { FSettings.Parallel.KernelInstances = value; });
  connect(SpinEdit3, &QSpinBox::valueChanged, this,
          [this](int value) { FSettings.Parallel.Starts = value; });
  connect(CheckBox2, &QCheckBox::toggled, this,
          [this](bool on) { FSettings.Parallel.IsolateLibraryKernel = on; });
}

void TForm2::BuildTree() {
  QFont treeFont = TreeView1->font();
  treeFont.setPointSize(9);
  TreeView1->setFont(treeFont);
  TreeView1->setHeaderHidden(true);
  TreeView1->setColumnCount(1);
  TreeView1->setRootIsDecorated(false);
  TreeView1->setIndentation(TreeIndent);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setUniformRowHeights(true);
  for (const char* text :
       {"Cost function binary    ", "Parameters", "Search algorithm", "Parallel search"}) {
    TreeView1->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
  }
  TreeView1->setItemDelegate(new TPageTreeDelegate(
      TreeIndent, [this] { return ActivePageIndex(); },
      [this](int page) { return FPageStates.at(std::clamp(page, 0, kPageCount - 1)); }, TreeView1));
  // 205 pixels wide, or as wide as the longest node in bold italic letters needs.
  int widest = 0;
  for (int node = 0; node < TreeView1->topLevelItemCount(); ++node) {
    widest =
        std::max(widest, TreeView1->sizeHintForIndex(TreeView1->model()->index(node, 0)).width());
  }
  TreeView1->setFixedWidth(std::max(205, widest + 2 * TreeView1->frameWidth() + 8));
  TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
  // Connected after the first node is made current: the marks stay none until the user switches.
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { OnPageSelected(); });
}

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
    StringGrid1->item(i, 2)->setText(ToQt(range.Comment));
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
