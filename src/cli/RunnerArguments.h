#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of kalibrix-run:
//   kalibrix-run CONFIG.ini [--resume FILE] [--overwrite] [--seed N] [--chart FILE.svg] [--quiet]
//   kalibrix-run CONFIG.ini --check
// Options may stand before or after the configuration file; "--name=value" works as well as
// "--name value".
struct TRunnerArguments {
  std::string ConfigFile;
  std::string ResumeFile;  // empty: a new search
  bool Overwrite = false;
  std::optional<uint32_t> Seed;
  std::string ChartFile;  // empty: no chart
  bool Quiet = false;
  bool Check = false;  // the interface check instead of a search
  bool Help = false;
  bool Version = false;
};

// Raises EKalibrixError with a one-line text saying what is wrong.
TRunnerArguments ParseRunnerArguments(const std::vector<std::string>& arguments);

// The usage text, several lines, ending in a line break.
std::string RunnerUsage();
