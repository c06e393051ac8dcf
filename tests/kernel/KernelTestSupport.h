#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Gives each test a private pipe folder: XDG_RUNTIME_DIR points into a fresh temporary folder, so
// tests that run in parallel never meet on the pipe names "Kalibrix" or "KalibrixCheck". Kernels
// started by the test inherit it.
class TPipeFolderTest : public ::testing::Test {
 public:
  static std::vector<std::string> ReadLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kxtest-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    FHadPrevious = previous != nullptr;
    if (FHadPrevious) FPrevious = previous;
    ::setenv("XDG_RUNTIME_DIR", FFolder.c_str(), 1);
  }

  void TearDown() override {
    if (FHadPrevious) {
      ::setenv("XDG_RUNTIME_DIR", FPrevious.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

  std::filesystem::path Folder() const { return FFolder; }
  std::filesystem::path PipeFolder() const { return FFolder / "kalibrix"; }
  std::string LogFile() const { return (FFolder / "kernel.log").string(); }

  // The log lines a scripted kernel wrote about what it was sent (not its pid, folder or words).
  static std::vector<std::string> Commands(const std::string& file) {
    std::vector<std::string> commands;
    for (const std::string& line : ReadLines(file)) {
      if (line.rfind("pid ", 0) != 0 && line.rfind("cwd ", 0) != 0 && line.rfind("arg ", 0) != 0) {
        commands.push_back(line);
      }
    }
    return commands;
  }

 private:
  std::filesystem::path FFolder;
  std::string FPrevious;
  bool FHadPrevious = false;
};
