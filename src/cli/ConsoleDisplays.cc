#include "cli/ConsoleDisplays.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kBarWidth = 20;

// Columns of the terminal behind `stream`; 80 when it cannot be told.
size_t TerminalWidth(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string ProgressText(int32_t percent) {
  const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
  std::string text = "[";
  text.append(filled, '#');
  text.append(kBarWidth - filled, ' ');
  text += "] ";
  text += std::to_string(percent);
  text += '%';
  return text;
}

}  // namespace

TConsoleScreen::TConsoleScreen(std::FILE* out, std::FILE* err, bool outIsTerminal,
                               bool errIsTerminal, bool quiet)
    : FOut(out),
      FErr(err),
      FOutIsTerminal(outIsTerminal),
      FErrIsTerminal(errIsTerminal),
      FQuiet(quiet) {}

std::FILE* TConsoleScreen::LiveStream() const {
  if (FQuiet) return nullptr;
  if (FErrIsTerminal) return FErr;
  if (FOutIsTerminal) return FOut;
  return nullptr;
}

std::string TConsoleScreen::LiveText() const {
  std::string text;
  const auto append = [&text](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += "  ";
    text += part;
  };
  if (FOutIsTerminal) append(FPending);
  if (FErrIsTerminal) {
    if (FPercent > 0) append(ProgressText(FPercent));
    if (!FEta.empty()) append("ETA: " + FEta);
  }
  return text;
}

void TConsoleScreen::DrawLive() {
  std::FILE* stream = LiveStream();
  if (!stream) return;
  std::string text = LiveText();
  // A line that wraps could not be redrawn in place with a carriage return.
  const size_t width = TerminalWidth(stream);
  if (text.size() >= width) text.resize(width - 1);
  if (text.empty() && !FLiveShown) return;
  if (stream != FOut) std::fflush(FOut);
  std::fputs(("\r" + text + "\033[K").c_str(), stream);
  std::fflush(stream);
  FLiveShown = !text.empty();
}

void TConsoleScreen::ClearLive() {
  std::FILE* stream = LiveStream();
  if (!stream || !FLiveShown) return;
  std::fputs("\r\033[K", stream);
  std::fflush(stream);
  FLiveShown = false;
}

void TConsoleScreen::PrintLine(const std::string& line) {
  if (FQuiet) return;
  ClearLive();
  std::fputs((line + "\n").c_str(), FOut);
  std::fflush(FOut);
  DrawLive();
}

void TConsoleScreen::SetPending(const std::string& text, bool redraw) {
  if (text == FPending) return;
  FPending = text;
  if (FOutIsTerminal && redraw) DrawLive();
}

void TConsoleScreen::SetProgress(int32_t percent) {
  if (percent == FPercent) return;
  FPercent = percent;
  if (FErrIsTerminal) DrawLive();
}

void TConsoleScreen::SetEta(const std::string& text) {
  if (text == FEta) return;
  FEta = text;
  if (FErrIsTerminal) DrawLive();
}

void TConsoleScreen::PrintError(const std::string& message) {
  ClearLive();
  std::fflush(FOut);
  std::fputs((message + "\n").c_str(), FErr);
  std::fflush(FErr);
  DrawLive();
}

void TConsoleLog::ShowPending() {
  FScreen.SetPending(FLines.size() > FPrinted ? FLines.back() : std::string());
}

void TConsoleLog::AddLine(const std::string& text) {
  FLines.push_back(text);
  // Every line before the new one is final now; printing redraws the live line below them,
  // which already shows the new one.
  const bool printing = FPrinted + 1 < FLines.size();
  FScreen.SetPending(text, !printing);
  for (; FPrinted + 1 < FLines.size(); ++FPrinted) FScreen.PrintLine(FLines[FPrinted]);
}

void TConsoleLog::ReplaceLastLine(const std::string& text) {
  if (FLines.empty()) {
    FLines.push_back(text);
  } else {
    FLines.back() = text;
    // A printed line cannot be taken back: its new text is printed again once final.
    FPrinted = std::min(FPrinted, FLines.size() - 1);
  }
  ShowPending();
}

void TConsoleLog::DeleteLastLine() {
  if (FLines.empty()) return;
  FLines.pop_back();
  FPrinted = std::min(FPrinted, FLines.size());
  ShowPending();
}

void TConsoleLog::Clear() {
  FLines.clear();
  FPrinted = 0;
  ShowPending();
}

void TConsoleLog::Finish() {
  for (; FPrinted < FLines.size(); ++FPrinted) FScreen.PrintLine(FLines[FPrinted]);
  ShowPending();
}

void TConsoleProgressBar::SetPosition(int32_t position) {
  FPosition = position;
  FScreen.SetProgress(position);
}
