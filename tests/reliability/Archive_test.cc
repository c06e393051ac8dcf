// Long runs that survive their model: a search killed at any moment and continued from its
// evaluation archive ends with the result file of a search never interrupted, without asking the
// kernel again for what the archive holds; evaluations that crash or hang once are tried again
// on a fresh instance; FailedEvaluation=worst goes on past a point that always fails.

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>

#include "ReliabilityTestSupport.h"
#include "files/EvaluationArchive.h"
#include "model/ExactBits.h"

namespace reliability {
namespace {

// The configuration file of `settings` with the keys beyond the eight that a test sets.
std::string WriteFullConfiguration(const TTestFolder& folder, const TSearchSettings& settings) {
  const std::string path = WriteConfiguration(folder, settings);
  const TParallelSettings& parallel = settings.Parallel;
  std::string text = ReadBytes(path);
  // The section header comes first, so the keys belong to [Parallel] whatever section the file
  // ended in.
  text += "[Parallel]\nKernelInstances=" + std::to_string(parallel.KernelInstances) +
          "\nRetryFailedEvaluations=" + std::to_string(parallel.RetryFailedEvaluations) +
          "\nFailedEvaluation=" + std::string(FailedEvaluationText(parallel.FailedEvaluation)) +
          "\nEvaluationTimeout=" + EvaluationTimeoutText(parallel.EvaluationTimeout) + "\n";
  WriteBytes(path, text);
  return path;
}

// The archive's evaluations, each as its run and the exact bits of its point.
std::vector<std::pair<int64_t, std::string>> ArchivedPoints(const std::string& file) {
  // Bits compare without rounding, so a continuation that strays in the last digit shows as a
  // different point.
  std::vector<std::pair<int64_t, std::string>> points;
  TEvaluationArchive archive(file);
  archive.ReadAll(
      [&](const TArchivedEvaluation& row) { points.emplace_back(row.Run, ExactBits(row.Point)); });
  return points;
}

// Gives the first row of SQLite's check: ok for a sound file, otherwise the first problem found.
// The text "cannot open" also stands when the file opens but the statement yields no row.
std::string IntegrityCheck(const std::string& file) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      // Copied into the string before the finalize, which frees the column's text.
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  // A failed open can still leave a handle that has to be closed; for a null one the call does
  // nothing.
  sqlite3_close(db);
  return result;
}

// True once the archive holds the search (it is made before the search begins).
bool HoldsSearch(const std::string& file) {
  // Suits polling while the runner is starting: read-only opening does not create the file, and a
  // missing file, a missing table or a locked database all count as not yet.
  sqlite3* db = nullptr;
  bool holds = false;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    holds = sqlite3_prepare_v2(db, "SELECT count(*) FROM searches", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return holds;
}

// Run 0 selects all runs. A multiset keeps repeats, so a point evaluated twice counts twice, and
// it is sorted, which set_difference needs.
std::multiset<std::string> PointsOf(const std::vector<std::pair<int64_t, std::string>>& rows,
                                    int64_t run) {
  std::multiset<std::string> points;
  for (const auto& [r, point] : rows) {
    if (run == 0 || r == run) points.insert(point);
  }
  return points;
}

#ifdef KALIBRIX_RUN

struct TKillCase {
  TSearchAlgorithm Algorithm;
  int32_t Epochs;
  int Instances;
  int KernelMilliseconds;  // per evaluation, so that a search lasts long enough to be killed
};

TEST(ArchiveContinuation, SearchesKilledAtSeededMomentsContinueToTheUninterruptedResult) {
  const std::vector<TKillCase> cases = {
      {saNumericalGradientDescent, 10, 1, 1},
      {saNumericalGradientDescent, 10, 3, 1},
      {saNelderMead, 40, 1, 4},
      {saNelderMead, 40, 3, 4},
      {saSimulatedAnnealing, 40, 1, 4},
      {saSimulatedAnnealing, 40, 3, 4},
      {saCmaEs, 15, 1, 4},
      {saCmaEs, 15, 3, 4},
  };
  // The fixed seed repeats the same fractions at each run of the test; the evaluation a kill falls
  // on still depends on the machine's speed.
  std::mt19937 moments(20261217);
  for (const TKillCase& c : cases) {
    SCOPED_TRACE(SearchAlgorithmText(c.Algorithm) + ", " + std::to_string(c.Instances) +
                 " instances");
    TTestFolder folder;
    TSearchSettings settings =
        FaultKernelSettings(folder, "slow=" + std::to_string(c.KernelMilliseconds));
    settings.SearchAlgorithm = c.Algorithm;
    settings.MaxEpochs = c.Epochs;
    settings.Parallel.KernelInstances = c.Instances;
    const std::string config = WriteFullConfiguration(folder, settings);
    const std::vector<std::string> fast = {"--quiet", "--archive-commit", "0.01"};

    // The search never interrupted, and every evaluation it made.
    std::vector<std::string> options = {"--overwrite", "--seed", "3", "--archive",
                                        folder.File("reference.db")};
    options.insert(options.end(), fast.begin(), fast.end());
    const auto begun = std::chrono::steady_clock::now();
    TRunnerProcess reference(config, folder.File("reference.out"), options);
    ASSERT_EQ(reference.WaitForExit(120s), 0) << ReadBytes(folder.File("reference.out"));
    const auto duration = std::chrono::steady_clock::now() - begun;
    // Read now, because the runs below write to the same result file.
    const std::string expected = ReadBytes(settings.ResultFile);
    const std::multiset<std::string> all = PointsOf(ArchivedPoints(folder.File("reference.db")), 0);

    for (int moment = 0; moment < 2; ++moment) {
      const double fraction = std::uniform_real_distribution<double>(0.05, 0.9)(moments);
      SCOPED_TRACE("killed after " + std::to_string(fraction) + " of the search");
      // An archive for each moment: with a shared one the second kill would find the runs of the
      // first.
      const std::string archive = folder.File("killed" + std::to_string(moment) + ".db");
      options = {"--overwrite", "--seed", "3", "--archive", archive};
      options.insert(options.end(), fast.begin(), fast.end());
      {
        TRunnerProcess killed(config, folder.File("killed.out"), options);
        // Before the search is in the archive there is nothing to continue, so the delay counts
        // from here. If the reference took 2 s and the fraction is 0.5, the kill comes 1 s after
        // this point.
        ASSERT_TRUE(Eventually([&] { return HoldsSearch(archive); }, 30s));
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::milliseconds>(duration * fraction));
        // SIGKILL cannot be caught, so the runner has no chance to write what it still holds; the
        // wait makes sure that it is gone before the archive is opened.
        killed.Signal(SIGKILL);
        killed.WaitForExit(30s);
      }
      EXPECT_EQ(IntegrityCheck(archive), "ok");
      // Taken before the continuation adds its own rows as run 2 to the same file.
      const std::multiset<std::string> archived = PointsOf(ArchivedPoints(archive), 1);

      // No seed is passed, although the reference ran with 3; the same result from a search that
      // draws random numbers needs it to come from the archive.
      options = {"--continue", "--archive", archive};
      options.insert(options.end(), fast.begin(), fast.end());
      TRunnerProcess continued(config, folder.File("continued.out"), options);
      ASSERT_EQ(continued.WaitForExit(120s), 0) << ReadBytes(folder.File("continued.out"));
      EXPECT_EQ(ReadBytes(settings.ResultFile), expected);
      // The kernel was asked for exactly what the killed search had not archived.
      std::multiset<std::string> missing;
      // Repeats are counted: a point three times in all and once in archived stays twice in
      // missing.
      std::set_difference(all.begin(), all.end(), archived.begin(), archived.end(),
                          std::inserter(missing, missing.begin()));
      // Equality catches both an archived point that is asked again and a needed point that is
      // left out.
      EXPECT_EQ(PointsOf(ArchivedPoints(archive), 2), missing);
    }
  }
}

TEST(ArchiveContinuation, AnotherSearchIsRefusedNamingWhatDiffers) {
  TTestFolder folder;
  TSearchSettings settings = FaultKernelSettings(folder, "none");
  settings.MaxEpochs = 10;
  std::string config = WriteFullConfiguration(folder, settings);
  const std::string archive = folder.File("runs.db");
  TRunnerProcess first(config, folder.File("first.out"),
                       {"--overwrite", "--seed", "3", "--archive", archive});
  ASSERT_EQ(first.WaitForExit(60s), 0) << ReadBytes(folder.File("first.out"));

  // Algorithm and seed both change, so the refusal must list each difference and not stop at the
  // first.
  settings.SearchAlgorithm = saSimulatedAnnealing;
  config = WriteFullConfiguration(folder, settings);
  TRunnerProcess other(config, folder.File("other.out"),
                       {"--continue", "--seed", "4", "--archive", archive});
  EXPECT_EQ(other.WaitForExit(60s), 2);
  const std::string output = ReadBytes(folder.File("other.out"));
  EXPECT_NE(output.find("the algorithm (archive: Nelder-Mead, now: SimulatedAnnealing)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("the seed (archive: 3, now: 4)"), std::string::npos) << output;
}

#endif  // KALIBRIX_RUN

// --- failed evaluations ---------------------------------------------------------------------

// A search of the fault kernel with the given failure handling: its outcome, result file and
// log.
struct TFaultRun {
  TOutcomeKind Kind = TOutcomeKind::BadSetup;
  TSearchOutcome Outcome;
  std::string Result;
  std::vector<std::string> Log;
};

TFaultRun RunFaultSearch(const TTestFolder& folder, const std::string& fault, int instances,
                         const TParallelSettings& failures, const std::string& archive = "") {
  TSearchSettings settings = FaultKernelSettings(folder, fault);
  settings.MaxEpochs = 30;
  // The whole structure goes first; in the other order it would overwrite the instance count.
  settings.Parallel = failures;
  settings.Parallel.KernelInstances = instances;
  settings.Economy.Archive = archive;
  TSearchHarness harness(settings);
  // A fixed seed lets the result files of two runs be compared byte for byte.
  harness.Control->SetSeed(17);
  // This is the 0.3 s that the automatic timeout case expects in the log.
  harness.Control->SetMinAutoTimeout(300ms);
  TFaultRun run;
  run.Kind = harness.StartAndWait();
  // Copied out, since the harness ends with this function.
  run.Outcome = harness.Control->CurrentSearch()->Outcome();
  run.Result = ReadBytes(settings.ResultFile);
  run.Log = harness.Log.Lines;
  return run;
}

bool LogHas(const std::vector<std::string>& log, const std::string& text) {
  return std::any_of(log.begin(), log.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(FailedEvaluations, AKernelCrashingOrHangingOnceIsRetriedToTheResultOfARunWithoutTheFault) {
  struct TCase {
    const char* Name;
    const char* Fault;
    TEvaluationTimeout Timeout;
    const char* Logged;
  };
  const TEvaluationTimeout none;
  // The flag chooses the automatic deadline; without it the number is the limit in seconds, here
  // the 0.5 s that the log line repeats.
  const TEvaluationTimeout halfSecond{false, 0.5L};
  const std::vector<TCase> cases = {
      {"crash", "exit-after=20", none, "EVALUATION RETRIED"},
      {"reply that is no number", "word-after=20", none, "is not a valid floating point value"},
      {"hang", "hang-after=20", halfSecond, "0.5 s (EvaluationTimeout) and the instance was ended"},
      // Ten times a median well under a millisecond: the least automatic deadline.
      {"hang, automatic timeout", "hang-after=20", TEvaluationTimeout{true, 0.0L},
       "0.3 s (EvaluationTimeout) and the instance was ended"},
  };
  for (const int instances : {1, 3}) {
    // The comparison run has the same number of instances as the cases it is held against.
    TTestFolder cleanFolder;
    const TFaultRun clean = RunFaultSearch(cleanFolder, "none", instances, {});
    ASSERT_EQ(clean.Kind, TOutcomeKind::EpochLimit);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(instances) + " instances");
      TTestFolder folder;
      TParallelSettings failures;
      failures.RetryFailedEvaluations = 1;
      failures.EvaluationTimeout = c.Timeout;
      // The folder, and with it the once-file and the archive, is new for each case. The expected
      // single retry needs the fault to strike once in total, also with 3 instances and after the
      // kernel has been started again.
      const TFaultRun run =
          RunFaultSearch(folder, std::string(c.Fault) + " --once-file=" + folder.File("struck"),
                         instances, failures, folder.File("archive.db"));
      EXPECT_EQ(run.Kind, TOutcomeKind::EpochLimit) << run.Outcome.Message;
      EXPECT_EQ(run.Result, clean.Result);
      EXPECT_EQ(run.Outcome.RetriedTries, 1);
      EXPECT_EQ(run.Outcome.FailedEvaluations, 0);
      EXPECT_TRUE(LogHas(run.Log, c.Logged));
      // The retried try is in the archive beside the evaluations.
      int retried = 0;
      TEvaluationArchive archive(folder.File("archive.db"));
      archive.ReadAll([&](const TArchivedEvaluation& row) {
        retried += row.Evaluation.Outcome == TEvaluationOutcome::Retried;
      });
      EXPECT_EQ(retried, 1);
    }
  }
}

TEST(FailedEvaluations, WithoutRetriesAFailureStillEndsTheSearchWithTheKernelsMessage) {
  TTestFolder folder;
  // The empty braces leave the failure settings at their defaults, under which the first bad reply
  // ends the search.
  const TFaultRun run = RunFaultSearch(folder, "word-after=20", 1, {});
  EXPECT_EQ(run.Kind, TOutcomeKind::KernelError);
  EXPECT_NE(run.Outcome.Message.find("'fish' is not a valid floating point value"),
            std::string::npos)
      << run.Outcome.Message;
}

TEST(FailedEvaluations, WorstGoesOnPastAPointThatAlwaysFailsAndAContinuationReplaysIt) {
  TParallelSettings worst;
  worst.FailedEvaluation = TFailedEvaluation::Worst;
  worst.RetryFailedEvaluations = 1;
  TTestFolder folder;
  const std::string archive = folder.File("archive.db");
  const TFaultRun run = RunFaultSearch(folder, "fish-above=1", 1, worst, archive);
  EXPECT_EQ(run.Kind, TOutcomeKind::EpochLimit) << run.Outcome.Message;
  EXPECT_EQ(run.Outcome.Epochs, 30);
  // Without a single failure the checks below would prove nothing about them.
  ASSERT_GT(run.Outcome.FailedEvaluations, 0);
  // With one retry each failed evaluation takes two tries and the first counts as retried, so 5
  // failures make 5 retried tries. A retry that had helped would make the two numbers differ.
  EXPECT_EQ(run.Outcome.RetriedTries, run.Outcome.FailedEvaluations);
  EXPECT_TRUE(LogHas(run.Log, "EVALUATION FAILED after 2 tries"));
  EXPECT_TRUE(LogHas(run.Log, "counts as the worst possible cost"));

  // The continuation takes the failures from the archive as the search took them.
  TSearchSettings settings = FaultKernelSettings(folder, "fish-above=1");
  settings.MaxEpochs = 30;
  settings.Parallel = worst;
  settings.Economy.Archive = archive;
  TSearchHarness harness(settings);
  ASSERT_EQ(harness.Control->DoContinueSearch(), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(60s));
  const TSearchOutcome continued = harness.Control->CurrentSearch()->Outcome();
  EXPECT_EQ(continued.Kind, TOutcomeKind::EpochLimit);
  EXPECT_EQ(ReadBytes(settings.ResultFile), run.Result);
  // No kernel call at all: the archived failures are taken as failures too and not tried again, so
  // the archive answers each evaluation.
  EXPECT_EQ(continued.KernelCalls, 0);
  EXPECT_EQ(continued.ArchiveAnswers, continued.Evaluations);
  EXPECT_EQ(continued.FailedEvaluations, run.Outcome.FailedEvaluations);
}

}  // namespace
}  // namespace reliability
