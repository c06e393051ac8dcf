#include "files/FileExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Version.h"
#include "platform/Errors.h"

namespace {

constexpr const char* LineEnd = "\r\n";

[[noreturn]] void RaiseFileError(const char* action, const std::string& fileName, int error) {
  throw EInOutError(std::string("Cannot ") + action + " file \"" + fileName +
                    "\": " + std::strerror(error));
}

// An open file descriptor, closed when it goes out of scope.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : FFd(fd) {}
  ~TFileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  // Closes now, so that an error of the close itself can be reported; returns errno or 0.
  int Close() {
    const int result = ::close(FFd);
    FFd = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int FFd;
};

// Writes all of `text`; returns 0 or the errno of the failure.
int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(written);
  }
  return 0;
}

// Creates or empties `fileName` and writes `text` to it.
void WriteNewFile(const std::string& fileName, const std::string& text) {
  TFileDescriptor file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.IsOpen()) RaiseFileError("create", fileName, errno);
  if (const int error = WriteAll(file.Get(), text)) RaiseFileError("write", fileName, error);
  if (const int error = file.Close()) RaiseFileError("write", fileName, error);
}

std::string Line(const std::string& text) { return text + LineEnd; }

}  // namespace

std::string ParameterNamesText(const TParametersRange& ranges) {
  std::string text;
  for (const TParameterRange& range : ranges) text += range.Comment + '\t';
  return text;
}

std::string ResultLineText(const TDataVector& point, long double cost) {
  std::string text;
  for (long double coordinate : point) text += FloatToText(coordinate) + '\t';
  return text + FloatToText(cost);
}

TResultWriter::TResultWriter(const std::string& path, const std::string& parameterNames,
                             const std::string& versionText)
    : FFileName(path), FParameterNames(parameterNames), FVersionText(versionText) {
  FPending.reserve(FBufferLimit);
  WriteNewFile(FFileName, HeaderText());
}

std::string TResultWriter::HeaderText() const {
  return Line("# Result file created by Kalibrix v" + FVersionText) + Line("#") +
         Line("# " + FParameterNames);
}

void TResultWriter::AddLine(const std::string& line) {
  FPending.push_back(line);
  if (PendingCount() >= FBufferLimit) Flush();
}

void TResultWriter::AddComment(const std::string& text) { AddLine("# " + text); }

void TResultWriter::Flush() {
  if (FPending.empty()) return;
  std::string text;
  for (const std::string& line : FPending) text += Line(line);

  TFileDescriptor file(::open(FFileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file.IsOpen()) {
    if (errno != ENOENT) RaiseFileError("open", FFileName, errno);
    // Deleted while the search runs: start it again rather than lose the lines.
    WriteNewFile(FFileName, HeaderText() + text);
  } else {
    struct stat status {};
    const off_t sizeBefore = ::fstat(file.Get(), &status) == 0 ? status.st_size : -1;
    int error = WriteAll(file.Get(), text);
    if (error && sizeBefore >= 0) {
      // Take back a partial batch, so the retry does not write its first lines twice.
      [[maybe_unused]] const int ignored = ::ftruncate(file.Get(), sizeBefore);
    }
    if (const int closeError = file.Close(); !error) error = closeError;
    if (error) RaiseFileError("write", FFileName, error);
  }
  FPending.clear();  // keeps its reserved room
}

void TResultWriter::SetBufferLimit(int count) {
  FBufferLimit = std::clamp(count, MinBufferLimit, MaxBufferLimit);
  FPending.reserve(FBufferLimit);
}

void TParameterDefinitionFileWriter::WriteGrid(const TTextGrid& grid) {
  WriteGrid(grid, std::chrono::system_clock::now(), CurrentLocale(), ProgramVersion);
}

void TParameterDefinitionFileWriter::WriteGrid(const TTextGrid& grid, TDateTime when,
                                               const TLocaleSettings& locale,
                                               const std::string& versionText) {
  std::string text = Line("# Parameter count and range definition file;") +
                     Line("# created by Kalibrix version " + versionText) +
                     Line("# date: " + HeaderDateTimeText(when, locale)) + Line("#");
  const auto cell = [](const std::vector<std::string>& row, size_t column) {
    return column < row.size() ? row[column] : std::string();
  };
  for (size_t r = 1; r < grid.size(); ++r) {
    const std::string lower = cell(grid[r], 0);
    const std::string upper = cell(grid[r], 1);
    if (lower.empty() || upper.empty()) continue;
    text += Line(lower + '\t' + upper + "\t# " + cell(grid[r], 2));
  }
  // A folder that cannot be made shows up as the file that cannot be created.
  const std::filesystem::path folder = std::filesystem::path(FFileName).parent_path();
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  WriteNewFile(FFileName, text);
}
