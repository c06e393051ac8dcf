/*
 * Checks file access on real files, links, FIFOs and devices inside a fresh temporary folder per
 * test. The cases cover telling kinds apart, bounded reading, appending through an open handle and
 * replacing a whole file. Failures are expected as EInOutError, and many tests also look for the
 * path the caller gave and the reason in its text. After a refused or failed write the tests look
 * at the disk again, because the old content has to survive. Some cases depend on the user: one
 * needs root, another cannot work as root.
 */
#include "platform/FileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Ends the test program if a step blocks: a reader stuck on a FIFO must fail the test, not hang
// the test run.
class TNoHang {
 public:
  // SIGALRM ends the process by default, so a test blocked for 20 seconds kills the whole program.
  // The fixture holds one of these, so each of its tests starts a new countdown and alarm(0)
  // cancels it at the end.
  TNoHang() { ::alarm(20); }
  ~TNoHang() { ::alarm(0); }
};

// A user id that is not the test's, for links "planted by another user"; only root can give a
// file away.
constexpr uid_t OtherUser = 65534;

class FileSystemTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, const std::string& bytes) const {
    WriteBytes(Folder.File(name), bytes);
    return Folder.File(name);
  }
  std::string Fifo(const std::string& name) const {
    EXPECT_EQ(::mkfifo(Folder.File(name).c_str(), 0600), 0);
    return Folder.File(name);
  }
  std::vector<std::string> FolderContent() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder.Path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no particular order, so the names are sorted to
    // compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TTempFolder Folder;
  // Declared after the folder, so it is destroyed first: the alarm is already off when the folder
  // goes.
  TNoHang NoHang;
};

TEST_F(FileSystemTest, KindsOfFilesAreToldApart) {
  const std::string plain = Make("plain", "x");
  const std::string program = Make("program", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::string fifo = Fifo("fifo");
  struct TCase {
    std::string Path;
    TFileKind Kind;
    bool Exists;
    bool Executable;
  };
  // FileExists is false for a folder although the path is there, yet true for a FIFO or a device.
  // A path that runs through a plain file counts as missing, not as an error.
  const TCase cases[] = {
      {plain, TFileKind::Regular, true, false},
      {program, TFileKind::Regular, true, true},
      {Folder.Path().string(), TFileKind::Folder, false, false},
      {fifo, TFileKind::Fifo, true, false},
      {"/dev/null", TFileKind::CharacterDevice, true, false},
      {Folder.File("missing"), TFileKind::Missing, false, false},
      {plain + "/below-a-file", TFileKind::Missing, false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FileKindOf(c.Path), c.Kind) << c.Path;
    EXPECT_EQ(FileExists(c.Path), c.Exists) << c.Path;
    EXPECT_EQ(IsRegularFile(c.Path), c.Kind == TFileKind::Regular) << c.Path;
    EXPECT_EQ(IsExecutableFile(c.Path), c.Executable) << c.Path;
  }
  EXPECT_EQ(FileKindText(TFileKind::Fifo), "a FIFO (named pipe)");
}

TEST_F(FileSystemTest, ReadingRefusesWhatIsNotARegularFileWithoutBlocking) {
  const std::string fifo = Fifo("fifo");  // nobody writes: opening it blocking would never end
  // The device would deliver bytes without end, so the expected message has to name the kind of
  // file and not the limit.
  for (const std::string& path : {fifo, std::string("/dev/zero"), Folder.Path().string()}) {
    try {
      ReadWholeFile(path, 1 << 20);
      ADD_FAILURE() << path << " was read";
    } catch (const EInOutError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path));
      EXPECT_THAT(error.what(), HasSubstr(FileKindText(FileKindOf(path)) + ", not a regular file"));
    }
  }
  // The limit is inclusive: three bytes pass with a limit of 3.
  EXPECT_THAT(ReadWholeFile(Make("x", "abc"), 3), "abc");
}

TEST_F(FileSystemTest, ReadingStopsAtTheLimit) {
  // One byte more than 1 MB: a limit of 1048577 reads it all, a limit of 1048576 throws instead of
  // returning a shortened text.
  const std::string path = Make("big", std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(ReadWholeFile(path, (1 << 20) + 1).size(), (1u << 20) + 1);
  try {
    ReadWholeFile(path, 1 << 20);
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(path));
    EXPECT_THAT(error.what(), HasSubstr("more than 1 MB"));
  }
  const TFile file = TFile::OpenForReading(path);
  EXPECT_EQ(file.Size(), (1u << 20) + 1);
  // Offset 1048575 in a file of 1048577 bytes leaves two bytes, so asking for ten returns just
  // those two.
  EXPECT_EQ(file.ReadAt((1 << 20) - 1, 10), "xx");
}

TEST_F(FileSystemTest, WritingFollowsTheUsersOwnLinks) {
  const std::string real = Make("real", "old\n");
  fs::create_directory(Folder.File("links"));
  fs::create_symlink("../real", Folder.File("links/second"));
  fs::create_symlink("links/second", Folder.File("first"));  // relative to each link's folder
  // The chain is first, links/second, ../real. The last target is resolved from the links folder
  // and so ends at the file beside it.
  TFile file = TFile::OpenForWriting(Folder.File("first"), TWriteOpen::Existing);
  ASSERT_TRUE(file.IsOpen());
  file.Append("new\n");
  file.Close();
  EXPECT_EQ(ReadBytes(real), "old\nnew\n");
  EXPECT_TRUE(fs::is_symlink(Folder.File("first")));

  fs::create_symlink("not-yet", Folder.File("dangling"));
  // With Existing, a missing target is no error: the result is a file that is not open, which
  // callers must check. Create makes the file the link points to and leaves the link in place.
  EXPECT_FALSE(TFile::OpenForWriting(Folder.File("dangling"), TWriteOpen::Existing).IsOpen());
  // The temporary TFile ends with this statement, before the content is read back.
  TFile::OpenForWriting(Folder.File("dangling"), TWriteOpen::Create).Append("made\n");
  EXPECT_EQ(ReadBytes(Folder.File("not-yet")), "made\n");
}

// A link another user planted, in a folder both may write such as /tmp, to a file of the user
// running the search: followed, the search would overwrite that file.
TEST_F(FileSystemTest, WritingNeverFollowsAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link of another user";
  const std::string precious = Make("precious", "keep me\n");
  const std::string link = Folder.File("result.txt");
  fs::create_symlink(precious, link);
  // lchown changes the owner of the link itself; chown would follow it and give away the target.
  ASSERT_EQ(::lchown(link.c_str(), OtherUser, OtherUser), 0);
  for (const TWriteOpen how : {TWriteOpen::Create, TWriteOpen::Existing}) {
    try {
      TFile::OpenForWriting(link, how);
      ADD_FAILURE() << "the link was followed";
    } catch (const EInOutError& error) {
      EXPECT_THAT(error.what(), HasSubstr(link));
      EXPECT_THAT(error.what(), HasSubstr("symbolic link of another user (uid 65534)"));
    }
  }
  // Replacing has to refuse the link as well, or the file behind it would be overwritten by this
  // other route.
  EXPECT_THROW(ReplaceFileContent(link, "overwritten\n"), EInOutError);
  EXPECT_EQ(ReadBytes(precious), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(FileSystemTest, WritingRefusesWhatIsNotARegularFileWithoutBlockingOrEmptyingIt) {
  const std::string fifo = Fifo("fifo");
  for (const std::string& path :
       {fifo, std::string("/dev/null"), std::string("/dev/zero"), Folder.Path().string()}) {
    for (const TWriteOpen how : {TWriteOpen::Create, TWriteOpen::Existing}) {
      try {
        TFile::OpenForWriting(path, how);
        ADD_FAILURE() << path << " was opened";
      } catch (const EInOutError& error) {
        EXPECT_THAT(error.what(), HasSubstr(path));
        EXPECT_THAT(error.what(), HasSubstr("not a regular file"));
      }
    }
    // The null device is the one that takes a replacement: it keeps nothing.
    if (path == "/dev/null") {
      EXPECT_NO_THROW(ReplaceFileContent(path, "x"));
      EXPECT_TRUE(IsNullDevice(path));
      continue;
    }
    EXPECT_THROW(ReplaceFileContent(path, "x"), EInOutError) << path;
  }
  // Neither the refused opens nor the refused replacement may turn the FIFO into a plain file or
  // leave a temporary file beside it.
  EXPECT_EQ(FileKindOf(fifo), TFileKind::Fifo);
  EXPECT_THAT(FolderContent(), ElementsAre("fifo"));
}

// A write cut short (a full disk) leaves the file as it was, so writing the same text again
// later does not double its first part.
TEST_F(FileSystemTest, AFailedAppendIsTakenBack) {
  const std::string path = Make("log", "0123456789");
  TFile file = TFile::OpenForWriting(path, TWriteOpen::Existing);
  {
    // The file holds 10 bytes and may grow to 20, so only 10 of the 30 new bytes fit. The append
    // therefore fails partway, and the size must be back at 10 afterwards. The limit lasts until
    // the end of this block.
    TFileSizeLimit full(20);
    try {
      file.Append(std::string(30, 'a'));
      FAIL() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_THAT(error.what(), HasSubstr(path));
      EXPECT_THAT(error.what(), HasSubstr("File too large"));
    }
    EXPECT_EQ(file.Size(), 10u);
  }
  // The same handle stays usable after the failure, and the retry starts at byte 10, so no part of
  // the first attempt shows up twice.
  file.Append(std::string(30, 'a'));
  EXPECT_EQ(ReadBytes(path), "0123456789" + std::string(30, 'a'));
}

TEST_F(FileSystemTest, AReplacementIsAllOrNothing) {
  const std::string path = Make("settings.ini", "old content\n");
  // The mode is set explicitly so that the check at the end can tell a preserved mode from one a
  // newly created file would get.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("settings.ini", Folder.File("link.ini"));
  {
    // The 200 new bytes exceed the limit of 100, so the write fails midway. The old content must
    // still be complete and the folder must hold nothing but the link and its target.
    TFileSizeLimit full(100);
    try {
      ReplaceFileContent(Folder.File("link.ini"), std::string(200, 'n'));
      FAIL() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_THAT(error.what(), HasSubstr(Folder.File("link.ini")));
    }
  }
  EXPECT_EQ(ReadBytes(path), "old content\n");
  EXPECT_THAT(FolderContent(), ElementsAre("link.ini", "settings.ini")) << "no temporary file";

  ReplaceFileContent(Folder.File("link.ini"), "new content\n");
  EXPECT_EQ(ReadBytes(path), "new content\n");
  // The replacement goes to the link's target; putting the new file at the given path would have
  // destroyed the link.
  EXPECT_TRUE(fs::is_symlink(Folder.File("link.ini")));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const std::string missingFolder = Folder.File("no-such-folder/x.ini");
  try {
    ReplaceFileContent(missingFolder, "x");
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_THAT(error.what(), HasSubstr(missingFolder));
    EXPECT_THAT(error.what(), HasSubstr("No such file or directory"));
  }
}

// Renaming a new file over an old one needs write permission on the folder only, which the user
// has here. The refusal therefore has to come from the file's own mode.
TEST_F(FileSystemTest, AReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const std::string path = Make("read-only", "keep\n");
  fs::permissions(path, fs::perms::owner_read);
  EXPECT_THROW(ReplaceFileContent(path, "x"), EInOutError);
  EXPECT_EQ(ReadBytes(path), "keep\n");
}

}  // namespace
