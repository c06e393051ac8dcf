// Text of numbers and dates in the user's locale. Over 400 lines because the number text is an
// exact extended-to-decimal conversion of its own (a search writes eleven numbers an epoch, and
// the C library's long double printing was half of an epoch): its tables, its rounding and its
// fall-backs to the C library belong together with the texts they must match digit for digit.
#include "platform/Formatting.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/Errors.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Number text through the C library's exact long double formatting: the reference the fast
// conversion below must match, and its fallback for the rare values it cannot decide.

// The significant digits of |value| rounded to `digits` places, trailing zeros dropped, and the
// exponent e with |value| = 0.d1d2d3... x 10^e. The decimal point that the library writes is
// skipped rather than assumed, so the digits do not depend on any locale.
struct TDecimalDigits {
  std::string Digits;
  int Exponent = 0;
};

TDecimalDigits LibraryRoundedDigits(long double magnitude, int digits) {
  char buffer[128];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                              std::chars_format::scientific, digits - 1);
  std::string_view text(buffer, result.ptr - buffer);
  const size_t exponentAt = text.find_first_of("eE");
  TDecimalDigits decimal;
  for (char c : text.substr(0, exponentAt)) {
    if (c >= '0' && c <= '9') decimal.Digits += c;
  }
  int exponent = 0;
  std::string_view exponentText = text.substr(exponentAt + 1);
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  decimal.Exponent = exponent + 1;
  while (decimal.Digits.size() > 1 && decimal.Digits.back() == '0') decimal.Digits.pop_back();
  return decimal;
}

std::string IntegerText(long long value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string ScientificText(const TDecimalDigits& decimal, char decimalSeparator) {
  std::string text(1, decimal.Digits[0]);
  if (decimal.Digits.size() > 1) {
    text += decimalSeparator;
    text += decimal.Digits.substr(1);
  }
  return text + 'E' + IntegerText(decimal.Exponent - 1);
}

std::string FixedNotationText(const TDecimalDigits& decimal, char decimalSeparator) {
  const std::string& digits = decimal.Digits;
  const int e = decimal.Exponent;
  if (e <= 0) return std::string("0") + decimalSeparator + std::string(-e, '0') + digits;
  if (static_cast<int>(digits.size()) <= e) return digits + std::string(e - digits.size(), '0');
  return digits.substr(0, e) + decimalSeparator + digits.substr(e);
}

// General text with the given number of significant digits, fixed notation for exponents
// -3 <= e <= maxFixedExponent.
std::string LibraryGeneralText(long double value, int digits, int maxFixedExponent,
                               char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  const TDecimalDigits decimal = LibraryRoundedDigits(std::fabs(value), digits);
  const std::string sign = value < 0 ? "-" : "";
  if (decimal.Exponent >= -3 && decimal.Exponent <= maxFixedExponent) {
    return sign + FixedNotationText(decimal, decimalSeparator);
  }
  return sign + ScientificText(decimal, decimalSeparator);
}

// ---------------------------------------------------------------------------------------------
// Exact number text without the C library.
//
// A finite extended value is m × 2^e with a 64-bit m. Its n significant digits are the integer
// nearest to m × 2^e × 10^k for the k that puts this product between 10^(n-1) and 10^n. The
// powers of ten come from a table of 128-bit mantissas, so the product is a 192-bit integer whose
// top bits give the integer part (at most 61 bits for 18 digits, so at least two bits of the top
// word belong to the fraction) and the first 64 bits of the fraction. An inexact power is off by
// less than three units in its last place, which moves those 64 fraction bits by less than one
// unit: every rounding is decided except for a fraction within one unit of one half, which only
// exact ties and about one arbitrary value in 2^63 reach. Those go to the C library. The powers
// 10^0 to 10^55 are exact, so their ties (2^-22 is 2.384185791015625E-7) are decided here, half to
// even, as the C library does.

using TUint128 = unsigned __int128;

constexpr bool kExtendedIsX87 = std::numeric_limits<long double>::digits == 64 &&
                                std::numeric_limits<long double>::max_exponent == 16384 &&
                                std::endian::native == std::endian::little;

// |value| = mantissa × 2^exponent with the top bit of mantissa set. False for zero, infinity,
// not-a-number and the encodings the FPU never produces itself (unnormals, pseudo-denormals),
// which are left to the C library.
bool SplitExtended(long double value, uint64_t& mantissa, int& exponent) {
  if constexpr (!kExtendedIsX87) {
    return false;
  } else {
    uint16_t signAndExponent = 0;
    std::memcpy(&mantissa, &value, sizeof mantissa);
    std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&value) + sizeof mantissa,
                sizeof signAndExponent);
    const int biased = signAndExponent & 0x7FFF;
    const bool integerBit = mantissa >> 63 != 0;
    if (biased == 0x7FFF) return false;
    if (biased == 0) {  // subnormal: no integer bit, the smallest exponent
      if (integerBit || mantissa == 0) return false;
      const int shift = std::countl_zero(mantissa);
      mantissa <<= shift;
      exponent = 1 - 16383 - 63 - shift;
      return true;
    }
    if (!integerBit) return false;
    exponent = biased - 16383 - 63;
    return true;
  }
}

// 10^k ≈ High:Low × 2^BinaryExponent with High:Low between 2^127 and 2^128.
struct TPowerOfTen {
  uint64_t High = 0;
  uint64_t Low = 0;
  int32_t BinaryExponent = 0;
  bool Exact = false;
};

// A 256-bit mantissa with its top bit set, times 2^Exponent: the precision the table is built
// in, so that the rounding errors of its products stay far below the 128 bits kept.
struct TWideFloat {
  std::array<uint64_t, 4> Limbs{};  // least significant first
  int Exponent = 0;
};

// The top 256 bits of a × b; `exact` is cleared when non-zero bits are dropped.
constexpr TWideFloat WideProduct(const TWideFloat& a, const TWideFloat& b, bool& exact) {
  std::array<uint64_t, 8> product{};
  for (size_t i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < 4; ++j) {
      const TUint128 sum = TUint128{a.Limbs[i]} * b.Limbs[j] + product[i + j] + carry;
      product[i + j] = static_cast<uint64_t>(sum);
      carry = static_cast<uint64_t>(sum >> 64);
    }
    product[i + 4] = carry;
  }
  int exponent = a.Exponent + b.Exponent + 256;
  if (product[7] >> 63 == 0) {  // two normalised factors leave at most one leading zero
    for (size_t i = 7; i > 0; --i) product[i] = product[i] << 1 | product[i - 1] >> 63;
    product[0] <<= 1;
    --exponent;
  }
  exact = exact && (product[0] | product[1] | product[2] | product[3]) == 0;
  return {{product[4], product[5], product[6], product[7]}, exponent};
}

// To the nearest 128 bits.
constexpr TPowerOfTen RoundedPower(const TWideFloat& wide, bool exact) {
  TPowerOfTen power{wide.Limbs[3], wide.Limbs[2], wide.Exponent + 128,
                    exact && wide.Limbs[1] == 0 && wide.Limbs[0] == 0};
  if (wide.Limbs[1] >> 63 != 0 && ++power.Low == 0 && ++power.High == 0) {
    power.High = uint64_t{1} << 63;
    ++power.BinaryExponent;
  }
  return power;
}

// 10^k for every k an extended value's digits can need, as 10^(56 q) × 10^r with 0 <= r < 56,
// computed by the compiler. The 56 small powers are exact (5^55 < 2^128) and serve the values
// from about 1E-41 to 1E15 on their own. The steps 10^(56 q) are products of the exact 10^56 or
// of a tenth rounded down raised to the 56th; each product errs by less than 2^-254, so the
// largest steps are within 2^-240 of the truth before their rounding to 128 bits. A step times a
// small power, truncated to 128 bits, is then off by less than three units in its last place.
class TPowersOfTen {
 public:
  constexpr TPowersOfTen() {
    const TWideFloat one{{0, 0, 0, uint64_t{1} << 63}, -255};
    const TWideFloat ten{{0, 0, 0, uint64_t{0xA} << 60}, -252};
    const TWideFloat tenth{{kTenthBits, kTenthBits, kTenthBits, kTenthBits}, -259};
    bool upExact = true;
    bool downExact = true;
    TWideFloat up = one;
    TWideFloat down = one;
    for (size_t r = 0; r < kStep; ++r) {
      FSmall[r] = RoundedPower(up, upExact);
      up = WideProduct(up, ten, upExact);
      down = WideProduct(down, tenth, downExact);
    }
    // up = 10^56 (exact), down = 10^-56
    TWideFloat upSteps = one;
    TWideFloat downSteps = one;
    FSteps[Step(0)] = RoundedPower(one, true);
    for (int q = 1; q <= kLargestStep; ++q) {
      upSteps = WideProduct(upSteps, up, upExact);
      downSteps = WideProduct(downSteps, down, downExact);
      FSteps[Step(q)] = RoundedPower(upSteps, false);
      FSteps[Step(-q)] = RoundedPower(downSteps, false);
    }
  }

  // Nothing beyond 10^±4984, which no extended value needs.
  constexpr std::optional<TPowerOfTen> Find(int k) const {
    const int q = (k >= 0 ? k : k - (kStep - 1)) / kStep;  // rounded down
    if (q < -kLargestStep || q > kLargestStep) return std::nullopt;
    const TPowerOfTen& small = FSmall[static_cast<size_t>(k - q * kStep)];
    return q == 0 ? small : Product(FSteps[Step(q)], small);
  }

 private:
  static constexpr int kStep = 56;
  static constexpr int kLargestStep = 89;  // 10^-4984 to 10^5039: 10^±4970 at most are needed
  static constexpr uint64_t kTenthBits = 0xCCCCCCCCCCCCCCCC;  // 1/10 = 0.CCCC... × 2^-3

  static constexpr size_t Step(int q) { return static_cast<size_t>(q + kLargestStep); }

  // The top 128 bits of a × b.
  static constexpr TPowerOfTen Product(const TPowerOfTen& a, const TPowerOfTen& b) {
    const TUint128 lowLow = TUint128{a.Low} * b.Low;
    const TUint128 lowHigh = TUint128{a.Low} * b.High;
    const TUint128 highLow = TUint128{a.High} * b.Low;
    const TUint128 highHigh = TUint128{a.High} * b.High;
    const TUint128 middle =
        (lowLow >> 64) + static_cast<uint64_t>(lowHigh) + static_cast<uint64_t>(highLow);
    TUint128 top = highHigh + (lowHigh >> 64) + (highLow >> 64) + (middle >> 64);
    int exponent = a.BinaryExponent + b.BinaryExponent + 128;
    if (top >> 127 == 0) {  // at most one leading zero
      top = top << 1 | static_cast<uint64_t>(middle) >> 63;
      --exponent;
    }
    return {static_cast<uint64_t>(top >> 64), static_cast<uint64_t>(top), exponent, false};
  }

  std::array<TPowerOfTen, kStep> FSmall{};
  std::array<TPowerOfTen, 2 * kLargestStep + 1> FSteps{};
};

constexpr TPowersOfTen kPowersOfTenTable;
// Ties are decided here only where the power is exact; it must be for exactly 10^0 to 10^55.
static_assert(kPowersOfTenTable.Find(0)->Exact && kPowersOfTenTable.Find(55)->Exact &&
              !kPowersOfTenTable.Find(56)->Exact && !kPowersOfTenTable.Find(-1)->Exact);

constexpr std::array<uint64_t, 20> kIntegerPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// floor(n × log10(2)), exact for |n| < 17000.
int FloorLog10OfPowerOfTwo(int n) { return static_cast<int>((int64_t{n} * 1292913986) >> 32); }

// A value's significant digits: Digits has exactly the requested number of digits (the first
// non-zero), and the value is 0.Digits × 10^Exponent.
struct TRoundedDecimal {
  uint64_t Digits = 0;
  int Exponent = 0;
};

// mantissa × 2^exponent (top bit of mantissa set) rounded to `digits` significant digits, half
// to even; nothing when the rounding lies too close to a tie for the table to decide.
std::optional<TRoundedDecimal> ExactRoundedDecimal(uint64_t mantissa, int exponent, int digits) {
  if (digits < 1 || digits > 18) return std::nullopt;
  const uint64_t lower = kIntegerPowersOfTen[digits - 1];
  const uint64_t upper = kIntegerPowersOfTen[digits];
  // The value lies in [2^(exponent + 63), 2^(exponent + 64)): k is right or one too large.
  int k = digits - 1 - FloorLog10OfPowerOfTwo(exponent + 63);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<TPowerOfTen> power = kPowersOfTenTable.Find(k);
    if (!power) return std::nullopt;
    // The 192-bit product word2:word1:word0 = mantissa × High:Low, scaled by 2^-(128 + shift).
    const TUint128 low = TUint128{mantissa} * power->Low;
    const TUint128 high = TUint128{mantissa} * power->High;
    const TUint128 middle = (low >> 64) + static_cast<uint64_t>(high);
    const uint64_t word0 = static_cast<uint64_t>(low);
    const uint64_t word1 = static_cast<uint64_t>(middle);
    const uint64_t word2 = static_cast<uint64_t>(high >> 64) + static_cast<uint64_t>(middle >> 64);
    const int shift = -(exponent + power->BinaryExponent) - 128;
    if (shift < 2 || shift > 63) return std::nullopt;  // outside the bounds of the error above
    const uint64_t integer = word2 >> shift;
    if (integer >= upper) {
      --k;
      continue;
    }
    const uint64_t fraction = word2 << (64 - shift) | word1 >> shift;
    constexpr uint64_t half = uint64_t{1} << 63;
    bool roundUp = fraction > half;
    if (power->Exact) {
      const bool beyondHalf = (word1 << (64 - shift)) != 0 || word0 != 0;
      if (fraction == half) roundUp = beyondHalf || (integer & 1) != 0;
    } else if (fraction == half || fraction == half - 1) {
      return std::nullopt;
    }
    uint64_t rounded = integer + (roundUp ? 1 : 0);
    if (rounded < lower) {
      ++k;
      continue;
    }
    TRoundedDecimal decimal{rounded, digits - k};
    if (rounded == upper) decimal = {lower, decimal.Exponent + 1};
    return decimal;
  }
  return std::nullopt;
}

constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void WriteTwoDigits(uint32_t value, char* out) { std::memcpy(out, &kDigitPairs[2 * value], 2); }

void WriteEightDigits(uint32_t value, char* out) {
  const uint32_t high = value / 10000;
  const uint32_t low = value % 10000;
  WriteTwoDigits(high / 100, out);
  WriteTwoDigits(high % 100, out + 2);
  WriteTwoDigits(low / 100, out + 4);
  WriteTwoDigits(low % 100, out + 6);
}

// The last `count` (at most 20) decimal digits of value, leading zeros included, at `out`. In
// independent groups of eight rather than one long chain of divisions.
void WriteDigits(uint64_t value, int count, char* out) {
  constexpr uint64_t kTenToThe8 = 100'000'000;
  char digits[20];
  const uint64_t upper = value / kTenToThe8;
  WriteEightDigits(static_cast<uint32_t>(value % kTenToThe8), digits + 12);
  WriteEightDigits(static_cast<uint32_t>(upper % kTenToThe8), digits + 4);
  const auto top = static_cast<uint32_t>(upper / kTenToThe8);  // below 10^4: u64 < 2 x 10^19
  WriteTwoDigits(top / 100, digits);
  WriteTwoDigits(top % 100, digits + 2);
  std::memcpy(out, digits + 20 - count, static_cast<size_t>(count));
}

// The general format of ±0.Digits × 10^Exponent, trailing zeros dropped: fixed notation for
// exponents -3 to maxFixedExponent, otherwise d.dddE-x.
std::string GeneralTextOf(bool negative, const TRoundedDecimal& decimal, int digits,
                          int maxFixedExponent, char decimalSeparator) {
  char digitText[20];
  WriteDigits(decimal.Digits, digits, digitText);
  int count = digits;
  while (count > 1 && digitText[count - 1] == '0') --count;

  char buffer[64];
  char* p = buffer;
  if (negative) *p++ = '-';
  const int e = decimal.Exponent;
  if (e >= -3 && e <= maxFixedExponent) {
    if (e <= 0) {
      *p++ = '0';
      *p++ = decimalSeparator;
      p = std::fill_n(p, -e, '0');
      p = std::copy_n(digitText, count, p);
    } else if (count <= e) {
      p = std::copy_n(digitText, count, p);
      p = std::fill_n(p, e - count, '0');
    } else {
      p = std::copy_n(digitText, e, p);
      *p++ = decimalSeparator;
      p = std::copy_n(digitText + e, count - e, p);
    }
  } else {
    *p++ = digitText[0];
    if (count > 1) {
      *p++ = decimalSeparator;
      p = std::copy_n(digitText + 1, count - 1, p);
    }
    *p++ = 'E';
    p = std::to_chars(p, buffer + sizeof buffer, e - 1).ptr;
  }
  return std::string(buffer, p);
}

std::string GeneralText(long double value, int digits, int maxFixedExponent,
                        char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  uint64_t mantissa = 0;
  int exponent = 0;
  if (SplitExtended(value, mantissa, exponent)) {
    if (const auto decimal = ExactRoundedDecimal(mantissa, exponent, digits)) {
      return GeneralTextOf(value < 0, *decimal, digits, maxFixedExponent, decimalSeparator);
    }
  }
  return LibraryGeneralText(value, digits, maxFixedExponent, decimalSeparator);
}

constexpr int kMaxFixedDecimals = 20;

constexpr std::array<uint64_t, kMaxFixedDecimals + 1> kPowersOfFive = [] {
  std::array<uint64_t, kMaxFixedDecimals + 1> powers{};
  uint64_t power = 1;
  for (uint64_t& entry : powers) {
    entry = power;
    power *= 5;
  }
  return powers;
}();

// |value| × 10^decimals rounded to an integer, half to even, for |value| < 10^18: exact in 128
// bits, since mantissa × 5^decimals < 2^111 and the result < 10^38. Nothing for the encodings
// SplitExtended leaves to the C library and for more than 20 decimals.
std::optional<TUint128> ExactScaledInteger(long double value, int decimals) {
  if (value == 0) return TUint128{0};
  uint64_t mantissa = 0;
  int exponent = 0;
  if (decimals < 0 || decimals > kMaxFixedDecimals || !SplitExtended(value, mantissa, exponent)) {
    return std::nullopt;
  }
  // |value| × 10^decimals = scaled × 2^-shift
  const TUint128 scaled = TUint128{mantissa} * kPowersOfFive[static_cast<size_t>(decimals)];
  const int shift = -(exponent + decimals);
  if (shift <= 0) return scaled << -shift;
  if (shift > 111) return TUint128{0};  // below one half
  const TUint128 integer = scaled >> shift;
  const TUint128 rest = scaled - (integer << shift);
  const TUint128 half = TUint128{1} << (shift - 1);
  const bool roundUp = rest > half || (rest == half && (integer & 1) != 0);
  return integer + (roundUp ? 1 : 0);
}

// The decimal digits of value without leading zeros ("0" for zero); returns their count.
int WriteUnsigned(TUint128 value, char* out) {
  constexpr uint64_t kTenToThe19 = 10'000'000'000'000'000'000u;
  if (value <= std::numeric_limits<uint64_t>::max()) {
    return static_cast<int>(std::to_chars(out, out + 20, static_cast<uint64_t>(value)).ptr - out);
  }
  const int high = WriteUnsigned(value / kTenToThe19, out);
  WriteDigits(static_cast<uint64_t>(value % kTenToThe19), 19, out + high);
  return high + 19;
}

// The fixed-point text of ±scaled × 10^-decimals.
std::string FixedTextOf(bool negative, TUint128 scaled, int decimals, char decimalSeparator) {
  char digits[48];
  const int count = WriteUnsigned(scaled, digits);
  const int integerDigits = std::max(count - decimals, 0);
  char buffer[80];
  char* p = buffer;
  if (negative && scaled != 0) *p++ = '-';  // a value that rounds to zero shows no sign
  if (integerDigits == 0) {
    *p++ = '0';
  } else {
    p = std::copy_n(digits, integerDigits, p);
  }
  if (decimals > 0) {
    *p++ = decimalSeparator;
    p = std::fill_n(p, decimals - (count - integerDigits), '0');
    p = std::copy_n(digits + integerDigits, count - integerDigits, p);
  }
  return std::string(buffer, p);
}

[[noreturn]] void RaiseNotANumber(std::string_view text) {
  throw EConvertError(QuotedInput(text) + " is not a valid floating point value");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string TwoDigits(int value) {
  std::string text = IntegerText(value);
  return text.size() < 2 ? "0" + text : text;
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// Expands the date/time tokens of `format` (TLocaleSettings says which) for the broken-down time
// `tm`.
std::string ExpandDateTimeFormat(std::string_view format, const std::tm& tm,
                                 const TLocaleSettings& locale) {
  std::string lowerFormat(format);
  for (char& c : lowerFormat) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool twelveHours = lowerFormat.find("ampm") != std::string::npos;
  std::string text;
  bool lastWasHour = false;
  size_t i = 0;
  while (i < format.size()) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    size_t run = 1;
    while (i + run < format.size() &&
           std::tolower(static_cast<unsigned char>(format[i + run])) == c) {
      ++run;
    }
    if (c == '\'' || c == '"') {
      const size_t end = format.find(format[i], i + 1);
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      text += format.substr(i + 1, stop - i - 1);
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    if (StartsWithNoCase(format, i, "ampm")) {
      text += tm.tm_hour < 12 ? locale.TimeAMString : locale.TimePMString;
      i += 4;
      continue;
    }
    bool isHour = false;
    switch (c) {
      case 'd':
        text += run >= 2 ? TwoDigits(tm.tm_mday) : IntegerText(tm.tm_mday);
        break;
      case 'm':
        if (lastWasHour) {
          text += run >= 2 ? TwoDigits(tm.tm_min) : IntegerText(tm.tm_min);
        } else {
          text += run >= 2 ? TwoDigits(tm.tm_mon + 1) : IntegerText(tm.tm_mon + 1);
        }
        break;
      case 'y':
        text += run >= 3 ? IntegerText(tm.tm_year + 1900) : TwoDigits((tm.tm_year + 1900) % 100);
        break;
      case 'h': {
        int hour = tm.tm_hour;
        if (twelveHours) hour = hour % 12 == 0 ? 12 : hour % 12;
        text += run >= 2 ? TwoDigits(hour) : IntegerText(hour);
        isHour = true;
        break;
      }
      case 'n':
        text += run >= 2 ? TwoDigits(tm.tm_min) : IntegerText(tm.tm_min);
        break;
      case 's':
        text += run >= 2 ? TwoDigits(tm.tm_sec) : IntegerText(tm.tm_sec);
        break;
      case '/':
        text.append(run, locale.DateSeparator);
        break;
      case ':':
        text.append(run, locale.TimeSeparator);
        break;
      default:
        text.append(format.substr(i, run));
        break;
    }
    if (c != ' ' && c != ':') lastWasHour = isHour;
    i += run;
  }
  return text;
}

std::tm LocalTime(TDateTime when) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

// Turns a C library strftime format (nl_langinfo) into the token form of TLocaleSettings.
// `separator` receives the first punctuation character between fields; it is written as
// `placeholder` ('/' or ':') in the result. Unknown conversions are dropped.
std::string FromStrftimeFormat(std::string_view format, char placeholder, char& separator) {
  std::string tokens;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      const char c = format[i];
      if (std::ispunct(static_cast<unsigned char>(c)) && c != '\'' && c != '"') {
        if (separator == 0) separator = c;
        if (c == separator) {
          tokens += placeholder;
          continue;
        }
      }
      tokens += '"';
      tokens += c;
      tokens += '"';
      continue;
    }
    char conversion = format[++i];
    if ((conversion == 'E' || conversion == 'O') && i + 1 < format.size()) conversion = format[++i];
    switch (conversion) {
      case 'd':
        tokens += "dd";
        break;
      case 'e':
        tokens += "d";
        break;
      case 'm':
        tokens += "mm";
        break;
      case 'y':
        tokens += "yy";
        break;
      case 'Y':
        tokens += "yyyy";
        break;
      case 'D':
        tokens += FromStrftimeFormat("%m/%d/%y", placeholder, separator);
        break;
      case 'F':
        tokens += FromStrftimeFormat("%Y-%m-%d", placeholder, separator);
        break;
      case 'H':
        tokens += "hh";
        break;
      case 'k':
        tokens += "h";
        break;
      case 'I':
        tokens += "hh";
        break;
      case 'l':
        tokens += "h";
        break;
      case 'M':
        tokens += "nn";
        break;
      case 'S':
        tokens += "ss";
        break;
      case 'p':
        tokens += "ampm";
        break;
      case 'T':
        tokens += FromStrftimeFormat("%H:%M:%S", placeholder, separator);
        break;
      case 'R':
        tokens += FromStrftimeFormat("%H:%M", placeholder, separator);
        break;
      case 'r':
        tokens += FromStrftimeFormat("%I:%M:%S %p", placeholder, separator);
        break;
      case '%':
        tokens += "\"%\"";
        break;
      default:
        break;
    }
  }
  return tokens;
}

TLocaleSettings& CurrentLocaleStorage() {
  static TLocaleSettings settings = TLocaleSettings::FromSystem();
  return settings;
}

}  // namespace

TLocaleSettings TLocaleSettings::FromSystem() {
  TLocaleSettings settings;
  const std::lconv* numeric = std::localeconv();
  if (numeric && numeric->decimal_point && numeric->decimal_point[0] != '\0') {
    settings.DecimalSeparator = numeric->decimal_point[0];
  }
  char dateSeparator = 0;
  std::string date = FromStrftimeFormat(nl_langinfo(D_FMT), '/', dateSeparator);
  if (!date.empty()) {
    settings.ShortDateFormat = date;
    if (dateSeparator != 0) settings.DateSeparator = dateSeparator;
  }
  char timeSeparator = 0;
  std::string time = FromStrftimeFormat(nl_langinfo(T_FMT), ':', timeSeparator);
  if (!time.empty()) {
    settings.LongTimeFormat = time;
    if (timeSeparator != 0) settings.TimeSeparator = timeSeparator;
  }
  const std::string am = nl_langinfo(AM_STR);
  const std::string pm = nl_langinfo(PM_STR);
  if (!am.empty()) settings.TimeAMString = am;
  if (!pm.empty()) settings.TimePMString = pm;
  return settings;
}

const TLocaleSettings& CurrentLocale() { return CurrentLocaleStorage(); }

void SetCurrentLocale(const TLocaleSettings& settings) { CurrentLocaleStorage() = settings; }

std::string FloatToText(long double value, char decimalSeparator) {
  return GeneralText(value, 15, 15, decimalSeparator);
}

std::string SecondsText(std::chrono::milliseconds duration) {
  return FloatToText(static_cast<long double>(duration.count()) / 1000.0L);
}

std::string FixedText(long double value, char decimalSeparator, int decimals) {
  if (std::isnan(value) || std::isinf(value) || std::fabs(value) >= 1e18L) {
    return GeneralText(value, 18, 18, decimalSeparator);
  }
  if (const auto scaled = ExactScaledInteger(value, decimals)) {
    return FixedTextOf(value < 0, *scaled, decimals, decimalSeparator);
  }
  return FixedTextReference(value, decimalSeparator, decimals);
}

std::string FloatToTextReference(long double value, char decimalSeparator) {
  return LibraryGeneralText(value, 15, 15, decimalSeparator);
}

std::string FixedTextReference(long double value, char decimalSeparator, int decimals) {
  if (std::isnan(value) || std::isinf(value) || std::fabs(value) >= 1e18L) {
    return LibraryGeneralText(value, 18, 18, decimalSeparator);
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::fixed, decimals);
  std::string text;
  bool nonZero = false;
  for (const char* p = buffer; p != result.ptr; ++p) {
    if (IsDigit(*p)) {
      text += *p;
      nonZero = nonZero || *p != '0';
    } else {
      text += decimalSeparator;  // whatever point the library wrote
    }
  }
  // A negative value that rounds to zero shows no sign.
  return value < 0 && nonZero ? "-" + text : text;
}

long double TextToExtended(std::string_view text, char decimalSeparator) {
  // Blanks around the number are ignored; everything else must be part of it.
  std::string_view trimmed = text;
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);

  // Validate and rewrite with '.' so the conversion never sees the locale's separator.
  std::string normal;
  size_t i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) {
    negative = trimmed[i] == '-';
    normal += trimmed[i++];
  }
  int mantissaDigits = 0;
  int integerDigits = 0;         // significant digits before the separator
  int leadingFractionZeros = 0;  // zeros after the separator before the first non-zero digit
  bool seenSeparator = false;
  bool seenNonZero = false;
  for (; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (IsDigit(c)) {
      ++mantissaDigits;
      if (c != '0') seenNonZero = true;
      if (!seenSeparator && seenNonZero) ++integerDigits;
      if (seenSeparator && !seenNonZero) ++leadingFractionZeros;
      normal += c;
    } else if (c == decimalSeparator && !seenSeparator) {
      seenSeparator = true;
      normal += '.';
    } else {
      break;
    }
  }
  if (mantissaDigits == 0) RaiseNotANumber(text);
  long long exponent = 0;
  if (i < trimmed.size() && (trimmed[i] == 'E' || trimmed[i] == 'e')) {
    normal += 'e';
    ++i;
    bool negativeExponent = false;
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-')) {
      negativeExponent = trimmed[i] == '-';
      normal += trimmed[i++];
    }
    const size_t exponentStart = i;
    for (; i < trimmed.size() && IsDigit(trimmed[i]); ++i) {
      normal += trimmed[i];
      if (exponent < 1000000) exponent = exponent * 10 + (trimmed[i] - '0');
    }
    if (i == exponentStart) RaiseNotANumber(text);
    if (negativeExponent) exponent = -exponent;
  }
  if (i != trimmed.size()) RaiseNotANumber(text);
  if (!seenNonZero) return negative ? -0.0L : 0.0L;

  long double value = 0;
  const char* first = normal.data();
  if (*first == '+') ++first;  // from_chars takes no plus sign
  const auto result = std::from_chars(first, normal.data() + normal.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large to hold is not a value of this program.
    const long long magnitude =
        exponent + (integerDigits > 0 ? integerDigits : -leadingFractionZeros);
    if (magnitude < 0) return negative ? -0.0L : 0.0L;
    RaiseNotANumber(text);
  }
  if (result.ec != std::errc() || result.ptr != normal.data() + normal.size()) {
    RaiseNotANumber(text);
  }
  return value;
}

std::string DateTimeText(TDateTime when, const TLocaleSettings& locale) {
  const std::tm tm = LocalTime(when);
  const auto subSecond = when - std::chrono::floor<std::chrono::seconds>(when);
  const bool midnight =
      tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0 &&
      std::chrono::duration_cast<std::chrono::milliseconds>(subSecond).count() == 0;
  std::string text = ExpandDateTimeFormat(locale.ShortDateFormat, tm, locale);
  if (!midnight) text += " " + ExpandDateTimeFormat(locale.LongTimeFormat, tm, locale);
  return text;
}

std::string HeaderDateTimeText(TDateTime when, const TLocaleSettings& locale) {
  const std::tm tm = LocalTime(when);
  return TwoDigits(tm.tm_mday) + locale.DateSeparator + TwoDigits(tm.tm_mon + 1) +
         locale.DateSeparator + IntegerText(tm.tm_year + 1900) + " " + TwoDigits(tm.tm_hour) +
         locale.TimeSeparator + TwoDigits(tm.tm_min) + locale.TimeSeparator + TwoDigits(tm.tm_sec);
}
