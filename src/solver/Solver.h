#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/CostFunctionEvaluator.h"  // TCostFunctionEvaluator, TCostFunction, TKernelInterface
#include "model/DataStructures.h"
#include "platform/Formatting.h"
#include "platform/Thread.h"
#include "solver/Displays.h"

class TResultWriter;

// The base of the search algorithms. One solver is one search: it owns the search thread, the
// parameter ranges, the cost function evaluator and the result writer, keeps the cost history
// the chart draws, and reports progress to the main window from the search thread.
//
// Life: constructed (thread suspended) on the user-interface thread, Configure'd, bound to the
// displays, Start'ed; the object outlives its thread so that the chart can still be painted;
// destroying it stops a running search first.
//
// Derived classes: call StopThread() first in the destructor of every class that adds fields
// the search thread uses (the thread must be gone before they are).
class TSolver : public TThread {
 public:
  // A search on a kernel file: reads the parameter definition file, creates the evaluator
  // (starting or loading the kernel), creates the result writer (rewriting the result file) and
  // records the kernel's host name and application version in it. Errors propagate; what was
  // already created is released again.
  TSolver(const std::string& kernelFileName, const std::string& staticArguments,
          TKernelInterface kernelInterface, const std::string& paramDefinitionFileName,
          const std::string& resultFileName, const std::string& appVersion,
          TMainWindowLink* mainWindow);
  // A search on a cost function inside this process (tests and benchmarks). The ranges are
  // copied; the kernel comment lines of the result file are "?".
  TSolver(const TParametersRange& ranges, TCostFunction costFunction,
          const std::string& resultFileName, const std::string& appVersion,
          TMainWindowLink* mainWindow);
  // Stops a running search (terminate, run a never-started thread so that its body is skipped,
  // wait while serving the dispatcher), then releases the evaluator, then flushes and releases
  // the result writer.
  ~TSolver() override;

  // The run parameters, set after construction and before Start: the epoch limit, the direction
  // and a start point. The simplex solvers ignore the start point.
  virtual void Configure(int32_t epochLimit, bool minimise, const TDataVector& startPoint) = 0;

  // The four window references; any may be null (its reports are then skipped). Set before
  // Start, together with the dispatcher (SetDispatcher) they are served through.
  void BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                    TTextPanel* etaPanel);

  // "Cancel search": the search ends after its running epoch. Never waits.
  void CancelSearch() { Terminate(); }
  // Ends a hung pipe kernel at once, from any thread: the running evaluation fails and the
  // search ends with that error. Nothing happens for other kinds of kernel.
  void AbortKernel();

  // Draws the chart on FChartBox, holding the history still meanwhile. User-interface thread.
  void PaintChart();

  // Read access for search control, the runner and tests.
  int32_t ParameterCount() const { return FParameterCount; }
  const TParametersRange& Ranges() const { return FRanges; }
  TDataVector History() const;  // a copy, safe while the search runs
  int32_t Epoch() const;
  long double ChartMin() const { return FChartMin; }
  long double ChartMax() const { return FChartMax; }
  double Eps() const { return FEps; }
  // The text of the error that ended the search; empty when none did.
  std::string SearchError() const;

  // Machine epsilon of double arithmetic by W. J. Cody's MACHAR (2^-52 with IEEE doubles).
  static double MachineEpsilon();

 protected:
  // Reporting operations of the search thread: each is carried out on the user-interface
  // thread and waits for it. A report whose display is not bound does nothing.
  void Log(const std::string& text, bool newLine);
  void DeleteLastLogLine();
  void SetProgress(double fraction);
  void SetEta(const std::string& text);
  void RedrawChart();

  // FHistory and FEpoch are read by the chart painting on the user-interface thread while the
  // search thread writes them: write them only through these three.
  void InitHistory(int32_t epochLimit);  // epochLimit + 1 entries, all 0
  void SetHistoryEntry(int32_t index, long double cost);
  void SetEpoch(int32_t epoch);

  // Pieces of the epoch report.
  // Date and time, the label (": POS: (" or ": NEW POS: ("), the coordinates in fixed notation
  // with two decimals each followed by "|" with the last character turned into ")", then
  // " Val: " and the cost.
  std::string PositionLine(const std::string& label, const TDataVector& point,
                           long double cost) const;
  // Progress (epoch + 1) / epochLimit and, after epoch 0, the estimated time of arrival.
  void ReportProgressAndEta(int32_t epoch, int32_t epochLimit, TDateTime start);
  // The result line: each coordinate in general text and a tab, then the cost.
  void AddResultLine(const TDataVector& point, long double cost);
  // After the epoch loop: flush the results, reset the progress bar, clear the ETA.
  void FinishSearchLoop();

  // Thread body frame: runs the search, then the end-of-search sequence (54 hyphens, the time
  // with ": SEARCH TERMINATED", the main window notified synchronously). An error that ends the
  // search is logged as one line first and the buffered result lines are flushed at once.
  void RunSearchAndEnd(const std::function<void()>& search);

  // Evaluates a point with the sign factor FSign (the value the search minimises).
  long double EvaluateSigned(const TDataVector& point);

  // Stops a running thread as the destructor does; safe to call more than once.
  void StopThread();

  TMainWindowLink* FMainWindow = nullptr;
  int32_t FParameterCount = 0;
  TParametersRange FRanges;
  TPaintBox* FChartBox = nullptr;
  std::unique_ptr<TCostFunctionEvaluator> FEvaluator;
  TDataVector FHistory;  // true costs: [0] the start, [e + 1] the best after epoch e
  long double FChartMin = 0.0L;
  long double FChartMax = 0.0L;
  TLogList* FLogBox = nullptr;
  std::unique_ptr<TResultWriter> FResultWriter;
  TProgressBar* FProgressBar = nullptr;
  int32_t FEpoch = 0;
  TTextPanel* FEtaPanel = nullptr;
  std::string FMessage;
  bool FNewLine = false;
  double FProgress = 0.0;
  double FEps = 0.0;
  // +1 when minimising, -1 when maximising; every evaluation is multiplied by it.
  long double FSign = 1.0L;

 private:
  void CreateResultWriter(const std::string& resultFileName, const std::string& appVersion);
  void ReportSearchError(const std::exception_ptr& error);
  void LogErrorLine(const std::string& text);
  void EndOfSearch();
  void ReleaseOwned();

  mutable std::mutex FHistoryMutex;  // guards FHistory, FEpoch and FSearchError
  std::string FSearchError;
  // Set by AbortKernel, so the error the ended kernel causes says what happened.
  std::atomic<bool> FKernelAborted{false};
};

// The end-of-search separator line: 54 hyphens.
inline const std::string kSearchSeparator(54, '-');
