#include "cli/ConsoleDisplays.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kBarWidth = 20;

// Held lines that go to a file or pipe are written once they fill this much, whatever the
// interval: a long pause of the refreshing thread must not let them pile up.
constexpr std::size_t kHeldLimit = 1 << 16;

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
                               bool errIsTerminal, bool quiet,
                               std::chrono::milliseconds refreshInterval)
    : FOut(out),
      FErr(err),
      FOutIsTerminal(outIsTerminal),
      FErrIsTerminal(errIsTerminal),
      FQuiet(quiet),
      FRefreshInterval(refreshInterval),
      FLastRefresh(TClock::now() - refreshInterval) {}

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

void TConsoleScreen::RefreshIfDue() {
  if (TClock::now() - FLastRefresh >= FRefreshInterval) FlushNow();
}

void TConsoleScreen::FlushNow() {
  FLastRefresh = TClock::now();
  WriteHeld();
  DrawLive();
}

void TConsoleScreen::WriteHeld() {
  if (FHeld.empty()) return;
  // The lines go where the live line is (or onto the same terminal): it makes way for them and
  // is drawn again below them.
  if (FOutIsTerminal) EraseLive();
  std::fwrite(FHeld.data(), 1, FHeld.size(), FOut);
  std::fflush(FOut);
  FHeld.clear();
}

void TConsoleScreen::DrawLive() {
  std::FILE* stream = LiveStream();
  if (!stream) return;
  std::string text = LiveText();
  // A line that wraps could not be redrawn in place with a carriage return.
  const size_t width = TerminalWidth(stream);
  if (text.size() >= width) text.resize(width - 1);
  if (text == FLiveShown) return;
  if (stream != FOut) std::fflush(FOut);
  std::fputs(("\r" + text + "\033[K").c_str(), stream);
  std::fflush(stream);
  FLiveShown = text;
}

void TConsoleScreen::EraseLive() {
  std::FILE* stream = LiveStream();
  if (!stream || FLiveShown.empty()) return;
  std::fputs("\r\033[K", stream);
  std::fflush(stream);
  FLiveShown.clear();
}

void TConsoleScreen::PrintLine(const std::string& line) {
  std::lock_guard lock(FMutex);
  if (FQuiet) return;
  FHeld += line;
  FHeld += '\n';
  if (!FOutIsTerminal && FHeld.size() >= kHeldLimit) WriteHeld();
  RefreshIfDue();
}

void TConsoleScreen::SetPending(const std::string& text) {
  // Only a terminal on stdout shows the pending line.
  if (!FOutIsTerminal) return;
  std::lock_guard lock(FMutex);
  if (text == FPending) return;
  FPending = text;
  RefreshIfDue();
}

void TConsoleScreen::SetProgress(int32_t percent) {
  std::lock_guard lock(FMutex);
  if (percent == FPercent) return;
  FPercent = percent;
  if (FErrIsTerminal) RefreshIfDue();
}

void TConsoleScreen::SetEta(const std::string& text) {
  std::lock_guard lock(FMutex);
  if (text == FEta) return;
  FEta = text;
  if (FErrIsTerminal) RefreshIfDue();
}

void TConsoleScreen::Refresh() {
  std::lock_guard lock(FMutex);
  RefreshIfDue();
}

void TConsoleScreen::Flush() {
  std::lock_guard lock(FMutex);
  FlushNow();
}

void TConsoleScreen::ClearLive() {
  std::lock_guard lock(FMutex);
  WriteHeld();
  EraseLive();
}

void TConsoleScreen::PrintError(const std::string& message) {
  std::lock_guard lock(FMutex);
  WriteHeld();
  EraseLive();
  std::fflush(FOut);
  std::fputs((message + "\n").c_str(), FErr);
  std::fflush(FErr);
  DrawLive();
}

void TConsoleScreen::PrintErrorNow(const std::string& message) {
  // Past the stdio buffer and its lock, straight to the descriptor; on a terminal over the live
  // line, which nobody redraws any more.
  const std::string text = (FErrIsTerminal ? "\r\033[K" : "") + message + "\n";
  [[maybe_unused]] const ssize_t written = ::write(::fileno(FErr), text.data(), text.size());
}

void TConsoleLog::ShowPending() {
  FScreen.SetPending(FCount > 0 && !FLastPrinted ? FLast : std::string());
}

void TConsoleLog::AddLine(const std::string& text) {
  std::lock_guard lock(FMutex);
  // The line before is final now; the live line shows the new one.
  FScreen.SetPending(text);
  if (FCount > 0 && !FLastPrinted) FScreen.PrintLine(FLast);
  FLast = text;
  FLastPrinted = false;
  ++FCount;
}

void TConsoleLog::ReplaceLastLine(const std::string& text) {
  std::lock_guard lock(FMutex);
  // On an empty log the text becomes its first line. A printed line cannot be taken back: its
  // new text is printed again once final.
  if (FCount == 0) FCount = 1;
  FLast = text;
  FLastPrinted = false;
  ShowPending();
}

void TConsoleLog::DeleteLastLine() {
  std::lock_guard lock(FMutex);
  if (FCount == 0) return;
  // The line before, if any, has been printed: it was final once the deleted one came.
  --FCount;
  FLast.clear();
  FLastPrinted = true;
  ShowPending();
}

void TConsoleLog::Clear() {
  std::lock_guard lock(FMutex);
  FCount = 0;
  FLast.clear();
  FLastPrinted = false;
  ShowPending();
}

void TConsoleLog::Finish() {
  std::lock_guard lock(FMutex);
  if (FCount > 0 && !FLastPrinted) {
    FScreen.PrintLine(FLast);
    FLastPrinted = true;
  }
  ShowPending();
  FScreen.Flush();
}

void TConsoleProgressBar::SetPosition(int32_t position) {
  FPosition = position;
  FScreen.SetProgress(position);
}
