/*
 * Checks how a search configuration in INI form is read into a settings holder and written back.
 * Most tests write a small file into a temporary folder, pass its path to ReadConfiguration with a
 * holder, and compare the holder's settings, the reported key or the notices with what is
 * expected. Saving goes the other way: SaveConfiguration takes a settings struct, and the tests
 * compare the file's bytes or read the file back. Customised supplies non-default starting values,
 * so a setting that was reset can be told from one that was left alone. The reader applies keys
 * one by one without rolling back, so several tests depend on the order in which the setters run.
 */
#include "control/ConfigFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Errors.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A plain holder that also records the order in which its setters are called.
class TRecordingHolder : public TPlainSettingsHolder {
 public:
  using TPlainSettingsHolder::TPlainSettingsHolder;
  void SetFileName(const std::string& v) override {
    Note("FileName", [&] { TPlainSettingsHolder::SetFileName(v); });
  }
  void SetStaticArguments(const std::string& v) override {
    Note("StaticArguments", [&] { TPlainSettingsHolder::SetStaticArguments(v); });
  }
  void SetParamDefinitionFileName(const std::string& v) override {
    Note("ParamDefinitionFileName", [&] { TPlainSettingsHolder::SetParamDefinitionFileName(v); });
  }
  void SetInterface(TKernelInterface v) override {
    Note("Interface", [&] { TPlainSettingsHolder::SetInterface(v); });
  }
  void SetMaxEpochs(int64_t v) override {
    Note("MaxEpochs", [&] { TPlainSettingsHolder::SetMaxEpochs(v); });
  }
  void SetSearchDirection(TSearchDirection v) override {
    Note("SearchDirection", [&] { TPlainSettingsHolder::SetSearchDirection(v); });
  }
  void SetResultFile(const std::string& v) override {
    Note("ResultFile", [&] { TPlainSettingsHolder::SetResultFile(v); });
  }
  void SetSearchAlgorithm(TSearchAlgorithm v) override {
    Note("SearchAlgorithm", [&] { TPlainSettingsHolder::SetSearchAlgorithm(v); });
  }

  // One entry per setter call, in call order, so a setter that is called twice appears twice and
  // an exact list comparison catches it.
  std::vector<std::string> Calls;

 private:
  // Takes the base-class call as a callable, so each override states only its name and its
  // forwarding. The base setter must still run, because the test also reads the stored values
  // through Settings().
  template <typename F>
  void Note(const char* name, F set) {
    // The name is recorded before the value is stored, so a call would stay in the list even if
    // the base setter threw.
    Calls.push_back(name);
    set();
  }
};

// Settings unlike every default, so that each applied key shows.
TSearchSettings Customised(const std::string& definitionFile) {
  TSearchSettings s;
  s.FileName = "/k/old.so";
  s.StaticArguments = "old args";
  // The caller chooses this path because reading a configuration also reads the definition file it
  // names. Tests that read the settings back pass a file that exists; others pass an empty string
  // or a path that is only written.
  s.ParamDefinitionFileName = definitionFile;
  s.ResultFile = "/r/old.txt";
  s.Interface = ikNamedPipe;
  // Lies within the 10 to 10000 range the reader enforces, so it survives a save and a read
  // unchanged.
  s.MaxEpochs = 777;
  s.SearchDirection = sdMaximise;
  s.SearchAlgorithm = saSimulatedAnnealing;
  return s;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // Creates a well-formed definition file with two parameters before each test. Without it, a
  // configuration naming params.def would fail at that key instead of reaching the later ones.
  void SetUp() override { FDefinition = Write("params.def", "-2\t2\t# x\n-2\t2\t# y\n"); }

  std::string PathOf(const std::string& name) const { return FTemp.File(name); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    WriteBytes(PathOf(name), bytes);
    return PathOf(name);
  }
  static std::string Read(const std::string& path) { return ReadBytes(path); }

  // Must stay declared before FFolder: members are initialised in declaration order, and FFolder
  // takes its value from this object.
  TTempFolder FTemp{"kalibrix-config"};
  const fs::path FFolder = FTemp.Path();
  std::string FDefinition;
};

TEST_F(ConfigFileTest, AppliesEveryKeyInOrderWithPathsRelativeToTheFile) {
  const std::string config = Write("a.ini",
                                   "[CostFunction]\r\n"
                                   "FileName=kernels/k.so\r\n"
                                   "StaticArguments=%pn% -v 'a b'\r\n"
                                   "ParamDefinitionFileName=params.def\r\n"
                                   "Interface=DLL\r\n"
                                   "SearchDirection=maximise\r\n"
                                   "[Solver]\r\n"
                                   "MaxEpochs=250\r\n"
                                   "ResultFile=/abs/result.txt\r\n"
                                   "SearchAlgorithm=Nelder-Mead\r\n");
  TRecordingHolder holder;
  ReadConfiguration(config, holder);
  // The order is the reader's own, not that of the file: SearchDirection stands in the first
  // section but is applied after MaxEpochs from [Solver]. The tests on failing values rely on this
  // order.
  EXPECT_THAT(holder.Calls,
              ElementsAre("FileName", "StaticArguments", "ParamDefinitionFileName", "Interface",
                          "MaxEpochs", "SearchDirection", "ResultFile", "SearchAlgorithm"));
  const TSearchSettings& s = holder.Settings();
  // A relative path is resolved against the folder of the configuration file, not the working
  // directory, so kernels/k.so becomes a path inside the temporary folder. The absolute result
  // path below is taken as it stands.
  EXPECT_EQ(s.FileName, PathOf("kernels/k.so"));
  // Arguments are free text: the placeholder, the inner quotes and the spaces arrive unchanged.
  EXPECT_EQ(s.StaticArguments, "%pn% -v 'a b'");
  EXPECT_EQ(s.ParamDefinitionFileName, FDefinition);
  EXPECT_EQ(s.ResultFile, "/abs/result.txt");
  EXPECT_EQ(s.Interface, ikLibrary);
  EXPECT_EQ(s.MaxEpochs, 250);
  EXPECT_EQ(s.SearchDirection, sdMaximise);
  EXPECT_EQ(s.SearchAlgorithm, saNelderMead);
}

TEST_F(ConfigFileTest, ValueMappingIsExactAndEpochsAreLimited) {
  struct TCase {
    const char* interface;
    const char* direction;
    const char* epochs;
    const char* algorithm;
    TKernelInterface wantInterface;
    TSearchDirection wantDirection;
    int32_t wantEpochs;
    TSearchAlgorithm wantAlgorithm;
    // Rows that leave this out get false, which means that no notice at all is expected.
    bool unknownAlgorithm = false;  // the user is told
  };
  // Spelling counts, including case: "dll" gives ikUndefined, "Maximise" gives sdMinimise, and
  // "nelder-mead" falls back to gradient descent. Epochs are moved to the nearest limit instead of
  // being refused: 5 and -32768 become 10, while 20000 and 32767 become 10000. A leading plus sign
  // is accepted, as "+10000" shows.
  const TCase cases[] = {
      {"DLL", "maximise", "5", "SimulatedAnnealing", ikLibrary, sdMaximise, 10,
       saSimulatedAnnealing},
      {"dll", "Maximise", "20000", "nelder-mead", ikUndefined, sdMinimise, 10000,
       saNumericalGradientDescent, true},
      {"NamedPipe", "minimise", "-32768", "Nelder-Mead", ikNamedPipe, sdMinimise, 10, saNelderMead},
      {"undefined", "MAXIMISE", "32767", "", ikUndefined, sdMinimise, 10000,
       saNumericalGradientDescent, true},
      {"Named PIPE", "", "+10000", "NumericalGradientDescent", ikUndefined, sdMinimise, 10000,
       saNumericalGradientDescent},
      {"DLL", "minimise", "100", "CMA-ES", ikLibrary, sdMinimise, 100, saCmaEs},
      {"DLL", "minimise", "100", "CMAES", ikLibrary, sdMinimise, 100, saNumericalGradientDescent,
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.interface) + " " + c.direction + " " + c.epochs + " " + c.algorithm);
    const std::string config = Write("m.ini", std::string("[CostFunction]\nInterface=") +
                                                  c.interface + "\nSearchDirection=" + c.direction +
                                                  "\n[Solver]\nMaxEpochs=" + c.epochs +
                                                  "\nSearchAlgorithm=" + c.algorithm + "\n");
    // The holder starts with a named pipe, maximising and simulated annealing, so a fallback in
    // the rows below proves that the reader set the value and did not merely skip the key.
    TPlainSettingsHolder holder(Customised(""));
    std::vector<std::string> notices;
    ReadConfiguration(config, holder, nullptr, &notices);
    EXPECT_EQ(holder.Settings().Interface, c.wantInterface);
    EXPECT_EQ(holder.Settings().SearchDirection, c.wantDirection);
    EXPECT_EQ(holder.Settings().MaxEpochs, c.wantEpochs);
    EXPECT_EQ(holder.Settings().SearchAlgorithm, c.wantAlgorithm);
    // Only the algorithm's fallback is reported. The "Named PIPE" row also falls back for the
    // interface and has an empty direction, yet expects no notice. ElementsAre allows exactly one
    // entry, so an extra notice for "dll" would fail too.
    if (c.unknownAlgorithm) {
      EXPECT_THAT(notices, ElementsAre(std::string("SearchAlgorithm='") + c.algorithm +
                                       "' is not a search algorithm; numerical gradient descent "
                                       "is used (known: NumericalGradientDescent, Nelder-Mead, "
                                       "SimulatedAnnealing, CMA-ES, LevenbergMarquardt)"));
    } else {
      EXPECT_THAT(notices, ::testing::IsEmpty());
    }
  }
}

TEST_F(ConfigFileTest, AbsentKeysAndMissingFilesApplyTheDefaults) {
  // Without a Solver section, and a file that does not exist at all.
  const std::string noSolver =
      Write("no-solver.ini", "[CostFunction]\nFileName=/k.so\nSearchDirection=maximise\n");
  for (const std::string& config : {noSolver, PathOf("missing.ini")}) {
    SCOPED_TRACE(config);
    // The old definition path is a real file, so finding it empty afterwards shows that the absent
    // key cleared it.
    TPlainSettingsHolder holder(Customised(FDefinition));
    ReadConfiguration(config, holder);
    // The loop leaves out FileName and SearchDirection because no-solver.ini does set those two.
    const TSearchSettings& s = holder.Settings();
    EXPECT_EQ(s.MaxEpochs, 10);
    EXPECT_EQ(s.ResultFile, "");
    EXPECT_EQ(s.SearchAlgorithm, saNumericalGradientDescent);
    EXPECT_EQ(s.StaticArguments, "");
    EXPECT_EQ(s.ParamDefinitionFileName, "");
    EXPECT_EQ(s.Interface, ikUndefined);
  }
  // With no file at all, the whole struct can be compared, which also covers the settings the loop
  // above does not name.
  TPlainSettingsHolder holder(Customised(FDefinition));
  ReadConfiguration(PathOf("missing.ini"), holder);
  TSearchSettings defaults;
  // Set by hand because 10 is the value the reader applies for an absent key, so the comparison
  // does not depend on what the struct itself starts with.
  defaults.MaxEpochs = 10;
  EXPECT_EQ(holder.Settings(), defaults);
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(PathOf("missing.ini")));
}

TEST_F(ConfigFileTest, BadEpochValueStopsAfterTheInterfaceWasApplied) {
  struct TCase {
    const char* epochs;
    bool conversion;  // EConvertError, else ERangeError
  };
  // Whole numbers outside the signed 16-bit range are range errors: 40000 and -32769 are refused,
  // whereas 32767 and -32768 in the mapping test are accepted and then limited. The twenty-digit
  // number is also a range error, not a conversion error. Text and fractions cannot be converted
  // at all.
  for (const TCase c : {TCase{"40000", false}, TCase{"ten", true}, TCase{"-32769", false},
                        TCase{"99999999999999999999", false}, TCase{"1.5", true}}) {
    SCOPED_TRACE(c.epochs);
    const std::string config =
        Write("bad.ini", std::string("[CostFunction]\nFileName=/new.so\nStaticArguments=new\n"
                                     "ParamDefinitionFileName=params.def\nInterface=DLL\n"
                                     "SearchDirection=minimise\n[Solver]\nMaxEpochs=") +
                             c.epochs + "\nResultFile=/new.txt\n");
    TPlainSettingsHolder holder(Customised(""));
    std::string failedKey;
    try {
      ReadConfiguration(config, holder, &failedKey);
      // Reports the missing exception without leaving the test, so the checks after the try block
      // and the remaining values still run.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_TRUE(c.conversion) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.epochs), std::string::npos) << e.what();
    } catch (const ERangeError& e) {
      EXPECT_FALSE(c.conversion) << e.what();
    }
    // The failing key is reported as section, slash, key, through the optional output argument.
    EXPECT_EQ(failedKey, "Solver/MaxEpochs");
    const TSearchSettings& s = holder.Settings();
    EXPECT_EQ(s.FileName, "/new.so");
    EXPECT_EQ(s.StaticArguments, "new");
    EXPECT_EQ(s.ParamDefinitionFileName, FDefinition);
    EXPECT_EQ(s.Interface, ikLibrary);
    EXPECT_EQ(s.MaxEpochs, 777);  // untouched from here on
    // The file says minimise, but this key is applied after MaxEpochs, so the failure leaves the
    // old direction in place.
    EXPECT_EQ(s.SearchDirection, sdMaximise);
    EXPECT_EQ(s.ResultFile, "/r/old.txt");
  }
}

TEST_F(ConfigFileTest, UnreadableDefinitionFileStopsAfterTheArguments) {
  // The first line is valid and the second is not, so the failure comes from parsing the contents
  // and not from opening the file. The other name in the loop covers the file that cannot be
  // found.
  const std::string bad = Write("bad.def", "0\t1\t# a\nzero\tone\t# b\n");
  for (const std::string& name : {std::string("nothing-here.def"), std::string("bad.def")}) {
    SCOPED_TRACE(name);
    const std::string config = Write("d.ini",
                                     "[CostFunction]\nFileName=/new.so\nStaticArguments=new\n"
                                     "ParamDefinitionFileName=" +
                                         name + "\nInterface=DLL\n");
    TPlainSettingsHolder holder(Customised(""));
    std::string failedKey;
    // The common base type is expected because the two names fail for different reasons.
    EXPECT_THROW(ReadConfiguration(config, holder, &failedKey), EKalibrixError);
    EXPECT_EQ(failedKey, "CostFunction/ParamDefinitionFileName");
    // The settings applied before the failure keep their new values; nothing is rolled back.
    EXPECT_EQ(holder.Settings().FileName, "/new.so");
    EXPECT_EQ(holder.Settings().StaticArguments, "new");
    EXPECT_EQ(holder.Settings().Interface, ikNamedPipe);  // not reached
  }
}

TEST_F(ConfigFileTest, SavesANewFileInTheDocumentedLayout) {
  // This definition file need not exist: saving only writes the path, while reading would open it.
  TSearchSettings s = Customised("/d/params.def");
  s.StaticArguments = "";
  s.Interface = ikLibrary;
  SaveConfiguration(PathOf("new.ini"), s);
  // Fixes the exact bytes of a new file: CRLF line ends, the section and key order, and an empty
  // value written as a bare "StaticArguments=" instead of being dropped.
  EXPECT_EQ(Read(PathOf("new.ini")),
            "[CostFunction]\r\n"
            "FileName=/k/old.so\r\n"
            "StaticArguments=\r\n"
            "ParamDefinitionFileName=/d/params.def\r\n"
            "Interface=DLL\r\n"
            "SearchDirection=maximise\r\n"
            "[Solver]\r\n"
            "MaxEpochs=777\r\n"
            "ResultFile=/r/old.txt\r\n"
            "SearchAlgorithm=SimulatedAnnealing\r\n");
  // And it reads back to the same settings (the definition file aside, which must exist).
  s.ParamDefinitionFileName = FDefinition;
  // A second file name is used so that this save also starts from nothing and does not update the
  // file above.
  SaveConfiguration(PathOf("round.ini"), s);
  TPlainSettingsHolder holder;
  ReadConfiguration(PathOf("round.ini"), holder);
  EXPECT_EQ(holder.Settings(), s);
}

TEST_F(ConfigFileTest, SavingKeepsOtherSectionsAndCommentsAndSpellsUndefined) {
  // Section and key names match regardless of case, so [costfunction] and "interface" are found,
  // but the value "dll" is not a known spelling and reads as undefined. The file uses plain LF
  // line ends, which makes the added lines recognisable later.
  const std::string config = Write("keep.ini",
                                   "; written by hand\n"
                                   "[Display]\n"
                                   "FileName=not mine\n"
                                   "[costfunction]\n"
                                   "interface=dll\n"
                                   "# keep this comment\n"
                                   "Extra=1\n"
                                   "[Solver]\n"
                                   "MaxEpochs=5\n");
  TPlainSettingsHolder holder;
  ReadConfiguration(config, holder);
  EXPECT_EQ(holder.Settings().Interface, ikUndefined);
  EXPECT_EQ(holder.Settings().MaxEpochs, 10);
  SaveConfiguration(config, holder.Settings());
  // Existing lines are changed in place and keep their LF, with the key rewritten in its standard
  // spelling. Missing keys are added at the end of their section with CRLF. The FileName under
  // [Display] stays as it was, because a key belongs to its section. MaxEpochs turns from 5 into
  // 10, since the limited value is what the holder has.
  EXPECT_EQ(Read(config),
            "; written by hand\n"
            "[Display]\n"
            "FileName=not mine\n"
            "[costfunction]\n"
            "Interface=undefined\n"
            "# keep this comment\n"
            "Extra=1\n"
            "FileName=\r\n"
            "StaticArguments=\r\n"
            "ParamDefinitionFileName=\r\n"
            "SearchDirection=minimise\r\n"
            "[Solver]\n"
            "MaxEpochs=10\n"
            "ResultFile=\r\n"
            "SearchAlgorithm=NumericalGradientDescent\r\n");
}

// Saving what was opened gives the file back as it was: relative paths stay relative, so the
// configuration still moves with its files. A path the user changed is written as held.
TEST_F(ConfigFileTest, SavingKeepsEachPathAsTheFileWroteIt) {
  const std::string before =
      "[CostFunction]\r\n"
      "FileName=kernels/k.so\r\n"
      "StaticArguments=%pn%\r\n"
      "ParamDefinitionFileName=./params.def\r\n"
      "Interface=NamedPipe\r\n"
      "SearchDirection=minimise\r\n"
      "[Solver]\r\n"
      "MaxEpochs=100\r\n"
      "ResultFile=../elsewhere/result.txt\r\n"
      "SearchAlgorithm=Nelder-Mead\r\n";
  const std::string config = Write("relative.ini", before);
  TPlainSettingsHolder holder;
  ReadConfiguration(config, holder);
  EXPECT_EQ(holder.Settings().FileName, PathOf("kernels/k.so"));
  SaveConfiguration(config, holder.Settings());
  // The holder has resolved paths by now, so writing them directly would replace kernels/k.so with
  // an absolute path. The identical bytes show that a path still meaning the same file keeps the
  // text already there, including the leading "./" and "../".
  EXPECT_EQ(Read(config), before);

  TSearchSettings changed = holder.Settings();
  changed.ResultFile = "/data/new-result.txt";
  // The new kernel lies in the configuration's own folder, yet it is expected in full: a changed
  // path is not shortened to a relative one.
  changed.FileName = PathOf("kernels/other.so");
  SaveConfiguration(config, changed);
  const std::string after = Read(config);
  EXPECT_THAT(after, ::testing::HasSubstr("\r\nFileName=" + PathOf("kernels/other.so") + "\r\n"));
  EXPECT_THAT(after, ::testing::HasSubstr("\r\nResultFile=/data/new-result.txt\r\n"));
  // Whether to keep the old text is decided for each path separately, so changing two of them
  // leaves the third relative.
  EXPECT_THAT(after, ::testing::HasSubstr("\r\nParamDefinitionFileName=./params.def\r\n"));
}

TEST_F(ConfigFileTest, SavingIntoAnUnwritablePlaceNamesTheFile) {
  try {
    // The parent folders do not exist, and saving must fail instead of creating them. The message
    // has to contain the path so that a user can see which file was meant.
    SaveConfiguration(PathOf("no/such/folder.ini"), TSearchSettings{});
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("no/such/folder.ini"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// The keys beyond the eight: the stopping rule and the cache in [Solver], and [Parallel]. A
// file saved with their defaults is the file of the eight keys, byte for byte; each other value
// is written, read back, and stays written once in the file even when set back to its default.
TEST_F(ConfigFileTest, KeysBeyondTheEightAreWrittenOnlyWhenNotDefaultAndReadBack) {
  const TSearchSettings plain = Customised(FDefinition);
  SaveConfiguration(PathOf("plain.ini"), plain);
  // Serves as the baseline for the cases below, which expect exactly these bytes followed by their
  // own extra lines.
  const std::string eightKeys = Read(PathOf("plain.ini"));
  EXPECT_EQ(eightKeys.find("Stop"), std::string::npos);
  EXPECT_EQ(eightKeys.find("Parallel"), std::string::npos);

  struct Case {
    const char* name;
    TEconomySettings economy;
    TParallelSettings parallel;
    std::string written;  // what follows SearchAlgorithm=SimulatedAnnealing
    int32_t population = 0;
  };
  // The economy values are stall epochs, tolerance, reuse and archive; 1e-12 is the default
  // tolerance, so it is never among the expected lines. The parallel values are instances, starts,
  // isolation, retries, failure handling and timeout. For example, {4, 2, true, 0, End, {}} gives
  // three lines, because the last three values are defaults. A timeout of {true, 0} is written as
  // auto, and {false, 2.5} as 2.5.
  const Case cases[] = {
      {"stall", {50, 1e-12L, false, ""}, {}, "StopAfterStall=50\r\n"},
      {"tolerance", {0, 1e-7L, false, ""}, {}, "StopTolerance=1E-7\r\n"},
      {"reuse", {0, 1e-12L, true, ""}, {}, "ReuseEvaluations=1\r\n"},
      {"all three and the parallel section",
       {200, 0.001L, true, ""},
       {4, 2, true, 0, TFailedEvaluation::End, {}},
       "StopAfterStall=200\r\nStopTolerance=0.001\r\nReuseEvaluations=1\r\n"
       "[Parallel]\r\nKernelInstances=4\r\nStarts=2\r\nIsolateLibraryKernel=1\r\n"},
      {"archive and failures",
       {0, 1e-12L, false, PathOf("runs.db")},
       {1, 1, false, 3, TFailedEvaluation::Worst, {true, 0.0L}},
       "Archive=" + PathOf("runs.db") +
           "\r\n[Parallel]\r\nRetryFailedEvaluations=3\r\nFailedEvaluation=worst\r\n"
           "EvaluationTimeout=auto\r\n"},
      {"timeout in seconds",
       {},
       {1, 1, false, 0, TFailedEvaluation::End, {false, 2.5L}},
       "[Parallel]\r\nEvaluationTimeout=2.5\r\n"},
      {"population", {}, {}, "Population=24\r\n", 24},
  };
  for (const Case& c : cases) {
    TSearchSettings s = plain;
    s.Economy = c.economy;
    s.Parallel = c.parallel;
    s.Population = c.population;
    // Each case gets its own file, because a key left over from an earlier case would stay in it
    // and spoil the byte comparison.
    const std::string file = PathOf(std::string(c.name) + ".ini");
    SaveConfiguration(file, s);
    // Plain concatenation works because SearchAlgorithm ends the baseline: further solver keys
    // follow it directly, and [Parallel] comes after them as a new section.
    EXPECT_EQ(Read(file), eightKeys + c.written) << c.name;
    TPlainSettingsHolder holder;
    ReadConfiguration(file, holder);
    EXPECT_EQ(holder.Settings(), s) << c.name;

    // Back to the defaults: keys the file holds stay, with the default values.
    SaveConfiguration(file, plain);
    TPlainSettingsHolder again;
    ReadConfiguration(file, again);
    EXPECT_EQ(again.Settings(), plain) << c.name;
    // Leaving out a default value applies only to keys the file does not have yet. After the 50 or
    // 200 epochs were saved, the line must remain as StopAfterStall=0.
    if (c.economy.StopAfterStall != 0) {
      EXPECT_NE(Read(file).find("StopAfterStall=0\r\n"), std::string::npos) << c.name;
    }
  }
}

TEST_F(ConfigFileTest, LeastSquaresKeysAreWrittenOnlyWhenSetAndReadBack) {
  const TSearchSettings plain = Customised(FDefinition);
  SaveConfiguration(PathOf("plain.ini"), plain);
  EXPECT_EQ(Read(PathOf("plain.ini")).find("Residuals"), std::string::npos);
  EXPECT_EQ(Read(PathOf("plain.ini")).find("Differences"), std::string::npos);

  TSearchSettings s = plain;
  s.SearchAlgorithm = saLevenbergMarquardt;
  s.LeastSquares = {true, TFiniteDifferences::Central};
  SaveConfiguration(PathOf("fit.ini"), s);
  const std::string text = Read(PathOf("fit.ini"));
  // The section header splits the text in two: Residuals belongs to [CostFunction] and must stand
  // before it, Differences belongs to [Solver] and must follow.
  const auto solver = text.find("[Solver]");
  EXPECT_LT(text.find("Residuals=1\r\n"), solver);
  EXPECT_GT(text.find("Differences=central\r\n"), solver);
  EXPECT_NE(text.find("SearchAlgorithm=LevenbergMarquardt\r\n"), std::string::npos);
  TPlainSettingsHolder holder;
  ReadConfiguration(PathOf("fit.ini"), holder);
  EXPECT_EQ(holder.Settings(), s);

  // Unlike an unknown algorithm, which falls back with a notice, an unknown difference scheme is
  // refused with an error.
  const std::string bad = Write("bad.ini", "[Solver]\r\nDifferences=backward\r\n");
  std::string failedKey;
  TPlainSettingsHolder refused;
  EXPECT_THROW(ReadConfiguration(bad, refused, &failedKey), ERangeError);
  EXPECT_EQ(failedKey, "Solver/Differences");
}

TEST_F(ConfigFileTest, BadFailureHandlingNamesItsKey) {
  // These values are refused, not limited as MaxEpochs is: 101 retries is one above the maximum
  // and does not become 100.
  const std::pair<std::string, std::string> cases[] = {
      {"FailedEvaluation=ignore", "'ignore' must be end or worst"},
      {"EvaluationTimeout=-1", "EvaluationTimeout must be auto or seconds above 0"},
      {"EvaluationTimeout=soon", "'soon' is not a valid floating point"},
      {"RetryFailedEvaluations=101", "RetryFailedEvaluations must be from 0 to 100, not 101"},
  };
  for (const auto& [line, message] : cases) {
    const std::string config = Write("bad.ini", "[Parallel]\r\n" + line + "\r\n");
    TPlainSettingsHolder holder;
    std::string failedKey;
    try {
      ReadConfiguration(config, holder, &failedKey);
      ADD_FAILURE() << line << " was accepted";
    } catch (const std::exception& e) {
      // Only part of the message is compared. The catch takes std::exception because a malformed
      // number and a value out of range need not raise the same type.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << line << ": " << e.what();
    }
    // Searching backwards from position 0 can match only at the start, so this tests that the key
    // begins with the section name.
    EXPECT_EQ(failedKey.rfind("Parallel", 0), 0u) << line << ": " << failedKey;
    EXPECT_EQ(holder.Settings().Parallel, TParallelSettings{}) << line;
  }
}

TEST_F(ConfigFileTest, BadSolverValueNamesItsKeyAndAppliesNothingOfIt) {
  struct Case {
    std::string line;
    std::string key;
    std::string message;
  };
  // The bounds are tried just outside: -1 and 100001 for a stall limit of 0 to 100000, 1 and 10001
  // for a population of 2 to 10000.
  const Case cases[] = {
      {"StopAfterStall=-1", "Solver/StopAfterStall", "StopAfterStall must be from 0"},
      {"StopAfterStall=100001", "Solver/StopAfterStall", "to 100000 epochs, not 100001"},
      {"StopAfterStall=ten", "Solver/StopAfterStall", "'ten' is not a valid integer value"},
      {"StopTolerance=small", "Solver/StopTolerance", "'small' is not a valid floating point"},
      {"StopTolerance=1.5", "Solver/StopTolerance", "StopTolerance must be from 0 to 1, not 1.5"},
      {"ReuseEvaluations=2", "Solver/ReuseEvaluations", "must be 0 or 1"},
      {"Population=1", "Solver/Population",
       "Population must be from 2 to 10000 points per generation (or left out for the default), "
       "not 1"},
      {"Population=10001", "Solver/Population", "not 10001"},
      {"Population=many", "Solver/Population", "'many' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    // The valid algorithm line gives the reader something to apply before the bad value, which
    // shows how far it got.
    const std::string config =
        Write("bad.ini", "[Solver]\r\nSearchAlgorithm=Nelder-Mead\r\n" + c.line + "\r\n");
    TPlainSettingsHolder holder;
    std::string failedKey;
    try {
      ReadConfiguration(config, holder, &failedKey);
      ADD_FAILURE() << c.line << " was accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.line << ": " << e.what();
    }
    EXPECT_EQ(failedKey, c.key) << c.line;
    EXPECT_EQ(holder.Settings().SearchAlgorithm, saNelderMead) << c.line;  // applied before
    EXPECT_EQ(holder.Settings().Economy, TEconomySettings{}) << c.line;
    // Zero stands for a population that was left out, which is why it lies outside the accepted
    // range of 2 to 10000.
    EXPECT_EQ(holder.Settings().Population, 0) << c.line;
  }
}

// Opening a configuration in the window applies it through ApplySettings: every setting, the
// stopping rule, the cache and the parallel settings included.
TEST_F(ConfigFileTest, ApplySettingsAppliesEverySetting) {
  TSearchSettings s = Customised(FDefinition);
  s.Economy = {30, 1e-9L, true, ""};
  s.Parallel = {3, 2, true, 0, TFailedEvaluation::End, {}};
  s.Population = 40;
  // Starts from defaults, so a customised value that ApplySettings failed to pass on would make
  // the comparison fail.
  TPlainSettingsHolder holder;
  ApplySettings(s, holder);
  EXPECT_EQ(holder.Settings(), s);
}

}  // namespace
