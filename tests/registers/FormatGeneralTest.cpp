/*
 * Checks the number formatter and the Russian counted-noun rule against fixed tables. Each
 * FormatCase row gives a value, a count of significant digits, a decimal separator and the exact
 * text FormatGeneral must return. The suite runs one test per row, named after the row. The rows
 * show the rule: fixed notation while the rounded integer part fits the digits and the value is at
 * least 0.0001, otherwise a mantissa with an "E" exponent; trailing zeros and a negative zero's
 * sign are dropped, and halves round away from zero.
 */
#include "registers/FormatGeneral.h"

#include <gtest/gtest.h>

#include "registers/RussianPlural.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

struct FormatCase {
    const char* name;
    // gtest prints a parameter through this overload, so a failure shows the row's name instead of
    // the struct's raw bytes.
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
    double x;
    int digits;
    // Passed on as a QLatin1Char, so only a one-byte separator such as '.' or ',' can be given.
    char separator;
    const char* text;
};

class FormatGeneralCases : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatGeneralCases, Formats) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatGeneral(c.x, c.digits, QLatin1Char(c.separator)), QString::fromUtf8(c.text));
}

// Rounding comes before the notation is chosen: 9999.5 at 4 digits rounds to 10000, whose
// five-digit integer part no longer fits, giving "1E4". 0.000099996 rounds up to 0.0001 and so
// stays fixed.
INSTANTIATE_TEST_SUITE_P(Cases, FormatGeneralCases,
                         ::testing::Values(
                             // The worked examples.
                             FormatCase{"SixDigits", 1234.567, 6, '.', "1234.57"},
                             FormatCase{"FourDigits", 3.65, 4, '.', "3.65"},
                             FormatCase{"IntegerPartTooLong", 12345.678, 4, '.', "1.235E4"},
                             FormatCase{"SmallestFixed", 0.0001, 4, '.', "0.0001"},
                             FormatCase{"BelowSmallestFixed", 0.00005, 4, '.', "5E-5"},
                             // Rounding that carries into a new digit changes the notation.
                             FormatCase{"CarryToFiveDigits", 9999.5, 4, '.', "1E4"},
                             FormatCase{"JustBelowCarry", 9999.4, 4, '.', "9999"},
                             FormatCase{"CarryFromFiveDigits", 99995, 4, '.', "1E5"},
                             FormatCase{"FiveDigitsRounded", 99994, 4, '.', "9.999E4"},
                             FormatCase{"CarryIntoSmallestFixed", 0.000099996, 4, '.', "0.0001"},
                             FormatCase{"FourDigitInteger", 1000, 4, '.', "1000"},
                             FormatCase{"FiveDigitInteger", 10000, 4, '.', "1E4"},
                             FormatCase{"TrailingZerosDropped", 100, 4, '.', "100"},
                             FormatCase{"HalfAwayFromZero", 2.5, 1, '.', "3"},
                             FormatCase{"NegativeHalfAwayFromZero", -2.5, 1, '.', "-3"},
                             FormatCase{"HalfOfFourDigits", 0.12345, 4, '.', "0.1235"},
                             // Signs and zero.
                             FormatCase{"Zero", 0.0, 4, '.', "0"},
                             FormatCase{"NegativeZero", -0.0, 4, '.', "0"},
                             FormatCase{"NegativeInteger", -1, 6, '.', "-1"},
                             FormatCase{"NegativeFraction", -1.5, 4, '.', "-1.5"},
                             FormatCase{"NegativeScientific", -12345.678, 4, '.', "-1.235E4"},
                             FormatCase{"NegativeTiny", -0.00001234, 4, '.', "-1.234E-5"},
                             FormatCase{"TinyWithDigits", 0.00001234, 4, '.', "1.234E-5"},
                             FormatCase{"LargeSixDigits", 123456789, 6, '.', "1.23457E8"},
                             // Scaled register values whose binary form is not exact.
                             FormatCase{"NinetyMinutes", 90.0 / 60, 4, '.', "1.5"},
                             FormatCase{"HundredMinutes", 100.0 / 60, 4, '.', "1.667"},
                             FormatCase{"Millivolts", 53125 * 0.001, 6, '.', "53.125"},
                             FormatCase{"MillivoltsFourDigits", 3321 * 0.001, 4, '.', "3.321"},
                             // The locale's separator.
                             FormatCase{"CommaFixed", 1.5, 4, ',', "1,5"},
                             FormatCase{"CommaScientific", 12345.678, 4, ',', "1,235E4"},
                             FormatCase{"CommaSmall", 0.0001, 4, ',', "0,0001"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             // gtest takes only letters, digits and underscores in a test name,
                             // and each must be unique, so every row's name has to be a distinct
                             // identifier.
                             return std::string(info.param.name);
                         });

// A counted noun agrees with its number, as Russian wants it.
TEST(CountedWord, AgreesWithItsNumber) {
    const QString one = QStringLiteral("изменение"), few = QStringLiteral("изменения"),
                  many = QStringLiteral("изменений");
    // The expected form follows the last two digits. A count ending in 1 takes the singular and
    // one ending in 2 to 4 the few form, except for 11 to 14, which take many (111, 112). -1
    // expects the singular.
    const struct {
        long long n;
        // Refers to the three strings above, which outlive the loop.
        const QString& word;
    } cases[] = {{0, many},  {1, one},   {2, few},   {4, few},    {5, many},   {11, many},
                 {12, many}, {14, many}, {20, many}, {21, one},   {22, few},   {25, many},
                 {101, one}, {111, many}, {112, many}, {122, few}, {1001, one}, {-1, one}};
    // Streaming the count names the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(CountedWord(c.n, one, few, many), c.word) << c.n;
}

}  // namespace
}  // namespace kelvra
