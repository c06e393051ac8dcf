#pragma once

#include <QMainWindow>
#include <QString>
#include <memory>

#include "solver/Chart.h"
#include "solver/Displays.h"

class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QListWidget;
class TLogListTools;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStatusBar;
class QTimer;
class QWidget;
class TAppController;
class TArchivePictureDialog;
class THelpViewer;
class TQtDispatcher;
class TQtLogList;
class TQtPaintBox;
class TQtProgressBar;
class TQtTextPanel;
class TSearch;
class TSearchSession;
struct TSearchDisplays;

// The application's main window: the chart of the current search, the log, the command
// buttons, the status bar (state text, progress bar, estimated time of arrival) and the main
// menu. It holds no search logic: buttons and menu items run the controller's commands; the
// window only shows what a search reports and tells the controller when a search has ended.
class TMainWindow : public QMainWindow, public TMainWindowLink {
  Q_OBJECT

 public:
  // The controller must exist first: buttons and menu items are bound to its actions.
  explicit TMainWindow(TAppController& controller, QWidget* parent = nullptr);
  ~TMainWindow() override;

  // The displays a search writes to, for the controller's search control.
  TSearchDisplays Displays();

  // The values the rest of the program shares through the main window.
  const QString& ProgramVersion() const { return FProgramVersion; }
  QString ConfigFileName() const;
  TSearchSession* CurrentSession() const;  // the current search when it is a single one
  TSearch* CurrentSearch() const;

  // The end-of-search notice, delivered on the user-interface thread: unlock, "ready.".
  void SearchEnded() override;

  // "Help": shows the user manual in the built-in viewer, at a section (an anchor of the manual)
  // when one is given; nothing when the manual is not there. It is looked for as
  // Documentation/Kalibrix.hlp beside the program, then where an installation puts it.
  void ShowHelp(const QString& section = QString());
  // The folder the program is in, for finding the manual; a test may set another.
  QString HelpFolder;
  THelpViewer* HelpViewer() const { return FHelpViewer.get(); }

  // The picture of the configured evaluation archive, in a window of its own (made once).
  void ShowArchivePicture();
  TArchivePictureDialog* ArchivePicture() const { return FArchivePicture.get(); }

  // The state text of the first status panel.
  QString StateText() const;

  // The controls.
  QSplitter* ChartLogSplitter;  // the chart above the log; the user drags the share
  TQtPaintBox* ChartArea;
  QListWidget* LogBox;
  QWidget* ButtonPanel;
  QPushButton* ResumeButton;  // "Resume..."
  QPushButton* StartButton;   // "Start"
  QPushButton* CancelButton;  // "Cancel"
  QStatusBar* StatusBar;
  QLabel* StatePanel;      // panel 0
  QWidget* ProgressPanel;  // panel 1
  QProgressBar* ProgressBar;
  QLabel* EtaPanel;   // panel 2
  QLabel* HintPanel;  // what a key does now, such as a second Esc
  QMenu* FileMenu;
  QMenu* CalculationMenu;
  QMenu* ViewMenu;
  QAction* HelpItem;
  QAction* ExitItem;             // File → Exit
  QAction* LogarithmicCostItem;  // View → cost axis in decades
  QAction* AxisTitlesItem;       // View → axis titles
  QAction* FittedAxesItem;       // View → axes fitted to the window
  QAction* ArchivePictureItem;   // View → the evaluation archive's picture
  TLogListTools* LogTools;

  // The recent configurations' items in the File menu, newest first.
  QList<QAction*> RecentItems() const { return FRecentItems; }
  // The readout the chart shows for the mouse at a point of the chart area; empty where no
  // epoch is drawn.
  QString ChartReadout(const QPoint& at) const;

 signals:
  // Emitted after the controller has handled the end of a search.
  void SearchFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A configuration file dropped on the window is opened.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildCentralArea();
  void BuildButtons();
  void BuildStatusBar();
  void BuildMenus();
  void ReadProgramVersion();
  void UpdateRecentItems();
  void ShowSearchError(const QString& error);
  void PaintChart();
  void ShowChartReadout(const QPoint& at, const QPoint& globalAt);
  TChartOptions ChartOptions() const;
  // The title names the configuration, marked while it has unsaved changes.
  void UpdateTitle();
  // A configuration was opened: the status line and the log say which.
  void ShowOpenedConfiguration();
  // The cancel command while a search runs: the status line tells what another Esc does.
  void ShowCancelHint();
  // While a search runs, the log and the chart take its reports at a frame rate rather than
  // after every report of the search thread.
  void StartFrames();
  void StopFrames();
  void PaintFrame();

  TAppController& FController;
  QString FProgramVersion;
  std::unique_ptr<TQtDispatcher> FDispatcher;
  std::unique_ptr<TQtLogList> FLogList;
  std::unique_ptr<TQtProgressBar> FProgressBar;
  std::unique_ptr<TQtTextPanel> FStatePanel;
  std::unique_ptr<TQtTextPanel> FEtaPanel;
  std::unique_ptr<THelpViewer> FHelpViewer;
  std::unique_ptr<TArchivePictureDialog> FArchivePicture;
  QTimer* FFrameTimer = nullptr;
  bool FCloseWhenStarted = false;
  int FCancelsWhileRunning = 0;
  int32_t FChartPlotLeft = 30;    // where the last painting put the cost axis
  bool FChartHasHistory = false;  // the running search's chart has been painted with axes
  QAction* FRecentSeparator = nullptr;
  QList<QAction*> FRecentItems;
};

// "Kalibrix", plus " - v" and the version when there is one.
QString MainWindowCaption(const QString& programVersion);
