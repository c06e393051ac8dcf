// Files that are not what they should be: a resume line that is not a point of this search, a
// FIFO, a device or a folder in place of a file, files of absurd size, and a result file reached
// through a link another user planted. Each ends in a clear error (or is read as it should be),
// never in a hang, a search from a wrong point, or an overwritten file.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ReliabilityTestSupport.h"
#include "control/ConfigFile.h"
#include "files/FileExport.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "solver/SvgCanvas.h"

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Ends the test program if a step blocks, so a reader stuck on a FIFO fails the run instead of
// hanging it.
class TNoHang {
 public:
  TNoHang() { ::alarm(60); }
  ~TNoHang() { ::alarm(0); }
};

TSearchSettings SphereSettingsOfSize(const TTestFolder& folder, int parameterCount) {
  TSearchSettings settings;
  settings.FileName = kSphereLibrary;
  settings.Interface = ikLibrary;
  settings.ParamDefinitionFileName = WriteDefinition(folder, parameterCount);
  settings.ResultFile = folder.File("result.txt");
  settings.MaxEpochs = 10;
  settings.SearchAlgorithm = saNumericalGradientDescent;
  return settings;
}

struct TResumeCase {
  const char* Name;
  std::string Content;
  std::string Line;
  std::string What;
};

// A three-parameter search resumed from lines that are not one of its points: the message names
// the file, the line and what is wrong; no search starts and the result file stays.
TEST(FileSafetyTest, AResumeLineThatIsNotAPointOfThisSearchStartsNothing) {
  const TTestFolder folder;
  const TSearchSettings settings = SphereSettingsOfSize(folder, 3);
  const TResumeCase cases[] = {
      {"a point of a one-parameter search", "# r\r\n#\r\n# a\t\r\n1\t40.9\r\n", "line 4",
       "2 fields, expected 3 or 4 (3 coordinates, and the cost if known)"},
      {"decimal commas", "1,5 0,25 1,5 0,5\n", "line 1", "numbers must be written with '.'"},
      {"a word", "1\t2\tfish\t3\n", "line 1", "'fish'"},
  };
  for (const TResumeCase& c : cases) {
    const std::string resume = folder.File("resume.txt");
    WriteBytes(resume, c.Content);
    WriteBytes(settings.ResultFile, "# results of before\n1\t1\t1\t3\n");
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.Control->DoResumeSearch(resume), TStartResult::Failed) << c.Name;
    ASSERT_THAT(harness.Prompts.Errors, SizeIs(1)) << c.Name;
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(resume)) << c.Name;
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(c.Line)) << c.Name;
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(c.What)) << c.Name;
    EXPECT_EQ(harness.Control->CurrentSession(), nullptr) << c.Name;
    EXPECT_EQ(ReadBytes(settings.ResultFile), "# results of before\n1\t1\t1\t3\n") << c.Name;
  }
}

TEST(FileSafetyTest, AResumeFileWithoutAPointSaysSoAndStartsAtRandom) {
  const TTestFolder folder;
  const TSearchSettings settings = SphereSettingsOfSize(folder, 2);
  const std::string resume = folder.File("header-only.txt");
  WriteBytes(resume, "# Result file created by Kalibrix v1\r\n#\r\n# a\tb\t\r\n");
  TSearchHarness harness(settings);
  ASSERT_EQ(harness.Control->DoResumeSearch(resume), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_THAT(
      harness.Log.LinesWith("no point to resume in " + resume + "; starting from a random point"),
      SizeIs(1));
  EXPECT_THAT(DataLines(settings.ResultFile), Not(SizeIs(0)));
}

// Twelve parameters: the search starts at all twelve coordinates of the line (the sphere's cost
// there is 12 x 0.25), none drawn at random.
TEST(FileSafetyTest, EveryCoordinateOfAResumeLineIsUsed) {
  const TTestFolder folder;
  const TSearchSettings settings = SphereSettingsOfSize(folder, 12);
  std::string line;
  for (int i = 0; i < 12; ++i) line += "0.5\t";
  WriteBytes(folder.File("resume.txt"), "# twelve\n" + line + "3\n");
  TSearchHarness harness(settings);
  ASSERT_EQ(harness.Control->DoResumeSearch(folder.File("resume.txt")), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_NEAR(static_cast<double>(harness.Control->CurrentSession()->History().at(0)), 3.0, 1e-12);
}

// Each reader and writer of a file, given a FIFO nobody opens, an endless device or a folder.
TEST(FileSafetyTest, OnlyRegularFilesAreReadOrWritten) {
  const TNoHang noHang;
  const TTestFolder folder;
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string definition = WriteDefinition(folder);
  struct TUse {
    const char* Name;
    std::function<void(const std::string&)> Use;
  };
  const TUse uses[] = {
      {"result file", [](const std::string& path) { TResultWriter(path, " x\t", "1"); }},
      {"resume file", [](const std::string& path) { ReadResumePoint(path, 2); }},
      {"definition file read",
       [](const std::string& path) { TParameterDefinitionFileParser().ReadFile(path); }},
      {"definition file written",
       [](const std::string& path) {
         TParameterDefinitionFileWriter(path).WriteGrid({{}, {"0", "1", "x"}});
       }},
      {"configuration read",
       [](const std::string& path) {
         TPlainSettingsHolder holder;
         ReadConfiguration(path, holder);
       }},
      {"configuration saved",
       [](const std::string& path) { SaveConfiguration(path, TSearchSettings{}); }},
      {"chart written", [](const std::string& path) { TSvgCanvas(10, 10).SaveToFile(path); }},
  };
  const std::string kinds[][2] = {{fifo, "a FIFO (named pipe), not a regular file"},
                                  {"/dev/zero", "a character device, not a regular file"},
                                  {folder.Path().string(), "a folder, not a regular file"}};
  for (const TUse& use : uses) {
    for (const auto& [path, what] : kinds) {
      try {
        use.Use(path);
        ADD_FAILURE() << use.Name << " " << path << ": no error";
      } catch (const EInOutError& error) {
        EXPECT_THAT(error.what(), HasSubstr(path)) << use.Name;
        EXPECT_THAT(error.what(), HasSubstr(what)) << use.Name;
      }
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
}

// As the user meets it: a FIFO as result file ends the start with a message at once.
TEST(FileSafetyTest, AFifoAsResultFileStopsTheStart) {
  const TNoHang noHang;
  const TTestFolder folder;
  TSearchSettings settings = SphereSettingsOfSize(folder, 2);
  settings.ResultFile = folder.File("fifo");
  ASSERT_EQ(::mkfifo(settings.ResultFile.c_str(), 0600), 0);
  TSearchHarness harness(settings);
  EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::BadSetup);
  ASSERT_THAT(harness.Prompts.Errors, SizeIs(1));
  EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(settings.ResultFile));
  EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr("FIFO"));
  EXPECT_TRUE(harness.Unlocked());
}

// /dev/null is the usual way to say "no results": a search, one start or several, writes its
// lines there without a question, keeps no NAME.previous and makes no file beside it, and has
// nothing to resume from it. The chart goes there too.
TEST(FileSafetyTest, TheNullDeviceTakesTheResultsAndKeepsNothing) {
  const TNoHang noHang;
  for (const int starts : {1, 2}) {
    SCOPED_TRACE(std::to_string(starts) + " starts");
    const TTestFolder folder;
    TSearchSettings settings = SphereSettingsOfSize(folder, 2);
    settings.ResultFile = "/dev/null";
    settings.SearchAlgorithm = saNelderMead;
    settings.Parallel.Starts = starts;
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::EpochLimit)
        << ::testing::PrintToString(harness.Prompts.Errors);
    EXPECT_THAT(harness.Prompts.Questions, SizeIs(0));
    EXPECT_THAT(harness.Prompts.Errors, SizeIs(0));
    EXPECT_THAT(harness.Log.LinesWith("ERROR"), SizeIs(0));
    EXPECT_TRUE(IsNullDevice("/dev/null"));
    EXPECT_FALSE(fs::exists("/dev/null.previous"));
    EXPECT_FALSE(fs::exists("/dev/null-001"));
    EXPECT_FALSE(fs::exists("/dev/null-summary"));
  }
  EXPECT_FALSE(ReadResumePoint("/dev/null", 2).has_value());
  TSvgCanvas(10, 10).SaveToFile("/dev/null");
  EXPECT_TRUE(IsNullDevice("/dev/null"));
}

// Readers stop at a sane size; the resume reads only the tail, so a result file of any size
// resumes at once (this one is 8 GB, nearly all of it a hole that takes no disk space).
TEST(FileSafetyTest, FilesOfAbsurdSizeCostNoMemory) {
  const TTestFolder folder;
  const std::string comment = "# " + std::string(1000, 'c') + "\n";
  std::string huge;
  while (huge.size() <= (16u << 20)) huge += comment;
  const std::string definition = folder.File("huge.def");
  WriteBytes(definition, huge);
  try {
    TParameterDefinitionFileParser().ReadFile(definition);
    ADD_FAILURE() << "a definition file of 16 MB was read";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(definition));
    EXPECT_THAT(error.what(), HasSubstr("16 MB"));
  }
  const std::string config = folder.File("huge.ini");
  WriteBytes(config, "[Other]\n" + huge);
  TPlainSettingsHolder holder;
  EXPECT_THROW(ReadConfiguration(config, holder), EInOutError);

  const std::string resume = folder.File("huge.txt");
  WriteBytes(resume, "# header\n");
  fs::resize_file(resume, 8ull << 30);
  {
    std::ofstream out(resume, std::ios::binary | std::ios::app);
    out << "\n1\t2\t0.5\n# end\n";
  }
  const auto point = ReadResumePoint(resume, 2);
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(point->Coordinates, (TDataVector{1, 2}));
}

// Root's search, a result file in a shared folder, and another user's link in its place that
// points at a file of root's: nothing is written through the link. Root's own link is followed.
TEST(FileSafetyTest, ALinkOfAnotherUserIsNeverWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
  const TTestFolder folder;
  TSearchSettings settings = SphereSettingsOfSize(folder, 2);
  const std::string precious = folder.File("precious");
  WriteBytes(precious, "root's file\n1\t2\t3\n");
  settings.ResultFile = folder.File("result.txt");
  fs::create_symlink(precious, settings.ResultFile);
  ASSERT_EQ(::lchown(settings.ResultFile.c_str(), 65534, 65534), 0);
  {
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::BadSetup);
    ASSERT_THAT(harness.Prompts.Errors, SizeIs(1));
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(settings.ResultFile));
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr("symbolic link of another user"));
  }
  EXPECT_THROW(TParameterDefinitionFileWriter(settings.ResultFile).WriteGrid({{}, {"0", "1", "x"}}),
               EInOutError);
  EXPECT_THROW(TSvgCanvas(10, 10).SaveToFile(settings.ResultFile), EInOutError);
  EXPECT_EQ(ReadBytes(precious), "root's file\n1\t2\t3\n");
  EXPECT_FALSE(fs::exists(settings.ResultFile + ".previous"));

  ASSERT_EQ(::lchown(settings.ResultFile.c_str(), 0, 0), 0);
  TSearchHarness harness(settings);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_TRUE(fs::is_symlink(settings.ResultFile));
  EXPECT_THAT(DataLines(precious), Not(SizeIs(0)));
}

}  // namespace
}  // namespace reliability
