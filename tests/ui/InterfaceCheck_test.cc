/*
 * Runs the setup dialog's interface check against working, partial, crashing, hanging and unusable
 * kernels and compares the lines it leaves in the dialog's list. Most tests go through the
 * fixture's Check, which fills in the form, starts the check, waits for its end and returns the
 * list. The test with the hanging library drives the form itself, because it has to look at the
 * list while the check is still running. Settings that cannot work give a single line, a library
 * is loaded, searched for its functions and called, and a pipe server is started, questioned and
 * ended.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <fstream>

#include "InterfaceCheckRunner.h"
#include "SetupTestSupport.h"
#include "platform/Formatting.h"
#include "platform/LocalPipe.h"

using setup_test::ExampleKernel;
using setup_test::FixtureKernel;
using setup_test::Lines;
using setup_test::TDialogUnderTest;
using setup_test::TTestFolder;
using Strings = std::vector<std::string>;

namespace {

// The tests append the expected cost to these texts. The point is the same for both calls, so
// equal results mean that the kernel repeats itself.
const std::string CalcLine = "calling calc function with (1.0|2.0|3.0|0.0)... Result: ";
const std::string CalcAgainLine = "calling calc function again with (1.0|2.0|3.0|0.0)... Result: ";
const std::string SameCalcLine =
    "Both calc results are the same: the kernel repeats its cost for a point, so \"Reuse "
    "evaluations\" (ReuseEvaluations=1) may answer repeated points from memory.";

class InterfaceCheckTest : public ::testing::Test {
 protected:
  // May be called several times in one test: the whole list is compared each time, so a new check
  // has to begin with an empty list.
  Strings Check(const std::string& fileName, TKernelInterface kind,
                const std::string& arguments = "") {
    TSetupDialog& form = Dialog.Form;
    form.SetFileName(fileName);
    form.SetInterface(kind);
    form.SetStaticArguments(arguments);
    form.CheckInterface();
    // The check runs beside the dialog, so its lines are complete only after this wait; the limit
    // keeps a stuck check from blocking the test run for good.
    TInterfaceCheckRunner::WaitForCheck(&form, std::chrono::seconds(60));
    return Lines(form.CheckList);
  }

  // Declared before Dialog and therefore destroyed after it, so the files outlive the form that
  // refers to them.
  TTestFolder Temp;
  TDialogUnderTest Dialog;
};

TEST_F(InterfaceCheckTest, RefusesSettingsThatCannotWorkWithExactlyOneLine) {
  const std::string text = Temp.Write("kernel.txt", "text");
  const std::string capitalExe = Temp.Write("server.EXE", "text");
  const std::string capitalSo = Temp.Write("kernel.SO", "text");
  const std::string server = ExampleKernel("pipe-kernel");
  struct Case {
    std::string file;
    TKernelInterface kind;
    std::string arguments;
    std::string line;
  };
  const std::string noExe =
      "Please specify an executable binary file name when choosing named pipe interface!";
  const std::string noSo =
      "Please specify a dynamic link library file when choosing 'dll' interface!";
  const std::string noPlaceholder =
      "Please include '%pn%' in command line argument as placeholder for the name of the pipe!";
  // The rows follow the order of the tests on the settings: file name, existing file, interface,
  // kind of file, placeholder. The ending is case-sensitive: kernel.SO is refused here, while
  // broken.so, also plain text, gets as far as loading in a later test. The placeholder is
  // case-sensitive too, so "%PN%" does not count.
  const Case cases[] = {
      {"", ikNamedPipe, "%pn%", "Please specify a binary file name first!"},
      {Temp.Path("missing"), ikLibrary, "", "Please choose an existing binary file!"},
      {Temp.Path(""), ikLibrary, "", "Please choose an existing binary file!"},  // a folder
      {text, ikUndefined, "%pn%", "Please choose an interface first!"},
      {capitalExe, ikNamedPipe, "%pn%", noExe},  // not a program the user may run
      {text, ikNamedPipe, "%pn%", noExe},
      {capitalSo, ikLibrary, "", noSo},
      {server, ikLibrary, "%pn%", noSo},
      {server, ikNamedPipe, "%PN%", noPlaceholder},
      {server, ikNamedPipe, "", noPlaceholder},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.file + " / " + c.arguments);
    EXPECT_EQ(Check(c.file, c.kind, c.arguments), Strings{c.line});
  }
}

TEST_F(InterfaceCheckTest, ListLosesItsItalicHintStyleButKeepsItsColour) {
  TSetupDialog& form = Dialog.Form;
  EXPECT_TRUE(form.CheckList->font().italic());
  // A check refused for its empty file name is enough to replace the hint, so no kernel is needed.
  Check("", ikLibrary);
  EXPECT_FALSE(form.CheckList->font().italic());
  EXPECT_EQ(form.CheckList->palette().color(QPalette::Text), QColor(0, 128, 128));
}

TEST_F(InterfaceCheckTest, ExampleLibraryRunsAllFourCallsAndArgumentsAreNotTested) {
  char host[256] = {};
  // One byte less than the buffer holds, so the zeroed last byte ends the name even if it is cut
  // short.
  gethostname(host, sizeof host - 1);
  // "%PN%" would be refused for a named pipe; with a library the arguments are not looked at.
  const Strings lines = Check(ExampleKernel("sphere.so"), ikLibrary, "%PN%");
  ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
  const Strings firstSeven = {
      "Library loaded successfully!",
      "Init function found!",
      "GetHostName function found!",
      "GetAppVersion function found!",
      "Calc function found!",
      "calling Init function... 1",
      "calling GetHostName function... " + std::string(host) + "; return value: 1",
  };
  EXPECT_EQ(Strings(lines.begin(), lines.begin() + 7), firstSeven);
  // The version between this beginning and the ending checked next is left open, so a new version
  // number does not break the test.
  EXPECT_EQ(lines[7].rfind("calling GetAppVersion function... Kalibrix example library kernel ", 0),
            0u);
  EXPECT_NE(lines[7].find(", sphere; return value: 1"), std::string::npos) << lines[7];
  EXPECT_EQ(lines[8], CalcLine + "14.000");  // 1 + 4 + 9 + 0
  // calc a second time at the same point: the kernel repeats itself.
  EXPECT_EQ(lines[9], CalcAgainLine + "14.000");
  EXPECT_EQ(lines[10], SameCalcLine);
}

TEST_F(InterfaceCheckTest, LibraryWithOnlyHostNameAndCalcMakesOnlyThoseCalls) {
  // A missing function costs one "Could not find" line and its call, but does not stop the check.
  // The return value 7 is shown as it came and does not count as a failure.
  const Strings expected = {
      "Library loaded successfully!",
      "Could not find Init function!",
      "GetHostName function found!",
      "Could not find GetAppVersion function!",
      "Calc function found!",
      "calling GetHostName function... fixture-host; return value: 7",
      CalcLine + "6.000",
      CalcAgainLine + "6.000",
      SameCalcLine,
  };
  EXPECT_EQ(Check(FixtureKernel("hostname_calc_only.so"), ikLibrary), expected);

  // The result follows the locale's decimal separator.
  const TLocaleSettings saved = CurrentLocale();
  TLocaleSettings comma = saved;
  comma.DecimalSeparator = ',';
  SetCurrentLocale(comma);
  const Strings lines = Check(FixtureKernel("hostname_calc_only.so"), ikLibrary);
  // Restored before the assertion below, which leaves the test when it fails and would otherwise
  // pass the comma on to later tests.
  SetCurrentLocale(saved);
  ASSERT_EQ(lines.size(), expected.size());
  // Third from the end, before the repeated call and the verdict. Only the result takes the comma;
  // the coordinates in CalcLine keep their points.
  EXPECT_EQ(lines[lines.size() - 3], CalcLine + "6,000");
}

TEST_F(InterfaceCheckTest, LibraryCrashingInInitEndsTheLibraryStepsOnly) {
  const Strings found = {
      "Library loaded successfully!",  "Init function found!", "GetHostName function found!",
      "GetAppVersion function found!", "Calc function found!",
  };
  // The list stops at the last function found: the call that crashed leaves no line of its own,
  // and no later call is made.
  EXPECT_EQ(Check(FixtureKernel("crash_in_init.so"), ikLibrary), found);
  // The program lives on, and the next check works.
  EXPECT_EQ(Check(FixtureKernel("hostname_calc_only.so"), ikLibrary).back(), SameCalcLine);
}

TEST_F(InterfaceCheckTest, CalcThatDoesNotRepeatItselfIsToldAndNoCacheSuggested) {
  const Strings lines = Check(FixtureKernel("drifting_calc.so"), ikLibrary);
  ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[lines.size() - 3], CalcLine + "6.000");
  EXPECT_EQ(lines[lines.size() - 2], CalcAgainLine + "6.250");
  // 6.250 - 6.000 = 0.25, so the verdict gives the difference without trailing zeros.
  EXPECT_EQ(lines.back(),
            "The two calc results differ by 0.25: the kernel does not repeat its cost for a "
            "point; leave \"Reuse evaluations\" off.");
}

// The check runs beside the dialog: its lines come while it runs, and closing the dialog ends a
// check that hangs, at once.
TEST_F(InterfaceCheckTest, LinesComeWhileTheCheckRunsAndClosingTheDialogEndsIt) {
  TSetupDialog& form = Dialog.Form;
  form.show();
  form.SetFileName(HANG_IN_INIT_LIBRARY);
  form.SetInterface(ikLibrary);
  form.CheckInterface();
  auto* runner = form.findChild<TInterfaceCheckRunner*>();
  ASSERT_NE(runner, nullptr);
  QElapsedTimer timer;
  timer.start();
  // Five lines are one for loading and four for the functions found, all that can come before init
  // hangs. Events are processed here because this thread is also the dialog's; the time limit ends
  // the loop if lines stay away.
  while (form.CheckList->count() < 5 && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_EQ(Lines(form.CheckList).back(), "Calc function found!");
  EXPECT_TRUE(runner->IsRunning());  // init never returns
  form.CheckInterface();             // a second check waits for the first
  // Still five: the second call neither cleared the list nor added to it.
  EXPECT_EQ(form.CheckList->count(), 5);

  form.hide();
  timer.restart();
  TInterfaceCheckRunner::WaitForCheck(&form, std::chrono::seconds(20));
  EXPECT_FALSE(runner->IsRunning());
  // Well below the 20 seconds WaitForCheck may take, so this tells a check ended by closing the
  // dialog from a wait that merely ran out.
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(form.CheckList->count(), 5);  // a cancelled check adds nothing
}

TEST_F(InterfaceCheckTest, FileThatIsNoLibrary) {
  // The .so ending satisfies the settings test, so the failure comes from loading, and no function
  // lines follow.
  EXPECT_EQ(Check(Temp.Write("broken.so", "not a library"), ikLibrary),
            Strings{"Could not load library!"});
}

TEST_F(InterfaceCheckTest, ExamplePipeServerAnswersAndIsShutDown) {
  // The text after the placeholder is passed to the server and selects its sphere function, hence
  // 1 + 4 + 9 + 0 = 14 below.
  const Strings lines = Check(ExampleKernel("pipe-kernel"), ikNamedPipe, "%pn% sphere");
  ASSERT_EQ(lines.size(), 10u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Named pipe binary started successfully!");
  // Only the beginnings are compared here, since versions and host name differ between builds and
  // machines.
  EXPECT_EQ(lines[1].rfind("checking pipe version... Kalibrix SDK pipe server ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("checking server app version... Kalibrix example pipe kernel", 0), 0u);
  EXPECT_EQ(lines[3].rfind("checking hostname... ", 0), 0u);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "Named pipe server is set up correctly!");
  EXPECT_EQ(lines[6], CalcCapacityLine());
  EXPECT_EQ(lines[7], CalcLine + "14.000");
  EXPECT_EQ(lines[8], CalcAgainLine + "14.000");
  EXPECT_EQ(lines[9], SameCalcLine);
  // The server used the check's own pipe and is gone, socket and all.
  EXPECT_FALSE(
      std::filesystem::exists(PipeDirectoryPath() + "/KalibrixCheck-" + std::to_string(getpid())));
}

TEST_F(InterfaceCheckTest, ServerThatNeverCreatesItsPipeIsReportedAndEnded) {
  const std::string pidFile = Temp.Path("server.pid");
  // The script notes its own process id, then exec puts sleep in the shell's place under the same
  // id. The id in the file is thus that of the process the check has to end.
  const std::string server =
      Temp.Write("silent-server", "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n", true);
  const Strings expected = {"Named pipe binary started successfully!", "PIPE does not exist.",
                            "no pipe after 1 s", "Pipe error!"};
  EXPECT_EQ(Check(server, ikNamedPipe, "%pn%"), expected);
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  // The id stays 0 if the file is missing or empty, and kill with 0 would address the test's own
  // process group.
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
  // has waited for would still count as existing, so -1 also shows that it was collected.
  EXPECT_EQ(kill(pid, 0), -1) << "the server still runs";
}

TEST_F(InterfaceCheckTest, ServerThatCannotStartGivesNoPipeLines) {
  const std::string notAProgram = Temp.Write("server", "neither a script nor a program\n", true);
  // The first arguments are well formed, so the file itself is the obstacle; the second have an
  // open quote. Both must end in the same two lines, without any about the pipe.
  for (const std::string arguments : {"%pn%", "%pn% 'unbalanced"}) {
    SCOPED_TRACE(arguments);
    const Strings lines = Check(notAProgram, ikNamedPipe, arguments);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_FALSE(lines[0].empty());  // the reason, in the error's own words
    EXPECT_EQ(lines[1], "Could not launch named pipe binary!");
  }
}

}  // namespace
