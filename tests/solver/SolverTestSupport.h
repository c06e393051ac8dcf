#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "../files/TestFolder.h"
#include "platform/Formatting.h"
#include "solver/Displays.h"

// Displays that keep what a search reports, for the solver tests. Used on the dispatcher's
// user-interface thread only.

class TRecordingLog : public TLogList {
 public:
  void AddLine(const std::string& text) override { Lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override {
    if (Lines.empty()) {
      Lines.push_back(text);
    } else {
      Lines.back() = text;
    }
  }
  void DeleteLastLine() override {
    if (!Lines.empty()) Lines.pop_back();
  }
  void Clear() override { Lines.clear(); }

  // Every text ever shown as the last line, in order (status messages included).
  std::vector<std::string> Lines;
};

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

class TRecordingPanel : public TTextPanel {
 public:
  void SetText(const std::string& text) override { Texts.push_back(text); }
  std::vector<std::string> Texts;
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
