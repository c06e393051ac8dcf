#pragma once

// Helpers shared by the libFuzzer targets: a file that lives in memory, a private temporary
// folder, and a check that stops the run with a message (a crash is what libFuzzer records).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// The readers take file names; a memory file named by /proc/self/fd/N gives them the input
// without touching the disk on every run.
class TMemoryFile {
 public:
  explicit TMemoryFile(std::string_view content) : FFd(::memfd_create("kalibrix-fuzz", 0)) {
    FUZZ_CHECK(FFd >= 0);
    size_t written = 0;
    while (written < content.size()) {
      const ssize_t count = ::write(FFd, content.data() + written, content.size() - written);
      FUZZ_CHECK(count > 0);
      written += static_cast<size_t>(count);
    }
  }
  ~TMemoryFile() { ::close(FFd); }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;

  std::string Path() const { return "/proc/self/fd/" + std::to_string(FFd); }

 private:
  int FFd;
};

// A folder of this process only (mode 0700), made once and left for the system to clean.
inline const std::string& PrivateTempFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/kalibrix-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
  }();
  return folder;
}

inline std::string_view AsText(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
