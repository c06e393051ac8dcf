// The setup dialog's four pages and its tree, built once as designed: the widgets, their sizes
// and their layouts. What the pages do is in SetupDialog.cc.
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
#include "SetupDialog.h"
#include "control/ConfigFile.h"
#include "control/InterfaceCheck.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

// Creates the widgets of the four pages, lays them out and connects their signals, then fills the
// tree that switches between the pages. The helpers in the unnamed namespace give fields, lists
// and buttons of the same kind the same sizes. Simple controls write straight into FSettings,
// while others go through a setter, a file chooser or the dialog's event filter. The algorithm and
// parallel pages hand their layout to a second builder, which adds its own controls at the point
// of the call. The page widgets and PageTree must exist before these methods run, since they are
// used here but not created.
const char* const HintText = "arguments must contain '%pn%' as placeholder";
const QColor ListBackground(221, 243, 255);
const QColor ListText(0, 128, 128);  // teal
constexpr int TreeIndent = 19;

QLabel* MakeLabel(const QString& text, QWidget* page) { return new QLabel(text, page); }

// The "..." button beside a file name: 34 by 25, more when the font needs it.
QPushButton* MakeEllipsisButton(QWidget* page) {
  auto* button = new QPushButton("...", page);
  const QFontMetrics metrics(button->font());
  // The designed size is a lower limit. With dots 12 pixels wide, 12 + 12 = 24 stays at 34; with
  // dots 30 wide the button grows to 42. A font 20 high gives 20 + 8 = 28 instead of 25.
  button->setFixedSize(std::max(34, metrics.horizontalAdvance("...") + 12),
                       std::max(25, metrics.height() + 8));
  return button;
}

// A file name, shown shortened to fit and whole while it is edited; the name typed is taken
// when the typing ends (Return or leaving the field).
QLineEdit* MakeNameField(QWidget* page) {
  auto* field = new QLineEdit(page);
  field->setMinimumHeight(21);
  field->setToolTip("Type a file name, or choose one with the button beside it.");
  return field;
}

// A fixed list at least as wide as designed, and as wide as its longest line needs.
QComboBox* MakeFixedList(const QStringList& lines, int width, QWidget* page) {
  auto* list = new QComboBox(page);
  list->addItems(lines);
  list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The size hint depends on the items and the adjust policy, so both are set before it is read.
  // For a designed width of 145, a hint of 120 gives 145 and a hint of 160 gives 160.
  list->setMinimumWidth(std::max(width, list->sizeHint().width()));
  // Keeps the page's vertical layout from stretching the list across the whole page.
  list->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return list;
}

// A row of a name field and its "..." button, the field taking the width left.
QHBoxLayout* FileRow(QLineEdit* field, QPushButton* button, int gap) {
  auto* row = new QHBoxLayout;
  row->setSpacing(gap);
  // Stretch 1 gives the field all the width that the fixed-size button leaves.
  row->addWidget(field, 1, Qt::AlignVCenter);
  row->addWidget(button);
  return row;
}

// Sets the range before any handler is connected. A new spin box starts at 0, so a minimum of 1
// moves it to 1 and emits valueChanged; at this point that reaches no setting.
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

// Builds the page for the kernel file, its interface, its arguments and the list of check results.
// The arguments row depends on the button's final width, so the button is made before the layout.
void TSetupDialog::BuildKernelPage() {
  QWidget* page = KernelPage;
  KernelFileLabel = MakeLabel("Kernel file (a program, or a shared library)", page);
  KernelFileEdit = MakeNameField(page);
  KernelFileButton = MakeEllipsisButton(page);
  InterfaceLabel = MakeLabel("Interface", page);
  // The configuration keeps calling the two "DLL" and "NamedPipe".
  InterfaceList = MakeFixedList({"Shared library", "Program (local socket)"}, 145, page);
  ArgumentsLabel = MakeLabel("Command-line arguments of the kernel program", page);
  ArgumentsEdit = new QLineEdit(page);
  ArgumentsEdit->setMinimumHeight(21);
  ArgumentsEdit->setToolTip("please insert '%pn%' as placeholder for the pipe name");
  // The hint is text in grey italic letters until the field first gets the focus.
  QPalette hintPalette = ArgumentsEdit->palette();
  hintPalette.setColor(QPalette::Text, Qt::gray);
  ArgumentsEdit->setPalette(hintPalette);
  QFont hintFont = ArgumentsEdit->font();
  hintFont.setItalic(true);
  ArgumentsEdit->setFont(hintFont);
  // The hint is ordinary text and not a Qt placeholder, so text() returns it like a typed value.
  // Code that reads the arguments has to tell the two apart.
  ArgumentsEdit->setText(HintText);
  ArgumentsEdit->installEventFilter(this);

  CheckList = new QListWidget(page);
  CheckList->setMinimumHeight(151);
  CheckList->setFrameStyle(QFrame::Box | QFrame::Plain);
  QPalette listPalette = CheckList->palette();
  listPalette.setColor(QPalette::Base, ListBackground);
  listPalette.setColor(QPalette::Text, ListText);
  CheckList->setPalette(listPalette);
  ResetCheckList();
  // Qt delivers mouse events over a list to its viewport, so a filter on CheckList itself would
  // miss them.
  CheckList->viewport()->installEventFilter(this);

  // KernelFileEdit is as wide as the page less the button and 10 pixels; ArgumentsEdit as wide as
  // KernelFileEdit; the list as wide as the page less 10 pixels.
  const int gap = 6;
  auto* layout = new QVBoxLayout(page);
  // The margins of 3 and 1 and the gap of 6 add up to the 10 pixels that KernelFileEdit leaves
  // free besides its button. Changing one of them shifts the alignment of the rows below.
  layout->setContentsMargins(3, 8, 1, 4);
  layout->setSpacing(4);
  layout->addWidget(KernelFileLabel);
  layout->addLayout(FileRow(KernelFileEdit, KernelFileButton, gap));
  layout->addSpacing(2);
  layout->addWidget(InterfaceLabel);
  layout->addWidget(InterfaceList);
  layout->addSpacing(2);
  layout->addWidget(ArgumentsLabel);
  auto* argumentsRow = new QHBoxLayout;
  argumentsRow->setSpacing(0);
  argumentsRow->addWidget(ArgumentsEdit, 1);
  // Stands in for the button this row does not have, so both fields end at the same place: with a
  // button 34 wide it is 34 + 6 = 40 pixels. The row's own spacing is 0 so that nothing is added
  // to that.
  argumentsRow->addSpacing(KernelFileButton->width() + gap);
  layout->addLayout(argumentsRow);
  layout->addSpacing(24);
  auto* listRow = new QHBoxLayout;
  // The page margins already take 3 + 1 of the 10 pixels, so 6 remain to be left free on the
  // right.
  listRow->setContentsMargins(0, 0, 10 - 3 - 1, 0);
  listRow->addWidget(CheckList);
  // With stretch 1 the list takes the height the dialog gains, and the controls above it keep
  // their places.
  layout->addLayout(listRow, 1);

  CheckMenu = new QMenu(this);
  CheckInterfaceItem = CheckMenu->addAction("check interface");
  connect(CheckInterfaceItem, &QAction::triggered, this, [this] { CheckInterface(); });

  connect(KernelFileButton, &QPushButton::clicked, this, [this] { OnChooseKernelFile(); });
  connect(InterfaceList, &QComboBox::activated, this,
          [this](int line) { SetInterface(line == 0 ? ikLibrary : ikNamedPipe); });
  // The filter lets the dialog see Return and the loss of focus. No text signal is connected, so
  // an unfinished name is not taken on each key.
  KernelFileEdit->installEventFilter(this);
}

// Builds the page with the definition file, the table of bounds and names, and the result file.
// The headings are set before the columns are measured, since the header's size hints depend on
// them.
void TSetupDialog::BuildParametersPage() {
  QWidget* page = ParametersPage;
  DefinitionFileLabel = MakeLabel("Parameter definition file", page);
  DefinitionFileEdit = MakeNameField(page);
  DefinitionFileButton = MakeEllipsisButton(page);

  ParameterTable = new QTableWidget(StartGridRows, GridColumns, page);
  ParameterTable->setHorizontalHeaderLabels({"Lower bound", "Upper bound", "Name"});
  ParameterTable->verticalHeader()->hide();
  ParameterTable->verticalHeader()->setDefaultSectionSize(ParameterTable->fontMetrics().height() +
                                                          6);
  ParameterTable->setSelectionMode(QAbstractItemView::ContiguousSelection);
  ParameterTable->setSelectionBehavior(QAbstractItemView::SelectItems);
  ParameterTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  ParameterTable->setShowGrid(true);
  // The first two columns as wide as " Lower Bound " and " Upper Bound " in the table's font,
  // and no narrower than their headings need (drawn in bold for a selected column).
  const QFontMetrics metrics(ParameterTable->font());
  const QHeaderView* heading = ParameterTable->horizontalHeader();
  const int lower =
      std::max(metrics.horizontalAdvance(" Lower Bound "), heading->sectionSizeHint(0));
  const int upper =
      std::max(metrics.horizontalAdvance(" Upper Bound "), heading->sectionSizeHint(1));
  // The name column gets what is left of 350 pixels. With bounds columns of 90 each that is 350 -
  // 90 - 90 - 10 = 160; with columns of 180 the result is -20, and the heading's own width is used
  // instead.
  const int comment = std::max(350 - lower - upper - 10, heading->sectionSizeHint(2));
  ParameterTable->setColumnWidth(0, lower);
  ParameterTable->setColumnWidth(1, upper);
  ParameterTable->setColumnWidth(2, comment);
  // At least as designed; the name column takes what the dialog gains.
  ParameterTable->horizontalHeader()->setStretchLastSection(true);
  // Room for the heading and all start rows, each as high as the default row height set above. A
  // heading of 24 and a font of 15 need 24 + 4 * 21 + 8 = 116, so 192 applies; a heading of 44 and
  // a font of 36 need 220, which then wins.
  ParameterTable->setMinimumSize(
      lower + upper + comment + 10,
      std::max(192, ParameterTable->horizontalHeader()->sizeHint().height() +
                        StartGridRows * (metrics.height() + 6) + 8));
  ParameterTable->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  connect(ParameterTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // itemChanged also fires when code writes a cell. While the flag is set such changes are
    // ignored, so filling the table does not count as an edit by the user.
    if (FFillingGrid) return;
    FGridModified = true;
    MarkRow(item->row());
    RefreshPageStates();
  });

  ResultFileLabel = MakeLabel("Parameter result file", page);
  ResultFileEdit = MakeNameField(page);
  ResultFileButton = MakeEllipsisButton(page);

  // DefinitionFileEdit and ResultFileEdit are as wide as the page less the button and 12 pixels.
  auto* layout = new QVBoxLayout(page);
  // The margins of 3 and 3 and the row gap of 6 make up the 12 pixels named above.
  layout->setContentsMargins(3, 8, 3, 4);
  layout->setSpacing(4);
  layout->addWidget(DefinitionFileLabel);
  layout->addLayout(FileRow(DefinitionFileEdit, DefinitionFileButton, 6));
  layout->addWidget(ParameterTable, 1);
  layout->addSpacing(12);
  layout->addWidget(ResultFileLabel);
  layout->addLayout(FileRow(ResultFileEdit, ResultFileButton, 6));

  connect(DefinitionFileButton, &QPushButton::clicked, this, [this] { OnChooseDefinitionFile(); });
  connect(ResultFileButton, &QPushButton::clicked, this, [this] { OnChooseResultFile(); });
  DefinitionFileEdit->installEventFilter(this);
  ResultFileEdit->installEventFilter(this);
}

// Builds the page for direction, epoch limit and algorithm, with the stopping rule and evaluation
// cache below them. The final stretch takes the spare height, so the controls stay together at the
// top.
void TSetupDialog::BuildAlgorithmPage() {
  QWidget* page = AlgorithmPage;
  DirectionLabel = MakeLabel("Search direction", page);
  DirectionList = MakeFixedList({"Minimise", "Maximise"}, 117, page);
  EpochsLabel = MakeLabel("Max. number of epochs", page);
  EpochsEdit = new QLineEdit(page);
  EpochsEdit->setFixedSize(101, std::max(19, EpochsEdit->sizeHint().height()));
  EpochsArrows = new TUpDown(EpochsEdit, MinEpochLimit, MaxEpochLimit, 10, page);
  // The arrows copy the field's height, which is final because setFixedSize resizes the field at
  // once. Setting the field's size later would leave the two uneven.
  EpochsArrows->setFixedSize(16, EpochsEdit->height());
  // Only clicks on the arrows are stored here. A number typed into EpochsEdit has no handler in
  // this method and does not change FSettings by itself.
  EpochsArrows->OnClick = [this](int position) { FSettings.MaxEpochs = position; };
  AlgorithmLabel = MakeLabel("Search algorithm", page);
  AlgorithmList =
      MakeFixedList({"Numerical gradient descent", "Nelder-Mead method",
                     "Simulated annealing (continuous space)", "CMA-ES", "Levenberg–Marquardt"},
                    169, page);

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(13, 13, 13, 4);
  layout->setSpacing(4);
  layout->addWidget(DirectionLabel);
  layout->addWidget(DirectionList);
  layout->addSpacing(28);
  layout->addWidget(EpochsLabel);
  auto* epochRow = new QHBoxLayout;
  epochRow->setSpacing(0);
  epochRow->addWidget(EpochsEdit);
  epochRow->addWidget(EpochsArrows);
  epochRow->addStretch(1);
  layout->addLayout(epochRow);
  layout->addSpacing(30);
  auto* algorithm = new QVBoxLayout;
  algorithm->setContentsMargins(3, 0, 0, 0);
  algorithm->setSpacing(4);
  algorithm->addWidget(AlgorithmLabel);
  algorithm->addWidget(AlgorithmList);
  layout->addLayout(algorithm);
  BuildEconomyControls(page, layout);
  layout->addStretch(1);

  connect(DirectionList, &QComboBox::activated, this,
          [this](int line) { SetSearchDirection(line == 0 ? sdMinimise : sdMaximise); });
  // The line number is cast straight to the enumeration, so the items of AlgorithmList must stay
  // in the order of the TSearchAlgorithm values. An algorithm inserted in the middle of only one
  // of them would select the wrong method.
  connect(AlgorithmList, &QComboBox::activated, this,
          [this](int line) { FSettings.SearchAlgorithm = static_cast<TSearchAlgorithm>(line); });
}

// Below the specified controls of the algorithm page: the stopping rule and the evaluation cache.
void TSetupDialog::BuildEconomyControls(QWidget* page, QVBoxLayout* layout) {
  StopAfterStallLabel = MakeLabel("Stop after epochs without progress (0: never)", page);
  StopAfterStallEdit = MakeCountField(0, TEconomySettings::MaxStopAfterStall, page);
  StopAfterStallEdit->setToolTip(
      "The search ends once, over this many epochs, the best cost has improved by at most the "
      "stop tolerance (relative) and the simplex, or the gradient search's step, has stayed "
      "within the tolerance of the box. 0: every epoch runs.");
  StopToleranceLabel = MakeLabel("Stop tolerance (relative)", page);
  // A text field keeps notation such as 1E-12 as it was typed. No signal is connected to it here,
  // so typing alone leaves the stored tolerance unchanged.
  StopToleranceEdit = new QLineEdit(page);
  StopToleranceEdit->setFixedWidth(101);
  StopToleranceEdit->setMinimumHeight(19);
  StopToleranceEdit->setToolTip(
      "A number from 0 to 1, such as 1E-12; used when the search stops after "
      "epochs without progress.");
  ReuseEvaluationsBox = new QCheckBox("Reuse evaluations of points met before", page);
  ReuseEvaluationsBox->setToolTip(
      "A point evaluated before in the same search, coordinate for coordinate, is answered from "
      "memory instead of by the kernel. Only for kernels that give the same cost for the same "
      "point every time (the interface check tells).");

  auto* economy = new QVBoxLayout;
  // The same left margin as the algorithm's own layout, so the two groups line up.
  economy->setContentsMargins(3, 0, 0, 0);
  economy->setSpacing(4);
  economy->addWidget(StopAfterStallLabel);
  economy->addWidget(StopAfterStallEdit);
  economy->addWidget(StopToleranceLabel);
  economy->addWidget(StopToleranceEdit);
  economy->addWidget(ReuseEvaluationsBox);
  // Below the algorithm, within the height the kernel page gives the dialog.
  layout->addSpacing(8);
  layout->addLayout(economy);

  // valueChanged, like toggled below, also fires when code changes the control. Filling these
  // controls from the settings therefore writes back to FSettings unless their signals are
  // blocked.
  connect(StopAfterStallEdit, &QSpinBox::valueChanged, this,
          [this](int value) { FSettings.Economy.StopAfterStall = value; });
  connect(ReuseEvaluationsBox, &QCheckBox::toggled, this,
          [this](bool on) { FSettings.Economy.ReuseEvaluations = on; });
}

// Builds the page for kernel instances, starts and isolation, with the long-run controls and the
// help text below. A change to one of the first three is stored and then refreshes the page
// states.
void TSetupDialog::BuildParallelPage() {
  QWidget* page = ParallelPage;
  InstancesLabel = MakeLabel("Kernel instances", page);
  InstancesEdit = MakeCountField(1, TParallelSettings::MaxKernelInstances, page);
  StartsLabel = MakeLabel("Starts", page);
  StartsEdit = MakeCountField(1, TParallelSettings::MaxStarts, page);
  IsolateBox = new QCheckBox("Isolate library kernel", page);
  ParallelHelpLabel = MakeLabel(ParallelHelpText, page);
  // Without wrapping, each paragraph of the help text would be one line and force the page to that
  // width.
  ParallelHelpLabel->setWordWrap(true);
  ParallelHelpLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  InstancesEdit->setToolTip("How many copies of the kernel evaluate points at once (1 to 64).");
  StartsEdit->setToolTip("How many independent searches run over the instances (1 to 1000).");
  IsolateBox->setToolTip("Run a library kernel in a process of its own.");

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(13, 13, 13, 4);
  layout->setSpacing(4);
  layout->addWidget(InstancesLabel);
  layout->addWidget(InstancesEdit);
  layout->addSpacing(12);
  layout->addWidget(StartsLabel);
  layout->addWidget(StartsEdit);
  layout->addSpacing(12);
  layout->addWidget(IsolateBox);
  // The controls are appended to the same layout, so the place of this call puts them between the
  // isolation box and the help text.
  BuildLongRunControls(page, layout);
  layout->addSpacing(16);
  layout->addWidget(ParallelHelpLabel);
  layout->addStretch(1);

  connect(InstancesEdit, &QSpinBox::valueChanged, this, [this](int value) {
    // Stored before the refresh, so that the page states are worked out with the new number. The
    // two handlers below keep the same order.
    FSettings.Parallel.KernelInstances = value;
    RefreshPageStates();
  });
  connect(StartsEdit, &QSpinBox::valueChanged, this, [this](int value) {
    FSettings.Parallel.Starts = value;
    RefreshPageStates();
  });
  connect(IsolateBox, &QCheckBox::toggled, this, [this](bool on) {
    FSettings.Parallel.IsolateLibraryKernel = on;
    RefreshPageStates();
  });
}

// Sets up the tree with one node for each page and a delegate that draws the marks. The delegate
// comes before the width is measured, and the first node is selected before the signal is
// connected.
void TSetupDialog::BuildTree() {
  PageTree->setHeaderHidden(true);
  PageTree->setColumnCount(1);
  PageTree->setRootIsDecorated(false);
  // The delegate is given the same indentation below; the two must agree for its drawing to match
  // the tree's layout.
  PageTree->setIndentation(TreeIndent);
  PageTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PageTree->setUniformRowHeights(true);
  for (const char* text :
       {"Cost function binary    ", "Parameters", "Search algorithm", "Parallel search"}) {
    PageTree->addTopLevelItem(new QTreeWidgetItem(QStringList{text}));
  }
  // The delegate gets functions instead of copies, so it can ask for the current page and marks
  // whenever it needs them. The clamp keeps at() from throwing: page -1 reads the first state and
  // kPageCount the last.
  PageTree->setItemDelegate(new TPageTreeDelegate(
      TreeIndent, [this] { return ActivePageIndex(); },
      [this](int page) { return FPageStates.at(std::clamp(page, 0, kPageCount - 1)); }, PageTree));
  // 205 pixels wide, or as wide as the longest node in bold italic letters needs.
  int widest = 0;
  // sizeHintForIndex asks the delegate, so measuring before it was installed would give the widths
  // of the default drawing.
  for (int node = 0; node < PageTree->topLevelItemCount(); ++node) {
    widest =
        std::max(widest, PageTree->sizeHintForIndex(PageTree->model()->index(node, 0)).width());
  }
  // Frame and 8 spare pixels are added to the widest node. With a frame of 1, a node of 190 needs
  // 200 and the tree stays at 205, while a node of 220 makes it 230.
  PageTree->setFixedWidth(std::max(205, widest + 2 * PageTree->frameWidth() + 8));
  PageTree->setCurrentItem(PageTree->topLevelItem(0));
  // Connected after the first node is made current: the marks stay none until the user switches.
  connect(PageTree, &QTreeWidget::currentItemChanged, this, [this] { OnPageSelected(); });
}
