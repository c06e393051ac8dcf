/*
 * Tries out the chosen kernel and reports the outcome line by line to a sink. Run first validates
 * the settings, then takes one of two routes: a pipe kernel is started and questioned directly
 * through TPipeKernel, while a library is exercised in a separate host process whose output
 * records are relayed, so that a crash or hang of the library stays outside this program. Cancel
 * works alongside a running check: it raises a shared signal and, under a mutex, also cancels the
 * pipe kernel registered at that moment. The line builders turn results into text and keep no
 * state.
 */
#include "control/InterfaceCheck.h"

#include <cmath>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "files/FileImport.h"
#include "kernel/Kernel.h"
#include "kernel/KernelHost.h"
#include "kernel/KernelLauncher.h"
#include "kernel/PipeKernel.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

// The extension with its dot, taken from the file name part only; empty when there is none.
std::string FileExtension(const std::string& path) {
  const std::size_t nameStart = path.find_last_of('/') + 1;  // npos + 1 == 0
  const std::size_t dot = path.find_last_of('.');
  // A dot inside a folder name does not count: "/opt/lib.d/kernel" has no extension. The last dot
  // decides, so "kernel.so.1" gives ".1".
  if (dot == std::string::npos || dot < nameStart) return {};
  return path.substr(dot);
}

// The first failing validation's message, nothing when the settings may be checked.
std::optional<std::string> ValidationMessage(const TSearchSettings& settings) {
  // The order matters: the tests on the file's kind come after those that establish that the file
  // exists and that an interface is chosen, so the user hears of the most basic problem first.
  const std::string& file = settings.FileName;
  if (file.empty()) return "Please specify a binary file name first!";
  if (!FileExists(file)) return "Please choose an existing binary file!";
  if (settings.Interface != ikNamedPipe && settings.Interface != ikLibrary) {
    return "Please choose an interface first!";
  }
  // On this platform a pipe server is any program the user may run, and a library is a ".so".
  if (settings.Interface == ikNamedPipe && !IsExecutableFile(file)) {
    return "Please specify an executable binary file name when choosing named pipe interface!";
  }
  // The comparison is exact and case-sensitive, so "kernel.SO" and "kernel.so.1" are both refused.
  if (settings.Interface == ikLibrary && FileExtension(file) != ".so") {
    return "Please specify a dynamic link library file when choosing 'dll' interface!";
  }
  if (settings.Interface == ikNamedPipe &&
      settings.StaticArguments.find(kPipeNamePlaceholder) == std::string::npos) {
    return "Please include '%pn%' in command line argument as placeholder for the name of the "
           "pipe!";
  }
  return std::nullopt;
}

// What the host was doing when a step took too long, as the line says it.
std::string StepTimeoutLine(const std::string& step, std::chrono::milliseconds wait) {
  // The step names are the ones the host announces in its "step" records, apart from "load", which
  // the caller also assumes before the first record. An unknown name falls through to the general
  // line at the end.
  const std::string waited = " within " + MillisecondsText(wait) + "; the check was ended.";
  if (step == "load") return "Loading the library did not end" + waited;
  if (step == "init") return "Init function did not return" + waited;
  if (step == "gethostname" || step == "kxgethostname") {
    return "GetHostName function did not return" + waited;
  }
  if (step == "getappversion") return "GetAppVersion function did not return" + waited;
  if (step == "calc") return "Calc function did not return" + waited;
  if (step == "residualcount") return "ResidualCount function did not return" + waited;
  if (step == "calcresiduals") return "CalcResiduals function did not return" + waited;
  return "The library check did not go on" + waited;
}

// Each line of an error message as a line of the check (a kernel error's causes follow it).
void WriteErrorLines(const TCheckLineSink& writeLine, const std::string& message) {
  // "a\nb" gives two lines. A message without a line break is written whole, since the count
  // passed to substr is then larger than the text and gets clamped; an empty message gives one
  // empty line.
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = message.find('\n', from);
    writeLine(message.substr(from, end - from));
    if (end == std::string::npos) return;
    from = end + 1;
  }
}

// Registers the kernel under way for Cancel while it lives.
class TRunningKernel {
 public:
  // Fills the slot and then looks at the signal, both under the lock. A Cancel that came too early
  // to find the kernel in the slot has already raised the signal, so the kernel is cancelled here
  // instead.
  TRunningKernel(std::mutex& mutex, TKernel*& slot, TKernel& kernel, const TCancelSignal& cancel)
      : FMutex(mutex), FSlot(slot) {
    std::lock_guard lock(FMutex);
    FSlot = &kernel;
    if (cancel.IsCancelled()) kernel.Cancel();
  }
  // Waits for a Cancel that is using the kernel and then empties the slot, so that no later Cancel
  // can reach a kernel that is being destroyed.
  ~TRunningKernel() {
    std::lock_guard lock(FMutex);
    FSlot = nullptr;
  }
  TRunningKernel(const TRunningKernel&) = delete;
  TRunningKernel& operator=(const TRunningKernel&) = delete;

 private:
  std::mutex& FMutex;
  TKernel*& FSlot;
};

}  // namespace

std::string CalcCapacityLine() {
  // The first count is computed from the length of this very example, 17 characters with sign and
  // point, so the number shown and the example cannot drift apart.
  const std::string example = "-1.23456789012345";
  return "A \"calc\" request holds " + std::to_string(PipeCalcParametersThatFit(example.size())) +
         " parameters of 15-digit values like " + example + ", and " +
         std::to_string(PipeCalcParametersThatFit(23)) + " of any values.";
}

// The point is spelled out in the text and not built from kCheckCalcPoint, so a change of that
// constant needs the same change here and in the repeated line.
std::string CalcResultLine(double result, char decimalSeparator) {
  return "calling calc function with (1.0|2.0|3.0|0.0)... Result: " +
         FixedText(result, decimalSeparator, 3);
}

std::string RepeatedCalcResultLine(double result, char decimalSeparator) {
  return "calling calc function again with (1.0|2.0|3.0|0.0)... Result: " +
         FixedText(result, decimalSeparator, 3);
}

// Takes the middle of each range, so bounds of -1 and 4 give 1.5. An unreadable definition or one
// without parameters gives nothing, and the callers carry on without a midpoint;
// DefinitionMidpoint, in contrast, tells the reason.
std::optional<TDataVector> CheckMidpoint(const TSearchSettings& settings) {
  try {
    TParameterDefinitionFileParser definition;
    definition.ReadFile(settings.ParamDefinitionFileName);
    if (definition.ParameterCount() > 0) {
      TDataVector midpoint;
      for (const TParameterRange& range : definition.Ranges()) {
        midpoint.push_back((range.LowerBound + range.UpperBound) / 2);
      }
      return midpoint;
    }
  } catch (const std::exception&) {
    // Checked where the search reads it; the kernel can be checked without it.
  }
  return std::nullopt;
}

std::string MidpointCalcLine(const TDataVector& point, double result, bool again,
                             char decimalSeparator) {
  std::string coordinates;
  for (const long double coordinate : point) {
    // The bar goes in front of every coordinate but the first. It keeps the numbers apart even
    // where the decimal separator is a comma, as in "1,5|2,5".
    if (!coordinates.empty()) coordinates += '|';
    coordinates += FloatToText(coordinate, decimalSeparator);
  }
  return std::string("calling calc function ") + (again ? "again " : "") +
         "at the box's midpoint (" + coordinates +
         ")... Result: " + FixedText(result, decimalSeparator, 3);
}

std::string CalcRepeatVerdictLine(double first, double second, char decimalSeparator) {
  // Compares exactly, without a tolerance, because an answer from memory stands in for a fresh
  // calculation and even a difference in the last digit means the kernel does not repeat itself.
  // NaN is unequal to itself, so two NaN results need their own test to count as the same.
  if (first == second || (std::isnan(first) && std::isnan(second))) {
    return "Both calc results are the same: the kernel repeats its cost for a point, so "
           "\"Reuse evaluations\" (ReuseEvaluations=1) may answer repeated points from memory.";
  }
  return "The two calc results differ by " +
         FloatToText(static_cast<long double>(second) - first, decimalSeparator) +
         ": the kernel does not repeat its cost for a point; leave \"Reuse evaluations\" off.";
}

std::string MidpointResidualsLine(const std::vector<double>& residuals) {
  return "asking for the residuals at the midpoint of the parameter box... " +
         std::to_string(residuals.size()) + (residuals.size() == 1 ? " residual" : " residuals");
}

std::string ResidualsVerdictLine(double calc, const std::vector<double>& residuals,
                                 char decimalSeparator) {
  const long double sum = SumOfSquares(residuals);
  const std::string numbers = "calc at the midpoint gives " + FloatToText(calc, decimalSeparator) +
                              ", the sum of squares of the residuals is " +
                              FloatToText(sum, decimalSeparator);
  // calc returns a double: the sum as a double is what it can equal.
  const auto rounded = static_cast<double>(sum);
  // The allowance is relative, since a kernel may add its squares in another order and round
  // differently: for a sum of 1000 it is 1e-9. The equality test comes first for infinite results,
  // whose difference would be NaN. For a sum of zero the allowance is zero too, so calc must match
  // exactly.
  if (calc == rounded || std::fabs(calc - rounded) <= 1e-12 * std::fabs(rounded)) {
    return numbers + ": the same, so every search sees the same cost.";
  }
  return numbers +
         ": they differ; calc should return the sum of squares of the residuals "
         "(kx_sum_of_squares), or Levenberg–Marquardt fits another cost than the "
         "other searches.";
}

// An empty result means there is no point to check at, and in each such case the reason is stored
// in why, which must not be null.
std::vector<double> DefinitionMidpoint(const std::string& definitionFile, std::string* why) {
  if (definitionFile.empty()) {
    *why = "No parameter definition file is chosen: the residuals are not checked.";
    return {};
  }
  TParameterDefinitionFileParser parser;
  try {
    parser.ReadFile(definitionFile);
    // Runs inside the try, so that an error about the box ends up in why just like a file that
    // cannot be read.
    parser.CheckBox();
  } catch (const std::exception& error) {
    *why = std::string(error.what()) + " The residuals are not checked.";
    return {};
  }
  std::vector<double> midpoint;
  for (const TParameterRange& range : parser.Ranges()) {
    midpoint.push_back(static_cast<double>((range.LowerBound + range.UpperBound) / 2.0L));
  }
  if (midpoint.empty()) *why = "The parameter definition file defines no parameters.";
  return midpoint;
}

TInterfaceCheck::TInterfaceCheck(const TSearchSettings& settings, const TLocaleSettings& locale,
                                 const TCheckOptions& options)
    : FSettings(settings), FLocale(locale), FOptions(options) {}

// Settings that fail validation end the check with one line, before a process is started. A
// cancelled pipe check also returns false, but without a line to explain it.
bool TInterfaceCheck::Run(const TCheckLineSink& writeLine) {
  if (auto message = ValidationMessage(FSettings)) {
    writeLine(*message);
    return false;
  }
  return FSettings.Interface == ikNamedPipe ? CheckPipeKernel(writeLine)
                                            : CheckLibraryKernel(writeLine);
}

void TInterfaceCheck::Cancel() {
  // The signal has to be raised before the lock is taken. In the opposite order a kernel could
  // register in between, see no signal and be missed by both sides. During a library check the
  // slot is empty, and the signal alone ends the wait for the host's output.
  FCancel.Cancel();
  std::lock_guard lock(FKernelMutex);
  if (FKernel != nullptr) FKernel->Cancel();
}

bool TInterfaceCheck::CheckPipeKernel(const TCheckLineSink& writeLine) {
  TKernelSpec spec;
  spec.FileName = FSettings.FileName;
  spec.StaticArguments = FSettings.StaticArguments;
  spec.Interface = ikNamedPipe;
  spec.PipeName = FOptions.PipeName.empty() ? CheckPipeName() : FOptions.PipeName;
  spec.StartWait = FOptions.LaunchWait;
  spec.ReplyWait = FOptions.StepWait;
  spec.ShutdownGrace = FOptions.ShutdownGrace;
  TPipeKernel kernel(spec);
  // Declared after the kernel and therefore destroyed before it, which takes the kernel out of
  // Cancel's reach while it is still whole. Registered before Start, so that a slow launch can be
  // cancelled as well.
  const TRunningKernel running(FKernelMutex, FKernel, kernel, FCancel);

  kernel.Start();
  // Asked before the launch error is looked at, so that a launch cut short by the user is not
  // reported as a failure.
  if (FCancel.IsCancelled()) return false;
  if (!kernel.LaunchError().empty()) {
    writeLine(kernel.LaunchError());
    writeLine("Could not launch named pipe binary!");
    return false;
  }
  writeLine("Named pipe binary started successfully!");
  if (const std::string notice = kernel.StartNotice(); !notice.empty()) writeLine(notice);
  bool passed = false;
  try {
    // Each line as soon as its reply has arrived.
    writeLine("checking pipe version... " + kernel.ServerVersion());
    writeLine("checking server app version... " + kernel.AppVersion());
    writeLine("checking hostname... " + kernel.HostName());
    writeLine("");
    writeLine("Named pipe server is set up correctly!");
    writeLine(CalcCapacityLine());
    passed = true;
  } catch (const std::exception& error) {
    // Once the check is cancelled, an error is taken as the effect of that and stays unreported.
    // Other errors leave passed at false and go on to the shutdown below.
    if (FCancel.IsCancelled()) return false;
    WriteErrorLines(writeLine, error.what());
    writeLine("Pipe error!");
  }
  // Each stage runs only if the one before it passed, and its result becomes the result so far.
  // All of them use the same running kernel, so the shutdown has to come last.
  if (passed) passed = CheckRepeatedCalc(kernel, writeLine);
  if (FCancel.IsCancelled()) return false;
  if (passed && FSettings.LeastSquares.Residuals) {
    passed = CheckPipeResiduals(kernel, writeLine);
    if (FCancel.IsCancelled()) return false;
  }
  // A failed "shutdown" is not reported: the lines above already tell whether the server
  // answered, and the server is ended either way.
  kernel.ShutDown(FOptions.ShutdownGrace);
  return passed;
}

// "calc" twice at the same point: whether the kernel repeats itself, so the evaluation cache
// may be used. False when a calc failed (reported) or the check was cancelled.
bool TInterfaceCheck::CheckRepeatedCalc(TKernel& kernel, const TCheckLineSink& writeLine) {
  const std::optional<TDataVector> midpoint = CheckMidpoint(FSettings);
  // Without a usable definition file the fixed check point is used; resultLine below picks the
  // wording to match, as the fixed lines name their point in the text.
  const TDataVector point =
      midpoint ? *midpoint : TDataVector(std::begin(kCheckCalcPoint), std::end(kCheckCalcPoint));
  const char separator = FLocale.DecimalSeparator;
  const auto resultLine = [&](long double result, bool again) {
    const auto value = static_cast<double>(result);
    if (midpoint) return MidpointCalcLine(point, value, again, separator);
    return again ? RepeatedCalcResultLine(value, separator) : CalcResultLine(value, separator);
  };
  try {
    long double first = 0.0L;
    long double second = 0.0L;
    // Evaluate works on batches; the spans present one point and one result as a batch of one. The
    // first line is written before the second call, so it is visible even if that call hangs or
    // fails.
    kernel.Evaluate(std::span(&point, 1), std::span(&first, 1));
    writeLine(resultLine(first, false));
    kernel.Evaluate(std::span(&point, 1), std::span(&second, 1));
    writeLine(resultLine(second, true));
    // Both results are narrowed to double, just as for the lines above, so the verdict concerns
    // the same values the user has been shown.
    writeLine(
        CalcRepeatVerdictLine(static_cast<double>(first), static_cast<double>(second), separator));
  } catch (const std::exception& error) {
    if (FCancel.IsCancelled()) return false;
    WriteErrorLines(writeLine, error.what());
    writeLine("Calc error!");
    return false;
  }
  return true;
}

// "residuals" and "calc" at the box's midpoint (Residuals=1): how many residuals, and whether
// calc is their sum of squares. A failure is reported and fails the check, since the kernel
// declares what it cannot do. False when it failed or was cancelled.
bool TInterfaceCheck::CheckPipeResiduals(TPipeKernel& kernel, const TCheckLineSink& writeLine) {
  std::string why;
  const std::vector<double> midpoint = DefinitionMidpoint(FSettings.ParamDefinitionFileName, &why);
  // Having no midpoint is reported but does not fail the check, because it says nothing about the
  // kernel.
  if (midpoint.empty()) {
    writeLine(why);
    return true;
  }
  const TDataVector point(midpoint.begin(), midpoint.end());
  try {
    std::vector<double> residuals;
    kernel.EvaluateResiduals(point, residuals);
    writeLine(MidpointResidualsLine(residuals));
    long double calc = 0.0L;
    kernel.Evaluate(std::span(&point, 1), std::span(&calc, 1));
    // A mismatch between calc and the residuals is stated in the line only; the check still
    // passes. Errors thrown by either request are what makes it fail.
    writeLine(ResidualsVerdictLine(static_cast<double>(calc), residuals, FLocale.DecimalSeparator));
    return true;
  } catch (const std::exception& error) {
    if (FCancel.IsCancelled()) return false;
    writeLine(error.what());
    writeLine(
        "Residuals error! The kernel is declared by Residuals=1 but does not answer "
        "\"residuals\".");
    return false;
  }
}

bool TInterfaceCheck::CheckLibraryKernel(const TCheckLineSink& writeLine) {
  std::unique_ptr<TProcess> host;
  TOutputPipe output;
  try {
    const std::string program =
        FOptions.HostProgram.empty() ? KernelHostPath() : FOptions.HostProgram;
    TProcessOptions options;
    options.WorkingDirectory = fs::current_path().string();
    options.StandardOutput = output.WriteEnd();
    host = std::make_unique<TProcess>(program, LibraryCheckArguments(), options);
  } catch (const std::exception& error) {
    writeLine(std::string("Could not start the library check: ") + error.what());
    return false;
  }
  // The host holds its own copy of the write end. While this process kept one open too, the pipe
  // would not signal its end when the host dies, and a crash would look like a step that takes too
  // long.
  output.CloseWriteEnd();

  // Whatever the host wrote before it ended, normally, by a crash or by our forced end, is
  // reported; a crash adds no line of its own.
  bool passed = false;
  // Covers the time before the host's first record, so a hang right at the start is reported as a
  // load that did not end.
  std::string step = "load";
  TDeadline deadline = TDeadline::After(FOptions.StepWait);
  for (std::string record;;) {
    const TOutputPipe::TRead read = output.ReadLine(record, deadline, &FCancel);
    if (read == TOutputPipe::TRead::TimedOut) {
      writeLine(StepTimeoutLine(step, FOptions.StepWait));
      break;
    }
    // The output ended or the check was cancelled. Without an "end" record passed is still false,
    // so a host that crashed halfway counts as failed.
    if (read != TOutputPipe::TRead::Line) break;
    const std::string_view view(record);
    if (view.rfind("step ", 0) == 0) {
      step = view.substr(5);
      // A new step restarts the clock, while "line" records do not. With a wait of 10 seconds, a
      // step begun at second 4 has until second 14, however many lines it writes.
      deadline = TDeadline::After(FOptions.StepWait);
    } else if (view.rfind("line ", 0) == 0) {
      writeLine(UnescapeCheckText(view.substr(5)));
    } else if (view.rfind("end ", 0) == 0) {
      // "end 0" is the one record that passes the check; another value after "end" fails it.
      // Records with an unknown first word are skipped.
      passed = view.substr(4) == "0";
      break;
    }
  }
  // Reached on every way out of the loop, also after "end", so that a host stuck while closing
  // down does not outlive the check.
  host->ForceEnd();
  return passed;
}

std::vector<std::string> TInterfaceCheck::LibraryCheckArguments() const {
  std::vector<std::string> arguments = {"--check", FSettings.FileName,
                                        std::string(1, FLocale.DecimalSeparator)};
  if (const std::optional<TDataVector> midpoint = CheckMidpoint(FSettings)) {
    for (const long double coordinate : *midpoint) {
      // Coordinates are passed with a '.' whatever the user's separator is, since they are data
      // for the host to parse; the separator handed over before them is a separate argument.
      // Without a midpoint the list ends after that separator, and two parameters make it five
      // arguments long.
      arguments.push_back(FloatToText(coordinate, '.'));
    }
  }
  return arguments;
}

// The check object lives inside this call, so its Cancel is out of the caller's reach. A caller
// that wants to cancel has to hold a TInterfaceCheck itself.
bool RunInterfaceCheck(const TSearchSettings& settings, const TCheckLineSink& writeLine,
                       const TLocaleSettings& locale, const TCheckOptions& options) {
  TInterfaceCheck check(settings, locale, options);
  return check.Run(writeLine);
}
