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
  // Short date and long time as tokens: d, dd, m, mm, yy, yyyy for the date;
  // h, hh, n, nn, s, ss for the time (m or mm right after an hour means minutes); '/' and ':'
  // stand for the separators above; text in single or double quotes is copied as it stands.
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
  // Shown for the token "ampm", which also switches h/hh to the 12-hour clock.
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";

  // Reads LC_NUMERIC and LC_TIME of the C library (after setlocale(LC_ALL, "")).
  static TLocaleSettings FromSystem();
};

// The settings read once at program start (FromSystem on first use). Not thread safe to change;
// SetCurrentLocale is meant for program start and tests.
const TLocaleSettings& CurrentLocale();
void SetCurrentLocale(const TLocaleSettings& settings);

// The general format: up to 15 significant digits, fixed notation for decimal exponents
// -3 <= e <= 15, otherwise d.dddE-x; "0", "INF", "-INF", "NAN". The digits are those of the
// exact binary value rounded half to even.
std::string FloatToText(long double value, char decimalSeparator = '.');

// A duration in seconds as the messages give it: "0.2", "1.5", "30".
std::string SecondsText(std::chrono::milliseconds duration);

// The log lines' fixed-point text: exactly two decimals (or `decimals`), no thousands separators;
// scientific notation from 1E18 on.
std::string FixedText(long double value, char decimalSeparator, int decimals = 2);

// The same two texts through the C library's exact long double formatting, about ten times
// slower. FloatToText and FixedText give the identical text for every value; they hand the rare
// values they cannot decide on their own to these, and the property tests compare with them.
std::string FloatToTextReference(long double value, char decimalSeparator = '.');
std::string FixedTextReference(long double value, char decimalSeparator, int decimals = 2);

// Text to extended: optional sign, digits with at most one decimal separator, optional exponent
// introduced by 'E' or 'e' (with optional sign and at least one digit); blanks around the number
// are ignored. Anything else, and a magnitude too large for long double, raises EConvertError
// whose message quotes the text: "'abc' is not a valid floating point value". A magnitude too
// small for long double gives zero.
long double TextToExtended(std::string_view text, char decimalSeparator = '.');

using TDateTime = std::chrono::system_clock::time_point;

// The time of day the log shows.
inline TDateTime Now() { return std::chrono::system_clock::now(); }

// Default date-time text: short date, a blank, long time; the time is left out at exactly
// midnight. Local time.
std::string DateTimeText(TDateTime when, const TLocaleSettings& locale);

// "dd/mm/yyyy hh:mm:ss" with the locale's date and time separators (definition-file header).
std::string HeaderDateTimeText(TDateTime when, const TLocaleSettings& locale);
