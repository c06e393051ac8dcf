#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "files/FileExport.h"
#include "kernel/KernelFactory.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "solver/Displays.h"
#include "solver/SearchSession.h"
#include "solver/Stepper.h"
#include "support/FunctionKernel.h"
#include "support/RecordingDisplays.h"
#include "support/TempFolder.h"

// What the solver tests share: kernels over in-process functions, a step context for driving
// steppers without a session, recording displays, and readers of result files.

// --- kernels ----------------------------------------------------------------------------------

// A search over a library kernel (FunctionKernel, of the shared support, is over a cost
// function of this process).
inline TKernelMaker LibraryKernel(const std::string& path) {
  TKernelSpec spec;
  spec.FileName = path;
  spec.Interface = ikLibrary;
  return [spec] { return MakeKernel(spec); };
}

// --- the search space ---------------------------------------------------------------------------

inline TParametersRange Box(std::initializer_list<std::pair<long double, long double>> bounds) {
  TParametersRange ranges;
  for (const auto& [lower, upper] : bounds) ranges.push_back({lower, upper, " p"});
  return ranges;
}

// A cost function that notes every point it is asked for, in order. A search that keeps
// evaluating fails the test instead of hanging it.
class TCallRecorder {
 public:
  static constexpr std::size_t kRunaway = 100000;

  TCostFunction Recording(std::function<long double(const TDataVector&)> cost) {
    return [this, cost = std::move(cost)](const TDataVector& point) {
      if (Points.size() >= kRunaway) throw EKalibrixError("runaway: too many evaluations");
      Points.push_back(point);
      return cost(point);
    };
  }
  std::vector<TDataVector> Points;
};

// A small box of two parameters, and a cost with many dips above 7 in it: a simplex settles in
// one of them, and the three searches end in different places with lines that do not only
// improve.
inline const TParametersRange kTwoParameters = {{-1, 1, " x"}, {-1, 1, " y"}};
inline long double Bumpy(const TDataVector& x) {
  return 10 + x[0] * x[0] + x[1] * x[1] + 3 * std::sin(5 * x[0]) * std::cos(4 * x[1]);
}

inline bool InBox(const TDataVector& point, const TParametersRange& box) {
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (!(point[i] >= box[i].LowerBound && point[i] <= box[i].UpperBound)) return false;
  }
  return true;
}

// --- driving a stepper alone ------------------------------------------------------------------

// Besides the final lines, every text that passed through the log.
class TTracingLog : public TRecordingLog {
 public:
  void AddLine(const std::string& text) override {
    Trace.push_back(text);
    TRecordingLog::AddLine(text);
  }
  void ReplaceLastLine(const std::string& text) override {
    Trace.push_back(text);
    TRecordingLog::ReplaceLastLine(text);
  }
  std::vector<std::string> Trace;
};

// What a stepper asks for, answered without a kernel or a thread: a value is Function's value of
// the point (the signed value the stepper minimises), the points and batches asked for are
// recorded, the log is a tracing log, and CheckAbort raises once Abort is set. Batches are
// evaluated one point after the other with their status texts, as a search with one kernel
// instance shows them.
class TTestContext : public TStepContext {
 public:
  explicit TTestContext(std::function<long double(const TDataVector&)> function)
      : Function(std::move(function)) {}

  long double Value(const TDataVector& point) override {
    BatchSizes.push_back(1);
    return Evaluate(point);
  }
  void Values(std::span<const TDataVector> points, std::span<long double> values,
              const TBatchNotes& notes) override {
    BatchSizes.push_back(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (notes.Before) Log.ReplaceLastLine(notes.Before(i));
      values[i] = Evaluate(points[i]);
      if (notes.After) Log.ReplaceLastLine(notes.After(i));
    }
  }
  std::size_t AheadBudget() const override { return Budget; }
  void Expect(std::vector<TDataVector> points) override { Expected.push_back(std::move(points)); }
  void AddLogLine(const std::string& text) override { Log.AddLine(text); }
  void ReplaceLogLine(const std::string& text) override { Log.ReplaceLastLine(text); }
  void DeleteLogLine() override { Log.DeleteLastLine(); }
  void CheckAbort() override {
    ++AbortChecks;
    if (Abort) throw EKalibrixError("aborted");
  }

  std::function<long double(const TDataVector&)> Function;
  std::vector<TDataVector> Points;      // every point asked for, in order
  std::vector<std::size_t> BatchSizes;  // 1 for each Value, the size of each Values
  TTracingLog Log;
  bool Abort = false;
  int AbortChecks = 0;
  std::size_t Budget = 0;                          // what AheadBudget says
  std::vector<std::vector<TDataVector>> Expected;  // every hint, in order

 private:
  long double Evaluate(const TDataVector& point) {
    if (Points.size() >= TCallRecorder::kRunaway) throw EKalibrixError("runaway stepper");
    Points.push_back(point);
    return Function(point);
  }
};

// --- running a search -------------------------------------------------------------------------

class TRecordingProgressBar : public TProgressBar {
 public:
  int32_t Min() const override { return 0; }
  int32_t Max() const override { return 100; }
  void SetPosition(int32_t position) override { Positions.push_back(position); }
  std::vector<int32_t> Positions;
};

class TCountingMainWindow : public TMainWindowLink {
 public:
  void SearchEnded() override { ++Count; }
  std::atomic<int> Count{0};
};

// Log, progress and ETA displays plus the main window.
struct TTestDisplays {
  TTracingLog Log;
  TRecordingProgressBar Progress;
  TRecordingPanel Eta;
  TCountingMainWindow MainWindow;

  void Bind(TSearchSession& session) { session.BindDisplays(nullptr, &Log, &Progress, &Eta); }
};

// A minimising search over an in-process cost function with seed 1; tests change what they need.
inline TSearchSetup FunctionSearch(TSearchAlgorithm algorithm, const TParametersRange& ranges,
                                   int32_t epochs, TCostFunction cost,
                                   const std::string& resultFile) {
  TSearchSetup setup;
  setup.Algorithm = algorithm;
  setup.Ranges = ranges;
  setup.MaxEpochs = epochs;
  setup.Minimise = true;
  setup.Seed = 1;
  setup.ResultFile = resultFile;
  setup.AppVersion = "test";
  setup.MakeKernel = FunctionKernel(std::move(cost));
  return setup;
}

// Runs the search on its thread to its end (its reports go straight to the displays, on that
// thread) and returns how it ended.
inline TSearchOutcome RunToEnd(TSearchSession& session) {
  session.Start();
  session.WaitFor();
  return session.Outcome();
}

// --- reading what a search left behind --------------------------------------------------------

// The data lines (no '#' lines) of a result file, CR LF removed.
inline std::vector<std::string> DataLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadBytes(path);
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line[0] != '#') lines.push_back(line);
    begin = end + 2;
  }
  return lines;
}

inline std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t begin = 0;
  while (true) {
    const size_t tab = line.find('\t', begin);
    fields.push_back(line.substr(begin, tab - begin));
    if (tab == std::string::npos) return fields;
    begin = tab + 1;
  }
}

// The cost field of a result line.
inline std::string LastField(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

inline bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Tests never depend on the machine's locale.
class TPlainLocale {
 public:
  TPlainLocale() { SetCurrentLocale(TLocaleSettings{}); }
};

// Whether a recorded paint operation is among those painted.
inline bool Has(const std::vector<std::string>& ops, const std::string& op) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}
