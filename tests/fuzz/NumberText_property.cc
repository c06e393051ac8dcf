// FloatToText and FixedText against the C library's exact formatting (FloatToTextReference,
// FixedTextReference) over seeded random extended values: every text must be identical.
//
//   kalibrix-property-NumberText [count [seed]]
//
// The values come in kinds that aim at the places where a conversion of its own goes wrong:
// arbitrary bit patterns over the whole exponent range, everyday magnitudes, the extended values
// nearest to 15-digit and 2-decimal midpoints and their neighbours, exact ties, powers of ten and
// their neighbours (carries such as 9.99...95 to 10), subnormals, the largest and smallest
// exponents, zeros, infinities, not-a-number with any payload and the encodings the FPU never
// produces itself. Prints each of the first mismatches and exits with status 1 when there is any.

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/Formatting.h"

namespace {

constexpr int kExponentBias = 16383;
constexpr unsigned kMaxBiasedExponent = 0x7FFE;  // the largest finite one
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

long double FromBits(bool negative, unsigned biasedExponent, uint64_t mantissa) {
  unsigned char bytes[sizeof(long double)] = {};
  const uint16_t signAndExponent =
      static_cast<uint16_t>((negative ? 0x8000u : 0u) | (biasedExponent & 0x7FFFu));
  std::memcpy(bytes, &mantissa, sizeof mantissa);
  std::memcpy(bytes + sizeof mantissa, &signAndExponent, sizeof signAndExponent);
  long double value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string BitsText(long double value) {
  uint64_t mantissa;
  uint16_t signAndExponent;
  std::memcpy(&mantissa, &value, sizeof mantissa);
  std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&value) + sizeof mantissa,
              sizeof signAndExponent);
  char text[48];
  std::snprintf(text, sizeof text, "%04x:%016" PRIx64, signAndExponent, mantissa);
  return text;
}

// The extended value nearest to a decimal text, subnormals included (strtold rounds correctly;
// this program keeps the "C" locale). False beyond the largest finite value.
bool ParseDecimal(const std::string& text, long double& value) {
  char* end = nullptr;
  value = std::strtold(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

class TValueSource {
 public:
  explicit TValueSource(uint64_t seed) : FRandom(seed) {}

  // One value of a random kind. The C library takes microseconds for the extreme exponents
  // (it computes with numbers of thousands of bits there), so those kinds come less often:
  // about 2 % of the values, still a few hundred thousand a run.
  long double Next() {
    const uint64_t slot = Below(256);
    if (slot < 70) return Everyday();
    if (slot < 100) return Neighbour(DecimalMidpoint(15, 30));
    if (slot < 130) return Neighbour(ExactTie15());
    if (slot < 155) return Neighbour(TwoDecimalMidpoint());
    if (slot < 180) return Neighbour(ExactFixedTie());
    if (slot < 196) return Neighbour(NearPowerOfTen(30));
    if (slot < 216) return ShortDecimal();
    if (slot < 228) return Neighbour(DecimalMidpoint(18, 40));
    if (slot < 240) return Neighbour(ExactTie18());
    if (slot < 250) return Special();
    switch (slot) {  // the whole exponent range
      case 250:
      case 251:
        return Arbitrary();
      case 252:
        return Subnormal();
      case 253:
        return Extreme();
      case 254:
        return Neighbour(DecimalMidpoint(15, 4950));
      default:
        return Neighbour(NearPowerOfTen(4950));
    }
  }

  // The decimals a value's FixedText is checked with: mostly the log's two.
  int Decimals() {
    const uint64_t pick = Below(8);
    return pick < 5 ? 2 : pick == 5 ? 0 : pick == 6 ? 3 : static_cast<int>(Below(21));
  }

  char Separator() { return Below(4) == 0 ? ',' : '.'; }

 private:
  uint64_t Bits() { return FRandom(); }
  uint64_t Below(uint64_t bound) { return FRandom() % bound; }
  bool Coin() { return (FRandom() & 1) != 0; }
  int Between(int low, int high) { return low + static_cast<int>(Below(high - low + 1)); }

  // A random 64-bit mantissa with its integer bit, sometimes with a run of zeros or ones at the
  // end (short binary fractions and values just below them).
  uint64_t NormalMantissa() {
    uint64_t mantissa = Bits() | kIntegerBit;
    const uint64_t pick = Below(4);
    if (pick == 0) mantissa &= ~uint64_t{0} << Below(63);
    if (pick == 1) mantissa |= (uint64_t{1} << Below(63)) - 1;
    return mantissa;
  }

  long double Arbitrary() {
    return FromBits(Coin(), static_cast<unsigned>(Between(1, kMaxBiasedExponent)),
                    NormalMantissa());
  }

  // Magnitudes of coordinates and costs: 1E-30 to 1E30.
  long double Everyday() {
    return FromBits(Coin(), static_cast<unsigned>(kExponentBias + Between(-100, 100)),
                    NormalMantissa());
  }

  // The extended value nearest to a `digits`-digit decimal midpoint (d...d5 × 10^e) with a
  // decimal exponent up to `exponentRange` either way.
  long double DecimalMidpoint(int digits, int exponentRange) {
    std::string text = std::to_string(1 + Below(9));
    for (int i = 1; i < digits; ++i) text += static_cast<char>('0' + Below(10));
    text += "5e" + std::to_string(Between(-exponentRange, exponentRange));
    long double value = 0;
    if (!ParseDecimal(text, value)) return Everyday();
    return Coin() ? -value : value;
  }

  // A value that is exactly a 15-digit midpoint: c × 5^j has 16 digits and ends in 5, so
  // c × 5^(j + e) × 2^e (e from -j to 4) rounds half to even at its 15th digit.
  long double ExactTie15() {
    const int j = Between(1, 22);
    const uint64_t fives = Power(5, j);
    const uint64_t low = (1'000'000'000'000'000u + fives - 1) / fives;
    const uint64_t high = 10'000'000'000'000'000u / fives;
    if (high < low) return ExactTie15();
    uint64_t c = low + Below(high - low + 1);
    if (c % 2 == 0) c = c + 1 <= high ? c + 1 : c - 1;
    if (c < low) return ExactTie15();
    const int e = Between(-j, 4);
    const long double value = std::ldexp(static_cast<long double>(c * Power(5, j + e)), e);
    return Coin() ? -value : value;
  }

  // An integer of 19 digits ending in 5: a tie of the 18 digits that FixedText shows from 1E18.
  long double ExactTie18() {
    const uint64_t value = 1'000'000'000'000'000'000u + Below(8'000'000'000'000'000'000u);
    const uint64_t tie = value - value % 10 + 5;
    return Coin() ? -static_cast<long double>(tie) : static_cast<long double>(tie);
  }

  // The value nearest to n.dd5 for n up to 10^18.
  long double TwoDecimalMidpoint() {
    const uint64_t integer = Below(4) == 0 ? Below(1'000'000'000'000'000'000u) : Below(100'000);
    const std::string text =
        std::to_string(integer) + "." + std::to_string(Below(10)) + std::to_string(Below(10)) + "5";
    long double value = 0;
    ParseDecimal(text, value);
    return Coin() ? -value : value;
  }

  // Exactly halfway between two d-decimal values: an odd c over 2^(d + 1).
  long double ExactFixedTie() {
    const int decimals = Between(0, 4);
    const uint64_t c = (Below(4) == 0 ? Bits() >> 2 : Below(1'000'000)) | 1;
    const long double value = std::ldexp(static_cast<long double>(c), -(decimals + 1));
    return Coin() ? -value : value;
  }

  // 10^e or 9.99...95 × 10^e (15 or 18 nines), where rounding carries into a new digit.
  long double NearPowerOfTen(int exponentRange) {
    const int e = Between(-exponentRange, exponentRange);
    std::string text = "1e" + std::to_string(e);
    if (Coin())
      text = (Coin() ? "9.999999999999995e" : "9.999999999999999995e") + std::to_string(e);
    long double value = 0;
    if (!ParseDecimal(text, value)) return Everyday();
    return Coin() ? -value : value;
  }

  long double Subnormal() {
    const uint64_t mantissa = (Bits() & ~kIntegerBit) >> Below(63);
    return FromBits(Coin(), 0, mantissa == 0 ? 1 : mantissa);
  }

  // Within 64 binary exponents of the largest finite or the smallest normal value.
  long double Extreme() {
    const unsigned exponent = Coin() ? kMaxBiasedExponent - static_cast<unsigned>(Below(64))
                                     : 1 + static_cast<unsigned>(Below(64));
    const uint64_t pick = Below(4);
    const uint64_t mantissa = pick == 0 ? kIntegerBit : pick == 1 ? ~uint64_t{0} : NormalMantissa();
    return FromBits(Coin(), exponent, mantissa);
  }

  // Zeros, infinities, not-a-number and the encodings the FPU never produces itself.
  long double Special() {
    switch (Below(7)) {
      case 0:
        return FromBits(Coin(), 0, 0);
      case 1:
        return FromBits(Coin(), 0x7FFF, kIntegerBit);  // infinity
      case 2:
        return FromBits(Coin(), 0x7FFF, kIntegerBit | (Bits() >> 1) | 1);  // not-a-number
      case 3:
        return FromBits(Coin(), 0x7FFF, Bits() >> 1);  // pseudo-infinity, pseudo-not-a-number
      case 4:                                          // unnormal
        return FromBits(Coin(), static_cast<unsigned>(Between(1, kMaxBiasedExponent)), Bits() >> 1);
      case 5:  // pseudo-denormal
        return FromBits(Coin(), 0, Bits() | kIntegerBit);
      default:
        return FromBits(Coin(), kMaxBiasedExponent, ~uint64_t{0});  // the largest finite
    }
  }

  // A decimal of a few digits (0.1, 2.5E-7, 12345): exact values and short expansions.
  long double ShortDecimal() {
    const std::string text =
        std::to_string(Below(100'000)) + "e" + std::to_string(Between(-30, 30));
    long double value = 0;
    if (!ParseDecimal(text, value)) return 0;
    return Coin() ? -value : value;
  }

  // The value itself or one of the two next values on either side.
  long double Neighbour(long double value) {
    const uint64_t pick = Below(5);
    const long double infinity = std::numeric_limits<long double>::infinity();
    const long double towards = pick < 2 ? infinity : -infinity;
    if (pick < 4) value = std::nextafter(value, towards);
    if (pick % 2 == 1 && pick < 4) value = std::nextafter(value, towards);
    return value;
  }

  static uint64_t Power(uint64_t base, int exponent) {
    uint64_t power = 1;
    for (int i = 0; i < exponent; ++i) power *= base;
    return power;
  }

  std::mt19937_64 FRandom;
};

}  // namespace

int main(int argc, char** argv) {
  const long long count = argc > 1 ? std::atoll(argv[1]) : 10'000'000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261215;
  TValueSource source(seed);
  long long mismatches = 0;
  auto report = [&](const char* what, long double value, int decimals, const std::string& fast,
                    const std::string& reference) {
    if (++mismatches <= 20) {
      std::printf("%s(%s, %d decimals): \"%s\", the C library gives \"%s\"\n", what,
                  BitsText(value).c_str(), decimals, fast.c_str(), reference.c_str());
    }
  };
  for (long long i = 0; i < count; ++i) {
    const long double value = source.Next();
    const char separator = source.Separator();
    const std::string general = FloatToText(value, separator);
    const std::string generalReference = FloatToTextReference(value, separator);
    if (general != generalReference) report("FloatToText", value, 15, general, generalReference);
    const int decimals = source.Decimals();
    const std::string fixed = FixedText(value, separator, decimals);
    const std::string fixedReference = FixedTextReference(value, separator, decimals);
    if (fixed != fixedReference) report("FixedText", value, decimals, fixed, fixedReference);
  }
  std::printf("%lld values (seed %" PRIu64 "), %lld mismatches\n", count, seed, mismatches);
  return mismatches == 0 ? 0 : 1;
}
