#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "DataModule.h"
#include "HelpViewer.h"
#include "QtDispatcher.h"
#include "QtDisplays.h"
#include "Version.h"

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

// A button that follows its command's enabled state and runs it when clicked; the caption is
// the button's own short text, not the command's.
QPushButton* MakeCommandButton(const QString& caption, QAction* action, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setFixedSize(75, 25);
  button->setEnabled(action->isEnabled());
  QObject::connect(action, &QAction::changed, button,
                   [button, action] { button->setEnabled(action->isEnabled()); });
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  return button;
}

}  // namespace

QString MainWindowCaption(const QString& programVersion) {
  const QString version = programVersion.trimmed();
  return version.isEmpty() ? QString("Kalibrix") : "Kalibrix - v" + version;
}

TmainDlg::TmainDlg(TDataModule1& dataModule, QWidget* parent)
    : QMainWindow(parent),
      FDataModule(dataModule),
      FDispatcher(new TQtDispatcher),
      FFrameTimer(new QTimer(this)) {
  setWindowTitle("Kalibrix");
  HelpFolder = QCoreApplication::applicationDirPath();
  BuildCentralArea();
  BuildStatusBar();
  BuildMenus();
  ReadProgramVersion();
  StatePanel->setText("ready.");

  FLogList = std::make_unique<TQtLogList>(ListBox2);
  FProgressBar = std::make_unique<TQtProgressBar>(ProgressBar1);
  FStatePanel = std::make_unique<TQtTextPanel>(StatePanel);
  FEtaPanel = std::make_unique<TQtTextPanel>(EtaPanel);

  FFrameTimer->setInterval(kFrameIntervalMs);
  connect(FFrameTimer, &QTimer::timeout, this, &TmainDlg::PaintFrame);

  PaintBox1->OnPaint = [this] { PaintChart(); };
  connect(&FDataModule, &TDataModule1::SolverChanged, PaintBox1, qOverload<>(&QWidget::update));
  connect(&FDataModule, &TDataModule1::StartFinished, this, [this] {
    StartFrames();
    // A close asked for while the start was being prepared is carried out now.
    if (FCloseWhenStarted) QTimer::singleShot(0, this, &QWidget::close);
  });

  // The client area (chart, log, buttons, status bar) is the designed size; the menu bar comes
  // on top of it.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

TmainDlg::~TmainDlg() {
  // The search control still points at this window's displays: it goes first, stopping a
  // search that may still run.
  FDataModule.Disconnect();
}

void TmainDlg::BuildCentralArea() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  PaintBox1 = new TQtPaintBox(central);
  PaintBox1->setObjectName("PaintBox1");
  PaintBox1->setMinimumHeight(kMinChartHeight);
  PaintBox1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  layout->addWidget(PaintBox1, 1);

  ListBox2 = new QListWidget(central);
  ListBox2->setObjectName("ListBox2");
  ListBox2->setFixedHeight(kLogHeight);
  ListBox2->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(ListBox2);

  Panel1 = new QWidget(central);
  Panel1->setObjectName("Panel1");
  Panel1->setFixedHeight(kButtonPanelHeight);
  layout->addWidget(Panel1);
  BuildButtons();

  setCentralWidget(central);
}

void TmainDlg::BuildButtons() {
  // Right-anchored: left edges 238, 319 and 400 in a 486 wide panel, 6 pixels apart.
  auto* layout = new QHBoxLayout(Panel1);
  layout->setContentsMargins(0, 8, kClientWidth - 475, 8);
  layout->setSpacing(6);
  layout->addStretch(1);
  Button3 = MakeCommandButton("Cancel", FDataModule.DoCancelSearch, Panel1);
  Button1 = MakeCommandButton("Resume...", FDataModule.DoResumeSearch, Panel1);
  Button2 = MakeCommandButton("Start", FDataModule.DoStartSearch, Panel1);
  Button3->setObjectName("Button3");
  Button1->setObjectName("Button1");
  Button2->setObjectName("Button2");
  layout->addWidget(Button3);
  layout->addWidget(Button1);
  layout->addWidget(Button2);
}

void TmainDlg::BuildStatusBar() {
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(kStatusBarHeight);
  StatusBar1->setSizeGripEnabled(true);
  StatusBar1->setStyleSheet("QStatusBar::item { border: none; }");

  StatePanel = new QLabel("State", StatusBar1);
  StatePanel->setFixedWidth(kStatePanelWidth);
  StatusBar1->addWidget(StatePanel);

  // The progress bar sits inside the second panel, 2 pixels in from its edges.
  ProgressPanel = new QWidget(StatusBar1);
  ProgressPanel->setFixedWidth(kProgressPanelWidth);
  auto* progressLayout = new QHBoxLayout(ProgressPanel);
  progressLayout->setContentsMargins(2, 1, 2, 1);
  ProgressBar1 = new QProgressBar(ProgressPanel);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(kStatusBarHeight - 2);
  progressLayout->addWidget(ProgressBar1);
  StatusBar1->addWidget(ProgressPanel);

  EtaPanel = new QLabel("ETA: ---", StatusBar1);
  StatusBar1->addWidget(EtaPanel, 1);

  setStatusBar(StatusBar1);
}

void TmainDlg::BuildMenus() {
  FileMenu = menuBar()->addMenu("File");
  FileMenu->addAction(FDataModule.DoOpenConfig);
  FileMenu->addAction(FDataModule.DoSaveConfiguration);
  FileMenu->addAction(FDataModule.DoSaveConfigurationAs);
  FileMenu->addSeparator();

  CalculationMenu = menuBar()->addMenu("Calculation");
  CalculationMenu->addAction(FDataModule.DoShowSetupDlg);
  CalculationMenu->addSeparator();
  CalculationMenu->addAction(FDataModule.DoStartSearch);
  CalculationMenu->addAction(FDataModule.DoResumeSearch);
  CalculationMenu->addAction(FDataModule.DoCancelSearch);

  // A menu-bar item of its own, without sub-items.
  HelpItem = menuBar()->addAction("Help");
  connect(HelpItem, &QAction::triggered, this, &TmainDlg::ShowHelp);
}

void TmainDlg::ReadProgramVersion() {
  FProgramVersion = QString(::ProgramVersion).trimmed();
  setWindowTitle(MainWindowCaption(FProgramVersion));
}

TSearchDisplays TmainDlg::Displays() {
  TSearchDisplays displays;
  displays.StatePanel = FStatePanel.get();
  displays.LogBox = FLogList.get();
  displays.ChartBox = PaintBox1;
  displays.ProgressBar = FProgressBar.get();
  displays.EtaPanel = FEtaPanel.get();
  displays.MainWindow = this;
  displays.Dispatcher = FDispatcher.get();
  return displays;
}

QString TmainDlg::ConfigFileName() const {
  return FDataModule.Connected() ? ToQString(FDataModule.Control().ConfigFileName()) : QString();
}

TSearchSession* TmainDlg::CurrentSession() const {
  return FDataModule.Connected() ? FDataModule.Control().CurrentSession() : nullptr;
}

QString TmainDlg::StateText() const { return StatePanel->text(); }

void TmainDlg::PaintChart() {
  if (TSearchSession* session = CurrentSession()) session->PaintChart();
}

void TmainDlg::SearchEnded() {
  if (FDataModule.Connected()) FDataModule.Control().SearchEnded();
  PaintBox1->update();
  StopFrames();
  emit SearchFinished();
}

// Every report of the search thread (log line, progress, time of arrival, chart: five to seven
// an epoch) is a pass of the event loop, and Qt repaints the changed widgets after each pass:
// thousands of repaints a second, which made a fast search many times slower in the window than
// without one. Qt asks for a repaint of the window's widgets with one UpdateRequest event to the
// window; while a search runs, that request waits for the frame timer. Exposes and resizes are
// thereby shown within one frame, and the window keeps answering clicks meanwhile.
bool TmainDlg::event(QEvent* event) {
  if (event->type() == QEvent::UpdateRequest && FFrameTimer->isActive()) {
    FFrameDue = true;
    return true;
  }
  return QMainWindow::event(event);
}

void TmainDlg::StartFrames() {
  const TSearchSession* session = CurrentSession();
  if (session != nullptr && !session->Finished()) FFrameTimer->start();
}

// The last reports of the search are shown at once.
void TmainDlg::StopFrames() {
  FFrameTimer->stop();
  PaintFrame();
}

void TmainDlg::PaintFrame() {
  if (!FFrameDue) return;
  FFrameDue = false;
  QEvent request(QEvent::UpdateRequest);
  QMainWindow::event(&request);
}

void TmainDlg::ShowHelp() {
  const QString fileName = HelpFileName(HelpFolder);
  if (!QFile::exists(fileName)) return;
  if (!FHelpViewer) FHelpViewer = new THelpViewer(this);
  if (!FHelpViewer->ShowFile(fileName)) return;
  FHelpViewer->show();
  FHelpViewer->raise();
}

void TmainDlg::closeEvent(QCloseEvent* event) {
  if (FDataModule.Starting()) {
    // The start is still on the call stack (it lets events through while the kernel starts);
    // the window closes as soon as it has returned.
    FCloseWhenStarted = true;
    event->ignore();
    return;
  }
  // No question: a running search is told to stop after its epoch and waited for, while its
  // last reports are still served; its results are flushed when the search goes.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (FDataModule.Connected()) FDataModule.Control().DestroySession();
  QApplication::restoreOverrideCursor();
  if (FHelpViewer) FHelpViewer->close();
  event->accept();
}
