#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempFolder.h"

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
  std::filesystem::path Folder() const { return FFolder.Path(); }
  std::filesystem::path PipeFolder() const { return FFolder.Path() / "kalibrix"; }
  std::string LogFile() const { return FFolder.File("kernel.log"); }

  // The sockets left in the pipe folder: none once every kernel has ended properly.
  std::vector<std::string> SocketsLeft() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PipeFolder(), error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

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
  TTempFolder FFolder{"kxtest"};
  TPrivateRuntimeDir FRuntimeDir{FFolder.Path()};
};
