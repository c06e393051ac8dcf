/*
 * Pins how text files of numbers are read: cutting a line into fields, loading a file as rows,
 * turning rows into parameter ranges, and finding the point to resume from in a result file. The
 * tests go from the bottom up, since the names and bounds of a definition file follow from the
 * field rules fixed by the SplitLine tests. Where a read must fail, the exception type is checked,
 * and often the path, line number or offending text in its message. Row line numbers, counts and
 * ranges are parser state, read back after the call that fills them.
 */
#include "files/FileImport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct TSplitCase {
  const char* Line;
  // When true, the text after the first comment character becomes one last field, uncut: "a # b #
  // c" gives "a" and " b # c". A line with data but no comment gets "" there, while a line without
  // data fields gives nothing at all.
  bool KeepComment;
  TTextLine Fields;
};

// Blanks, tabs and commas all separate fields, and a run of them counts as one separator: "1\t\t2"
// gives two fields and ",,, ," gives none. An empty field between two separators therefore cannot
// be expressed.
TEST(SplitLineTest, SeparatorsCommentsAndTrimming) {
  const TSplitCase cases[] = {
      {"1\t\t2", false, {"1", "2"}},
      {"1 , 2", false, {"1", "2"}},
      {"1,2", false, {"1", "2"}},
      {"1\t,2", false, {"1", "2"}},
      {"1,5", false, {"1", "5"}},  // a decimal comma splits the number
      {"  1 2 \r", false, {"1", "2"}},
      {"1\t2\t# word", true, {"1", "2", " word"}},
      {"1\t2", true, {"1", "2", ""}},
      {"1 2 # word", false, {"1", "2"}},
      {"# only a comment", true, {}},
      {"   # indented comment", true, {}},
      {" \t ", true, {}},
      {",,, ,", true, {}},
      {"a # b # c", true, {"a", " b # c"}},
      {"1\t2\t3 # ignored", true, {"1", "2", "3", " ignored"}},
  };
  TCustomTextFileParser parser;
  parser.SetCommentChar('#');
  // One vector serves all the cases and starts with a stale entry, so anything SplitLine left from
  // before the call would show up as an extra field.
  TTextLine fields{"stale"};
  for (const auto& c : cases) {
    parser.SplitLine(c.Line, c.KeepComment, fields);
    EXPECT_EQ(fields, c.Fields) << "line '" << c.Line << "'";
  }
}

TEST(SplitLineTest, BaseClassCommentCharIsExclamationMark) {
  TCustomTextFileParser parser;
  EXPECT_EQ(parser.CommentChar(), '!');
  EXPECT_EQ(TParameterDefinitionFileParser().CommentChar(), '#');
  TTextLine fields;
  // With '!' as the comment character, '#' is plain data and becomes a field of its own. The tests
  // that feed '#' comments to the base class therefore call SetCommentChar first.
  parser.SplitLine("1 # 2 ! x", true, fields);
  EXPECT_THAT(fields, ElementsAre("1", "#", "2", " x"));
}

TEST(SplitLineTest, AtMost65536Fields) {
  TCustomTextFileParser parser;
  std::string line;
  // Each "x " adds one field, so this line fills the limit exactly. The "y" or the kept comment
  // below would be field 65537, as a comment counts towards the limit like data.
  for (size_t i = 0; i < TCustomTextFileParser::MaxFieldsPerLine; ++i) line += "x ";
  TTextLine fields;
  parser.SplitLine(line, false, fields);
  EXPECT_EQ(fields.size(), 65536u);
  EXPECT_THROW(parser.SplitLine(line + "y", false, fields), ERangeError);
  EXPECT_THROW(parser.SplitLine(line + "!", true, fields), ERangeError);  // the comment field
}

class FileImportTest : public ::testing::Test {
 protected:
  TTempFolder Folder;
};

TEST_F(FileImportTest, LoadsCrLfAndLfLinesKeepingOnlyLinesWithFields) {
  const std::string path = Folder.File("mixed.txt");
  WriteBytes(path, "# header\r\n1\t2\r\n\r\n   \n3,4 # c\n! not special here\nlast");
  TCustomTextFileParser parser;
  parser.SetCommentChar('#');
  TStringMatrix rows{{"stale"}};
  parser.LoadFromFile(path, false, rows);
  EXPECT_THAT(rows, ElementsAre(ElementsAre("1", "2"), ElementsAre("3", "4"),
                                ElementsAre("!", "not", "special", "here"), ElementsAre("last")));
  EXPECT_THAT(parser.RowLineNumbers(), ElementsAre(2, 5, 6, 7));
}

TEST_F(FileImportTest, EmptyFileNameGivesNoRows) {
  TCustomTextFileParser parser;
  TStringMatrix rows{{"stale"}};
  // An empty name stands for no file. Unlike a missing file it raises nothing, yet the caller's
  // old rows are still cleared.
  parser.LoadFromFile("", true, rows);
  EXPECT_THAT(rows, IsEmpty());
}

TEST_F(FileImportTest, UnreadableFileNamesFileAndReason) {
  TCustomTextFileParser parser;
  TStringMatrix rows;
  const std::string missing = Folder.File("missing.txt");
  try {
    parser.LoadFromFile(missing, false, rows);
    // Reached only if the call returns without throwing; FAIL records the failure and leaves the
    // test.
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(missing));
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
  }
  // A folder opens but cannot be read.
  EXPECT_THROW(parser.LoadFromFile(Folder.File(""), false, rows), EInOutError);
}

TEST_F(FileImportTest, TooManyFieldsNamesFileAndLineAndKeepsEarlierRows) {
  const std::string path = Folder.File("wide.txt");
  std::string wide;
  // The <= makes 65537 fields, one more than a line may have.
  for (int i = 0; i <= 65536; ++i) wide += "1\t";
  WriteBytes(path, "1 2\n" + wide + "\n3 4\n");
  TCustomTextFileParser parser;
  TStringMatrix rows;
  try {
    parser.LoadFromFile(path, false, rows);
    FAIL() << "no error";
  } catch (const ERangeError& error) {
    EXPECT_THAT(error.what(), HasSubstr(path));
    EXPECT_THAT(error.what(), HasSubstr("line 2"));
  }
  // Rows are stored as lines are read, so the one before the bad line stays and "3 4" after it is
  // not loaded.
  EXPECT_THAT(rows, ElementsAre(ElementsAre("1", "2")));
}

TEST_F(FileImportTest, DefinitionFileReadsBoundsAndComments) {
  const std::string path = Folder.File("params.txt");
  // The third field is the name, wherever it comes from: the comment's text with its leading
  // blank, "" when there is no comment, or the third number in "1 2 3 # ignored".
  WriteBytes(path,
             "# Parameter count and range definition file;\r\n"
             "# created by Kalibrix version 0.1.0.0\r\n"
             "# date: 14/12/2026 09:30:12\r\n"
             "#\r\n"
             "0\t10\t# w\r\n"
             "\r\n"
             "# a comment between parameters\r\n"
             "-1.5e2, 2.5 # a, name\twith # inside\r\n"
             "5 1\r\n"                // no comment: empty, lower above upper accepted
             "1 2 3 # ignored\r\n");  // the third number is the comment
  TParameterDefinitionFileParser parser;
  parser.ReadFile(path);
  ASSERT_EQ(parser.ParameterCount(), 4);
  ASSERT_EQ(parser.Ranges().size(), 4u);
  const TParameterRange second = parser.GetRange(1);
  // Exact comparison is fine here, since -150 and 2.5 have exact binary forms.
  EXPECT_EQ(second.LowerBound, -150.0L);
  EXPECT_EQ(second.UpperBound, 2.5L);
  EXPECT_EQ(second.Name, " a, name\twith # inside");
  EXPECT_EQ(parser.GetRange(0).Name, " w");
  EXPECT_EQ(parser.GetRange(2).LowerBound, 5.0L);
  EXPECT_EQ(parser.GetRange(2).Name, "");
  EXPECT_EQ(parser.GetRange(3).Name, "3");
  EXPECT_THROW(parser.GetRange(4), ERangeError);
  EXPECT_THROW(parser.GetRange(-1), ERangeError);
}

TEST_F(FileImportTest, DefinitionFileWithoutParameters) {
  const std::string headerOnly = Folder.File("header.txt");
  WriteBytes(headerOnly, "# Parameter count and range definition file;\r\n#\r\n");
  const std::string empty = Folder.File("empty.txt");
  WriteBytes(empty, "");
  // A file of comments, an empty file and an empty file name come out alike, as zero parameters
  // without an error. Each gets a new parser, so no result carries over.
  for (const std::string& path : {headerOnly, empty, std::string()}) {
    TParameterDefinitionFileParser parser;
    parser.ReadFile(path);
    EXPECT_EQ(parser.ParameterCount(), 0) << path;
    EXPECT_THAT(parser.Ranges(), IsEmpty());
  }
}

TEST_F(FileImportTest, DefinitionFileBadBoundQuotesTextFileAndLine) {
  const std::string path = Folder.File("bad.txt");
  WriteBytes(path, "0 1 # a\n2 x1 # b\n3 4 # c\n");
  TParameterDefinitionFileParser parser;
  try {
    parser.ReadFile(path);
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_THAT(error.what(), HasSubstr("'x1' is not a valid floating point value"));
    EXPECT_THAT(error.what(), HasSubstr(path));
    EXPECT_THAT(error.what(), HasSubstr("line 2"));
  }
  // The count covers all three data lines, but ranges are added one by one until a bound fails to
  // convert. After a failed read the two can therefore disagree, here 3 against 1.
  EXPECT_EQ(parser.ParameterCount(), 3);
  ASSERT_EQ(parser.Ranges().size(), 1u);
  EXPECT_EQ(parser.Ranges()[0].Name, " a");
}

// A box a search can run in: every bound a finite number, no lower bound above its upper one.
TEST_F(FileImportTest, BoundsProblemsSayWhatIsWrong) {
  struct TCase {
    const char* lower;
    const char* upper;
    const char* problem;  // empty: none
  };
  const TCase cases[] = {
      {"-2", "2", ""},
      {"1.5", "1.5", ""},
      {"2", "-2", "the lower bound 2 is above the upper bound -2"},
      {"abc", "2", "the lower bound 'abc' is not a number"},
      {"0", "", "the upper bound '' is not a number"},
      {"1,5", "2", "the lower bound '1,5' is not a number"},
  };
  for (const TCase& c : cases) {
    // Given text, the check also reports a bound that does not convert and quotes it; "1,5" fails
    // because of its comma. Equal bounds such as 1.5 and 1.5 are accepted, so a box may have zero
    // width.
    const auto problem = BoundsProblem(c.lower, c.upper);
    EXPECT_EQ(problem.value_or(""), c.problem) << c.lower << " " << c.upper;
  }
  // Infinity needs a check of its own before the bounds are compared: by comparison alone it would
  // be reported as lying above 1.
  EXPECT_EQ(BoundsProblem(std::numeric_limits<long double>::infinity(), 1.0L).value_or(""),
            "the lower bound is not a finite number");
}

TEST_F(FileImportTest, AnEmptyBoxIsReadButRefusedByItsCheckNamingTheParameterAndLine) {
  const std::string path = Folder.File("reversed.txt");
  WriteBytes(path, "# x and y\n-2 2 # x\n\n2 -2 #  y \n");
  TParameterDefinitionFileParser parser;
  parser.ReadFile(path);
  ASSERT_EQ(parser.ParameterCount(), 2);
  try {
    parser.CheckBox();
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    // The message counts parameters from 1 and trims the name, so "  y " appears as y. The line is
    // 4 because the comment and the blank line count too.
    EXPECT_THAT(error.what(),
                StartsWith("Parameter 2 (y): the lower bound 2 is above the upper bound -2"));
    EXPECT_THAT(error.what(), HasSubstr(path));
    EXPECT_THAT(error.what(), HasSubstr("line 4"));
  }
  WriteBytes(path, "-2 2 # x\n");
  // A second read must replace the ranges of the first. If the reversed y were still held,
  // CheckBox would throw again.
  parser.ReadFile(path);
  EXPECT_NO_THROW(parser.CheckBox());
}

TEST_F(FileImportTest, DefinitionLineWithOneDataField) {
  const std::string wordComment = Folder.File("word.txt");
  WriteBytes(wordComment, "1 # name\n");
  TParameterDefinitionFileParser parser;
  // The line splits into "1" and " name", so the comment stands where the upper bound belongs and
  // does not convert.
  EXPECT_THROW(parser.ReadFile(wordComment), EConvertError);

  const std::string numberComment = Folder.File("number.txt");
  WriteBytes(numberComment, "1 #7\n");
  // Here the comment "7" is a valid number, so conversion cannot reject it; the line fails with a
  // range error instead, having only two fields.
  EXPECT_THROW(parser.ReadFile(numberComment), ERangeError);
}

TEST_F(FileImportTest, DefinitionFileMissing) {
  TParameterDefinitionFileParser parser;
  EXPECT_THROW(parser.ReadFile(Folder.File("missing.txt")), EInOutError);
}

struct TResumeCase {
  const char* Name;
  std::string Content;
  // Tells the reader how many leading fields are coordinates. One more field, the cost, must
  // follow, so a data line needs ParameterCount + 1 fields.
  size_t ParameterCount;
  TDataVector Coordinates;  // none expected when empty
  long double Cost;
};

const std::string ResultHeader = "# Result file created by Kalibrix v0.1.0.0\r\n#\r\n# a\t b\t\r\n";

// Builds one result line of count consecutive integers and the cost 0.5. NumberedLine(3, 77) holds
// 77, 78, 79 and 0.5, and Numbers(3, 77) gives the coordinates that must be read back from it.
std::string NumberedLine(int count, int first) {
  std::string line;
  for (int i = 0; i < count; ++i) line += std::to_string(first + i) + "\t";
  return line + "0.5\r\n";
}

TDataVector Numbers(int count, int first) {
  TDataVector numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(first + i);
  return numbers;
}

TEST_F(FileImportTest, ResumeReadsTheLastDataLine) {
  // Only the last data line counts: in the first case 5, 6, 7 is passed over for 1, 2, 0.5. Later
  // comments and blank lines do not hide it. An infinite cost is accepted, although an infinite
  // coordinate is an error in the table further down.
  const TResumeCase cases[] = {
      {"last line", ResultHeader + "# host\r\n# 1.0\r\n5\t6\t7\r\n1\t2\t0.5\r\n", 2, {1, 2}, 0.5L},
      {"comments after it", ResultHeader + "1\t2\t0.5\r\n# late comment\r\n\r\n", 2, {1, 2}, 0.5L},
      {"no final line end", "1\t2\t0.5", 2, {1, 2}, 0.5L},
      {"scientific and negative", "-1E-5\t1.5E20\t-0.25\n", 2, {-1e-5L, 1.5e20L}, -0.25L},
      {"a cost the writer wrote as INF", "1\t2\t-INF\r\n", 2, {1, 2}, -INFINITY},
      {"twelve parameters: all twelve", ResultHeader + NumberedLine(12, 1), 12, Numbers(12, 1),
       0.5L},
      {"header only", ResultHeader, 2, {}, 0},
      {"empty file", "", 2, {}, 0},
  };
  for (const auto& c : cases) {
    const std::string path = Folder.File("result.txt");
    WriteBytes(path, c.Content);
    const std::optional<TResumePoint> point = ReadResumePoint(path, c.ParameterCount);
    if (c.Coordinates.empty()) {
      EXPECT_FALSE(point.has_value()) << c.Name;
      continue;
    }
    // Leaves the test before the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(point.has_value()) << c.Name;
    EXPECT_EQ(point->Coordinates, c.Coordinates) << c.Name;
    EXPECT_EQ(point->Cost, c.Cost) << c.Name;
  }
  EXPECT_FALSE(ReadResumePoint("", 2).has_value());
}

// Only the tail is read, backwards in chunks: lines that cross a chunk boundary, a last line
// longer than a chunk and a long run of comments after it must read as a whole file would.
TEST_F(FileImportTest, ResumeReadsLinesAcrossChunkBoundaries) {
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += NumberedLine(3, i);  // about 400 KB
  std::string comments;
  for (int i = 0; i < 10000; ++i)
    comments += "# a comment of a late line " + std::to_string(i) + "\n";
  const std::string path = Folder.File("large.txt");
  for (int shift = 0; shift < 3; ++shift) {
    // 0, 7 or 14 blanks before the last data line vary the file's length and must not add fields.
    // The comments behind that line come to about 319 KB, all of which the search has to pass
    // before it meets data.
    const std::string padding(shift * 7, ' ');
    WriteBytes(path, ResultHeader + lines + padding + NumberedLine(3, 77) + comments);
    const auto point = ReadResumePoint(path, 3);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->Coordinates, Numbers(3, 77)) << shift;
  }
  // 30000 parameters: one line of about 170 KB, longer than a chunk, the file's only line.
  WriteBytes(path, NumberedLine(30000, 1));
  const auto wide = ReadResumePoint(path, 30000);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->Coordinates, Numbers(30000, 1));
}

struct TResumeErrorCase {
  const char* Name;
  std::string Content;
  size_t ParameterCount;
  std::string Line;
  // A part the message must contain, not its full wording.
  std::string What;
};

TEST_F(FileImportTest, ResumeLinesThatAreNoPointNameFileLineAndWhatWasFound) {
  std::string many;
  // These lines take 180,000 bytes, and the expected number 30001 counts from the start of the
  // file even though reading begins at its end.
  for (int i = 0; i < 30000; ++i) many += "1\t2\t3\n";
  // A comma separates fields here too, so "1,5 0,25 1,5" gives 1, 5, 0, 25, 1 and 5: six fields
  // where two parameters need three.
  const TResumeErrorCase cases[] = {
      {"a point of fewer parameters", ResultHeader + "1\t2\t40.9\r\n", 3, "line 4",
       "3 fields, expected 4 (3 coordinates and the cost)"},
      {"a point of more parameters", "1\t2\t3\t4\n", 1, "line 1",
       "4 fields, expected 2 (1 coordinate and the cost)"},
      {"decimal commas", "# c\n1,5 0,25 1,5\n", 2, "line 2", "6 fields, expected 3"},
      {"decimal commas are named", "1,5 0,25 1,5\n", 2, "line 1", "'.'"},
      {"a word", "# header\n1\t2\t3\n1\tbad\t3\n# later\n", 2, "line 3", "'bad'"},
      {"an infinite coordinate", "INF\t2\t3\n", 2, "line 1", "'INF'"},
      {"the line counted in a large file", many + "1\t2\n", 2, "line 30001", "2 fields"},
  };
  for (const auto& c : cases) {
    const std::string path = Folder.File("bad.txt");
    WriteBytes(path, c.Content);
    try {
      ReadResumePoint(path, c.ParameterCount);
      // ADD_FAILURE lets the loop go on, whereas FAIL would leave the test and skip the remaining
      // cases.
      ADD_FAILURE() << c.Name << ": no error";
    } catch (const EConvertError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path)) << c.Name;
      EXPECT_THAT(error.what(), HasSubstr(c.Line)) << c.Name;
      EXPECT_THAT(error.what(), HasSubstr(c.What)) << c.Name;
    }
  }
  EXPECT_THROW(ReadResumePoint(Folder.File("missing.txt"), 2), EInOutError);
}

// A line far longer than a line of results is refused once it is known to be so long, without
// reading the rest of it.
TEST_F(FileImportTest, ResumeRefusesAnEndlessLine) {
  const std::string path = Folder.File("long.txt");
  WriteBytes(path, "1\t2\t3\n" + std::string(3 << 20, '7') + "\n");
  try {
    ReadResumePoint(path, 2);
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_THAT(error.what(), HasSubstr("line 2"));
    EXPECT_THAT(error.what(), HasSubstr("longer than " + std::to_string(MaxResumeLineLength(2))));
  }
}

}  // namespace
