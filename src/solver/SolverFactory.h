#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "solver/Solver.h"

// Builds the solver of the class chosen at run time. algorithm numbers as in the settings:
// 0 numerical gradient descent, 1 Nelder-Mead, 2 simulated annealing; any other number raises
// ERangeError. The solver comes back suspended, ready for Configure, BindDisplays and Start.
std::unique_ptr<TSolver> CreateSolver(int32_t algorithm, const std::string& kernelFileName,
                                      const std::string& staticArguments,
                                      TKernelInterface kernelInterface,
                                      const std::string& paramDefinitionFileName,
                                      const std::string& resultFileName,
                                      const std::string& appVersion, TMainWindowLink* mainWindow);

std::unique_ptr<TSolver> CreateSolverInProcess(int32_t algorithm, const TParametersRange& ranges,
                                               TCostFunction costFunction,
                                               const std::string& resultFileName,
                                               const std::string& appVersion,
                                               TMainWindowLink* mainWindow);
