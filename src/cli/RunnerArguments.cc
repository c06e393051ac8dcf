/*
 * Turns the words of the command line into a TRunnerArguments in one pass, then checks the
 * combinations that no single word can decide. Small converters turn an option's text into a
 * number, a duration or a rule and throw EKalibrixError when it does not fit, so the first bad
 * word ends the parse and no half-filled result is returned. Seeds and durations are checked
 * against their limits here, while counts and the tolerance are checked for form and leave their
 * range to the settings they are later applied to. The usage text is a separate literal that the
 * parser does not read.
 */
#include "cli/RunnerArguments.h"

#include <charconv>

#include "model/Evaluation.h"
#include "platform/Errors.h"
#include "platform/Formatting.h"

namespace {

// The end pointer must reach the end of the text, since from_chars stops quietly at the first
// character it cannot use: "12x" would otherwise pass as 12. Parsing into an unsigned type also
// refuses "-1", and 4294967296 comes back as out of range rather than wrapped to 0.
uint32_t SeedFrom(const std::string& text) {
  uint32_t seed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw EKalibrixError("--seed needs a whole number from 0 to 4294967295, not '" + text + "'");
  }
  return seed;
}

// A whole number for an option; its range is checked with the configuration's.
int32_t CountFrom(const std::string& option, const std::string& text) {
  // The type is signed, so "-5" passes here and is left to the later range check. A number beyond
  // 32 bits, such as 2147483648, fails here already, with the same message as text that is no
  // number.
  int32_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw EKalibrixError(option + " needs a whole number, not '" + text + "'");
  }
  return count;
}

// A relative tolerance; its range is checked with the configuration's.
long double ToleranceFrom(const std::string& text) {
  try {
    // Whatever the conversion throws is replaced by a message that names the option, because the
    // converter does not know where its text came from. A readable number such as 5 is not refused
    // here, although the message speaks of 0 to 1.
    return TextToExtended(text);
  } catch (const std::exception&) {
    throw EKalibrixError("--stop-tolerance needs a number from 0 to 1, such as 1e-10, not '" +
                         text + "'");
  }
}

// A number of seconds, fractions allowed, from `least` to `most`.
std::chrono::milliseconds SecondsFrom(const std::string& option, const std::string& text,
                                      double least, double most) {
  // from_chars ignores the locale, so the decimal sign is a point everywhere: "1.5" and "1e3" are
  // read, "1,5" is refused because parsing stops at the comma.
  double seconds = -1.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The range test is written as a negated "inside" because from_chars also accepts "nan".
  // Comparisons with NaN are false, so this form refuses it, while "seconds < least || seconds >
  // most" would let it through to the integer cast below.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !(seconds >= least && seconds <= most)) {
    throw EKalibrixError(option + " needs a number of seconds from " + FloatToText(least) + " to " +
                         FloatToText(most) + ", not '" + text + "'");
  }
  // The cast cuts off the fraction, so adding a half first rounds to the nearest millisecond:
  // 0.0016 s gives 1.6 + 0.5 = 2.1 and so 2 ms. This holds for values from zero up, which the
  // callers' lower limits ensure.
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

// --failed-evaluation: the configuration's words.
TFailedEvaluation FailedEvaluationFrom(const std::string& text) {
  // The starting value is never returned for a word that is not recognised, since that case
  // throws.
  TFailedEvaluation rule = TFailedEvaluation::End;
  if (!FailedEvaluationFromText(text, rule)) {
    throw EKalibrixError("--failed-evaluation needs end or worst, not '" + text + "'");
  }
  return rule;
}

}  // namespace

TRunnerArguments ParseRunnerArguments(const std::vector<std::string>& arguments) {
  TRunnerArguments result;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string name = arguments[i];
    // Stays unset when the word has no "=", which differs from an empty value: "--chart=" sets it
    // to the empty text, and takeValue then returns that instead of taking the next word.
    std::optional<std::string> value;
    if (name.rfind("--", 0) == 0) {
      // The split is at the first "=", so "--chart=a=b.svg" gives the value "a=b.svg". Words
      // without the leading "--" are not split, which keeps a configuration file named "a=b.ini"
      // whole.
      if (const size_t equals = name.find('='); equals != std::string::npos) {
        value = name.substr(equals + 1);
        name.resize(equals);
      }
    }
    // Moves the loop's own index when the value is the next word, so that word is not parsed again
    // as an option. Each branch must therefore call it just once. The next word is taken whatever
    // it looks like, which lets a negative number reach CountFrom.
    const auto takeValue = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= arguments.size()) throw EKalibrixError(name + " needs a value");
      return arguments[++i];
    };
    // Refuses "--quiet=no", which would otherwise switch the option on.
    const auto noValue = [&] {
      if (value) throw EKalibrixError(name + " takes no value");
    };
    // Values are plainly assigned, so when an option is repeated the last one wins.
    if (name == "--resume") {
      result.ResumeFile = takeValue();
      if (result.ResumeFile.empty()) throw EKalibrixError("--resume needs a file name");
    } else if (name == "--chart") {
      result.ChartFile = takeValue();
      if (result.ChartFile.empty()) throw EKalibrixError("--chart needs a file name");
    } else if (name == "--seed") {
      result.Seed = SeedFrom(takeValue());
    } else if (name == "--instances") {
      result.KernelInstances = CountFrom(name, takeValue());
    } else if (name == "--starts") {
      result.Starts = CountFrom(name, takeValue());
    } else if (name == "--isolate") {
      noValue();
      result.Isolate = true;
    } else if (name == "--stop-after-stall") {
      result.StopAfterStall = CountFrom(name, takeValue());
    } else if (name == "--stop-tolerance") {
      result.StopTolerance = ToleranceFrom(takeValue());
    } else if (name == "--reuse-evaluations") {
      noValue();
      result.ReuseEvaluations = true;
    } else if (name == "--summary-json") {
      result.SummaryJsonFile = takeValue();
      if (result.SummaryJsonFile.empty()) throw EKalibrixError("--summary-json needs a file name");
    } else if (name == "--archive") {
      result.ArchiveFile = takeValue();
      if (result.ArchiveFile.empty()) throw EKalibrixError("--archive needs a file name");
    } else if (name == "--archive-commit") {
      // The lower limit of 0.001 s is one millisecond after rounding, so the interval can never
      // become zero.
      result.ArchiveCommitInterval = SecondsFrom(name, takeValue(), 0.001, 3600);
    } else if (name == "--continue") {
      noValue();
      result.Continue = true;
    } else if (name == "--retry-failed") {
      result.RetryFailedEvaluations = CountFrom(name, takeValue());
    } else if (name == "--failed-evaluation") {
      result.FailedEvaluation = FailedEvaluationFrom(takeValue());
    } else if (name == "--evaluation-timeout") {
      // Kept as text because it may be a number or "auto"; RunHeadless converts it while applying
      // the parallel settings, and a bad text is reported there.
      result.EvaluationTimeout = takeValue();
      if (result.EvaluationTimeout->empty()) {
        throw EKalibrixError("--evaluation-timeout needs seconds or auto");
      }
    } else if (name == "--population") {
      result.Population = CountFrom(name, takeValue());
    } else if (name == "--plot") {
      result.PlotParameter = takeValue();
      if (result.PlotParameter.empty()) throw EKalibrixError("--plot needs a parameter name");
    } else if (name == "--log-cost") {
      noValue();
      result.LogCost = true;
    } else if (name == "--grace") {
      result.KernelGrace = SecondsFrom(name, takeValue(), 0, 3600);
    } else if (name == "--disk-wait") {
      // The upper limit is 604800 seconds, one week. Zero is allowed.
      result.DiskWait = SecondsFrom(name, takeValue(), 0, 7 * 24 * 3600);
    } else if (name == "--overwrite") {
      noValue();
      result.Overwrite = true;
    } else if (name == "--quiet") {
      noValue();
      result.Quiet = true;
    } else if (name == "--check") {
      noValue();
      result.Check = true;
    } else if (name == "--help" || name == "-h") {
      // Parsing goes on after this, so a wrong option later on the line still throws.
      result.Help = true;
    } else if (name == "--version") {
      result.Version = true;
    } else if (name.size() > 1 && name[0] == '-') {
      // A lone "-" is too short for this branch and is taken as the configuration file's name.
      throw EKalibrixError("unknown option " + name);
    } else if (result.ConfigFile.empty()) {
      // An empty word leaves the name empty, so a later word can still fill it; otherwise the
      // final check reports that no file was given.
      result.ConfigFile = name;
    } else {
      throw EKalibrixError("only one configuration file can be given, not also '" + name + "'");
    }
  }
  // These checks wait until the loop is done because options may come in any order: --plot may
  // stand before the --chart and --archive it depends on.
  if (!result.PlotParameter.empty()) {
    if (result.ChartFile.empty()) throw EKalibrixError("--plot needs --chart FILE.svg to draw on");
    if (result.ArchiveFile.empty()) throw EKalibrixError("--plot needs --archive FILE to draw");
    if (result.Continue || !result.ResumeFile.empty()) {
      throw EKalibrixError(
          "--plot draws an archive and runs no search: leave out --continue and "
          "--resume");
    }
  }
  // The picture of an archive needs no configuration.
  if (result.ConfigFile.empty() && !result.Help && !result.Version &&
      result.PlotParameter.empty()) {
    // --check is not among the exceptions, since it checks the kernel a configuration describes.
    throw EKalibrixError("no configuration file given");
  }
  return result;
}

// Defaults and ranges are written out by hand here, so they must be changed along with the code:
// the 600 of --disk-wait, for one, is kDefaultDiskWait's 600000 ms.
std::string RunnerUsage() {
  return "usage: kalibrix-run CONFIG.ini [--resume FILE] [--overwrite] [--seed N]\n"
         "                    [--chart FILE.svg] [--quiet] [--instances K] [--starts S]\n"
         "                    [--isolate] [--grace SECONDS] [--stop-after-stall W]\n"
         "                    [--stop-tolerance T] [--reuse-evaluations]\n"
         "                    [--summary-json FILE] [--archive FILE [--continue]]\n"
         "                    [--retry-failed N] [--failed-evaluation end|worst]\n"
         "                    [--evaluation-timeout SECONDS|auto] [--disk-wait SECONDS]\n"
         "                    [--population N]\n"
         "       kalibrix-run CONFIG.ini --check\n"
         "       kalibrix-run [CONFIG.ini] --archive FILE --plot PARAMETER --chart FILE.svg\n"
         "                    [--log-cost]\n"
         "Runs the search of a Kalibrix configuration file without the desktop program.\n"
         "  --resume FILE     resume from the last line of a result file\n"
         "  --overwrite       overwrite an existing result file without asking\n"
         "  --seed N          seed the random generator (repeatable searches)\n"
         "  --chart FILE.svg  write the progress chart as an SVG picture\n"
         "  --quiet           print no log and no progress, only errors\n"
         "  --instances K     evaluate with K kernel instances at once (1 to 64)\n"
         "  --starts S        run S independent searches over them (1 to 1000)\n"
         "  --isolate         run a library kernel in a host process of its own\n"
         "  --grace SECONDS   after a second Ctrl-C, how long the kernel may take to end\n"
         "                    before it is ended (default 3)\n"
         "  --disk-wait SECONDS  how long result lines a full disk refuses are retried before\n"
         "                    they are saved in $TMPDIR (or shown) and the run fails\n"
         "                    (default 600)\n"
         "  --stop-after-stall W  stop once the last W epochs improved the best cost and\n"
         "                        moved the search by at most the tolerance (0: never)\n"
         "  --stop-tolerance T    that tolerance, relative (0 to 1, default 1e-12)\n"
         "  --reuse-evaluations   answer a point evaluated before from memory (only for\n"
         "                        kernels that give the same cost for a point every time)\n"
         "  --summary-json FILE   write the search's summary as JSON\n"
         "  --archive FILE        write every evaluation to this SQLite evaluation archive\n"
         "  --archive-commit SECONDS  how often the archive commits what it was given\n"
         "                        (default 1)\n"
         "  --continue            continue the search the archive holds: its evaluations are\n"
         "                        answered from the archive, the rest by the kernel\n"
         "  --retry-failed N      give a failed or overdue evaluation to a fresh kernel\n"
         "                        instance up to N times (0 to 100)\n"
         "  --failed-evaluation end|worst  after the last try: end the search (default), or\n"
         "                        count the point as the worst cost and go on\n"
         "  --evaluation-timeout SECONDS|auto  end an evaluation that takes longer; auto: ten\n"
         "                        times the median evaluation (after five), at least 10 s\n"
         "  --population N        CMA-ES: the points of a generation before any restart\n"
         "                        (2 to 10000; default 4 + 3 ln n for n parameters)\n"
         "  --plot PARAMETER      draw the archive's costs against this parameter (a name or\n"
         "                        a number from 1) into --chart, coloured by epoch\n"
         "  --log-cost            with --plot: a logarithmic cost axis\n"
         "  --check           check the kernel instead (exit status 0 when every step\n"
         "                    passed, 1 otherwise, 2 when the configuration cannot be read)\n"
         "Exit status: 0 search ended, 1 search ended with an error, 2 the search could not\n"
         "start, 3 result file exists (use --overwrite), 130 interrupted.\n";
}
