#include "cli/ConsoleDisplays.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kBarWidth = 20;
constexpr int kNarrowBarWidth = 10;
// A pending log line is shortened no further than this; below it the bar makes room first.
constexpr size_t kShortestPending = 16;
constexpr char kEllipsis[] = "...";

// Held lines that go to a file or pipe are written once they fill this much, whatever the
// interval: a long pause of the refreshing thread must not let them pile up.
constexpr std::size_t kHeldLimit = 1 << 16;

// Columns of the terminal behind `stream`; else those $COLUMNS names (a terminal that gives no
// size, as some emulators and remote sessions do); else 80.
size_t TerminalWidth(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    if (end != columns && *end == '\0' && value > 0 && value < 10000) return size_t(value);
  }
  return 80;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The columns `text` takes: one per character of UTF-8.
size_t Columns(const std::string& text) {
  return size_t(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

// The first `columns` characters of `text`.
std::string FirstColumns(const std::string& text, size_t columns) {
  size_t end = 0;
  for (size_t taken = 0; end < text.size(); ++end) {
    if (!IsContinuationByte(text[end]) && taken++ == columns) break;
  }
  return text.substr(0, end);
}

std::string ProgressText(int32_t percent, int barWidth) {
  std::string text;
  if (barWidth > 0) {
    const int filled = std::clamp(percent, 0, 100) * barWidth / 100;
    std::string bar(static_cast<size_t>(barWidth), ' ');
    std::fill_n(bar.begin(), filled, '#');
    text = "[" + bar + "] ";
  }
  text += std::to_string(percent);
  text += '%';
  return text;
}

std::string Joined(const std::string& left, const std::string& right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  return left + "  " + right;
}

}  // namespace

std::string FitLiveLine(const std::string& pending, int32_t percent, const std::string& eta,
                        size_t columns) {
  // One column stays free: a line that reaches the last column wraps on some terminals, and a
  // wrapped line cannot be redrawn in place with a carriage return.
  const size_t limit = columns > 1 ? columns - 1 : 0;
  const std::string etaText = eta.empty() ? std::string() : "ETA: " + eta;
  // The percentage and the time of arrival stay whole; the pending log line gives way first,
  // down to a readable part of it, then the bar narrows, then the pending line goes.
  const auto status = [&](int barWidth) {
    return Joined(percent > 0 ? ProgressText(percent, barWidth) : std::string(), etaText);
  };
  for (const int barWidth : {kBarWidth, kNarrowBarWidth, 0}) {
    const std::string right = status(barWidth);
    const std::string line = Joined(pending, right);
    if (Columns(line) <= limit) return line;
    if (pending.empty()) continue;
    const size_t rightColumns = right.empty() ? 0 : Columns(right) + 2;
    const size_t room = limit > rightColumns ? limit - rightColumns : 0;
    if (room >= kShortestPending || (barWidth == 0 && room > Columns(kEllipsis))) {
      return Joined(FirstColumns(pending, room - Columns(kEllipsis)) + kEllipsis, right);
    }
  }
  // Not even the status fits whole.
  return FirstColumns(status(0), limit);
}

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

std::string TConsoleScreen::LiveText(size_t columns) const {
  return FitLiveLine(FOutIsTerminal ? FPending : std::string(), FErrIsTerminal ? FPercent : -1,
                     FErrIsTerminal ? FEta : std::string(), columns);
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
  // Asked at every redraw: the terminal may have been resized.
  const std::string text = LiveText(TerminalWidth(stream));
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
