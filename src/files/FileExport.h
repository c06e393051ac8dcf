#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Formatting.h"

// Writing the text files of Kalibrix: the result file of a search and the parameter definition
// file. Every line ends in CR LF; numbers are written with FloatToText and '.'.

// The parameter-names text of a result file's third line: each parameter's Name followed by
// a tab.
std::string ParameterNamesText(const TParametersRange& ranges);

// A data line of a result file: each coordinate followed by a tab, then the cost (the kernel's
// own value), no trailing tab.
std::string ResultLineText(const TDataVector& point, long double cost);

// Writes a result file. The header lines 1 to 3 are on disk once the writer exists; every other
// line waits in memory until a flush, which happens when BufferLimit lines are pending, when the
// pending lines fill ChunkBytes, when the owner calls Flush, and at least once per flush interval
// from a small thread the writer owns, so that a crash, a kill or a full disk loses at most the
// last interval's lines. Writing never
// changes what the file holds in the end: the same lines in the same order.
//
// No line is ever dropped: a flush that finds the file deleted creates it again (header lines
// first), and a flush that fails keeps its lines pending (none written twice) for the next one,
// the periodic ones included. AddLine, AddComment, Flush, SetBufferLimit and the queries may be
// called from any thread.
class TResultWriter {
 public:
  static constexpr int DefaultBufferLimit = 5000;
  static constexpr int MinBufferLimit = 10;
  static constexpr int MaxBufferLimit = 32767;
  static constexpr std::chrono::milliseconds DefaultFlushInterval{1000};
  // Pending lines of this many bytes are written at once, and their memory takes the next ones: a
  // long search would otherwise hold megabytes, and new memory is far dearer than memory written
  // again. A failed write of a chunk raises nothing (see LastError); the lines stay pending.
  static constexpr std::size_t ChunkBytes = std::size_t{1} << 17;

  // Creates `path`, or empties it after keeping what it held as PreviousFileName(path) when it
  // holds data lines, and writes
  //   "# Result file created by Kalibrix v" + versionText, "#", "# " + parameterNames.
  // The file must be a regular file reached without another user's symbolic link, or the null
  // device, which takes every line and keeps none. Raises EInOutError, naming the file and the
  // reason, when it cannot be written; the file is then untouched. A copy of the earlier content
  // that cannot be made does not stop the writer (the user chose to replace the file): why is
  // kept as PreviousFailure. `flushInterval` is the longest a line stays pending (for tests;
  // positive).
  TResultWriter(const std::string& path, const std::string& parameterNames,
                const std::string& versionText,
                std::chrono::milliseconds flushInterval = DefaultFlushInterval);
  // Stops the periodic flushes; does not flush itself: the owner flushes first.
  ~TResultWriter();
  TResultWriter(const TResultWriter&) = delete;
  TResultWriter& operator=(const TResultWriter&) = delete;

  // Where the earlier content of a result file is kept: "NAME.previous" (one generation).
  static std::string PreviousFileName(const std::string& path) { return path + ".previous"; }

  const std::string& FileName() const { return FFileName; }
  int BufferLimit() const;
  // Lines added since the last successful flush.
  int PendingCount() const;
  // The message of the last failed write (periodic ones included); empty once a flush succeeds.
  std::string LastError() const;
  // The lines waiting for a flush (not those of a flush under way), as the file would take them.
  std::string PendingText() const;
  // Why the earlier content could not be kept as PreviousFileName; empty when it was, or when
  // there was nothing to keep.
  const std::string& PreviousFailure() const { return FPreviousFailure; }

  // Keeps `line` pending (always) and flushes once PendingCount reaches BufferLimit (an
  // EInOutError of that flush reaches the caller with every line still pending) or the pending
  // lines fill ChunkBytes.
  void AddLine(const std::string& line);
  void AddLine(std::string&& line);
  // AddLine of "# " + text.
  void AddComment(const std::string& text);
  // Appends every pending line to the file, re-creating it with its header lines when it has
  // been deleted. On failure raises EInOutError; the whole lines that fitted (a nearly full disk)
  // are in the file, every other line stays pending, so the next successful flush writes them
  // and none twice.
  void Flush();
  // Flushes, and while that fails tries again every `retryInterval`, until every line is written
  // (true) or `*cancel` is set or `deadline` has passed (false: the lines stay pending, LastError
  // says why). `onFailure` hears each failure whose message differs from the one before, so the
  // owner can tell the user what to mend (free space, for instance) while it waits.
  bool FlushUntilWritten(const std::atomic<bool>* cancel,
                         std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds retryInterval = DefaultFlushInterval,
                         const std::function<void(const std::string&)>& onFailure = {});
  // BufferLimit becomes `count` clamped to MinBufferLimit .. MaxBufferLimit. A limit below the
  // pending count keeps every pending line; they are written by the next flush.
  void SetBufferLimit(int count);

 private:
  // The file emptied, its earlier content kept, and its header written.
  void CreateFile();
  std::string HeaderText() const;
  // `written`: the bytes of `text` in the file, also when it raises (whole lines that fitted).
  void WriteToFile(const std::string& text, std::size_t& written) const;
  void FlushPeriodically();

  const std::string FFileName;
  const std::string FParameterNames;
  const std::string FVersionText;
  const std::chrono::milliseconds FFlushInterval;
  const bool FDiscards;  // the null device
  std::string FPreviousFailure;

  // Flushes one at a time, so their lines reach the file in order.
  std::mutex FWriteMutex;
  // Guards the pending lines, the limit and the last error; never held while writing, so adding
  // a line does not wait for a slow disk.
  mutable std::mutex FPendingMutex;
  int FBufferLimit = DefaultBufferLimit;
  // The pending lines as the file takes them, line ends included: one buffer, used again after
  // each flush, rather than a string per line.
  std::string FPendingText;
  int FPendingCount = 0;
  int FWritingCount = 0;  // taken by the flush under way, pending until it has succeeded
  std::string FLastError;

  std::mutex FFlusherMutex;
  std::condition_variable FFlusherWake;
  bool FStopping = false;
  std::thread FFlusher;  // last: started once everything above exists
};

// A table of text cells as the setup table holds it: row 0 is the heading (not written), each
// further row holds lower bound, upper bound and comment (missing cells count as empty).
using TTextGrid = std::vector<std::vector<std::string>>;

// Writes a parameter definition file from the setup table.
class TParameterDefinitionFileWriter {
 public:
  // Stores the path; touches no file.
  explicit TParameterDefinitionFileWriter(const std::string& path) : FFileName(path) {}

  // Creates the missing folders of the path, then replaces the file as a whole (a failed write
  // leaves the old file as it was) with
  //   "# Parameter count and range definition file;"
  //   "# created by Kalibrix version " + ProgramVersion
  //   "# date: " + HeaderDateTimeText(now, CurrentLocale())
  //   "#"
  // and, for each row whose two bound cells are both non-empty, the cells exactly as they
  // stand: lower, tab, upper, tab, "# ", comment. Rows with an empty bound cell are left out.
  // Raises EInOutError naming the file and the reason when it cannot be written (also when it
  // is not a regular file or is reached through another user's symbolic link).
  void WriteGrid(const TTextGrid& grid);
  // The same with the time of writing, the locale of the date line and the version given.
  void WriteGrid(const TTextGrid& grid, TDateTime when, const TLocaleSettings& locale,
                 const std::string& versionText);

 private:
  std::string FFileName;
};
