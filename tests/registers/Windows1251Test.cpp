// The program's own Windows-1251 table against an independent reckoning of
// all 256 bytes, both ways.

#include "registers/Windows1251.h"

#include <gtest/gtest.h>

#include <map>

#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// Byte -> code point for 0x80..0xFF, from the checked-in reference.
const std::map<std::uint8_t, char32_t>& Reference() {
    static const std::map<std::uint8_t, char32_t> table = {
#include "registers/Windows1251Reference.inc"
    };
    return table;
}

// What the reference says a code point encodes to.
std::optional<std::uint8_t> ReferenceByte(char32_t c) {
    static const std::map<char32_t, std::uint8_t> bytes = [] {
        std::map<char32_t, std::uint8_t> m;
        for (const auto& [byte, character] : Reference())
            m[character] = byte;
        return m;
    }();
    if (c < 0x80)
        return static_cast<std::uint8_t>(c);
    const auto found = bytes.find(c);
    return found == bytes.end() ? std::nullopt : std::optional<std::uint8_t>(found->second);
}

TEST(Windows1251, EveryByteReadsAsTheReferenceCharacter) {
    ASSERT_EQ(Reference().size(), 128u);
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = DecodeWindows1251(all);
    ASSERT_EQ(text.size(), 256);
    for (int b = 0; b < 256; ++b) {
        const char32_t expected = b < 0x80 ? char32_t(b) : Reference().at(std::uint8_t(b));
        EXPECT_EQ(char32_t{Windows1251Char(std::uint8_t(b))}, expected) << "byte " << b;
        EXPECT_EQ(char32_t{text[b].unicode()}, expected) << "byte " << b;
    }
    // ... and written back as the same bytes.
    EXPECT_EQ(EncodeWindows1251(text), all);
}

TEST(Windows1251, EveryCharacterWritesAsItsReferenceByteOrAQuestionMark) {
    // Every code point of the Basic Multilingual Plane except the surrogates:
    // the 256 characters of the code page find their byte, all others none.
    QString text;
    QByteArray expected;
    int found = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (QChar::isSurrogate(c))
            continue;
        const std::optional<std::uint8_t> byte = ReferenceByte(c);
        ASSERT_EQ(Windows1251Byte(c), byte) << "U+" << std::hex << std::uint32_t(c);
        found += byte.has_value();
        text += QChar(char16_t(c));
        expected.append(byte ? char(*byte) : '?');
    }
    EXPECT_EQ(found, 256);
    EXPECT_EQ(EncodeWindows1251(text), expected);
}

TEST(Windows1251, CharactersBeyondTheBasicPlaneAndLoneSurrogatesAreOneQuestionMarkEach) {
    struct Case {
        const char* name;
        QString text;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"emoji", QStringLiteral("a😀b"), "a?b"},
        {"high_surrogate_alone", QString::fromUtf16(u"\xD83Dx"), "?x"},
        {"low_surrogate_alone", QString::fromUtf16(u"x\xDE00"), "x?"},
        {"surrogate_at_the_end", QString::fromUtf16(u"Я\xD83D"), "\xDF?"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeWindows1251(c.text), c.bytes) << c.name;
    EXPECT_EQ(Windows1251Byte(0x1F600), std::nullopt);
    EXPECT_EQ(Windows1251Byte(0x110000), std::nullopt);
}

}  // namespace
}  // namespace kelvra
