/*
 * Tests the CSV layer from single fields up to files on disk. Fields are quoted only when a blank,
 * comma, quote, tab or control character makes it necessary, and reading reverses this. Lines are
 * split at CRLF, lone CR or lone LF, and a zero character ends the text. Whole tables go through
 * CsvFileBytes and CsvParseBytes, which encode in Windows-1251 with CRLF row ends. File reads and
 * writes report failures as the path followed by the reason.
 */
#include "files/Csv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/QtPrinters.h"

using namespace kelvra;

namespace {

struct FieldCase {
    const char* name;
    QString cell;
    QString written;
};
// Gives failure messages the case name instead of a dump of the struct's bytes.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvFieldWriting : public ::testing::TestWithParam<FieldCase> {};

// Semicolons are left bare; only commas separate. A zero character is dropped, and an empty cell
// stays empty instead of becoming "".
TEST_P(CsvFieldWriting, QuotesOnlyWhatMustBeQuoted) {
    EXPECT_EQ(CsvField(GetParam().cell), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFieldWriting,
    ::testing::Values(
        FieldCase{"Plain", QStringLiteral("Pack_Voltage_Sum"), QStringLiteral("Pack_Voltage_Sum")},
        FieldCase{"Cyrillic", QStringLiteral("Напряжение"), QStringLiteral("Напряжение")},
        FieldCase{"Empty", QString(), QString()},
        FieldCase{"SingleBlank", QStringLiteral(" "), QStringLiteral("\" \"")},
        FieldCase{"Comma", QStringLiteral("53,13"), QStringLiteral("\"53,13\"")},
        FieldCase{"Blank", QStringLiteral("19.12.11 - 9:5:3"),
                  QStringLiteral("\"19.12.11 - 9:5:3\"")},
        FieldCase{"Quote", QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        FieldCase{"OnlyQuote", QStringLiteral("\""), QStringLiteral("\"\"\"\"")},
        FieldCase{"Tab", QStringLiteral("a\tb"), QStringLiteral("\"a\tb\"")},
        FieldCase{"ControlOne", QStringLiteral("a\x01"), QStringLiteral("\"a\x01\"")},
        FieldCase{"Semicolon", QStringLiteral("a;b"), QStringLiteral("a;b")},
        FieldCase{"ZeroCharacterLeftOut", QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                  QStringLiteral("ab")}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    QString line;
    QStringList fields;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvLineReading : public ::testing::TestWithParam<LineCase> {};

// Outside quotes a blank ends the field, so "a b,c" gives three fields, and blanks and control
// characters around fields are skipped. A line with nothing but blanks gives no fields, yet ",,,"
// gives four empty ones. An unclosed quote runs to the end of the line, and text after a closing
// quote starts a new field.
TEST_P(CsvLineReading, SplitsIntoFields) {
    EXPECT_EQ(CsvSplitFields(GetParam().line), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvLineReading,
    ::testing::Values(
        LineCase{"Simple",
                 QStringLiteral("1,Design_Capacity,100,Ач"),
                 {"1", "Design_Capacity", "100", QStringLiteral("Ач")}},
        LineCase{"QuotedComma", QStringLiteral("\"53,13\",В"), {"53,13", QStringLiteral("В")}},
        LineCase{"DoubledQuotes", QStringLiteral("\"say \"\"hi\"\"\",x"), {"say \"hi\"", "x"}},
        LineCase{"QuotedBlank", QStringLiteral("\" \",x"), {" ", "x"}},
        LineCase{"UnquotedBlankEndsField", QStringLiteral("a b,c"), {"a", "b", "c"}},
        LineCase{"BlanksAroundFieldsSkipped", QStringLiteral("  a ,\t b  "), {"a", "b"}},
        LineCase{"ControlCharactersSkipped",
                 QStringLiteral("\x01\x02"
                                "a\x1f,b"),
                 {"a", "b"}},
        LineCase{"TwoCommasGiveEmptyField", QStringLiteral("a,,b"), {"a", "", "b"}},
        LineCase{"LeadingComma", QStringLiteral(",a"), {"", "a"}},
        LineCase{"TrailingComma", QStringLiteral("a,"), {"a", ""}},
        LineCase{"OnlyCommas", QStringLiteral(",,,"), {"", "", "", ""}},
        LineCase{"EmptyLine", QString(), {}}, LineCase{"BlankLine", QStringLiteral("   "), {}},
        LineCase{"UnclosedQuoteRunsToEnd", QStringLiteral("\"a,b"), {"a,b"}},
        LineCase{"TextAfterClosingQuoteIsNextField", QStringLiteral("\"a\"b,c"), {"a", "b", "c"}},
        LineCase{"EmptyQuoted", QStringLiteral("\"\",x"), {"", "x"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SplitCase {
    const char* name;
    QString text;
    QStringList lines;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvLineBreaks : public ::testing::TestWithParam<SplitCase> {};

// A final break adds no empty line, but "a\r\n\rb" yields a, an empty line, then b, because the
// lone CR after the CRLF is its own break.
TEST_P(CsvLineBreaks, SplitsAtEveryKindOfBreak) {
    EXPECT_EQ(CsvSplitLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvLineBreaks,
    ::testing::Values(SplitCase{"CrLf", QStringLiteral("a\r\nb\r\n"), {"a", "b"}},
                      SplitCase{"LoneCr", QStringLiteral("a\rb\r"), {"a", "b"}},
                      SplitCase{"LoneLf", QStringLiteral("a\nb\n"), {"a", "b"}},
                      SplitCase{"Mixed", QStringLiteral("a\r\n\rb\nc"), {"a", "", "b", "c"}},
                      SplitCase{"LastLineWithoutBreak", QStringLiteral("a\r\nb"), {"a", "b"}},
                      SplitCase{"EmptyLines", QStringLiteral("\r\n\r\n"), {"", ""}},
                      SplitCase{"Empty", QString(), {}},
                      SplitCase{"ZeroEndsText",
                                QStringLiteral("a\r\nb") + QChar(0) + QStringLiteral("c\r\nd"),
                                {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Csv, TableRoundTripKeepsEveryCellButEmptyOnesComeBackAsTheyWereWritten) {
    const CsvRows rows = {
        {QStringLiteral("№"), QStringLiteral("Регистр"), QStringLiteral("Значение"),
         QStringLiteral("Ед.изм.")},
        {"1", QStringLiteral("Напряжение АБ"), QStringLiteral("53,13"), QStringLiteral("В")},
        {"2", "say \"hi\"", "", " "},
        {"3", "a\tb", ",", "\"\""}};
    // Row 2's empty cell is written bare and comes back empty, while its single blank is quoted
    // and so survives the round trip.
    const CsvRows back = CsvParseBytes(CsvFileBytes(rows));
    ASSERT_EQ(back.size(), rows.size());
    EXPECT_EQ(back[0], rows[0]);
    EXPECT_EQ(back[1], rows[1]);
    EXPECT_EQ(back[2], (QStringList{"2", "say \"hi\"", "", " "}));
    EXPECT_EQ(back[3], rows[3]);
}

TEST(Csv, FileBytesAreWindows1251WithCrLfAndNoByteOrderMark) {
    // "Журнал аварий" is quoted because of its blank, "x" is not, and each row ends in CRLF with
    // no byte order mark before it.
    const QByteArray bytes =
        CsvFileBytes({{QStringLiteral("Журнал аварий"), QStringLiteral("Uэл.№1")}, {"x"}});
    // Ж=C6 у=F3 р=F0 н=ED а=E0 л=EB, blank; а=E0 в=E2 а=E0 р=F0 и=E8 й=E9;
    // U=55 э=FD л=EB .=2E №=B9 1=31.
    EXPECT_EQ(bytes.toHex(' '),
              QByteArray("22 c6 f3 f0 ed e0 eb 20 e0 e2 e0 f0 e8 e9 22 2c 55 fd eb 2e b9 31 0d 0a "
                         "78 0d 0a"));
    EXPECT_EQ(DecodeWindows1251(QByteArray::fromHex("c6f3f0ede0eb")), QStringLiteral("Журнал"));
}

TEST(Csv, EveryCyrillicLetterSurvivesTheCodePageBothWays) {
    QString all;
    // А through я are 64 consecutive code points, mapped to 0xC0 through 0xFF, so index 63 (я)
    // must be 0xFF.
    for (char16_t c = u'А'; c <= u'я'; ++c)
        all += QChar(c);
    all += QStringLiteral("Ёё№");
    const QByteArray bytes = EncodeWindows1251(all);
    // Every letter is one byte, so the lengths match.
    ASSERT_EQ(bytes.size(), all.size());
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[63]), 0xFF);
    EXPECT_EQ(DecodeWindows1251(bytes), all);
}

TEST(Csv, CharacterOutsideTheCodePageBecomesQuestionMarkNotASeparator) {
    // € has a byte in the code page (0x88); ⌘ does not, and the emoji, two UTF-16 units, also
    // yields just one "?".
    EXPECT_EQ(EncodeWindows1251(QStringLiteral("a€⌘😀b")), QByteArray("a\x88??b"));
    // The "?" does not split the field, so "x⌘y" stays one cell.
    EXPECT_EQ(CsvParseBytes(CsvFileBytes({{QStringLiteral("x⌘y"), "z"}}))[0],
              (QStringList{"x?y", "z"}));
}

TEST(Csv, FilesAreWrittenWholeAndReadBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("t_info_data.csv");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer old content checks that writing replaces the file and leaves no stale tail behind.
    old.write("a much longer old content that must be replaced entirely\r\n");
    old.close();
    const CsvRows rows = {{"1", QStringLiteral("Тест")}, {"2", ""}};
    QString error;
    ASSERT_TRUE(WriteCsvFile(path, rows, &error)) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), CsvFileBytes(rows));
    const auto back = ReadCsvFile(path, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2u);
}

// The error must begin with the path and ": " and then carry a non-empty reason.
TEST(Csv, FileThatCannotBeOpenedNamesTheFileAndTheReason) {
    QTemporaryDir dir;
    QString error;
    const QString missing = dir.filePath("missing.csv");
    EXPECT_FALSE(ReadCsvFile(missing, &error));
    EXPECT_TRUE(error.startsWith(missing + ": ")) << error.toStdString();
    EXPECT_GT(error.size(), missing.size() + 2);

    const QString folder = dir.filePath("folder.csv");
    // A directory under a .csv name makes both reading and writing fail.
    ASSERT_TRUE(QDir().mkdir(folder));
    error.clear();
    EXPECT_FALSE(ReadCsvFile(folder, &error));
    EXPECT_TRUE(error.startsWith(folder + ": ")) << error.toStdString();
    error.clear();
    EXPECT_FALSE(WriteCsvFile(folder, {{"x"}}, &error));
    EXPECT_TRUE(error.startsWith(folder + ": ")) << error.toStdString();
    // A parent directory that does not exist makes the write fail rather than create it.
    EXPECT_FALSE(WriteCsvFile(dir.filePath("no/such/dir/x.csv"), {{"x"}}, &error));
}

}  // namespace
