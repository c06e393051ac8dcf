#include "platform/FileSystem.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "platform/Errors.h"

namespace {

// More links than this on one path is a loop.
constexpr int kMaxLinks = 40;
constexpr std::size_t kChunkSize = 1 << 16;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

[[noreturn]] void RaiseFileError(const char* action, const std::string& path, int error) {
  throw EInOutError(std::string("Cannot ") + action + " file " + Quoted(path) + ": " +
                    std::strerror(error));
}

[[noreturn]] void RaiseNotRegular(const char* action, const std::string& path, TFileKind kind) {
  throw EInOutError(std::string("Cannot ") + action + " file " + Quoted(path) + ": it is " +
                    FileKindText(kind) + ", not a regular file");
}

TFileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return TFileKind::Regular;
  if (S_ISDIR(mode)) return TFileKind::Folder;
  if (S_ISFIFO(mode)) return TFileKind::Fifo;
  if (S_ISCHR(mode)) return TFileKind::CharacterDevice;
  if (S_ISBLK(mode)) return TFileKind::BlockDevice;
  if (S_ISSOCK(mode)) return TFileKind::Socket;
  return TFileKind::Other;
}

// Refuses an opened descriptor that is not a regular file.
void CheckRegular(const TUniqueFd& fd, const char* action, const std::string& path) {
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) RaiseFileError(action, path, errno);
  if (!S_ISREG(info.st_mode)) RaiseNotRegular(action, path, KindOfMode(info.st_mode));
}

// Opening used O_NONBLOCK so that a FIFO could not block it; reads and writes of the regular
// file then behave as usual.
void ClearNonBlocking(const TUniqueFd& fd) {
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
}

bool TrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Where the symbolic link `link` points (joined to the link's folder when relative), or nothing
// when `link` is not a symbolic link. The link is examined through a descriptor of the link
// itself, so the owner checked and the target read belong to the same link. Raises EInOutError,
// naming `shownPath`, for a link of another user.
std::optional<std::string> TrustedLinkTarget(const std::string& link,
                                             const std::string& shownPath) {
  const TUniqueFd fd(::open(link.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsValid()) return std::nullopt;
  struct stat info {};
  if (::fstatat(fd.Get(), "", &info, AT_EMPTY_PATH) != 0 || !S_ISLNK(info.st_mode)) {
    return std::nullopt;
  }
  if (!TrustedOwner(info.st_uid)) {
    const std::string which = link == shownPath ? "it" : Quoted(link);
    throw EInOutError("Cannot write file " + Quoted(shownPath) + ": " + which +
                      " is a symbolic link of another user (uid " + std::to_string(info.st_uid) +
                      "), which is never followed for writing");
  }
  char buffer[PATH_MAX];
  const ssize_t length = ::readlinkat(fd.Get(), "", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof buffer) return std::nullopt;
  const std::filesystem::path target(std::string(buffer, static_cast<std::size_t>(length)));
  if (target.is_absolute()) return target.string();
  return (std::filesystem::path(link).parent_path() / target).string();
}

// The file a path leads to once the trusted links of its last part are followed.
std::string ResolveTrustedLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < kMaxLinks; ++depth) {
    const std::optional<std::string> target = TrustedLinkTarget(current, path);
    if (!target) return current;
    current = *target;
  }
  RaiseFileError("write", path, ELOOP);
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 random(static_cast<unsigned>(
      std::random_device{}() ^ std::chrono::steady_clock::now().time_since_epoch().count() ^
      ::getpid()));
  std::string suffix(8, 'x');
  for (char& c : suffix) c = kLetters[random() % (sizeof kLetters - 1)];
  return suffix;
}

// Writes all of `text`; 0 or the errno of the failure.
int WriteAll(int fd, std::string_view text, std::size_t& done) {
  done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

int WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  return WriteAll(fd, text, done);
}

// Makes a rename in `folder` last through a power failure; a folder that cannot be synced loses
// nothing that is on the disk already.
void SyncFolder(const std::string& folder) {
  const TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsValid()) ::fsync(fd.Get());
}

}  // namespace

TFileKind FileKindOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? TFileKind::Missing : TFileKind::Unknown;
  }
  return KindOfMode(info.st_mode);
}

std::string FileKindText(TFileKind kind) {
  switch (kind) {
    case TFileKind::Missing:
      return "missing";
    case TFileKind::Unknown:
      return "out of reach";
    case TFileKind::Regular:
      return "a regular file";
    case TFileKind::Folder:
      return "a folder";
    case TFileKind::Fifo:
      return "a FIFO (named pipe)";
    case TFileKind::CharacterDevice:
      return "a character device";
    case TFileKind::BlockDevice:
      return "a block device";
    case TFileKind::Socket:
      return "a socket";
    case TFileKind::Other:
      break;
  }
  return "a special file";
}

bool IsNullDevice(const std::string& path) {
  struct stat info {};
  struct stat null {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
         ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && info.st_rdev == null.st_rdev;
}

bool FileExists(const std::string& path) {
  const TFileKind kind = FileKindOf(path);
  return kind != TFileKind::Missing && kind != TFileKind::Unknown && kind != TFileKind::Folder;
}

bool IsRegularFile(const std::string& path) { return FileKindOf(path) == TFileKind::Regular; }

bool IsExecutableFile(const std::string& path) {
  return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

std::string MegabytesText(std::size_t bytes) {
  constexpr std::size_t kMegabyte = 1 << 20;
  if (bytes % kMegabyte == 0) return std::to_string(bytes / kMegabyte) + " MB";
  return std::to_string(bytes) + " bytes";
}

TFile TFile::OpenForReading(const std::string& path) {
  // Looked at before opening too: opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    RaiseNotRegular("read", path, KindOfMode(info.st_mode));
  }
  TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.IsValid()) RaiseFileError("open", path, errno);
  CheckRegular(fd, "read", path);
  ClearNonBlocking(fd);
  return TFile(std::move(fd), path);
}

TFile TFile::OpenForWriting(const std::string& path, TWriteOpen how) {
  const int create = how == TWriteOpen::Create ? O_CREAT : 0;
  const int flags = O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | create;
  std::string current = path;
  for (int depth = 0; depth < kMaxLinks; ++depth) {
    TUniqueFd fd(::open(current.c_str(), O_RDWR | flags, 0666));
    if (fd.IsValid()) {
      CheckRegular(fd, "write", path);
      ClearNonBlocking(fd);
      return TFile(std::move(fd), path);
    }
    const int error = errno;
    if (error == ENOENT && how == TWriteOpen::Existing) return TFile();
    if (error == ELOOP) {  // the last part is a symbolic link
      if (const std::optional<std::string> target = TrustedLinkTarget(current, path)) {
        current = *target;
        continue;
      }
    }
    // A FIFO nobody reads (ENXIO), a folder (EISDIR): say what it is rather than the errno.
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      RaiseNotRegular("write", path, KindOfMode(info.st_mode));
    }
    RaiseFileError(how == TWriteOpen::Create ? "create" : "open", path, error);
  }
  RaiseFileError("open", path, ELOOP);
}

std::uint64_t TFile::Size() const {
  struct stat info {};
  if (::fstat(FFd.Get(), &info) != 0) RaiseFileError("read", FPath, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

std::string TFile::ReadAt(std::uint64_t offset, std::size_t count) const {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(FFd.Get(), bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseFileError("read", FPath, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::string TFile::ReadAll(std::size_t maxSize) const {
  std::string content;
  std::uint64_t offset = 0;
  while (true) {
    // One byte beyond the limit tells a file of exactly maxSize bytes from a larger one.
    const std::size_t want = std::min(kChunkSize, maxSize + 1 - content.size());
    const std::string chunk = ReadAt(offset, want);
    content += chunk;
    offset += chunk.size();
    if (content.size() > maxSize) {
      throw EInOutError("Cannot read file " + Quoted(FPath) + ": it holds more than " +
                        MegabytesText(maxSize) + ", more than such a file can sensibly be");
    }
    if (chunk.size() < want) return content;
  }
}

void TFile::Truncate() {
  if (::ftruncate(FFd.Get(), 0) != 0) RaiseFileError("write", FPath, errno);
}

void TFile::Append(std::string_view text, std::size_t* keptLines) {
  struct stat info {};
  const bool sizeKnown = ::fstat(FFd.Get(), &info) == 0;
  std::size_t written = 0;
  const int error = WriteAll(FFd.Get(), text, written);
  if (keptLines != nullptr) *keptLines = written;
  if (error == 0) return;
  std::size_t kept = 0;
  if (keptLines != nullptr && sizeKnown) {
    const std::size_t lastLineEnd = text.substr(0, written).rfind('\n');
    kept = lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
  }
  if (keptLines != nullptr) *keptLines = kept;
  if (sizeKnown) {
    [[maybe_unused]] const int ignored =
        ::ftruncate(FFd.Get(), info.st_size + static_cast<off_t>(kept));
  }
  RaiseFileError("write", FPath, error);
}

void TFile::Close() {
  const int fd = FFd.Release();
  if (fd >= 0 && ::close(fd) != 0) RaiseFileError("write", FPath, errno);
}

std::string ReadWholeFile(const std::string& path, std::size_t maxSize) {
  return TFile::OpenForReading(path).ReadAll(maxSize);
}

TFileReplacement::TFileReplacement(const std::string& path)
    : FShownPath(path), FPath(ResolveTrustedLinks(path)), FDiscards(IsNullDevice(FPath)) {
  if (FDiscards) return;
  struct stat old {};
  const bool exists = ::lstat(FPath.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) RaiseNotRegular("write", path, KindOfMode(old.st_mode));
  // Renaming over a read-only file would succeed; it is refused as writing into it would be.
  if (exists && ::faccessat(AT_FDCWD, FPath.c_str(), W_OK, AT_EACCESS) != 0) {
    RaiseFileError("write", path, errno);
  }
  for (int attempt = 0; !FTemp.IsValid(); ++attempt) {
    FTempPath = FPath + ".tmp-" + RandomSuffix();
    // O_EXCL: a name someone else made meanwhile is never written into.
    FTemp = TUniqueFd(
        ::open(FTempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!FTemp.IsValid() && (errno != EEXIST || attempt == 100)) {
      const int error = errno;
      FTempPath.clear();
      RaiseFileError("create", path, error);
    }
  }
  if (exists) {
    // The replaced file keeps its permissions (and, for root, its owner).
    [[maybe_unused]] const int ignored = ::fchmod(FTemp.Get(), old.st_mode & 07777);
    if (::geteuid() == 0) {
      [[maybe_unused]] const int ignoredToo = ::fchown(FTemp.Get(), old.st_uid, old.st_gid);
    }
  }
}

TFileReplacement::~TFileReplacement() {
  if (FTempPath.empty()) return;
  FTemp = TUniqueFd();
  ::unlink(FTempPath.c_str());
}

void TFileReplacement::Write(std::string_view text) {
  if (FDiscards) return;
  if (const int error = WriteAll(FTemp.Get(), text)) RaiseFileError("write", FShownPath, error);
}

void TFileReplacement::Commit() {
  if (FDiscards) return;
  if (::fsync(FTemp.Get()) != 0) RaiseFileError("write", FShownPath, errno);
  if (::close(FTemp.Release()) != 0) RaiseFileError("write", FShownPath, errno);
  if (::rename(FTempPath.c_str(), FPath.c_str()) != 0) RaiseFileError("write", FShownPath, errno);
  FTempPath.clear();
  const std::filesystem::path folder = std::filesystem::path(FPath).parent_path();
  SyncFolder(folder.empty() ? "." : folder.string());
}

void ReplaceFileContent(const std::string& path, std::string_view content) {
  TFileReplacement replacement(path);
  replacement.Write(content);
  replacement.Commit();
}
