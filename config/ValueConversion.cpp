/*
 * Parses grid value texts into the integers registers hold, and supplies the rules the write path
 * uses: which conversion applies in each value mode, when two texts count as the same, and which
 * range each register type accepts. Scaled texts go through ScaledDecimal, which works on the
 * decimal digits as a string rather than in floating point. With factor 1000, for example, "3,65"
 * gives exactly 3650. Integer conversions go through ParseDecimalInt. CellValue chooses between
 * the two, and ConvertCell also cuts the result to the conversion's word width.
 */
#include "config/ValueConversion.h"

#include <limits>
#include <string>

#include "link/ConnectionSettings.h"

namespace kelvra {

namespace {
// A decimal text beyond this many digits before the point is beyond the range
// of any floating point value the program could have shown (about 1.2E4932),
// so it is refused like a text that is not a number.
constexpr int kMaxIntegerDigits = 4933;

bool IsAsciiDigit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// digits * factor, both as decimal digit strings without sign.
std::string MultiplyDigits(const std::string& digits, unsigned factor) {
    // Works from the last digit back, carrying into the next one; the carry can exceed 9, so what
    // is left is prepended digit by digit. Example: "45" times 60 gives 300, keep 0 carry 30; then
    // 270, keep 0 carry 27; the result is "2700".
    std::string out(digits.size(), '0');
    std::uint64_t carry = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        const std::uint64_t v = static_cast<std::uint64_t>(digits[i] - '0') * factor + carry;
        out[i] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    while (carry > 0) {
        out.insert(out.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return out;
}
}  // namespace

Conv ConvForMode(Conv conv, ValueMode mode) {
    // Raw texts are already register integers, so Raw mode drops the scaling but keeps the width:
    // Min16 and Milli16 become Int16, and Milli32 becomes Int32.
    if (mode == ValueMode::Converted)
        return conv;
    switch (conv) {
        case Conv::Milli16:
        case Conv::Min16:
            return Conv::Int16;
        case Conv::Milli32:
            return Conv::Int32;
        case Conv::Int16:
        case Conv::Int32:
            break;
    }
    return conv;
}

bool SameValueText(const QString& a, const QString& b, QChar decimalSeparator) {
    // The texts must have the same length; only positions where both hold a decimal mark may
    // differ, so "3.65" matches "3,65" but "3.650" does not.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i] != b[i] &&
            !(IsDecimalMark(a[i], decimalSeparator) && IsDecimalMark(b[i], decimalSeparator)))
            return false;
    return true;
}

std::optional<std::int64_t> ScaledDecimal(const QString& text, QChar decimalSeparator,
                                          unsigned factor) {
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    // At most one sign is allowed; a second sign stops the scan and the text is refused at the end
    // check.
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');

    std::string digits;  // the mantissa's digits, the separator left out
    int fractionDigits = 0;
    bool separatorSeen = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (IsAsciiDigit(c)) {
            digits.push_back(static_cast<char>(c.unicode()));
            if (separatorSeen)
                ++fractionDigits;
        } else if (IsDecimalMark(c, decimalSeparator) && !separatorSeen) {
            separatorSeen = true;
        } else {
            break;
        }
    }
    // Refuses texts with no mantissa digits, such as "-", "," or "E5"; ".5" and "5." are both
    // accepted.
    if (digits.empty())
        return std::nullopt;

    long exponent = 0;
    if (i < t.size() && (t[i] == QLatin1Char('E') || t[i] == QLatin1Char('e'))) {
        ++i;
        bool negativeExponent = false;
        if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
            negativeExponent = t[i++] == QLatin1Char('-');
        const int first = i;
        for (; i < t.size() && IsAsciiDigit(t[i]); ++i) {
            exponent = exponent * 10 + (t[i].unicode() - '0');
            // The cap keeps the exponent from overflowing `long`; an exponent this large is beyond
            // kMaxIntegerDigits anyway.
            if (exponent > 100000)
                return std::nullopt;
        }
        // An "E" with no digits after it is refused.
        if (i == first)
            return std::nullopt;
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != t.size())
        return std::nullopt;

    // value * factor = digits * factor * 10^(exponent - fractionDigits)
    const std::size_t firstNonZero = digits.find_first_not_of('0');
    // All-zero mantissas return 0 without a sign, so "-0,000" gives 0.
    if (firstNonZero == std::string::npos)
        return std::int64_t{0};
    std::string scaled = MultiplyDigits(digits.substr(firstNonZero), factor);
    const long shift = exponent - fractionDigits;
    // The count is taken from the unscaled digits. For "1E4933": one digit plus exponent 4933
    // gives 4934 digits before the point, which is over the limit, so the text is refused.
    if (static_cast<long>(digits.size() - firstNonZero) + exponent - fractionDigits >
        kMaxIntegerDigits)
        return std::nullopt;
    if (shift < 0) {
        // Truncation toward zero: the digits below the units go.
        const std::size_t drop = static_cast<std::size_t>(-shift);
        // Because the sign is applied last, "-1,9999" with factor 1 keeps "1" and gives -1. With
        // factor 1000, "0,0004" becomes "4000" with four digits dropped, which leaves nothing and
        // gives 0.
        scaled = drop >= scaled.size() ? std::string() : scaled.substr(0, scaled.size() - drop);
    }
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;  // held at kLimit beyond it
    auto push = [&value](int digit) {
        // Saturates at the int64 maximum instead of overflowing; RegisterRange then refuses such a
        // value, and negating it stays in range.
        value = value > (kLimit - digit) / 10 ? kLimit : value * 10 + digit;
    };
    for (char d : scaled)
        push(d - '0');
    // A positive shift appends zeros, stopping once the value has saturated.
    for (long k = 0; k < shift && value != kLimit; ++k)
        push(0);
    return negative ? -value : value;
}

std::optional<std::int64_t> CellValue(Conv conv, const QString& text, QChar decimalSeparator) {
    if (IsIntegerConv(conv)) {
        // Integer conversions ignore the decimal mark entirely and accept only what
        // ParseDecimalInt accepts.
        if (const std::optional<int> v = ParseDecimalInt(text))
            return *v;
        return std::nullopt;
    }
    return ScaledDecimal(text, decimalSeparator, ScaleOf(conv));
}

std::optional<std::uint32_t> ConvertCell(Conv conv, const QString& text, QChar decimalSeparator) {
    const std::optional<std::int64_t> value = CellValue(conv, text, decimalSeparator);
    if (!value)
        return std::nullopt;
    const auto bits = static_cast<std::uint64_t>(*value);  // two's complement
    // The two's-complement bits are cut to the conversion's width, so -1 gives 0xFFFF for one word
    // and 0xFFFFFFFF for two.
    return WordsOf(conv) == 2 ? static_cast<std::uint32_t>(bits)
                              : static_cast<std::uint32_t>(bits & 0xFFFF);
}

ValueRange RegisterRange(RegType type) {
    switch (type) {
        case RegType::U16:
            // Unsigned registers also accept negative numbers down to the signed minimum; these
            // are stored as their two's complement, so -1 is written as 0xFFFF.
            return {-0x8000, 0xFFFF};
        case RegType::S16:
            return {-0x8000, 0x7FFF};
        case RegType::U32:
            return {-0x80000000LL, 0xFFFFFFFFLL};
        case RegType::S32:
            break;
    }
    return {-0x80000000LL, 0x7FFFFFFFLL};
}

}  // namespace kelvra
