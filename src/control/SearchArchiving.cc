/*
 * Turns a search's settings and setup into the record the evaluation archive keeps, and uses that
 * record both to begin and to continue a search. A new search gets a run and one record per start.
 * A continuation first copies the archived seed and start point into the setup, because the
 * descriptions are built from it, then describes each start again and compares the result with its
 * archived record. Both paths must therefore build their records with DescribeSearch.
 */
#include "control/SearchArchiving.h"

#include <algorithm>
#include <charconv>

#include "files/FileImport.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

// More than any definition file a person writes; the archive keeps it whole.
constexpr std::size_t kMaxDefinitionBytes = std::size_t{16} << 20;

// The separator goes in only once there is text, so no newline trails and no ranges give an empty
// string.
std::string ParametersText(const TParametersRange& ranges) {
  std::string text;
  for (const TParameterRange& range : ranges) {
    if (!text.empty()) text += '\n';
    text += ExactNumberText(range.LowerBound) + '\t' + ExactNumberText(range.UpperBound) + '\t' +
            range.Name;
  }
  return text;
}

std::string PointText(const TDataVector& point) {
  std::string text;
  for (const long double coordinate : point) {
    if (!text.empty()) text += '\t';
    text += ExactNumberText(coordinate);
  }
  return text;
}

// Reads what PointText wrote; empty text gives an empty point. For "1\t2.5" the first field ends
// at 1, the next starts at 2 and ends at the text's size, 5, and the loop stops at 6.
TDataVector PointFromText(const std::string& text) {
  TDataVector point;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t tab = std::min(text.find('\t', at), text.size());
    long double coordinate = 0.0L;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + tab, coordinate);
    // from_chars stops quietly at the first character it cannot use, so the end is compared too:
    // "1x" is refused instead of read as 1.
    if (error != std::errc() || end != text.data() + tab) {
      throw EConvertError("The archive's start point " + QuotedInput(text) +
                          " is not a list of numbers.");
    }
    point.push_back(coordinate);
    at = tab + 1;
  }
  return point;
}

std::string KernelText(const TSearchSettings& settings) {
  std::string text = KernelInterfaceToText(settings.Interface) + " " + settings.FileName;
  // A library's arguments stay out of the text even when set, so changing them does not alter its
  // description.
  if (settings.Interface == ikNamedPipe && !settings.StaticArguments.empty()) {
    text += " " + settings.StaticArguments;
  }
  return text;
}

}  // namespace

TArchivedSearch DescribeSearch(const TSearchSettings& settings, const TSearchSetup& setup,
                               int start, const std::string& configuration,
                               const std::string& definition) {
  TArchivedSearch search;
  search.Algorithm = SearchAlgorithmText(setup.Algorithm);
  search.Direction = SearchDirectionText(setup.Minimise ? sdMinimise : sdMaximise);
  // Start 1 uses the setup's seed itself; with seed 10, start 3 gets 12.
  search.Seed = setup.Seed + static_cast<uint32_t>(start - 1);
  search.Start = start;
  search.Starts = settings.Parallel.Starts;
  search.Kernel = KernelText(settings);
  search.Parameters = ParametersText(setup.Ranges);
  search.StartPoint = PointText(setup.StartPoint);
  search.MaxEpochs = setup.MaxEpochs;
  search.Configuration = configuration;
  search.Definition = definition;
  return search;
}

void OpenSearchArchive(const TSearchSettings& settings, TSearchSetup& setup, int starts,
                       bool continuing, std::optional<uint32_t> seed, bool resumed,
                       const std::string& configuration, const std::string& programVersion,
                       std::chrono::milliseconds commitInterval) {
  const std::string& fileName = settings.Economy.Archive;
  auto archive = std::make_shared<TEvaluationArchive>(fileName, commitInterval);
  const std::string definition =
      ReadWholeFile(settings.ParamDefinitionFileName, kMaxDefinitionBytes);
  TSearchArchive& use = setup.Archive;
  use.File = archive;
  use.Continue = continuing;
  use.Searches.clear();
  if (!continuing) {
    use.Run = archive->BeginRun(programVersion, false);
    for (int start = 1; start <= starts; ++start) {
      use.Searches.push_back(archive->AddSearch(
          use.Run, DescribeSearch(settings, setup, start, configuration, definition)));
    }
    return;
  }
  const std::vector<TArchivedSearch> last = archive->LastSearches();
  if (last.empty()) {
    throw EKalibrixError("The evaluation archive \"" + fileName +
                         "\" holds no search to continue: start the search first.");
  }
  // The first record stands for start 1, whose seed has no offset, so it serves as the base for
  // every start.
  setup.Seed = seed ? *seed : last.front().Seed;
  if (!resumed) setup.StartPoint = PointFromText(last.front().StartPoint);
  for (int start = 1; start <= starts; ++start) {
    const TArchivedSearch now = DescribeSearch(settings, setup, start, configuration, definition);
    // With more starts than archived records, the extra ones are compared with a blank record
    // instead of reading past the end.
    const auto archived = static_cast<std::size_t>(start - 1) < last.size()
                              ? last[static_cast<std::size_t>(start - 1)]
                              : TArchivedSearch{};
    std::vector<std::string> differences = SearchDifferences(archived, now);
    if (differences.empty()) {
      use.Searches.push_back(archived.Id);
      continue;
    }
    std::string message = "Cannot continue the search of the evaluation archive \"" + fileName +
                          "\": the configuration describes another search. It differs in ";
    for (std::size_t i = 0; i < differences.size(); ++i) {
      // Three differences read "a, b and c".
      message += (i == 0 ? "" : i + 1 == differences.size() ? " and " : ", ") + differences[i];
    }
    throw EKalibrixError(message +
                         ". Continue with the settings the archive was made with, or "
                         "start a new search.");
  }
  // The run begins only after every start has matched, so a refused continuation adds none; the
  // archived searches' ids are reused.
  use.Run = archive->BeginRun(programVersion, true);
}
