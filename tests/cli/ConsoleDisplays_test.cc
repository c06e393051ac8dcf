#include "cli/ConsoleDisplays.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
