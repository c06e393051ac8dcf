#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/Evaluation.h"

// How long kalibrix-run retries result lines a full disk does not take, by default.
inline constexpr std::chrono::milliseconds kDefaultDiskWait{600000};

// The command line of kalibrix-run:
//   kalibrix-run CONFIG.ini [--resume FILE] [--overwrite] [--seed N] [--chart FILE.svg] [--quiet]
//                [--instances K] [--starts S] [--isolate] [--grace SECONDS]
//                [--stop-after-stall W] [--stop-tolerance T] [--reuse-evaluations]
//                [--summary-json FILE] [--archive FILE [--continue]] [--retry-failed N]
//                [--failed-evaluation end|worst] [--evaluation-timeout SECONDS|auto]
//                [--disk-wait SECONDS] [--population N]
//   kalibrix-run CONFIG.ini --check
//   kalibrix-run [CONFIG.ini] --archive FILE --plot PARAMETER --chart FILE.svg [--log-cost]
// Options may stand before or after the configuration file; "--name=value" works as well as
// "--name value".
struct TRunnerArguments {
  std::string ConfigFile;
  std::string ResumeFile;  // empty: a new search
  bool Overwrite = false;
  std::optional<uint32_t> Seed;
  std::string ChartFile;  // empty: no chart
  bool Quiet = false;
  // Override the configuration's [Parallel] section.
  std::optional<int32_t> KernelInstances;
  std::optional<int32_t> Starts;
  bool Isolate = false;
  // Override the configuration's stopping rule and evaluation cache.
  std::optional<int32_t> StopAfterStall;
  std::optional<long double> StopTolerance;
  bool ReuseEvaluations = false;
  std::string SummaryJsonFile;  // empty: no machine-readable summary
  // Override the configuration's evaluation archive and failure handling.
  std::string ArchiveFile;
  bool Continue = false;  // continue the archive's search
  std::optional<std::chrono::milliseconds> ArchiveCommitInterval;
  std::optional<int32_t> RetryFailedEvaluations;
  std::optional<TFailedEvaluation> FailedEvaluation;
  std::optional<std::string> EvaluationTimeout;  // seconds or "auto"
  // Overrides the configuration's CMA-ES population.
  std::optional<int32_t> Population;
  // The archive's picture instead of a search: costs against this parameter.
  std::string PlotParameter;
  bool LogCost = false;
  // After a second Ctrl-C: how long the kernel may take to end before it is ended.
  std::optional<std::chrono::milliseconds> KernelGrace;
  // How long result lines that cannot be written (a full disk) are retried before they are
  // saved elsewhere and the runner gives up.
  std::chrono::milliseconds DiskWait = kDefaultDiskWait;
  bool Check = false;  // the interface check instead of a search
  bool Help = false;
  bool Version = false;
};

// Raises EKalibrixError with a one-line text saying what is wrong.
TRunnerArguments ParseRunnerArguments(const std::vector<std::string>& arguments);

// The usage text, several lines, ending in a line break.
std::string RunnerUsage();
