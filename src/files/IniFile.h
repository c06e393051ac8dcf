#pragma once

#include <optional>
#include <string>
#include <vector>

// A small INI file: "[Section]" lines open sections, "Key=Value" lines hold the values, lines
// beginning with ';' or '#' are comments. Section and key names are matched without regard to
// letter case (ASCII). Reading trims blanks around names and values; quotes are kept.
//
// Writing a key changes only that key's line (or adds one line, and the section line when the
// section is missing); every other line of the file stays byte for byte as it was, its line end
// included. Lines the file gains end in CR LF. Each write goes to disk at once, so the keys
// written before a failing write stay written.
class TIniFile {
 public:
  // Reads the file when it exists; a missing file reads as empty and is created by the first
  // write. A file that exists but cannot be read raises EInOutError.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }

  // The value of the first key of that name in the first section of that name holding it.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;

  // Replaces the key's value in place, or adds the key after the last line of its section, or
  // adds the section at the end of the file. Raises EInOutError naming the file when it cannot
  // be written, and EKalibrixError for a value holding a line break (it would split the line).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  struct TLine {
    std::string Text;  // without its line end
    std::string End;   // "\r\n", "\n", "\r" or empty for an unterminated last line
  };

  // Index of the key's line, if the key stands in a section of that name.
  std::optional<size_t> FindKey(const std::string& section, const std::string& key) const;
  // Index of the last non-blank line of the first section of that name (its section line when
  // it holds nothing), if the section exists.
  std::optional<size_t> LastLineOfSection(const std::string& section) const;
  void InsertLine(size_t index, std::string text);
  void Save() const;

  std::string FFileName;
  std::vector<TLine> FLines;
};
