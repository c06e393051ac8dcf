/*
 * Runs rank 0: it parses the command line, has the workers start their kernels just before the
 * search, and hands the search to RunHeadless. StartWorkers is called through the BeforeSearch
 * hook and turns the worker ranks into the search control's kernel instances; EndWorkers is a
 * separate call that ends them. Both go through OrderAll, which posts one order to each worker and
 * collects the replies under a shared deadline. Vectors of replies are indexed by rank, with slot
 * 0 left empty because rank 0 sends itself nothing. Messages for the user go to stderr with the
 * program's name in front.
 */
#include "mpi/MpiRunner.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "Version.h"
#include "cli/CheckCommand.h"
#include "cli/Runner.h"
#include "cli/RunnerArguments.h"
#include "control/SearchControl.h"
#include "mpi/MpiProtocol.h"
#include "mpi/MpiWorkerKernel.h"

namespace {

const std::string kProgram = "kalibrix-run-mpi: ";

void PrintError(const std::string& text) {
  std::fputs((kProgram + text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string Usage() {
  return "usage: mpirun -np P kalibrix-run-mpi CONFIG.ini [the options of kalibrix-run]\n"
         "Rank 0 runs the search as kalibrix-run does; each of the other P - 1 ranks hosts one\n"
         "kernel instance on its node (so --instances is P - 1).\n\n" +
         RunnerUsage();
}

// The reply to `sequence` from `rank`, skipping late replies to earlier orders; none at the
// deadline.
std::optional<TMpiReply> AwaitReply(TMpiLink& link, int rank, std::uint32_t sequence,
                                    const TDeadline& deadline) {
  // A reply with another number is dropped and the wait goes on under the same deadline. While 7
  // is awaited, a late reply to 5 is read and forgotten, so it cannot be taken for the answer.
  for (;;) {
    const std::optional<TBytes> message = link.Receive(rank, TMpiChannel::Replies, deadline);
    if (!message) return std::nullopt;
    TMpiReply reply = DecodeReply(*message);
    if (reply.Sequence == sequence) return reply;
  }
}

// The same order to every worker; the replies by rank (none where the deadline came first).
std::vector<std::optional<TMpiReply>> OrderAll(TMpiLink& link, int ranks, TMpiRequest request,
                                               std::chrono::milliseconds wait) {
  std::vector<std::uint32_t> sequences(static_cast<std::size_t>(ranks));
  for (int rank = 1; rank < ranks; ++rank) {
    // Each rank gets its own number, kept for matching its reply. All orders are posted before the
    // first reply is awaited, so the workers can carry them out side by side.
    request.Sequence = sequences[rank] = NextSequence();
    link.Post(rank, TMpiChannel::Orders, EncodeRequest(request));
  }
  // One deadline serves all ranks, so the wait does not grow with their number.
  const TDeadline deadline = TDeadline::After(wait);
  std::vector<std::optional<TMpiReply>> replies(static_cast<std::size_t>(ranks));
  for (int rank = 1; rank < ranks; ++rank) {
    replies[rank] = AwaitReply(link, rank, sequences[rank], deadline);
  }
  return replies;
}

std::string WholeSecondsText(std::chrono::milliseconds wait) {
  // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, 2000 ms gives 2 and 1 ms
  // gives 1.
  return std::to_string((wait.count() + 999) / 1000) + " s";
}

// "0.1.0.0 on node1 (ranks 0-4), 0.1.0.1 on node2 (ranks 5-8)", or empty when every rank has the
// same version.
std::string VersionsText(
    const std::map<std::string, std::map<std::string, std::vector<int>>>& versions) {
  // The outer key is the version, so fewer than two entries means that no ranks differ.
  if (versions.size() < 2) return "";
  std::string text;
  for (const auto& [version, nodes] : versions) {
    for (const auto& [node, ranks] : nodes) {
      if (!text.empty()) text += ", ";
      text += "'" + version + "' on " + node + " (rank" + (ranks.size() > 1 ? "s " : " ") +
              RankListText(ranks) + ")";
    }
  }
  return text;
}

void ReportVersions(const std::string& ownNode,
                    const std::vector<std::optional<TMpiReply>>& replies) {
  std::map<std::string, std::map<std::string, std::vector<int>>> programs;
  std::map<std::string, std::map<std::string, std::vector<int>>> kernels;
  // Rank 0 hosts no kernel, so it counts among the programs but not among the kernels.
  programs[ProgramVersion][ownNode].push_back(0);
  for (std::size_t rank = 1; rank < replies.size(); ++rank) {
    // Requires a reply from every worker, as the optional is not tested here. StartWorkers returns
    // before this call when one is missing.
    const TMpiStartReport& report = replies[rank]->Report;
    programs[report.ProgramVersion][report.Node].push_back(static_cast<int>(rank));
    kernels[report.KernelAppVersion][report.Node].push_back(static_cast<int>(rank));
  }
  if (const std::string text = VersionsText(programs); !text.empty()) {
    PrintError("the Kalibrix versions differ between the nodes: " + text);
  }
  if (const std::string text = VersionsText(kernels); !text.empty()) {
    PrintError("the kernel's application versions differ between the nodes: " + text);
  }
}

// "2 kernel instances: node1 (ranks 1-2)"
std::string InstancesText(const std::vector<std::optional<TMpiReply>>& replies) {
  std::vector<std::pair<std::string, std::vector<int>>> nodes;  // in the order of their ranks
  for (std::size_t rank = 1; rank < replies.size(); ++rank) {
    const std::string& node = replies[rank]->Report.Node;
    // A linear search in a vector keeps the nodes in the order of their lowest rank, where a map
    // would sort them by name. Ranks are added in rising order, which RankListText needs to form
    // ranges.
    auto it = std::find_if(nodes.begin(), nodes.end(),
                           [&](const auto& entry) { return entry.first == node; });
    if (it == nodes.end()) it = nodes.insert(nodes.end(), {node, {}});
    it->second.push_back(static_cast<int>(rank));
  }
  // Slot 0 is rank 0, so three replies mean 2 kernel instances.
  std::string text =
      std::to_string(replies.size() - 1) + " kernel instance" + (replies.size() > 2 ? "s" : "");
  if (nodes.size() > 1) text += " on " + std::to_string(nodes.size()) + " nodes";
  text += ":";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    text += std::string(i == 0 ? " " : ", ") + nodes[i].first + " (rank" +
            (nodes[i].second.size() > 1 ? "s " : " ") + RankListText(nodes[i].second) + ")";
  }
  return text;
}

}  // namespace

// Joins runs of consecutive ranks; the input must be in rising order for that. For {1, 2, 3, 4, 7}
// the first pass moves `last` from index 0 to 3 and writes "1-4", and the next starts at index 4
// and adds ", 7". An empty list gives an empty text.
std::string RankListText(const std::vector<int>& ranks) {
  std::string text;
  for (std::size_t i = 0; i < ranks.size();) {
    std::size_t last = i;
    while (last + 1 < ranks.size() && ranks[last + 1] == ranks[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(ranks[i]);
    if (last > i) text += "-" + std::to_string(ranks[last]);
    i = last + 1;
  }
  return text;
}

bool StartWorkers(TMpiLink& link, int ranks, const std::string& node,
                  const TSearchSettings& settings, bool quiet, TSearchControl& control) {
  TMpiRequest request;
  request.Order = TMpiOrder::Start;
  request.Report = true;
  request.Spec.FileName = settings.FileName;
  request.Spec.StaticArguments = settings.StaticArguments;
  request.Spec.Interface = settings.Interface;
  request.Spec.Isolate = true;
  request.Spec.Residuals = NeedsResiduals(settings.SearchAlgorithm);
  const std::vector<std::optional<TMpiReply>> replies =
      OrderAll(link, ranks, request, kWorkerStartWait);

  // The loop goes through all ranks before giving up, so one run names every rank that failed, not
  // just the first.
  bool started = true;
  for (int rank = 1; rank < ranks; ++rank) {
    const std::optional<TMpiReply>& reply = replies[rank];
    if (!reply) {
      PrintError("rank " + std::to_string(rank) + " sent no start-up report within " +
                 WholeSecondsText(kWorkerStartWait));
      started = false;
    } else if (!reply->Ok) {
      PrintError("rank " + std::to_string(rank) + " on " + reply->Report.Node +
                 " cannot start its kernel: " + reply->Text);
      started = false;
    }
  }
  if (!started) return false;

  ReportVersions(node, replies);
  if (!quiet) PrintError(InstancesText(replies));

  std::vector<TMpiStartReport> reports;
  // The empty slot of rank 0 becomes an empty report, so that `reports` can still be indexed by
  // rank.
  for (const std::optional<TMpiReply>& reply : replies) {
    reports.push_back(reply ? reply->Report : TMpiStartReport{});
  }
  // Instance numbers start at 0 and worker ranks at 1: with 5 ranks, instances 0 to 3 are ranks 1
  // to 4. The spec and reports are copied into the function, but the link is held by reference and
  // must outlive its use.
  control.SetKernelInstances(
      [&link, spec = request.Spec, reports](int index) -> std::unique_ptr<TKernel> {
        return std::make_unique<TMpiWorkerKernel>(link, index + 1, spec, reports[index + 1]);
      },
      ranks - 1);
  return true;
}

bool EndWorkers(TMpiLink& link, int ranks, std::chrono::milliseconds grace) {
  TMpiRequest request;
  request.Order = TMpiOrder::Quit;
  request.Grace = grace;
  // A kernel may use up the whole grace before its worker can answer, so the margin for the reply
  // comes on top.
  const std::chrono::milliseconds wait = grace + kWorkerReplyMargin;
  const std::vector<std::optional<TMpiReply>> replies = OrderAll(link, ranks, request, wait);
  std::vector<int> silent;
  for (int rank = 1; rank < ranks; ++rank) {
    // Any reply counts as confirmation, even one with an error, since a worker leaves its loop
    // after Quit whether or not the kernel's shutdown succeeded.
    if (!replies[rank]) silent.push_back(rank);
  }
  if (silent.empty()) return link.Drain(TDeadline::After(kWorkerReplyMargin));
  PrintError(std::string(silent.size() > 1 ? "ranks " : "rank ") + RankListText(silent) +
             " did not end within " + WholeSecondsText(wait) + "; the MPI job is ended");
  return false;
}

int RunRankZero(TMpiLink& link, int ranks, const std::string& node,
                const std::vector<std::string>& words) {
  TRunnerArguments arguments;
  try {
    arguments = ParseRunnerArguments(words);
  } catch (const std::exception& e) {
    PrintError(e.what());
    std::fputs(Usage().c_str(), stderr);
    return reStartFailed;
  }
  if (arguments.Help) {
    std::fputs(Usage().c_str(), stdout);
    return reSearchEnded;
  }
  if (arguments.Version) {
    std::printf("kalibrix-run-mpi %s\n", ProgramVersion);
    return reSearchEnded;
  }
  try {
    // Comes before the count of ranks is tested, so the check command also runs in a job with a
    // single rank.
    if (arguments.Check) return RunCheckCommand(arguments);
    if (ranks < 2) {
      PrintError(
          "the job has 1 rank; it needs at least 2: rank 0 searches and every other rank "
          "hosts a kernel instance (mpirun -np P, P > 1)");
      return reStartFailed;
    }
    // A differing --instances is only reported, and the search goes on with ranks - 1 instances.
    if (arguments.KernelInstances && *arguments.KernelInstances != ranks - 1) {
      PrintError("--instances is not used: the " + std::to_string(ranks - 1) +
                 " ranks besides rank 0 are the kernel instances");
    }
    TRunnerHooks hooks;
    hooks.PlainOutput = true;
    // The hook captures by reference, which holds because the arguments and parameters outlive the
    // RunHeadless call. When StartWorkers fails, its false is passed on as the hook's result.
    hooks.BeforeSearch = [&](const TSearchSettings& settings, TSearchControl& control) {
      return StartWorkers(link, ranks, node, settings, arguments.Quiet, control);
    };
    return RunHeadless(arguments, hooks);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return reStartFailed;
  }
}
