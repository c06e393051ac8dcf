/*
 * Loads a kernel library, calls its exports one after another and reports progress as text records
 * on a descriptor. A step record goes out before a call into the library, so when the process dies
 * or hangs the last step tells where. RunLibraryCheck loads the library, runs RunSteps and then
 * RunResidualSteps, and writes the end record with the verdict. A failed check shows in that
 * record, not in the return value, which is 0 either way.
 */
#include "host/LibraryCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "control/InterfaceCheck.h"
#include "kernel/KernelHost.h"
#include "kernel/LibraryExports.h"
#include "platform/Formatting.h"

namespace {

// One record, written at once: whatever comes next may never return.
class TRecords {
 public:
  explicit TRecords(int fd) : FFd(fd) {}

  void Step(const char* name) { Write(std::string("step ") + name); }
  // A newline ends a record, so free text goes through EscapeCheckText, while step names are
  // written as they are.
  void Line(const std::string& text) { Write("line " + EscapeCheckText(text)); }
  void End(bool passed) { Write(passed ? "end 0" : "end 1"); }

 private:
  void Write(std::string record) {
    record += '\n';
    const char* bytes = record.data();
    std::size_t left = record.size();
    while (left > 0) {
      // A write may take only part of the record; the loop goes on from the first unwritten byte,
      // and an interrupted call is tried again.
      const ssize_t written = ::write(FFd, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // the checker is gone; nothing left to tell
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
  }

  // Borrowed from the caller and not closed here.
  int FFd;
};

std::string BufferText(const char* buffer) {
  // The bound keeps the read inside the buffer when a library leaves no terminating zero.
  return std::string(buffer, ::strnlen(buffer, kKernelTextBufferSize));
}

// A least-squares library's steps: its residuals at the midpoint, and calc there.
void RunResidualSteps(const TLibraryExports& library, char decimalSeparator,
                      const std::vector<double>& midpoint, TRecords& records) {
  const bool count = library.ResidualCountProc() != nullptr;
  const bool residuals = library.CalcResidualsProc() != nullptr;
  // A library with neither export gets no records here. With just one of them, both findings are
  // reported but nothing is called.
  if (!count && !residuals) return;
  records.Line(count ? "ResidualCount function found!" : "Could not find ResidualCount function!");
  records.Line(residuals ? "CalcResiduals function found!"
                         : "Could not find CalcResiduals function!");
  if (!count || !residuals || midpoint.empty()) return;
  const TDataVector point(midpoint.begin(), midpoint.end());
  std::vector<double> r;
  records.Step("calcresiduals");
  try {
    // An error from this call becomes a line and ends only the residual steps; one from Calc below
    // travels on to RunLibraryCheck.
    library.CalcResiduals(point, r);
  } catch (const std::exception& error) {
    records.Line(error.what());
    return;
  }
  records.Line(MidpointResidualsLine(r));
  if (library.CalcProc() == nullptr) return;
  records.Step("calc");
  records.Line(ResidualsVerdictLine(library.Calc(point), r, decimalSeparator));
}

bool RunSteps(const TLibraryExports& library, char decimalSeparator,
              const std::vector<double>& midpoint, TRecords& records) {
  const TKernelInitProc init = library.InitProc();
  const TKernelTextProc hostName = library.HostNameProc();
  const TKernelTextProc appVersion = library.AppVersionProc();
  const TKernelCalcProc calc = library.CalcProc();

  // All four findings are written before the first call, so they are complete even if Init never
  // returns.
  records.Line(init ? "Init function found!" : "Could not find Init function!");
  records.Line(hostName ? "GetHostName function found!" : "Could not find GetHostName function!");
  records.Line(appVersion ? "GetAppVersion function found!"
                          : "Could not find GetAppVersion function!");
  records.Line(calc ? "Calc function found!" : "Could not find Calc function!");

  if (init) {
    records.Step("init");
    records.Line("calling Init function... " + std::to_string(init()));
  }
  // One buffer for both texts, cleared once: the version call sees what the host-name call left.
  char buffer[kKernelTextBufferSize] = {};
  if (hostName) {
    // The name the library really exports is used, so the step matches the function being called.
    records.Step(library.HostNameExport());
    const std::int32_t result = hostName(buffer);
    records.Line("calling GetHostName function... " + BufferText(buffer) +
                 "; return value: " + std::to_string(result));
  }
  if (appVersion) {
    records.Step("getappversion");
    // A version function that writes nothing leaves the host name in the buffer, and that text is
    // then shown again.
    const std::int32_t result = appVersion(buffer);
    records.Line("calling GetAppVersion function... " + BufferText(buffer) +
                 "; return value: " + std::to_string(result));
  }
  if (calc) {
    records.Step("calc");
    double point[4] = {};
    // calc takes a writable pointer, so it gets a copy. kCheckCalcPoint must hold no more than the
    // four values that fit here.
    std::copy(std::begin(kCheckCalcPoint), std::end(kCheckCalcPoint), point);
    const double result = calc(point, 4);
    records.Line(CalcResultLine(result, decimalSeparator));
    // Does the kernel repeat itself? Without a box, the same point once more; with one, its
    // midpoint twice, where a search asks. Afresh each time, in case calc wrote into it.
    const TDataVector shown(midpoint.begin(), midpoint.end());
    // Returns the value for the verdict after recording it. The line is built from the separate
    // copy in shown, so it names the point that was asked even if calc changed its argument.
    const auto calcAtMidpoint = [&](bool again) {
      std::vector<double> coordinates = midpoint;
      records.Step("calc");  // a deadline of its own
      const double value = calc(coordinates.data(), static_cast<std::int32_t>(coordinates.size()));
      records.Line(MidpointCalcLine(shown, value, again, decimalSeparator));
      return value;
    };
    if (midpoint.empty()) {
      std::copy(std::begin(kCheckCalcPoint), std::end(kCheckCalcPoint), point);
      records.Step("calc");  // a deadline of its own
      const double again = calc(point, 4);
      records.Line(RepeatedCalcResultLine(again, decimalSeparator));
      records.Line(CalcRepeatVerdictLine(result, again, decimalSeparator));
    } else {
      // The first call needs its own statement: it must run and be recorded before the second,
      // which runs while the verdict's arguments are evaluated.
      const double first = calcAtMidpoint(false);
      records.Line(CalcRepeatVerdictLine(first, calcAtMidpoint(true), decimalSeparator));
    }
  }
  // The verdict rests on the four exports being present. Init's return value and the repeat
  // verdict appear in the lines but do not change it.
  return init && hostName && appVersion && calc;
}

}  // namespace

int RunLibraryCheck(const std::string& fileName, char decimalSeparator,
                    const std::vector<double>& midpoint, int fd) {
  TRecords records(fd);
  records.Step("load");
  std::unique_ptr<TLibraryExports> library;
  try {
    library = std::make_unique<TLibraryExports>(fileName);
  } catch (const std::exception&) {
    records.Line("Could not load library!");
    // The end record is written on this path too, so a reader can tell a failed load from a
    // process that died.
    records.End(false);
    return 0;
  }
  records.Line("Library loaded successfully!");
  // Stays false when RunSteps throws. If only RunResidualSteps throws, the result of RunSteps has
  // already been stored and stands.
  bool passed = false;
  try {
    passed = RunSteps(*library, decimalSeparator, midpoint, records);
    RunResidualSteps(*library, decimalSeparator, midpoint, records);
  } catch (const std::exception&) {
    // An error ends the library steps without a further line.
  }
  records.End(passed);
  return 0;
}
