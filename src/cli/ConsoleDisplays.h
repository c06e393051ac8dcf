#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "solver/Displays.h"

// How often, at most, the console redraws its live line and writes the log lines it holds.
inline constexpr std::chrono::milliseconds kConsoleRefreshInterval{50};

// The live line for a terminal `columns` wide: the pending log line, then the progress bar with
// its percentage (none below 1 %) and the time of arrival (none when empty), two spaces apart. It
// stays within `columns` - 1 so that it never wraps: the pending line is shortened (ending in
// "...") and the bar narrowed or left out before the percentage or the time of arrival is cut.
std::string FitLiveLine(const std::string& pending, int32_t percent, const std::string& eta,
                        size_t columns);

// The console as the main window of a search: the log goes to stdout, progress and the estimated
// time of arrival to stderr.
//
// A log line that the search may still overwrite (its live status line) is printed on stdout only
// once it is final, so a file or pipe receives exactly the lines the log list ends up with. On a
// terminal the live line is redrawn in place instead: the pending log line when stdout is a
// terminal, followed by the progress bar and the time of arrival when stderr is one.
//
// A search reports thousands of times a second, far more than anyone can read: final lines are
// held and written, and the live line redrawn, at most once per refresh interval (when a report
// comes after the interval has passed, or when Refresh is called), and at once by Flush, ClearLive
// and PrintError. Safe to use from several threads.
class TConsoleScreen {
 public:
  // `out` takes the log, `err` the live line; the terminal flags say which of them is one.
  TConsoleScreen(std::FILE* out, std::FILE* err, bool outIsTerminal, bool errIsTerminal, bool quiet,
                 std::chrono::milliseconds refreshInterval = kConsoleRefreshInterval);
  TConsoleScreen(const TConsoleScreen&) = delete;
  TConsoleScreen& operator=(const TConsoleScreen&) = delete;

  // A final log line.
  void PrintLine(const std::string& line);
  // The live parts.
  void SetPending(const std::string& text);
  void SetProgress(int32_t percent);  // below 0: no bar
  void SetEta(const std::string& text);
  // Writes the held lines and redraws the live line if the refresh interval has passed since
  // the last time: the runner calls it a few times a second, so that the last reports before a
  // pause are shown too.
  void Refresh();
  // The same at once.
  void Flush();
  // Removes the live line from the terminal (before a question or an error message).
  void ClearLive();
  // Writes a message line to stderr, past the live line.
  void PrintError(const std::string& message);
  // The same without waiting for the other threads' output, which a standard output nobody
  // reads may hold up for good: for the last words of a runner that ends anyway.
  void PrintErrorNow(const std::string& message);

 private:
  using TClock = std::chrono::steady_clock;

  // All called with FMutex held.
  std::FILE* LiveStream() const;  // null when no terminal shows the live line
  std::string LiveText(size_t columns) const;
  void RefreshIfDue();
  void FlushNow();
  void WriteHeld();
  void DrawLive();
  void EraseLive();

  std::mutex FMutex;
  std::FILE* FOut;
  std::FILE* FErr;
  bool FOutIsTerminal;
  bool FErrIsTerminal;
  bool FQuiet;
  std::chrono::milliseconds FRefreshInterval;
  TClock::time_point FLastRefresh;  // at first one interval ago: the first report shows at once
  std::string FHeld;                // final lines not yet written
  std::string FPending;
  int32_t FPercent = -1;
  std::string FEta;
  std::string FLiveShown;  // the live line as the terminal shows it; empty: none
};

// The log list on the console: every line but the last is final and printed; the last one stays
// pending (the search may replace or delete it) until another line follows or Finish is called.
// Only the last line is kept: the lines before it are printed already. Safe to use from several
// threads.
class TConsoleLog : public TLogList {
 public:
  explicit TConsoleLog(TConsoleScreen& screen) : FScreen(screen) {}

  void AddLine(const std::string& text) override;
  void ReplaceLastLine(const std::string& text) override;
  void DeleteLastLine() override;
  void Clear() override;
  // Left out: standard output carries the search log alone, so that scripts reading it see only
  // log lines; the runner prints the summary on standard error.
  void AddSummaryLine(const std::string&) override {}

  // Prints the pending last line and writes everything held: the log has ended.
  void Finish();

 private:
  void ShowPending();  // called with FMutex held

  std::mutex FMutex;
  TConsoleScreen& FScreen;
  std::size_t FCount = 0;     // lines in the log
  std::string FLast;          // the text of the last line
  bool FLastPrinted = false;  // the last line has been printed (it became final once)
};

// The progress bar, 0..100, drawn on the live line.
class TConsoleProgressBar : public TProgressBar {
 public:
  explicit TConsoleProgressBar(TConsoleScreen& screen) : FScreen(screen) {}
  int32_t Min() const override { return 0; }
  int32_t Max() const override { return 100; }
  void SetPosition(int32_t position) override;
  int32_t Position() const { return FPosition; }

 private:
  TConsoleScreen& FScreen;
  std::atomic<int32_t> FPosition{0};
};

// The time-of-arrival panel, shown on the live line.
class TConsoleEtaPanel : public TTextPanel {
 public:
  explicit TConsoleEtaPanel(TConsoleScreen& screen) : FScreen(screen) {}
  void SetText(const std::string& text) override { FScreen.SetEta(text); }

 private:
  TConsoleScreen& FScreen;
};
