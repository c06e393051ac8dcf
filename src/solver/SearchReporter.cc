#include "solver/SearchReporter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "files/FileExport.h"

TSearchReporter::TSearchReporter(TThread& thread, int32_t epochLimit)
    : FThread(thread), FEpochLimit(epochLimit) {}

TSearchReporter::~TSearchReporter() { FlushQuietly(); }

void TSearchReporter::FlushQuietly() noexcept {
  if (!ResultFileOpen()) return;
  try {
    FResultWriter->Flush();
  } catch (const std::exception&) {
    // Nowhere left to report it: the search already reported every error it met.
  }
}

void TSearchReporter::BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                                   TTextPanel* etaPanel) {
  FChartBox = chartBox;
  FLogBox = logBox;
  FProgressBar = progressBar;
  FEtaPanel = etaPanel;
  // Read here, on the user-interface thread: the search thread then tells a position that
  // changes the bar from one that does not without asking the bar.
  if (FProgressBar != nullptr) FProgressRange = {FProgressBar->Min(), FProgressBar->Max()};
}

// --- the log ------------------------------------------------------------------------------------

void TSearchReporter::Log(std::string text, bool newLine) {
  if (FLogBox == nullptr) return;
  FStatusLine = text;
  FStatusLineKnown = true;
  FThread.Dispatcher().Post([logBox = FLogBox, text = std::move(text), newLine] {
    if (newLine) {
      logBox->AddLine(text);
    } else {
      logBox->ReplaceLastLine(text);
    }
  });
}

void TSearchReporter::LogAboveStatusLine(const std::string& text) {
  if (!FStatusLineKnown) {
    Log(text, true);
    return;
  }
  const std::string status = FStatusLine;
  Log(text, false);
  Log(status, true);
}

void TSearchReporter::DeleteLogLine() {
  if (FLogBox == nullptr) return;
  FStatusLineKnown = false;
  FThread.Dispatcher().Post([logBox = FLogBox] { logBox->DeleteLastLine(); });
}

void TSearchReporter::LogSummary(const std::vector<std::string>& lines) {
  if (FLogBox == nullptr) return;
  FThread.Synchronize([this, &lines] {
    for (const std::string& line : lines) FLogBox->AddSummaryLine(line);
  });
}

const std::string& TSearchReporter::TTimeText::Of(TDateTime when) {
  // The text names the second, and the millisecond only tells whether it is midnight exactly:
  // within one millisecond it cannot change.
  const auto millisecond = std::chrono::floor<std::chrono::milliseconds>(when);
  if (!FKnown || millisecond != FMillisecond) {
    FText = DateTimeText(when, CurrentLocale());
    FMillisecond = millisecond;
    FKnown = true;
  }
  return FText;
}

std::string TSearchReporter::PositionLine(const std::string& label, const TDataVector& point,
                                          long double cost) {
  const char separator = CurrentLocale().DecimalSeparator;
  std::string line = FNowText.Of(Now());
  line += label;
  for (const long double coordinate : point) {
    line += FixedText(coordinate, separator);
    line += '|';
  }
  line.back() = ')';
  line += " Val: ";
  line += FixedText(cost, separator);
  return line;
}

// --- progress and time of arrival ---------------------------------------------------------------

void TSearchReporter::SetProgress(double fraction) {
  if (FProgressBar == nullptr) return;
  // llrint rounds halves to even.
  const auto position =
      static_cast<int32_t>(std::llrint((FProgressRange.second - FProgressRange.first) * fraction) +
                           FProgressRange.first);
  if (position == FShownProgress) return;
  FShownProgress = position;
  FThread.Dispatcher().Post([bar = FProgressBar, position] { bar->SetPosition(position); });
}

void TSearchReporter::SetEta(const std::string& text) {
  if (FEtaPanel == nullptr || text == FShownEta) return;
  FShownEta = text;
  FThread.Dispatcher().Post([panel = FEtaPanel, text] { panel->SetText(text); });
}

void TSearchReporter::ReportProgressAndEta(int32_t epoch, TDateTime start) {
  SetProgress(static_cast<double>(epoch + 1) / FEpochLimit);
  if (FEtaPanel == nullptr || epoch <= 0) return;
  // From the epoch index rather than the epochs done: the estimate leans late, which someone
  // waiting for a result prefers to one that leans early.
  const std::chrono::duration<long double, std::nano> elapsed = Now() - start;
  const auto eta = start + std::chrono::duration_cast<TDateTime::duration>(
                               elapsed * static_cast<long double>(FEpochLimit) / epoch);
  SetEta(FEtaText.Of(eta));
}

// --- the history and the chart ------------------------------------------------------------------
//
// The history is read by the chart painting on the user-interface thread while the search
// thread writes it: it is written only under the mutex.

void TSearchReporter::InitHistory() {
  std::lock_guard lock(FMutex);
  FHistory.assign(static_cast<size_t>(std::max<int64_t>(0, int64_t{FEpochLimit} + 1)), 0.0L);
}

void TSearchReporter::SetHistoryEntry(int32_t index, long double cost) {
  std::lock_guard lock(FMutex);
  FHistory.at(static_cast<size_t>(index)) = cost;
}

void TSearchReporter::SetEpoch(int32_t epoch, long double cost) {
  std::lock_guard lock(FMutex);
  FEpoch = epoch;
  FHistory.at(static_cast<size_t>(epoch) + 1) = cost;
}

TDataVector TSearchReporter::History() const {
  std::lock_guard lock(FMutex);
  return FHistory;
}

int32_t TSearchReporter::Epoch() const {
  std::lock_guard lock(FMutex);
  return FEpoch;
}

void TSearchReporter::RedrawChart() {
  if (FChartBox == nullptr) return;
  // One redraw waiting is enough: it draws the history as it is when it runs. Taking the flag
  // with an exchange makes the history written before the last request visible to it.
  if (FChartRedrawPending.exchange(true)) return;
  FThread.Dispatcher().Post([this] {
    FChartRedrawPending.exchange(false);
    if (!FChartBox->ScheduleRepaint()) PaintChart();
  });
}

void TSearchReporter::PaintChart() {
  if (FChartBox == nullptr) return;
  // The search thread may write the history meanwhile; it waits for the painting instead (only
  // for the moment of one write), which is cheaper than copying a long history every epoch.
  std::lock_guard lock(FMutex);
  ::PaintChart(*FChartBox, FHistory, FEpoch, FChartMin, FChartMax);
}

void TSearchReporter::PaintChartOn(TPaintBox& box, const TChartOptions& options) const {
  std::lock_guard lock(FMutex);
  long double chartMin = 0.0L;
  long double chartMax = 0.0L;
  ::PaintChart(box, FHistory, FEpoch, chartMin, chartMax, options);
}

// --- the result file ----------------------------------------------------------------------------

void TSearchReporter::OpenResultFile(const std::string& path, const TParametersRange& ranges,
                                     const std::string& appVersion, int64_t lines) {
  auto writer = std::make_unique<TResultWriter>(path, ParameterNamesText(ranges), appVersion);
  writer->SetBufferLimit(static_cast<int>(std::clamp<int64_t>(lines, 0, INT_MAX)));
  if (!writer->PreviousFailure().empty()) {
    Log(DateTimeText(Now(), CurrentLocale()) + ": WARNING: the earlier content of " + path +
            " is not kept: " + writer->PreviousFailure() + "; the search goes on",
        true);
  }
  std::lock_guard lock(FMutex);
  FResultWriter = std::move(writer);
}

bool TSearchReporter::ResultFileOpen() const {
  std::lock_guard lock(FMutex);
  return FResultWriter != nullptr;
}

// The writer, once made, lives as long as the reporter and is safe from two threads: only the
// pointer needs the mutex.
void TSearchReporter::AddResultComment(const std::string& text) { FResultWriter->AddComment(text); }

void TSearchReporter::AddResultLine(std::string line) { FResultWriter->AddLine(std::move(line)); }

void TSearchReporter::FlushResultFile() { FResultWriter->Flush(); }

int TSearchReporter::PendingResultLines() const {
  std::lock_guard lock(FMutex);
  return FResultWriter ? FResultWriter->PendingCount() : 0;
}

std::vector<TPendingResults> TSearchReporter::PendingResults() const {
  std::lock_guard lock(FMutex);
  if (!FResultWriter || FResultWriter->PendingCount() == 0) return {};
  return {{FResultWriter->FileName(), FResultWriter->PendingText()}};
}

bool TSearchReporter::FlushResults(const std::atomic<bool>* cancel,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::function<void(const std::string&)>& onFailure) {
  TResultWriter* writer = nullptr;
  {
    std::lock_guard lock(FMutex);
    writer = FResultWriter.get();
  }
  if (writer == nullptr) return true;
  return writer->FlushUntilWritten(cancel, deadline, TResultWriter::DefaultFlushInterval,
                                   onFailure);
}
