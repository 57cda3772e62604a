#pragma once

// The comma-separated text of the program's table files, written in the
// Windows-1251 code page (the program's own table, registers/Windows1251.h).
// Pure functions over texts and bytes, plus two small helpers that read or
// write a whole file.
//
// Writing: a field is the cell text unchanged unless it contains a character
// with code 0x01..0x20 (control characters and the blank), a double quote or a
// comma; such a field is enclosed in double quotes with every quote inside it
// doubled. Fields are joined by ",", lines end with CR LF, no byte-order mark.
//
// Reading (also lines the program did not write): characters 0x01..0x20 before
// and after a field are skipped; a field starting with a quote runs to the
// matching closing quote ("" inside stands for one quote; a missing closing
// quote runs to the end of the line); any other field runs up to the next
// comma or character 0x01..0x20, so an unquoted blank ends a field. One comma
// after a field is consumed with the characters 0x01..0x20 following it; two
// commas in a row give an empty field, a line ending with a comma gets an
// empty last field, an empty (or blank) line gives no field at all. Lines end
// with CR LF, a lone CR or a lone LF; a last line without a break is a line;
// a zero byte ends the text.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "registers/Windows1251.h"

namespace kelvra {

// One table as text: rows of cells, row 0 first.
using CsvRows = std::vector<QStringList>;

// --- writing -----------------------------------------------------------------------------------

// One field as written: quoted and with doubled quotes when needed. A zero
// character (which would end the text for a reader) is left out.
QString CsvField(const QString& cell);
// One line without its line end: the fields of `cells` joined by ",".
QString CsvLine(const QStringList& cells);
// The whole file: every row as a line ending with CR LF, in Windows-1251.
QByteArray CsvFileBytes(const CsvRows& rows);

// --- reading -----------------------------------------------------------------------------------

// The fields of one line (no line break inside).
QStringList CsvSplitFields(const QString& line);
// The lines of a text: the text up to its first zero character, split at
// CR LF, lone CR or lone LF; a last line without a break is still a line, an
// empty text has no line.
QStringList CsvSplitLines(const QString& text);
// A whole file's bytes (Windows-1251) as rows of fields.
CsvRows CsvParseBytes(const QByteArray& bytes);

// --- files -------------------------------------------------------------------------------------

// Reads the whole file at `path` into rows. On failure: nothing, and `error`
// (when given) holds "<path>: <reason>".
std::optional<CsvRows> ReadCsvFile(const QString& path, QString* error = nullptr);
// Writes `rows` to `path`, replacing the file. False on failure, with `error`
// as for ReadCsvFile. A failed write leaves no half-written file behind the
// name: the text goes to a temporary file that replaces the old one whole.
bool WriteCsvFile(const QString& path, const CsvRows& rows, QString* error = nullptr);

}  // namespace kelvra
