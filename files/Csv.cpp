/*
 * Writes and reads comma-separated rows encoded in Windows-1251. Writing quotes a field only when
 * it holds a blank, a control character, a quote or a comma, doubles its quotes, and ends each row
 * with CR LF. Reading decodes the bytes, cuts them into lines, then cuts each line into fields,
 * skipping unquoted blanks around them. ReadCsvFile and WriteCsvFile wrap these steps around a
 * file and report a failure as the path followed by the device's reason.
 */
#include "files/Csv.h"

#include <QFile>
#include <QSaveFile>

namespace kelvra {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kComma = u',';

// Control characters and the blank: they separate and surround fields.
bool IsBlankOrControl(QChar c) {
    // These are characters 0x01 to 0x20. The reader skips them outside quotes, so the writer
    // quotes any field that holds one. NUL is handled apart: it is dropped on writing and ends the
    // text on reading.
    return c.unicode() >= 0x01 && c.unicode() <= 0x20;
}

}  // namespace

QString CsvField(const QString& cell) {
    QString text = cell;
    text.remove(QChar(0));
    bool quote = false;
    for (QChar c : text)
        if (IsBlankOrControl(c) || c == kQuote || c == kComma) {
            quote = true;
            break;
        }
    if (!quote)
        return text;
    // The cell say "hi" becomes "say ""hi"""; an empty cell stays empty and unquoted.
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString CsvLine(const QStringList& cells) {
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            line += QLatin1Char(',');
        line += CsvField(cells[i]);
    }
    return line;
}

QByteArray CsvFileBytes(const CsvRows& rows) {
    QString text;
    for (const QStringList& row : rows)
        text += CsvLine(row) + QStringLiteral("\r\n");
    return EncodeWindows1251(text);
}

QStringList CsvSplitFields(const QString& line) {
    QStringList fields;
    const qsizetype n = line.size();
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < n && IsBlankOrControl(line[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString field;
        // A quoted field runs to its closing quote, with "" standing for one quote; a quote never
        // closed takes the rest of the line. Anything after the closing quote, up to a comma or
        // blank, starts another field.
        if (line[p] == kQuote) {
            ++p;
            while (p < n) {
                if (line[p] == kQuote) {
                    if (p + 1 < n && line[p + 1] == kQuote) {
                        field += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;  // the closing quote
                    break;
                }
                field += line[p++];
            }
        } else {
            // An unquoted field stops at a blank or a control character, so an unquoted a b gives
            // two fields.
            const qsizetype begin = p;
            while (p < n && !IsBlankOrControl(line[p]) && line[p] != kComma)
                ++p;
            field = line.mid(begin, p - begin);
        }
        fields << field;
        skipBlanks();
        if (p < n && line[p] == kComma) {
            // Without this, "a," would end the loop with "a" alone. A comma followed by another
            // comma yields an empty field through the unquoted branch, so ",," gives three empty
            // fields.
            if (p + 1 == n)
                fields << QString();  // a line ending with a comma
            ++p;
            skipBlanks();
        }
    }
    return fields;
}

QStringList CsvSplitLines(const QString& text) {
    QStringList lines;
    // Anything from the first NUL onward is ignored.
    qsizetype end = text.indexOf(QChar(0));
    if (end < 0)
        end = text.size();
    qsizetype begin = 0;
    qsizetype p = 0;
    while (p < end) {
        const QChar c = text[p];
        // CR, LF and CR LF each end one line: "a\r\n\r\nb\n" gives "a", "", "b", with no empty
        // line after the last break.
        if (c == u'\r' || c == u'\n') {
            lines << text.mid(begin, p - begin);
            if (c == u'\r' && p + 1 < end && text[p + 1] == u'\n')
                ++p;
            begin = ++p;
            continue;
        }
        ++p;
    }
    if (begin < end)
        lines << text.mid(begin, end - begin);
    return lines;
}

CsvRows CsvParseBytes(const QByteArray& bytes) {
    CsvRows rows;
    const QStringList lines = CsvSplitLines(DecodeWindows1251(bytes));
    rows.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines)
        rows.push_back(CsvSplitFields(line));
    return rows;
}

std::optional<CsvRows> ReadCsvFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = path + QStringLiteral(": ") + file.errorString();
        return std::nullopt;
    }
    return CsvParseBytes(bytes);
}

bool WriteCsvFile(const QString& path, const CsvRows& rows, QString* error) {
    QSaveFile file(path);
    // A folder where no temporary file can be made but the file itself is
    // writable: write the file in place.
    file.setDirectWriteFallback(true);
    const QByteArray bytes = CsvFileBytes(rows);
    // A short write also counts as a failure; the error then takes QSaveFile's reason for
    // whichever step failed.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = path + QStringLiteral(": ") + file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

}  // namespace kelvra
