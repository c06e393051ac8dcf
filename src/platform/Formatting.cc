#include "platform/Formatting.h"

#include <langinfo.h>

#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <ctime>
#include <system_error>

#include "platform/Errors.h"

namespace {

// The significant digits of |value| rounded to `digits` places, trailing zeros dropped, and the
// exponent e with |value| = 0.d1d2d3... x 10^e. The decimal point that the library writes is
// skipped rather than assumed, so the digits do not depend on any locale.
struct TDecimalDigits {
  std::string Digits;
  int Exponent = 0;
};

TDecimalDigits RoundedDigits(long double magnitude, int digits) {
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
std::string GeneralText(long double value, int digits, int maxFixedExponent,
                        char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  const TDecimalDigits decimal = RoundedDigits(std::fabs(value), digits);
  const std::string sign = value < 0 ? "-" : "";
  if (decimal.Exponent >= -3 && decimal.Exponent <= maxFixedExponent) {
    return sign + FixedNotationText(decimal, decimalSeparator);
  }
  return sign + ScientificText(decimal, decimalSeparator);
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

// Expands the classic date/time tokens of `format` for the broken-down time `tm`.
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

std::string FixedText(long double value, char decimalSeparator, int decimals) {
  if (std::isnan(value) || std::isinf(value) || std::fabs(value) >= 1e18L) {
    return GeneralText(value, 18, 18, decimalSeparator);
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
