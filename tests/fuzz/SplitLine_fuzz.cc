// The tokenizer on arbitrary bytes: the first byte is the comment character, the rest is one
// line for SplitLine and a whole file for LoadFromFile. Besides "no crash", checks what every
// reader builds on: no data field is empty or holds a separator or the comment character, and
// every kept row has a field and its file line.

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "files/FileImport.h"
#include "platform/Errors.h"

namespace {

bool IsSeparator(char c) { return c == '\t' || c == ' ' || c == ','; }

void CheckDataFields(const TTextLine& fields, size_t dataFieldCount, char commentChar) {
  for (size_t i = 0; i < dataFieldCount; ++i) {
    FUZZ_CHECK(!fields[i].empty());
    for (char c : fields[i]) FUZZ_CHECK(!IsSeparator(c) && c != commentChar);
  }
}

void SplitOneLine(const TCustomTextFileParser& parser, const std::string& line) {
  for (bool keepComment : {false, true}) {
    TTextLine fields{"stale"};
    try {
      parser.SplitLine(line, keepComment, fields);
    } catch (const ERangeError&) {
      continue;  // more fields than a row may hold
    }
    const bool hasComment = keepComment && !fields.empty();
    CheckDataFields(fields, fields.size() - (hasComment ? 1 : 0), parser.CommentChar());
  }
}

void LoadAsFile(TCustomTextFileParser& parser, const std::string& content) {
  const TMemoryFile file(content);
  for (bool keepComment : {false, true}) {
    TStringMatrix rows{{"stale"}};
    try {
      parser.LoadFromFile(file.Path(), keepComment, rows);
    } catch (const ERangeError&) {
      continue;
    }
    FUZZ_CHECK(parser.RowLineNumbers().size() == rows.size());
    int previousLine = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      FUZZ_CHECK(!rows[i].empty());
      FUZZ_CHECK(parser.RowLineNumbers()[i] > previousLine);
      previousLine = parser.RowLineNumbers()[i];
      CheckDataFields(rows[i], rows[i].size() - (keepComment ? 1 : 0), parser.CommentChar());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TCustomTextFileParser parser;
  parser.SetCommentChar(static_cast<char>(data[0]));
  const std::string text(AsText(data + 1, size - 1));
  SplitOneLine(parser, text);
  LoadAsFile(parser, text);
  return 0;
}
