// The main window: its widgets, the search's displays inside it, the frame pacing of a running
// search and the menus. A little over 400 lines; the pieces with a life of their own (the log
// list, the dispatcher, the displays, the help viewer) are in files of their own.
#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "AppController.h"
#include "ArchivePictureDialog.h"
#include "HelpViewer.h"
#include "LogList.h"
#include "QtDispatcher.h"
#include "QtDisplays.h"
#include "UiMemory.h"
#include "Version.h"
#include "solver/Chart.h"
#include "solver/SearchSession.h"

namespace {

constexpr int kClientWidth = 486;
constexpr int kClientHeight = 423;
constexpr int kLogHeight = 97;
constexpr int kButtonPanelHeight = 41;
constexpr int kStatusBarHeight = 19;
constexpr int kMinChartHeight = 100;
constexpr int kStatePanelWidth = 80;
constexpr int kProgressPanelWidth = 50;
// 25 frames a second while a search runs.
constexpr int kFrameIntervalMs = 40;

// A button's size: at least as designed, larger when its caption needs it in the button's font
// (the caption, the style's margins on either side and the frame).
QSize ButtonSize(const QSize& designed, const QPushButton* button) {
  const QFontMetrics metrics(button->font());
  const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
  const QString caption = QString(button->text()).remove('&');
  return designed.expandedTo(
      QSize(metrics.horizontalAdvance(caption) + 2 * margin + 2, metrics.height() + margin + 2));
}

// A button that follows its command's enabled state and runs it when clicked; the caption is
// the button's own short text, not the command's.
QPushButton* MakeCommandButton(const QString& caption, QAction* action, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setFixedSize(ButtonSize(QSize(75, 25), button));
  button->setEnabled(action->isEnabled());
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  return button;
}

// A dropped or recent file is taken as a configuration only when it has one of its sections:
// applying any other file would set every setting to its default.
bool LooksLikeConfiguration(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  static const QRegularExpression section(
      R"(^\s*\[\s*(CostFunction|Solver)\s*\])",
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  return section.match(QString::fromLocal8Bit(file.read(1 << 20))).hasMatch();
}

QString DroppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return QString();
  const QUrl url = data->urls().first();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

QString MainWindowCaption(const QString& programVersion) {
  const QString version = programVersion.trimmed();
  return version.isEmpty() ? QString("Kalibrix") : "Kalibrix - v" + version;
}

TMainWindow::TMainWindow(TAppController& controller, QWidget* parent)
    : QMainWindow(parent),
      FController(controller),
      FDispatcher(new TQtDispatcher),
      FFrameTimer(new QTimer(this)) {
  setWindowTitle("Kalibrix");
  HelpFolder = QCoreApplication::applicationDirPath();
  BuildCentralArea();
  BuildStatusBar();
  BuildMenus();
  ReadProgramVersion();
  StatePanel->setText("ready.");

  FLogList = std::make_unique<TQtLogList>(LogBox);
  FProgressBar = std::make_unique<TQtProgressBar>(ProgressBar);
  FStatePanel = std::make_unique<TQtTextPanel>(StatePanel);
  FEtaPanel = std::make_unique<TQtTextPanel>(EtaPanel, "ETA: ");

  FFrameTimer->setInterval(kFrameIntervalMs);
  connect(FFrameTimer, &QTimer::timeout, this, &TMainWindow::PaintFrame);

  ChartArea->OnPaint = [this] { PaintChart(); };
  connect(&FController, &TAppController::SolverChanged, ChartArea, qOverload<>(&QWidget::update));
  connect(&FController, &TAppController::StartFinished, this, [this] {
    FCancelsWhileRunning = 0;
    StartFrames();
    // A close asked for while the start was being prepared is carried out now.
    if (FCloseWhenStarted) QTimer::singleShot(0, this, &QWidget::close);
  });

  ChartArea->OnHover = [this](const QPoint& at, const QPoint& globalAt) {
    ShowChartReadout(at, globalAt);
  };
  connect(&FController, &TAppController::RecentConfigurationsChanged, this,
          &TMainWindow::UpdateRecentItems);
  connect(&FController, &TAppController::ConfigurationStateChanged, this,
          &TMainWindow::UpdateTitle);
  connect(&FController, &TAppController::ConfigurationOpened, this,
          &TMainWindow::ShowOpenedConfiguration);
  // After the controller has handled the command (its connection came first).
  connect(FController.DoCancelSearch, &QAction::triggered, this, &TMainWindow::ShowCancelHint);
  UpdateRecentItems();
  setAcceptDrops(true);

  // The client area (chart, log, buttons, status bar) is the designed size; the menu bar comes
  // on top of it. Where the user left the window last time wins.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
  const QByteArray geometry = ui_memory::WindowGeometry();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QByteArray shares = ui_memory::SplitterState();
  if (!shares.isEmpty()) ChartLogSplitter->restoreState(shares);
}

TMainWindow::~TMainWindow() {
  // The search control still points at this window's displays: it goes first, stopping a
  // search that may still run.
  FController.Disconnect();
}

void TMainWindow::BuildCentralArea() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The chart takes what the window gains; the log keeps its height until the user drags the
  // handle between them.
  ChartLogSplitter = new QSplitter(Qt::Vertical, central);
  ChartLogSplitter->setObjectName("ChartLogSplitter");
  ChartLogSplitter->setChildrenCollapsible(false);
  ChartLogSplitter->setHandleWidth(6);
  layout->addWidget(ChartLogSplitter, 1);

  ChartArea = new TQtPaintBox(ChartLogSplitter);
  ChartArea->setObjectName("ChartArea");
  ChartArea->setMinimumHeight(kMinChartHeight);
  ChartArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  LogBox = new QListWidget(ChartLogSplitter);
  LogBox->setObjectName("LogBox");
  LogBox->setMinimumHeight(kLogHeight);  // as designed; the user may make it taller
  LogBox->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  LogBox->setItemDelegate(new TLogLineDelegate(LogBox));
  LogTools = new TLogListTools(LogBox);
  LogTools->ShowError = [this](const QString& message) { FController.ShowErrorMessage(message); };
  ChartLogSplitter->addWidget(ChartArea);
  ChartLogSplitter->addWidget(LogBox);
  ChartLogSplitter->setStretchFactor(0, 1);
  ChartLogSplitter->setStretchFactor(1, 0);
  ChartLogSplitter->setSizes({kClientHeight, kLogHeight});

  ButtonPanel = new QWidget(central);
  ButtonPanel->setObjectName("ButtonPanel");
  layout->addWidget(ButtonPanel);
  BuildButtons();

  setCentralWidget(central);
}

void TMainWindow::BuildButtons() {
  // Right-anchored: left edges 238, 319 and 400 in a 486 wide panel, 6 pixels apart.
  auto* layout = new QHBoxLayout(ButtonPanel);
  layout->setContentsMargins(0, 8, kClientWidth - 475, 8);
  layout->setSpacing(6);
  layout->addStretch(1);
  CancelButton = MakeCommandButton("Ca&ncel", FController.DoCancelSearch, ButtonPanel);
  ResumeButton = MakeCommandButton("&Resume...", FController.DoResumeSearch, ButtonPanel);
  StartButton = MakeCommandButton("&Start", FController.DoStartSearch, ButtonPanel);
  ButtonPanel->setFixedHeight(std::max(kButtonPanelHeight, StartButton->height() + 16));
  CancelButton->setObjectName("CancelButton");
  ResumeButton->setObjectName("ResumeButton");
  StartButton->setObjectName("StartButton");
  layout->addWidget(CancelButton);
  layout->addWidget(ResumeButton);
  layout->addWidget(StartButton);
}

void TMainWindow::BuildStatusBar() {
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  // The designed sizes are the least; a larger font gets the room its texts need.
  // The status bar keeps a few pixels above its panels.
  const QFontMetrics metrics(StatusBar->font());
  const int height = std::max(kStatusBarHeight, QLabel("ETA: ---").sizeHint().height() + 5);
  StatusBar->setFixedHeight(height);
  StatusBar->setSizeGripEnabled(true);
  StatusBar->setStyleSheet("QStatusBar::item { border: none; }");

  StatePanel = new QLabel("State", StatusBar);
  StatePanel->setFixedWidth(
      std::max(kStatePanelWidth, metrics.horizontalAdvance(kStateTerminating) + 8));
  StatusBar->addWidget(StatePanel);

  // The progress bar sits inside the second panel, 2 pixels in from its edges, and shows the
  // percentage done.
  ProgressPanel = new QWidget(StatusBar);
  ProgressPanel->setFixedWidth(
      std::max(kProgressPanelWidth, metrics.horizontalAdvance("100%") + 16));
  auto* progressLayout = new QHBoxLayout(ProgressPanel);
  progressLayout->setContentsMargins(2, 1, 2, 1);
  ProgressBar = new QProgressBar(ProgressPanel);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(true);
  ProgressBar->setFormat("%p%");
  ProgressBar->setAlignment(Qt::AlignCenter);
  ProgressBar->setMaximumHeight(height - 2);
  progressLayout->addWidget(ProgressBar);
  StatusBar->addWidget(ProgressPanel);

  EtaPanel = new QLabel("ETA: ---", StatusBar);
  EtaPanel->setToolTip("Estimated time of arrival");
  StatusBar->addWidget(EtaPanel);

  // The rest of the bar; a hint never widens the window or pushes the panels out.
  HintPanel = new QLabel(StatusBar);
  HintPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusBar->addWidget(HintPanel, 1);

  setStatusBar(StatusBar);
}

void TMainWindow::BuildMenus() {
  FileMenu = menuBar()->addMenu("&File");
  FileMenu->addAction(FController.DoOpenConfig);
  FileMenu->addAction(FController.DoSaveConfiguration);
  FileMenu->addAction(FController.DoSaveConfigurationAs);
  FileMenu->addSeparator();
  // The recent configurations come here, then a separator of their own (UpdateRecentItems).
  FRecentSeparator = new QAction(this);
  FRecentSeparator->setSeparator(true);
  ExitItem = new QAction("E&xit", this);
  ExitItem->setShortcuts(QKeySequence::keyBindings(QKeySequence::Quit).isEmpty()
                             ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)}
                             : QKeySequence::keyBindings(QKeySequence::Quit));
  ExitItem->setMenuRole(QAction::QuitRole);
  connect(ExitItem, &QAction::triggered, this, &QWidget::close);
  FileMenu->addAction(ExitItem);

  CalculationMenu = menuBar()->addMenu("&Calculation");
  CalculationMenu->addAction(FController.DoShowSetupDlg);
  CalculationMenu->addSeparator();
  CalculationMenu->addAction(FController.DoStartSearch);
  CalculationMenu->addAction(FController.DoResumeSearch);
  CalculationMenu->addAction(FController.DoContinueSearch);
  CalculationMenu->addAction(FController.DoCancelSearch);

  // The chart's optional drawing; off by default, so the chart keeps its standard drawing.
  ViewMenu = menuBar()->addMenu("&View");
  LogarithmicCostItem = ViewMenu->addAction("&Logarithmic cost axis");
  AxisTitlesItem = ViewMenu->addAction("Axis &titles");
  // Fitted axes are the window's default; the chart as first designed is one click away.
  FittedAxesItem = ViewMenu->addAction("&Fitted axes");
  ArchivePictureItem = ViewMenu->addAction("&Archive picture...");
  connect(ArchivePictureItem, &QAction::triggered, this, [this] { ShowArchivePicture(); });
  for (QAction* item : {LogarithmicCostItem, AxisTitlesItem, FittedAxesItem}) {
    item->setCheckable(true);
    const QString name = item == LogarithmicCostItem ? "logarithmicCost"
                         : item == AxisTitlesItem    ? "axisTitles"
                                                     : "fittedAxes";
    item->setChecked(ui_memory::ViewOption(name, item == FittedAxesItem));
    connect(item, &QAction::toggled, this, [this, name](bool on) {
      ui_memory::SetViewOption(name, on);
      ChartArea->update();
    });
  }

  // A menu-bar item of its own, without sub-items.
  HelpItem = menuBar()->addAction("&Help");
  HelpItem->setShortcuts(QKeySequence::keyBindings(QKeySequence::HelpContents).isEmpty()
                             ? QList<QKeySequence>{QKeySequence(Qt::Key_F1)}
                             : QKeySequence::keyBindings(QKeySequence::HelpContents));
  connect(HelpItem, &QAction::triggered, this, [this] { ShowHelp(); });

  // The keys work wherever the focus is in the window, menus open or not.
  addActions({FController.DoOpenConfig, FController.DoSaveConfiguration,
              FController.DoSaveConfigurationAs, FController.DoShowSetupDlg,
              FController.DoStartSearch, FController.DoResumeSearch, FController.DoContinueSearch,
              FController.DoCancelSearch, ExitItem, HelpItem});
}

void TMainWindow::UpdateRecentItems() {
  // Later, not now: the list changes while one of its items is being triggered.
  for (QAction* item : FRecentItems) {
    FileMenu->removeAction(item);
    item->deleteLater();
  }
  FRecentItems.clear();
  FileMenu->removeAction(FRecentSeparator);
  const QStringList recent = ui_memory::RecentConfigurations();
  for (int i = 0; i < recent.size(); ++i) {
    const QString fileName = recent[i];
    auto* item =
        new QAction(QString("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(fileName)), this);
    item->setStatusTip(fileName);
    item->setEnabled(FController.DoOpenConfig->isEnabled());
    connect(FController.DoOpenConfig, &QAction::changed, item,
            [this, item] { item->setEnabled(FController.DoOpenConfig->isEnabled()); });
    connect(item, &QAction::triggered, this,
            [this, fileName] { FController.OpenConfigurationFile(fileName); });
    FileMenu->insertAction(ExitItem, item);
    FRecentItems.append(item);
  }
  if (!recent.isEmpty()) FileMenu->insertAction(ExitItem, FRecentSeparator);
}

void TMainWindow::ReadProgramVersion() {
  FProgramVersion = QString(::ProgramVersion).trimmed();
  UpdateTitle();
}

void TMainWindow::UpdateTitle() {
  const QString configuration = ConfigFileName();
  const QString caption = MainWindowCaption(FProgramVersion);
  setWindowTitle(
      configuration.isEmpty() ? caption : QFileInfo(configuration).fileName() + "[*] - " + caption);
  setWindowModified(FController.UnsavedChanges());
}

void TMainWindow::ShowOpenedConfiguration() {
  const QString configuration = ConfigFileName();
  if (configuration.isEmpty()) return;
  StatusBar->showMessage("Opened " + QDir::toNativeSeparators(configuration), 10000);
  if (FController.Connected()) {
    FLogList->AddLine("configuration opened: " + ToStdString(configuration));
  }
}

void TMainWindow::ShowCancelHint() {
  const TSearch* search = CurrentSearch();
  if (search == nullptr || search->Finished()) return;
  ++FCancelsWhileRunning;
  HintPanel->setText(FCancelsWhileRunning == 1 ? "Esc again: end the kernel"
                                               : "Ending the kernel...");
  HintPanel->setToolTip(FCancelsWhileRunning == 1
                            ? "The search stops after its running epoch. A kernel that does not "
                              "answer keeps that epoch from ending: press Esc again and it is "
                              "ended after a short grace period."
                            : "The kernel is ended unless the search ends by itself first.");
}

TSearchDisplays TMainWindow::Displays() {
  TSearchDisplays displays;
  displays.StatePanel = FStatePanel.get();
  displays.LogBox = FLogList.get();
  displays.ChartBox = ChartArea;
  displays.ProgressBar = FProgressBar.get();
  displays.EtaPanel = FEtaPanel.get();
  displays.MainWindow = this;
  displays.Dispatcher = FDispatcher.get();
  return displays;
}

QString TMainWindow::ConfigFileName() const {
  return FController.Connected() ? ToQString(FController.Control().ConfigFileName()) : QString();
}

TSearchSession* TMainWindow::CurrentSession() const {
  return FController.Connected() ? FController.Control().CurrentSession() : nullptr;
}

TSearch* TMainWindow::CurrentSearch() const {
  return FController.Connected() ? FController.Control().CurrentSearch() : nullptr;
}

QString TMainWindow::StateText() const { return StatePanel->text(); }

TChartOptions TMainWindow::ChartOptions() const {
  TChartOptions options;
  options.LogarithmicCost = LogarithmicCostItem->isChecked();
  options.AxisTitles = AxisTitlesItem->isChecked();
  options.FittedAxes = FittedAxesItem->isChecked();
  return options;
}

void TMainWindow::PaintChart() {
  TSearch* search = CurrentSearch();
  if (!search) return;
  TChartOptions options = ChartOptions();
  options.PlotLeft = &FChartPlotLeft;
  if (!options.LogarithmicCost && !options.AxisTitles && !options.FittedAxes) {
    FChartPlotLeft = 30;  // the chart as designed
    search->PaintChart();
  } else {
    search->PaintChartOn(*ChartArea, options);
  }
}

QString TMainWindow::ChartReadout(const QPoint& at) const {
  const TSearch* search = CurrentSearch();
  if (!search) return QString();
  // The epoch first: the history copied after it holds every entry up to it.
  const int32_t epoch = search->Epoch();
  const TDataVector history = search->History();
  const int64_t entry = ChartEntryAt(ChartArea->width(), static_cast<int64_t>(history.size()),
                                     at.x(), ChartOptions(), FChartPlotLeft);
  if (entry < 0 || entry > epoch) return QString();
  const QString cost = QString::number(static_cast<double>(history[entry]), 'g', 10);
  // Entry 0 is the start; entry e + 1 the best after epoch e.
  return entry == 0 ? "Start: cost " + cost : QString("Epoch %1: cost %2").arg(entry).arg(cost);
}

void TMainWindow::ShowChartReadout(const QPoint& at, const QPoint& globalAt) {
  const QString readout = ChartReadout(at);
  if (readout.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(globalAt, readout, ChartArea);
  }
}

void TMainWindow::SearchEnded() {
  // Every report of the search came before this notice: the log takes its last lines now.
  StopFrames();
  if (FController.Connected()) FController.Control().SearchEnded();
  ChartArea->update();
  // The log holds the error too, but a line among hundreds is easily missed. The box opens from
  // the event loop: the search thread is still waiting for this notice to be taken.
  // A search that could not begin has had its box already, as the start's error.
  // A kernel ended because the user insisted on a cancel is what was asked for, not an error
  // (the log says how it ended).
  const bool userEndedKernel = FCancelsWhileRunning > 1;
  FCancelsWhileRunning = 0;
  HintPanel->clear();
  HintPanel->setToolTip(QString());
  if (const TSearch* search = CurrentSearch()) {
    const TSearchOutcome outcome = search->Outcome();
    const bool userCancel = userEndedKernel && outcome.Kind == TOutcomeKind::KernelError;
    if (!outcome.Ended() && outcome.Kind != TOutcomeKind::BadSetup && !userCancel) {
      const QString error = ToQString(outcome.Message);
      QTimer::singleShot(0, this, [this, error] { ShowSearchError(error); });
    }
    // A search that went its way to the end shows it done.
    if (outcome.Ended() && outcome.Kind != TOutcomeKind::Cancelled) {
      ProgressBar->setValue(ProgressBar->maximum());
    }
  }
  emit SearchFinished();
}

void TMainWindow::ShowSearchError(const QString& error) {
  FController.ShowErrorMessage("The search ended with an error:\n" + error);
}

// The reports of the search thread (log lines, progress, time of arrival, chart: one to three an
// epoch) are served in slices of the event loop. A fast search would have the log lay out its new
// lines and the chart paint its whole history after every epoch, many times slower in the
// window than without one: while a search runs, both take what came once a frame. Qt merges
// the repaints those ask for into one per pass of the event loop.
void TMainWindow::StartFrames() {
  const TSearch* search = CurrentSearch();
  if (search == nullptr || search->Finished()) return;
  FLogList->SetBatching(true);
  ChartArea->SetPaced(true);
  FChartHasHistory = false;
  FFrameTimer->start();
}

// The last reports of the search are shown at once.
void TMainWindow::StopFrames() {
  FFrameTimer->stop();
  FLogList->SetBatching(false);
  ChartArea->SetPaced(false);
}

void TMainWindow::PaintFrame() {
  FLogList->FlushBatch();
  // The axes come as soon as the search has its history, not with its first epoch (a kernel
  // may take long over the starting point).
  if (!FChartHasHistory) {
    const TSearch* search = CurrentSearch();
    FChartHasHistory = search != nullptr && search->History().size() > 1;
    if (FChartHasHistory) ChartArea->update();
  }
  ChartArea->FlushRepaint();
}

void TMainWindow::ShowHelp(const QString& section) {
  const QString fileName = HelpFileName(HelpFolder);
  if (!QFile::exists(fileName)) return;
  // A window of its own, not one of the main window's: the setup dialog, modal to the main
  // window, must not block the manual it opens.
  if (!FHelpViewer) FHelpViewer = std::make_unique<THelpViewer>();
  if (!FHelpViewer->ShowFile(fileName, section)) return;
  FHelpViewer->show();
  FHelpViewer->raise();
  FHelpViewer->activateWindow();
}

void TMainWindow::ShowArchivePicture() {
  if (!FArchivePicture) FArchivePicture = std::make_unique<TArchivePictureDialog>(this);
  const std::string archive =
      FController.Connected() ? FController.Control().Settings().Economy.Archive : std::string();
  FArchivePicture->ShowArchive(archive);
  FArchivePicture->show();
  FArchivePicture->raise();
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (FController.Starting()) {
    // The start is still on the call stack (it lets events through while the kernel starts);
    // the window closes as soon as it has returned.
    FCloseWhenStarted = true;
    event->ignore();
    return;
  }
  // No question: a running search is told to stop after its epoch and waited for, while its
  // last reports are still served; its results are flushed when the search goes.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (FController.Connected()) FController.Control().DestroySession();
  QApplication::restoreOverrideCursor();
  if (FHelpViewer) FHelpViewer->close();
  ui_memory::SetWindowGeometry(saveGeometry());
  ui_memory::SetSplitterState(ChartLogSplitter->saveState());
  event->accept();
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty() && FController.DoOpenConfig->isEnabled()) {
    event->acceptProposedAction();
  }
}

void TMainWindow::dropEvent(QDropEvent* event) {
  const QString fileName = DroppedFile(event->mimeData());
  if (fileName.isEmpty()) return;
  event->acceptProposedAction();
  if (!LooksLikeConfiguration(fileName)) {
    FController.ShowErrorMessage("'" + fileName +
                                 "' is no Kalibrix configuration: it has neither a [CostFunction] "
                                 "nor a [Solver] section.");
    return;
  }
  FController.OpenConfigurationFile(fileName);
}
