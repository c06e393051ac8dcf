#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Formatting.h"
#include "solver/Displays.h"
#include "support/RecordingDisplays.h"
#include "support/TempFolder.h"

// Further recording displays for the solver tests, beside the shared log and panel. Used on the
// dispatcher's user-interface thread only.

// Besides the final lines, every text that passed through the log.
class TTracingLog : public TRecordingLog {
 public:
  void AddLine(const std::string& text) override {
    Trace.push_back(text);
    TRecordingLog::AddLine(text);
  }
  void ReplaceLastLine(const std::string& text) override {
    Trace.push_back(text);
    TRecordingLog::ReplaceLastLine(text);
  }
  std::vector<std::string> Trace;
};

class TRecordingProgressBar : public TProgressBar {
 public:
  int32_t Min() const override { return 0; }
  int32_t Max() const override { return 100; }
  void SetPosition(int32_t position) override { Positions.push_back(position); }
  std::vector<int32_t> Positions;
};

class TCountingMainWindow : public TMainWindowLink {
 public:
  void SearchEnded() override { ++Count; }
  std::atomic<int> Count{0};
};

// Log, chart, progress and ETA displays plus the main window, bound together.
struct TTestDisplays {
  TRecordingLog Log;
  TRecordingProgressBar Progress;
  TRecordingPanel Eta;
  TCountingMainWindow MainWindow;
};

// The data lines (no '#' lines) of a result file, CR LF removed.
inline std::vector<std::string> DataLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadBytes(path);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    begin = end + 2;
  }
  return lines;
}

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Tests never depend on the machine's locale.
class TPlainLocale {
 public:
  TPlainLocale() { SetCurrentLocale(TLocaleSettings{}); }
};
