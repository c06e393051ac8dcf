#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "control/SearchSettings.h"
#include "mpi/MpiLink.h"

class TSearchControl;

// kalibrix-run-mpi's rank 0: reads the command line and the configuration and runs the search
// exactly as kalibrix-run does (its options, output and exit statuses), with the P - 1 worker
// ranks as its kernel instances. `ranks` is P, `node` rank 0's node. The workers are left
// waiting for their next order (EndWorkers).
int RunRankZero(TMpiLink& link, int ranks, const std::string& node,
                const std::vector<std::string>& arguments);

// The start-up check, before the search: every worker starts the configuration's kernel and
// reports its node, its Kalibrix version and its kernel's version, or why it cannot. Versions
// that differ between nodes are reported. On success the workers' instances become the search
// control's kernel instances; otherwise each failed rank has been named on stderr with its node
// and the reason, and the result is false.
bool StartWorkers(TMpiLink& link, int ranks, const std::string& node,
                  const TSearchSettings& settings, bool quiet, TSearchControl& control);

// Tells every worker to end its kernel (with `grace`) and itself, and waits for all of them;
// false (after naming them on stderr) when some did not confirm in time.
bool EndWorkers(TMpiLink& link, int ranks, std::chrono::milliseconds grace);

// "1-4, 7"
std::string RankListText(const std::vector<int>& ranks);
