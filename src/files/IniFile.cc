/*
 * Holds an INI file as a flat list of text lines, each with its own line end, and keeps no parsed
 * model: a lookup walks the lines again and classifies them with SectionOf and KeyOf. ReadString
 * and WriteString both go through FindKey, so they agree on which line holds a key. WriteString
 * alters only the list in memory, through InsertLine when a line is gained. UpdateFile joins the
 * texts and ends in order.
 */
#include "files/IniFile.h"

#include <algorithm>

#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

constexpr const char* kNewLineEnd = "\r\n";

// The result is a view into the caller's characters, so it must not outlive them. Text of blanks
// alone becomes empty.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  // The sizes are compared first because std::equal with three iterators reads as many characters
  // of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

bool IsComment(std::string_view trimmed) {
  return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The section name when the line is a section line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  const std::string_view t = Trimmed(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the first ']' is ignored: "[ Main ] x" gives "Main", and "[]" gives an empty name.
  return Trimmed(t.substr(1, close - 1));
}

// Both views point into the line that was parsed and go stale when its text changes.
struct TKeyLine {
  std::string_view Key;
  std::string_view Value;
};

std::optional<TKeyLine> KeyOf(std::string_view line) {
  const std::string_view t = Trimmed(line);
  if (t.empty() || IsComment(t)) return std::nullopt;
  // The first '=' splits the line, so "Path = a=b" has the key "Path" and the value "a=b".
  const size_t equals = t.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return TKeyLine{Trimmed(t.substr(0, equals)), Trimmed(t.substr(equals + 1))};
}

}  // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
  if (FileKindOf(FFileName) == TFileKind::Missing) return;  // reads as empty
  const std::string content = ReadWholeFile(FFileName, MaxFileSize);
  size_t start = 0;
  while (start < content.size()) {
    const size_t stop = content.find_first_of("\r\n", start);
    if (stop == std::string::npos) {
      // The empty end marks an unterminated last line, which InsertLine looks for before adding
      // after it.
      FLines.push_back({content.substr(start), ""});
      break;
    }
    // CR LF counts as one end of two characters; a lone CR or LF counts as one. "a\r\n\nb" thus
    // gives the lines "a", "" and "b".
    const size_t endLength =
        (content[stop] == '\r' && stop + 1 < content.size() && content[stop + 1] == '\n') ? 2 : 1;
    FLines.push_back({content.substr(start, stop - start), content.substr(stop, endLength)});
    start = stop + endLength;
  }
}

std::optional<size_t> TIniFile::FindKey(const std::string& section, const std::string& key) const {
  bool inSection = false;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (const auto name = SectionOf(FLines[i].Text)) {
      // Set anew at each section line, so a later section of the same name is searched too. Keys
      // above the first section line are not found.
      inSection = SameName(*name, section);
    } else if (inSection) {
      const auto entry = KeyOf(FLines[i].Text);
      if (entry && SameName(entry->Key, key)) return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> TIniFile::LastLineOfSection(const std::string& section) const {
  std::optional<size_t> last;
  for (size_t i = 0; i < FLines.size(); ++i) {
    const auto name = SectionOf(FLines[i].Text);
    if (!name) continue;
    if (last) break;  // the next section line ends the first section of that name
    if (SameName(*name, section)) last = i;
  }
  if (!last) return std::nullopt;
  // Trailing blank lines are passed over: for "[A]", "x=1", "", "[B]" the result is 1, and a new
  // key goes in at 2, before the blank line.
  for (size_t i = *last + 1; i < FLines.size() && !SectionOf(FLines[i].Text); ++i) {
    if (!Trimmed(FLines[i].Text).empty()) last = i;
  }
  return last;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  const auto index = FindKey(section, key);
  if (!index) return defaultValue;
  // FindKey returns only lines that KeyOf accepts, so the optional holds a value here.
  return std::string(KeyOf(FLines[*index].Text)->Value);
}

void TIniFile::InsertLine(size_t index, std::string text) {
  // A line gained after an unterminated last line needs that line ended first.
  if (index > 0 && FLines[index - 1].End.empty()) FLines[index - 1].End = kNewLineEnd;
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(index),
                TLine{std::move(text), kNewLineEnd});
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  // Tested before anything changes, so a refused value leaves the lines as they were.
  if (value.find_first_of("\r\n") != std::string::npos) {
    throw EKalibrixError("Cannot write key '" + key + "' to '" + FFileName +
                         "': the value holds a line break");
  }
  const std::string keyLine = key + "=" + value;
  if (const auto index = FindKey(section, key)) {
    // The comparison uses the trimmed value: writing "5" over "Key = 5" keeps the spacing, while
    // writing "6" makes the line "Key=6", with the caller's spelling of the key.
    if (KeyOf(FLines[*index].Text)->Value == value) return;  // the line stays as written
    FLines[*index].Text = keyLine;
  } else if (const auto last = LastLineOfSection(section)) {
    InsertLine(*last + 1, keyLine);
  } else {
    InsertLine(FLines.size(), "[" + section + "]");
    // The size is read again after the section line went in, which puts the key below it.
    InsertLine(FLines.size(), keyLine);
  }
}

void TIniFile::UpdateFile() const {
  std::string text;
  for (const TLine& line : FLines) text += line.Text + line.End;
  ReplaceFileContent(FFileName, text);
}
