// Results that must not be lost: pending lines reach the disk within a second whatever ends the
// program, a full disk delays them but loses none, a result file that is rewritten keeps its
// earlier content as NAME.previous, and a configuration saved onto a full disk stays whole.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "ReliabilityTestSupport.h"
#include "control/ConfigFile.h"
#include "files/FileExport.h"
#include "platform/Errors.h"
#include "support/FileSizeLimit.h"

namespace reliability {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using Clock = std::chrono::steady_clock;

std::vector<std::string> FolderContent(const TTestFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A search of the sphere library, quick and without a kernel process.
TSearchSettings SphereSettings(const TTestFolder& folder, TSearchAlgorithm algorithm) {
  TSearchSettings settings;
  settings.FileName = kSphereLibrary;
  settings.Interface = ikLibrary;
  settings.ParamDefinitionFileName = WriteDefinition(folder);
  settings.ResultFile = folder.File("result.txt");
  settings.MaxEpochs = 10;
  settings.SearchAlgorithm = algorithm;
  return settings;
}

#ifdef KALIBRIX_RUN
// The runner is killed while its kernel hangs: the lines of the epochs before stand in the file
// although nothing ever asked for a flush (the batch limit of 1005 lines is far away).
TEST(LostResultsTest, AKilledRunnerLeavesTheLinesOfItsFinishedEpochs) {
  const TTestFolder folder;
  const TSearchSettings settings = FaultKernelSettings(folder, "hang-after=200");
  TSearchSettings withEpochs = settings;
  withEpochs.MaxEpochs = 1000;
  const std::string output = folder.File("output.txt");
  TRunnerProcess runner(WriteConfiguration(folder, withEpochs), output);

  const bool hung = Eventually([&] { return fs::exists(folder.File("hung")); }, 30s);
  const bool written = hung && Eventually([&] { return !DataLines(settings.ResultFile).empty(); });
  runner.Signal(SIGKILL);
  runner.WaitForExit(10s);
  const std::string kernelPid = WaitForFile(folder.File("pid"));
  if (!kernelPid.empty()) ::kill(std::stoi(kernelPid), SIGKILL);  // it ignores the rest
  ASSERT_TRUE(hung) << ReadBytes(output);
  EXPECT_TRUE(written) << "no line reached the file before the kill";
  const std::vector<std::string> lines = DataLines(settings.ResultFile);
  EXPECT_THAT(lines, Not(SizeIs(0)));
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
  }
}
#endif

// A full disk (here: the file size limit) fails the periodic flushes; the lines wait, none is
// written twice, and they all arrive once there is space again. An owner that must end waits
// for the space rather than leave with lines that could still be written.
TEST(LostResultsTest, AFullDiskDelaysTheLinesButLosesNone) {
  const TTestFolder folder;
  const std::string path = folder.File("result.txt");
  TResultWriter writer(path, " x\t", "1.2.3.4", 10ms);
  const std::string header = ReadBytes(path);
  std::vector<std::string> expected;
  {
    TFileSizeLimit full(header.size());
    for (int i = 0; i < 20; ++i) {
      expected.push_back(std::to_string(i) + "\t0.5");
      writer.AddLine(expected.back());
    }
    ASSERT_TRUE(Eventually([&] { return !writer.LastError().empty(); }));
    EXPECT_THAT(writer.LastError(), HasSubstr(path));
    EXPECT_THAT(writer.LastError(), HasSubstr("File too large"));
    EXPECT_EQ(writer.PendingCount(), 20);
    EXPECT_EQ(ReadBytes(path), header);
  }
  ASSERT_TRUE(Eventually([&] { return writer.PendingCount() == 0; }));
  EXPECT_EQ(writer.LastError(), "");
  EXPECT_THAT(DataLines(path), ElementsAreArray(expected));

  // The end of a run: the final flush waits for the space.
  TFileSizeLimit fullAgain(ReadBytes(path).size());
  expected.push_back("last\t0.25");
  writer.AddLine(expected.back());
  std::vector<std::string> told;
  std::atomic<bool> failed{false};
  std::thread spaceComesBack([&] {
    Eventually([&] { return failed.load(); });
    std::this_thread::sleep_for(30ms);
    fullAgain.Lift();
  });
  const std::atomic<bool> giveUp{false};
  EXPECT_TRUE(writer.FlushUntilWritten(&giveUp, Clock::time_point::max(), 10ms,
                                       [&](const std::string& error) {
                                         told.push_back(error);
                                         failed = true;
                                       }));
  spaceComesBack.join();
  ASSERT_THAT(told, SizeIs(1));
  EXPECT_THAT(told[0], HasSubstr("File too large"));
  EXPECT_THAT(DataLines(path), ElementsAreArray(expected));
}

// Resuming from the result file itself, as the README suggests: the new search rewrites the
// file, and the earlier search stays as result.txt.previous, whatever becomes of the new one.
TEST(LostResultsTest, ARewrittenResultFileKeepsItsEarlierContentAsPrevious) {
  const TTestFolder folder;
  TSearchSettings settings = SphereSettings(folder, saNelderMead);
  const std::string previous = settings.ResultFile + ".previous";
  TSearchHarness harness(settings);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_FALSE(fs::exists(previous)) << "there was nothing to keep";
  const std::string first = ReadBytes(settings.ResultFile);
  ASSERT_THAT(DataLines(settings.ResultFile), Not(SizeIs(0)));

  harness.Holder.SetSearchAlgorithm(saNumericalGradientDescent);  // which uses the point
  ASSERT_EQ(harness.Control->DoResumeSearch(settings.ResultFile), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_EQ(ReadBytes(previous), first);
  const std::string second = ReadBytes(settings.ResultFile);
  ASSERT_THAT(DataLines(settings.ResultFile), Not(SizeIs(0)));
  EXPECT_NE(second, first);

  // One generation: the next rewrite keeps the second search.
  harness.Holder.SetSearchAlgorithm(saNelderMead);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_EQ(ReadBytes(previous), second);
  for (const std::string& name : FolderContent(folder)) {
    EXPECT_THAT(name, Not(HasSubstr(".tmp-"))) << "a temporary file was left";
  }

  // A file of header lines only is not worth keeping: the older generation stays.
  WriteBytes(settings.ResultFile, "# Result file created by Kalibrix v1\r\n#\r\n");
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_EQ(ReadBytes(previous), second);
}

// Where the earlier content cannot be kept (a folder in the way of NAME.previous, or a folder the
// user may not write), the search the user confirmed still runs: the log says why nothing was
// kept, and the result file holds the new search.
TEST(LostResultsTest, APreviousCopyThatCannotBeMadeIsAWarningOnly) {
  struct TCase {
    const char* name;
    std::function<void(const TSearchSettings&)> block;
    std::function<void(const TSearchSettings&)> unblock;
    std::string why;
  };
  const auto folderOf = [](const TSearchSettings& s) {
    return fs::path(s.ResultFile).parent_path();
  };
  const TCase cases[] = {
      {"a folder named NAME.previous",
       [](const TSearchSettings& s) { fs::create_directory(s.ResultFile + ".previous"); },
       [](const TSearchSettings&) {}, "a folder, not a regular file"},
      {"a folder the user cannot write",
       [&](const TSearchSettings& s) {
         fs::permissions(folderOf(s), fs::perms::owner_read | fs::perms::owner_exec);
       },
       [&](const TSearchSettings& s) { fs::permissions(folderOf(s), fs::perms::owner_all); },
       "Permission denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (::geteuid() == 0 && c.why == "Permission denied") continue;  // root writes anywhere
    const TTestFolder folder;
    const TSearchSettings settings = SphereSettings(folder, saNelderMead);
    const std::string earlier = "# earlier\r\n1\t2\t5\r\n";
    WriteBytes(settings.ResultFile, earlier);
    c.block(settings);
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::EpochLimit);
    c.unblock(settings);
    EXPECT_THAT(harness.Prompts.Errors, SizeIs(0));
    const std::vector<std::string> warned = harness.Log.LinesWith(
        ": WARNING: the earlier content of " + settings.ResultFile + " is not kept: ");
    ASSERT_THAT(warned, SizeIs(1));
    EXPECT_THAT(warned[0], HasSubstr(settings.ResultFile + ".previous"));
    EXPECT_THAT(warned[0], HasSubstr(c.why));
    EXPECT_THAT(warned[0], HasSubstr("; the search goes on"));
    EXPECT_THAT(DataLines(settings.ResultFile), SizeIs(static_cast<size_t>(settings.MaxEpochs)));
    EXPECT_TRUE(harness.Unlocked());
  }
}

// Saving onto a full disk: the save fails with a message, and the file is as before, all 8 KB
// of it, with no temporary file left beside it. Once there is space, the save changes only the
// keys.
// A disk with room for some of the pending lines: those that fit whole are written at once, the
// rest waits, and none is written twice once the space comes.
TEST(LostResultsTest, LinesThatFitAreWrittenWhenSomeRoomComes) {
  const TTestFolder folder;
  const std::string path = folder.File("result.txt");
  TResultWriter writer(path, " x\t", "1.2.3.4", std::chrono::hours(1));
  const std::string header = ReadBytes(path);
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    expected.push_back(std::to_string(i) + "\t0.5");  // 7 bytes with CR LF
    writer.AddLine(expected.back());
  }
  {
    TFileSizeLimit room(header.size() + 2 * 7 + 3);
    EXPECT_THROW(writer.Flush(), EInOutError);
  }
  EXPECT_THAT(DataLines(path), ElementsAre(expected[0], expected[1]));
  EXPECT_EQ(writer.PendingCount(), 8);
  writer.Flush();
  EXPECT_THAT(DataLines(path), ElementsAreArray(expected));
}

TEST(LostResultsTest, ASaveThatFailsLeavesTheConfigurationWhole) {
  const TTestFolder folder;
  const std::string config = folder.File("config.ini");
  std::string others = "[Display]\r\n";
  for (int i = 0; others.size() < 8000; ++i) others += "Key" + std::to_string(i) + "=value\r\n";
  const std::string before = others + "[Solver]\r\nMaxEpochs=100\r\n";
  WriteBytes(config, before);
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  TPlainSettingsHolder holder;
  ReadConfiguration(config, holder);
  TSearchSettings changed = holder.Settings();
  changed.MaxEpochs = 200;
  {
    TFileSizeLimit full(4096);
    try {
      SaveConfiguration(config, changed);
      ADD_FAILURE() << "the save succeeded";
    } catch (const EInOutError& error) {
      EXPECT_THAT(error.what(), HasSubstr(config));
    }
  }
  EXPECT_EQ(ReadBytes(config), before);
  EXPECT_THAT(FolderContent(folder), ElementsAre("config.ini"));

  SaveConfiguration(config, changed);
  const std::string after = ReadBytes(config);
  EXPECT_EQ(after.substr(0, others.size()), others);
  EXPECT_THAT(after, HasSubstr("[Solver]\r\nMaxEpochs=200\r\n"));
  EXPECT_EQ(fs::status(config).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THAT(FolderContent(folder), ElementsAre("config.ini"));
}

}  // namespace
}  // namespace reliability
