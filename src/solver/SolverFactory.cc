/*
 * Maps a run-time algorithm number to one of three solver classes and hands the new object back as
 * a TSolver the caller owns. There are two parallel entry points: one passes on a kernel file with
 * its arguments and interface kind, the other takes parameter ranges and a cost function held in
 * this process. Both use the same numbering and end in the same error for a number they don't
 * know, so a new algorithm needs a case in each switch and a mention in the error text.
 */
#include "solver/SolverFactory.h"

#include "platform/Errors.h"
#include "solver/NelderMeadSolver.h"
#include "solver/NumGradientDescentSolver.h"
#include "solver/SimulatedAnnealingNMSolver.h"

namespace {

// Marked noreturn because both factories end with this call and have no return statement after it;
// it must leave by throwing.
[[noreturn]] void UnknownAlgorithm(int32_t algorithm) {
  throw ERangeError("Unknown search algorithm " + std::to_string(algorithm) +
                    "; choose 0 (numerical gradient descent), 1 (Nelder-Mead) or 2 (simulated "
                    "annealing).");
}

}  // namespace

std::unique_ptr<TSolver> CreateSolver(int32_t algorithm, const std::string& kernelFileName,
                                      const std::string& staticArguments,
                                      TKernelInterface kernelInterface,
                                      const std::string& paramDefinitionFileName,
                                      const std::string& resultFileName,
                                      const std::string& appVersion, TMainWindowLink* mainWindow) {
  // There is no default case: a number such as 3 or -1 matches nothing, drops out of the switch
  // and reaches the error call below it.
  switch (algorithm) {
    case 0:
      return std::make_unique<TNumGradientDescentSolver>(kernelFileName, staticArguments,
                                                         kernelInterface, paramDefinitionFileName,
                                                         resultFileName, appVersion, mainWindow);
    case 1:
      return std::make_unique<TNelderMeadSolver>(kernelFileName, staticArguments, kernelInterface,
                                                 paramDefinitionFileName, resultFileName,
                                                 appVersion, mainWindow);
    case 2:
      return std::make_unique<TSimulatedAnnealingNMSolver>(kernelFileName, staticArguments,
                                                           kernelInterface, paramDefinitionFileName,
                                                           resultFileName, appVersion, mainWindow);
  }
  UnknownAlgorithm(algorithm);
}

std::unique_ptr<TSolver> CreateSolverInProcess(int32_t algorithm, const TParametersRange& ranges,
                                               TCostFunction costFunction,
                                               const std::string& resultFileName,
                                               const std::string& appVersion,
                                               TMainWindowLink* mainWindow) {
  // The cost function arrives by value and is moved on into the solver. At most one case runs, so
  // it is moved from at most once.
  switch (algorithm) {
    case 0:
      return std::make_unique<TNumGradientDescentSolver>(ranges, std::move(costFunction),
                                                         resultFileName, appVersion, mainWindow);
    case 1:
      return std::make_unique<TNelderMeadSolver>(ranges, std::move(costFunction), resultFileName,
                                                 appVersion, mainWindow);
    case 2:
      return std::make_unique<TSimulatedAnnealingNMSolver>(ranges, std::move(costFunction),
                                                           resultFileName, appVersion, mainWindow);
  }
  UnknownAlgorithm(algorithm);
}
