/*
 * Exercises the SQLite archive of searches and their evaluations, both through its own interface
 * and through plain SQL on the same file. A run is begun first, a search is added to that run, and
 * evaluations are then added under both ids; they wait in memory until a flush or the commit
 * interval writes them. Reading back must give exact long double values, the searches of the
 * latest run that has some, and errors for files that are no archive of the supported schema. The
 * comparison of two searches and the exact number text are checked without a database.
 */
#include "files/EvaluationArchive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every field but the seed is fixed, so two results differ only by seed until a test changes more.
// Parameters holds one parameter per line with tabs between its fields.
TArchivedSearch Search(uint32_t seed) {
  TArchivedSearch search;
  search.Algorithm = "Nelder-Mead";
  search.Direction = "minimise";
  search.Seed = seed;
  search.Kernel = "NamedPipe /models/k %pn%";
  search.Parameters = "-2\t2\t x\n0.1\t5\t y";
  search.MaxEpochs = 100;
  search.Configuration = "[Solver]\r\n";
  search.Definition = "-2\t2\t# x\r\n";
  return search;
}

// A statement's first column as text, through SQLite itself, as a user would query it.
std::string Query(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string text;
  // Read-only, so that polling a file can neither create nor change it. A failed open, a failed
  // statement, no row and a NULL value all come back as an empty string.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
      // The text belongs to the statement, so it is copied before the statement is finalized.
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  // Runs after a failed open too, since SQLite may hand out a handle even then. The statement has
  // to be finalized first, or the close is refused.
  sqlite3_close(db);
  return text;
}

TEST(EvaluationArchive, KeepsEveryEvaluationExactlyAndQueryably) {
  TTempFolder folder("kalibrix-archive");
  const std::string file = folder.File("runs.db");
  const TDataVector point = {0.1L, -1.0L / 3.0L};
  int64_t search = 0;
  {
    // The inner scope closes this archive before the file is queried and reopened below, so the
    // later checks rest on what is on disk.
    TEvaluationArchive archive(file);
    const int64_t run = archive.BeginRun("1.2.3.4", false);
    search = archive.AddSearch(run, Search(7));
    TEvaluation ok;
    ok.Cost = std::nextafter(2.5L, 3.0L);  // beyond what a double holds
    ok.Host = "node7";
    ok.Seconds = 0.25;
    ok.Residuals = {0.5, -1.25};
    TEvaluation notANumber;
    notANumber.Cost = std::numeric_limits<long double>::quiet_NaN();
    TEvaluation failed;
    failed.Outcome = TEvaluationOutcome::TimedOut;
    failed.Reason = "kernel instance 2 of 3: too slow";
    failed.Instance = 2;
    for (const TEvaluation& evaluation : {ok, notANumber, failed}) {
      archive.Add({search, run, 4, point, evaluation});
    }
    EXPECT_TRUE(archive.Flush());
    EXPECT_EQ(archive.Pending(), 0u);
    // Committed: another reader sees them while the archive is still open.
    EXPECT_EQ(Query(file, "SELECT count(*) FROM evaluations"), "3");
  }
  EXPECT_EQ(Query(file, "SELECT version FROM schema_version"), "1");
  // WAL mode is stored in the database file, which is why a fresh connection still reports it.
  EXPECT_EQ(Query(file, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Query(file, "SELECT json_extract(point_text, '$[0]') FROM evaluations LIMIT 1"), "0.1");
  // SQL users see the cost rounded to a double, 2.5; the neighbouring long double that was stored
  // comes back only through ReadEvaluations below.
  EXPECT_EQ(Query(file, "SELECT cost FROM evaluations WHERE outcome = 'ok' LIMIT 1"), "2.5");
  EXPECT_EQ(Query(file, "SELECT reason FROM evaluations WHERE outcome = 'timed out'"),
            "kernel instance 2 of 3: too slow");

  TEvaluationArchive archive(file);
  std::vector<TEvaluation> read;
  archive.ReadEvaluations(search, [&](const TDataVector& p, const TEvaluation& evaluation) {
    EXPECT_EQ(p, point);
    read.push_back(evaluation);
  });
  // Must stop the test on a mismatch, because the lines below index all three entries. They also
  // expect the order in which the evaluations were added.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].Cost, std::nextafter(2.5L, 3.0L));
  EXPECT_EQ(read[0].Host, "node7");
  EXPECT_THAT(read[0].Residuals, ElementsAre(0.5, -1.25));
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(read[1].Cost));
  EXPECT_EQ(read[2].Outcome, TEvaluationOutcome::TimedOut);
  EXPECT_EQ(read[2].Instance, 2);
}

TEST(EvaluationArchive, TheLastSearchesAreThoseOfTheLastRunThatBeganAny) {
  TTempFolder folder("kalibrix-archive");
  TEvaluationArchive archive(folder.File("runs.db"));
  EXPECT_TRUE(archive.LastSearches().empty());
  archive.AddSearch(archive.BeginRun("1", false), Search(1));
  const int64_t run = archive.BeginRun("1", false);
  TArchivedSearch second = Search(5);
  second.Start = 2;
  second.Starts = 2;
  TArchivedSearch first = Search(4);
  first.Starts = 2;
  // Added in reverse, so the expected order, seed 4 before seed 5, has to come from the start
  // number and not from the order of insertion.
  archive.AddSearch(run, second);
  archive.AddSearch(run, first);
  archive.BeginRun("1", true);  // a continuation begins none
  const std::vector<TArchivedSearch> last = archive.LastSearches();
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].Seed, 4u);
  EXPECT_EQ(last[1].Seed, 5u);
  EXPECT_EQ(last[0].Identity(), first.Identity());
  EXPECT_EQ(last[0].Parameters, first.Parameters);
}

TEST(EvaluationArchive, CommitsByItselfWithinTheInterval) {
  TTempFolder folder("kalibrix-archive");
  const std::string file = folder.File("runs.db");
  TEvaluationArchive archive(file, 20ms);
  const int64_t run = archive.BeginRun("1", false);
  // No Flush follows: only the 20 ms interval can bring this evaluation into the file.
  archive.Add({archive.AddSearch(run, Search(1)), run, 0, {1.0L}, TEvaluation{}});
  // The 30 s are an upper bound for a slow machine; the loop ends as soon as the row is visible.
  // The check after it repeats the query, so a timeout shows up as a failure with the count found.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Query(file, "SELECT count(*) FROM evaluations") != "1" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(Query(file, "SELECT count(*) FROM evaluations"), "1");
}

TEST(EvaluationArchive, RefusesWhatIsNoArchiveOfThisVersion) {
  TTempFolder folder("kalibrix-archive");
  const std::string text = folder.File("text.db");
  WriteBytes(text, std::string(2000, 'x'));
  EXPECT_THROW(
      {
        try {
          TEvaluationArchive archive(text);
        } catch (const EInOutError& e) {
          // EXPECT_THROW looks only at the type, so the message is checked here and the exception
          // passed on.
          EXPECT_THAT(e.what(), HasSubstr("is not an SQLite database"));
          throw;
        }
      },
      EInOutError);

  const std::string other = folder.File("other.db");
  const std::string newerSchema = folder.File("newer-schema.db");
  // One database has no schema_version table at all, the other has one that says 2, while the
  // archive writes 1. Both are valid SQLite, so the refusal must come from the schema check.
  for (const auto& [file, sql] : {std::pair{other, "CREATE TABLE t (x)"},
                                  std::pair{newerSchema,
                                            "CREATE TABLE schema_version (version); "
                                            "INSERT INTO schema_version VALUES (2)"}}) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  try {
    TEvaluationArchive archive(other);
    ADD_FAILURE() << "another database was taken";
  } catch (const EInOutError& e) {
    EXPECT_THAT(e.what(), HasSubstr("not an evaluation archive"));
  }
  try {
    TEvaluationArchive archive(newerSchema);
    ADD_FAILURE() << "an archive of a newer schema version was taken";
  } catch (const EInOutError& e) {
    EXPECT_THAT(e.what(), HasSubstr("schema version 2"));
  }
  EXPECT_THROW(TEvaluationArchive archive(folder.Path()), EInOutError);  // a folder
}

TEST(EvaluationArchive, DifferencesNameEachIdentifyingField) {
  const TArchivedSearch archived = Search(3);
  TArchivedSearch now = archived;
  now.MaxEpochs = 500;  // not identifying: a longer search may continue a shorter one
  now.Configuration = "changed";
  EXPECT_TRUE(SearchDifferences(archived, now).empty());
  EXPECT_EQ(archived.Identity(), now.Identity());
  now.Seed = 4;
  now.Parameters = "-2\t3\t x\n0.1\t5\t y";
  // Tabs are shown as blanks and line breaks as "; " to keep each difference on one line. The tab
  // and the blank before x therefore appear as two blanks.
  EXPECT_THAT(SearchDifferences(archived, now),
              ElementsAre("the seed (archive: 3, now: 4)",
                          "the parameters (archive: -2 2  x; 0.1 5  y, now: -2 3  x; 0.1 5  y)"));
  EXPECT_NE(archived.Identity(), now.Identity());
}

TEST(EvaluationArchive, ExactNumberTextReadsBackToTheSameBits) {
  // 1e-4000L lies far below the range of a double, so a detour through double would turn it into
  // zero; 0.1L and a third have no finite binary form and need enough digits.
  for (const long double value : {0.1L, -1.0L / 3.0L, 1e-4000L, 6.02e23L}) {
    const std::string text = ExactNumberText(value);
    EXPECT_EQ(std::strtold(text.c_str(), nullptr), value) << text;
  }
}

}  // namespace
