/*
 * Runs a kernel library in a separate host process and turns each kernel operation into a text
 * command sent to it. Start launches the host, waits for its pipe and asks which exports the
 * library has. Requests then pass through Call, which decodes the reply and finds out whether a
 * lost exchange means that the host has ended. Once an end is recorded in FEnd and FEndedIn, later
 * calls raise that same error without another exchange.
 */
#include "kernel/HostedLibraryKernel.h"

#include <filesystem>
#include <sstream>

#include "kernel/KernelHost.h"
#include "kernel/LibraryExports.h"
#include "platform/Errors.h"

// FServer is built from FSpec, so FSpec must be declared before it in the class.
THostedLibraryKernel::THostedLibraryKernel(TKernelSpec spec)
    : FSpec(std::move(spec)),
      FServer(FSpec.PipeName.empty() ? NextSearchPipeName() : FSpec.PipeName, FSpec.ReplyWait) {}

THostedLibraryKernel::~THostedLibraryKernel() { ShutDown(FSpec.ShutdownGrace); }

void THostedLibraryKernel::Start() {
  if (FServer.Launched()) return;
  // An empty name would have the host load itself.
  if (FSpec.FileName.empty()) throw EInOutError(LibraryNotFoundMessage(FSpec.FileName));
  const std::string host = FSpec.HostProgram.empty() ? KernelHostPath() : FSpec.HostProgram;
  // The host runs in our folder, so a library finds what it finds when loaded here.
  TProcessOptions options;
  options.WorkingDirectory = std::filesystem::current_path().string();
  // The process is handed over before the wait, since WaitForPipe and ProcessState work through
  // FServer.
  FServer.Adopt(std::make_unique<TProcess>(
      host, std::vector<std::string>{"--serve", PipeName(), FSpec.FileName}, options));
  StartOrRaise();
}

void THostedLibraryKernel::StartOrRaise() {
  switch (FServer.WaitForPipe(FSpec.StartWait)) {
    case TPipeKernelStart::Ready:
    case TPipeKernelStart::Alternative:  // not asked for: our own host serves its own name
      break;
    case TPipeKernelStart::Cancelled:
      // A cancelled start is no error here; it returns before the exports are asked for.
      return;
    case TPipeKernelStart::TimedOut:
      throw EKalibrixError("The kernel host for " + FSpec.FileName + " did not start within " +
                           MillisecondsText(FSpec.StartWait) + ".");
    case TPipeKernelStart::Failed: {
      const TProcessState state = FServer.ProcessState();
      // A normal exit with this code means the library could not be loaded. Any other end, such as
      // a crash while loading, is recorded and reported as an end in "loading".
      if (!state.Signalled && state.Code == kHostExitLibraryNotLoadable) {
        throw EInOutError(LibraryNotFoundMessage(FSpec.FileName));
      }
      FEnd = state;
      FEndedIn = "loading";
      RaiseEnded();
    }
  }
  // Which host-name export there is, for the message of a crash inside it.
  std::istringstream exports(Call("exports", "loading"));
  bool residualCount = false, calcResiduals = false;
  for (std::string name; exports >> name;) {
    if (name == "gethostname" || name == "kxgethostname") FHostNameExport = name;
    residualCount |= name == "residualcount";
    calcResiduals |= name == "calcresiduals";
  }
  // Missing residual exports are an error only when the spec asks for residuals.
  if (!FSpec.Residuals) return;
  if (std::string missing = MissingResidualExports(FSpec.FileName, residualCount, calcResiduals);
      !missing.empty()) {
    throw EKalibrixError(missing);
  }
}

// Call only after FEnd and FEndedIn have been set, as the message is made from both.
void THostedLibraryKernel::RaiseEnded() const {
  throw EKalibrixError("The kernel library " + FSpec.FileName + " ended in " + FEndedIn + ": " +
                       ProcessEndText(FEnd));
}

// exportName does not reach the host; it only names the function in the message if the host ends
// during this call.
std::string THostedLibraryKernel::Call(const std::string& command, const std::string& exportName) {
  if (!FEndedIn.empty()) RaiseEnded();
  if (!FServer.Launched()) throw EKalibrixError(Description() + " was not started.");
  std::string reply;
  try {
    reply = FServer.ExchangeLong(command, kHostMaxCommandLength);
  } catch (const ETimeoutError&) {
    // Passed on without waiting for the host's end: a slow host may still be running, so FEndedIn
    // stays empty and a later call is not refused.
    throw;
  } catch (const EKalibrixError&) {
    // A lost exchange is the host's end, unless we gave the kernel up ourselves: then the
    // reason is ours, and waiting for an end that need not come would hold up the cancel.
    if (!FServer.Cancelled() || FServer.Killed()) {
      // The exchange can fail a moment before the process is seen to end, hence the short wait. If
      // the host is still running afterwards, the original error goes on to the caller.
      const TProcessState state = FServer.AwaitEnd(FSpec.HostEndWait);
      if (state.Ended) {
        FEnd = state;
        FEndedIn = exportName;
        RaiseEnded();
      }
    }
    throw;
  }
  // The first character tells the kind of reply: "=abc" returns "abc", "!abc" raises an error with
  // the text "abc", and a lone "=" is a valid empty answer.
  if (reply.empty() || (reply[0] != '=' && reply[0] != '!')) {
    throw EKalibrixError("The kernel host for " + FSpec.FileName + " gave a reply of no meaning.");
  }
  if (reply[0] == '!') throw EKalibrixError(reply.substr(1));
  return reply.substr(1);
}

bool THostedLibraryKernel::Init() {
  try {
    Call("init", "init");
    return true;
  } catch (const std::exception&) {
    // The reason is dropped here, but if the host ended, the next Call raises it again from
    // FEndedIn.
    return false;
  }
}

std::string THostedLibraryKernel::HostName() { return Call("hostname", FHostNameExport); }

std::string THostedLibraryKernel::AppVersion() {
  return Call("application version", "getappversion");
}

bool THostedLibraryKernel::IsResponding() {
  try {
    AppVersion();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long double THostedLibraryKernel::EvaluateOne(const TDataVector& point) {
  if (point.empty()) {
    // An empty point sends nothing, so the recorded end is checked here; otherwise a dead host
    // would seem to give a cost of 0.
    if (!FEndedIn.empty()) RaiseEnded();
    return 0.0L;
  }
  const std::string request = HostCalcRequest(point);
  // Checked before sending; a request of exactly the limit still goes out.
  if (request.size() > kHostMaxCommandLength) {
    throw ERangeError("A point of " + std::to_string(point.size()) +
                      " parameters is too long for the kernel host; run the library " +
                      FSpec.FileName + " in this process instead.");
  }
  const std::optional<double> cost = ParseHexDouble(Call(request, "calc"));
  if (!cost) throw EKalibrixError("The kernel host for " + FSpec.FileName + " gave no number.");
  // The cost arrives as a double, so widening it adds no precision.
  return static_cast<long double>(*cost);
}

void THostedLibraryKernel::EvaluateResiduals(const TDataVector& point,
                                             std::vector<double>& residuals) {
  const std::string request = HostCalcRequest(point, "residuals");
  if (request.size() > kHostMaxCommandLength) {
    throw ERangeError("A point of " + std::to_string(point.size()) +
                      " parameters is too long for the kernel host; run the library " +
                      FSpec.FileName + " in this process instead.");
  }
  // Cleared after the length check but before the exchange: a point that is too long leaves the
  // caller's vector alone, while a failed call leaves it empty. A bad word leaves the values read
  // before it.
  residuals.clear();
  std::istringstream values(Call(request, "calcresiduals"));
  for (std::string word; values >> word;) {
    const std::optional<double> value = ParseHexDouble(word);
    if (!value) throw EKalibrixError("The kernel host for " + FSpec.FileName + " gave no number.");
    residuals.push_back(*value);
  }
}

std::string THostedLibraryKernel::Description() const {
  const pid_t pid = ProcessId();
  // The process part is left out when there is no positive process id.
  return "the kernel library " + FSpec.FileName + " (in kalibrix-kernel-host" +
         (pid > 0 ? ", process " + std::to_string(pid) : std::string()) + ")";
}
