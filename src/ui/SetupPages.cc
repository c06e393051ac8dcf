// The setup dialog's four pages and its tree, built once as designed: the widgets, their sizes
// and their layouts. What the pages do is in SetupDlg.cc.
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
#include "SetupDlg.h"
#include "control/ConfigFile.h"
#include "control/InterfaceCheck.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

const char* const HintText = "arguments must contain '%pn%' as placeholder";
const QColor ListBackground(221, 243, 255);
const QColor ListText(0, 128, 128);  // teal
constexpr int TreeIndent = 19;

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
  ResetCheckList();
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
