#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/DataStructures.h"
#include "platform/DynamicLibrary.h"

// The library exports, in the platform's C calling convention (see sdk/kalibrix_kernel.h).
using TKernelInitProc = std::int32_t (*)();
using TKernelCalcProc = double (*)(const double* x, std::int32_t n);
using TKernelResidualCountProc = std::int32_t (*)();
using TKernelCalcResidualsProc = std::int32_t (*)(const double* x, std::int32_t n, double* r,
                                                  std::int32_t m);
using TKernelTextProc = std::int32_t (*)(char* buffer);  // buffer of kKernelTextBufferSize bytes
inline constexpr std::size_t kKernelTextBufferSize = 256;

// A kernel library and its exports, found by the one rule every user of a library kernel
// follows (the library kernel of a search, our kernel host, the interface check): "init",
// "calc", "gethostname" or, only when that is missing, "kxgethostname", and "getappversion",
// and a least-squares kernel's "residualcount" and "calcresiduals", each counting only when the
// library itself defines it.
class TLibraryExports {
 public:
  // Loads the library and looks up its exports; a missing export is no error here. Raises
  // EInOutError "Library NAME not found. Please check path name!" when it cannot be loaded, and
  // for an empty name without trying.
  explicit TLibraryExports(const std::string& fileName);
  ~TLibraryExports();
  TLibraryExports(const TLibraryExports&) = delete;
  TLibraryExports& operator=(const TLibraryExports&) = delete;

  const std::string& FileName() const { return FFileName; }

  // The exports as found; nullptr when missing.
  TKernelInitProc InitProc() const { return FInit; }
  TKernelCalcProc CalcProc() const { return FCalc; }
  TKernelTextProc HostNameProc() const { return FHostName; }
  TKernelTextProc AppVersionProc() const { return FAppVersion; }
  TKernelResidualCountProc ResidualCountProc() const { return FResidualCount; }
  TKernelCalcResidualsProc CalcResidualsProc() const { return FCalcResiduals; }
  bool HasResiduals() const { return FResidualCount != nullptr && FCalcResiduals != nullptr; }
  // The name the host-name export was found under: "gethostname" or "kxgethostname"; both names
  // when it is missing.
  const char* HostNameExport() const { return FHostNameExport; }

  // The calls a kernel makes. A missing export raises EKalibrixError naming it and the library.
  void Init() const;
  // The point's coordinates rounded to double; at most 2^31 - 1 of them (ERangeError otherwise).
  double Calc(const TDataVector& point) const;
  // "residualcount", then "calcresiduals" for the point: `residuals` := the m residuals. Raises
  // naming the export when one is missing, m is below 1, or calcresiduals returns non-zero.
  void CalcResiduals(const TDataVector& point, std::vector<double>& residuals) const;
  // The text of a 256-byte buffer cleared before the call, up to its first zero byte.
  std::string HostName() const;
  std::string AppVersion() const;

 private:
  std::string CallText(TKernelTextProc proc, const char* exportName) const;
  void Require(const void* proc, const char* exportName) const;

  std::string FFileName;
  std::unique_ptr<TDynamicLibrary> FLibrary;
  TKernelInitProc FInit = nullptr;
  TKernelCalcProc FCalc = nullptr;
  TKernelTextProc FHostName = nullptr;
  const char* FHostNameExport = "gethostname\" or \"kxgethostname";
  TKernelTextProc FAppVersion = nullptr;
  TKernelResidualCountProc FResidualCount = nullptr;
  TKernelCalcResidualsProc FCalcResiduals = nullptr;
};

// Why a library cannot give residuals, naming the missing exports; empty when it can.
std::string MissingResidualExports(const TLibraryExports& library);
std::string MissingResidualExports(const std::string& fileName, bool residualCount,
                                   bool calcResiduals);

// The message of a library kernel that cannot be loaded.
std::string LibraryNotFoundMessage(const std::string& fileName);
