#include "files/FileImport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

[[noreturn]] void RaiseFileError(const char* action, const std::string& fileName, int error) {
  throw EInOutError(std::string("Cannot ") + action + " file " + Quoted(fileName) + ": " +
                    std::strerror(error));
}

// The whole content of a file, read as bytes.
std::string ReadWholeFile(const std::string& fileName) {
  TFilePtr file(std::fopen(fileName.c_str(), "rb"));
  if (!file) RaiseFileError("open", fileName, errno);
  std::string content;
  char buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    content.append(buffer, count);
  }
  if (std::ferror(file.get())) RaiseFileError("read", fileName, errno);
  return content;
}

std::string Where(const std::string& fileName, int line) {
  return " (file " + Quoted(fileName) + ", line " + std::to_string(line) + ")";
}

bool IsSeparator(char c) { return c == '\t' || c == ' ' || c == ','; }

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
    if (i > tokenStart) append(data.substr(tokenStart, i - tokenStart));
    ++i;
    while (i < data.size() && data[i] == ' ') ++i;  // only blanks; tabs and commas come in turn
    tokenStart = i;
  }
  if (data.size() > tokenStart) append(data.substr(tokenStart));
  if (keepComment && !fields.empty()) append(comment);
}

void TCustomTextFileParser::LoadFromFile(const std::string& fileName, bool keepComment,
                                         TStringMatrix& rows) {
  rows.clear();
  FRowLineNumbers.clear();
  if (fileName.empty()) return;
  const std::string content = ReadWholeFile(fileName);
  TTextLine fields;
  int lineNumber = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    ++lineNumber;
    std::string line = content.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    try {
      SplitLine(line, keepComment, fields);
    } catch (const ERangeError& error) {
      throw ERangeError(error.what() + Where(fileName, lineNumber));
    }
    if (fields.empty()) continue;
    rows.push_back(fields);
    FRowLineNumbers.push_back(lineNumber);
  }
}

void TParameterDefinitionFileParser::ReadFile(const std::string& path) {
  FParameterCount = 0;
  FRanges.clear();
  TStringMatrix rows;
  LoadFromFile(path, true, rows);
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
    if (row.size() < 3) {
      throw ERangeError("A parameter line needs a lower bound, an upper bound and a comment" +
                        Where(path, line));
    }
    range.Comment = row[2];
    FRanges.push_back(range);
  }
}

TParameterRange TParameterDefinitionFileParser::GetRange(int index) const {
  if (index < 0 || index >= static_cast<int>(FRanges.size())) {
    throw ERangeError("Parameter index " + std::to_string(index) + " is outside 0.." +
                      std::to_string(static_cast<int>(FRanges.size()) - 1));
  }
  return FRanges[index];
}

TDataVector ReadResumeVector(const std::string& resultFile) {
  TCustomTextFileParser parser;
  parser.SetCommentChar('#');
  TStringMatrix rows;
  parser.LoadFromFile(resultFile, false, rows);
  TDataVector resume;
  if (rows.empty()) return resume;
  const TTextLine& last = rows.back();
  for (const std::string& field : last) {
    if (resume.size() == MaxResumeValues) break;
    try {
      resume.push_back(TextToExtended(field));
    } catch (const EConvertError& error) {
      throw EConvertError(error.what() + Where(resultFile, parser.RowLineNumbers().back()));
    }
  }
  return resume;
}
