#include "files/FileExport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "Version.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* LineEnd = "\r\n";
constexpr std::size_t kCopyChunkSize = 1 << 16;

std::string Line(const std::string& text) { return text + LineEnd; }

// True when the file holds a line whose first character other than blanks, control characters
// and field separators is not '#': a line of results rather than of the header. Read from the
// start up to the first such line.
bool HoldsDataLines(const TFile& file) {
  bool atLineStart = true;
  for (std::uint64_t offset = 0;; offset += kCopyChunkSize) {
    const std::string chunk = file.ReadAt(offset, kCopyChunkSize);
    for (const char c : chunk) {
      if (c == '\n') {
        atLineStart = true;
      } else if (atLineStart && c == '#') {
        atLineStart = false;  // a comment line
      } else if (atLineStart && static_cast<unsigned char>(c) > ' ' && c != ',') {
        return true;
      }
    }
    if (chunk.size() < kCopyChunkSize) return false;
  }
}

// Copies the whole of `file` to `target`, replacing what `target` held only once the copy is
// complete.
void CopyWhole(const TFile& file, const std::string& target) {
  TFileReplacement copy(target);
  for (std::uint64_t offset = 0;; offset += kCopyChunkSize) {
    const std::string chunk = file.ReadAt(offset, kCopyChunkSize);
    copy.Write(chunk);
    if (chunk.size() < kCopyChunkSize) break;
  }
  copy.Commit();
}

}  // namespace

std::string ParameterNamesText(const TParametersRange& ranges) {
  std::string text;
  for (const TParameterRange& range : ranges) text += range.Name + '\t';
  return text;
}

std::string ResultLineText(const TDataVector& point, long double cost) {
  std::string text;
  text.reserve((point.size() + 1) * 24);  // 15 digits, sign, point and exponent fit
  for (long double coordinate : point) {
    text += FloatToText(coordinate);
    text += '\t';
  }
  text += FloatToText(cost);
  return text;
}

TResultWriter::TResultWriter(const std::string& path, const std::string& parameterNames,
                             const std::string& versionText,
                             std::chrono::milliseconds flushInterval)
    : FFileName(path),
      FParameterNames(parameterNames),
      FVersionText(versionText),
      FFlushInterval(std::max(flushInterval, std::chrono::milliseconds(1))),
      FDiscards(IsNullDevice(path)) {
  if (!FDiscards) CreateFile();
  FFlusher = std::thread([this] { FlushPeriodically(); });
}

void TResultWriter::CreateFile() {
  TFile file = TFile::OpenForWriting(FFileName, TWriteOpen::Create);
  // Resuming from the result file itself rewrites it: the earlier search should survive a new
  // one that is killed before it has written much.
  if (HoldsDataLines(file)) {
    try {
      CopyWhole(file, PreviousFileName(FFileName));
    } catch (const EInOutError& error) {
      FPreviousFailure = error.what();
    }
  }
  file.Truncate();
  file.Append(HeaderText());
  file.Close();
}

TResultWriter::~TResultWriter() {
  {
    const std::lock_guard lock(FFlusherMutex);
    FStopping = true;
  }
  FFlusherWake.notify_all();
  FFlusher.join();
}

std::string TResultWriter::HeaderText() const {
  return Line("# Result file created by Kalibrix v" + FVersionText) + Line("#") +
         Line("# " + FParameterNames);
}

int TResultWriter::BufferLimit() const {
  const std::lock_guard lock(FPendingMutex);
  return FBufferLimit;
}

int TResultWriter::PendingCount() const {
  const std::lock_guard lock(FPendingMutex);
  return FPendingCount + FWritingCount;
}

std::string TResultWriter::LastError() const {
  const std::lock_guard lock(FPendingMutex);
  return FLastError;
}

void TResultWriter::AddLine(const std::string& line) { AddLine(std::string(line)); }

void TResultWriter::AddLine(std::string&& line) {
  bool full = false;
  bool chunkFull = false;
  {
    const std::lock_guard lock(FPendingMutex);
    FPendingText += line;
    FPendingText += LineEnd;
    ++FPendingCount;
    full = FPendingCount >= FBufferLimit;
    chunkFull = FPendingText.size() >= ChunkBytes && FLastError.empty();
  }
  if (full) {
    Flush();
  } else if (chunkFull) {
    try {
      Flush();
    } catch (const std::exception&) {
      // Kept as LastError; the lines stay pending for the next flush, as they would have
      // without the chunk.
    }
  }
}

void TResultWriter::AddComment(const std::string& text) { AddLine("# " + text); }

void TResultWriter::Flush() {
  const std::lock_guard writing(FWriteMutex);
  std::string text;
  int count = 0;
  {
    // Lines added while these are written wait behind them.
    const std::lock_guard lock(FPendingMutex);
    text.swap(FPendingText);
    count = FPendingCount;
    FPendingCount = 0;
    FWritingCount = count;
  }
  if (count == 0) return;
  std::size_t written = 0;
  try {
    WriteToFile(text, written);
  } catch (const std::exception& error) {
    // The lines that fitted are in the file; the rest waits for the next flush.
    const int writtenLines =
        static_cast<int>(std::count(text.begin(), text.begin() + written, '\n'));
    const std::lock_guard lock(FPendingMutex);
    FPendingText.insert(0, text, written);
    FPendingCount += count - writtenLines;
    FWritingCount = 0;
    FLastError = error.what();
    throw;
  }
  text.clear();
  const std::lock_guard lock(FPendingMutex);
  FWritingCount = 0;
  FLastError.clear();
  // The written text's memory takes the next lines: memory used again costs far less than new.
  if (FPendingText.empty()) FPendingText.swap(text);
}

void TResultWriter::WriteToFile(const std::string& text, std::size_t& written) const {
  written = 0;
  if (FDiscards) return;
  TFile file = TFile::OpenForWriting(FFileName, TWriteOpen::Existing);
  if (!file.IsOpen()) {
    // Deleted while the search runs: start it again rather than lose the lines.
    file = TFile::OpenForWriting(FFileName, TWriteOpen::Create);
    file.Append(HeaderText() + text);
  } else {
    file.Append(text, &written);
  }
  file.Close();
  written = text.size();
}

std::string TResultWriter::PendingText() const {
  const std::lock_guard lock(FPendingMutex);
  return FPendingText;
}

void TResultWriter::FlushPeriodically() {
  std::unique_lock lock(FFlusherMutex);
  while (!FFlusherWake.wait_for(lock, FFlushInterval, [this] { return FStopping; })) {
    lock.unlock();
    try {
      Flush();
    } catch (const std::exception&) {
      // Kept as LastError; the lines stay pending for the next flush.
    }
    lock.lock();
  }
}

bool TResultWriter::FlushUntilWritten(const std::atomic<bool>* cancel,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::milliseconds retryInterval,
                                      const std::function<void(const std::string&)>& onFailure) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kCancelCheck = std::chrono::milliseconds(20);
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
  std::string reported;
  while (true) {
    try {
      Flush();
      return true;
    } catch (const std::exception& error) {
      if (onFailure && reported != error.what()) {
        reported = error.what();
        onFailure(reported);
      }
    }
    const Clock::time_point retry = std::min(deadline, Clock::now() + retryInterval);
    for (Clock::time_point now = Clock::now(); now < retry; now = Clock::now()) {
      if (cancelled()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(kCancelCheck, retry - now));
    }
    if (cancelled() || Clock::now() >= deadline) return false;
  }
}

void TResultWriter::SetBufferLimit(int count) {
  const std::lock_guard lock(FPendingMutex);
  FBufferLimit = std::clamp(count, MinBufferLimit, MaxBufferLimit);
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
  ReplaceFileContent(FFileName, text);
}
