// How a pipe kernel's start goes wrong, and how a kernel written for the one fixed pipe name of
// earlier versions still works: every failure keeps "PIPE does not exist." and says its cause
// below it; a fixed-name kernel is used only when it is the one started for this search, and
// only one such kernel runs at a time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "ReliabilityTestSupport.h"
#include "control/InterfaceCheck.h"
#include "kernel/KernelLauncher.h"
#include "kernel/PipeKernel.h"
#include "platform/LocalPipe.h"
#include "platform/Process.h"
#include "support/ErrorOf.h"

namespace reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class PipeKernelStartTest : public ::testing::Test {
 protected:
  TKernelSpec Spec(const std::string& file, const std::string& arguments) const {
    TKernelSpec spec;
    spec.FileName = file;
    spec.StaticArguments = arguments;
    spec.Interface = ikNamedPipe;
    spec.StartWait = 300ms;
    spec.ShutdownGrace = 500ms;
    return spec;
  }

  // An executable shell script in the test folder.
  std::string Script(const std::string& name, const std::string& body) const {
    const std::string path = FFolder.File(name);
    WriteBytes(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    return path;
  }

  std::string SocketFile(const std::string& name) const { return PipeDirectoryPath() + "/" + name; }

  TTestFolder FFolder;
};

// Each way a kernel never serves its pipe: the first exchange says "PIPE does not exist." and
// why on the lines below, the kernel's last words on standard error included.
TEST_F(PipeKernelStartTest, AKernelWithoutItsPipeSaysWhy) {
  struct TCase {
    std::string File;
    std::string Arguments;
    std::string Causes;  // the lines below "PIPE does not exist."
  };
  const std::string crash = Script(
      "crash", "echo 'reading model.dat' >&2\necho 'model.dat: no such file' >&2\nkill -SEGV $$\n");
  const std::vector<TCase> cases = {
      {kScriptedKernel, "%pn% " + FFolder.File("log") + " --exit-status=3",
       "the kernel program exited with status 3"},
      {crash, "%pn%",
       "the kernel program was ended by signal 11 (Segmentation fault)\n"
       "its last lines on standard error:\n  reading model.dat\n  model.dat: no such file"},
      {kFaultKernel, "%pn% no-pipe", "no pipe after 0.3 s"},
      {kFaultKernel, "Elsewhere none", "no pipe after 0.3 s\nthe arguments do not contain %pn%"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File + " " + c.Arguments);
    TPipeKernel kernel(Spec(c.File, c.Arguments));
    kernel.Start();
    EXPECT_EQ(ErrorOf([&] { kernel.HostName(); }), "PIPE does not exist.\n" + c.Causes);
    kernel.ShutDown(500ms);
  }
}

// The interface check shows the same lines, each on its own.
TEST_F(PipeKernelStartTest, TheCheckShowsTheCauseOnTheNextLine) {
  TSearchSettings settings;
  settings.FileName = kScriptedKernel;
  settings.StaticArguments = "%pn% " + FFolder.File("log") + " --exit-status=3";
  settings.Interface = ikNamedPipe;
  std::vector<std::string> lines;
  TCheckOptions options;
  options.LaunchWait = 300ms;
  EXPECT_FALSE(RunInterfaceCheck(
      settings, [&](const std::string& line) { lines.push_back(line); }, CurrentLocale(), options));
  EXPECT_THAT(lines, ElementsAre("Named pipe binary started successfully!", "PIPE does not exist.",
                                 "the kernel program exited with status 3", "Pipe error!"));
}

// A kernel that serves "Kalibrix" whatever it is told, started without %pn% or with it: it is
// the one started here, so it is used, with a notice advising %pn%; its socket goes with it.
TEST_F(PipeKernelStartTest, AKernelServingTheFixedNameIsUsedWhenItIsOurs) {
  for (const std::string arguments : {"Kalibrix none", "Kalibrix none %pn%"}) {
    SCOPED_TRACE(arguments);
    TPipeKernel kernel(Spec(kFaultKernel, arguments));
    kernel.Start();
    EXPECT_THAT(kernel.StartNotice(), HasSubstr("serves the fixed pipe name \"Kalibrix\""));
    EXPECT_THAT(kernel.StartNotice(), HasSubstr("%pn%"));
    EXPECT_EQ(kernel.HostName(), "fault host");
    long double cost = 0.0L;
    const TDataVector point = {1.0L, 2.0L};
    kernel.Evaluate({&point, 1}, {&cost, 1});
    EXPECT_EQ(cost, 5.0L);
    kernel.ShutDown(500ms);
    EXPECT_FALSE(fs::exists(fs::symlink_status(SocketFile("Kalibrix"))));
  }
  // A kernel that serves the name it is given has nothing to be advised.
  TPipeKernel kernel(Spec(kFaultKernel, "%pn% none"));
  kernel.Start();
  EXPECT_EQ(kernel.HostName(), "fault host");
  EXPECT_THAT(kernel.StartNotice(), IsEmpty());
}

// Another program serving "Kalibrix" is never taken for the kernel: a kernel that serves its
// own name is used under that name and the stranger hears nothing; one that serves nothing fails as
// any kernel without its pipe.
TEST_F(PipeKernelStartTest, AStrangerServingTheFixedNameIsNeverAsked) {
  const std::string strayLog = FFolder.File("stray.log");
  TProcess stray(kScriptedKernel, {"Kalibrix", strayLog}, FFolder.Path().string());
  ASSERT_TRUE(WaitForPipeKernel(stray, "Kalibrix", 10s));

  TPipeKernel good(Spec(kFaultKernel, "%pn% none"));
  good.Start();
  EXPECT_EQ(good.HostName(), "fault host");
  good.ShutDown(500ms);
  TPipeKernel silent(Spec(kFaultKernel, "%pn% no-pipe"));
  silent.Start();
  EXPECT_THAT(ErrorOf([&] { silent.HostName(); }), StartsWith("PIPE does not exist.\n"));
  EXPECT_THAT(silent.StartNotice(), IsEmpty());
  silent.ShutDown(500ms);

  EXPECT_TRUE(stray.IsRunning());
  EXPECT_TRUE(fs::exists(SocketFile("Kalibrix")));
  for (const std::string& line : {std::string("init"), std::string("hostname")}) {
    EXPECT_THAT(ReadBytes(strayLog), Not(HasSubstr("\n" + line + "\n")));
  }
}

// Two searches whose kernels both need the fixed name: the second stops with a message saying
// why and what to do, and the first goes on undisturbed; once the first has ended, the name is
// free again.
TEST_F(PipeKernelStartTest, OnlyOneKernelServesTheFixedNameAtATime) {
  TPipeKernel first(Spec(kFaultKernel, "Kalibrix none"));
  first.Start();
  ASSERT_EQ(first.HostName(), "fault host");

  TPipeKernel second(Spec(kFaultKernel, "Kalibrix none"));
  second.Start();
  long double cost = 0.0L;
  const TDataVector point = {3.0L};
  const std::string error = ErrorOf([&] { second.Evaluate({&point, 1}, {&cost, 1}); });
  EXPECT_THAT(error, HasSubstr("The pipe name \"Kalibrix\" is in use by another kernel"));
  EXPECT_THAT(error, HasSubstr("%pn%"));
  first.Evaluate({&point, 1}, {&cost, 1});
  EXPECT_EQ(cost, 9.0L);

  first.ShutDown(500ms);
  TPipeKernel third(Spec(kFaultKernel, "Kalibrix none"));
  third.Start();
  EXPECT_EQ(third.HostName(), "fault host");
}

// Through a search: the notice is in the log, the search runs to its end.
TEST_F(PipeKernelStartTest, TheSearchLogAdvisesThePipeNamePlaceholder) {
  TSearchSettings settings = FaultKernelSettings(FFolder, "none");
  settings.StaticArguments = "Kalibrix none";
  settings.MaxEpochs = 5;
  TSearchHarness harness(settings);
  EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::EpochLimit);
  EXPECT_THAT(harness.Log.LinesWith("NOTE: the kernel"), ::testing::SizeIs(1));
  EXPECT_EQ(DataLines(settings.ResultFile).size(), 5u);
}

}  // namespace
}  // namespace reliability
