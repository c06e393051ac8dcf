/*
 * Splits text lines into fields and turns these into parameter bounds or the point a search
 * resumes from. A definition file is read whole from the front: LoadFromFile builds rows and their
 * line numbers, ReadFile converts them, and CheckBox, called afterwards, judges the bounds. A
 * result file is read from its end: ReadResumePoint has LastLineWhere look for the last line with
 * a field outside its comment. Both paths use SplitLine, so separators follow the same rules in
 * each. Splitting and converting know neither file nor line, so their callers catch those errors
 * and raise them again with the place added.
 */
#include "files/FileImport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Formatting.h"

namespace {

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

std::string Where(const std::string& fileName, int line) {
  return " (file " + Quoted(fileName) + ", line " + std::to_string(line) + ")";
}

bool IsSeparator(char c) { return c == '\t' || c == ' ' || c == ','; }

// Where char is signed, bytes of 128 and above (UTF-8 text) are negative; without the cast they
// would count as control characters and be trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

void TCustomTextFileParser::SplitLine(const std::string& line, bool keepComment,
                                      TTextLine& fields) const {
  fields.clear();
  const size_t commentAt = line.find(FCommentChar);
  std::string_view data(line);
  std::string_view comment;
  if (commentAt != std::string::npos) {
    data = data.substr(0, commentAt);
    comment = std::string_view(line).substr(commentAt + 1);
  }
  while (!data.empty() && IsBlankOrControl(data.front())) data.remove_prefix(1);
  while (!data.empty() && IsBlankOrControl(data.back())) data.remove_suffix(1);

  const auto append = [&fields](std::string_view field) {
    // Tested before adding, so a line may fill the limit exactly and the next field raises. A kept
    // comment passes through here too and counts as a field.
    if (fields.size() == MaxFieldsPerLine) {
      throw ERangeError("A line holds more than " + std::to_string(MaxFieldsPerLine) + " fields");
    }
    fields.emplace_back(field);
  };
  size_t tokenStart = 0;
  size_t i = 0;
  while (i < data.size()) {
    if (!IsSeparator(data[i])) {
      ++i;
      continue;
    }
    // Adds only a field that has characters. In "1,,2" the first comma adds "1", the second finds
    // i equal to tokenStart and adds nothing, and "2", with no separator after it, is added below
    // the loop.
    if (i > tokenStart) append(data.substr(tokenStart, i - tokenStart));
    ++i;
    while (i < data.size() && data[i] == ' ') ++i;  // only blanks; tabs and commas come in turn
    tokenStart = i;
  }
  if (data.size() > tokenStart) append(data.substr(tokenStart));
  // A line without a comment character gets an empty field here. ReadFile relies on this when it
  // reads row[1] before checking the row's size.
  if (keepComment && !fields.empty()) append(comment);
}

void TCustomTextFileParser::LoadFromFile(const std::string& fileName, bool keepComment,
                                         TStringMatrix& rows) {
  rows.clear();
  FRowLineNumbers.clear();
  if (fileName.empty()) return;
  const std::string content = ReadWholeFile(fileName, MaxTextFileSize);
  TTextLine fields;
  int lineNumber = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    // Counted before empty and comment lines are skipped, so messages give the line an editor
    // shows, not the row index.
    ++lineNumber;
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // When the last line has no line break, this goes one past the content's size, which still
    // ends the loop.
    start = end + 1;
    if (line.empty()) continue;
    try {
      SplitLine(line, keepComment, fields);
    } catch (const ERangeError& error) {
      throw ERangeError(error.what() + Where(fileName, lineNumber));
    }
    if (fields.empty()) continue;
    rows.push_back(fields);
    // Pushed together with its row, so one index finds both; ReadFile and CheckBox depend on that.
    FRowLineNumbers.push_back(lineNumber);
  }
}

void TParameterDefinitionFileParser::ReadFile(const std::string& path) {
  FParameterCount = 0;
  FRanges.clear();
  FPath = path;
  TStringMatrix rows;
  LoadFromFile(path, true, rows);
  // Set before any bound is converted, so after a failure it can exceed FRanges.size(). GetRange
  // therefore checks its index against FRanges.
  FParameterCount = static_cast<int>(rows.size());
  FRanges.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const TTextLine& row = rows[i];
    const int line = i < FRowLineNumbers.size() ? FRowLineNumbers[i] : 0;
    TParameterRange range;
    try {
      // A row has at least two fields: one data field and the comment field.
      range.LowerBound = TextToExtended(row[0]);
      range.UpperBound = TextToExtended(row[1]);
    } catch (const EConvertError& error) {
      throw EConvertError(error.what() + Where(path, line));
    }
    // With one data field, row[1] is the comment. If that text happens to convert, as in "1 #2"
    // with the fields "1" and "2", the missing field is noticed only here.
    if (row.size() < 3) {
      throw ERangeError("A parameter line needs a lower bound, an upper bound and a comment" +
                        Where(path, line));
    }
    // With two data fields this is the comment, leading blanks included; with three or more it is
    // the third data field.
    range.Name = row[2];
    FRanges.push_back(range);
  }
}

void TParameterDefinitionFileParser::CheckBox() const {
  for (std::size_t i = 0; i < FRanges.size(); ++i) {
    const auto problem = BoundsProblem(FRanges[i].LowerBound, FRanges[i].UpperBound);
    if (!problem) continue;
    const int line = i < FRowLineNumbers.size() ? FRowLineNumbers[i] : 0;
    std::string text = ParameterLabel(i, FRanges[i].Name) + ": " + *problem;
    // The label starts with a small letter to fit inside a sentence; here it opens the message.
    text[0] = 'P';
    throw EConvertError(text + Where(FPath, line));
  }
}

std::optional<std::string> BoundsProblem(long double lower, long double upper) {
  // Finiteness comes first because a comparison with NaN is false, so a NaN bound would pass the
  // order test below. Equal bounds are accepted.
  if (!std::isfinite(lower)) return "the lower bound is not a finite number";
  if (!std::isfinite(upper)) return "the upper bound is not a finite number";
  if (lower > upper) {
    return "the lower bound " + FloatToText(lower) + " is above the upper bound " +
           FloatToText(upper);
  }
  return std::nullopt;
}

std::optional<std::string> BoundsProblem(const std::string& lowerText,
                                         const std::string& upperText) {
  // Turns the conversion error into false, so that the message can say which bound failed and
  // quote it as typed.
  const auto number = [](const std::string& text, long double& value) {
    try {
      value = TextToExtended(text);
      return true;
    } catch (const EKalibrixError&) {
      return false;
    }
  };
  long double lower = 0;
  long double upper = 0;
  if (!number(lowerText, lower)) return "the lower bound '" + lowerText + "' is not a number";
  if (!number(upperText, upper)) return "the upper bound '" + upperText + "' is not a number";
  return BoundsProblem(lower, upper);
}

std::string ParameterLabel(std::size_t index, const std::string& name) {
  std::string label = "parameter " + std::to_string(index + 1);
  const auto first = name.find_first_not_of(" \t");
  // A name of blanks and tabs counts as none. Names are not trimmed on reading, so " x1" at index
  // 1 becomes "parameter 2 (x1)" here.
  if (first == std::string::npos) return label;
  return label + " (" + name.substr(first, name.find_last_not_of(" \t") - first + 1) + ")";
}

TParameterRange TParameterDefinitionFileParser::GetRange(int index) const {
  if (index < 0 || index >= static_cast<int>(FRanges.size())) {
    throw ERangeError("Parameter index " + std::to_string(index) + " is outside 0.." +
                      std::to_string(static_cast<int>(FRanges.size()) - 1));
  }
  return FRanges[index];
}

namespace {

constexpr std::size_t kResumeChunkSize = 1 << 16;

// One line of a file read backwards: its text (without line end) and where it starts.
struct TFileLine {
  std::string Text;
  std::uint64_t Offset = 0;
};

// The 1-based number of the line that starts at `offset`: one more than the line ends before it,
// counted in chunks so that a large file costs no memory.
int LineNumberAt(const TFile& file, std::uint64_t offset) {
  int breaks = 0;
  for (std::uint64_t at = 0; at < offset; at += kResumeChunkSize) {
    const std::string chunk = file.ReadAt(
        at, static_cast<std::size_t>(std::min<std::uint64_t>(kResumeChunkSize, offset - at)));
    breaks += static_cast<int>(std::count(chunk.begin(), chunk.end(), '\n'));
    // Nothing read means the file now ends before `offset`, so further chunks would add no breaks.
    if (chunk.empty()) break;
  }
  return breaks + 1;
}

std::string WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// The last line of `file` that `isData` accepts, read backwards in chunks. Only the line being
// assembled is kept, so memory stays below `maxLineLength` plus a chunk; a longer line raises
// EConvertError.
std::optional<TFileLine> LastLineWhere(const TFile& file, std::size_t maxLineLength,
                                       const std::function<bool(const std::string&)>& isData) {
  // `carry` holds the start of the earliest line met so far, up to where the lines already
  // looked at begin; everything after it has been looked at.
  std::string carry;
  std::uint64_t start = file.Size();
  const auto tooLong = [&](std::uint64_t lineStart) {
    return EConvertError("The line is longer than " + std::to_string(maxLineLength) +
                         " bytes, far longer than a line of results" +
                         Where(file.Path(), LineNumberAt(file, lineStart)));
  };
  // Checks the whole lines of `block` (which begins at `blockStart`) from its end backwards.
  const auto search = [&](const std::string& block, std::uint64_t blockStart,
                          std::size_t firstWhole) -> std::optional<TFileLine> {
    // `end` is exclusive. In a file that ends with a line break, the first candidate can be the
    // empty text after it, which `isData` has to reject.
    std::size_t end = block.size();
    while (end > firstWhole) {
      const std::size_t from = block.rfind('\n', end - 1);
      const std::size_t lineStart =
          (from == std::string::npos || from < firstWhole) ? firstWhole : from + 1;
      if (end - lineStart > maxLineLength) throw tooLong(blockStart + lineStart);
      std::string line = WithoutLineEnd(std::string_view(block).substr(lineStart, end - lineStart));
      bool data = false;
      try {
        data = isData(line);
      } catch (const ERangeError& error) {
        throw ERangeError(error.what() +
                          Where(file.Path(), LineNumberAt(file, blockStart + lineStart)));
      }
      if (data) return TFileLine{std::move(line), blockStart + lineStart};
      // Must come before the subtraction below, which would wrap around when lineStart is 0.
      if (lineStart == firstWhole) break;
      end = lineStart - 1;  // before the '\n' that ends the previous line
    }
    return std::nullopt;
  };
  while (start > 0) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kResumeChunkSize, start));
    start -= size;
    std::string block = file.ReadAt(start, size);
    // The offsets assume a full chunk; joining a short one to `carry` would glue together text
    // that is not adjacent in the file.
    if (block.size() != size) {
      throw EInOutError("Cannot read file " + Quoted(file.Path()) +
                        ": it became shorter while it was read");
    }
    block += carry;
    // The file's first line has no break before it yet is whole, so this search starts at 0.
    if (start == 0) return search(block, 0, 0);
    const std::size_t firstBreak = block.find('\n');
    if (firstBreak == std::string::npos) {
      carry = std::move(block);
    } else {
      if (auto line = search(block, start, firstBreak + 1)) return line;
      // Text before the first break may begin in the preceding chunk, so it waits. With chunks "1
      // 2 3\n4" and " 5 6\n", the first read leaves " 5 6"; the next block is "1 2 3\n4 5 6", and
      // "4 5 6" is found at offset 6.
      carry = block.substr(0, firstBreak);
    }
    // Stops a file without line breaks from piling up in memory. `start` may lie inside the line,
    // but no break stands between it and the line's beginning, so the line number is still right.
    if (carry.size() > maxLineLength) throw tooLong(start);
  }
  return std::nullopt;
}

std::string CoordinatesText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " coordinate" : " coordinates");
}

// The cost as the result writer writes it; non-finite costs included.
long double CostFromText(const std::string& text) {
  // Only these exact spellings are special, and only for the cost; coordinates go straight to
  // TextToExtended.
  if (text == "INF") return std::numeric_limits<long double>::infinity();
  if (text == "-INF") return -std::numeric_limits<long double>::infinity();
  if (text == "NAN") return std::numeric_limits<long double>::quiet_NaN();
  return TextToExtended(text);
}

}  // namespace

std::size_t MaxResumeLineLength(std::size_t parameterCount) {
  // A number the writer writes takes at most about 25 characters.
  return std::max<std::size_t>(1 << 20, (parameterCount + 1) * 256);
}

std::optional<TResumePoint> ReadResumePoint(const std::string& resultFile,
                                            std::size_t parameterCount, bool coordinatesOnly) {
  if (resultFile.empty() || IsNullDevice(resultFile)) return std::nullopt;
  const TFile file = TFile::OpenForReading(resultFile);
  TCustomTextFileParser parser;
  parser.SetCommentChar('#');
  TTextLine fields;
  // Leaves its result in `fields`. The search stops at the first accepted line, so afterwards
  // `fields` holds that line's fields and needs no second split.
  const auto isData = [&](const std::string& line) {
    parser.SplitLine(line, false, fields);
    return !fields.empty();
  };
  const std::optional<TFileLine> line =
      LastLineWhere(file, MaxResumeLineLength(parameterCount), isData);
  if (!line) return std::nullopt;
  // Counting lines reads the file from its start up to the offset, so it is done only when an
  // error is raised.
  const auto fail = [&](const std::string& what) {
    return EConvertError("Cannot resume from this line: " + what +
                         Where(resultFile, LineNumberAt(file, line->Offset)));
  };
  const bool withCost = fields.size() == parameterCount + 1;
  if (!withCost && !(coordinatesOnly && fields.size() == parameterCount)) {
    std::string what = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                       ", expected " +
                       (coordinatesOnly ? std::to_string(parameterCount) + " or " : std::string()) +
                       std::to_string(parameterCount + 1) + " (" + CoordinatesText(parameterCount) +
                       (coordinatesOnly ? ", and the cost if known)" : " and the cost)");
    // Decimal commas change the field count: "1,5 2,5 7,25" gives six fields where two parameters
    // and a cost need three.
    if (line->Text.find(',') != std::string::npos) {
      what += "; numbers must be written with '.', a ',' separates fields";
    }
    throw fail(what);
  }
  TResumePoint point;
  point.Coordinates.reserve(parameterCount);
  try {
    for (std::size_t i = 0; i < parameterCount; ++i) {
      point.Coordinates.push_back(TextToExtended(fields[i]));
    }
    // When false, Cost keeps its default 0, which is no measured value; callers must look at
    // HasCost first.
    point.HasCost = withCost;
    if (withCost) point.Cost = CostFromText(fields.back());
  } catch (const EConvertError& error) {
    throw fail(error.what());
  }
  return point;
}
