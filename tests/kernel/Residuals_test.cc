// Least-squares kernels: the residuals of the example oscillator fit, as a library loaded here,
// in the kernel host, as a pipe kernel, and through a pool of instances, are the same doubles;
// the cost is their sum of squares; long replies pass; a kernel without residuals says what is
// missing.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <vector>

#include "KernelTestSupport.h"
#include "kernel/Kernel.h"
#include "kernel/KernelFactory.h"
#include "kernel/KernelPool.h"
#include "kernel/PipeKernel.h"
#include "platform/Errors.h"
#include "support/ErrorOf.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The motion of an underdamped oscillator released at x0 without initial speed; at t = 0 it gives
// x0. It needs zeta below 1, since at 1 the damped frequency is 0 and the division breaks down.
// The results are compared with the kernels' exactly, so even rearranging the arithmetic may
// change a last bit and fail the tests.
double Displacement(double t, double x0, double zeta, double omega) {
  const double damped = omega * std::sqrt(1.0 - zeta * zeta);
  return x0 * std::exp(-zeta * omega * t) *
         (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

class ResidualKernelTest : public TPipeFolderTest {
 protected:
  // A data file of `samples` samples, 0.1 s apart, of no particular oscillator.
  std::string DataFile(int samples) {
    const std::string path = (Folder() / ("data-" + std::to_string(samples) + ".txt")).string();
    std::ofstream out(path);
    // 17 significant digits are enough for a double to be read back unchanged. With fewer, the
    // kernels would fit data that differs slightly from the cosine the test computes for itself.
    out << "# time displacement\n" << std::setprecision(17);
    for (int i = 0; i < samples; ++i) out << 0.1 * i << " " << std::cos(0.37 * i) << "\n";
    return path;
  }

  // The data file reaches a pipe kernel through its arguments. For a library kernel `data` is not
  // used here: the test has to set KALIBRIX_FIT_DATA before it starts the kernel.
  static TKernelSpec Spec(TKernelInterface kind, const std::string& data, bool isolate = false) {
    TKernelSpec spec;
    spec.Interface = kind;
    spec.Residuals = true;
    spec.Isolate = isolate;
    if (kind == ikLibrary) {
      spec.FileName = OSCILLATOR_FIT_LIBRARY;
    } else {
      spec.FileName = OSCILLATOR_FIT_PIPE;
      spec.StaticArguments = "%pn% " + data;
    }
    return spec;
  }

  static TEvaluation Evaluated(TKernel& kernel, const TDataVector& point) {
    std::vector<TEvaluation> results(1);
    std::vector<TRetriedEvaluation> retried;
    // EvaluateRecorded puts a failed point into its result instead of throwing, so callers check
    // Ok() before they use the residuals. The list of retried evaluations is of no interest here
    // and is dropped.
    kernel.EvaluateRecorded({&point, 1}, results, retried);
    return results[0];
  }
};

TEST_F(ResidualKernelTest, EveryKindOfKernelGivesTheSameResidualsAndTheirSumOfSquares) {
  const std::string data = DataFile(40);
  ::setenv("KALIBRIX_FIT_DATA", data.c_str(), 1);
  // These values are exact in binary and short in decimal, so they reach each kernel unchanged as
  // a double or as text.
  const TDataVector point = {1.25L, 0.125L, 2.5L};
  std::vector<double> expected;
  for (int i = 0; i < 40; ++i) {
    // A residual is the model minus the sample: the first one is 1.25 - cos(0) = 0.25.
    expected.push_back(Displacement(0.1 * i, 1.25, 0.125, 2.5) - std::cos(0.37 * i));
  }
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TKernel>()> Make;
  } cases[] = {
      {"library", [&] { return MakeKernel(Spec(ikLibrary, data)); }},
      {"library in the host", [&] { return MakeKernel(Spec(ikLibrary, data, true)); }},
      {"pipe", [&] { return MakeKernel(Spec(ikNamedPipe, data)); }},
      {"pool of 3 pipes",
       [&] {
         // The instance number is ignored: the three kernels share one spec and one data file, so
         // it must not matter which of them answers.
         return std::make_unique<TKernelPool>(
             3, [&](int) { return MakeKernel(Spec(ikNamedPipe, data)); });
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.Name);
    auto kernel = each.Make();
    kernel->Start();
    const TEvaluation result = Evaluated(*kernel, point);
    ASSERT_TRUE(result.Ok()) << result.Reason;
    ASSERT_EQ(result.Residuals.size(), expected.size());
    // The text of the pipe carries 17 digits: every double arrives exactly.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(result.Residuals[i], expected[i]) << i;
    }
    // Exact equality holds because the cost is to be the same sum over the same doubles, not a
    // value worked out separately by the kernel.
    EXPECT_EQ(result.Cost, SumOfSquares(result.Residuals));
    // Evaluate gives the same cost without the vector.
    long double cost = 0.0L;
    kernel->Evaluate({&point, 1}, {&cost, 1});
    EXPECT_EQ(cost, result.Cost);
    kernel->ShutDown(1000ms);
  }
  ::unsetenv("KALIBRIX_FIT_DATA");
}

TEST_F(ResidualKernelTest, RepliesLongerThan64KilobytesPass) {
  // As text, 5000 residuals pass 65536 characters as soon as they average 14 characters each,
  // which numbers of up to 17 digits do.
  const std::string data = DataFile(5000);
  ::setenv("KALIBRIX_FIT_DATA", data.c_str(), 1);
  const TDataVector point = {0.75L, 0.25L, 1.5L};  // exact in the text of a request
  auto library = MakeKernel(Spec(ikLibrary, data));
  auto hosted = MakeKernel(Spec(ikLibrary, data, true));
  auto pipe = MakeKernel(Spec(ikNamedPipe, data));
  for (TKernel* kernel : {library.get(), hosted.get(), pipe.get()}) kernel->Start();
  const TEvaluation here = Evaluated(*library, point);
  // The size is asserted first, because two empty vectors would compare equal below and hide a
  // failure.
  ASSERT_EQ(here.Residuals.size(), 5000u);
  for (TKernel* kernel : {hosted.get(), pipe.get()}) {
    const TEvaluation there = Evaluated(*kernel, point);
    ASSERT_TRUE(there.Ok()) << there.Reason;
    EXPECT_EQ(there.Residuals, here.Residuals) << kernel->Description();
  }
  ::unsetenv("KALIBRIX_FIT_DATA");
}

TEST_F(ResidualKernelTest, AFailedCalcResidualsIsAFailedEvaluationNamingTheExport) {
  const std::string data = DataFile(5);
  ::setenv("KALIBRIX_FIT_DATA", data.c_str(), 1);
  for (const bool isolate : {false, true}) {
    auto kernel = MakeKernel(Spec(ikLibrary, data, isolate));
    kernel->Start();
    // The example refuses an oscillator that is not underdamped.
    const TEvaluation result = Evaluated(*kernel, {1.0L, 1.0L, 2.0L});
    // A damping ratio of 1 makes the library report an error. The kernel stays quiet about it as
    // an exception and hands it over in Reason, with the same wording whether the library is
    // loaded here or in the host.
    EXPECT_FALSE(result.Ok());
    EXPECT_THAT(result.Reason, HasSubstr("\"calcresiduals\" of the kernel library"));
    EXPECT_THAT(result.Reason, HasSubstr("failed (1)"));
    // Nothing a failed calcresiduals left in its array passes for residuals.
    EXPECT_TRUE(result.Residuals.empty());
  }
  ::unsetenv("KALIBRIX_FIT_DATA");
}

TEST_F(ResidualKernelTest, ALibraryWithoutResidualsIsRefusedAtItsStartNamingTheExports) {
  for (const bool isolate : {false, true}) {
    TKernelSpec spec;
    spec.FileName = SPHERE_LIBRARY;
    spec.Interface = ikLibrary;
    spec.Isolate = isolate;
    // Asking for residuals makes Start look for both exports, so an unsuitable library is refused
    // before a point is evaluated.
    spec.Residuals = true;
    auto kernel = MakeKernel(spec);
    EXPECT_EQ(ErrorOf([&] { kernel->Start(); }),
              "The kernel library " + std::string(SPHERE_LIBRARY) +
                  " does not export \"residualcount\" and \"calcresiduals\", which a "
                  "least-squares search (Levenberg–Marquardt) needs: a library kernel gives its "
                  "residuals through residualcount and calcresiduals.")
        << isolate;
  }
}

TEST(PipeResidualsTest, RepliesAreNumbersSeparatedByBlanks) {
  // A run of blanks or a tab counts as one separator, so the two blanks before "3E-7" do not
  // produce an empty number.
  EXPECT_EQ(ParsePipeResiduals("1 -2.5  3E-7\t0"), (std::vector<double>{1.0, -2.5, 3e-7, 0.0}));
  EXPECT_EQ(PipeResidualsRequest({1.5L, -2.0L}), "residuals 1.5 -2");
  // A blank reply has to be an error: no residuals at all would sum to a cost of 0, which a search
  // would take for a perfect fit.
  EXPECT_EQ(ErrorOf([] { ParsePipeResiduals("  "); }),
            "The reply to \"residuals\" holds no number; a least-squares kernel gives at least 1 "
            "residual.");
  // One word that is not a number refuses the whole reply; the valid 1 in front of it is not kept
  // as a shorter vector.
  EXPECT_THAT(ErrorOf([] { ParsePipeResiduals("1 error: no residuals"); }),
              HasSubstr("must be numbers separated by blanks; 'error:' is none"));
}

}  // namespace
