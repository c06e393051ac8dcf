#pragma once

// Displays that keep what a search reports, standing in for the window's lists and panels. Used
// on the dispatcher's user-interface thread only.

#include <string>
#include <vector>

#include "solver/Displays.h"

class TRecordingLog : public TLogList {
 public:
  void AddLine(const std::string& text) override { Lines.push_back(text); }
  void ReplaceLastLine(const std::string& text) override {
    if (Lines.empty()) Lines.emplace_back();
    Lines.back() = text;
  }
  void DeleteLastLine() override {
    if (!Lines.empty()) Lines.pop_back();
  }
  void Clear() override { Lines.clear(); }
  // Kept apart, so that the closing lines stay the last of Lines.
  void AddSummaryLine(const std::string& text) override { Summary.push_back(text); }

  // The lines holding `text`.
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // The lines as the list shows them now.
  std::vector<std::string> Lines;
  // The closing summary's lines.
  std::vector<std::string> Summary;
};

class TRecordingPanel : public TTextPanel {
 public:
  void SetText(const std::string& text) override {
    Text = text;
    Texts.push_back(text);
  }
  std::string Text;                // shown now
  std::vector<std::string> Texts;  // every text shown, in order
};
