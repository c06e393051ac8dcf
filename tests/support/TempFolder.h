#pragma once

// Temporary folders for tests: real files in a folder of the test's own, removed afterwards, and
// a private XDG_RUNTIME_DIR so the pipe sockets of tests running side by side never meet.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

// A fresh folder under the system's temporary folder, named <prefix>-XXXXXX, removed with
// everything in it when the object goes.
class TTempFolder {
 public:
  explicit TTempFolder(const std::string& prefix = "kalibrix-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    FPath = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    // A test may have taken the write right away to provoke a fault; give it back to clean up.
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// Points XDG_RUNTIME_DIR at `folder` (made, owner only, if missing) for the object's lifetime,
// then restores the old value, or its absence. Child processes started meanwhile inherit it.
class TPrivateRuntimeDir {
 public:
  explicit TPrivateRuntimeDir(const std::filesystem::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) FOld = old;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~TPrivateRuntimeDir() {
    if (FOld) {
      ::setenv("XDG_RUNTIME_DIR", FOld->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  TPrivateRuntimeDir(const TPrivateRuntimeDir&) = delete;
  TPrivateRuntimeDir& operator=(const TPrivateRuntimeDir&) = delete;

 private:
  std::optional<std::string> FOld;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's bytes; empty when it cannot be read (missing, or a folder such as /proc/net/stat).
inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();  // unlike a stream iterator, never throws on a read error
  return bytes.str();
}
