// The result file under faults: it cannot be created, it is deleted while a search runs, a
// flush fails. A search must never lose a result line silently.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "ReliabilityTestSupport.h"
#include "files/FileExport.h"
#include "platform/Errors.h"
#include "support/FunctionKernel.h"

namespace reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr int kEpochs = 40;

TParametersRange TwoParameters() { return {{-2.0L, 2.0L, " x"}, {-2.0L, 2.0L, " y"}}; }

long double Sphere(const TDataVector& point) {
  long double sum = 0;
  for (long double x : point) sum += x * x;
  return sum;
}

// A Nelder-Mead search on an in-process cost function that does `sabotage` once, at the given
// evaluation, from the search thread.
class TSabotagedSearch {
 public:
  TSabotagedSearch(const std::string& resultFile, int atEvaluation,
                   std::function<void()> sabotage) {
    TSearchSetup setup;
    setup.Algorithm = saNelderMead;
    setup.Ranges = TwoParameters();
    setup.MaxEpochs = kEpochs;
    setup.ResultFile = resultFile;
    setup.AppVersion = "1.2.3.4";
    setup.MakeKernel = FunctionKernel([this, atEvaluation, sabotage](const TDataVector& point) {
      if (++FEvaluations == atEvaluation) sabotage();
      return Sphere(point);
    });
    FSolver = std::make_unique<TSearchSession>(std::move(setup), &FEnd);
    FSolver->BindDisplays(nullptr, &Log, nullptr, nullptr);
  }

  void Run() {
    FSolver->Start();
    FSolver->WaitFor();
  }

  TSearchSession& Solver() { return *FSolver; }
  void Destroy() { FSolver.reset(); }

  TRecordingLog Log;

 private:
  TEndNotice FEnd;
  std::atomic<int> FEvaluations{0};
  std::unique_ptr<TSearchSession> FSolver;
};

// Puts a folder where the result file is. The writer's periodic flush may create the file again
// in between; the folder is made again until it stands.
void FolderInPlaceOf(const std::string& path) {
  std::error_code ignored;
  while (!std::filesystem::is_directory(path)) {
    std::filesystem::remove(path, ignored);
    std::filesystem::create_directory(path, ignored);
  }
}

TEST(ResultFileFaultTest, AnUnwritableResultFolderStopsTheStartAndEndsTheKernel) {
  const TTestFolder folder;
  WriteBytes(folder.File("plain-file"), "not a folder\n");
  // A folder that is not there (or is a file) is found before the start: no kernel is started.
  for (const std::string& missing : {folder.File("plain-file"), folder.File("missing-folder")}) {
    TSearchSettings settings;
    settings.FileName = kFaultKernel;
    settings.StaticArguments = "%pn% none --pid-file=" + folder.File("pid");
    settings.Interface = ikNamedPipe;
    settings.ParamDefinitionFileName = WriteDefinition(folder);
    settings.ResultFile = missing + "/result.txt";
    settings.MaxEpochs = 10;
    fs::remove(folder.File("pid"));
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.Control->RunSearch(""), TStartResult::Failed) << missing;
    ASSERT_THAT(harness.Prompts.Errors, SizeIs(1)) << missing;
    EXPECT_THAT(harness.Prompts.Errors[0],
                HasSubstr("'" + missing + "' of the result file does not exist"));
    EXPECT_TRUE(harness.Unlocked());
    EXPECT_EQ(harness.State.Text, kStateReady);
    EXPECT_FALSE(fs::exists(folder.File("pid")));
  }
  std::vector<std::string> unwritable;
  if (::geteuid() != 0) {  // root writes into read-only folders
    fs::create_directory(folder.File("read-only"));
    fs::permissions(folder.File("read-only"), fs::perms::owner_read | fs::perms::owner_exec);
    unwritable.push_back(folder.File("read-only") + "/result.txt");
  }
  for (const std::string& resultFile : unwritable) {
    TSearchSettings settings;
    settings.FileName = kFaultKernel;
    settings.StaticArguments = "%pn% none --pid-file=" + folder.File("pid");
    settings.Interface = ikNamedPipe;
    settings.ParamDefinitionFileName = WriteDefinition(folder);
    settings.ResultFile = resultFile;
    settings.MaxEpochs = 10;
    fs::remove(folder.File("pid"));
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.Control->RunSearch(""), TStartResult::Started) << resultFile;
    ASSERT_TRUE(harness.WaitForEnd(10s));
    ASSERT_THAT(harness.Prompts.Errors, SizeIs(1)) << resultFile;
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(resultFile));
    EXPECT_EQ(harness.Control->CurrentSession()->Outcome().Kind, TOutcomeKind::BadSetup);
    EXPECT_TRUE(harness.Unlocked());
    EXPECT_EQ(harness.State.Text, kStateReady);
    // The kernel started for the search is not left behind.
    EXPECT_TRUE(ProcessGone(std::stoi(WaitForFile(folder.File("pid")))));
  }
}

TEST(ResultFileFaultTest, AFileDeletedBetweenFlushesIsCreatedAgainWithThePendingLines) {
  const TTestFolder folder;
  const std::string path = folder.File("result.txt");
  TResultWriter writer(path, " x\t", "1.2.3.4");
  writer.AddLine("1\t2");
  writer.Flush();
  fs::remove(path);
  writer.AddLine("3\t4");
  writer.AddLine("5\t6");
  writer.Flush();
  EXPECT_EQ(ReadBytes(path),
            "# Result file created by Kalibrix v1.2.3.4\r\n#\r\n#  x\t\r\n3\t4\r\n5\t6\r\n");
  EXPECT_EQ(writer.PendingCount(), 0);
}

TEST(ResultFileFaultTest, AFileDeletedDuringASearchHoldsEveryLineAtItsEnd) {
  const TTestFolder folder;
  const std::string path = folder.File("result.txt");
  TSabotagedSearch search(path, 20, [&] { fs::remove(path); });
  search.Run();
  EXPECT_EQ(search.Solver().Outcome().Message, "");
  EXPECT_THAT(DataLines(path), SizeIs(kEpochs));
  EXPECT_THAT(ReadBytes(path), ::testing::StartsWith("# Result file created by Kalibrix v1.2.3.4"));
}

TEST(ResultFileFaultTest, AFailedFlushKeepsItsLinesForTheNextFlush) {
  const TTestFolder folder;
  const std::string path = folder.File("result.txt");
  TResultWriter writer(path, " x\t", "1.2.3.4");
  writer.AddLine("1\t2");
  // A folder where the file was: it exists but cannot be appended to.
  FolderInPlaceOf(path);
  try {
    writer.Flush();
    ADD_FAILURE() << "the flush into a folder succeeded";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(path));
  }
  EXPECT_EQ(writer.PendingCount(), 1);
  writer.AddLine("3\t4");
  fs::remove(path);
  writer.Flush();
  EXPECT_THAT(DataLines(path), ElementsAre("1\t2", "3\t4"));
}

// The flush at the end of the search fails: the search says so in the log, and the lines reach
// the file with the next flush that can write (here the session's end).
TEST(ResultFileFaultTest, AFlushFailingAtTheEndOfASearchIsLoggedAndTheLinesStayPending) {
  const TTestFolder folder;
  const std::string path = folder.File("result.txt");
  TSabotagedSearch search(path, 20, [&] { FolderInPlaceOf(path); });
  search.Run();
  const auto errors = search.Log.LinesWith(": ERROR: ");
  ASSERT_THAT(errors, ::testing::Not(SizeIs(0)));
  EXPECT_THAT(errors[0], HasSubstr(path));
  EXPECT_THAT(search.Log.Lines.back(), HasSubstr(": SEARCH TERMINATED"));

  fs::remove(path);
  search.Destroy();
  EXPECT_THAT(DataLines(path), SizeIs(kEpochs));
}

}  // namespace
}  // namespace reliability
