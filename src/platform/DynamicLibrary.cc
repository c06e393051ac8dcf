#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <mutex>

#include "platform/Errors.h"

namespace {

// dlopen searches the library path for a name without a slash; the user means the file itself.
std::string FileItself(const std::string& path) {
  if (path.empty() || path.find('/') != std::string::npos) return path;
  return "./" + path;
}

}  // namespace

TDynamicLibrary::TDynamicLibrary(const std::string& path) : FPath(path) {
  // dlopen("") would hand back this program itself, whose symbols would pass for a kernel's.
  if (path.empty()) throw EInOutError("Cannot load a library without a file name.");
  ::dlerror();
  FHandle = ::dlopen(FileItself(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* reason = ::dlerror();
    throw EInOutError("Cannot load the library " + path + ": " +
                      (reason != nullptr ? reason : "unknown reason"));
  }
}

TDynamicLibrary::~TDynamicLibrary() {
  if (FHandle != nullptr) ::dlclose(FHandle);
}

void* TDynamicLibrary::FindExport(const std::string& name) const {
  void* address = ::dlsym(FHandle, name.c_str());
  if (address == nullptr) return nullptr;
  // dlsym also searches the library's dependencies; only the library's own symbols count.
  link_map* ownMap = nullptr;
  if (::dlinfo(FHandle, RTLD_DI_LINKMAP, &ownMap) != 0 || ownMap == nullptr) return nullptr;
  Dl_info info{};
  link_map* definingMap = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&definingMap), RTLD_DL_LINKMAP) == 0) {
    return nullptr;
  }
  return definingMap == ownMap ? address : nullptr;
}

namespace {

thread_local const char* tLibraryCall = nullptr;

std::function<void(const char*, int)>& ExitHandler() {
  static auto* const handler = new std::function<void(const char*, int)>;
  return *handler;
}

void ExitedInsideLibraryCall(int status, void*) {
  if (tLibraryCall != nullptr && ExitHandler()) ExitHandler()(tLibraryCall, status);
}

}  // namespace

TLibraryCallScope::TLibraryCallScope(const char* call) : FOuter(tLibraryCall) {
  tLibraryCall = call;
}

TLibraryCallScope::~TLibraryCallScope() { tLibraryCall = FOuter; }

void OnExitInsideLibraryCall(std::function<void(const char* call, int status)> handler) {
  static std::once_flag registered;
  // on_exit, unlike atexit, hands over the status the library gave.
  std::call_once(registered, [] { ::on_exit(ExitedInsideLibraryCall, nullptr); });
  ExitHandler() = std::move(handler);
}
