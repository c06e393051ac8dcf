// Number text against the same text through the C library's exact long double formatting
// (FloatToTextReference, FixedTextReference: the implementation before the conversion of its
// own), on the same values in the same run. One iteration formats one number, so the time of an
// iteration is the time per number; the lines are per line of 11 numbers.
//
//   FloatToText_*/values:V   general format, 15 significant digits. V = 0: values of a search
//                            (coordinates in [-10, 10], costs from 1E-20 to 1E6, every one with a
//                            full 64-bit mantissa); V = 1: the whole extended range, subnormals
//                            included
//   FixedText_*              two decimals of search values, as the log's position lines show them
//   ResultLine_*             a result line: 10 coordinates and the cost, tab-separated
//   PositionLine_*           the numbers of a log position line: 11 two-decimal texts
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/FileExport.h"
#include "model/DataStructures.h"
#include "platform/Formatting.h"

namespace {

constexpr size_t kValueCount = 1024;  // a power of two: the index wraps with a mask
constexpr int32_t kParameters = 10;

long double SearchValue(std::mt19937_64& random, size_t index) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A ratio of two 63-bit integers fills all 64 mantissa bits, as a search's arithmetic does.
  const long double fraction =
      static_cast<long double>(random() >> 1) / static_cast<long double>((random() >> 1) | 1);
  const long double spread = fraction - std::floor(fraction);
  if (index % 11 == 10) return std::pow(10.0L, -20.0L + 26.0L * unit(random)) * (1 + spread);
  return -10.0L + 20.0L * spread;
}

long double AnyFiniteValue(std::mt19937_64& random) {
  const uint64_t mantissa = random();
  const uint16_t exponent = static_cast<uint16_t>(random() % 0x7FFF);  // 0 (subnormal) to 0x7FFE
  uint64_t bits = exponent == 0 ? mantissa >> 1 : mantissa | uint64_t{1} << 63;
  const uint16_t signAndExponent = static_cast<uint16_t>(exponent | (random() & 0x8000));
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &bits, sizeof bits);
  std::memcpy(bytes + sizeof bits, &signAndExponent, sizeof signAndExponent);
  long double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

const std::vector<long double>& Values(int64_t kind) {
  static const std::array<std::vector<long double>, 2> sets = [] {
    std::mt19937_64 random(20261215);
    std::vector<long double> search, whole;
    for (size_t i = 0; i < kValueCount; ++i) {
      search.push_back(SearchValue(random, i));
      whole.push_back(AnyFiniteValue(random));
    }
    return std::array<std::vector<long double>, 2>{search, whole};
  }();
  return sets[static_cast<size_t>(kind)];
}

template <std::string (*Convert)(long double, char)>
void FormatGeneral(benchmark::State& state) {
  const std::vector<long double>& values = Values(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    std::string text = Convert(values[i++ & (kValueCount - 1)], '.');
    benchmark::DoNotOptimize(text);
  }
}

void BM_FloatToText_Kalibrix(benchmark::State& state) { FormatGeneral<FloatToText>(state); }
void BM_FloatToText_CLibrary(benchmark::State& state) {
  FormatGeneral<FloatToTextReference>(state);
}
BENCHMARK(BM_FloatToText_Kalibrix)->ArgName("values")->Arg(0)->Arg(1);
BENCHMARK(BM_FloatToText_CLibrary)->ArgName("values")->Arg(0)->Arg(1);

template <std::string (*Convert)(long double, char, int)>
void FormatFixed(benchmark::State& state) {
  const std::vector<long double>& values = Values(0);
  size_t i = 0;
  for (auto _ : state) {
    std::string text = Convert(values[i++ & (kValueCount - 1)], '.', 2);
    benchmark::DoNotOptimize(text);
  }
}

void BM_FixedText_Kalibrix(benchmark::State& state) { FormatFixed<FixedText>(state); }
void BM_FixedText_CLibrary(benchmark::State& state) { FormatFixed<FixedTextReference>(state); }
BENCHMARK(BM_FixedText_Kalibrix);
BENCHMARK(BM_FixedText_CLibrary);

TDataVector LinePoint(size_t line) {
  const std::vector<long double>& values = Values(0);
  const size_t first = (line * (kParameters + 1)) % (kValueCount - kParameters);
  return TDataVector(values.begin() + static_cast<std::ptrdiff_t>(first),
                     values.begin() + static_cast<std::ptrdiff_t>(first) + kParameters + 1);
}

// ResultLineText as it writes every result line, against the same line with the C library.
void BM_ResultLine_Kalibrix(benchmark::State& state) {
  const TDataVector numbers = LinePoint(0);
  const TDataVector point(numbers.begin(), numbers.end() - 1);
  for (auto _ : state) {
    std::string line = ResultLineText(point, numbers.back());
    benchmark::DoNotOptimize(line);
  }
}
void BM_ResultLine_CLibrary(benchmark::State& state) {
  const TDataVector numbers = LinePoint(0);
  for (auto _ : state) {
    std::string line;
    for (int32_t i = 0; i < kParameters; ++i) line += FloatToTextReference(numbers[i]) + '\t';
    line += FloatToTextReference(numbers.back());
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_ResultLine_Kalibrix);
BENCHMARK(BM_ResultLine_CLibrary);

template <std::string (*Convert)(long double, char, int)>
void PositionLineNumbers(benchmark::State& state) {
  const TDataVector numbers = LinePoint(0);
  for (auto _ : state) {
    std::string line;
    for (long double number : numbers) line += Convert(number, '.', 2) + "|";
    benchmark::DoNotOptimize(line);
  }
}
void BM_PositionLine_Kalibrix(benchmark::State& state) { PositionLineNumbers<FixedText>(state); }
void BM_PositionLine_CLibrary(benchmark::State& state) {
  PositionLineNumbers<FixedTextReference>(state);
}
BENCHMARK(BM_PositionLine_Kalibrix);
BENCHMARK(BM_PositionLine_CLibrary);

}  // namespace

BENCHMARK_MAIN();
