/*
 * Tests the two text writers: the result writer, which buffers comments and data lines, and the
 * writer of parameter definition files. The result writer puts its header on disk at construction
 * and holds later lines until the pending count reaches the limit, a chunk of bytes fills, the
 * periodic flush comes or Flush is called. Lines stay pending until they are written, so a failed
 * write can be repeated without loss. Tests that count pending lines set the interval to an hour,
 * while others use a few milliseconds to provoke the background flush. Definition files are
 * compared byte for byte and read back through the parser.
 */
#include "files/FileExport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Version.h"
#include "files/FileImport.h"
#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

using ::testing::HasSubstr;

const std::string Header =
    "# Result file created by Kalibrix v1.2.3.4\r\n"
    "#\r\n"
    "# a\t b\t\r\n";

// For the tests of the batches themselves: no periodic flush comes between their steps.
constexpr std::chrono::hours NoPeriodicFlush(1);

// Gives each test its own folder. Path is initialised from Folder, so Folder must stay declared
// first.
class ResultWriterTest : public ::testing::Test {
 protected:
  TTempFolder Folder;
  std::string Path = Folder.File("result.txt");
};

TEST(ResultTextTest, NamesAndDataLines) {
  // Every name is followed by a tab, the last one too, whereas a data line has tabs only between
  // its values.
  EXPECT_EQ(ParameterNamesText({{0, 1, " x"}, {0, 1, " y"}}), " x\t y\t");
  EXPECT_EQ(ResultLineText({1.5L, -2.0L}, 0.25L), "1.5\t-2\t0.25");
  // Without coordinates the cost stands alone, with no tab before it.
  EXPECT_EQ(ResultLineText({}, -1e-5L), "-1E-5");
}

TEST(ResultTextTest, MachineNumbersUsePointWhateverTheLocale) {
  const TLocaleSettings saved = CurrentLocale();
  TLocaleSettings comma;
  comma.DecimalSeparator = ',';
  SetCurrentLocale(comma);
  EXPECT_EQ(ResultLineText({1.5L}, 0.25L), "1.5\t0.25");
  // The locale is shared by the whole process, so it is put back for the other tests. EXPECT_EQ
  // carries on after a mismatch, so this line is still reached then.
  SetCurrentLocale(saved);
}

TEST_F(ResultWriterTest, SmallFileByteForByte) {
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4", NoPeriodicFlush);
  EXPECT_EQ(ReadBytes(Path), Header);
  writer.AddComment("host");
  writer.AddComment("?");
  writer.AddLine(ResultLineText({1.0L, 2.0L}, 0.5L));
  writer.AddLine(ResultLineText({1.0L / 3.0L, -1.5e20L}, 0.0L));
  EXPECT_EQ(ReadBytes(Path), Header) << "nothing beyond line 3 before a flush";
  // Comments count as pending just like data lines: two of each make 4.
  EXPECT_EQ(writer.PendingCount(), 4);
  writer.Flush();
  EXPECT_EQ(writer.PendingCount(), 0);
  EXPECT_EQ(ReadBytes(Path), Header +
                                 "# host\r\n"
                                 "# ?\r\n"
                                 "1\t2\t0.5\r\n"
                                 "0.333333333333333\t-1.5E20\t0\r\n");
  // Reads the file back through the importer with two coordinates per line; the resume point comes
  // from the last data line, whose second coordinate is -1.5e20.
  const std::optional<TResumePoint> resume = ReadResumePoint(Path, 2);
  ASSERT_TRUE(resume.has_value());
  EXPECT_EQ(resume->Coordinates[1], -1.5e20L);
}

TEST_F(ResultWriterTest, ConstructionEmptiesAnExistingFile) {
  WriteBytes(Path, "# old header\r\n");
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4");
  EXPECT_EQ(ReadBytes(Path), Header);
  // The old file held only a comment, so no copy of it is kept under the previous name.
  EXPECT_FALSE(std::filesystem::exists(TResultWriter::PreviousFileName(Path)))
      << "nothing worth keeping";
  EXPECT_EQ(writer.BufferLimit(), 5000);
  EXPECT_EQ(writer.PendingCount(), 0);
}

TEST_F(ResultWriterTest, ConstructionFailureNamesTheFile) {
  // The writer does not create missing folders; the constructor throws with the path and the
  // system's reason.
  const std::string path = Folder.File("no-such-folder/result.txt");
  try {
    TResultWriter writer(path, "", "1");
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(path));
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
  }
}

TEST_F(ResultWriterTest, SetBufferLimitClamps) {
  TResultWriter writer(Path, "", "1");
  // The limit is held between 10 and 32767: 3 is raised, 100000 is lowered and 250 is taken as it
  // is.
  writer.SetBufferLimit(3);
  EXPECT_EQ(writer.BufferLimit(), 10);
  writer.SetBufferLimit(100000);
  EXPECT_EQ(writer.BufferLimit(), 32767);
  writer.SetBufferLimit(250);
  EXPECT_EQ(writer.BufferLimit(), 250);
}

// A search with epoch limit E: the two kernel comments and E - 2 data lines are flushed
// together when the pending count reaches E; the last two follow with the final flush.
TEST_F(ResultWriterTest, FlushesWhenPendingCountReachesTheLimit) {
  const int epochs = 12;
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4", NoPeriodicFlush);
  writer.AddComment("host");
  writer.AddComment("1.0");
  writer.SetBufferLimit(epochs);
  std::string expected = Header + "# host\r\n# 1.0\r\n";
  for (int i = 1; i <= epochs; ++i) {
    writer.AddLine(std::to_string(i));
    expected += std::to_string(i) + "\r\n";
    if (i == epochs - 2) {
      EXPECT_EQ(writer.PendingCount(), 0);
      EXPECT_EQ(ReadBytes(Path), expected);
    }
  }
  EXPECT_EQ(writer.PendingCount(), 2);
  writer.Flush();
  EXPECT_EQ(ReadBytes(Path), expected);
}

TEST_F(ResultWriterTest, LimitBelowPendingCountKeepsEveryLine) {
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4", NoPeriodicFlush);
  writer.SetBufferLimit(20);
  std::string expected = Header;
  for (int i = 0; i < 15; ++i) {
    writer.AddLine(std::to_string(i));
    expected += std::to_string(i) + "\r\n";
  }
  // Lowering the limit below the 15 waiting lines writes nothing by itself. The next AddLine finds
  // 16 pending against a limit of 10 and writes them all, not just ten.
  writer.SetBufferLimit(10);
  EXPECT_EQ(writer.PendingCount(), 15);
  writer.AddLine("15");
  expected += "15\r\n";
  EXPECT_EQ(writer.PendingCount(), 0);
  EXPECT_EQ(ReadBytes(Path), expected);
}

TEST_F(ResultWriterTest, DeletedFileIsCreatedAgainWithItsHeader) {
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4");
  writer.AddComment("host");
  writer.Flush();
  // The flushed "host" comment is lost with the file. The next flush writes the header anew and
  // then only the lines still pending, so the expected text has no "host".
  std::filesystem::remove(Path);
  writer.SetBufferLimit(10);
  for (int i = 0; i < 25; ++i) writer.AddLine(std::to_string(i));  // automatic flushes
  writer.Flush();
  std::string expected = Header;
  for (int i = 0; i < 25; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadBytes(Path), expected);
}

TEST_F(ResultWriterTest, FailedFlushRaisesAndKeepsTheLinesPending) {
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4", NoPeriodicFlush);
  writer.SetBufferLimit(10);
  std::filesystem::remove(Path);
  std::filesystem::create_directory(Path);  // exists, but cannot be opened for writing
  for (int i = 0; i < 9; ++i) writer.AddLine(std::to_string(i));
  // The tenth line reaches the limit and triggers the flush that fails. The line is already in the
  // buffer when the exception leaves AddLine, hence 10 pending; a caller that added it again would
  // get it twice.
  EXPECT_THROW(writer.AddLine("9"), EInOutError);
  EXPECT_EQ(writer.PendingCount(), 10);
  EXPECT_THROW(writer.AddLine("10"), EInOutError);  // grows beyond the limit, drops nothing
  try {
    writer.Flush();
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(Path));
  }
  EXPECT_EQ(writer.PendingCount(), 11);

  // Removes the empty folder, so the next flush can create the file again with the header and all
  // eleven lines, 0 to 10.
  std::filesystem::remove(Path);
  writer.Flush();
  std::string expected = Header;
  for (int i = 0; i <= 10; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_EQ(ReadBytes(Path), expected);
  EXPECT_EQ(writer.PendingCount(), 0);
}

// A long search's lines reach the file as they fill a chunk, not all at its end; a chunk that
// cannot be written raises nothing and keeps its lines for the next flush.
TEST_F(ResultWriterTest, LinesFillingAChunkAreWrittenAtOnceAndAFailedChunkKeepsThem) {
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4", NoPeriodicFlush);
  // The highest count limit keeps the flush by count out of the way, so the byte size of the chunk
  // is what triggers the write.
  writer.SetBufferLimit(TResultWriter::MaxBufferLimit);
  const std::string line(200, '7');
  std::string lines;
  int added = 0;
  // Pending and added counts grow together until a write empties the buffer; the loop ends there
  // and added holds the number of lines that fill a chunk.
  while (writer.PendingCount() == added) {
    writer.AddLine(line);
    lines += line + "\r\n";
    ++added;
  }
  EXPECT_EQ(writer.PendingCount(), 0);
  EXPECT_GE(lines.size(), TResultWriter::ChunkBytes);
  EXPECT_EQ(ReadBytes(Path), Header + lines);

  std::filesystem::remove(Path);
  std::filesystem::create_directory(Path);  // exists, but cannot be opened for writing
  // Enough lines for two chunks. Unlike a failed flush at the count limit, a failed chunk write
  // does not throw from AddLine; it shows only in LastError and in the pending count.
  for (int i = 0; i < 2 * added; ++i) writer.AddLine(line);
  EXPECT_EQ(writer.PendingCount(), 2 * added);
  EXPECT_THAT(writer.LastError(), HasSubstr(Path));
  std::filesystem::remove(Path);
  writer.Flush();
  EXPECT_EQ(ReadBytes(Path), Header + lines + lines);
  EXPECT_EQ(writer.PendingCount(), 0);
}

// Waits until `condition` holds, at most 10 s (a loaded machine); whether it held.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tried before the clock, so one that already holds returns without sleeping,
  // and it gets another try after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(ResultWriterTest, PendingLinesReachTheFileWithinTheFlushInterval) {
  TResultWriter writer(Path, "a\t b\t", "1.2.3.4", std::chrono::milliseconds(10));
  writer.AddComment("host");
  writer.AddLine("1\t2\t0.5");
  EXPECT_TRUE(Eventually([&] { return writer.PendingCount() == 0; }));
  // A pending count of zero has to mean that the lines are already in the file, otherwise this
  // read could come too early.
  EXPECT_EQ(ReadBytes(Path), Header + "# host\r\n1\t2\t0.5\r\n");
  writer.AddLine("3\t4\t0.25");  // and again after the first periodic flush
  EXPECT_TRUE(Eventually([&] { return writer.PendingCount() == 0; }));
  EXPECT_EQ(ReadBytes(Path), Header + "# host\r\n1\t2\t0.5\r\n3\t4\t0.25\r\n");
}

// Lines from two threads, batches, explicit and periodic flushes all at once: every line once,
// each thread's lines in their order.
TEST_F(ResultWriterTest, LinesFromTwoThreadsArriveOnceAndInOrder) {
  constexpr int Count = 3000;
  TResultWriter writer(Path, "", "1", std::chrono::milliseconds(1));
  writer.SetBufferLimit(37);
  // Each line is the thread's letter and a running number, such as b17, so the reader below can
  // tell the threads apart and check each sequence. Every 500th line adds an explicit flush to the
  // automatic ones.
  const auto add = [&](char thread) {
    for (int i = 0; i < Count; ++i) {
      writer.AddLine(thread + std::to_string(i));
      if (i % 500 == 0) writer.Flush();
    }
  };
  std::thread other(add, 'b');
  // The test's own thread is the second producer, so both add lines at the same time.
  add('a');
  other.join();
  writer.Flush();
  std::istringstream lines(ReadBytes(Path));
  int next[2] = {0, 0};
  for (std::string line; std::getline(lines, line);) {
    if (line[0] == '#') continue;
    // Refers to the next number due for this letter, 'a' at index 0 and 'b' at 1. A lost, repeated
    // or swapped line breaks the sequence at once, and the counts after the loop catch lines
    // missing at the end.
    int& expected = next[line[0] - 'a'];
    // getline removes only the line feed, so the carriage return is still part of the line.
    ASSERT_EQ(line, line.substr(0, 1) + std::to_string(expected) + "\r");
    ++expected;
  }
  EXPECT_EQ(next[0], Count);
  EXPECT_EQ(next[1], Count);
}

TEST_F(ResultWriterTest, NoFlushAfterTheWriterIsGone) {
  {
    TResultWriter writer(Path, "", "1", std::chrono::milliseconds(1));
    writer.AddLine("1");
    writer.Flush();
    writer.AddLine("2");  // written meanwhile or dropped with the writer
  }
  std::filesystem::remove(Path);
  // Twenty flush intervals. A background flush that outlived the writer would have time to create
  // the removed file again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(std::filesystem::exists(Path));
}

// Puts a folder where the result file is. The writer's periodic flush may create the file again
// in between; the folder is made again until it stands.
void FolderInPlaceOf(const std::string& path) {
  // Removing or creating may fail while the writer is putting the file back, so errors are dropped
  // and the loop condition alone decides when to stop.
  std::error_code ignored;
  while (!std::filesystem::is_directory(path)) {
    std::filesystem::remove(path, ignored);
    std::filesystem::create_directory(path, ignored);
  }
}

// A write that keeps failing: the error stays readable for the owner, the retries go on until
// the lines are written or the owner gives up.
TEST_F(ResultWriterTest, FlushUntilWrittenRetriesUntilWrittenOrGivenUp) {
  using namespace std::chrono_literals;
  TResultWriter writer(Path, "", "1", 5ms);
  FolderInPlaceOf(Path);  // the lines cannot go anywhere
  writer.AddLine("1");
  // No flush is called here, so the error can only come from the background flush, which has to
  // record it instead of throwing.
  EXPECT_TRUE(Eventually([&] { return !writer.LastError().empty(); })) << "the periodic flush";
  EXPECT_THAT(writer.LastError(), HasSubstr(Path));
  EXPECT_THAT(writer.LastError(), HasSubstr("a folder"));

  std::vector<std::string> heard;
  const auto hear = [&](const std::string& error) { heard.push_back(error); };
  const auto start = std::chrono::steady_clock::now();
  // With no cancel flag the deadline alone ends the retries, after about 50 ms in steps of 5 ms.
  // The callback hears the unchanged error once, not at each try.
  EXPECT_FALSE(writer.FlushUntilWritten(nullptr, start + 50ms, 5ms, hear));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(heard.size(), 1u) << "the same error is told once";
  const std::atomic<bool> cancelled{true};
  // The deadline never comes, so the flag that is already set must end the call. Giving up leaves
  // the line pending, as the next check shows.
  EXPECT_FALSE(writer.FlushUntilWritten(&cancelled, std::chrono::steady_clock::time_point::max()));
  EXPECT_EQ(writer.PendingCount(), 1);

  // Clears the way after 30 ms while the call below is still retrying, so that call has to succeed
  // without being started again.
  std::thread mend([&] {
    std::this_thread::sleep_for(30ms);
    std::filesystem::remove(Path);
  });
  const std::atomic<bool> notCancelled{false};
  EXPECT_TRUE(
      writer.FlushUntilWritten(&notCancelled, std::chrono::steady_clock::time_point::max(), 5ms));
  mend.join();
  EXPECT_EQ(writer.PendingCount(), 0);
  // A successful write also clears the stored error, so an owner that polls it sees the recovery.
  EXPECT_EQ(writer.LastError(), "");
  EXPECT_THAT(ReadBytes(Path), ::testing::EndsWith("\r\n1\r\n"));
}

TDateTime LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime work out whether daylight saving time applies. tm counts years from 1900 and
  // months from 0, hence the subtractions above.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Fixes the time, the date separator and the version, so the header of a written file is the same
// on each run. The time is built as local time, which lets the header show 09:30:12 in any time
// zone.
class DefinitionWriterTest : public ::testing::Test {
 protected:
  void Write(const std::string& path, const TTextGrid& grid) {
    TLocaleSettings locale;
    locale.DateSeparator = '.';
    TParameterDefinitionFileWriter(path).WriteGrid(grid, When, locale, "1.2.3.4");
  }

  TTempFolder Folder;
  TDateTime When = LocalTimePoint(2026, 12, 14, 9, 30, 12);
};

// Spells out the values of When, the separator and the version used by Write; a change to one of
// them has to be made here too.
const std::string DefinitionHeader =
    "# Parameter count and range definition file;\r\n"
    "# created by Kalibrix version 1.2.3.4\r\n"
    "# date: 14.12.2026 09:30:12\r\n"
    "#\r\n";

TEST_F(DefinitionWriterTest, WritesCellsAsTheyStandByteForByte) {
  const std::string path = Folder.File("new/sub/params.txt");  // folders are created
  // The first row is the table's heading and is not written. A row with an empty bound is left
  // out, while a bound such as abc passes unchecked, and a row without a comment cell still gets
  // its "# ".
  Write(path, {{"Lower", "Upper", "Comment"},
               {"0", "10", "w"},
               {"", "5", "no lower bound: left out"},
               {"1e3", "", "no upper bound: left out"},
               {"-0.5", "abc", "not checked"},
               {"1", "2"}});
  EXPECT_EQ(ReadBytes(path), DefinitionHeader +
                                 "0\t10\t# w\r\n"
                                 "-0.5\tabc\t# not checked\r\n"
                                 "1\t2\t# \r\n");
}

TEST_F(DefinitionWriterTest, EachSaveAndReadAddsOneLeadingBlankToTheComment) {
  const std::string path = Folder.File("params.txt");
  TTextGrid grid{{"Lower", "Upper", "Comment"}, {"0", "10", "w"}, {"-1", "1", "a, b\t# c"}};
  // Writing puts "# " before the comment, and the parser keeps the blank after the sign. So w is
  // read back as " w", is written from there with two blanks, and after the third round has three.
  for (const std::string blanks : {" ", "  ", "   "}) {
    Write(path, grid);
    TParameterDefinitionFileParser parser;
    parser.ReadFile(path);
    ASSERT_EQ(parser.ParameterCount(), 2);
    EXPECT_EQ(parser.GetRange(0).Name, blanks + "w");
    EXPECT_EQ(parser.GetRange(1).Name, blanks + "a, b\t# c");
    EXPECT_EQ(parser.GetRange(1).LowerBound, -1.0L);
    // What the setup table shows after reading.
    for (int i = 0; i < 2; ++i) {
      const TParameterRange range = parser.GetRange(i);
      // Feeds the values read back into the grid, below the heading row, so the next round starts
      // from them. Without this the number of blanks would not grow.
      grid[i + 1] = {FloatToText(range.LowerBound), FloatToText(range.UpperBound), range.Name};
    }
  }
}

TEST_F(DefinitionWriterTest, BoundCellWithBlankShiftsTheFields) {
  const std::string path = Folder.File("params.txt");
  // The line reads "1 2", tab, "3", tab, "# name". The parser splits at the blank as well as at
  // tabs, so 1 and 2 become the bounds and 3 the name.
  Write(path, {{}, {"1 2", "3", "name"}});
  TParameterDefinitionFileParser parser;
  parser.ReadFile(path);
  ASSERT_EQ(parser.ParameterCount(), 1);
  EXPECT_EQ(parser.GetRange(0).LowerBound, 1.0L);
  EXPECT_EQ(parser.GetRange(0).UpperBound, 2.0L);
  EXPECT_EQ(parser.GetRange(0).Name, "3");
}

TEST_F(DefinitionWriterTest, PlainFileNameWritesInTheCurrentFolder) {
  const auto saved = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is restored right after the write.
  std::filesystem::current_path(Folder.File(""));
  TParameterDefinitionFileWriter("plain.txt").WriteGrid({{}, {"0", "1", "p"}});
  std::filesystem::current_path(saved);
  const std::string written = ReadBytes(Folder.File("plain.txt"));
  // Without explicit arguments the header carries the program's own version and a date that
  // varies, so only the fixed parts are compared.
  EXPECT_THAT(written,
              HasSubstr(std::string("# created by Kalibrix version ") + ProgramVersion + "\r\n"));
  EXPECT_THAT(written, HasSubstr("\r\n#\r\n0\t1\t# p\r\n"));
}

TEST_F(DefinitionWriterTest, UncreatableFileNamesFileAndReason) {
  const std::string blocker = Folder.File("blocker");
  WriteBytes(blocker, "a file, not a folder");
  // A regular file stands where a folder is needed, so the writer cannot create the path; the
  // error has to name the whole target path as well as the system's reason.
  const std::string path = blocker + "/params.txt";
  try {
    Write(path, {{}, {"0", "1", "p"}});
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(path));
    EXPECT_THAT(error.what(), HasSubstr("Not a directory"));
  }
}

}  // namespace
