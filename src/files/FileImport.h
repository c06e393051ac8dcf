#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/DataStructures.h"

// Reading the line-oriented text files of Kalibrix: the tokenizer, the parameter definition
// file and the resume point of a result file.

// The largest text file read whole (a definition file): no such file comes near it, and a file
// that does is not one (or is endless, like a device), so reading stops with an error.
inline constexpr std::size_t MaxTextFileSize = 16 << 20;

// The fields of one text line, in the order in which they stand.
using TTextLine = std::vector<std::string>;
// The kept lines of a text file, in file order; rows may have different lengths.
using TStringMatrix = std::vector<TTextLine>;

// Turns a text file into rows of fields. Fields are separated by any run of tabs, blanks and
// commas (so no field is ever empty); everything after the first CommentChar of a line is its
// comment. Lines end in CR LF or LF. Knows nothing of numbers.
class TCustomTextFileParser {
 public:
  // The most fields one row may hold; a line with more makes the load fail with ERangeError.
  static constexpr size_t MaxFieldsPerLine = 65536;

  TCustomTextFileParser() = default;
  virtual ~TCustomTextFileParser() = default;
  TCustomTextFileParser(const TCustomTextFileParser&) = delete;
  TCustomTextFileParser& operator=(const TCustomTextFileParser&) = delete;

  // The character that starts a comment: '!' unless set otherwise.
  char CommentChar() const { return FCommentChar; }
  void SetCommentChar(char commentChar) { FCommentChar = commentChar; }

  // Splits one line into `fields` (emptied first). The data part (before the first CommentChar)
  // is trimmed of characters <= ' ' at both ends and split; with `keepComment` set and at least
  // one data field, the comment text (everything after the CommentChar, not trimmed, possibly
  // empty) is appended as one more field. More than MaxFieldsPerLine fields raise ERangeError.
  void SplitLine(const std::string& line, bool keepComment, TTextLine& fields) const;

  // Reads the whole file into `rows` (emptied first): one row per line that gives at least one
  // field. An empty file name gives no rows and touches no file. A file that cannot be opened
  // or read, is not a regular file or holds more than MaxTextFileSize bytes raises EInOutError
  // naming the file and the reason; a line with too many fields raises ERangeError naming the
  // file and the line. Rows read before a failure stay.
  virtual void LoadFromFile(const std::string& fileName, bool keepComment, TStringMatrix& rows);

  // The 1-based file line of each row of the last LoadFromFile, for messages that point the
  // user to the line to fix.
  const std::vector<int>& RowLineNumbers() const { return FRowLineNumbers; }

 protected:
  char FCommentChar = '!';
  std::vector<int> FRowLineNumbers;
};

// Reads a parameter definition file: each kept line is one parameter, field 1 its lower bound,
// field 2 its upper bound, field 3 its comment (the text after '#', unchanged, when the line
// has two data fields). Bounds are machine numbers with '.' as decimal separator; the two
// bounds are not compared.
class TParameterDefinitionFileParser : public TCustomTextFileParser {
 public:
  TParameterDefinitionFileParser() { FCommentChar = '#'; }

  // Reads `path`; afterwards ParameterCount and Ranges hold the result. An empty path, an empty
  // file or a file of comments only gives 0 parameters. Raises EInOutError when the file cannot
  // be read, EConvertError when a bound is not a number and ERangeError when a line lacks its
  // comment field; the messages name the file and the line. After a failure ParameterCount is
  // the number of rows and Ranges holds the rows converted before the failing one.
  void ReadFile(const std::string& path);

  int ParameterCount() const { return FParameterCount; }
  const TParametersRange& Ranges() const { return FRanges; }
  // Raises EConvertError for the first parameter read whose box is empty (BoundsProblem),
  // naming the parameter, the file and the line. A search refuses such a box; reading alone
  // does not, so that the setup dialog can show the file and let the user mend it.
  void CheckBox() const;
  // A copy of Ranges()[index]; an index outside 0 .. ParameterCount() - 1 raises ERangeError.
  TParameterRange GetRange(int index) const;

 private:
  int FParameterCount = 0;
  TParametersRange FRanges;
  std::string FPath;
};

// What is wrong with one parameter's bounds, or nothing: both finite numbers, the lower not
// above the upper. The text form takes the bounds as typed (machine numbers, '.' as decimal
// separator) and also says when one is no number.
std::optional<std::string> BoundsProblem(long double lower, long double upper);
std::optional<std::string> BoundsProblem(const std::string& lowerText,
                                         const std::string& upperText);
// "parameter 2 (x1)", or "parameter 2" without a name; `index` counts from 0.
std::string ParameterLabel(std::size_t index, const std::string& name);

// The point a search resumes from: the last data line of a result file.
struct TResumePoint {
  TDataVector Coordinates;  // one per parameter, in definition-file order
  bool HasCost = true;      // false for a line of coordinates only
  long double Cost = 0;     // the kernel's value written with them (may be INF or NAN)
};

// Reads the resume point of `resultFile` for a search of `parameterCount` parameters: the last
// data line ('#' starts a comment, so header and comment lines are skipped wherever they stand)
// must hold parameterCount + 1 fields, the coordinates and the cost, or, when
// `coordinatesOnly` allows it, parameterCount fields (a start point someone typed); each a
// machine number with '.' as decimal separator. Only the file's tail is read, backwards until that
// line is whole, so a file of any size costs little. Nothing when the file holds no data line (or
// the name is empty, or the null device). Raises EInOutError when the file cannot be read or is not
// a regular file, and EConvertError, naming the file and the line, when the line is not such a
// point.
std::optional<TResumePoint> ReadResumePoint(const std::string& resultFile,
                                            std::size_t parameterCount,
                                            bool coordinatesOnly = false);

// The most bytes a resume line may take for `parameterCount` parameters: far more than any line
// the result writer writes, far less than memory.
std::size_t MaxResumeLineLength(std::size_t parameterCount);
