/*
 * Checks reading and rewriting of INI files, with most attention to what a rewrite leaves alone. A
 * TIniFile takes in the file when it is constructed, WriteString changes only the copy in memory,
 * and UpdateFile puts the result on disk. The tests therefore compare the file's exact bytes after
 * UpdateFile, or check that no file exists before it. A missing file counts as empty, while a
 * folder in its place or a path that cannot be written raises EInOutError.
 */
#include "files/IniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return FTemp.File(name); }
  // Returns the full path, so a test can create the file and open it by the same string.
  std::string Write(const std::string& name, const std::string& bytes) const {
    WriteBytes(PathOf(name), bytes);
    return PathOf(name);
  }
  static std::string Read(const std::string& path) { return ReadBytes(path); }

  TTempFolder FTemp{"kalibrix-ini"};
  // Must stay below FTemp: members are initialised in the order of declaration, and this one reads
  // FTemp.
  const fs::path FFolder = FTemp.Path();
};

TEST_F(IniFileTest, ReadsNamesWithoutRegardToCaseAndTrimsBlanks) {
  const std::string path = Write("a.ini",
                                 "; leading comment\r\n"
                                 "[costfunction]\r\n"
                                 "  FILENAME =  /opt/k.so  \r\n"
                                 "#Interface=NamedPipe\r\n"
                                 "Interface=DLL\r\n"
                                 "Quoted=\"a b\"\r\n"
                                 "[Solver]\n"
                                 "maxepochs=250\n"
                                 "Empty=\n");
  const TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("CostFunction", "FileName", "x"), "/opt/k.so");
  EXPECT_EQ(ini.ReadString("CostFunction", "Interface", "x"), "DLL");  // not the commented one
  EXPECT_EQ(ini.ReadString("CostFunction", "Quoted", "x"), "\"a b\"");
  EXPECT_EQ(ini.ReadString("SOLVER", "MaxEpochs", "10"), "250");
  // A key that is present but empty gives "", not the default. The default is for a key missing
  // from the section asked for, even if another section has it.
  EXPECT_EQ(ini.ReadString("Solver", "Empty", "default"), "");
  EXPECT_EQ(ini.ReadString("Solver", "FileName", "absent"), "absent");  // other section
  EXPECT_EQ(ini.ReadString("Nothing", "MaxEpochs", "absent"), "absent");
}

TEST_F(IniFileTest, MissingFileReadsAsEmptyAndIsNotCreatedByReading) {
  const TIniFile ini(PathOf("none.ini"));
  EXPECT_EQ(ini.ReadString("Solver", "MaxEpochs", "10"), "10");
  EXPECT_FALSE(fs::exists(PathOf("none.ini")));
}

TEST_F(IniFileTest, NewFileIsLaidOutSectionByKeyWithCrLf) {
  TIniFile ini(PathOf("new.ini"));
  ini.WriteString("CostFunction", "FileName", "k.so");
  ini.WriteString("CostFunction", "StaticArguments", "");
  ini.WriteString("Solver", "MaxEpochs", "100");
  // CostFunction is written to again after Solver was added. The key must join the end of its own
  // section, not the end of the file.
  ini.WriteString("CostFunction", "Interface", "DLL");
  EXPECT_FALSE(fs::exists(PathOf("new.ini"))) << "written once, by UpdateFile";
  ini.UpdateFile();
  EXPECT_EQ(Read(PathOf("new.ini")),
            "[CostFunction]\r\nFileName=k.so\r\nStaticArguments=\r\nInterface=DLL\r\n"
            "[Solver]\r\nMaxEpochs=100\r\n");
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLineByteForByte) {
  const std::string before =
      "; my settings\n"
      "[Other]\r\n"
      "FileName = keep me\r\n"
      "\r\n"
      "[costfunction]\n"
      "filename = old.so ; old\n"
      "  # a comment inside\n"
      "\n"
      "[Solver]\r\n"
      "Odd line without equals\r\n"
      "MaxEpochs=5";  // unterminated last line
  const std::string path = Write("keep.ini", before);
  TIniFile ini(path);
  // The whole line is replaced, including " ; old", and takes the spelling given here, but it
  // keeps its own LF ending. The FileName in [Other] stays, as keys are matched within their
  // section.
  ini.WriteString("CostFunction", "FileName", "new.so");      // replaced in place
  // A new key goes after the section's last line that is not blank, so the empty line still
  // separates it from [Solver]. Added lines end in CRLF, even between LF lines.
  ini.WriteString("CostFunction", "Interface", "NamedPipe");  // added after the comment
  ini.WriteString("Solver", "MaxEpochs", "20");
  // The last line of the file had no ending, so it must get one first; otherwise this key would
  // run on behind MaxEpochs=20.
  ini.WriteString("Solver", "ResultFile", "r.txt");  // added after an unterminated line
  ini.WriteString("Extra", "Key", "v");
  ini.UpdateFile();
  EXPECT_EQ(Read(path),
            "; my settings\n"
            "[Other]\r\n"
            "FileName = keep me\r\n"
            "\r\n"
            "[costfunction]\n"
            "FileName=new.so\n"
            "  # a comment inside\n"
            "Interface=NamedPipe\r\n"
            "\n"
            "[Solver]\r\n"
            "Odd line without equals\r\n"
            "MaxEpochs=20\r\n"
            "ResultFile=r.txt\r\n"
            "[Extra]\r\n"
            "Key=v\r\n");
  // A fresh reader sees what was written.
  const TIniFile again(path);
  EXPECT_EQ(again.ReadString("costFunction", "fileName", ""), "new.so");
  EXPECT_EQ(again.ReadString("Other", "FileName", ""), "keep me");
}

TEST_F(IniFileTest, RefusesValuesThatWouldSplitTheLine) {
  TIniFile ini(PathOf("x.ini"));
  // Written out, this value would put a second line, MaxEpochs=1, into the section. WriteString
  // itself throws, before UpdateFile could touch the disk.
  EXPECT_THROW(ini.WriteString("Solver", "ResultFile", "a\nMaxEpochs=1"), EKalibrixError);
  EXPECT_FALSE(fs::exists(PathOf("x.ini")));
}

TEST_F(IniFileTest, UnchangedValuesKeepTheirLinesAsWritten) {
  const std::string before = "[Solver]\n  maxepochs = 250 ; hand-made\nResultFile = r.txt\n";
  const std::string path = Write("same.ini", before);
  TIniFile ini(path);
  // A semicolon after a value does not start a comment, so the text up to the line's end is the
  // value. Since it equals what is stored, the line keeps its indentation, its lower-case key and
  // the blanks around the equals sign.
  ini.WriteString("Solver", "MaxEpochs", "250 ; hand-made");
  ini.WriteString("Solver", "ResultFile", "r.txt");
  ini.UpdateFile();
  EXPECT_EQ(Read(path), before);
}

TEST_F(IniFileTest, UnwritableFileRaisesInOutErrorNamingIt) {
  TIniFile ini(PathOf("no-such-folder/x.ini"));
  // Neither the constructor nor this call notices the missing folder; the error comes from
  // UpdateFile.
  ini.WriteString("Solver", "MaxEpochs", "10");
  try {
    ini.UpdateFile();
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-folder/x.ini"), std::string::npos) << e.what();
  }
}

TEST_F(IniFileTest, FolderInPlaceOfFileRaisesInOutError) {
  EXPECT_THROW(TIniFile{FFolder.string()}, EInOutError);
}

}  // namespace
