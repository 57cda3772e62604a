// The table files' CSV reader and the Windows-1251 code page with any bytes.
// Input: file bytes for the reader; the same bytes decoded and cut into cells
// for a write-and-read-back check of one line.

#include "files/Csv.h"
#include "fuzz/FuzzInput.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // Any file reads without harm, and no line holds a line break.
    const CsvRows rows = CsvParseBytes(bytes);
    for (const QStringList& row : rows)
        for (const QString& field : row)
            KELVRA_FUZZ_CHECK(!field.contains(QLatin1Char('\r')) &&
                              !field.contains(QLatin1Char('\n')));

    // Every byte of the code page has a character and comes back as itself
    // (0x98, which Windows-1251 leaves unassigned, too: as U+0098).
    const QString text = DecodeWindows1251(bytes);
    KELVRA_FUZZ_CHECK(text.size() == bytes.size());
    KELVRA_FUZZ_CHECK(EncodeWindows1251(text) == bytes);

    // Cells written as one line read back as themselves. The cells are the
    // decoded text cut at 0x1F, without zero characters (which would end a
    // file) and line breaks (which end a line whatever the quoting).
    QString cellText = text;
    cellText.remove(QChar(0)).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    const QStringList cells = cellText.split(QChar(0x1F));
    if (cells.size() == 1 && cells[0].isEmpty())
        return 0;  // an empty line holds no field
    KELVRA_FUZZ_CHECK(CsvSplitFields(CsvLine(cells)) == cells);
    return 0;
}
