#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A small INI file: "[Section]" lines open sections, "Key=Value" lines hold the values, lines
// beginning with ';' or '#' are comments. Section and key names are matched without regard to
// letter case (ASCII). Reading trims blanks around names and values; quotes are kept.
//
// Writing a key changes only that key's line (or adds one line, and the section line when the
// section is missing), and leaves even that line as it stands when the value is the same; every
// other line of the file stays byte for byte as it was, its line end included. Lines the file
// gains end in CR LF. Writes change the text in memory; UpdateFile puts the whole text on disk
// at once, so a failed save leaves the file as it was.
class TIniFile {
 public:
  // The largest file read: a configuration is a few hundred bytes; more than this is not one.
  static constexpr std::size_t MaxFileSize = 16 << 20;

  // Reads the file when it exists; a missing file reads as empty. A file that exists but cannot
  // be read, is not a regular file or is larger than MaxFileSize raises EInOutError.
  explicit TIniFile(std::string fileName);

  const std::string& FileName() const { return FFileName; }

  // The value of the first key of that name in the first section of that name holding it.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;

  // True when a key of that name stands in a section of that name.
  bool HasKey(const std::string& section, const std::string& key) const {
    return FindKey(section, key).has_value();
  }

  // Replaces the key's value in place, or adds the key after the last line of its section, or
  // adds the section at the end of the file, in memory. Raises EKalibrixError for a value
  // holding a line break (it would split the line).
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  // Replaces the file with the text as it now stands (creating it when missing) through a
  // temporary file in the same folder, so the file is never seen half written. Raises
  // EInOutError naming the file when it cannot be written; the old file then stays whole.
  void UpdateFile() const;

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

  std::string FFileName;
  std::vector<TLine> FLines;
};
