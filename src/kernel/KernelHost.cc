/*
 * Answers the commands of a kernel library's host and holds the text formats both ends of the pipe
 * share. HostCalcRequest writes a point as hexadecimal doubles; AnswerHostCommand picks the
 * command, ParsePoint reads the numbers back, and the library's result returns behind "=" or an
 * error behind "!". Separately, KernelHostPath finds the host program, unless SetKernelHostProgram
 * has named one; the two share that path under a mutex.
 */
#include "kernel/KernelHost.h"

#include <charconv>
#include <filesystem>
#include <mutex>

#include "Version.h"
#include "kernel/PipeDataStructures.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;

const char* const kHostProgramName = "kalibrix-kernel-host";

std::mutex gHostProgramMutex;
std::string gHostProgram;

std::string Success(std::string_view text) { return "=" + std::string(text); }

std::string Failure(std::string_view message) { return "!" + std::string(message); }

// The point of a "calc" or "residuals" request: hexadecimal doubles, each after a blank. The
// failure reply when it is none.
std::optional<std::string> ParsePoint(std::string_view numbers, TDataVector& point) {
  // Each round takes one blank and one number: " 1p+0 1.8p+1" gives 1 and 3. Text without numbers
  // gives an empty point, while a doubled or trailing blank leaves an empty number, which is
  // refused.
  while (!numbers.empty()) {
    if (numbers.front() != ' ')
      return Failure("A calc request must separate its numbers by blanks.");
    numbers.remove_prefix(1);
    // The last number has no blank after it; find then returns npos, which min cuts down to the
    // remaining length.
    const std::size_t end = std::min(numbers.find(' '), numbers.size());
    const std::optional<double> value = ParseHexDouble(numbers.substr(0, end));
    if (!value) return Failure("'" + std::string(numbers.substr(0, end)) + "' is no number.");
    point.push_back(*value);
    numbers.remove_prefix(end);
  }
  return std::nullopt;
}

std::string AnswerCalc(const TLibraryExports& library, std::string_view numbers) {
  TDataVector point;
  if (std::optional<std::string> failure = ParsePoint(numbers, point)) return *failure;
  return Success(HexDouble(library.Calc(point)));
}

std::string AnswerResiduals(const TLibraryExports& library, std::string_view numbers) {
  TDataVector point;
  if (std::optional<std::string> failure = ParsePoint(numbers, point)) return *failure;
  std::vector<double> residuals;
  library.CalcResiduals(point, residuals);
  std::string reply;
  for (const double r : residuals) reply += (reply.empty() ? "" : " ") + HexDouble(r);
  // Tested before Success adds its "=", so an oversized result becomes a short error reply and is
  // never sent cut off.
  if (reply.size() + 2 > kPipeMaxLongReplyLength) {
    return Failure("The " + std::to_string(residuals.size()) +
                   " residuals are too many for the kernel host's reply; run the library in "
                   "this process instead.");
  }
  return Success(reply);
}

std::string Exports(const TLibraryExports& library) {
  std::string names;
  const auto add = [&names](const void* proc, const char* name) {
    // An export that was not found is left out, so the reply names just those present, such as
    // "init calc".
    if (proc == nullptr) return;
    if (!names.empty()) names += ' ';
    names += name;
  };
  add(reinterpret_cast<const void*>(library.InitProc()), "init");
  add(reinterpret_cast<const void*>(library.CalcProc()), "calc");
  // This export's name is asked of the library, as its spelling is not fixed like the others.
  add(reinterpret_cast<const void*>(library.HostNameProc()), library.HostNameExport());
  add(reinterpret_cast<const void*>(library.AppVersionProc()), "getappversion");
  add(reinterpret_cast<const void*>(library.ResidualCountProc()), "residualcount");
  add(reinterpret_cast<const void*>(library.CalcResidualsProc()), "calcresiduals");
  return names;
}

}  // namespace

std::string KernelHostPath() {
  {
    // The lock covers only the look at the override; the file system search below runs without it.
    // The override is returned as given, without testing that it is executable.
    std::lock_guard lock(gHostProgramMutex);
    if (!gHostProgram.empty()) return gHostProgram;
  }
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error)
    throw EInOutError("Cannot find this program's folder to find " + std::string(kHostProgramName) +
                      ": " + error.message());
  const fs::path folder = self.parent_path();
  // Tried in this order, so a host beside the program wins over one in a build tree. From
  // build/tests/X the last entry leads to build/src/host.
  const fs::path candidates[] = {
      folder / kHostProgramName,
      folder / ".." / "host" / kHostProgramName,
      folder / ".." / "src" / "host" / kHostProgramName,
      folder / ".." / ".." / "src" / "host" / kHostProgramName,
  };
  std::string looked;
  for (const fs::path& candidate : candidates) {
    if (IsExecutableFile(candidate.string())) return candidate.lexically_normal().string();
    looked += (looked.empty() ? "" : ", ") + candidate.lexically_normal().string();
  }
  throw EInOutError("The kernel host " + std::string(kHostProgramName) +
                    " was not found; it belongs beside this program (looked for " + looked + ").");
}

void SetKernelHostProgram(std::string path) {
  std::lock_guard lock(gHostProgramMutex);
  gHostProgram = std::move(path);
}

std::string EscapeCheckText(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string UnescapeCheckText(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    // Advancing i here consumes the escaped character too. An escaped backslash followed by the
    // letter n thus comes back as those two characters, not as a line feed.
    const char next = text[++i];
    plain += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

std::string HexDouble(double value) {
  // Without a precision, to_chars writes the shortest text that reads back as the same double. A
  // finite value needs fewer than 30 characters, so the buffer cannot run out and result.ec needs
  // no test.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::hex);
  return std::string(buffer, result.ptr);
}

std::optional<double> ParseHexDouble(std::string_view text) {
  double value = 0.0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::hex);
  // from_chars stops quietly at the first character it cannot use, so the end pointer must be
  // compared: "1.8p+1x" would otherwise pass as 3. Values out of a double's range are refused as
  // well.
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string HostCalcRequest(const TDataVector& point, const char* command) {
  std::string request = command;
  // Only an estimate that avoids regrowth: a coordinate takes at most about 22 characters and its
  // blank. A longer command or text still makes the string grow.
  request.reserve(4 + point.size() * 24);
  for (const long double coordinate : point) {
    // The blank goes before each number, the first included, because ParsePoint demands it there.
    request += ' ';
    request += HexDouble(static_cast<double>(coordinate));
  }
  return request;
}

std::string AnswerHostCommand(const TLibraryExports& library, std::string_view command) {
  try {
    if (command == "init") {
      library.Init();
      return Success("");
    }
    // Only the beginning is compared, since the numbers follow in the same text. A word such as
    // "calcium" also gets here, but ParsePoint refuses its rest for want of a blank.
    if (command.rfind("calc", 0) == 0) return AnswerCalc(library, command.substr(4));
    if (command.rfind("residuals", 0) == 0) return AnswerResiduals(library, command.substr(9));
    if (command == "hostname") return Success(library.HostName());
    if (command == "application version") return Success(library.AppVersion());
    if (command == "server version")
      return Success(std::string(kHostProgramName) + " " + ProgramVersion);
    if (command == "exports") return Success(Exports(library));
    // Only the acknowledgement; nothing is released or ended here.
    if (command == "shutdown") return Success("");
    return Failure("Unknown command '" + std::string(command.substr(0, 40)) + "'.");
  } catch (const std::exception& error) {
    // A std::exception raised while answering becomes an ordinary "!" reply, so one failed
    // evaluation does not keep later commands from being answered.
    return Failure(error.what());
  }
}
