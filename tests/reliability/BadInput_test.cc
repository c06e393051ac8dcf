// Malformed input for every reader of outside input: each case must end in a clear error (which
// file, which line or key, what is wrong, in a message a person can read) or be read as the user
// guide says, and never in a crash, a hang or a message of megabytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "ReliabilityTestSupport.h"
#include "control/ConfigFile.h"
#include "files/FileImport.h"
#include "kernel/PipeClient.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"
#include "platform/LocalPipe.h"

namespace reliability {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

// The longest message a reader may raise beyond the file name it quotes: a message box or a log
// line, not a dump of the input.
constexpr size_t kMessageLimit = 300;

// The fixed seed gives the same bytes at each call, so a failing case can be repeated; the 1033
// bytes used for a pipe reply are the start of the 4096 used for files.
std::string Garbage(size_t size) {
  std::mt19937 random(12345);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string Repeated(const std::string& piece, size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// PipeError is not produced by Outcome below; the pipe test sets it itself when another error
// passes through.
enum class TOutcome { Reads, ConvertError, RangeError, InOutError, PipeError };

// Runs a reader; which error it raised and its message.
std::pair<TOutcome, std::string> Outcome(const std::function<void()>& read) {
  // Only these three kinds are turned into a value. Other exceptions go on to the caller, which
  // fails the test unless it catches them, as the pipe test does.
  try {
    read();
    return {TOutcome::Reads, ""};
  } catch (const EConvertError& error) {
    return {TOutcome::ConvertError, error.what()};
  } catch (const ERangeError& error) {
    return {TOutcome::RangeError, error.what()};
  } catch (const EInOutError& error) {
    return {TOutcome::InOutError, error.what()};
  }
}

struct TFileCase {
  const char* Name;
  std::string Content;
  TOutcome Expected;
  const char* Where;  // the place the message points to, "" when it reads
  const char* What;   // a word of the message saying what is wrong
};

void ExpectClearError(const std::string& message, const std::string& file, const TFileCase& c) {
  EXPECT_THAT(message, HasSubstr(file)) << c.Name;
  EXPECT_THAT(message, HasSubstr(c.Where)) << c.Name;
  EXPECT_THAT(message, HasSubstr(c.What)) << c.Name;
  // Only what exceeds the file name is limited: with a path of 40 bytes a message may have up to
  // 339. The failure text quotes no more than 200 bytes of it, so a runaway message does not flood
  // the log.
  EXPECT_LT(message.size(), file.size() + kMessageLimit)
      << c.Name << ": " << message.substr(0, 200);
}

TEST(BadInputTest, DefinitionFiles) {
  const TTestFolder folder;
  const std::string garbage = Garbage(4096);
  const std::vector<TFileCase> cases = {
      {"one field", "0\t1\t# a\n5\n", TOutcome::ConvertError, "line 2", "''"},
      {"one field and a comment", "5 # a\n", TOutcome::ConvertError, "line 1", "' a'"},
      {"a number as the only comment", "5 # 7\n", TOutcome::RangeError, "line 1", "comment"},
      {"a word as a bound", "# x\n\n0\tten\t# a\n", TOutcome::ConvertError, "line 3", "'ten'"},
      {"a decimal comma", "0,5\t1\t# a\n", TOutcome::Reads, "", ""},
      {"70,000 fields", Repeated("1 ", 70000) + "# a\n", TOutcome::RangeError, "line 1", "65536"},
      {"binary garbage", garbage, TOutcome::ConvertError, "line ", "not a valid"},
      {"no final line end", "0\t1\t# a", TOutcome::Reads, "", ""},
      {"a 10 MB comment", "0\t1\t# " + std::string(10 << 20, 'c') + "\n", TOutcome::Reads, "", ""},
      {"a 10 MB bound", "0\t" + std::string(10 << 20, '7') + "\t# a\n", TOutcome::ConvertError,
       "line 1", "not a valid"},
      {"a 10 MB word", std::string(10 << 20, 'w') + "\t1\t# a\n", TOutcome::ConvertError, "line 1",
       "not a valid"},
      {"a bound too large to hold", "0\t1e99999\t# a\n", TOutcome::ConvertError, "line 1",
       "1e99999"},
  };
  for (const TFileCase& c : cases) {
    const std::string path = folder.File("definition.def");
    WriteBytes(path, c.Content);
    // A new parser for each case, so nothing left from a failed read can influence the next.
    TParameterDefinitionFileParser parser;
    const auto [outcome, message] = Outcome([&] { parser.ReadFile(path); });
    EXPECT_EQ(outcome, c.Expected) << c.Name << ": " << message.substr(0, 200);
    if (c.Expected != TOutcome::Reads) ExpectClearError(message, path, c);
  }

  TParameterDefinitionFileParser parser;
  const auto [outcome, message] = Outcome([&] { parser.ReadFile(folder.File("missing.def")); });
  EXPECT_EQ(outcome, TOutcome::InOutError);
  EXPECT_THAT(message, HasSubstr("missing.def"));
  // Linux lets a folder be opened for reading and fails only at the first read, so this is a
  // different case from the missing file.
  const auto [folderOutcome, folderMessage] = Outcome([&] { parser.ReadFile(folder.Path()); });
  EXPECT_EQ(folderOutcome, TOutcome::InOutError);
  EXPECT_THAT(folderMessage, HasSubstr(folder.Path().string()));
}

// A resume file of a two-parameter search.
TEST(BadInputTest, ResumeFiles) {
  const TTestFolder folder;
  const std::vector<TFileCase> cases = {
      {"a word in the last data line", "1\t2\t0.5\n# c\n1\tfish\t3\n# later\n",
       TOutcome::ConvertError, "line 3", "'fish'"},
      {"a word in an earlier line only", "1\tfish\t3\n1\t2\t0.5\n", TOutcome::Reads, "", ""},
      {"a point of another search", "1\t2\t3\t0.5\n", TOutcome::ConvertError, "line 1",
       "4 fields, expected 3"},
      {"binary garbage", Garbage(4096), TOutcome::ConvertError, "line ", "Cannot resume"},
      {"a 10 MB number", "1\t" + std::string(10 << 20, '9') + "\n", TOutcome::ConvertError,
       "line 1", "longer than"},
      {"70,000 fields", Repeated("1\t", 70000) + "\n", TOutcome::RangeError, "line 1", "65536"},
      {"only comments", "# Result file\n#\n", TOutcome::Reads, "", ""},
  };
  for (const TFileCase& c : cases) {
    const std::string path = folder.File("result.txt");
    WriteBytes(path, c.Content);
    const auto [outcome, message] = Outcome([&] { ReadResumePoint(path, 2); });
    EXPECT_EQ(outcome, c.Expected) << c.Name << ": " << message.substr(0, 200);
    if (c.Expected != TOutcome::Reads) ExpectClearError(message, path, c);
  }
  const auto [outcome, message] = Outcome([&] { ReadResumePoint(folder.File("gone.txt"), 2); });
  EXPECT_EQ(outcome, TOutcome::InOutError);
  EXPECT_THAT(message, HasSubstr("gone.txt"));
}

// Through search control, as "Resume search..." shows it: the message, no search, the commands
// unlocked, and the result file that was chosen untouched.
TEST(BadInputTest, AResumeFileWithAWordStartsNoSearchAndKeepsTheResultFile) {
  const TTestFolder folder;
  TSearchSettings settings;
  settings.FileName = kSphereLibrary;
  settings.Interface = ikLibrary;
  settings.ParamDefinitionFileName = WriteDefinition(folder);
  settings.ResultFile = folder.File("result.txt");
  settings.MaxEpochs = 10;
  WriteBytes(settings.ResultFile, "# old results\n1\t2\tfish\n");
  TSearchHarness harness(settings);
  EXPECT_EQ(harness.Control->DoResumeSearch(settings.ResultFile), TStartResult::Failed);
  ASSERT_THAT(harness.Prompts.Errors, SizeIs(1));
  EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr("'fish'"));
  EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr("line 2"));
  EXPECT_EQ(harness.Control->CurrentSession(), nullptr);
  EXPECT_TRUE(harness.Unlocked());
  // The bytes must be the same, so the file has to be read and refused before it is opened for
  // writing.
  EXPECT_EQ(ReadBytes(settings.ResultFile), "# old results\n1\t2\tfish\n");
}

struct TConfigCase {
  const char* Name;
  std::string Solver;  // lines of the [Solver] section
  std::string CostFunction;
  bool Opens;
  std::string Message;  // part of the message shown when it does not open
};

// Each key's bad values, opened as "Open configuration..." opens them.
TEST(BadInputTest, ConfigurationFiles) {
  const TTestFolder folder;
  const std::string definition = WriteDefinition(folder);
  WriteBytes(folder.File("word.def"), "0\tten\t# a\n");
  // Malformed numbers and unusable definition files stop the opening, while unknown words and a
  // number below the limit are tolerated. The 40000 is too big for a signed 16-bit integer, whose
  // largest value is 32767.
  const std::vector<TConfigCase> cases = {
      {"epochs in letters", "MaxEpochs=ten\n", "", false, "'ten'"},
      {"epochs empty", "MaxEpochs=\n", "", false, "''"},
      {"epochs beyond 16 bits", "MaxEpochs=40000\n", "", false, "40000"},
      {"epochs beyond 64 bits", "MaxEpochs=99999999999999999999999\n", "", false,
       "99999999999999999999999"},
      {"epochs as a fraction", "MaxEpochs=12.5\n", "", false, "'12.5'"},
      {"epochs of 10 MB", "MaxEpochs=" + std::string(10 << 20, '1') + "\n", "", false, "integer"},
      {"epochs below the limit", "MaxEpochs=5\n", "", true, ""},
      {"definition file missing", "", "ParamDefinitionFileName=" + folder.File("none.def") + "\n",
       false, "none.def"},
      {"definition file is a folder", "",
       "ParamDefinitionFileName=" + folder.Path().string() + "\n", false, folder.Path().string()},
      {"definition file with a word", "",
       "ParamDefinitionFileName=" + folder.File("word.def") + "\n", false, "line 1"},
      {"interface in lower case", "", "Interface=dll\n", true, ""},
      {"interface of control bytes", "", "Interface=\x01\x02\n", true, ""},
      {"direction spelled otherwise", "", "SearchDirection=Maximise\n", true, ""},
      {"unknown algorithm", "SearchAlgorithm=nelder-mead\n", "", true, ""},
  };
  for (const TConfigCase& c : cases) {
    const std::string path = folder.File("config.ini");
    // A case that names a definition file of its own must not get the good one too, or the key
    // would stand twice in the section.
    const bool namesDefinition = c.CostFunction.find("ParamDefinition") != std::string::npos;
    WriteBytes(path, "[CostFunction]\n" +
                         (namesDefinition ? "" : "ParamDefinitionFileName=" + definition + "\n") +
                         c.CostFunction + "[Solver]\n" + c.Solver);
    TSearchHarness harness(TSearchSettings{});
    EXPECT_EQ(harness.Control->OpenConfiguration(path), c.Opens) << c.Name;
    if (c.Opens) {
      EXPECT_THAT(harness.Prompts.Errors, SizeIs(0)) << c.Name;
      continue;
    }
    // An ASSERT, because the next line reads the first message and must not run on an empty list.
    ASSERT_THAT(harness.Prompts.Errors, SizeIs(1)) << c.Name;
    const std::string& message = harness.Prompts.Errors[0];
    EXPECT_THAT(message, HasSubstr(c.Message)) << c.Name;
    EXPECT_LT(message.size(), path.size() + kMessageLimit) << c.Name;
    // A refused file must not become the current configuration.
    EXPECT_EQ(harness.Control->ConfigFileName(), "") << c.Name;
  }

  // What the tolerated values mean.
  const std::string path = folder.File("tolerated.ini");
  WriteBytes(path,
             "[CostFunction]\nInterface=dll\nSearchDirection=Maximise\n[Solver]\nMaxEpochs=5\n"
             "SearchAlgorithm=nelder-mead\n");
  TSearchHarness harness(TSearchSettings{});
  ASSERT_TRUE(harness.Control->OpenConfiguration(path));
  // Each value falls back to a fixed one: dll to ikUndefined, Maximise to sdMinimise, 5 epochs to
  // 10 and nelder-mead to numerical gradient descent. A near miss in spelling is not guessed at.
  const TSearchSettings& read = harness.Holder.Settings();
  EXPECT_EQ(read.Interface, ikUndefined);
  EXPECT_EQ(read.SearchDirection, sdMinimise);
  EXPECT_EQ(read.MaxEpochs, 10);
  EXPECT_EQ(read.SearchAlgorithm, saNumericalGradientDescent);

  // Garbage and a folder as the configuration file itself.
  WriteBytes(path, Garbage(4096));
  TSearchHarness garbage(TSearchSettings{});
  // Whether this opens is left open; the claim is only that the messages stay short.
  garbage.Control->OpenConfiguration(path);
  for (const std::string& message : garbage.Prompts.Errors) {
    EXPECT_LT(message.size(), path.size() + kMessageLimit);
  }
  TSearchHarness folderConfig(TSearchSettings{});
  EXPECT_FALSE(folderConfig.Control->OpenConfiguration(folder.Path().string()));
  ASSERT_THAT(folderConfig.Prompts.Errors, SizeIs(1));
  EXPECT_THAT(folderConfig.Prompts.Errors[0], HasSubstr(folder.Path().string()));
}

// A server socket in the test's pipe folder that answers every request with given bytes.
class TRawReplyServer {
 public:
  // Binds and listens before the thread starts, so a client made after the constructor finds the
  // socket ready, even if the thread has not reached accept yet.
  TRawReplyServer(const std::string& pipeName, std::string reply) : FReply(std::move(reply)) {
    const std::string path = PreparePipeDirectory() + "/" + pipeName;
    // This socket type keeps message borders: one send arrives as one message, so a reply that is
    // too short or too long reaches the client as such.
    FListener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    FAddress.sun_family = AF_UNIX;
    // The extra byte is the closing zero; with it the path has to fit into sun_path, 108 bytes on
    // Linux.
    std::memcpy(FAddress.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(FListener, reinterpret_cast<sockaddr*>(&FAddress), sizeof FAddress), 0);
    EXPECT_EQ(::listen(FListener, 4), 0);
    FThread = std::thread([this] { Serve(); });
  }
  ~TRawReplyServer() {
    // Set before the wake-up connection, because the thread looks at it only when accept returns.
    // The join comes before the closing, so the thread is not left waiting on a descriptor that is
    // gone.
    FStop = true;
    // One more connection wakes the accept.
    const int wake = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ::connect(wake, reinterpret_cast<sockaddr*>(&FAddress), sizeof FAddress);
    FThread.join();
    ::close(wake);
    ::close(FListener);
    ::unlink(FAddress.sun_path);
  }

 private:
  // Serves one connection at a time: one request, one reply, close. The request's content is not
  // looked at, so a shutdown gets the same bytes as a calc.
  void Serve() {
    for (;;) {
      const int connection = ::accept(FListener, nullptr, nullptr);
      if (connection < 0 || FStop) {
        if (connection >= 0) ::close(connection);
        return;
      }
      char request[2048];
      if (::recv(connection, request, sizeof request, 0) > 0) {
        ::send(connection, FReply.data(), FReply.size(), MSG_NOSIGNAL);
      }
      ::close(connection);
    }
  }

  std::string FReply;
  int FListener = -1;
  sockaddr_un FAddress{};
  // Atomic, because the destructor sets it on the test's thread while Serve reads it on its own.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Builds two 4-byte numbers in the machine's byte order, the true total size and the claimed text
// length, then the text. The claim is not checked, so it can lie: 1025 characters with a claim of
// 2000 give a total of 1033.
std::string Reply(uint32_t textLength, const std::string& text) {
  std::string bytes(8, '\0');
  const uint32_t total = static_cast<uint32_t>(8 + text.size());
  std::memcpy(bytes.data(), &total, 4);
  std::memcpy(bytes.data() + 4, &textLength, 4);
  return bytes + text;
}

// The reply of a "calc" request read as a cost, as the evaluator reads it.
TEST(BadInputTest, PipeReplies) {
  const TTestFolder folder;
  struct TReplyCase {
    const char* Name;
    std::string Bytes;
    TOutcome Expected;
    std::string Message;
  };
  // The largest reply taken is 1033 bytes, 8 of header and 1025 of text: the 1025 digits still
  // read, while 1100 characters make 1108 bytes and a pipe error. The explicit lengths keep the
  // zero bytes, at which a plain literal would be cut off.
  const std::vector<TReplyCase> cases = {
      {"a number", Reply(5, std::string("3.25\0", 5)), TOutcome::Reads, ""},
      {"not a number", Reply(5, std::string("fish\0", 5)), TOutcome::ConvertError, "'fish'"},
      {"empty text", Reply(1, std::string(1, '\0')), TOutcome::ConvertError, "''"},
      {"shorter than 8 bytes", std::string("\x05\0\0", 3), TOutcome::ConvertError, "''"},
      {"no bytes at all", "", TOutcome::PipeError, "PIPE did not respond."},
      {"longer than 1033 bytes", Reply(1100, std::string(1100, '1')), TOutcome::PipeError,
       "PIPE did not respond."},
      {"no zero byte: 1025 digits", Reply(2000, std::string(1025, '7')), TOutcome::Reads, ""},
      {"no zero byte: a word", Reply(2000, std::string(1025, 'w')), TOutcome::ConvertError,
       "'wwww"},
      {"garbage", Garbage(1033), TOutcome::ConvertError, "not a valid"},
  };
  for (const TReplyCase& c : cases) {
    const TRawReplyServer server("Kalibrix", c.Bytes);
    std::pair<TOutcome, std::string> result;
    {
      // The inner block ends the client while the server still runs, so its shutdown request finds
      // someone to answer.
      TPipeClient client("", "Kalibrix");  // its "shutdown" gets the same reply, ignored
      try {
        result = Outcome([&] { TextToExtended(client.SendCommand("calc 1 2")); });
      } catch (const EKalibrixError& error) {  // the pipe errors
        result = {TOutcome::PipeError, error.what()};
      }
    }
    EXPECT_EQ(result.first, c.Expected) << c.Name << ": " << result.second.substr(0, 200);
    // For a case that reads, the expected text is empty, which any message contains.
    EXPECT_THAT(result.second, HasSubstr(c.Message)) << c.Name;
    EXPECT_LT(result.second.size(), kMessageLimit) << c.Name;
  }
}

// Kernel libraries that are no libraries, or lack the exports: the start is refused with the
// reason and the result file the settings name is left as it was when the library cannot load.
TEST(BadInputTest, KernelLibraries) {
  const TTestFolder folder;
  const std::string text = folder.File("text.so");
  WriteBytes(text, "this is not a library\n");
  const std::string empty = folder.File("empty.so");
  WriteBytes(empty, "");
  struct TLibraryCase {
    const char* Name;
    std::string Library;
    std::string Message;
    bool KeepsResultFile;
  };
  // The first four cannot be loaded and get the same message. The last one loads and fails later,
  // at its missing exports, so nothing is claimed there about the result file.
  const std::vector<TLibraryCase> cases = {
      {"a text file", text, "Library " + text + " not found. Please check path name!", true},
      {"an empty file", empty, "Library " + empty + " not found. Please check path name!", true},
      {"a missing file", folder.File("none.so"),
       "Library " + folder.File("none.so") + " not found. Please check path name!", true},
      {"a folder", folder.Path().string(),
       "Library " + folder.Path().string() + " not found. Please check path name!", true},
      {"no kernel exports", kNoExportsLibrary, "does not export", false},
  };
  for (const TLibraryCase& c : cases) {
    TSearchSettings settings;
    settings.FileName = c.Library;
    settings.Interface = ikLibrary;
    settings.ParamDefinitionFileName = WriteDefinition(folder);
    settings.ResultFile = folder.File("result.txt");
    settings.MaxEpochs = 10;
    // Written anew for each case, since an earlier one may have changed it.
    WriteBytes(settings.ResultFile, "# earlier results\n1\t2\t3\n");
    TSearchHarness harness(settings);
    EXPECT_EQ(harness.StartAndWait(), TOutcomeKind::BadSetup) << c.Name;
    ASSERT_THAT(harness.Prompts.Errors, SizeIs(1)) << c.Name;
    EXPECT_THAT(harness.Prompts.Errors[0], HasSubstr(c.Message)) << c.Name;
    EXPECT_TRUE(harness.Unlocked()) << c.Name;
    if (c.KeepsResultFile) {
      EXPECT_EQ(ReadBytes(settings.ResultFile), "# earlier results\n1\t2\t3\n") << c.Name;
    }
  }
}

}  // namespace
}  // namespace reliability
