#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "control/SearchSettings.h"
#include "model/DataStructures.h"
#include "platform/Deadline.h"
#include "platform/Formatting.h"

class TKernel;
class TPipeKernel;

// The interface check: validates the kernel settings, starts the kernel, runs each of its calls
// once and reports every step as a line of text, as soon as the step is over. It drives the same
// kernel objects a search uses, step by step: a pipe kernel through TPipeKernel on a pipe of its
// own ("KalibrixCheck-PID"), a library in kalibrix-kernel-host, so that a library that crashes
// ends the library steps, not the program. Every step has a deadline; a step that does not end
// in time ends the check with a line naming the step and the time waited.

// How long the check gives each step. Injectable, so tests wait milliseconds.
struct TCheckOptions {
  // For a freshly started pipe server to create its pipe; the wait ends as soon as the socket
  // exists (or the server has failed).
  std::chrono::milliseconds LaunchWait{1000};
  // For each exchange with a pipe server, and for loading the library and each of its calls.
  // Generous: a model's "init" may read its data.
  std::chrono::milliseconds StepWait{30000};
  // For the reply to "shutdown" at the end.
  std::chrono::milliseconds ShutdownGrace{1000};
  // Empty: "KalibrixCheck-PID".
  std::string PipeName;
  // Empty: KernelHostPath().
  std::string HostProgram;
};

// Receives the check's lines, one call per line, in order.
using TCheckLineSink = std::function<void(const std::string& line)>;

class TInterfaceCheck {
 public:
  // For the kernel named by FileName, Interface and StaticArguments of `settings`. `locale`
  // gives the decimal separator of the calc result.
  TInterfaceCheck(const TSearchSettings& settings, const TLocaleSettings& locale,
                  const TCheckOptions& options = {});
  TInterfaceCheck(const TInterfaceCheck&) = delete;
  TInterfaceCheck& operator=(const TInterfaceCheck&) = delete;

  // Runs the check; true when every step passed (the settings are valid, and a pipe server
  // answered all three queries and both calcs, or a library has all four exports and each call
  // returned).
  // Every failure ends in a line; nothing is raised for a kernel's faults. A launched pipe server
  // is always told to shut down and ended; the kernel host is always ended.
  bool Run(const TCheckLineSink& writeLine);

  // Any thread: the running check ends at once, without further lines (the dialog was closed).
  void Cancel();

 private:
  bool CheckPipeKernel(const TCheckLineSink& writeLine);
  bool CheckLibraryKernel(const TCheckLineSink& writeLine);
  bool CheckRepeatedCalc(TKernel& kernel, const TCheckLineSink& writeLine);
  // The host's arguments for the library steps.
  std::vector<std::string> LibraryCheckArguments() const;
  bool CheckPipeResiduals(TPipeKernel& kernel, const TCheckLineSink& writeLine);

  TSearchSettings FSettings;
  TLocaleSettings FLocale;
  TCheckOptions FOptions;
  TCancelSignal FCancel;
  std::mutex FKernelMutex;
  TKernel* FKernel = nullptr;  // the pipe kernel under way, for Cancel
};

// Runs a check to its end on this thread; true when every step passed.
bool RunInterfaceCheck(const TSearchSettings& settings, const TCheckLineSink& writeLine,
                       const TLocaleSettings& locale = CurrentLocale(),
                       const TCheckOptions& options = {});

// The line that says how many parameters a pipe kernel's "calc" request holds.
std::string CalcCapacityLine();

// The point both checks call "calc" with, twice, and the lines that show the results: the first
// call's, the second call's, and whether they agree (when they do, the evaluation cache can be
// used with this kernel). `decimalSeparator` as for the results.
inline constexpr double kCheckCalcPoint[4] = {1.0, 2.0, 3.0, 0.0};
std::string CalcResultLine(double result, char decimalSeparator);
std::string RepeatedCalcResultLine(double result, char decimalSeparator);
std::string CalcRepeatVerdictLine(double first, double second, char decimalSeparator);

// The point of the check's two further "calc" calls when there is a box: the midpoint of the
// box of the definition file named in `settings`, with its number of parameters, so the kernel
// is asked what a search would ask. Nothing when the file cannot be read or defines no
// parameter: the calls then use kCheckCalcPoint and the lines above.
std::optional<TDataVector> CheckMidpoint(const TSearchSettings& settings);
// The lines of those two calls: "calling calc function at the box's midpoint (0|0.5)...
// Result: 1.000", and the same with "again".
std::string MidpointCalcLine(const TDataVector& point, double result, bool again,
                             char decimalSeparator);
// A least-squares kernel's lines: the residuals asked for at the box's midpoint, how many there
// are, and whether calc there gives their sum of squares.
std::string MidpointResidualsLine(const std::vector<double>& residuals);
std::string ResidualsVerdictLine(double calc, const std::vector<double>& residuals,
                                 char decimalSeparator);
// The midpoint of the box of a definition file; empty (with why in *why) when it cannot be read.
std::vector<double> DefinitionMidpoint(const std::string& definitionFile, std::string* why);
