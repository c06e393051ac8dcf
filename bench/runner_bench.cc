// kalibrix-run as a whole process, start-up and end included: a Nelder-Mead search of 10,000
// epochs over 10 parameters on the example library kernel sphere.so, seeded.
//
//   Runner         in turn: the log on standard output, read through a pipe by this program as
//                  a reader of the log would (progress and time of arrival go nowhere: no
//                  terminal), and --quiet: no display bound, only the result lines written
//                  (the bare search); counters are medians, log/quiet_wall the median of the
//                  ratios of each pair
//   Runner_Start   one epoch with the log: what start-up and end cost
//
// Wall time from the spawn until the process is reaped; CPU time is the operating system's
// accounting of the child (user + system).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"

extern char** environ;

namespace {

constexpr int kParameters = 10;

int32_t SearchEpochs() { return SmokeRun() ? 100 : 10'000; }

// The configuration of the measured search, written once into the bench folder.
std::string Configuration(int32_t epochs) {
  const std::string name = "runner-" + std::to_string(epochs);
  const std::string definition = (BenchFolder() / (name + ".def")).string();
  std::ofstream def(definition, std::ios::binary);
  def << "# Parameter count and range definition file;\r\n#\r\n";
  for (int i = 1; i <= kParameters; ++i) def << "-5\t5\t# p" << i << "\r\n";
  def.close();
  const std::string ini = (BenchFolder() / (name + ".ini")).string();
  std::ofstream out(ini, std::ios::binary);
  out << "[CostFunction]\nFileName=" << ExampleKernelPath("sphere.so")
      << "\nParamDefinitionFileName=" << definition
      << "\nInterface=DLL\nSearchDirection=minimise\n[Solver]\nMaxEpochs=" << epochs
      << "\nResultFile=" << (BenchFolder() / (name + ".txt")).string()
      << "\nSearchAlgorithm=Nelder-Mead\n";
  return ini;
}

struct TProcessRun {
  double WallSeconds = 0.0;
  double UserSeconds = 0.0;
  double SystemSeconds = 0.0;
  size_t OutputBytes = 0;
  int Status = -1;
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs kalibrix-run with `arguments`; standard output into a pipe this thread reads to its end,
// standard error discarded.
TProcessRun RunRunner(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  const std::string program = KALIBRIX_BENCH_RUNNER;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  TProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  char buffer[1 << 16];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    run.OutputBytes += static_cast<size_t>(got);
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.UserSeconds = Seconds(usage.ru_utime);
  run.SystemSeconds = Seconds(usage.ru_stime);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<std::string> RunnerArguments(int32_t epochs, bool log) {
  std::vector<std::string> arguments = {Configuration(epochs), "--overwrite", "--seed", "1"};
  if (!log) arguments.push_back("--quiet");
  return arguments;
}

// The log run and the quiet run in turn, so that both see the same load of the machine; the
// ratio is taken pair by pair. The iteration time is the log run's.
void BM_Runner(benchmark::State& state) {
  const std::vector<std::string> logRun = RunnerArguments(SearchEpochs(), true);
  const std::vector<std::string> quietRun = RunnerArguments(SearchEpochs(), false);
  std::vector<double> logWall, quietWall, logCpu, quietCpu, ratios;
  size_t bytes = 0;
  for (auto _ : state) {
    const TProcessRun log = RunRunner(logRun);
    const TProcessRun quiet = RunRunner(quietRun);
    if (log.Status != 0 || quiet.Status != 0) {
      state.SkipWithError("kalibrix-run did not end with status 0");
      break;
    }
    state.SetIterationTime(log.WallSeconds);
    logWall.push_back(log.WallSeconds * 1e3);
    quietWall.push_back(quiet.WallSeconds * 1e3);
    logCpu.push_back((log.UserSeconds + log.SystemSeconds) * 1e3);
    quietCpu.push_back((quiet.UserSeconds + quiet.SystemSeconds) * 1e3);
    ratios.push_back(log.WallSeconds / quiet.WallSeconds);
    bytes = log.OutputBytes;
  }
  state.counters["epochs"] = SearchEpochs();
  state.counters["log_wall_ms"] = Median(logWall);
  state.counters["quiet_wall_ms"] = Median(quietWall);
  state.counters["log_cpu_ms"] = Median(logCpu);
  state.counters["quiet_cpu_ms"] = Median(quietCpu);
  state.counters["log/quiet_wall"] = Median(ratios);
  state.counters["stdout_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Runner)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

// One epoch with the log: start-up and end.
void BM_Runner_Start(benchmark::State& state) {
  const std::vector<std::string> arguments = RunnerArguments(1, true);
  std::vector<double> wall, cpu;
  for (auto _ : state) {
    const TProcessRun run = RunRunner(arguments);
    if (run.Status != 0) {
      state.SkipWithError("kalibrix-run did not end with status 0");
      break;
    }
    state.SetIterationTime(run.WallSeconds);
    wall.push_back(run.WallSeconds * 1e3);
    cpu.push_back((run.UserSeconds + run.SystemSeconds) * 1e3);
  }
  state.counters["wall_ms"] = Median(wall);
  state.counters["cpu_ms"] = Median(cpu);
}
BENCHMARK(BM_Runner_Start)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
