// Security checks: the pipe folder rule holds end to end (a socket planted in an unsafe pipe
// folder is never talked to), static arguments reach the kernel literally, and no path or
// argument of a configuration file ever passes through a shell.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <regex>
#include <string>

#include "ReliabilityTestSupport.h"
#include "control/ConfigFile.h"
#include "platform/LocalPipe.h"

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// A listening socket nobody accepts on: connections still queue, so afterwards it can tell
// whether anyone connected.
class TPlantedSocket {
 public:
  explicit TPlantedSocket(const std::string& path) : FPath(path) {
    FFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    EXPECT_EQ(::listen(FFd, 16), 0);
  }
  ~TPlantedSocket() { ::close(FFd); }

  bool Contacted() const {
    const int connection = ::accept(FFd, nullptr, nullptr);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }
  bool StillThere() const {
    struct stat info {};
    return ::lstat(FPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  }

 private:
  std::string FPath;
  int FFd = -1;
};

struct TUnsafeFolder {
  const char* Name;
  // Makes FOLDER/kalibrix unsafe; returns the real folder the planted socket goes into.
  std::function<std::string(const TTestFolder&)> Make;
};

// Each unsafe pipe folder, with a server socket planted in it under the search pipe's name:
// the search refuses to start ("PIPE does not exist."), neither Kalibrix nor the example kernel
// touches the planted socket.
TEST(SecurityTest, AnUnsafePipeFolderIsNeverUsed) {
  const auto privateFolder = [](const TTestFolder& folder, mode_t mode) {
    const std::string pipeFolder = folder.File("kalibrix");
    fs::create_directory(pipeFolder);
    ::chmod(pipeFolder.c_str(), mode);
    return pipeFolder;
  };
  std::vector<TUnsafeFolder> cases = {
      {"a symbolic link",
       [](const TTestFolder& folder) {
         const std::string elsewhere = folder.File("elsewhere");
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, folder.File("kalibrix"));
         return elsewhere;
       }},
      {"group access", [&](const TTestFolder& folder) { return privateFolder(folder, 0770); }},
      {"world access", [&](const TTestFolder& folder) { return privateFolder(folder, 0703); }},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another owner", [&](const TTestFolder& folder) {
                       const std::string pipeFolder = privateFolder(folder, 0700);
                       EXPECT_EQ(::chown(pipeFolder.c_str(), 65534, 65534), 0);
                       return pipeFolder;
                     }});
  }
  for (const TUnsafeFolder& c : cases) {
    const TTestFolder folder;
    const std::string realFolder = c.Make(folder);
    const TPlantedSocket planted(realFolder + "/Kalibrix");

    TSearchSettings settings;
    settings.FileName = kPipeKernel;
    settings.StaticArguments = "%pn%";
    settings.Interface = ikNamedPipe;
    settings.ParamDefinitionFileName = WriteDefinition(folder);
    settings.ResultFile = folder.File("result.txt");
    settings.MaxEpochs = 10;
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::BadSetup) << c.Name;
    // The kernel refuses the folder too, and says so on its standard error, which the cause
    // below the error shows.
    ASSERT_THAT(harness.Prompts.Errors, ::testing::SizeIs(1)) << c.Name;
    EXPECT_THAT(harness.Prompts.Errors[0],
                ::testing::StartsWith("PIPE does not exist.\nthe kernel program exited with "))
        << c.Name;
    EXPECT_THAT(harness.Prompts.Errors[0],
                ::testing::HasSubstr("its last lines on standard error:"))
        << c.Name;
    EXPECT_FALSE(planted.Contacted()) << c.Name;
    EXPECT_TRUE(planted.StillThere()) << c.Name << ": the kernel replaced the planted socket";
  }
}

// The arguments as the fault kernel recorded them, each ended by a zero byte.
std::vector<std::string> RecordedArguments(const std::string& path) {
  const std::string bytes = WaitForFile(path);
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t zero; (zero = bytes.find('\0', start)) != std::string::npos; start = zero + 1) {
    arguments.push_back(bytes.substr(start, zero - start));
  }
  return arguments;
}

// Shell syntax everywhere a configuration file names something: the folder of the kernel, of
// the definition file and of the result file, and the static arguments. A configuration file
// written by someone else must not be able to run a command through them.
TEST(SecurityTest, ConfigurationTextNeverPassesThroughAShell) {
  const TTestFolder folder;
  const std::string nasty = folder.File("k dir;$(touch pwned1)`touch pwned2`&|<>*");
  fs::create_directory(nasty);
  const std::string kernel = nasty + "/fault kernel;$(touch pwned3)";
  fs::copy_file(kFaultKernel, kernel);
  fs::permissions(kernel, fs::perms::owner_all);
  const std::string argumentsFile = nasty + "/arguments";
  WriteBytes(nasty + "/parameters $(touch pwned4).def", "-2\t2\t# x\n-2\t2\t# y\n");

  const std::string staticArguments =
      "%pn% none '--args-file=" + argumentsFile +
      "' '$(touch pwned5)' \"a;b|c&&d\" `touch pwned6` $HOME * ~ > out.txt & \"x\\\"y\" "
      "'it'\\''s' %PN%";
  const std::string config = nasty + "/config.ini";
  WriteBytes(config, "[CostFunction]\r\nFileName=" + kernel + "\r\nStaticArguments=" +
                         staticArguments + "\r\nParamDefinitionFileName=" + nasty +
                         "/parameters $(touch pwned4).def\r\nInterface=NamedPipe\r\n[Solver]\r\n"
                         "MaxEpochs=10\r\nResultFile=" +
                         nasty +
                         "/result `touch pwned7`.txt\r\n"
                         "SearchAlgorithm=Nelder-Mead\r\n");

  TSearchHarness harness(TSearchSettings{});
  ASSERT_TRUE(harness.Control->OpenConfiguration(config));
  EXPECT_EQ(harness.Holder.Settings().StaticArguments, staticArguments);
  ASSERT_EQ(harness.Control->RunSearch(""), TStartResult::Started);
  ASSERT_TRUE(harness.WaitForEnd(30s));
  EXPECT_THAT(harness.Log.LinesWith(": ERROR: "), SizeIs(0));

  // The pipe name is the search kernel's own, "Kalibrix-PID-N".
  std::vector<std::string> recorded = RecordedArguments(argumentsFile);
  ASSERT_FALSE(recorded.empty());
  EXPECT_THAT(recorded[0], ::testing::MatchesRegex("Kalibrix-[0-9]+-[0-9]+"));
  recorded[0] = "PIPE";
  const std::vector<std::string> literal = {"PIPE",
                                            "none",
                                            "--args-file=" + argumentsFile,
                                            "$(touch pwned5)",
                                            "a;b|c&&d",
                                            "`touch",
                                            "pwned6`",
                                            "$HOME",
                                            "*",
                                            "~",
                                            ">",
                                            "out.txt",
                                            "&",
                                            "x\"y",
                                            "it's",
                                            "%PN%"};
  EXPECT_EQ(recorded, literal);
  EXPECT_THAT(DataLines(nasty + "/result `touch pwned7`.txt"), SizeIs(10));

  // Nothing ran: no file a shell would have made, in the kernel's folder, here or anywhere
  // below the test folder.
  for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(std::regex_match(name, std::regex("pwned[0-9]"))) << entry.path();
    EXPECT_NE(name, "out.txt") << entry.path();
  }
  for (int i = 1; i <= 7; ++i) EXPECT_FALSE(fs::exists("pwned" + std::to_string(i)));
}

// Whether a line of source calls a function that runs a shell or searches PATH (its name as a
// word, then an opening parenthesis), or names the shell or Qt's process class.
bool StartsAShell(const std::string& line) {
  for (const char* text : {"/bin/sh", "QProcess", "\"sh\""}) {
    if (line.find(text) != std::string::npos) return true;
  }
  for (const std::string call :
       {"system", "popen", "execl", "execlp", "execvp", "execvpe", "posix_spawnp", "wordexp"}) {
    for (auto at = line.find(call); at != std::string::npos; at = line.find(call, at + 1)) {
      const bool wordStart = at == 0 || !(std::isalnum(static_cast<unsigned char>(line[at - 1])) ||
                                          line[at - 1] == '_');
      const auto next = line.find_first_not_of(" \t", at + call.size());
      if (wordStart && next != std::string::npos && line[next] == '(') return true;
    }
  }
  return false;
}

// No part of the program starts a shell or looks a program up through PATH: kernels are started
// by their file name, with their arguments as words.
TEST(SecurityTest, TheSourcesStartNoShell) {
  EXPECT_TRUE(StartsAShell("  if (::system (command) != 0)"));
  EXPECT_TRUE(StartsAShell("execvp(argv[0], argv);"));
  EXPECT_FALSE(
      StartsAShell("fs::filesystem_error(e); my_popen(); execve(path, argv, envp); // system"));
  int filesSeen = 0;
  for (const char* top : {"src", "sdk"}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(std::string(KALIBRIX_SOURCE_DIR) + "/" + top)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cc" && extension != ".h" && extension != ".c") continue;
      ++filesSeen;
      std::ifstream in(entry.path());
      int lineNumber = 0;
      for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        EXPECT_FALSE(StartsAShell(line)) << entry.path() << ":" << lineNumber << ": " << line;
      }
    }
  }
  EXPECT_GT(filesSeen, 20);
}

}  // namespace
}  // namespace reliability
