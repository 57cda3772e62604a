// The settings write-back's value-cell conversions with any text. Input: a
// conversion selector, then the cell text (Windows-1251 bytes).
//
// Invariants: a one-word conversion fills 16 bits only; a plain decimal text
// ("-12,3456", no exponent) converts exactly as an independent reckoning of
// its digits says (times 1000 or 60, truncated toward zero, modulo 2^16/2^32).

#include <QRegularExpression>

#include "config/ValueConversion.h"
#include "files/Csv.h"
#include "fuzz/FuzzInput.h"

using namespace kelvra;

namespace {

// |text| * factor truncated, from the digits; nothing when out of the range
// this reckoning covers (at most 12 integer and 9 fraction digits).
std::optional<std::uint64_t> Magnitude(const QString& whole, const QString& fraction,
                                       unsigned factor) {
    if (whole.size() > 12 || fraction.size() > 9)
        return std::nullopt;
    const std::uint64_t w = whole.isEmpty() ? 0 : whole.toULongLong();
    std::uint64_t f = fraction.isEmpty() ? 0 : fraction.toULongLong();
    std::uint64_t scale = 1;
    for (int i = 0; i < fraction.size(); ++i)
        scale *= 10;
    return w * factor + f * factor / scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    static constexpr Conv kConvs[] = {Conv::Int16, Conv::Int32, Conv::Milli16, Conv::Milli32,
                                      Conv::Min16};
    const Conv conv = kConvs[in.Byte() % 5];
    const std::vector<std::uint8_t> rest = in.Rest();
    const QString text = DecodeWindows1251(QByteArray(reinterpret_cast<const char*>(rest.data()),
                                                      static_cast<qsizetype>(rest.size())));

    const std::optional<std::uint32_t> bits = ConvertCell(conv, text, QLatin1Char(','));
    if (bits && WordsOf(conv) == 1)
        KELVRA_FUZZ_CHECK(*bits <= 0xFFFF);

    static const QRegularExpression plain(QStringLiteral("^(-?)([0-9]+)(?:,([0-9]*))?$"));
    const QRegularExpressionMatch m = plain.match(text);
    if (!m.hasMatch())
        return 0;
    const bool negative = !m.captured(1).isEmpty();
    const bool integer = IsIntegerConv(conv);
    if (integer && !m.captured(3).isNull())
        return 0;  // an integer cell takes no fraction
    const unsigned factor = conv == Conv::Min16 ? 60 : integer ? 1 : 1000;
    const auto magnitude = Magnitude(m.captured(2), m.captured(3), factor);
    if (!magnitude)
        return 0;
    if (integer && *magnitude > 0x7FFFFFFFu)
        return 0;  // beyond a 32-bit integer: refused or not, no reckoning here
    const std::uint64_t value = negative ? 0 - *magnitude : *magnitude;
    const std::uint64_t mask = WordsOf(conv) == 1 ? 0xFFFF : 0xFFFFFFFF;
    KELVRA_FUZZ_CHECK(bits.has_value());
    KELVRA_FUZZ_CHECK(*bits == (value & mask));
    return 0;
}
