#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "control/SearchSettings.h"
#include "files/EvaluationArchive.h"
#include "solver/SearchSetup.h"

// The evaluation archive's side of starting a search.

// Start `start` (1-based) of a search as the archive describes it. configuration and
// definition: the texts of the files, for the record.
TArchivedSearch DescribeSearch(const TSearchSettings& settings, const TSearchSetup& setup,
                               int start, const std::string& configuration,
                               const std::string& definition);

// Opens the archive the settings name and fills setup.Archive. A new search adds its starts'
// searches. A continuation goes on with the searches the archive holds last: their seed (unless
// `seed` is given) and start point (unless `resumed`) go into `setup`, and it is refused, with
// an EKalibrixError naming what differs, when the configuration and definition file describe
// another search. Raises EInOutError when the archive cannot be used.
void OpenSearchArchive(const TSearchSettings& settings, TSearchSetup& setup, int starts,
                       bool continuing, std::optional<uint32_t> seed, bool resumed,
                       const std::string& configuration, const std::string& programVersion,
                       std::chrono::milliseconds commitInterval);
