/*
 * Keeps evaluations in an SQLite file and reads them back. Callers put rows in a memory queue
 * under FQueueMutex; a writer thread takes the whole queue, writes it as one transaction under
 * FDatabaseMutex, then publishes the result through counters that Flush waits on. The two mutexes
 * are taken apart from each other, so queueing does not wait for a transaction. Runs, searches and
 * reads use the same handle directly from the caller's thread. A run is begun first, its id goes
 * into its searches, and both ids go into the evaluations.
 */
#include "files/EvaluationArchive.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "model/ExactBits.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

// Version 1. Later versions add to it and say so in schema_version; a reader accepts every
// version up to its own.
constexpr const char* kSchema = R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  program_version TEXT NOT NULL,
  continued INTEGER NOT NULL
);
CREATE TABLE searches (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES runs(id),
  identity TEXT NOT NULL,
  algorithm TEXT NOT NULL,
  direction TEXT NOT NULL,
  seed INTEGER NOT NULL,
  start INTEGER NOT NULL,
  starts INTEGER NOT NULL,
  kernel TEXT NOT NULL,
  parameters TEXT NOT NULL,
  start_point TEXT NOT NULL,
  value_bytes INTEGER NOT NULL,
  max_epochs INTEGER NOT NULL,
  configuration TEXT NOT NULL,
  definition TEXT NOT NULL
);
CREATE TABLE evaluations (
  id INTEGER PRIMARY KEY,
  search_id INTEGER NOT NULL REFERENCES searches(id),
  run_id INTEGER NOT NULL REFERENCES runs(id),
  epoch INTEGER NOT NULL,
  point_text TEXT NOT NULL,
  point BLOB NOT NULL,
  cost REAL,
  cost_bits BLOB,
  outcome TEXT NOT NULL,
  reason TEXT,
  instance INTEGER NOT NULL,
  host TEXT,
  started TEXT NOT NULL,
  seconds REAL NOT NULL,
  residual_count INTEGER,
  residuals BLOB
);
)sql";

// Commit binds these fifteen parameters by position, so a column added or moved here must move
// there too. The id is left out: SQLite gives a new row one more than the largest id, which is why
// ORDER BY id returns rows in the order written.
constexpr const char* kInsert =
    "INSERT INTO evaluations (search_id, run_id, epoch, point_text, point, cost, cost_bits, "
    "outcome, reason, instance, host, started, seconds, residual_count, residuals) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// How long a statement waits for another process that writes to the same archive.
constexpr int kBusyMilliseconds = 10000;

// "2026-12-17T13:26:51.123Z". The text of the second is kept: the rows of a commit mostly share
// it, and formatting a date for every row would cost more than storing it.
class TUtcText {
 public:
  // The result refers to FText and holds only until the next call, which overwrites the digits in
  // place.
  const std::string& Of(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor, not a cast, so that a time before 1970 still gives milliseconds from 0 to 999.
    const auto ms = floor<milliseconds>(when);
    const auto second = floor<seconds>(ms);
    // The empty text is tested as well because FSecond starts at second 0 of 1970, which a real
    // time could equal before anything was formatted.
    if (second != FSecond || FText.empty()) {
      const auto day = floor<days>(second);
      const year_month_day date{day};
      const hh_mm_ss time{second - day};
      char text[40];
      std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000Z",
                    static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                    static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count()));
      FText = text;
      FSecond = second;
    }
    const auto millisecond = static_cast<int>((ms - second).count());
    // The text ends in "000Z", so the milliseconds start four characters from the end: index 20 of
    // 24. For 123 the three digits become 123 / 100 = 1, 123 / 10 % 10 = 2 and 123 % 10 = 3.
    const std::size_t at = FText.size() - 4;
    FText[at] = static_cast<char>('0' + millisecond / 100);
    FText[at + 1] = static_cast<char>('0' + millisecond / 10 % 10);
    FText[at + 2] = static_cast<char>('0' + millisecond % 10);
    return FText;
  }

 private:
  std::chrono::sys_seconds FSecond{};
  std::string FText;
};

// The point as a JSON array, so that SQL can take a coordinate apart (json_extract(point_text,
// '$[0]')); doubles in their shortest text, the exact value being in `point`.
void AppendPointText(std::string& text, const TDataVector& point) {
  text += '[';
  // The shortest text of a double takes at most 24 characters, so the buffer is never too small.
  // to_chars writes no terminating zero; the length comes from result.ptr.
  char number[32];
  for (std::size_t i = 0; i < point.size(); ++i) {
    if (i > 0) text += ',';
    const auto result =
        std::to_chars(number, number + sizeof number, static_cast<double>(point[i]));
    text.append(number, result.ptr);
  }
  text += ']';
}

// FNV-1a over the bytes, modulo 2^64. The cast keeps bytes from 0x80 up from being sign-extended
// where char is signed, which would give another hash on another platform. The result is stored in
// archives, so a change here would give equal searches unequal identities.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // NULL becomes an empty string. The length is asked for after the text, so it counts the bytes
  // of that text, and zeros inside it are kept.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

// The reverse of the loop in Commit that appends each coordinate's exact bits. The count comes
// from the BLOB's size: three times kExtendedBytes gives three coordinates, and an empty BLOB an
// empty point.
TDataVector ColumnPoint(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  TDataVector point(size / kExtendedBytes);
  for (std::size_t i = 0; i < point.size(); ++i)
    point[i] = FromExactBits(bytes + i * kExtendedBytes);
  return point;
}

// Reads the evaluation columns that follow `first`: point, outcome, cost_bits, reason, instance,
// host, seconds, residuals.
TEvaluation ColumnEvaluation(sqlite3_stmt* statement, int first) {
  // Column `first` itself, the point, is left to the caller, who reads it with ColumnPoint. The
  // start time is not among the columns, so Started stays as a new TEvaluation has it.
  TEvaluation evaluation;
  EvaluationOutcomeFromText(ColumnText(statement, first + 1), evaluation.Outcome);
  // NULL has zero bytes, so an evaluation stored without a cost keeps the default Cost. The exact
  // bits are read rather than the `cost` column, which is rounded to double.
  if (sqlite3_column_bytes(statement, first + 2) == static_cast<int>(kExtendedBytes)) {
    evaluation.Cost = FromExactBits(sqlite3_column_blob(statement, first + 2));
  }
  evaluation.Reason = ColumnText(statement, first + 3);
  evaluation.Instance = sqlite3_column_int(statement, first + 4);
  evaluation.Host = ColumnText(statement, first + 5);
  evaluation.Seconds = sqlite3_column_double(statement, first + 6);
  const auto* residuals = static_cast<const char*>(sqlite3_column_blob(statement, first + 7));
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, first + 7));
  // Sized from the BLOB, not from residual_count. The copy is skipped for a null pointer, which
  // memcpy may not be given even for zero bytes, and it needs no alignment of SQLite's memory.
  evaluation.Residuals.resize(bytes / sizeof(double));
  if (residuals)
    std::memcpy(evaluation.Residuals.data(), residuals,
                evaluation.Residuals.size() * sizeof(double));
  return evaluation;
}

// ColumnEvaluation finds these by their distance from the first one, so the order here and the
// offsets there must change together.
constexpr const char* kEvaluationColumns =
    "point, outcome, cost_bits, reason, instance, host, seconds, residuals";

// In the order of ColumnSearch's indexes, 0 to 12. The identity is not read back, since
// TArchivedSearch computes it from the other fields.
constexpr const char* kSearchColumns =
    "id, algorithm, direction, seed, start, starts, kernel, parameters, start_point, "
    "value_bytes, max_epochs, configuration, definition";

TArchivedSearch ColumnSearch(sqlite3_stmt* statement) {
  TArchivedSearch search;
  search.Id = sqlite3_column_int64(statement, 0);
  search.Algorithm = ColumnText(statement, 1);
  search.Direction = ColumnText(statement, 2);
  search.Seed = static_cast<uint32_t>(sqlite3_column_int64(statement, 3));
  search.Start = sqlite3_column_int(statement, 4);
  search.Starts = sqlite3_column_int(statement, 5);
  search.Kernel = ColumnText(statement, 6);
  search.Parameters = ColumnText(statement, 7);
  search.StartPoint = ColumnText(statement, 8);
  search.ValueBytes = sqlite3_column_int(statement, 9);
  search.MaxEpochs = sqlite3_column_int(statement, 10);
  search.Configuration = ColumnText(statement, 11);
  search.Definition = ColumnText(statement, 12);
  return search;
}

}  // namespace

// --- the search's identity ----------------------------------------------------------------------

std::string ExactNumberText(long double value) {
  // Without a format or precision, to_chars picks the shortest text that reads back to the same
  // long double: 0.1L gives "0.1", while a double 0.1 widened to a longer format needs more
  // digits.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Hashes the nine identifying fields; the id, MaxEpochs, Configuration and Definition stay out, so
// changing them leaves the identity the same.
std::string TArchivedSearch::Identity() const {
  // Keeps neighbouring fields apart: without it, start 1 of 12 and start 11 of 2 would both
  // contribute "112" and hash alike.
  const char separator = '\x1f';
  const std::string fields = Algorithm + separator + Direction + separator + std::to_string(Seed) +
                             separator + std::to_string(Start) + separator +
                             std::to_string(Starts) + separator + Kernel + separator + Parameters +
                             separator + StartPoint + separator + std::to_string(ValueBytes);
  // Sixteen digits, padded with leading zeros, and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a(fields)));
  return text;
}

// Compares the fields themselves, not their hashes, so that the message can name what changed. It
// covers the same nine fields as Identity; one added there belongs here too.
std::vector<std::string> SearchDifferences(const TArchivedSearch& archived,
                                           const TArchivedSearch& now) {
  std::vector<std::string> differences;
  const auto compare = [&](const char* what, const std::string& was, const std::string& is) {
    if (was != is) {
      differences.push_back(std::string(what) + " (archive: " + (was.empty() ? "none" : was) +
                            ", now: " + (is.empty() ? "none" : is) + ")");
    }
  };
  // Line breaks of the parameters as "; ", so that the message stays one line.
  const auto oneLine = [](std::string text) {
    std::string line;
    for (const char c : text) {
      if (c == '\n') {
        line += "; ";
      } else {
        line += c == '\t' ? ' ' : c;
      }
    }
    return line;
  };
  compare("the algorithm", archived.Algorithm, now.Algorithm);
  compare("the search direction", archived.Direction, now.Direction);
  compare("the seed", std::to_string(archived.Seed), std::to_string(now.Seed));
  compare("the start", std::to_string(archived.Start), std::to_string(now.Start));
  compare("the number of starts", std::to_string(archived.Starts), std::to_string(now.Starts));
  compare("the kernel", archived.Kernel, now.Kernel);
  compare("the parameters", oneLine(archived.Parameters), oneLine(now.Parameters));
  // An empty start point against the two lines "1" and "2" reads "the start point (archive: none,
  // now: 1; 2)".
  compare("the start point", oneLine(archived.StartPoint), oneLine(now.StartPoint));
  compare("the number format (bytes per number)", std::to_string(archived.ValueBytes),
          std::to_string(now.ValueBytes));
  return differences;
}

// --- the database ---------------------------------------------------------------------------

void TEvaluationArchive::TDatabaseCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// The result can be ignored: it only repeats the error of the statement's last step. FInsert is
// declared after FDatabase, so it is finalised before the handle is closed.
void TEvaluationArchive::TStatementFinalizer::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

// An interval of zero or less becomes 1 ms; otherwise the writer's timed wait would return at once
// and the loop would spin.
TEvaluationArchive::TEvaluationArchive(const std::string& path,
                                       std::chrono::milliseconds commitInterval)
    : FFileName(path), FCommitInterval(std::max(commitInterval, std::chrono::milliseconds(1))) {
  // The rules of every file Kalibrix writes: a regular file, not reached through another user's
  // symbolic link; a missing one is created empty, which SQLite takes as a new database.
  TFile::OpenForWriting(path, TWriteOpen::Create).Close();
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Owned before the result is checked: SQLite usually hands out a handle even when opening fails,
  // which must be closed and which holds the message Fail reads.
  FDatabase.reset(db);
  if (opened != SQLITE_OK) Fail("cannot be opened");
  // Set before the first statement, so that the switch to the write-ahead log and the schema
  // transaction already wait for other processes.
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  sqlite3_extended_result_codes(db, 1);
  // Must precede the next line: the INSERT can only be prepared once the evaluations table exists.
  CreateOrCheckSchema();
  FInsert = Prepare(kInsert);
  // Last, because the writer uses the handle and FInsert. If an earlier step throws, no thread is
  // running yet; destroying a joinable std::thread would end the process.
  FWriter = std::thread([this] { WriteLoop(); });
}

TEvaluationArchive::~TEvaluationArchive() {
  {
    std::lock_guard lock(FQueueMutex);
    // Set under the mutex the writer waits with, so the change cannot fall between its test of the
    // flag and its going to sleep, where the notification would be lost.
    FStopping = true;
  }
  FWake.notify_all();
  // Waits while WriteLoop commits the remaining queue or fails its last try; only then may the
  // members it uses be destroyed.
  FWriter.join();
}

// Reads the handle's most recent error, so it has to be called before any other SQLite call on the
// handle replaces that message. The handle is null only when SQLite could not allocate one.
void TEvaluationArchive::Fail(const std::string& what) {
  const char* reason = FDatabase ? sqlite3_errmsg(FDatabase.get()) : "out of memory";
  throw EInOutError("The evaluation archive \"" + FFileName + "\" " + what + ": " + reason);
}

void TEvaluationArchive::Execute(const char* sql) {
  // sqlite3_exec runs statements separated by semicolons in turn and stops at the first error, so
  // the whole of kSchema fits in one call.
  if (sqlite3_exec(FDatabase.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot be written");
  }
}

// SQLite keeps its own copy of the SQL, so callers may pass the c_str() of a temporary. Only the
// first statement of the text is compiled.
TEvaluationArchive::TStatement TEvaluationArchive::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(FDatabase.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    Fail("cannot be read");
  }
  return TStatement(statement);
}

void TEvaluationArchive::CreateOrCheckSchema() {
  // Write-ahead log: a commit is one append, readers (sqlite3, Python, R) never block the
  // search, and a killed process leaves the database whole. FULL syncs the log at each commit,
  // once a second at most, so a power cut too loses no more than that.
  {
    // Reading the first page finds a file that is not a database.
    sqlite3_stmt* mode = nullptr;
    const bool read = sqlite3_prepare_v2(FDatabase.get(), "PRAGMA journal_mode=WAL", -1, &mode,
                                         nullptr) == SQLITE_OK &&
                      sqlite3_step(mode) == SQLITE_ROW;
    // Takes ownership before the check, so the statement is finalised when Fail throws as well.
    const TStatement finalizer(mode);
    if (!read) Fail("is not an SQLite database of evaluations");
  }
  Execute("PRAGMA synchronous=FULL");
  std::lock_guard lock(FDatabaseMutex);
  // Takes the write lock before the tables are counted. Two processes opening the same new file
  // thus cannot both find it empty: the second waits, then counts the tables the first has made.
  Execute("BEGIN IMMEDIATE");
  try {
    TStatement tables = Prepare("SELECT count(*) FROM sqlite_master");
    sqlite3_step(tables.get());
    const int count = sqlite3_column_int(tables.get(), 0);
    tables.reset();
    if (count == 0) {
      Execute(kSchema);
      Execute(
          ("INSERT INTO schema_version VALUES (" + std::to_string(SchemaVersion) + ")").c_str());
    } else {
      // The highest number decides when there are several rows. An aggregate returns one row
      // whatever the table holds, so anything but a row is an error.
      TStatement version = Prepare("SELECT max(version) FROM schema_version");
      if (sqlite3_step(version.get()) != SQLITE_ROW) Fail("cannot be read");
      const int found = sqlite3_column_int(version.get(), 0);
      // With SchemaVersion 1, a file that says 2 is refused and one that says 1 is accepted.
      if (found > SchemaVersion) {
        throw EInOutError("The evaluation archive \"" + FFileName + "\" has schema version " +
                          std::to_string(found) +
                          ", written by a later Kalibrix; this one reads "
                          "versions up to " +
                          std::to_string(SchemaVersion) + ".");
      }
    }
    Execute("COMMIT");
  } catch (const EKalibrixError& e) {
    // The exception already holds its text, so this call cannot overwrite the reason. Its own
    // result does not matter: the first error is the one to report.
    sqlite3_exec(FDatabase.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    const std::string message = e.what();
    // Another database has no schema_version table to prepare a statement on.
    if (message.find("no such table") != std::string::npos) {
      throw EInOutError("\"" + FFileName +
                        "\" is an SQLite database, but not an evaluation "
                        "archive of Kalibrix (it has no schema_version table).");
    }
    throw;
  }
}

int64_t TEvaluationArchive::BeginRun(const std::string& programVersion, bool continued) {
  std::lock_guard lock(FDatabaseMutex);
  TStatement insert =
      Prepare("INSERT INTO runs (started, program_version, continued) VALUES (?, ?, ?)");
  // The TUtcText is a temporary and its text dies with it at the end of this line, hence a copy
  // and not a reference.
  const std::string started = TUtcText().Of(std::chrono::system_clock::now());
  sqlite3_bind_text(insert.get(), 1, started.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(insert.get(), 2, programVersion.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(insert.get(), 3, continued ? 1 : 0);
  if (sqlite3_step(insert.get()) != SQLITE_DONE) Fail("cannot be written");
  // The row id belongs to the connection, which the writer thread also inserts on. It must be read
  // while the mutex is still held, or it could be an evaluation's id.
  return sqlite3_last_insert_rowid(FDatabase.get());
}

int64_t TEvaluationArchive::AddSearch(int64_t run, const TArchivedSearch& search) {
  std::lock_guard lock(FDatabaseMutex);
  TStatement insert = Prepare(
      "INSERT INTO searches (run_id, identity, algorithm, direction, seed, start, starts, kernel, "
      "parameters, start_point, value_bytes, max_epochs, configuration, definition) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* s = insert.get();
  // Parameters 1 to 14 follow the column list above.
  const std::string identity = search.Identity();
  sqlite3_bind_int64(s, 1, run);
  sqlite3_bind_text(s, 2, identity.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 3, search.Algorithm.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 4, search.Direction.c_str(), -1, SQLITE_TRANSIENT);
  // Bound as 64 bits because the seed is unsigned: 4000000000 as a 32-bit int would be stored as
  // -294967296.
  sqlite3_bind_int64(s, 5, search.Seed);
  sqlite3_bind_int(s, 6, search.Start);
  sqlite3_bind_int(s, 7, search.Starts);
  sqlite3_bind_text(s, 8, search.Kernel.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 9, search.Parameters.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 10, search.StartPoint.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 11, search.ValueBytes);
  sqlite3_bind_int(s, 12, search.MaxEpochs);
  sqlite3_bind_text(s, 13, search.Configuration.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 14, search.Definition.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s) != SQLITE_DONE) Fail("cannot be written");
  return sqlite3_last_insert_rowid(FDatabase.get());
}

std::vector<TArchivedSearch> TEvaluationArchive::LastSearches() {
  std::lock_guard lock(FDatabaseMutex);
  // The maximum is taken over searches, not runs, so a run that has begun no search yet does not
  // hide the one before it. Without any searches the maximum is NULL, which equals nothing, and
  // the list is empty.
  TStatement select = Prepare(
      (std::string("SELECT ") + kSearchColumns +
       " FROM searches WHERE run_id = (SELECT max(run_id) FROM searches) ORDER BY start, id")
          .c_str());
  std::vector<TArchivedSearch> searches;
  while (sqlite3_step(select.get()) == SQLITE_ROW) searches.push_back(ColumnSearch(select.get()));
  return searches;
}

std::vector<TArchivedSearch> TEvaluationArchive::Searches() {
  std::lock_guard lock(FDatabaseMutex);
  TStatement select =
      Prepare((std::string("SELECT ") + kSearchColumns + " FROM searches ORDER BY id").c_str());
  std::vector<TArchivedSearch> searches;
  while (sqlite3_step(select.get()) == SQLITE_ROW) searches.push_back(ColumnSearch(select.get()));
  return searches;
}

// Sees committed rows only; queued ones need a Flush first. `each` runs with FDatabaseMutex held,
// so it must not call a method that takes that mutex, nor Flush, whose commit by the writer would
// wait for this read to end. Add takes only the queue's mutex.
void TEvaluationArchive::ReadEvaluations(
    int64_t search, const std::function<void(const TDataVector&, const TEvaluation&)>& each) {
  std::lock_guard lock(FDatabaseMutex);
  TStatement select = Prepare((std::string("SELECT ") + kEvaluationColumns +
                               " FROM evaluations WHERE search_id = ? ORDER BY id")
                                  .c_str());
  sqlite3_bind_int64(select.get(), 1, search);
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    each(ColumnPoint(select.get(), 0), ColumnEvaluation(select.get(), 0));
  }
  // The loop ends on an error as well as after the last row; only SQLITE_DONE means that
  // everything was delivered.
  if (step != SQLITE_DONE) Fail("cannot be read");
}

void TEvaluationArchive::ReadAll(const std::function<void(const TArchivedEvaluation&)>& each) {
  std::lock_guard lock(FDatabaseMutex);
  TStatement select = Prepare((std::string("SELECT search_id, run_id, epoch, ") +
                               kEvaluationColumns + " FROM evaluations ORDER BY id")
                                  .c_str());
  int step = SQLITE_ROW;
  // One object serves all rows, so `each` must copy what it wants to keep after it returns.
  TArchivedEvaluation row;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    row.Search = sqlite3_column_int64(select.get(), 0);
    row.Run = sqlite3_column_int64(select.get(), 1);
    row.Epoch = sqlite3_column_int(select.get(), 2);
    // Three columns precede kEvaluationColumns here, so the point is column 3, and
    // ColumnEvaluation counts from there.
    row.Point = ColumnPoint(select.get(), 3);
    row.Evaluation = ColumnEvaluation(select.get(), 3);
    each(row);
  }
  if (step != SQLITE_DONE) Fail("cannot be read");
}

// --- writing ------------------------------------------------------------------------------------

void TEvaluationArchive::Add(TArchivedEvaluation evaluation) {
  // A round of one, so that AddRound is the only place that fills the queue and counts.
  std::vector<TArchivedEvaluation> one;
  one.push_back(std::move(evaluation));
  AddRound(std::move(one));
}

// The whole round enters under one lock and the writer takes the whole queue under the same lock,
// so a round is never split between two commits. The writer is not woken: rows gather until its
// interval ends or a Flush asks.
void TEvaluationArchive::AddRound(std::vector<TArchivedEvaluation> evaluations) {
  std::lock_guard lock(FQueueMutex);
  std::move(evaluations.begin(), evaluations.end(), std::back_inserter(FQueue));
  FAdded += evaluations.size();
}

bool TEvaluationArchive::Flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(FQueueMutex);
  // Fixes the goal at the time of the call. With 120 added and 100 written it waits for 120; five
  // more added meanwhile by another thread do not prolong the wait.
  const uint64_t target = FAdded;
  if (FWritten >= target) return true;
  // Several calls may wait at once, so the mark is only ever raised. It stays after a deadline has
  // passed, and the writer goes on towards it.
  FFlushTo = std::max(FFlushTo, target);
  // Without this count, an error left by an earlier commit would end the wait before a new try was
  // made.
  const uint64_t attempts = FAttempts;
  FWake.notify_all();
  // Done once a commit after the call has written them, or has failed.
  FCommitted.wait_until(lock, deadline, [&] {
    return FWritten >= target || (FAttempts > attempts && !FLastError.empty());
  });
  return FWritten >= target;
}

std::size_t TEvaluationArchive::Pending() const {
  std::lock_guard lock(FQueueMutex);
  // Counts the batch being committed too, which has left FQueue but is not yet in FWritten.
  return static_cast<std::size_t>(FAdded - FWritten);
}

std::string TEvaluationArchive::LastError() const {
  std::lock_guard lock(FQueueMutex);
  return FLastError;
}

// Holds FQueueMutex except while waiting and during Commit. Once stopping, it goes round until the
// queue is empty or a commit fails.
void TEvaluationArchive::WriteLoop() {
  std::vector<TArchivedEvaluation> batch;
  std::unique_lock lock(FQueueMutex);
  for (;;) {
    // Also goes on when the interval is over with neither condition true; that is the regular
    // commit.
    FWake.wait_for(lock, FCommitInterval, [&] { return FStopping || FFlushTo > FWritten; });
    if (FQueue.empty()) {
      if (FStopping) return;
      continue;
    }
    // Leaves the queue with the cleared batch's memory. The lock is then given up, so Add does not
    // wait for the disk.
    batch.swap(FQueue);
    lock.unlock();
    std::string error;
    try {
      Commit(batch);
    } catch (const std::exception& e) {
      // Kept as text, since an exception that leaves a thread's function ends the process.
      error = e.what();
    }
    lock.lock();
    // The counters and the error change under one lock, so a waiting Flush sees the whole outcome
    // of a try.
    ++FAttempts;
    if (error.empty()) {
      FWritten += batch.size();
      FLastError.clear();
    } else {
      // Kept, in order, for the next try: nothing is dropped while the program runs.
      FLastError = error;
      // Older rows first: a failed batch of rows 1 and 2 with row 3 queued since becomes 1, 2, 3
      // and is swapped back as the queue.
      std::move(FQueue.begin(), FQueue.end(), std::back_inserter(batch));
      FQueue.swap(batch);
    }
    batch.clear();
    FCommitted.notify_all();
    // A Flush that is still unmet keeps the condition at the top of the loop true, so after a
    // failure that wait would return at once. This one ends early only for stopping.
    if (!error.empty()) {
      if (FStopping) return;  // the last try of a closing archive
      // A full disk or a locked file: a second before the next try, not a busy loop.
      FWake.wait_for(lock, FCommitInterval, [&] { return FStopping; });
    }
  }
}

void TEvaluationArchive::Commit(const std::vector<TArchivedEvaluation>& batch) {
  std::lock_guard lock(FDatabaseMutex);
  // Outside the try block: when it fails, no transaction has begun and there is nothing to roll
  // back.
  Execute("BEGIN IMMEDIATE");
  sqlite3_stmt* s = FInsert.get();
  // Declared outside the loop to use their memory again, and because SQLITE_STATIC makes SQLite
  // read them in place: they must stay unchanged until the row's step is done.
  std::string pointText;
  std::string pointBits;
  std::string costBits;
  TUtcText utc;
  try {
    for (const TArchivedEvaluation& row : batch) {
      const TEvaluation& evaluation = row.Evaluation;
      pointText.clear();
      AppendPointText(pointText, row.Point);
      pointBits.clear();
      for (const long double value : row.Point) AppendExactBits(pointBits, value);
      const std::string& started = utc.Of(evaluation.Started);
      const std::string_view outcome = EvaluationOutcomeText(evaluation.Outcome);
      sqlite3_bind_int64(s, 1, row.Search);
      sqlite3_bind_int64(s, 2, row.Run);
      sqlite3_bind_int(s, 3, row.Epoch);
      sqlite3_bind_text(s, 4, pointText.data(), static_cast<int>(pointText.size()), SQLITE_STATIC);
      // data() of an empty std::string is not null, so a point without coordinates is stored as an
      // empty BLOB rather than as NULL, which the column refuses.
      sqlite3_bind_blob(s, 5, pointBits.data(), static_cast<int>(pointBits.size()), SQLITE_STATIC);
      if (evaluation.Ok()) {
        costBits.clear();
        AppendExactBits(costBits, evaluation.Cost);
        // Not a number is NULL in an SQLite column of reals; cost_bits keeps it exactly.
        sqlite3_bind_double(s, 6, static_cast<double>(evaluation.Cost));
        sqlite3_bind_blob(s, 7, costBits.data(), static_cast<int>(costBits.size()), SQLITE_STATIC);
      } else {
        sqlite3_bind_null(s, 6);
        sqlite3_bind_null(s, 7);
      }
      sqlite3_bind_text(s, 8, outcome.data(), static_cast<int>(outcome.size()), SQLITE_STATIC);
      // Empty texts are stored as NULL, which ColumnText reads back as empty.
      if (evaluation.Reason.empty()) {
        sqlite3_bind_null(s, 9);
      } else {
        sqlite3_bind_text(s, 9, evaluation.Reason.data(),
                          static_cast<int>(evaluation.Reason.size()), SQLITE_STATIC);
      }
      sqlite3_bind_int(s, 10, evaluation.Instance);
      if (evaluation.Host.empty()) {
        sqlite3_bind_null(s, 11);
      } else {
        sqlite3_bind_text(s, 11, evaluation.Host.data(), static_cast<int>(evaluation.Host.size()),
                          SQLITE_STATIC);
      }
      sqlite3_bind_text(s, 12, started.data(), static_cast<int>(started.size()), SQLITE_STATIC);
      sqlite3_bind_double(s, 13, evaluation.Seconds);
      if (evaluation.Residuals.empty()) {
        sqlite3_bind_null(s, 14);
        sqlite3_bind_null(s, 15);
      } else {
        sqlite3_bind_int64(s, 14, static_cast<int64_t>(evaluation.Residuals.size()));
        sqlite3_bind_blob(s, 15, evaluation.Residuals.data(),
                          static_cast<int>(evaluation.Residuals.size() * sizeof(double)),
                          SQLITE_STATIC);
      }
      if (sqlite3_step(s) != SQLITE_DONE) Fail("cannot be written");
      // A statement must be reset before it is bound again, but its bindings survive the reset.
      // That is why every branch above binds NULL explicitly: a skipped parameter would repeat the
      // previous row's value.
      sqlite3_reset(s);
    }
    Execute("COMMIT");
  } catch (...) {
    // Ends the failed statement before the rollback. Its bindings still point at this call's
    // buffers, but the next Commit binds all fifteen anew before it steps.
    sqlite3_reset(s);
    sqlite3_exec(FDatabase.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}
