#include "kernel/PipeKernel.h"

#include <charconv>

#include "kernel/PipeDataStructures.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

// The characters of a request's text: the longest command a pipe message holds.
constexpr std::size_t kMaxRequestLength = kPipeMaxRequestTextLength - 1;
const std::string kCalc = "calc";
const std::string kResiduals = "residuals";

// "COMMAND x1 x2 ...", or ERangeError when it is longer than a pipe message holds.
std::string PointRequest(const std::string& command, const TDataVector& point) {
  std::string request = command;
  std::size_t fitting = 0;
  for (const long double coordinate : point) {
    request.append(" ").append(FloatToText(coordinate, '.'));
    if (request.size() <= kMaxRequestLength) ++fitting;
  }
  if (request.size() > kMaxRequestLength) {
    throw ERangeError("The \"" + command + "\" request of " + std::to_string(point.size()) +
                      " parameters takes " + std::to_string(request.size()) +
                      " characters, more than the " + std::to_string(kMaxRequestLength) +
                      " a pipe message holds: " + std::to_string(fitting) +
                      " parameters of these values fit (" +
                      std::to_string((kMaxRequestLength - command.size()) / 24) +
                      " of any values). Use fewer parameters, or a library kernel.");
  }
  return request;
}

}  // namespace

std::size_t PipeCalcParametersThatFit(std::size_t characters) {
  return (kMaxRequestLength - kCalc.size()) / (characters + 1);
}

std::string PipeCalcRequest(const TDataVector& point) { return PointRequest(kCalc, point); }

std::string PipeResidualsRequest(const TDataVector& point) {
  return PointRequest(kResiduals, point);
}

std::vector<double> ParsePipeResiduals(std::string_view reply) {
  std::vector<double> residuals;
  std::size_t at = 0;
  while (true) {
    at = reply.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(reply.find_first_of(" \t", at), reply.size());
    const std::string_view word = reply.substr(at, end - at);
    // Read as a double at once: through an extended value, 17 digits could round twice.
    const char* first = word.data() + (word.front() == '+' ? 1 : 0);
    double value = 0.0;
    const auto [stop, error] = std::from_chars(first, word.data() + word.size(), value);
    if (error != std::errc() || stop != word.data() + word.size()) {
      throw EKalibrixError("The reply to \"residuals\" must be numbers separated by blanks; " +
                           QuotedInput(word) + " is none.");
    }
    residuals.push_back(value);
    at = end;
  }
  if (residuals.empty()) {
    throw EKalibrixError(
        "The reply to \"residuals\" holds no number; a least-squares kernel "
        "gives at least 1 residual.");
  }
  return residuals;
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

void TPipeKernel::EvaluateResiduals(const TDataVector& point, std::vector<double>& residuals) {
  if (!FServer.Launched()) {
    throw EKalibrixError("The pipe kernel " + FSpec.FileName + " is not running: " + FLaunchError);
  }
  residuals = ParsePipeResiduals(FServer.ExchangeLongReply(PipeResidualsRequest(point)));
}

std::string TPipeKernel::Description() const {
  const pid_t pid = ProcessId();
  return "the pipe kernel " + FSpec.FileName +
         (pid > 0 ? " (process " + std::to_string(pid) + ")" : "");
}
