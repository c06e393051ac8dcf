/*
 * Pins down the exact text of numbers and dates, and which texts are read back as numbers. Tables
 * pair a value with its expected text, and the rounding tables run a second, reference conversion
 * against the same rows. Number functions take their separator as an argument, date functions take
 * a settings object, and neither may depend on the process locale. Dates are built from local
 * wall-clock time, so the expected texts do not depend on the time zone. Tests that change the
 * process locale or the current settings put them back, since other tests share them.
 */
#include "platform/Formatting.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "platform/Errors.h"

namespace {

// Value and expected text, shared by the general and the fixed format tables.
struct TFloatCase {
  long double Value;
  const char* Text;
};

TEST(FloatToTextTest, GeneralFormatTable) {
  const long double inf = std::numeric_limits<long double>::infinity();
  // Text is rounded to 15 significant digits first, and the notation follows from the rounded
  // value. 999999999999999.9 has 16 digits, rounds up to 1E15 and so takes an exponent, while
  // 999999999999999 stays plain. At the small end 0.0001 is plain and 0.00001 becomes 1E-5.
  // Negative zero loses its sign.
  const TFloatCase cases[] = {
      {0.0L, "0"},
      {-0.0L, "0"},
      {1.0L, "1"},
      {-2.0L, "-2"},
      {1.5L, "1.5"},
      {0.25L, "0.25"},
      {0.0001L, "0.0001"},
      {0.00001L, "1E-5"},
      {0.00012345L, "0.00012345"},
      {1.5e20L, "1.5E20"},
      {-1.5e-20L, "-1.5E-20"},
      {1.0L / 3.0L, "0.333333333333333"},
      {2.0L / 3.0L, "0.666666666666667"},
      {999999999999999.0L, "999999999999999"},
      {1e15L, "1E15"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {9.999999999999999L, "10"},
      {999999999999999.9L, "1E15"},
      {100.0L, "100"},
      {1e-300L, "1E-300"},
      {1e4000L, "1E4000"},
      {inf, "INF"},
      {-inf, "-INF"},
      {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
  };
  for (const auto& c : cases) {
    // The loop variable is a reference into the array, so the pointer difference is the row
    // number. It identifies a failing row even where two values print alike.
    EXPECT_EQ(FloatToText(c.Value), c.Text) << "value index " << (&c - cases);
  }
}

// Where a conversion of its own goes wrong most easily: exact ties (rounded half to even on the
// exact binary value), the extended values next to ties, carries into a new digit and a new
// notation, and the ends of the extended range. Every text is the C library's.
TEST(FloatToTextTest, TiesCarriesAndRangeEndsAsTheCLibrary) {
  using Limits = std::numeric_limits<long double>;
  // This value has 16 significant digits ending in 5, so cutting it to 15 is an exact tie. The
  // digit before is an even 2 and stays; the next larger value is above the tie and gives 3.
  const long double tie = std::ldexp(1.0L, -22);  // 2.384185791015625E-7 exactly
  // The rows need a long double with a 64-bit significand, as on x86: the smallest and largest
  // values belong to that format. Among the ties, 1000000000000005 goes down to the even 0 and
  // 1000000000000015 goes up to the even 2. 999999999999999.5 carries through all its digits into
  // a new notation.
  const TFloatCase cases[] = {
      {tie, "2.38418579101562E-7"},
      {std::nextafter(tie, 1.0L), "2.38418579101563E-7"},
      {1000000000000005.0L, "1E15"},
      {1000000000000015.0L, "1.00000000000002E15"},
      {std::nextafter(1000000000000015.0L, 0.0L), "1.00000000000001E15"},
      {999999999999999.5L, "1E15"},
      {999999999999998.5L, "999999999999998"},
      {9.999999999999995L, "9.99999999999999"},  // the nearest value lies below the tie
      {1.234567890123455e300L, "1.23456789012346E300"},
      {9.999999999999999e-4L, "0.001"},
      {9.999999999999999e-5L, "0.0001"},
      {Limits::denorm_min(), "3.64519953188247E-4951"},
      {-Limits::denorm_min(), "-3.64519953188247E-4951"},
      {Limits::min(), "3.36210314311209E-4932"},
      {Limits::max(), "1.18973149535723E4932"},
      {-Limits::max(), "-1.18973149535723E4932"},
      {-Limits::quiet_NaN(), "NAN"},
      {-0.0L, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToText(c.Value), c.Text) << "value index " << (&c - cases);
    // Both conversions must agree with the same text, so a wrong row cannot be mistaken for a
    // fault of one of them.
    EXPECT_EQ(FloatToTextReference(c.Value), c.Text) << "value index " << (&c - cases);
  }
}

TEST(FloatToTextTest, UsesTheGivenSeparatorOnly) {
  EXPECT_EQ(FloatToText(1.5L, ','), "1,5");
  EXPECT_EQ(FloatToText(1.5e-20L, ','), "1,5E-20");
  // A whole number gets no separator at all.
  EXPECT_EQ(FloatToText(2.0L, ','), "2");
}

TEST(FixedTextTest, TwoDecimalsAndScientificFrom1E18) {
  // Two decimals are the default when no count is given. A negative value that rounds to zero
  // drops its sign, so -0.001 gives 0.00, whereas -0.5 keeps it. From 1E18 on the exponent form
  // replaces the fixed one.
  const TFloatCase cases[] = {
      {0.0L, "0.00"},
      {1.25L, "1.25"},
      {-0.5L, "-0.50"},
      {12.0L, "12.00"},
      {2.345L, "2.35"},
      {-0.001L, "0.00"},
      {1234567.891L, "1234567.89"},
      {999999999999999999.0L, "999999999999999999.00"},
      {1e18L, "1E18"},
      {-2.5e20L, "-2.5E20"},
      {std::numeric_limits<long double>::infinity(), "INF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixedText(c.Value, '.'), c.Text) << "value index " << (&c - cases);
  }
  EXPECT_EQ(FixedText(1.25L, ','), "1,25");
}

TEST(FixedTextTest, TiesRoundHalfToEvenAsTheCLibrary) {
  struct TFixedCase {
    long double Value;
    int Decimals;
    const char* Text;
  };
  // Only values that binary holds exactly can tie: 0.125 goes to the even 0.12 and 0.375 to the
  // even 0.38. From 1E18 on, 18 digits are kept, so 1000000000000000015 ties between 1 and 2 in
  // the last place and takes the even 2. The last row asks for 38 digits in all, more than a long
  // double carries.
  const TFixedCase cases[] = {
      {0.125L, 2, "0.12"},
      {0.375L, 2, "0.38"},
      {-0.125L, 2, "-0.12"},
      {std::nextafter(0.125L, 1.0L), 2, "0.13"},
      {2.5L, 0, "2"},
      {3.5L, 0, "4"},
      {0.0625L, 3, "0.062"},
      {0.995L, 2, "1.00"},
      {-0.004999L, 2, "0.00"},
      {-std::numeric_limits<long double>::denorm_min(), 2, "0.00"},
      {123456789012345678.5L, 2, "123456789012345678.50"},
      {1e18L - 64, 2, "999999999999999936.00"},
      {1000000000000000005.0L, 2, "1E18"},  // 18 significant digits from 1E18 on
      {1000000000000000015.0L, 2, "1.00000000000000002E18"},
      {1e17L, 20, "100000000000000000.00000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixedText(c.Value, '.', c.Decimals), c.Text) << "value index " << (&c - cases);
    EXPECT_EQ(FixedTextReference(c.Value, '.', c.Decimals), c.Text)
        << "value index " << (&c - cases);
  }
}

TEST(TextToExtendedTest, AcceptsTheNumberForms) {
  EXPECT_EQ(TextToExtended("0"), 0.0L);
  EXPECT_EQ(TextToExtended("10"), 10.0L);
  EXPECT_EQ(TextToExtended("-2.5"), -2.5L);
  EXPECT_EQ(TextToExtended("+2.5"), 2.5L);
  // Digits may be missing on one side of the separator but not on both; a lone "." is rejected
  // further down.
  EXPECT_EQ(TextToExtended(".5"), 0.5L);
  EXPECT_EQ(TextToExtended("5."), 5.0L);
  EXPECT_EQ(TextToExtended("1E-5"), 1e-5L);
  EXPECT_EQ(TextToExtended("1.5e+20"), 1.5e20L);
  EXPECT_EQ(TextToExtended(" 7 "), 7.0L);
  EXPECT_EQ(TextToExtended("1,25", ','), 1.25L);
  // A value too small to represent reads as zero, while one too large, such as 1E5000, is
  // rejected.
  EXPECT_EQ(TextToExtended("1E-6000"), 0.0L);
  // The exponent does not fit in 32 bits, yet a zero mantissa makes the value zero and not an
  // overflow.
  EXPECT_EQ(TextToExtended("0E99999999999"), 0.0L);
}

TEST(TextToExtendedTest, ReadsBackEveryWrittenNumberExactlyEnough) {
  for (long double v : {1.0L / 3.0L, -123.456L, 1.5e20L, 1e-5L, 0.0001L, 999999999999999.0L}) {
    const long double back = TextToExtended(FloatToText(v));
    // Writing keeps 15 digits, so 1/3 comes back as 0.333333333333333, off by about one part in
    // 1E15. The ratio is compared, which makes the tolerance relative and needs values other than
    // zero.
    EXPECT_NEAR(static_cast<double>(back / v), 1.0, 1e-14) << FloatToText(v);
  }
}

TEST(TextToExtendedTest, RejectsEverythingElseQuotingTheText) {
  // Hexadecimal, INF and NAN would be accepted by strtold but are refused here, so the INF and NAN
  // that FloatToText writes cannot be read back. Blanks around a number are allowed, a tab is not.
  for (const char* text : {"", " ", "abc", "1.2.3", "1,5", "1e", "1e+", "--1", "+", ".", "1 2",
                           "0x10", "INF", "NAN", "1.5x", "1E5000", "e5", "\t1"}) {
    try {
      TextToExtended(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()),
                "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
  // The separator is exclusive: once it is a comma, a point is no longer accepted.
  EXPECT_THROW(TextToExtended("1.5", ','), EConvertError);
}

// A time point for the given local wall-clock time.
TDateTime LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date; a fixed 0
  // would shift summer times by an hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(DateTimeTextTest, ShortDateBlankLongTime) {
  TLocaleSettings german;
  german.DateSeparator = '.';
  // The slash stands for the date separator, which is why the output has points.
  german.ShortDateFormat = "dd/mm/yyyy";
  const TDateTime when = LocalTimePoint(2026, 12, 14, 9, 30, 12);
  EXPECT_EQ(DateTimeText(when, german), "14.12.2026 09:30:12");

  TLocaleSettings american;
  // Single letters write no leading zero. AmPm also switches the hour to the 12-hour clock, so
  // 13:05 becomes 1:05:00 PM.
  american.ShortDateFormat = "m/d/yy";
  american.LongTimeFormat = "h:nn:ss AmPm";
  EXPECT_EQ(DateTimeText(when, american), "12/14/26 9:30:12 AM");
  EXPECT_EQ(DateTimeText(LocalTimePoint(2026, 1, 2, 13, 5, 0), american), "1/2/26 1:05:00 PM");

  TLocaleSettings quoted;
  quoted.ShortDateFormat = "yyyy'y'mm";
  quoted.LongTimeFormat = "hh:mm";  // minutes, as it follows the hour
  EXPECT_EQ(DateTimeText(when, quoted), "2026y12 09:30");
}

TEST(DateTimeTextTest, MidnightLeavesTheTimeOut) {
  TLocaleSettings locale;
  const TDateTime midnight = LocalTimePoint(2026, 3, 1, 0, 0, 0);
  EXPECT_EQ(DateTimeText(midnight, locale), "01/03/2026");
  EXPECT_EQ(DateTimeText(midnight + std::chrono::seconds(1), locale), "01/03/2026 00:00:01");
  // The time is left out only at exactly midnight. Five milliseconds later it appears, although it
  // still reads 00:00:00.
  EXPECT_EQ(DateTimeText(midnight + std::chrono::milliseconds(5), locale), "01/03/2026 00:00:00");
}

TEST(HeaderDateTimeTextTest, FixedOrderWithLocaleSeparators) {
  TLocaleSettings locale;
  locale.DateSeparator = '-';
  locale.TimeSeparator = '.';
  locale.ShortDateFormat = "yyyy/m/d";  // the header form ignores the short date format
  EXPECT_EQ(HeaderDateTimeText(LocalTimePoint(2026, 2, 3, 4, 5, 6), locale), "03-02-2026 04.05.06");
}

// The process's own LC_NUMERIC must never reach machine-readable numbers.
TEST(FormattingTest, IndependentOfTheProcessNumericLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  const std::string general = FloatToText(1.0L / 3.0L);
  const std::string fixed = FixedText(-1.25L, '.');
  const long double read = TextToExtended("2.5e-3");
  const char separator = TLocaleSettings::FromSystem().DecimalSeparator;
  // The results are collected first and the locale is reset before any check, so that later tests,
  // which count on the "C" locale, are not affected.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(general, "0.333333333333333") << chosen;
  EXPECT_EQ(fixed, "-1.25");
  EXPECT_EQ(read, 2.5e-3L);
  EXPECT_EQ(separator, ',');
}

TEST(LocaleSettingsTest, CLocaleFromSystem) {
  // The test program runs in the "C" locale unless it calls setlocale.
  const TLocaleSettings c = TLocaleSettings::FromSystem();
  EXPECT_EQ(c.DecimalSeparator, '.');
  EXPECT_EQ(c.DateSeparator, '/');
  EXPECT_EQ(c.ShortDateFormat, "mm/dd/yy");
  // Minutes are written nn, because mm means the month unless it follows the hour.
  EXPECT_EQ(c.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(c.TimeSeparator, ':');
}

TEST(LocaleSettingsTest, SetCurrentLocaleReplacesTheSettings) {
  // The current settings are shared by the whole program, so they are saved here and restored at
  // the end.
  const TLocaleSettings saved = CurrentLocale();
  TLocaleSettings comma;
  comma.DecimalSeparator = ',';
  SetCurrentLocale(comma);
  EXPECT_EQ(CurrentLocale().DecimalSeparator, ',');
  SetCurrentLocale(saved);
}

}  // namespace
