#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

// Files as Kalibrix reads and writes them. Every file the program reads or writes as data must be
// a regular file: a FIFO would block the reader (or the writer) for ever, a device such as
// /dev/zero never ends, and a folder cannot hold text. Errors are EInOutError and name the file.

// What a path names, symbolic links followed. Missing: nothing is there; Unknown: the path
// cannot be examined (a folder on the way may not be entered).
enum class TFileKind {
  Missing,
  Unknown,
  Regular,
  Folder,
  Fifo,
  CharacterDevice,
  BlockDevice,
  Socket,
  Other
};

TFileKind FileKindOf(const std::string& path);
// For messages: "a folder", "a FIFO (named pipe)", "a character device", ...
std::string FileKindText(TFileKind kind);

// True when the path leads to the null device (/dev/null, or a link to it): the usual way to say
// "no output". Writing there writes nothing, and there is nothing to keep or read back.
bool IsNullDevice(const std::string& path);

// True when the path names something that is not a folder (the kernel file check).
bool FileExists(const std::string& path);
bool IsRegularFile(const std::string& path);
// A regular file the user may execute.
bool IsExecutableFile(const std::string& path);

// A megabyte count as messages show it: "16 MB".
std::string MegabytesText(std::size_t bytes);

// How OpenForWriting treats a missing file.
enum class TWriteOpen {
  Create,    // a missing file is created (mode 0666 less the umask)
  Existing,  // a missing file leaves the TFile closed (IsOpen() false)
};

// An open regular file. Opening never blocks and never truncates; the checks are made on the
// opened descriptor, so the file checked is the file used.
class TFile {
 public:
  // Opens `path` for reading. Raises EInOutError when it cannot be opened or is not a regular
  // file ("it is a FIFO (named pipe), not a regular file").
  static TFile OpenForReading(const std::string& path);

  // Opens `path` for reading and writing (what is written may have to be read back, so a file
  // the user may not read is not opened), every write going to the end. A symbolic link is
  // followed only when it belongs to the current user or to root: a link another user planted
  // (in a shared folder such as /tmp) could point anywhere, also at a file of the current user's
  // that should not be overwritten. Raises EInOutError when the file cannot be opened, is not a
  // regular file, or is reached through a link of another user.
  static TFile OpenForWriting(const std::string& path, TWriteOpen how);

  TFile() = default;
  TFile(TFile&&) = default;
  TFile& operator=(TFile&&) = default;

  bool IsOpen() const { return FFd.IsValid(); }
  const std::string& Path() const { return FPath; }
  int Descriptor() const { return FFd.Get(); }

  std::uint64_t Size() const;
  // Up to `count` bytes from `offset`; fewer only where the file ends.
  std::string ReadAt(std::uint64_t offset, std::size_t count) const;
  // The whole file. Raises EInOutError, saying the limit, when it holds more than `maxSize`
  // bytes (< SIZE_MAX); never reads more than one byte beyond it.
  std::string ReadAll(std::size_t maxSize) const;

  // Empties the file.
  void Truncate();
  // Appends all of `text`. When the write fails part way, the part written is taken back, so
  // the file is as before and a retry does not write anything twice; then raises EInOutError.
  // With `keptLines`, the whole lines (each ending in '\n') that were written stay, only the rest
  // is taken back, and *keptLines is the number of bytes of `text` that stay, also when it raises:
  // a disk with some room left takes what fits.
  void Append(std::string_view text, std::size_t* keptLines = nullptr);
  // Closes now, so that a failure of the close itself (a delayed write error) is reported.
  void Close();

 private:
  TFile(TUniqueFd fd, std::string path) : FFd(std::move(fd)), FPath(std::move(path)) {}

  TUniqueFd FFd;
  std::string FPath;
};

// Reads a whole regular file of at most `maxSize` bytes (see TFile::ReadAll).
std::string ReadWholeFile(const std::string& path, std::size_t maxSize);

// Replaces a file's content all at once: the new content goes to a temporary file in the same
// folder, which is then renamed over the file. Whatever fails before Commit, the old file stays
// whole and the temporary file is removed. The path's own symbolic links (see OpenForWriting)
// are followed, so the file they point to is replaced and the links stay; a file that exists
// keeps its permission bits. The null device takes the content and keeps nothing.
class TFileReplacement {
 public:
  // Raises EInOutError when the file is reached through another user's link, exists but is not
  // a regular file, or the temporary file cannot be created.
  explicit TFileReplacement(const std::string& path);
  ~TFileReplacement();
  TFileReplacement(const TFileReplacement&) = delete;
  TFileReplacement& operator=(const TFileReplacement&) = delete;

  void Write(std::string_view text);
  // Makes the new content the file's: synced to the disk, then renamed over the old file.
  void Commit();

 private:
  std::string FShownPath;  // as the caller named it, for messages
  std::string FPath;       // the file replaced (links resolved)
  std::string FTempPath;   // empty once committed or removed
  TUniqueFd FTemp;
  bool FDiscards = false;  // the null device
};

// TFileReplacement of `path` with `content`.
void ReplaceFileContent(const std::string& path, std::string_view content);
