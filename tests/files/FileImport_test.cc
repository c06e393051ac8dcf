#include "files/FileImport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct TSplitCase {
  const char* Line;
  bool KeepComment;
  TTextLine Fields;
};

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
  parser.SplitLine("1 # 2 ! x", true, fields);
  EXPECT_THAT(fields, ElementsAre("1", "#", "2", " x"));
}

TEST(SplitLineTest, AtMost65536Fields) {
  TCustomTextFileParser parser;
  std::string line;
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
  parser.LoadFromFile("", true, rows);
  EXPECT_THAT(rows, IsEmpty());
}

TEST_F(FileImportTest, UnreadableFileNamesFileAndReason) {
  TCustomTextFileParser parser;
  TStringMatrix rows;
  const std::string missing = Folder.File("missing.txt");
  try {
    parser.LoadFromFile(missing, false, rows);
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
  EXPECT_THAT(rows, ElementsAre(ElementsAre("1", "2")));
}

TEST_F(FileImportTest, DefinitionFileReadsBoundsAndComments) {
  const std::string path = Folder.File("params.txt");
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
  EXPECT_EQ(second.LowerBound, -150.0L);
  EXPECT_EQ(second.UpperBound, 2.5L);
  EXPECT_EQ(second.Comment, " a, name\twith # inside");
  EXPECT_EQ(parser.GetRange(0).Comment, " w");
  EXPECT_EQ(parser.GetRange(2).LowerBound, 5.0L);
  EXPECT_EQ(parser.GetRange(2).Comment, "");
  EXPECT_EQ(parser.GetRange(3).Comment, "3");
  EXPECT_THROW(parser.GetRange(4), ERangeError);
  EXPECT_THROW(parser.GetRange(-1), ERangeError);
}

TEST_F(FileImportTest, DefinitionFileWithoutParameters) {
  const std::string headerOnly = Folder.File("header.txt");
  WriteBytes(headerOnly, "# Parameter count and range definition file;\r\n#\r\n");
  const std::string empty = Folder.File("empty.txt");
  WriteBytes(empty, "");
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
  EXPECT_EQ(parser.ParameterCount(), 3);
  ASSERT_EQ(parser.Ranges().size(), 1u);
  EXPECT_EQ(parser.Ranges()[0].Comment, " a");
}

TEST_F(FileImportTest, DefinitionLineWithOneDataField) {
  const std::string wordComment = Folder.File("word.txt");
  WriteBytes(wordComment, "1 # name\n");
  TParameterDefinitionFileParser parser;
  EXPECT_THROW(parser.ReadFile(wordComment), EConvertError);

  const std::string numberComment = Folder.File("number.txt");
  WriteBytes(numberComment, "1 #7\n");
  EXPECT_THROW(parser.ReadFile(numberComment), ERangeError);
}

TEST_F(FileImportTest, DefinitionFileMissing) {
  TParameterDefinitionFileParser parser;
  EXPECT_THROW(parser.ReadFile(Folder.File("missing.txt")), EInOutError);
}

struct TResumeCase {
  const char* Name;
  std::string Content;
  TDataVector Expected;
};

TEST_F(FileImportTest, ResumeReadsTheLastDataLine) {
  std::string twelve;
  TDataVector firstEleven;
  for (int i = 1; i <= 12; ++i) {
    twelve += std::to_string(i) + "\t";
    if (i <= 11) firstEleven.push_back(i);
  }
  twelve += "0.5\r\n";
  const std::string header = "# Result file created by Kalibrix v0.1.0.0\r\n#\r\n# a\t b\t\r\n";
  const TResumeCase cases[] = {
      {"last line", header + "# host\r\n# 1.0\r\n5\t6\t7\r\n1\t2\t0.5\r\n", {1, 2, 0.5L}},
      {"comments after it", header + "1\t2\t0.5\r\n# late comment\r\n\r\n", {1, 2, 0.5L}},
      {"header only", header, {}},
      {"empty file", "", {}},
      {"twelve parameters", header + twelve, firstEleven},
      {"scientific and negative", "-1E-5\t1.5E20\t-0.25\n", {-1e-5L, 1.5e20L, -0.25L}},
  };
  for (const auto& c : cases) {
    const std::string path = Folder.File("result.txt");
    WriteBytes(path, c.Content);
    EXPECT_EQ(ReadResumeVector(path), c.Expected) << c.Name;
  }
  EXPECT_THAT(ReadResumeVector(""), IsEmpty());
}

TEST_F(FileImportTest, ResumeErrors) {
  EXPECT_THROW(ReadResumeVector(Folder.File("missing.txt")), EInOutError);
  const std::string path = Folder.File("bad.txt");
  WriteBytes(path, "# header\n1\t2\t3\n1\tNaN?\t3\n");
  try {
    ReadResumeVector(path);
    FAIL() << "no error";
  } catch (const EConvertError& error) {
    EXPECT_THAT(error.what(), HasSubstr("'NaN?'"));
    EXPECT_THAT(error.what(), HasSubstr("line 3"));
  }
}

}  // namespace
