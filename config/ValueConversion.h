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

// A decimal number read exactly (digits, not a binary fraction), multiplied
// by `factor` and truncated toward zero, taken modulo 2^64. Accepts blanks
// around it, an optional sign, digits with at most one `decimalSeparator` and
// an optional exponent ("1,235E4"); nothing else.
std::optional<std::uint64_t> ScaledDecimal(const QString& text, QChar decimalSeparator,
                                           unsigned factor);

// The register bits of a cell text (low 16 bits for the one-word
// conversions), or nothing when the text is not a number of the required form.
std::optional<std::uint32_t> ConvertCell(Conv conv, const QString& text, QChar decimalSeparator);

}  // namespace kelvra
