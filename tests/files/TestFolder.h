/*
 * Gives a test a private folder, and helpers that write and read whole files in binary mode, so
 * that line ends stay exact.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it at the end
// of the test.
class TTestFolder {
 public:
  TTestFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kalibrix-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so FPath must be taken from pattern after this call.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot create a temporary folder";
    FPath = pattern;
  }
  ~TTestFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(FPath, ignored);
  }
  // A copy would remove the same folder a second time.
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the file can be read right after
  // the call.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
