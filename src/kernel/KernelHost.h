#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/LibraryExports.h"
#include "model/DataStructures.h"

// kalibrix-kernel-host, our own program that loads a kernel library in a process of its own and
// serves it over a pipe, so that a library that crashes, calls exit() or hangs takes that process
// down, not Kalibrix:
//
//   kalibrix-kernel-host --serve PIPE_NAME LIBRARY   serves the library on the pipe
//   kalibrix-kernel-host --check LIBRARY [SEPARATOR [MIDPOINT...]]
//                                                    the interface check's library steps; a
//                                                    least-squares library's residuals at the
//                                                    midpoint (hexadecimal doubles)
//
// Over the pipe it speaks the pipe kernels' commands in their message layout, with three
// differences that keep an isolated library exactly as good as a loaded one: "calc" carries
// each coordinate as the double the library receives, in hexadecimal notation (exact, where 15
// digits are not), and may be longer than 1021 characters; every reply starts with "=" before
// the result or "!" before an error message; and "exports" names the exports found.

// In --check mode the host writes one record per line on its standard output, as it goes, so
// the lines written before a crash or a hang still arrive:
//   "step NAME"  the library is being loaded ("load") or an export called ("init", "calc", ...)
//   "line TEXT"  a line of the check (backslash and line breaks escaped, see EscapeCheckText)
//   "end 0|1"    the steps are over: 0 all four exports were found and returned, 1 otherwise

// The program's exit statuses.
inline constexpr int kHostExitUsage = 2;
inline constexpr int kHostExitLibraryNotLoadable = 3;

// The longest request the host reads; a point of several thousand parameters fits.
inline constexpr std::size_t kHostMaxCommandLength = 128 * 1024;

// Where kalibrix-kernel-host is: beside the running program (the folder of /proc/self/exe), as
// installed; otherwise where a build tree puts it for the programs and tests run from there
// (build/src/host beside build/src/cli and build/src/ui, two folders up from build/tests/X).
// Raises EInOutError naming the places looked at when it is in none of them.
std::string KernelHostPath();
// For tests: the host program to use instead; empty for the search above.
void SetKernelHostProgram(std::string path);

// A check line as one line of output: a backslash is written as two, a line feed and a carriage
// return as a backslash and "n" or "r".
std::string EscapeCheckText(std::string_view text);
std::string UnescapeCheckText(std::string_view text);

// The exact text of a double and back ("0x" omitted, "inf", "nan").
std::string HexDouble(double value);
std::optional<double> ParseHexDouble(std::string_view text);

// "calc" (or `command`) and the point's coordinates rounded to double, each as HexDouble.
std::string HostCalcRequest(const TDataVector& point, const char* command = "calc");

// The host's answer to one command for the library (a reply starting with "=" or "!"); never
// raises.
std::string AnswerHostCommand(const TLibraryExports& library, std::string_view command);
