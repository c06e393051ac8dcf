#pragma once

#include <functional>
#include <string>

// A shared library loaded with dlopen(RTLD_NOW | RTLD_LOCAL), released with its owner.
class TDynamicLibrary {
 public:
  // Loads the file itself (a name without a folder is taken from the current folder, never from
  // the library search path). Raises EInOutError with the loader's reason on failure, and for an
  // empty name without asking the loader.
  explicit TDynamicLibrary(const std::string& path);
  ~TDynamicLibrary();
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // The address of an export defined in this library itself; nullptr when the library does not
  // define it. A symbol that dlsym would find in a dependency (the C library's gethostname for a
  // kernel exporting only kxgethostname) does not count.
  void* FindExport(const std::string& name) const;

  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  void* FHandle = nullptr;
};

// Marks a call into a loaded library's code on this thread, named for messages ("calc"), so that
// the library ending the process from inside (exit) can be told from our own ending.
class TLibraryCallScope {
 public:
  explicit TLibraryCallScope(const char* call);
  ~TLibraryCallScope();
  TLibraryCallScope(const TLibraryCallScope&) = delete;
  TLibraryCallScope& operator=(const TLibraryCallScope&) = delete;

 private:
  const char* FOuter;
};

// `handler(call, status)` runs when a thread inside a library call ends the process with
// exit(status), on that thread, among the exit handlers; it may end the process itself
// (std::_Exit) with a status of its own. One handler per process: a later call replaces it.
void OnExitInsideLibraryCall(std::function<void(const char* call, int status)> handler);
