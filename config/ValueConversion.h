#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <optional>

#include "registers/RegisterValue.h"

namespace kelvra {

// How the text of one value cell becomes register words.
enum class Conv {
    Int16,    // decimal integer, its low 16 bits
    Int32,    // decimal integer, all 32 bits (low word first)
    Milli16,  // decimal number times 1000, truncated toward zero, low 16 bits
    Milli32,  // the same, 32 bits
    Min16,    // decimal number times 60 (hours to minutes), truncated, low 16 bits
};

// Register words a conversion fills: 1 or 2.
constexpr int WordsOf(Conv conv) {
    return conv == Conv::Int32 || conv == Conv::Milli32 ? 2 : 1;
}
// Whether a text that does not convert is refused as an integer (else as a
// floating point value).
constexpr bool IsIntegerConv(Conv conv) {
    return conv == Conv::Int16 || conv == Conv::Int32;
}
// In Raw mode the scaled conversions read the register integer as it is:
// int16 for milli16 and min16, int32 for milli32.
Conv ConvForMode(Conv conv, ValueMode mode);

// The factor between a cell's number and its register integer: 1000 for the
// milli conversions, 60 for hours held in minutes, else 1.
constexpr unsigned ScaleOf(Conv conv) {
    return conv == Conv::Milli16 || conv == Conv::Milli32 ? 1000 : conv == Conv::Min16 ? 60 : 1;
}

// Whether `c` marks the decimal fraction of a number read from a file or
// typed: the regional `decimalSeparator`, and the point and the comma
// whatever the regional settings. A table saved on a PC with other regional
// settings holds the other one; as no number the program reads holds a
// thousands separator, either is unambiguous.
constexpr bool IsDecimalMark(QChar c, QChar decimalSeparator) {
    return c == decimalSeparator || c == QLatin1Char('.') || c == QLatin1Char(',');
}

// Whether two value texts are the same but for their decimal marks
// ("3,65" and "3.65"): the same text shown under other regional settings.
bool SameValueText(const QString& a, const QString& b, QChar decimalSeparator);

// A decimal number read exactly (digits, not a binary fraction), multiplied
// by `factor` and truncated toward zero; beyond the 64-bit integers it is
// held at their limit. Accepts blanks around it, an optional sign, digits
// with at most one decimal mark (IsDecimalMark) and an optional exponent
// ("1,235E4", "1.235E4"); nothing else.
std::optional<std::int64_t> ScaledDecimal(const QString& text, QChar decimalSeparator,
                                          unsigned factor);

// The register integer a cell text stands for (scaled and truncated, not yet
// cut to the register's width), or nothing when the text is not a number of
// the required form.
std::optional<std::int64_t> CellValue(Conv conv, const QString& text, QChar decimalSeparator);

// The register bits of a cell text (low 16 bits for the one-word
// conversions), or nothing when the text is not a number of the required form.
std::optional<std::uint32_t> ConvertCell(Conv conv, const QString& text, QChar decimalSeparator);

// The register integers a register of `type` holds as they stand: from the
// lowest signed value of its width up to the highest signed one, or up to
// the highest unsigned one for an unsigned register (a negative value is
// held as its two's complement, as the unit reads a signed register).
struct ValueRange {
    std::int64_t low;
    std::int64_t high;
};
ValueRange RegisterRange(RegType type);

}  // namespace kelvra
