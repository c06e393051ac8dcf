// Kernel access against the physical limit: each Kalibrix figure beside the baseline that does the
// same work with nothing of Kalibrix in between.
//
//   Library       TCostFunctionEvaluator::Evaluate on sphere.so   vs  calc through a pointer
//   PipeExchange  TPipeClient::SendCommand("calc ...")            vs  raw SOCK_SEQPACKET exchange
//   RequestText   FloatToText/TextToExtended of 10 coordinates    vs  std::to_chars/from_chars
//   SearchStart   evaluator Create .. first answered "calc"       vs  spawn until the socket exists
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "kernel/CostFunctionEvaluator.h"
#include "kernel/KernelLauncher.h"
#include "kernel/LibraryExports.h"
#include "kernel/PipeClient.h"
#include "platform/DynamicLibrary.h"
#include "platform/Formatting.h"
#include "platform/LocalPipe.h"

extern char** environ;

namespace {

constexpr int32_t kCoordinates = 10;

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Library kernel

void BM_Library_DirectCalc(benchmark::State& state) {
  TDynamicLibrary library(ExampleKernelPath("sphere.so"));
  const auto calc = reinterpret_cast<TKernelCalcProc>(library.FindExport("calc"));
  const TDataVector point = BenchPoint(kCoordinates);
  const std::vector<double> x(point.begin(), point.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    double cost = calc(x.data(), kCoordinates);
    benchmark::DoNotOptimize(cost);
  }
}
BENCHMARK(BM_Library_DirectCalc);

// The same call with the conversion every evaluation needs: a search holds its points in
// extended precision, and calc takes doubles.
void BM_Library_DirectCalcFromExtended(benchmark::State& state) {
  TDynamicLibrary library(ExampleKernelPath("sphere.so"));
  const auto calc = reinterpret_cast<TKernelCalcProc>(library.FindExport("calc"));
  const TDataVector point = BenchPoint(kCoordinates);
  for (auto _ : state) {
    benchmark::DoNotOptimize(point.data());
    double x[kCoordinates];
    std::copy(point.begin(), point.end(), x);
    double cost = calc(x, kCoordinates);
    benchmark::DoNotOptimize(cost);
  }
}
BENCHMARK(BM_Library_DirectCalcFromExtended);

void BM_Library_Evaluate(benchmark::State& state) {
  auto evaluator = TCostFunctionEvaluator::Create(ExampleKernelPath("sphere.so"), "", ikLibrary);
  const TDataVector point = BenchPoint(kCoordinates);
  for (auto _ : state) {
    benchmark::DoNotOptimize(point.data());
    long double cost = evaluator->Evaluate(point, 1.0);
    benchmark::DoNotOptimize(cost);
  }
}
BENCHMARK(BM_Library_Evaluate);

// ---------------------------------------------------------------------------------------------
// Pipe kernel: one server for the exchange benchmarks, started on first use.

// The request an evaluator sends for BenchPoint(10).
std::string CalcRequest() {
  std::string request = "calc";
  for (const long double x : BenchPoint(kCoordinates))
    request.append(" ").append(FloatToText(x, '.'));
  return request;
}

class TBenchServer {
 public:
  TBenchServer() {
    ::unlink(BenchSocketPath().c_str());
    FProcess = LaunchPipeKernel(ExampleKernelPath("pipe-kernel"), "%pn% sphere", BenchPipeName());
    if (!WaitForPipeKernel(*FProcess, BenchPipeName(), 5000ms)) {
      throw std::runtime_error("the example pipe kernel did not create its socket");
    }
    FClient = std::make_unique<TPipeClient>("", BenchPipeName());
  }
  // The client's destruction sends "shutdown"; the process object reaps the kernel.
  ~TBenchServer() = default;

  TPipeClient& Client() { return *FClient; }

 private:
  std::unique_ptr<TProcess> FProcess;
  std::unique_ptr<TPipeClient> FClient;
};

TBenchServer& Server() {
  static TBenchServer server;
  return server;
}

void BM_PipeExchange_Raw(benchmark::State& state) {
  Server();
  const std::string request = CalcRequest();
  TPipeMessage message;
  message.TextLength = static_cast<uint32_t>(request.size() + 1);
  message.TotalSize = message.TextLength + kPipeRequestOverhead;
  std::memcpy(message.Text, request.c_str(), request.size() + 1);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = BenchSocketPath();
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  TPipeMessage reply;
  for (auto _ : state) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, &message, message.TotalSize, MSG_NOSIGNAL) < 0 ||
        ::recv(fd, &reply, sizeof reply, 0) <= 0) {
      ::close(fd);
      state.SkipWithError("raw exchange failed");
      break;
    }
    ::close(fd);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PipeExchange_Raw);

void BM_PipeExchange_Client(benchmark::State& state) {
  TPipeClient& client = Server().Client();
  const std::string request = CalcRequest();
  for (auto _ : state) {
    std::string reply = client.SendCommand(request);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_PipeExchange_Client);

// The whole pipe evaluation as a search sees it: request text, exchange, reply parsed.
void BM_PipeExchange_Evaluate(benchmark::State& state) {
  // An evaluator always starts its own kernel: a second one, on a pipe name of its own.
  TPipeKernelOptions options;
  options.PipeName = BenchPipeName() + "e";
  auto evaluator = TCostFunctionEvaluator::Create(ExampleKernelPath("pipe-kernel"), "%pn% sphere",
                                                  ikNamedPipe, options);
  const TDataVector point = BenchPoint(kCoordinates);
  for (auto _ : state) {
    long double cost = evaluator->Evaluate(point, 1.0);
    benchmark::DoNotOptimize(cost);
  }
}
BENCHMARK(BM_PipeExchange_Evaluate);

// ---------------------------------------------------------------------------------------------
// Number text of one 10-coordinate request: written as a search writes it, read back as a
// kernel reads it (Kalibrix reads only the one-number reply; ten numbers bound that from above).

void BM_RequestText_Kalibrix(benchmark::State& state) {
  const TDataVector point = BenchPoint(kCoordinates);
  for (auto _ : state) {
    std::string request = "calc";
    for (const long double x : point) request.append(" ").append(FloatToText(x, '.'));
    long double sum = 0.0L;
    std::string_view rest(request);
    rest.remove_prefix(5);
    while (!rest.empty()) {
      const size_t blank = rest.find(' ');
      sum += TextToExtended(rest.substr(0, blank), '.');
      rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RequestText_Kalibrix);

void BM_RequestText_CharConv(benchmark::State& state) {
  const TDataVector point = BenchPoint(kCoordinates);
  for (auto _ : state) {
    std::string request = "calc";
    char buffer[40];
    for (const long double x : point) {
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(x),
                                     std::chars_format::general, 15)
                           .ptr;
      request += ' ';
      request.append(buffer, end);
    }
    double sum = 0.0;
    const char* p = request.data() + 5;
    const char* const end = request.data() + request.size();
    while (p < end) {
      double value = 0.0;
      p = std::from_chars(p, end, value).ptr + 1;
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_RequestText_CharConv);

// ---------------------------------------------------------------------------------------------
// Search start

const std::string kStartPipe = "KalibrixBenchStart" + std::to_string(::getpid());

std::string StartSocketPath() { return PreparePipeDirectory() + "/" + kStartPipe; }

void BM_SearchStart_KernelStartup(benchmark::State& state) {
  const std::string kernel = ExampleKernelPath("pipe-kernel");
  const std::string socketPath = StartSocketPath();
  std::vector<char*> argv = {const_cast<char*>(kernel.c_str()),
                             const_cast<char*>(kStartPipe.c_str()), const_cast<char*>("sphere"),
                             nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, kernel.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    struct stat info {};
    while (::lstat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
      std::this_thread::sleep_for(50us);
    }
    state.PauseTiming();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::unlink(socketPath.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SearchStart_KernelStartup)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchStart_Kalibrix(benchmark::State& state) {
  TPipeKernelOptions options;
  options.PipeName = kStartPipe;
  const TDataVector point = BenchPoint(kCoordinates);
  ::unlink(StartSocketPath().c_str());
  for (auto _ : state) {
    auto evaluator = TCostFunctionEvaluator::Create(ExampleKernelPath("pipe-kernel"), "%pn% sphere",
                                                    ikNamedPipe, options);
    long double cost = evaluator->Evaluate(point, 1.0);
    benchmark::DoNotOptimize(cost);
    state.PauseTiming();
    evaluator.reset();  // "shutdown", then the process group is ended and reaped
    ::unlink(StartSocketPath().c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SearchStart_Kalibrix)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
