#pragma once

// The Windows-1251 (Cyrillic) code page of the program's files and of the
// unit's password, carried as the program's own table so that it does not
// depend on which code pages the Qt library was built with.
//
// Bytes 0x00..0x7F are ASCII. Bytes 0x80..0xFF follow Microsoft's published
// mapping; 0x98, which the code page leaves unassigned, stands for U+0098 both
// ways, so that any file's bytes read and written back are the same bytes.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace kelvra {

// The character of a byte; every byte has one.
char16_t Windows1251Char(std::uint8_t byte);
// The byte of a character (a Unicode code point); nothing when the code page
// lacks the character.
std::optional<std::uint8_t> Windows1251Byte(char32_t character);

// Text to Windows-1251 bytes, one byte per character; a character the code
// page lacks (a character outside the Basic Multilingual Plane counts as one)
// becomes "?", never a control code a reader would take for a separator.
QByteArray EncodeWindows1251(const QString& text);
// Windows-1251 bytes to text, one character per byte.
QString DecodeWindows1251(const QByteArray& bytes);

}  // namespace kelvra
