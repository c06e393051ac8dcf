#pragma once

#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Formatting.h"

// Writing the text files of Kalibrix: the result file of a search and the parameter definition
// file. Every line ends in CR LF; numbers are written with FloatToText and '.'.

// The parameter-names text of a result file's third line: each parameter's Comment followed by
// a tab.
std::string ParameterNamesText(const TParametersRange& ranges);

// A data line of a result file: each coordinate followed by a tab, then the cost (the kernel's
// own value), no trailing tab.
std::string ResultLineText(const TDataVector& point, long double cost);

// Writes a result file. The header lines 1 to 3 are on disk once the writer exists; every other
// line is kept in memory until a flush, which happens when BufferLimit lines are pending, and
// when the owner calls Flush. No line is ever dropped: a flush that finds the file deleted
// creates it again (header lines first), and a flush that fails keeps its lines pending.
class TResultWriter {
 public:
  static constexpr int DefaultBufferLimit = 5000;
  static constexpr int MinBufferLimit = 10;
  static constexpr int MaxBufferLimit = 32767;

  // Creates (or empties) `path` and writes
  //   "# Result file created by Kalibrix v" + versionText, "#", "# " + parameterNames.
  // Raises EInOutError, naming the file and the system's reason, when it cannot be written.
  TResultWriter(const std::string& path, const std::string& parameterNames,
                const std::string& versionText);
  // Does not flush: the owner flushes first.
  ~TResultWriter() = default;
  TResultWriter(const TResultWriter&) = delete;
  TResultWriter& operator=(const TResultWriter&) = delete;

  const std::string& FileName() const { return FFileName; }
  int BufferLimit() const { return FBufferLimit; }
  // Lines added since the last successful flush.
  int PendingCount() const { return static_cast<int>(FPending.size()); }

  // Keeps `line` pending (always) and flushes once PendingCount reaches BufferLimit; an
  // EInOutError of that flush reaches the caller with every line still pending.
  void AddLine(const std::string& line);
  // AddLine of "# " + text.
  void AddComment(const std::string& text);
  // Appends every pending line to the file, re-creating it with its header lines when it has
  // been deleted. On failure raises EInOutError, leaves the file as it was before the flush and
  // keeps every line pending, so the next successful flush writes them.
  void Flush();
  // BufferLimit becomes `count` clamped to MinBufferLimit .. MaxBufferLimit. A limit below the
  // pending count keeps every pending line; they are written by the next flush.
  void SetBufferLimit(int count);

 private:
  std::string HeaderText() const;

  std::string FFileName;
  std::string FParameterNames;
  std::string FVersionText;
  int FBufferLimit = DefaultBufferLimit;
  std::vector<std::string> FPending;
};

// A table of text cells as the setup table holds it: row 0 is the heading (not written), each
// further row holds lower bound, upper bound and comment (missing cells count as empty).
using TTextGrid = std::vector<std::vector<std::string>>;

// Writes a parameter definition file from the setup table.
class TParameterDefinitionFileWriter {
 public:
  // Stores the path; touches no file.
  explicit TParameterDefinitionFileWriter(const std::string& path) : FFileName(path) {}

  // Creates the missing folders of the path, then creates (or empties) the file and writes
  //   "# Parameter count and range definition file;"
  //   "# created by Kalibrix version " + ProgramVersion
  //   "# date: " + HeaderDateTimeText(now, CurrentLocale())
  //   "#"
  // and, for each row whose two bound cells are both non-empty, the cells exactly as they
  // stand: lower, tab, upper, tab, "# ", comment. Rows with an empty bound cell are left out.
  // Raises EInOutError naming the file and the system's reason when it cannot be written.
  void WriteGrid(const TTextGrid& grid);
  // The same with the time of writing, the locale of the date line and the version given.
  void WriteGrid(const TTextGrid& grid, TDateTime when, const TLocaleSettings& locale,
                 const std::string& versionText);

 private:
  std::string FFileName;
};
