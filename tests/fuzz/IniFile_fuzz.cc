// A configuration file of arbitrary bytes, read and then written: reading never fails on the
// content, a written key reads back as written, every other key keeps its value, and every
// other line of the file stays byte for byte.

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "files/IniFile.h"
#include "platform/Errors.h"

namespace {

struct TKey {
  const char* Section;
  const char* Key;
};

// The keys of a configuration file, one in another spelling of its section, and a stranger.
constexpr std::array<TKey, 10> kKeys{{{"CostFunction", "FileName"},
                                      {"CostFunction", "StaticArguments"},
                                      {"CostFunction", "ParamDefinitionFileName"},
                                      {"CostFunction", "Interface"},
                                      {"CostFunction", "SearchDirection"},
                                      {"Solver", "MaxEpochs"},
                                      {"Solver", "ResultFile"},
                                      {"solver", "SearchAlgorithm"},
                                      {"Other", "Key"},
                                      {"a b", "x"}}};

// Values as a user may write them: paths, blanks, what looks like syntax.
constexpr std::array<const char*, 6> kValues{
    "", "/home/user/kernel one/k.so", "a=b", "[Solver]", "; not a comment", "-q '%pn%' \"x y\""};

constexpr const char* kMissing = "\x01missing";

std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const TKey& written = kKeys[data[0] % kKeys.size()];
  const std::string value = kValues[(data[0] / kKeys.size()) % kValues.size()];
  const std::string original(AsText(data + 1, size - 1));
  const std::string path = PrivateTempFolder() + "/fuzz.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << original;
  }

  std::array<std::string, kKeys.size()> before;
  TIniFile ini(path);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    before[i] = ini.ReadString(kKeys[i].Section, kKeys[i].Key, kMissing);
  }
  ini.WriteString(written.Section, written.Key, value);
  ini.UpdateFile();

  const TIniFile reread(path);
  for (size_t i = 0; i < kKeys.size(); ++i) {
    const std::string now = reread.ReadString(kKeys[i].Section, kKeys[i].Key, kMissing);
    FUZZ_CHECK(now == (&kKeys[i] == &written ? value : before[i]));
  }

  // What changed lies within one line: the key's line rewritten, or lines added (which may end
  // an unterminated last line first). Between the longest common start and end of the two
  // texts, the original therefore holds no line break.
  const std::string after = FileContent(path);
  size_t head = 0;
  while (head < original.size() && head < after.size() && original[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < original.size() - head && tail < after.size() - head &&
         original[original.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  const std::string removed = original.substr(head, original.size() - head - tail);
  FUZZ_CHECK(removed.find_first_of("\r\n") == std::string::npos);
  return 0;
}
