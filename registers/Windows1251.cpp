#include "registers/Windows1251.h"

#include <array>

namespace kelvra {

namespace {

// The characters of bytes 0x80..0xFF, eight to a line; the comment names the
// first byte of the line. 0xC0..0xFF are the Russian alphabet А..я in order
// (U+0410..U+044F); Ё and ё sit apart at 0xA8 and 0xB8.
// clang-format off
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80 Ђ Ѓ ‚ ѓ „ … † ‡
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88 € ‰ Љ ‹ Њ Ќ Ћ Џ
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90 ђ ‘ ’ “ ” • – —
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98 (unassigned) ™ љ › њ ќ ћ џ
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0 nbsp Ў ў Ј ¤ Ґ ¦ §
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8 Ё © Є « ¬ shy ® Ї
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0 ° ± І і ґ µ ¶ ·
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8 ё № є » ј Ѕ ѕ ї
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0 А..З
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8 И..П
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0 Р..Ч
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8 Ш..Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0 а..з
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8 и..п
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0 р..ч
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8 ш..я
};
// clang-format on

constexpr std::uint8_t kRussianA = 0xC0;  // А, the first of 64 letters in Unicode order

}  // namespace

char16_t Windows1251Char(std::uint8_t byte) {
    return byte < 0x80 ? char16_t{byte} : kUpperHalf[byte - 0x80u];
}

std::optional<std::uint8_t> Windows1251Byte(char32_t character) {
    if (character < 0x80)
        return static_cast<std::uint8_t>(character);
    if (character >= 0x0410 && character <= 0x044F)
        return static_cast<std::uint8_t>(kRussianA + (character - 0x0410));
    // The 64 other characters of the upper half: a short search.
    for (std::size_t i = 0; i < 0x40; ++i)
        if (kUpperHalf[i] == character)
            return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

QByteArray EncodeWindows1251(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t character = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // A lone surrogate is no character and is not found either.
        const std::optional<std::uint8_t> byte = Windows1251Byte(character);
        bytes.append(byte ? static_cast<char>(*byte) : '?');
    }
    return bytes;
}

QString DecodeWindows1251(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        text[i] = QChar(Windows1251Char(static_cast<std::uint8_t>(bytes[i])));
    return text;
}

}  // namespace kelvra
