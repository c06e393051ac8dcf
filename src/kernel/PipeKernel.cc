/*
 * Runs a kernel as a separate program and turns each request into one line of text and one reply
 * over a local pipe. Start launches the program and settles which pipe name it serves; before that
 * the text queries answer "?" and Init and IsResponding answer false. Costs, "init" and the text
 * queries pass through Ask, which adds to a failed exchange what is known of the program. The lock
 * on the fixed pipe name is taken during Start and given back by Kill or ShutDown, each time after
 * the server has been dealt with.
 */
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
    // The text only grows, so this counts the leading coordinates that fit. The loop goes on past
    // the limit because the error also tells the full length.
    if (request.size() <= kMaxRequestLength) ++fitting;
  }
  // The error gives two figures: how many of these values fit, and a count for any values at 24
  // characters each. For "calc" and 1021 characters that is (1021 - 4) / 24 = 42.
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

const std::string kFixedNameBusy =
    std::string("The pipe name \"") + kFixedPipeName +
    "\" is in use by another kernel of yours: a kernel that ignores %pn% serves that one name, "
    "so only one such kernel can run at a time. Wait until the other search has ended, or let "
    "the kernel take its pipe name from %pn% in its arguments.";

std::string FixedNameNotice(const std::string& fileName) {
  return std::string("NOTE: the kernel ") + fileName + " serves the fixed pipe name \"" +
         kFixedPipeName +
         "\" instead of the name it was given; only one such search can run at a time. Let it "
         "take its pipe name from %pn% in its arguments.";
}

// How long a failed exchange waits for the program's end to tell it as the cause.
constexpr std::chrono::milliseconds kEndWait{100};

}  // namespace

std::size_t PipeCalcParametersThatFit(std::size_t characters) {
  // The 1 is the blank before each coordinate, and the division rounds down: with 1021 characters
  // and 19 per coordinate, 1017 / 20 gives 50.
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
    // The last word has no blank after it; the search then gives npos, which the minimum turns
    // into the end of the reply.
    const std::size_t end = std::min(reply.find_first_of(" \t", at), reply.size());
    // The word has at least one character, so front() is valid. A leading "+" is stepped over
    // below because from_chars does not accept one.
    const std::string_view word = reply.substr(at, end - at);
    // Read as a double at once: through an extended value, 17 digits could round twice.
    const char* first = word.data() + (word.front() == '+' ? 1 : 0);
    double value = 0.0;
    const auto [stop, error] = std::from_chars(first, word.data() + word.size(), value);
    // Both tests are needed: "1e999" sets an error, while "1.5x" reads as 1.5 without one and is
    // caught only because reading stopped before the end.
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

// FSpec is declared before FServer, so it is filled when the server takes its name and reply wait
// from it; the parameter has been moved from by then.
TPipeKernel::TPipeKernel(TKernelSpec spec)
    : FSpec(std::move(spec)),
      FServer(FSpec.PipeName.empty() ? NextSearchPipeName() : FSpec.PipeName, FSpec.ReplyWait) {}

TPipeKernel::~TPipeKernel() { ShutDown(FSpec.ShutdownGrace); }

void TPipeKernel::Start() {
  // A launch error is never cleared, so a failed start is not tried again on the same object.
  if (FServer.Launched() || !FLaunchError.empty()) return;
  // A kernel not given its name can only serve the fixed one: it waits for no other.
  const bool withoutName = FSpec.StaticArguments.find(kPipeNamePlaceholder) == std::string::npos;
  if (withoutName && !HoldFixedName()) return;
  try {
    auto errorTail = std::make_unique<TStandardErrorTail>();
    auto process =
        LaunchPipeKernel(FSpec.FileName, FSpec.StaticArguments, PipeName(), errorTail->WriteEnd());
    // The program has its own write end by now. Ours must go, since a pipe reports its end only
    // when no writer is left.
    errorTail->CloseWriteEnd();
    FServer.Adopt(std::move(process), std::move(errorTail));
  } catch (const EKalibrixError& error) {
    // Kept, not raised: Running() is false from here on, and EvaluateOne quotes this text.
    FLaunchError = error.what();
    return;
  }
  // However the wait ends, the first exchange tells what there is to tell.
  FStart = FServer.WaitForPipe(FSpec.StartWait, kFixedPipeName);
  // A timeout also returns here without an error; FStart keeps it for FailureCauses.
  if (FStart != TPipeKernelStart::Alternative) return;
  // Only now is it known that the program ignored its given name, so only now is the lock asked
  // for. If another search holds it, our program has to end, and HoldFixedName has already set the
  // launch error.
  if (!HoldFixedName()) {
    FServer.Kill();
    return;
  }
  FStartNotice = FixedNameNotice(FSpec.FileName);
}

bool TPipeKernel::HoldFixedName() {
  std::lock_guard lock(FLockMutex);
  // Start can come here twice, first for missing "%pn%" and again when the fixed name answers. The
  // lock already held is kept, so this object does not compete with itself.
  if (FFixedNameLock == nullptr) FFixedNameLock = std::make_unique<TPipeNameLock>(kFixedPipeName);
  if (FFixedNameLock->Held()) return true;
  FFixedNameLock.reset();
  FLaunchError = kFixedNameBusy;
  return false;
}

void TPipeKernel::ReleaseFixedName() {
  std::lock_guard lock(FLockMutex);
  FFixedNameLock.reset();
}

void TPipeKernel::Kill() {
  // The program ends before the name is released; the other way round, another search could take
  // the name while our program still served it.
  FServer.Kill();
  ReleaseFixedName();
}

void TPipeKernel::ShutDown(std::chrono::milliseconds grace) {
  FServer.ShutDown(grace);
  ReleaseFixedName();
}

std::string TPipeKernel::Ask(const std::string& command) {
  try {
    return FServer.Exchange(command);
  } catch (const ETimeoutError&) {
    throw;  // says itself what happened
  } catch (const EKalibrixError& error) {
    if (FServer.Cancelled()) throw;  // we ended the exchange
    // Asked for only after the cancel test, since it can wait up to kEndWait for the program to
    // end.
    const std::string causes = FailureCauses();
    // With nothing to add, the first exception goes on unchanged; otherwise a new one carries its
    // text followed by the causes.
    if (causes.empty()) throw;
    throw EKalibrixError(error.what() + causes);
  }
}

std::string TPipeKernel::FailureCauses() {
  std::vector<std::string> causes;
  // A program that is ending as its pipe fails is given a moment, so the cause does not depend
  // on which came first.
  const TProcessState state = FServer.AwaitEnd(kEndWait);
  // An ended program explains a missing pipe as well, so the timeout is named only while the
  // program still runs.
  if (state.Ended) {
    causes.push_back(state.Signalled
                         ? "the kernel program was ended by " + ProcessEndText(state)
                         : "the kernel program exited with status " + std::to_string(state.Code));
  } else if (FStart == TPipeKernelStart::TimedOut) {
    causes.push_back("no pipe after " + SecondsText(FSpec.StartWait) + " s");
  }
  if (FSpec.StaticArguments.find(kPipeNamePlaceholder) == std::string::npos) {
    causes.push_back(std::string("the arguments do not contain ") + kPipeNamePlaceholder);
  }
  // Standard error lines are no cause by themselves: they are added only below one found above.
  if (causes.empty()) return {};
  const std::vector<std::string> errorLines = FServer.LastErrorLines();
  if (!errorLines.empty()) causes.push_back("its last lines on standard error:");
  for (const std::string& line : errorLines) causes.push_back("  " + line);
  std::string text;
  for (const std::string& cause : causes) text += "\n" + cause;
  return text;
}

bool TPipeKernel::Init() {
  if (!Running()) return false;
  try {
    // A failure or any reply but "OK" gives false, so the base class asks again before the next
    // point.
    return Ask("init") == "OK";
  } catch (const std::exception&) {
    return false;
  }
}

std::string TPipeKernel::HostName() { return Running() ? Ask("hostname") : "?"; }

std::string TPipeKernel::AppVersion() { return Running() ? Ask("application version") : "?"; }

std::string TPipeKernel::ServerVersion() { return Running() ? Ask("server version") : "?"; }

bool TPipeKernel::IsResponding() {
  if (!Running()) return false;
  try {
    // Goes past Ask, as only yes or no is wanted and collecting causes would cost time.
    FServer.Exchange("server version");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long double TPipeKernel::EvaluateOne(const TDataVector& point) {
  if (point.empty()) return 0.0L;
  // A kernel that never started cannot give costs; zeros would pass for real results.
  if (!Running()) {
    throw EKalibrixError("The pipe kernel " + FSpec.FileName + " is not running: " + FLaunchError);
  }
  // The number is read outside Ask, so trouble with the reply's text is not blamed on the
  // program's state.
  return TextToExtended(Ask(PipeCalcRequest(point)), '.');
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
