/*
 * Checks reading numbers with StrToFloat and writing them with FloatToStrF, mostly through tables
 * in which each row becomes a test of its own. A row reaches its test through GetParam, goes
 * through one call, and the outcome is compared exactly: read values by their bit pattern through
 * Bits, written values as whole texts. The last test repeats a few calls in both directions while
 * CommaLocale holds a locale with a decimal comma in force. That setting belongs to the whole
 * process, so it is confined to one scope and undone by a destructor.
 */
#include "platform/numbers.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tarnwell::platform {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies the bytes of the double into an integer of the same size, since reading them through a
// cast pointer would break the aliasing rules. Comparing with == would not do: it calls -0.0 and
// 0.0 equal.
uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// ---------------------------------------------------------------------------
// StrToFloat: texts the grammar accepts, with the double each reads as.

struct ReadCase {
  // Becomes the last part of the test's name, so within a table it must be unique and hold only
  // letters, digits and underscores; GoogleTest rejects the table otherwise.
  const char* label;
  const char* text;
  double value;
};

// GoogleTest prints a parameter through this operator when it lists or reports a test. Without it
// the row would appear as a dump of its raw bytes, pointers included.
std::ostream& operator<<(std::ostream& os, const ReadCase& c) {
  return os << c.label;
}

class StrToFloatAccepts : public testing::TestWithParam<ReadCase> {};

TEST_P(StrToFloatAccepts, ReadsTheValue) {
  const ReadCase& c = GetParam();
  const std::optional<double> value = StrToFloat(c.text);
  // Stops the test here when the text is refused, because the next check dereferences the
  // optional, which must not be empty.
  ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
  // Bit for bit, so that -0.0 differs from 0.0 and rounding is exact.
  EXPECT_EQ(Bits(*value), Bits(c.value)) << '"' << c.text << "\" read as " << *value;
}

// Two rows fix the rounding of long integers. 9007199254740993 is 2^53 + 1, halfway between the
// doubles ...992 and ...994, and reads as the even ...992. A last digit nineteen places after the
// point lifts the text above the half, so it must read as ...994; a reader that drops far digits
// would fail there. An exponent mark without digits adds nothing, so "150e" is 150, and a lone
// point counts as zero with its sign kept.
INSTANTIATE_TEST_SUITE_P(
    Grammar, StrToFloatAccepts,
    testing::Values(
        ReadCase{"Integer", "100", 100.0}, ReadCase{"SpacesAround", " 150 ", 150.0},
        ReadCase{"ManySpacesAround", "   3200   ", 3200.0}, ReadCase{"Exponent", "2e2", 200.0},
        ReadCase{"CapitalExponent", "1E3", 1000.0}, ReadCase{"Fraction", "12.5", 12.5},
        ReadCase{"PlusSign", "+100", 100.0}, ReadCase{"MinusSign", "-12.5", -12.5},
        ReadCase{"LeadingZeros", "007", 7.0}, ReadCase{"TrailingPoint", "5.", 5.0},
        ReadCase{"LeadingPoint", ".5", 0.5}, ReadCase{"SignedLeadingPoint", "+.5", 0.5},
        ReadCase{"ExponentWithoutDigits", "150e", 150.0},
        ReadCase{"ExponentSignWithoutDigits", "2E+", 2.0},
        ReadCase{"ExponentMinusWithoutDigits", "2e-", 2.0}, ReadCase{"LonePoint", ".", 0.0},
        ReadCase{"LoneMinusPoint", "-.", -0.0}, ReadCase{"LonePlusPoint", "+.", 0.0},
        ReadCase{"PointThenExponent", ".e5", 0.0}, ReadCase{"NegativeZero", "-0", -0.0},
        ReadCase{"NegativeExponent", "125e-1", 12.5}, ReadCase{"SignedExponent", "2.5E+3", 2500.0},
        ReadCase{"SpacesAroundFull", "  -12.5e-1  ", -1.25},
        ReadCase{"CorrectlyRoundedTenth", "0.1", 0.1},
        ReadCase{"TieToEven", "9007199254740993", 9007199254740992.0},
        ReadCase{"JustAboveTie", "9007199254740993.0000000000000000001", 9007199254740994.0},
        ReadCase{"ManyDigits", "3.14159265358979323846264338327950288", 3.141592653589793},
        ReadCase{"Overflow", "1e400", kInf}, ReadCase{"NegativeOverflow", "-1e400", -kInf},
        ReadCase{"LargestDouble", "1.7976931348623157e308", 1.7976931348623157e308},
        ReadCase{"Denormal", "4.9406564584124654e-324", 4.9406564584124654e-324},
        ReadCase{"Underflow", "1e-400", 0.0}, ReadCase{"NegativeUnderflow", "-1e-400", -0.0},
        ReadCase{"LongExponentDigits", "1e0000000000000000000000000002", 100.0},
        ReadCase{"HugeExponent", "1e99999999999999999999999999", kInf},
        ReadCase{"HugeNegativeExponent", "1e-99999999999999999999999999", 0.0},
        ReadCase{"ZeroWithHugeExponent", "0e99999999999999999999999999", 0.0},
        ReadCase{"SmallMantissaHugeExponent", "0.0000000001e99999999999999999999", kInf},
        ReadCase{"ExponentUndoesLongFraction",
                 "0.00000000000000000000000000000000000000000000000000001e55", 100.0}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.label); });

// However long the fraction, an exponent that makes up for its zeros still
// counts in full.
TEST(StrToFloatLongTexts, ExponentUndoesAThousandZeros) {
  // The digits 15 end at decimal place 1002, so the text means 15 * 10^-1002 * 10^1003 = 150.
  // Taken alone, the fraction is too small for a double and the power of ten too large, so neither
  // may be turned into a double before the two are combined.
  const std::string text = "0." + std::string(1000, '0') + "15e1003";
  EXPECT_EQ(StrToFloat(text), std::optional<double>(150.0));
}

// Texts the grammar refuses.

struct RefuseCase {
  const char* label;
  const char* text;
};

std::ostream& operator<<(std::ostream& os, const RefuseCase& c) {
  return os << c.label;
}

class StrToFloatRefuses : public testing::TestWithParam<RefuseCase> {};

TEST_P(StrToFloatRefuses, Fails) {
  const RefuseCase& c = GetParam();
  const std::optional<double> value = StrToFloat(c.text);
  // The message may be built only when a value was wrongly returned; value_or keeps the expression
  // valid for an empty optional as well.
  EXPECT_FALSE(value.has_value()) << '"' << c.text << "\" read as " << value.value_or(0);
}

// Only the space character may stand around a number: tabs, newlines and the no-break space are
// refused. The no-break space is written as a separate literal because a hexadecimal escape takes
// in as many hex digits as follow, so "\xA0100" would be one oversized escape. The full-width
// digit checks that only ASCII digits count.
INSTANTIATE_TEST_SUITE_P(
    Grammar, StrToFloatRefuses,
    testing::Values(RefuseCase{"Empty", ""}, RefuseCase{"OnlySpaces", "   "},
                    RefuseCase{"Letters", "abc"}, RefuseCase{"LeadingTab", "\t100"},
                    RefuseCase{"TrailingTab", "100\t"}, RefuseCase{"Newline", "100\n"},
                    RefuseCase{"NoBreakSpace",
                               "\xC2\xA0"
                               "100"},
                    RefuseCase{"Hexadecimal", "0x10"}, RefuseCase{"HexFloat", "0x1p4"},
                    RefuseCase{"Infinity", "inf"}, RefuseCase{"CapitalInfinity", "INF"},
                    RefuseCase{"InfinityWord", "infinity"}, RefuseCase{"NotANumber", "nan"},
                    RefuseCase{"ThousandsComma", "1,000"}, RefuseCase{"DecimalComma", "12,5"},
                    RefuseCase{"LonePlus", "+"}, RefuseCase{"LoneMinus", "-"},
                    RefuseCase{"SignAndSpaces", " - "}, RefuseCase{"SpaceAfterSign", "- 1"},
                    RefuseCase{"ExponentOnly", "e5"}, RefuseCase{"SignedExponentOnly", "-E5"},
                    RefuseCase{"TwoPoints", "1..2"}, RefuseCase{"TwoSeparatedPoints", "1.2.3"},
                    RefuseCase{"Percent", "100%"}, RefuseCase{"TrailingLetter", "1e5x"},
                    RefuseCase{"TwoSigns", "--1"}, RefuseCase{"MixedSigns", "+-1"},
                    RefuseCase{"InnerSpace", "1 000"}, RefuseCase{"SpaceBeforeExponent", "1 e5"},
                    RefuseCase{"TwoExponentSigns", "1e+-5"},
                    RefuseCase{"FractionalExponent", "1e5.0"}, RefuseCase{"TwoExponents", "1e5e5"},
                    RefuseCase{"FullWidthDigit", "\xEF\xBC\x91"}),
    [](const testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.label); });

TEST(StrToFloat, EmbeddedNulIsJunk) {
  // The view needs an explicit length, since one made from a plain char pointer would end at the
  // NUL and hold just "12". The literal is split because "\05" would be read as a single octal
  // escape; as written, the four characters are '1', '2', NUL and '5'.
  EXPECT_FALSE(StrToFloat(std::string_view("12\0"
                                           "5",
                                           4))
                   .has_value());
  // Here the NUL is the last of the three characters in the view. It is part of the text, not a
  // terminator, so it must not be passed over in silence.
  EXPECT_FALSE(StrToFloat(std::string_view("12\0", 3)).has_value());
}

TEST(StrToFloat, ReadsOnlyItsView) {
  const char text[] = "12.5xyz";
  // The view covers "12.5" and no NUL follows it, so a reader that hands the bare pointer to a C
  // function would run on into "xyz". The comparison also fails if the optional is empty.
  EXPECT_EQ(StrToFloat(std::string_view(text, 4)), 12.5);
}

// ---------------------------------------------------------------------------
// FloatToStrF.

struct FormatCase {
  const char* label;
  double value;
  FloatFormat format;
  // Limits the significant digits, in fixed format too. With 7, the value 12345.6785 is cut to
  // 12345.68 and then filled up with a zero to "12345.680". 12345678.0 has more integer digits
  // than that, so it turns to scientific form, "1.234568E7".
  int precision;
  // In fixed format this is the number of decimals, zeros included. The general rows all pass 2,
  // yet neither their decimals nor their exponents are brought to two digits: 1e-5 gives "1E-5".
  int digits;
  const char* text;
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
  return os << c.label;
}

// The rows for this test expect halves to move away from zero, unlike in reading: 0.0625 at three
// decimals is "0.063". What counts as a half is decided by the exact value of the double, so
// 2.675, stored slightly below, gives "2.67". In general format the choice between plain and
// scientific form follows the rounding: 99999999.5 becomes 100000000 at 8 digits, one digit too
// many, and is written "1E8".
class FloatToStrFWrites : public testing::TestWithParam<FormatCase> {};

TEST_P(FloatToStrFWrites, TheText) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.text);
}

constexpr FloatFormat kFixed = FloatFormat::kFixed;
constexpr FloatFormat kGeneral = FloatFormat::kGeneral;

// The label of N: fixed, precision 7, 3 digits.
INSTANTIATE_TEST_SUITE_P(
    FixedOfN, FloatToStrFWrites,
    testing::Values(
        FormatCase{"N200", 200.0, kFixed, 7, 3, "200.000"},
        FormatCase{"N12_5", 12.5, kFixed, 7, 3, "12.500"},
        FormatCase{"N3200", 3200.0, kFixed, 7, 3, "3200.000"},
        FormatCase{"N100_001", 100.001, kFixed, 7, 3, "100.001"},
        FormatCase{"Negative", -12.5, kFixed, 7, 3, "-12.500"},
        FormatCase{"Zero", 0.0, kFixed, 7, 3, "0.000"},
        FormatCase{"NegativeZero", -0.0, kFixed, 7, 3, "0.000"},
        FormatCase{"NegativeRoundsToZero", -0.0004, kFixed, 7, 3, "0.000"},
        FormatCase{"BelowOneHasLeadingZero", 0.125, kFixed, 7, 3, "0.125"},
        FormatCase{"TinyRoundsToZero", 2.5e-10, kFixed, 7, 3, "0.000"},
        FormatCase{"ExactHalfAwayFromZero", 0.0625, kFixed, 7, 3, "0.063"},
        FormatCase{"NegativeExactHalfAwayFromZero", -1.0625, kFixed, 7, 3, "-1.063"},
        // 0.0005 is slightly above the half as a double; 1.0005 slightly below.
        FormatCase{"ExactExpansionAboveHalf", 0.0005, kFixed, 7, 3, "0.001"},
        FormatCase{"ExactExpansionBelowHalf", 1.0005, kFixed, 7, 3, "1.000"},
        FormatCase{"ExactExpansionAboveHalfInteger", 1234.5675, kFixed, 7, 3, "1234.568"},
        FormatCase{"ClassicTwoSixSevenFive", 2.675, kFixed, 7, 2, "2.67"},
        // One rounding step: at 4 decimals first, this would become 0.001.
        FormatCase{"OneRoundingStep", 0.00049999, kFixed, 7, 3, "0.000"},
        FormatCase{"CarryIntoIntegerDigits", 99.9999, kFixed, 7, 3, "100.000"},
        FormatCase{"PrecisionCutsDecimals", 12345.6785, kFixed, 7, 3, "12345.680"},
        FormatCase{"PrecisionCarry", 9999.9996, kFixed, 7, 3, "10000.000"},
        FormatCase{"SevenIntegerDigits", 1234567.4, kFixed, 7, 3, "1234567.000"},
        FormatCase{"MoreIntegerDigitsThanPrecision", 12345678.0, kFixed, 7, 3, "1.234568E7"},
        FormatCase{"CarryPastPrecision", 9999999.6, kFixed, 7, 3, "1E7"},
        FormatCase{"Huge", 1e300, kFixed, 7, 3, "1E300"},
        FormatCase{"NoDigits", 12.5, kFixed, 7, 0, "13"},
        FormatCase{"Infinity", kInf, kFixed, 7, 3, "INF"},
        FormatCase{"NegativeInfinity", -kInf, kFixed, 7, 3, "-INF"},
        FormatCase{"NaN", kNaN, kFixed, 7, 3, "NAN"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.label); });

// The labels of a, b and c: general, precision 8, 2 digits. The coefficient
// rows are the exact doubles the gain law gives at N = 200, 400 and 100.001.
INSTANTIATE_TEST_SUITE_P(
    GeneralOfCoefficients, FloatToStrFWrites,
    testing::Values(
        FormatCase{"A200", 0x1.e621dabb403d8p+11, kGeneral, 8, 2, "3889.058"},
        FormatCase{"B200", -0x1.b28bcc6b2326ap+15, kGeneral, 8, 2, "-55621.899"},
        FormatCase{"C200", 0x1.0cef12a25fe14p+13, kGeneral, 8, 2, "8605.8841"},
        FormatCase{"A400", 0x1.5c8a3fc0bfc7ap+11, kGeneral, 8, 2, "2788.3203"},
        FormatCase{"B400", -0x1.4a7ec190ba392p+14, kGeneral, 8, 2, "-21151.689"},
        FormatCase{"C400", 0x1.46eb807e8070ep+12, kGeneral, 8, 2, "5230.7189"},
        FormatCase{"A100_001", -0x1.78b8e0e9d9975p+23, kGeneral, 8, 2, "-12344432"},
        FormatCase{"B100_001", -0x1.80f9d83b434e4p+27, kGeneral, 8, 2, "-2.0183827E8"},
        FormatCase{"C100_001", 0x1.7939d7cd5819dp+23, kGeneral, 8, 2, "12360940"},
        FormatCase{"Zero", 0.0, kGeneral, 8, 2, "0"},
        FormatCase{"NegativeZero", -0.0, kGeneral, 8, 2, "0"},
        FormatCase{"One", 1.0, kGeneral, 8, 2, "1"}, FormatCase{"Half", 0.5, kGeneral, 8, 2, "0.5"},
        FormatCase{"NegativeFraction", -1.5, kGeneral, 8, 2, "-1.5"},
        FormatCase{"ExponentNotPadded", 1e-5, kGeneral, 8, 2, "1E-5"},
        FormatCase{"NegativeScientific", -1.5e-7, kGeneral, 8, 2, "-1.5E-7"},
        FormatCase{"SmallestPlain", 0.0001, kGeneral, 8, 2, "0.0001"},
        FormatCase{"RoundsUpIntoPlain", 0.00009999999999, kGeneral, 8, 2, "0.0001"},
        FormatCase{"PlainWithZerosAfterPoint", 0.00012345678, kGeneral, 8, 2, "0.00012345678"},
        FormatCase{"LargestPlain", 99999999.0, kGeneral, 8, 2, "99999999"},
        FormatCase{"RoundsUpIntoScientific", 99999999.5, kGeneral, 8, 2, "1E8"},
        FormatCase{"EightDigitsRounded", 12345678.9, kGeneral, 8, 2, "12345679"},
        FormatCase{"NineDigits", 123456789.0, kGeneral, 8, 2, "1.2345679E8"},
        FormatCase{"PowerOfTen", 1e7, kGeneral, 8, 2, "10000000"},
        FormatCase{"ThreeDigitExponent", 1e21, kGeneral, 8, 2, "1E21"},
        FormatCase{"LargestDouble", 1.7976931348623157e308, kGeneral, 8, 2, "1.7976931E308"},
        FormatCase{"SmallestDenormal", 4.9406564584124654e-324, kGeneral, 8, 2, "4.9406565E-324"},
        // One rounding step: at 9 digits first, this would become 1.2345679.
        FormatCase{"OneRoundingStep", 1.2345678499999, kGeneral, 8, 2, "1.2345678"},
        FormatCase{"ExactHalfAwayFromZero", 0.125, kGeneral, 2, 2, "0.13"},
        FormatCase{"NegativeExactHalfAwayFromZero", -0.125, kGeneral, 2, 2, "-0.13"},
        FormatCase{"HalfAtUnits", 2.5, kGeneral, 1, 2, "3"},
        FormatCase{"Infinity", kInf, kGeneral, 8, 2, "INF"},
        FormatCase{"NegativeInfinity", -kInf, kGeneral, 8, 2, "-INF"},
        FormatCase{"NaN", kNaN, kGeneral, 8, 2, "NAN"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Both directions keep '.' whatever the process locale.

// Sets LC_NUMERIC to a locale whose decimal separator is ',' and puts the old
// one back at the end. Uses an installed one, or compiles one with localedef.
class CommaLocale {
 public:
  // Tries the installed locales first and compiles one only if none of them will do. It may still
  // end without a comma locale, and says so through active() instead of failing.
  CommaLocale() {
    // A null name only asks for the current setting. The text is copied because the returned
    // pointer may be overwritten by the next setlocale call.
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (TrySet(name)) return;
    }
    // The process id keeps test programs that run side by side from building and removing the same
    // folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarnwell-locale-" + std::to_string(::getpid()));
    // Passing an error code keeps the filesystem calls from throwing. If the folder can't be made,
    // localedef fails as well and the object stays inactive.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    // Zero means that the shell ran and localedef succeeded. A missing tool, a missing source or a
    // warning that changes the exit status all skip the block.
    if (std::system(command.c_str()) == 0) {
      ::setenv("LOCPATH", dir.c_str(), 1);
      // LOCPATH has to be set at the moment setlocale searches for the locale, and only then. Once
      // loaded, the locale no longer needs the variable, nor the folder that is removed below.
      TrySet("de_DE.UTF-8");
      ::unsetenv("LOCPATH");
    }
    std::filesystem::remove_all(dir, ignored);
  }
  // Runs on each way out of the test, a skip or a failed ASSERT included, so later tests get the
  // former separator back.
  ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  bool active() const { return active_; }

 private:
  // A locale counts only if it can be set and its separator really is a comma. The && order
  // matters: localeconv describes the locale in force, so it tells something about this name only
  // after setlocale has succeeded. On failure the saved locale is put back before the next name is
  // tried.
  bool TrySet(const char* name) {
    active_ = std::setlocale(LC_NUMERIC, name) != nullptr &&
              std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    if (!active_) std::setlocale(LC_NUMERIC, saved_.c_str());
    return active_;
  }
  std::string saved_;
  bool active_ = false;
};

TEST(NumbersLocale, PointWhateverTheLocale) {
  CommaLocale locale;
  // Without a comma locale the checks below would pass and prove nothing, so the test reports
  // itself as skipped.
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  // The locale really is in force for the C library.
  char text[32];
  // One call whose result is known to follow LC_NUMERIC; if it still writes a point, the test
  // stops here.
  std::snprintf(text, sizeof text, "%.1f", 12.5);
  ASSERT_STREQ(text, "12,5");

  EXPECT_EQ(StrToFloat("12.5"), 12.5);
  EXPECT_EQ(StrToFloat(" 2.5e3 "), 2500.0);
  EXPECT_FALSE(StrToFloat("12,5").has_value());
  // Written the German way, with a point between thousands, this would be 1000.5. It must be
  // refused even while such a locale is active.
  EXPECT_FALSE(StrToFloat("1.000,5").has_value());
  EXPECT_EQ(FloatToStrF(12.5, FloatFormat::kFixed, 7, 3), "12.500");
  // The same double as in row B200 above. The expected text is the same too, so neither the
  // separator nor the digits may depend on the locale.
  EXPECT_EQ(FloatToStrF(-0x1.b28bcc6b2326ap+15, FloatFormat::kGeneral, 8, 2), "-55621.899");
  EXPECT_EQ(FloatToStrF(123456789.0, FloatFormat::kGeneral, 8, 2), "1.2345679E8");
}

}  // namespace
}  // namespace tarnwell::platform
