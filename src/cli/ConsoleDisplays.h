#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/Displays.h"

// The console as the main window of a search: the log goes to stdout, progress and the estimated
// time of arrival to stderr.
//
// A log line that the search may still overwrite (its live status line) is printed on stdout only
// once it is final, so a file or pipe receives exactly the lines the log list ends up with. On a
// terminal the live line is redrawn in place instead: the pending log line when stdout is a
// terminal, followed by the progress bar and the time of arrival when stderr is one.
class TConsoleScreen {
 public:
  // `out` takes the log, `err` the live line; the terminal flags say which of them is one.
  TConsoleScreen(std::FILE* out, std::FILE* err, bool outIsTerminal, bool errIsTerminal,
                 bool quiet);
  TConsoleScreen(const TConsoleScreen&) = delete;
  TConsoleScreen& operator=(const TConsoleScreen&) = delete;

  // A final log line, printed at once.
  void PrintLine(const std::string& line);
  // The live parts; each redraws the live line where there is a terminal to draw it on (the
  // pending text only when `redraw` is set).
  void SetPending(const std::string& text, bool redraw = true);
  void SetProgress(int32_t percent);  // below 0: no bar
  void SetEta(const std::string& text);
  // Removes the live line from the terminal (before a question or an error message).
  void ClearLive();
  // Writes a message line to stderr, past the live line.
  void PrintError(const std::string& message);

 private:
  std::FILE* LiveStream() const;  // null when no terminal shows the live line
  void DrawLive();
  std::string LiveText() const;

  std::FILE* FOut;
  std::FILE* FErr;
  bool FOutIsTerminal;
  bool FErrIsTerminal;
  bool FQuiet;
  std::string FPending;
  int32_t FPercent = -1;
  std::string FEta;
  bool FLiveShown = false;
};

// The log list on the console: every line but the last is final and printed; the last one stays
// pending (the search may replace or delete it) until another line follows or Finish is called.
class TConsoleLog : public TLogList {
 public:
  explicit TConsoleLog(TConsoleScreen& screen) : FScreen(screen) {}

  void AddLine(const std::string& text) override;
  void ReplaceLastLine(const std::string& text) override;
  void DeleteLastLine() override;
  void Clear() override;
  // Left out: stdout keeps the log as it always was, and the runner prints the summary on
  // stderr.
  void AddSummaryLine(const std::string&) override {}

  // Prints the pending last line: the log has ended.
  void Finish();

  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  void ShowPending();

  TConsoleScreen& FScreen;
  std::vector<std::string> FLines;
  size_t FPrinted = 0;  // lines already printed, from the first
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
  int32_t FPosition = 0;
};

// The time-of-arrival panel, shown on the live line.
class TConsoleEtaPanel : public TTextPanel {
 public:
  explicit TConsoleEtaPanel(TConsoleScreen& screen) : FScreen(screen) {}
  void SetText(const std::string& text) override { FScreen.SetEta(text); }

 private:
  TConsoleScreen& FScreen;
};
