#include "cli/ConsoleDisplays.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using ::testing::HasSubstr;

// Two temporary files standing in for stdout and stderr.
class ConsoleDisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FOut = std::tmpfile();
    FErr = std::tmpfile();
    ASSERT_TRUE(FOut && FErr);
  }
  void TearDown() override {
    std::fclose(FOut);
    std::fclose(FErr);
  }

  static std::string Content(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += char(c);
    return text;
  }

  // What a search does to the log: status lines that are replaced and removed.
  static void PlayASearch(TConsoleLog& log, TConsoleProgressBar& bar, TConsoleEtaPanel& eta) {
    log.AddLine("header");
    log.AddLine("computing gradient");
    log.ReplaceLastLine("computing gradient...1/2");
    bar.SetPosition(50);
    eta.SetText("soon");
    log.DeleteLastLine();
    log.AddLine("POS 1");
    log.AddLine("");
    log.ReplaceLastLine("POS 2");
    log.AddLine("end");
    log.Finish();
  }

  std::FILE* FOut = nullptr;
  std::FILE* FErr = nullptr;
};

TEST_F(ConsoleDisplaysTest, OnlyFinalLinesReachAFile) {
  TConsoleScreen screen(FOut, FErr, false, false, false);
  TConsoleLog log(screen);
  TConsoleProgressBar bar(screen);
  TConsoleEtaPanel eta(screen);
  PlayASearch(log, bar, eta);
  EXPECT_EQ(Content(FOut), "header\nPOS 1\nPOS 2\nend\n");
  EXPECT_EQ(Content(FErr), "");  // no terminal, no progress
}

TEST_F(ConsoleDisplaysTest, ProgressGoesToATerminalOnStderrBesideTheFinalLog) {
  TConsoleScreen screen(FOut, FErr, false, true, false);
  TConsoleLog log(screen);
  TConsoleProgressBar bar(screen);
  TConsoleEtaPanel eta(screen);
  PlayASearch(log, bar, eta);
  EXPECT_EQ(Content(FOut), "header\nPOS 1\nPOS 2\nend\n");
  const std::string err = Content(FErr);
  EXPECT_THAT(err, HasSubstr("[##########          ] 50%"));
  EXPECT_THAT(err, HasSubstr("ETA: soon"));
  EXPECT_THAT(err, ::testing::Not(HasSubstr("computing")));  // stdout is no terminal
}

TEST_F(ConsoleDisplaysTest, QuietPrintsOnlyErrors) {
  TConsoleScreen screen(FOut, FErr, true, true, true);
  TConsoleLog log(screen);
  TConsoleProgressBar bar(screen);
  TConsoleEtaPanel eta(screen);
  PlayASearch(log, bar, eta);
  screen.PrintError("kalibrix-run: something to fix");
  EXPECT_EQ(Content(FOut), "");
  EXPECT_EQ(Content(FErr), "kalibrix-run: something to fix\n");
}

// Reads what the stream holds so far without moving it, so that writing can go on.
std::string Peek(std::FILE* file) {
  std::fflush(file);
  std::string text;
  char buffer[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(::fileno(file), buffer, sizeof buffer, offset);
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    offset += got;
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A search reports far faster than anyone reads: the live line is redrawn and the final lines
// written once per refresh interval, and what is held is shown whole, in order, when flushed and
// before an error message.
TEST_F(ConsoleDisplaysTest, RedrawsAndWritesAtMostOncePerIntervalAndShowsTheLastStateWhenFlushed) {
  TConsoleScreen screen(FOut, FErr, false, true, false, std::chrono::hours(1));
  TConsoleLog log(screen);
  TConsoleProgressBar bar(screen);
  std::string expected;
  for (int i = 1; i <= 100; ++i) {
    bar.SetPosition(i);
    log.AddLine("line " + std::to_string(i));
    if (i < 100) expected += "line " + std::to_string(i) + "\n";
  }
  screen.Refresh();  // the interval has not passed
  EXPECT_EQ(Peek(FOut), "");
  EXPECT_EQ(Count(Peek(FErr), "\r"), 1u);  // the first report, drawn at once
  EXPECT_THAT(Peek(FErr), HasSubstr("] 1%"));

  screen.PrintError("kalibrix-run: look");
  EXPECT_EQ(Peek(FOut), expected);
  const std::string err = Peek(FErr);
  EXPECT_THAT(err, HasSubstr("kalibrix-run: look\n"));
  EXPECT_THAT(err.substr(err.rfind('\n')), HasSubstr("] 100%"));

  log.Finish();
  EXPECT_EQ(Peek(FOut), expected + "line 100\n");
}

// The search thread reports while the runner's thread prints its own messages.
TEST_F(ConsoleDisplaysTest, ReportsFromAnotherThreadKeepEveryLineInOrder) {
  TConsoleScreen screen(FOut, FErr, false, true, false, std::chrono::milliseconds(1));
  TConsoleLog log(screen);
  TConsoleProgressBar bar(screen);
  TConsoleEtaPanel eta(screen);
  constexpr int kLines = 2000;
  std::thread search([&] {
    for (int i = 0; i < kLines; ++i) {
      log.AddLine("status");
      log.ReplaceLastLine("POS " + std::to_string(i));
      bar.SetPosition(i * 100 / kLines);
      eta.SetText(std::to_string(i / 100));
    }
  });
  for (int i = 0; i < 50; ++i) {
    screen.Refresh();
    screen.PrintError("kalibrix-run: message " + std::to_string(i));
  }
  search.join();
  log.Finish();
  std::string expected;
  for (int i = 0; i < kLines; ++i) expected += "POS " + std::to_string(i) + "\n";
  EXPECT_EQ(Peek(FOut), expected);
  EXPECT_EQ(Count(Peek(FErr), "kalibrix-run: message "), 50u);
}

// The live line fits the terminal: the percentage and the time of arrival stay whole, the pending
// log line gives way first, then the bar.
TEST(FitLiveLineTest, KeepsThePercentageAndTheTimeOfArrivalWhole) {
  const std::string pos = "12/18/26 02:41:46: POS: (1.00|1.00) Val: 0.00";  // 46 columns
  struct TCase {
    size_t Columns;
    std::string Pending;
    int32_t Percent;
    std::string Expected;
  };
  const TCase cases[] = {
      {200, pos, 1, pos + "  [                    ] 1%  ETA: 00:00:12"},
      {80, pos, 1,
       "12/18/26 02:41:46: POS: (1.00|1.00...  [                    ] 1%  ETA: 00:00:12"},
      {50, pos, 50, "12/18/26 02:4...  [#####     ] 50%  ETA: 00:00:12"},
      {30, pos, 50, "12/18/...  50%  ETA: 00:00:12"},
      {12, pos, 50, "50%  ETA: 0"},
      {80, "", 100, "[####################] 100%  ETA: 00:00:12"},
      {22, "", 100, "100%  ETA: 00:00:12"},
      // Characters, not bytes, count: the shortened line ends after a whole character.
      {50, "Zürich Zürich Zürich Zürich Zürich", 0,
       "Zürich Zürich Zürich Zürich Zürich  ETA: 00:00:12"},
      {30, "Zürich Zürich Zürich Zürich Zürich", 0, "Zürich Züri...  ETA: 00:00:12"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Columns) + " columns: " + c.Pending);
    EXPECT_EQ(FitLiveLine(c.Pending, c.Percent, "00:00:12", c.Columns), c.Expected);
  }
}

// A real terminal, 120 columns wide and then narrowed to 60: the line is drawn to its width, and
// again after the resize.
TEST(ConsoleTerminalTest, DrawsTheLiveLineToTheTerminalsWidth) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = ::fdopen(::open(::ptsname(master), O_WRONLY | O_NOCTTY), "w");
  ASSERT_TRUE(terminal);
  const auto resize = [&](unsigned short columns) {
    const winsize size{24, columns, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  };
  const auto drawn = [&] {
    std::string text;
    char buffer[4096];
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 200) > 0) {
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, size_t(got));
    }
    // The last redraw: what follows the last carriage return, up to the erasing of the line.
    const std::string line = text.substr(text.rfind('\r') + 1);
    return line.substr(0, line.find("\033[K"));
  };

  const std::string pending(100, 'x');
  {
    TConsoleScreen screen(terminal, terminal, true, true, false, std::chrono::hours(1));
    TConsoleLog log(screen);
    TConsoleProgressBar bar(screen);
    TConsoleEtaPanel eta(screen);
    resize(120);
    log.AddLine(pending);
    bar.SetPosition(37);
    eta.SetText("00:01:40");
    screen.Flush();
    const std::string wide = drawn();
    EXPECT_EQ(wide, FitLiveLine(pending, 37, "00:01:40", 120));
    EXPECT_EQ(wide.size(), 119u);

    resize(60);
    eta.SetText("00:01:39");
    screen.Flush();
    EXPECT_EQ(drawn(), FitLiveLine(pending, 37, "00:01:39", 60));
  }
  std::fclose(terminal);
  ::close(master);
}

// A terminal that tells no size: $COLUMNS, as the shell sets it, says how wide the line may be.
TEST_F(ConsoleDisplaysTest, TakesTheWidthFromColumnsWhenTheTerminalTellsNone) {
  ::setenv("COLUMNS", "150", 1);
  {
    TConsoleScreen screen(FOut, FErr, true, true, false);
    TConsoleLog log(screen);
    log.AddLine(std::string(140, 'x'));
    screen.Flush();
  }
  ::unsetenv("COLUMNS");
  EXPECT_THAT(Content(FErr), HasSubstr(std::string(140, 'x')));
}

}  // namespace
