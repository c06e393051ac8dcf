#include "kernel/PipeKernel.h"

#include "kernel/PipeDataStructures.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

// The characters of a request's text: the longest command a pipe message holds.
constexpr std::size_t kMaxRequestLength = kPipeMaxRequestTextLength - 1;
const std::string kCalc = "calc";

}  // namespace

std::size_t PipeCalcParametersThatFit(std::size_t characters) {
  return (kMaxRequestLength - kCalc.size()) / (characters + 1);
}

std::string PipeCalcRequest(const TDataVector& point) {
  std::string request = kCalc;
  std::size_t fitting = 0;
  for (const long double coordinate : point) {
    request.append(" ").append(FloatToText(coordinate, '.'));
    if (request.size() <= kMaxRequestLength) ++fitting;
  }
  if (request.size() > kMaxRequestLength) {
    throw ERangeError("The \"calc\" request of " + std::to_string(point.size()) +
                      " parameters takes " + std::to_string(request.size()) +
                      " characters, more than the " + std::to_string(kMaxRequestLength) +
                      " a pipe message holds: " + std::to_string(fitting) +
                      " parameters of these values fit (42 of any values). Use fewer parameters, "
                      "or a library kernel.");
  }
  return request;
}

TPipeKernel::TPipeKernel(TKernelSpec spec)
    : FSpec(std::move(spec)),
      FServer(FSpec.PipeName.empty() ? NextSearchPipeName() : FSpec.PipeName, FSpec.ReplyWait) {}

TPipeKernel::~TPipeKernel() { ShutDown(FSpec.ShutdownGrace); }

void TPipeKernel::Start() {
  if (FServer.Launched() || !FLaunchError.empty()) return;
  try {
    FServer.Adopt(LaunchPipeKernel(FSpec.FileName, FSpec.StaticArguments, PipeName()));
  } catch (const EKalibrixError& error) {
    FLaunchError = error.what();
    return;
  }
  // However the wait ends, the first exchange tells what there is to tell.
  FServer.WaitForPipe(FSpec.StartWait);
}

bool TPipeKernel::Init() {
  if (!FServer.Launched()) return false;
  try {
    return FServer.Exchange("init") == "OK";
  } catch (const std::exception&) {
    return false;
  }
}

std::string TPipeKernel::HostName() {
  return FServer.Launched() ? FServer.Exchange("hostname") : "?";
}

std::string TPipeKernel::AppVersion() {
  return FServer.Launched() ? FServer.Exchange("application version") : "?";
}

std::string TPipeKernel::ServerVersion() {
  return FServer.Launched() ? FServer.Exchange("server version") : "?";
}

bool TPipeKernel::IsResponding() {
  if (!FServer.Launched()) return false;
  try {
    FServer.Exchange("server version");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long double TPipeKernel::EvaluateOne(const TDataVector& point) {
  if (point.empty()) return 0.0L;
  // A kernel that never started cannot give costs; zeros would pass for real results.
  if (!FServer.Launched()) {
    throw EKalibrixError("The pipe kernel " + FSpec.FileName + " is not running: " + FLaunchError);
  }
  return TextToExtended(FServer.Exchange(PipeCalcRequest(point)), '.');
}

std::string TPipeKernel::Description() const {
  const pid_t pid = ProcessId();
  return "the pipe kernel " + FSpec.FileName +
         (pid > 0 ? " (process " + std::to_string(pid) + ")" : "");
}
