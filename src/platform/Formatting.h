#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Number and date-time text, in one place for the whole program.
//
// Machine-readable numbers (definition file, result file, setup table, pipe requests and replies)
// always use '.' as decimal separator, whatever the locale, so a decimal comma can never be split
// into two fields by the tokenizer. Human-facing text (log lines, time of arrival, dates) follows
// the user's locale, passed in explicitly as TLocaleSettings so tests can hand any locale.

struct TLocaleSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Short date and long time in the classic token form: d, dd, m, mm, yy, yyyy for the date;
  // h, hh, n, nn, s, ss for the time; '/' and ':' stand for the separators above.
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";

  // Reads LC_NUMERIC and LC_TIME of the C library (after setlocale(LC_ALL, "")).
  static TLocaleSettings FromSystem();
};

// The settings read once at program start (FromSystem on first use). Not thread safe to change;
// SetCurrentLocale is meant for program start and tests.
const TLocaleSettings& CurrentLocale();
void SetCurrentLocale(const TLocaleSettings& settings);

// The general format: up to 15 significant digits, fixed notation for decimal exponents
// -3 <= e <= 15, otherwise d.dddE-x; "0", "INF", "-INF", "NAN".
std::string FloatToText(long double value, char decimalSeparator = '.');

// The log lines' fixed-point text: exactly two decimals, no thousands separators; scientific
// notation from 1E18 on.
std::string FixedText(long double value, char decimalSeparator);

// Text to extended: optional sign, digits with at most one decimal separator, optional exponent
// introduced by 'E' or 'e'. Anything else raises EConvertError quoting the text.
long double TextToExtended(std::string_view text, char decimalSeparator = '.');

using TDateTime = std::chrono::system_clock::time_point;

// Default date-time text: short date, a blank, long time; the time is left out at exactly
// midnight. Local time.
std::string DateTimeText(TDateTime when, const TLocaleSettings& locale);

// "dd/mm/yyyy hh:mm:ss" with the locale's date and time separators (definition-file header).
std::string HeaderDateTimeText(TDateTime when, const TLocaleSettings& locale);
