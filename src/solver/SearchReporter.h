#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Formatting.h"
#include "platform/Thread.h"
#include "solver/Chart.h"
#include "solver/Displays.h"
#include "solver/Search.h"

class TResultWriter;

// What one search shows and writes: its log lines, progress bar, time of arrival and chart on
// the displays, its result file, and the cost history the chart draws.
//
// Threads: the reports come from the search thread and are posted through the dispatcher of
// `thread` without waiting, in order, each owning copies of what it shows; a report that would
// show what the display already shows is not posted at all. History, Epoch, PaintChart,
// PaintChartOn, PendingResultLines and FlushResults may be called from any thread while the
// search runs.
class TSearchReporter {
 public:
  // thread: the search's, whose dispatcher serves the displays. epochLimit: the history's size
  // and the progress bar's end.
  TSearchReporter(TThread& thread, int32_t epochLimit);
  // Flushes what the result file still lacks; an error here has nowhere left to go.
  ~TSearchReporter();
  TSearchReporter(const TSearchReporter&) = delete;
  TSearchReporter& operator=(const TSearchReporter&) = delete;

  // Any may be null (its reports are skipped). Before the search thread starts.
  void BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                    TTextPanel* etaPanel);
  bool HasLog() const { return FLogBox != nullptr; }

  // --- the log ---
  // A new line (newLine) or a new text for the last one, the live status line.
  void Log(std::string text, bool newLine);
  // A line that stays, put above the live status line so that the next status does not
  // overwrite it.
  void LogAboveStatusLine(const std::string& text);
  void DeleteLogLine();
  // The closing summary's lines, handed over and waited for.
  void LogSummary(const std::vector<std::string>& lines);
  // An epoch's position line: the time, the label, the coordinates and the cost.
  std::string PositionLine(const std::string& label, const TDataVector& point, long double cost);

  // --- progress and time of arrival ---
  void SetProgress(double fraction);
  void SetEta(const std::string& text);
  // After epoch `epoch` (0-based) of a search begun at `start`.
  void ReportProgressAndEta(int32_t epoch, TDateTime start);

  // --- the history and the chart ---
  void InitHistory();
  void SetHistoryEntry(int32_t index, long double cost);
  void SetEpoch(int32_t epoch, long double cost);  // the epoch done and its history entry
  TDataVector History() const;                     // a copy
  int32_t Epoch() const;
  void RedrawChart();
  // User-interface thread.
  void PaintChart();
  void PaintChartOn(TPaintBox& box, const TChartOptions& options) const;

  // --- the result file ---
  // Creates the result writer (the file is rewritten with its header, see TResultWriter), with
  // room for `lines` pending lines; logs a warning when the earlier content could not be kept.
  void OpenResultFile(const std::string& path, const TParametersRange& ranges,
                      const std::string& appVersion, int64_t lines);
  bool ResultFileOpen() const;
  void AddResultComment(const std::string& text);
  void AddResultLine(std::string line);
  // Raises when the pending lines cannot be written.
  void FlushResultFile();
  // The same where an error has nowhere left to go (the search reported every error it met).
  void FlushQuietly() noexcept;
  int PendingResultLines() const;
  std::vector<TPendingResults> PendingResults() const;
  bool FlushResults(const std::atomic<bool>* cancel, std::chrono::steady_clock::time_point deadline,
                    const std::function<void(const std::string&)>& onFailure);

 private:
  // DateTimeText of the last time asked for, kept while the time stays in one millisecond.
  class TTimeText {
   public:
    const std::string& Of(TDateTime when);

   private:
    bool FKnown = false;
    std::chrono::sys_time<std::chrono::milliseconds> FMillisecond;
    std::string FText;
  };

  TThread& FThread;
  const int32_t FEpochLimit;

  TPaintBox* FChartBox = nullptr;
  TLogList* FLogBox = nullptr;
  TProgressBar* FProgressBar = nullptr;
  TTextPanel* FEtaPanel = nullptr;
  std::string FStatusLine;  // the log's last line as this search last set it
  bool FStatusLineKnown = false;
  // What the displays were last told; a report that would change nothing is not posted.
  std::pair<int32_t, int32_t> FProgressRange{0, 0};  // the bar's minimum and maximum
  std::optional<int32_t> FShownProgress;
  std::optional<std::string> FShownEta;
  std::atomic<bool> FChartRedrawPending{false};
  TTimeText FNowText;  // the position lines' time
  TTimeText FEtaText;

  mutable std::mutex FMutex;  // guards FHistory, FEpoch and the FResultWriter pointer
  TDataVector FHistory;       // true costs: [0] the start, [e + 1] the best after epoch e
  int32_t FEpoch = 0;
  long double FChartMin = 0.0L;
  long double FChartMax = 0.0L;
  std::unique_ptr<TResultWriter> FResultWriter;
};
