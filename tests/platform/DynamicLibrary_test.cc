#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/Errors.h"

namespace {

// The C math library as this program has loaded it: a real library that depends on the C
// library, so dlsym on it also reaches the C library's own functions.
std::string MathLibraryPath() {
  Dl_info info{};
  double (*cosine)(double) = std::cos;
  if (::dladdr(reinterpret_cast<void*>(cosine), &info) == 0) return {};
  return info.dli_fname;
}

TEST(DynamicLibraryTest, FindsOnlyExportsOfTheLibraryItself) {
  const std::string path = MathLibraryPath();
  ASSERT_FALSE(path.empty());
  TDynamicLibrary library(path);
  EXPECT_EQ(library.Path(), path);
  auto cosine = reinterpret_cast<double (*)(double)>(library.FindExport("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  // Reachable through dlsym, but defined in the C library, not in this one.
  ASSERT_NE(::dlsym(RTLD_DEFAULT, "gethostname"), nullptr);
  EXPECT_EQ(library.FindExport("gethostname"), nullptr);
  EXPECT_EQ(library.FindExport("no_such_export"), nullptr);
}

TEST(DynamicLibraryTest, ABareNameIsNotLookedUpInTheLibrarySearchPath) {
  const std::string name = std::filesystem::path(MathLibraryPath()).filename().string();
  ASSERT_FALSE(name.empty());
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path("/");
  EXPECT_THROW(TDynamicLibrary library(name), EInOutError);
  std::filesystem::current_path(previous);
}

TEST(DynamicLibraryTest, AFileThatIsNoLibraryIsReportedWithTheLoadersReason) {
  try {
    TDynamicLibrary library("/etc/hostname-that-does-not-exist.so");
    FAIL() << "a missing library was loaded";
  } catch (const EInOutError& error) {
    EXPECT_NE(std::string(error.what()).find("hostname-that-does-not-exist.so"), std::string::npos);
  }
}

}  // namespace
