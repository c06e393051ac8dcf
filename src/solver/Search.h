#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "platform/Thread.h"
#include "solver/Chart.h"
#include "solver/Displays.h"
#include "solver/SearchOutcome.h"

struct TSearchSetup;

// A search as search control, the runner and the window see it: one search session, or several
// starts of one over shared kernel instances. Made suspended, bound to the displays, Start'ed;
// its thread ends after the closing lines with the main window told. The object outlives its
// thread, so that the chart can still be painted.
//
// Threads: BindDisplays before Start; CancelSearch, EndKernelAfterGrace, History, Epoch, Outcome,
// PendingResultLines and FlushResults from any thread; PaintChart on the user-interface thread.
// Result lines that wait for their file.
struct TPendingResults {
  std::string FileName;
  std::string Text;  // the lines as the file takes them
};

class TSearch : public TThread {
 public:
  // The four window references; any may be null (its reports are then skipped).
  virtual void BindDisplays(TPaintBox* chartBox, TLogList* logBox, TProgressBar* progressBar,
                            TTextPanel* etaPanel) = 0;

  // "Cancel search": the search ends after its running epoch. Never waits.
  virtual void CancelSearch() = 0;
  // The user insisted: unless the search ends within the grace period, its kernel is ended,
  // which ends the pending evaluation and so the search.
  virtual void EndKernelAfterGrace() = 0;

  // Draws the chart on the bound chart box.
  virtual void PaintChart() = 0;
  // Draws it on another box (a picture of it, a drawing with other options).
  virtual void PaintChartOn(TPaintBox& box, const TChartOptions& options) const = 0;
  // The cost history the chart draws (of the best start) and its last epoch.
  virtual TDataVector History() const = 0;
  virtual int32_t Epoch() const = 0;

  // How the search ended; meaningful once Finished().
  virtual TSearchOutcome Outcome() const = 0;

  // Result lines not yet in their files (a write failed), and retrying them until they are
  // written (true), `*cancel` is set or `deadline` has passed; onFailure hears each new reason.
  virtual int PendingResultLines() const = 0;
  virtual bool FlushResults(const std::atomic<bool>* cancel,
                            std::chrono::steady_clock::time_point deadline,
                            const std::function<void(const std::string&)>& onFailure = {}) = 0;
  // The result lines not yet in their files, by file, to be kept elsewhere when they cannot be
  // written (a disk that stays full).
  virtual std::vector<TPendingResults> PendingResults() const = 0;

  // What the search was set up with (of its first start).
  virtual const TSearchSetup& Setup() const = 0;

 protected:
  // For the destructors of derived classes, before their fields go: a running search is
  // cancelled and waited for (the waiting thread keeps serving the dispatcher), and a kernel
  // that keeps it from ending is ended after the grace period, so closing the window never
  // waits for ever. A search never started skips its body: no closing lines, no notification.
  void StopSearch() {
    if (Started() && Finished()) {
      WaitFor();  // joins
      return;
    }
    CancelSearch();
    if (!Started()) Start();
    EndKernelAfterGrace();
    WaitFor();
  }
};
