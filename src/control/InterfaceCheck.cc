#include "control/InterfaceCheck.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kernel/CostFunctionEvaluator.h"
#include "kernel/KernelLauncher.h"
#include "kernel/PipeClient.h"
#include "platform/DynamicLibrary.h"
#include "platform/LocalPipe.h"
#include "platform/Process.h"

namespace {

constexpr std::size_t TextBufferSize = kKernelTextBufferSize;
// No line of the check comes near this; a larger frame can only be garbage.
constexpr uint32_t MaxFrameSize = 1 << 20;

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The extension with its dot, taken from the file name part only; empty when there is none.
std::string FileExtension(const std::string& path) {
  const std::size_t nameStart = path.find_last_of('/') + 1;  // npos + 1 == 0
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) return {};
  return path.substr(dot);
}

// The first failing validation's message, nothing when the settings may be checked.
std::optional<std::string> ValidationMessage(const TSearchSettings& settings) {
  const std::string& file = settings.FileName;
  if (file.empty()) return "Please specify a binary file name first!";
  if (!FileExists(file)) return "Please choose an existing binary file!";
  if (settings.Interface != ikNamedPipe && settings.Interface != ikLibrary) {
    return "Please choose an interface first!";
  }
  // On this platform a pipe server is any program the user may run, and a library is a ".so".
  if (settings.Interface == ikNamedPipe && !IsExecutableFile(file)) {
    return "Please specify an executable binary file name when choosing named pipe interface!";
  }
  if (settings.Interface == ikLibrary && FileExtension(file) != ".so") {
    return "Please specify a dynamic link library file when choosing 'dll' interface!";
  }
  if (settings.Interface == ikNamedPipe &&
      settings.StaticArguments.find(kPipeNamePlaceholder) == std::string::npos) {
    return "Please include '%pn%' in command line argument as placeholder for the name of the "
           "pipe!";
  }
  return std::nullopt;
}

// --- pipe kernel -------------------------------------------------------------------------------

void CheckPipeKernel(const TSearchSettings& settings, const TCheckLineSink& writeLine) {
  // Declared in this order so that, whatever happens, the client (which sends "shutdown") goes
  // before the process, which is ended if it still runs.
  std::unique_ptr<TProcess> process;
  std::unique_ptr<TPipeClient> client;
  try {
    process = LaunchPipeKernel(settings.FileName, settings.StaticArguments, kCheckPipeName);
  } catch (const std::exception& error) {
    writeLine(error.what());
    writeLine("Could not launch named pipe binary!");
  }
  if (process) {
    WaitForPipeKernel(*process, kCheckPipeName, CheckLaunchWait);
    client = std::make_unique<TPipeClient>("", kCheckPipeName);
    writeLine("Named pipe binary started successfully!");
    try {
      writeLine("checking pipe version... " + client->SendCommand("server version"));
      writeLine("checking server app version... " + client->SendCommand("application version"));
      writeLine("checking hostname... " + client->SendCommand("hostname"));
      writeLine("");
      writeLine("Named pipe server is set up correctly!");
    } catch (const std::exception& error) {
      writeLine(error.what());
      writeLine("Pipe error!");
    }
  }
  // Clean-up. A failed "shutdown" is not reported: the lines above already tell whether the
  // server answered, and the server is ended below either way.
  if (client) {
    try {
      client->Shutdown();
    } catch (const std::exception&) {
    }
    client.reset();
  }
  if (process && process->IsRunning()) process->ForceEnd();
  process.reset();
}

// --- library kernel ----------------------------------------------------------------------------

// Lines travel from the child to the check as frames: a 4-byte length, then the text, so that a
// text holding a line break stays one line.
void WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the reader is gone; nothing left to tell
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void WriteFrame(int fd, const std::string& line) {
  const uint32_t size = static_cast<uint32_t>(line.size());
  WriteAll(fd, &size, sizeof size);
  WriteAll(fd, line.data(), line.size());
}

bool ReadAll(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string BufferText(const char* buffer) {
  return std::string(buffer, strnlen(buffer, TextBufferSize));
}

// The library steps proper. Runs in the child; every line goes out at once, so the lines written
// before a crash still arrive.
void RunLibrarySteps(const std::string& fileName, const TCheckLineSink& writeLine,
                     char decimalSeparator) {
  std::unique_ptr<TDynamicLibrary> library;
  try {
    library = std::make_unique<TDynamicLibrary>(fileName);
  } catch (const std::exception&) {
    writeLine("Could not load library!");
    return;
  }
  writeLine("Library loaded successfully!");
  try {
    auto init = reinterpret_cast<TKernelInitProc>(library->FindExport("init"));
    auto hostName = reinterpret_cast<TKernelTextProc>(library->FindExport("gethostname"));
    if (!hostName)
      hostName = reinterpret_cast<TKernelTextProc>(library->FindExport("kxgethostname"));
    auto appVersion = reinterpret_cast<TKernelTextProc>(library->FindExport("getappversion"));
    auto calc = reinterpret_cast<TKernelCalcProc>(library->FindExport("calc"));

    writeLine(init ? "Init function found!" : "Could not find Init function!");
    writeLine(hostName ? "GetHostName function found!" : "Could not find GetHostName function!");
    writeLine(appVersion ? "GetAppVersion function found!"
                         : "Could not find GetAppVersion function!");
    writeLine(calc ? "Calc function found!" : "Could not find Calc function!");

    if (init) writeLine("calling Init function... " + std::to_string(init()));
    // One buffer for both texts, cleared once: the version call sees what the host-name call left.
    char buffer[TextBufferSize] = {};
    if (hostName) {
      const int32_t result = hostName(buffer);
      writeLine("calling GetHostName function... " + BufferText(buffer) +
                "; return value: " + std::to_string(result));
    }
    if (appVersion) {
      const int32_t result = appVersion(buffer);
      writeLine("calling GetAppVersion function... " + BufferText(buffer) +
                "; return value: " + std::to_string(result));
    }
    if (calc) {
      const double point[4] = {1.0, 2.0, 3.0, 0.0};
      const double result = calc(point, 4);
      writeLine("calling calc function with (1.0|2.0|3.0|0.0)... Result: " +
                FixedText(result, decimalSeparator, 3));
    }
  } catch (const std::exception&) {
    // An error ends the library steps without a further line.
  }
}

void CheckLibraryKernel(const TSearchSettings& settings, const TCheckLineSink& writeLine,
                        const TLocaleSettings& locale) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    writeLine(std::string("Could not start the library check: ") + std::strerror(errno));
    return;
  }
  TUniqueFd readEnd(fds[0]);
  TUniqueFd writeEnd(fds[1]);
  const pid_t child = fork();
  if (child < 0) {
    writeLine(std::string("Could not start the library check: ") + std::strerror(errno));
    return;
  }
  if (child == 0) {
    // The child only loads and calls the library and reports; it never returns into the
    // program, and _exit skips the parent's exit handlers. A library that crashes leaves no
    // core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    try {
      RunLibrarySteps(
          settings.FileName,
          [fd = writeEnd.Get()](const std::string& line) { WriteFrame(fd, line); },
          locale.DecimalSeparator);
    } catch (...) {
    }
    _exit(0);
  }
  writeEnd = TUniqueFd();
  // Whatever the child wrote before it ended, normally or by a crash, is reported. The child is
  // reaped before the lines are handed on, so nothing is left behind whatever the sink does.
  std::vector<std::string> lines;
  uint32_t size = 0;
  while (ReadAll(readEnd.Get(), &size, sizeof size) && size <= MaxFrameSize) {
    std::string line(size, '\0');
    if (!ReadAll(readEnd.Get(), line.data(), size)) break;
    lines.push_back(std::move(line));
  }
  readEnd = TUniqueFd();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (const std::string& line : lines) writeLine(line);
}

}  // namespace

void RunInterfaceCheck(const TSearchSettings& settings, const TCheckLineSink& writeLine,
                       const TLocaleSettings& locale) {
  if (auto message = ValidationMessage(settings)) {
    writeLine(*message);
    return;
  }
  if (settings.Interface == ikNamedPipe) {
    CheckPipeKernel(settings, writeLine);
  } else {
    CheckLibraryKernel(settings, writeLine, locale);
  }
}
