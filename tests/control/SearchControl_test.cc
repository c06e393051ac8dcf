#include "control/SearchControl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "files/FileImport.h"
#include "platform/Dispatcher.h"
#include "platform/Formatting.h"
#include "support/SearchRecorders.h"
#include "support/TempFolder.h"

// Search control with the real solvers and the real example kernels; only the window is
// replaced by recorders.

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kKernels = std::string(KALIBRIX_BINARY_DIR) + "/examples/kernels/";
const std::string kLibraryKernel = kKernels + "rosenbrock.so";
const std::string kPipeKernel = kKernels + "pipe-kernel";

class TRecordingSink : public TCommandStateSink {
 public:
  void CommandEnabledChanged(TCommand command, bool enabled) override {
    Changes.push_back(CommandCaption(command) + (enabled ? " on" : " off"));
  }
  std::vector<std::string> Changes;
};

std::vector<std::string> DataLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

class SearchControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDefinition = File("rosenbrock.def");
    std::ofstream(FDefinition) << "# two parameters\n-2\t2\t# x\n-2\t2\t# y\n";
    FSettings.FileName = kLibraryKernel;
    FSettings.Interface = ikLibrary;
    FSettings.ParamDefinitionFileName = FDefinition;
    FSettings.ResultFile = File("result.txt");
    FSettings.MaxEpochs = 10;
    FSettings.SearchAlgorithm = saNelderMead;
  }
  void TearDown() override { FControl.reset(); }

  std::string File(const std::string& name) const { return FFolder.File(name); }

  TSearchControl& Control() {
    if (!FControl) {
      FHolder = TPlainSettingsHolder(FSettings);
      TSearchDisplays displays;
      displays.StatePanel = &FState;
      displays.LogBox = &FLog;
      displays.EtaPanel = &FEta;
      displays.MainWindow = &FEnd;
      displays.Dispatcher = &FDispatcher;
      FControl = std::make_unique<TSearchControl>(FHolder, FPrompts, displays, "9.8.7.6", &FSink);
      FEnd.Control = FControl.get();
    }
    return *FControl;
  }

  // Serves the search's hand-overs until it has ended, then waits for its thread.
  void WaitForEnd() {
    ASSERT_TRUE(WaitForSearchEnd(FDispatcher, FEnd, std::chrono::seconds(60)));
    FEnd.Ended = false;
  }

  void ExpectIdleAfterAStartWithoutSearch() {
    EXPECT_EQ(Control().CurrentSession(), nullptr);
    EXPECT_EQ(Control().StateText(), "ready.");
    EXPECT_EQ(FState.Text, "ready.");
    EXPECT_TRUE(Control().CommandEnabled(TCommand::DoStartSearch));
    EXPECT_TRUE(Control().CommandEnabled(TCommand::DoShowSetupDlg));
  }

  TTempFolder FFolder{"kalibrix-control"};
  // A private pipe folder: parallel tests never meet on the pipe name "Kalibrix".
  TPrivateRuntimeDir FRuntimeDir{FFolder.Path()};
  std::string FDefinition;
  TSearchSettings FSettings;
  TPlainSettingsHolder FHolder;
  TRecordingLog FLog;
  TRecordingPanel FState;
  TRecordingPanel FEta;
  TRecordingSink FSink;
  TRecordingPrompts FPrompts{&FLog};
  TEndNotice FEnd;
  TQueuedDispatcher FDispatcher;
  std::unique_ptr<TSearchControl> FControl;
};

TEST_F(SearchControlTest, LocksAndUnlocksTheCommandsInOrder) {
  TSearchControl& control = Control();
  EXPECT_EQ(control.StateText(), "ready.");
  for (int i = 0; i < kCommandCount; ++i) {
    const auto command = static_cast<TCommand>(i);
    EXPECT_EQ(control.CommandEnabled(command),
              command != TCommand::DoSaveConfiguration && command != TCommand::DoCancelSearch)
        << CommandCaption(command);
  }
  control.DoLockForm();
  control.DoUnlockForm();
  EXPECT_THAT(
      FSink.Changes,
      ElementsAre("Setup... off", "Open configuration... off", "Save configuration as... off",
                  "Save configuration off", "Start search off", "Resume search... off",
                  "Continue search off", "Setup... on", "Open configuration... on",
                  "Save configuration as... on", "Save configuration off", "Start search on",
                  "Resume search... on", "Continue search on"));
  EXPECT_FALSE(control.CommandEnabled(TCommand::DoCancelSearch));

  // With a configuration file name, unlocking enables "Save configuration" too.
  ASSERT_TRUE(control.SaveConfigurationAs(File("saved.ini")));
  EXPECT_TRUE(fs::exists(File("saved.ini")));
  control.DoLockForm();
  EXPECT_FALSE(control.CommandEnabled(TCommand::DoSaveConfiguration));
  control.DoUnlockForm();
  EXPECT_TRUE(control.CommandEnabled(TCommand::DoSaveConfiguration));

  // Cancel without any search: nothing happens.
  control.DoCancelSearch();
  EXPECT_EQ(control.StateText(), "ready.");
}

TEST_F(SearchControlTest, ConfigurationCommandsRememberTheFile) {
  TSearchControl& control = Control();
  // A name that does not exist: every default applies, the name is kept, saving creates it.
  ASSERT_TRUE(control.OpenConfiguration(File("new.ini")));
  EXPECT_EQ(control.ConfigFileName(), File("new.ini"));
  EXPECT_TRUE(control.CommandEnabled(TCommand::DoSaveConfiguration));
  EXPECT_EQ(FHolder.Settings().Interface, ikUndefined);
  EXPECT_EQ(FHolder.Settings().MaxEpochs, 10);
  ASSERT_TRUE(control.SaveConfiguration());
  EXPECT_TRUE(fs::exists(File("new.ini")));

  // A failing open is shown and changes neither the name nor the command.
  std::ofstream(File("bad.ini")) << "[Solver]\nMaxEpochs=ten\n";
  EXPECT_FALSE(control.OpenConfiguration(File("bad.ini")));
  ASSERT_EQ(FPrompts.Errors.size(), 1u);
  EXPECT_THAT(FPrompts.Errors[0], HasSubstr("'ten'"));
  EXPECT_EQ(control.ConfigFileName(), File("new.ini"));
  EXPECT_TRUE(control.CommandEnabled(TCommand::DoSaveConfiguration));
}

TEST_F(SearchControlTest, OverwriteAnsweredNoLeavesEverythingAsItWas) {
  std::ofstream(FSettings.ResultFile) << "precious\n";
  FLog.Lines = {"a line of the last search"};
  FPrompts.Answer = false;
  EXPECT_EQ(Control().RunSearch(""), TStartResult::Declined);
  EXPECT_THAT(FPrompts.Questions,
              ElementsAre("This will overwrite file '" + FSettings.ResultFile + "'"));
  EXPECT_THAT(FLog.Lines, IsEmpty());
  EXPECT_THAT(FPrompts.Errors, IsEmpty());
  ExpectIdleAfterAStartWithoutSearch();
  std::ifstream in(FSettings.ResultFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
}

TEST_F(SearchControlTest, NewSearchWritesTheHeaderThenRunsToTheEnd) {
  TSearchControl& control = Control();
  ASSERT_EQ(control.DoStartSearch(), TStartResult::Started);
  EXPECT_THAT(FPrompts.Questions, IsEmpty());  // no result file yet, no question
  EXPECT_EQ(control.StateText(), "searching...");
  EXPECT_FALSE(control.CommandEnabled(TCommand::DoStartSearch));
  WaitForEnd();

  ASSERT_GE(FLog.Lines.size(), 8u);
  EXPECT_EQ(FLog.Lines[0], "Nelder-Mead solver selected");
  EXPECT_EQ(FLog.Lines[1], "kernel: library <" + kLibraryKernel + ">");
  EXPECT_EQ(FLog.Lines[2], "parameter definition file: " + FDefinition);
  EXPECT_EQ(FLog.Lines[3], "resulting parameter file: " + FSettings.ResultFile);
  EXPECT_TRUE(std::regex_match(FLog.Lines[4], std::regex(".+: STARTING SEARCH"))) << FLog.Lines[4];
  EXPECT_EQ(FLog.Lines[5], std::string(54, '-'));
  // One pass of pending events, right after the header and before the solver's own lines.
  EXPECT_THAT(FPrompts.LogSizeAtPendingEvents, ElementsAre(6u));
  EXPECT_THAT(FLog.Lines.back(), HasSubstr(": SEARCH TERMINATED"));

  EXPECT_EQ(control.StateText(), "ready.");
  EXPECT_TRUE(control.CommandEnabled(TCommand::DoStartSearch));
  EXPECT_FALSE(control.CommandEnabled(TCommand::DoSaveConfiguration));  // no configuration file
  ASSERT_NE(control.CurrentSession(), nullptr);                         // kept for the chart
  EXPECT_EQ(control.CurrentSession()->Outcome().Message, "");
  control.DoCancelSearch();  // nothing left to cancel
  EXPECT_EQ(control.StateText(), "ready.");
  control.DestroySession();
  EXPECT_EQ(DataLines(FSettings.ResultFile).size(), 10u);
}

// The searches that take a point start from the resumed one.
TEST_F(SearchControlTest, GradientAndCmaEsResumeFromTheLastPointOfTheirOwnResultFile) {
  const std::pair<TSearchAlgorithm, const char*> searches[] = {
      {saNumericalGradientDescent, "numerical gradient descent solver selected"},
      {saCmaEs, "CMA-ES solver selected"}};
  for (const auto& [algorithm, selected] : searches) {
    SCOPED_TRACE(selected);
    FSettings.SearchAlgorithm = algorithm;
    FControl.reset();
    TSearchControl& control = Control();
    ASSERT_EQ(control.DoStartSearch(), TStartResult::Started);
    WaitForEnd();
    control.DestroySession();
    FPrompts.Questions.clear();
    const std::vector<std::string> before = DataLines(FSettings.ResultFile);
    ASSERT_FALSE(before.empty());
    TParameterDefinitionFileParser tokens;  // any tokenizer splits the line the same way
    TTextLine fields;
    tokens.SplitLine(before.back(), false, fields);
    ASSERT_EQ(fields.size(), 3u);

    ASSERT_EQ(control.DoResumeSearch(FSettings.ResultFile), TStartResult::Started);
    // The question about the result file comes first, then the file is read, then re-created.
    EXPECT_EQ(FPrompts.Questions.size(), 1u);
    ASSERT_EQ(control.ResumeVector().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(control.ResumeVector()[i], TextToExtended(fields[i])) << i;
    }
    WaitForEnd();
    EXPECT_EQ(FLog.Lines[0], selected);
    EXPECT_EQ(FLog.Lines[3], "resume parameter file: " + FSettings.ResultFile);
    EXPECT_EQ(FLog.Lines[4], "resulting parameter file: " + FSettings.ResultFile);
    EXPECT_THAT(FLog.Lines[5], HasSubstr(": RESUMING SEARCH"));
    // The search started at the resumed point: its first history entry is that point's cost.
    const long double startCost = control.CurrentSession()->History().at(0);
    EXPECT_NEAR(static_cast<double>(startCost), static_cast<double>(control.ResumeVector()[2]),
                1e-9 * (1.0 + std::fabs(static_cast<double>(startCost))));
  }
}

// What a resume line does depends on whether the algorithm starts from a point. The gradient
// search takes a result line (n + 1 numbers) or a start point someone typed (n numbers) and
// refuses anything else among the start checks, before the overwrite question. The simplex
// searches take no point: a line that is none is a warning, and either way they say that they
// start afresh.
TEST_F(SearchControlTest, ResumeLinesAreTakenAsTheAlgorithmTakesAPoint) {
  struct TCase {
    const char* name;
    TSearchAlgorithm algorithm;
    std::string content;
    TStartResult result;
    TDataVector resumeVector;
    std::vector<std::string> logged;  // in the line below the header, or in the error
  };
  const std::string afresh =
      "this search algorithm takes no resume point: the search starts afresh";
  const TCase cases[] = {
      {"gradient, a result line",
       saNumericalGradientDescent,
       "# h\n0.5\t-0.5\t7\n",
       TStartResult::Started,
       {0.5L, -0.5L, 7},
       {}},
      {"gradient, a start point typed",
       saNumericalGradientDescent,
       "0.5 -0.5\n",
       TStartResult::Started,
       {0.5L, -0.5L},
       {}},
      {"gradient, only comments",
       saNumericalGradientDescent,
       "# nothing\n#\n",
       TStartResult::Started,
       {},
       {"no point to resume in "}},
      {"gradient, a number too many",
       saNumericalGradientDescent,
       "1\t2\t3\t4\n",
       TStartResult::Failed,
       {},
       {"4 fields, expected 2 or 3 (2 coordinates, and the cost if known)"}},
      {"gradient, a word",
       saNumericalGradientDescent,
       "1\t2\t3\n1\tbad\t3\n",
       TStartResult::Failed,
       {},
       {"line 2", "'bad'"}},
      {"Nelder-Mead, a result line",
       saNelderMead,
       "0.5\t-0.5\t7\n",
       TStartResult::Started,
       {},
       {afresh}},
      {"Nelder-Mead, a word",
       saNelderMead,
       "1\tbad\t3\n",
       TStartResult::Started,
       {},
       {"WARNING: Cannot resume from this line: ", "'bad'", "; " + afresh}},
      {"annealing, one number",
       saSimulatedAnnealing,
       "5\n",
       TStartResult::Started,
       {},
       {"WARNING: Cannot resume from this line: 1 field, expected 2 or 3", afresh}},
  };
  std::vector<long double> gradientStartCosts;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FControl.reset();
    FPrompts.Questions.clear();
    FPrompts.Errors.clear();
    FSettings.SearchAlgorithm = c.algorithm;
    std::ofstream(FSettings.ResultFile) << "earlier results\n";
    const std::string resume = File("resume.txt");
    std::ofstream(resume) << c.content;

    ASSERT_EQ(Control().DoResumeSearch(resume), c.result);
    EXPECT_EQ(Control().ResumeVector(), c.resumeVector);
    if (c.result == TStartResult::Failed) {
      EXPECT_THAT(FPrompts.Questions, IsEmpty());
      ASSERT_EQ(FPrompts.Errors.size(), 1u);
      for (const std::string& part : c.logged) EXPECT_THAT(FPrompts.Errors[0], HasSubstr(part));
      EXPECT_EQ(ReadBytes(FSettings.ResultFile), "earlier results\n");
      continue;
    }
    EXPECT_EQ(FPrompts.Questions.size(), 1u);
    WaitForEnd();
    EXPECT_THAT(FPrompts.Errors, IsEmpty());
    EXPECT_THAT(FLog.Lines[5], HasSubstr(": RESUMING SEARCH"));
    ASSERT_GE(FLog.Lines.size(), 8u);
    if (c.logged.empty()) {
      EXPECT_EQ(FLog.Lines[7].find("resume"), std::string::npos) << FLog.Lines[7];
    }
    for (const std::string& part : c.logged) EXPECT_THAT(FLog.Lines[7], HasSubstr(part));
    if (!c.resumeVector.empty()) {
      gradientStartCosts.push_back(Control().CurrentSession()->History().at(0));
    }
  }
  // The typed point is where the search started, as from the result line of the same point.
  ASSERT_EQ(gradientStartCosts.size(), 2u);
  EXPECT_EQ(gradientStartCosts[0], gradientStartCosts[1]);
}

// A start that fails keeps the log header, logs the error as one line, shows it once and
// unlocks. What can be found wrong beforehand is found before the overwrite question: the
// definition file, its box, the result folder, the resume file. A kernel that cannot be
// started fails on the search thread (the window stays responsive meanwhile), after it.
TEST_F(SearchControlTest, FailedStartsLogTheErrorUnderTheHeaderShowItAndUnlock) {
  struct TCase {
    const char* name;
    std::function<void(TSearchSettings&)> spoil;
    std::string resume;
    const char* message;
    bool searchBegins;
  };
  const std::string word = File("word.txt");
  std::ofstream(word) << "# header\n1\t2\t3\n1\tbad\t3\n";
  const std::string reversed = File("reversed.def");
  std::ofstream(reversed) << "-2\t2\t# x\n2\t-2\t# y\n";
  const TCase cases[] = {
      {"missing definition file",
       [this](TSearchSettings& s) { s.ParamDefinitionFileName = File("none.def"); }, "", "none.def",
       false},
      {"lower bound above the upper",
       [&](TSearchSettings& s) { s.ParamDefinitionFileName = reversed; }, "",
       "Parameter 2 (y): the lower bound 2 is above the upper bound -2", false},
      {"results folder that does not exist",
       [this](TSearchSettings& s) { s.ResultFile = File("missing/result.txt"); }, "",
       "does not exist", false},
      {"undefined interface", [](TSearchSettings& s) { s.Interface = ikUndefined; }, "",
       "set Interface in [CostFunction] to DLL or NamedPipe", false},
      {"resume line with a word",
       [](TSearchSettings& s) { s.SearchAlgorithm = saNumericalGradientDescent; }, word, "bad",
       false},
      {"library that cannot be loaded",
       [this](TSearchSettings& s) { s.FileName = File("missing.so"); }, "",
       "not found. Please check path name!", true},
  };
  const TSearchSettings good = FSettings;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    FControl.reset();
    FPrompts.Errors.clear();
    FPrompts.Questions.clear();
    FSettings = good;
    c.spoil(FSettings);
    std::ofstream(FSettings.ResultFile) << "earlier results\n";
    if (c.searchBegins) {
      ASSERT_EQ(Control().RunSearch(c.resume), TStartResult::Started);
      WaitForEnd();
      EXPECT_EQ(Control().CurrentSession()->Outcome().Kind, TOutcomeKind::BadSetup);
      EXPECT_EQ(FPrompts.Questions.size(), 1u);
    } else {
      EXPECT_EQ(Control().RunSearch(c.resume), TStartResult::Failed);
      EXPECT_EQ(Control().CurrentSession(), nullptr);
      EXPECT_THAT(FPrompts.Questions, IsEmpty());
    }
    ASSERT_EQ(FPrompts.Errors.size(), 1u);
    EXPECT_THAT(FPrompts.Errors[0], HasSubstr(c.message));
    // The header (with the resume file's line when resuming, without a kernel line for an
    // undefined interface), then the error.
    const size_t header = (c.resume.empty() ? 6u : 7u) - (FSettings.Interface == ikUndefined);
    ASSERT_EQ(FLog.Lines.size(), header + 1);
    EXPECT_EQ(FLog.Lines[FLog.Lines.size() - 2], std::string(54, '-'));
    EXPECT_THAT(FLog.Lines.back(), HasSubstr(": ERROR: "));
    EXPECT_THAT(FLog.Lines.back(), HasSubstr(c.message));
    EXPECT_EQ(FState.Text, "ready.");
    EXPECT_TRUE(Control().CommandEnabled(TCommand::DoStartSearch));
    EXPECT_TRUE(Control().CommandEnabled(TCommand::DoShowSetupDlg));
  }
}

TEST_F(SearchControlTest, KernelLineFollowsTheInterface) {
  // A pipe kernel: the arguments exactly as entered, placeholder and all.
  FSettings.FileName = kPipeKernel;
  FSettings.StaticArguments = "%pn% rosenbrock";
  FSettings.Interface = ikNamedPipe;
  ASSERT_EQ(Control().DoStartSearch(), TStartResult::Started)
      << ::testing::PrintToString(FPrompts.Errors);
  EXPECT_EQ(FLog.Lines[1], "kernel: named pipe server <" + kPipeKernel + " %pn% rosenbrock>");
  WaitForEnd();
  EXPECT_EQ(Control().CurrentSession()->Outcome().Message, "");
  Control().DestroySession();

  // No kernel: no kernel line at all.
  FControl.reset();
  FSettings.Interface = ikUndefined;
  fs::remove(FSettings.ResultFile);
  if (Control().DoStartSearch() == TStartResult::Started) WaitForEnd();
  ASSERT_GE(FLog.Lines.size(), 3u);
  EXPECT_EQ(FLog.Lines[1], "parameter definition file: " + FDefinition);
}

}  // namespace
