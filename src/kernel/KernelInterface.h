#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/DataStructures.h"

// The kind of kernel. Any stored value other than 1, 2 and 3 behaves as ikUndefined.
enum TKernelInterface : std::uint8_t {
  ikUndefined = 0,
  ikInProcess = 1,
  ikLibrary = 2,
  ikNamedPipe = 3,
};

// The configuration spellings, both ways, in this one place: ikLibrary "DLL", ikNamedPipe
// "NamedPipe", everything else "undefined". Reading compares exactly, letter case included; any
// other text ("dll" too) is ikUndefined.
std::string KernelInterfaceToText(TKernelInterface kind);
TKernelInterface TextToKernelInterface(std::string_view text);

// An in-process cost function: a point in, its cost out.
using TCostFunction = std::function<long double(const TDataVector&)>;
// An in-process least-squares function: a point in, its residuals out (none: a failure).
using TResidualFunction = std::function<std::vector<double>(const TDataVector&)>;
