#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/DataStructures.h"
#include "model/Evaluation.h"
#include "model/ExactBits.h"

struct sqlite3;
struct sqlite3_stmt;

// What makes a search the search it is, as the archive keeps it: the fields that decide which
// points it asks for and which values it gets (compared when a search is continued), and what it
// was started with besides (kept for the record). Number texts are exact: they read back to the
// same bits.
struct TArchivedSearch {
  int64_t Id = 0;  // the archive's row; 0 before it is added
  // Identifying: a continuation must match every one of these.
  std::string Algorithm;  // "Nelder-Mead", ...
  std::string Direction;  // "minimise" / "maximise"
  uint32_t Seed = 0;
  int32_t Start = 1;  // this search's start, 1-based
  int32_t Starts = 1;
  std::string Kernel;      // its interface, file and arguments, e.g. "NamedPipe /models/k %pn% a"
  std::string Parameters;  // a line per parameter: lower bound, upper bound, name (tabs)
  std::string StartPoint;  // the start coordinates (a resumed gradient search); empty: random
  // Bytes of each number in the archive's BLOB columns: the machine's extended format.
  int32_t ValueBytes = static_cast<int32_t>(kExtendedBytes);
  // For the record only.
  int32_t MaxEpochs = 0;
  std::string Configuration;  // the configuration file's text
  std::string Definition;     // the parameter definition file's text

  // 16 hexadecimal digits, a hash of the identifying fields.
  std::string Identity() const;
};

// The identifying fields in which `now` differs from `archived`, each as "the seed (archive: 4,
// now: 5)"; empty when they are the same search.
std::vector<std::string> SearchDifferences(const TArchivedSearch& archived,
                                           const TArchivedSearch& now);

// A number as the archive's texts write it: the shortest text that reads back to the same bits.
std::string ExactNumberText(long double value);

// One evaluation as the archive holds it: the search it belongs to, the epoch that asked for it
// (0: before the first epoch), the point and what became of it.
struct TArchivedEvaluation {
  int64_t Search = 0;
  int64_t Run = 0;
  int32_t Epoch = 0;
  TDataVector Point;
  TEvaluation Evaluation;
};

// The evaluation archive: an SQLite database that holds every evaluation of the searches that
// wrote to it, readable without Kalibrix (the schema is documented in the README). Write-ahead
// log, one writer thread that commits what was added at least once per commit interval, and at
// Flush and destruction; a process killed at any moment leaves a whole database that lacks at
// most the last interval's evaluations.
//
// Threads: Add and Flush from any thread (several searches at once); the rest from one thread
// at a time. The database handle is used under one mutex, by the writer thread and the callers.
class TEvaluationArchive {
 public:
  static constexpr int SchemaVersion = 1;
  static constexpr std::chrono::milliseconds DefaultCommitInterval{1000};

  // Opens the archive, creating it (and its tables) when `path` does not exist. Raises
  // EInOutError naming the file when it is not a regular file, not an SQLite database, not an
  // evaluation archive, or of a later schema version.
  explicit TEvaluationArchive(const std::string& path,
                              std::chrono::milliseconds commitInterval = DefaultCommitInterval);
  // Commits what is still pending (a failure has nowhere left to go), then closes.
  ~TEvaluationArchive();
  TEvaluationArchive(const TEvaluationArchive&) = delete;
  TEvaluationArchive& operator=(const TEvaluationArchive&) = delete;

  const std::string& FileName() const { return FFileName; }

  // A new run (one start of Kalibrix on the archive): its id. continued: it goes on with
  // searches the archive holds.
  int64_t BeginRun(const std::string& programVersion, bool continued);
  // Adds a search begun by `run`; returns its id.
  int64_t AddSearch(int64_t run, const TArchivedSearch& search);
  // The searches of the last run that began any, by start; empty when there are none.
  std::vector<TArchivedSearch> LastSearches();
  // The evaluations of a search in the order they were written.
  void ReadEvaluations(int64_t search,
                       const std::function<void(const TDataVector&, const TEvaluation&)>& each);
  // Every evaluation the archive holds, with its search, epoch and point, in the order written.
  void ReadAll(const std::function<void(const TArchivedEvaluation&)>& each);
  // The searches the archive holds, in the order added.
  std::vector<TArchivedSearch> Searches();

  // Queues an evaluation for the next commit. Never waits for the disk.
  void Add(TArchivedEvaluation evaluation);
  // Queues the evaluations of one round of the kernel's instances: a commit holds all of them or
  // none, so a search killed at any moment leaves whole rounds, and its continuation asks the
  // kernel for the rest in the rounds the search would have.
  void AddRound(std::vector<TArchivedEvaluation> evaluations);
  // Commits every evaluation added before the call; true once they are in the file. False when
  // a commit failed (LastError says why; they stay queued for the next try) or `deadline`
  // passed first.
  bool Flush(std::chrono::steady_clock::time_point deadline =
                 std::chrono::steady_clock::time_point::max());
  // Evaluations added and not yet committed.
  std::size_t Pending() const;
  // Why the last commit failed; empty once one succeeds.
  std::string LastError() const;

 private:
  struct TDatabaseCloser {
    void operator()(sqlite3* db) const;
  };
  struct TStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  using TStatement = std::unique_ptr<sqlite3_stmt, TStatementFinalizer>;

  void CreateOrCheckSchema();
  void Execute(const char* sql);
  TStatement Prepare(const char* sql);
  [[noreturn]] void Fail(const std::string& what);
  void WriteLoop();
  void Commit(const std::vector<TArchivedEvaluation>& batch);

  const std::string FFileName;
  const std::chrono::milliseconds FCommitInterval;
  std::mutex FDatabaseMutex;  // the handle and its statements
  std::unique_ptr<sqlite3, TDatabaseCloser> FDatabase;
  TStatement FInsert;

  mutable std::mutex FQueueMutex;
  std::condition_variable FWake;       // rows, a flush or the end for the writer
  std::condition_variable FCommitted;  // a commit ended, for Flush
  std::vector<TArchivedEvaluation> FQueue;
  uint64_t FAdded = 0;     // evaluations added so far
  uint64_t FWritten = 0;   // of those, committed
  uint64_t FFlushTo = 0;   // a Flush waits for FWritten to reach this
  uint64_t FAttempts = 0;  // commits tried, successful or not
  std::string FLastError;
  bool FStopping = false;
  std::thread FWriter;  // last: started once everything above exists
};
