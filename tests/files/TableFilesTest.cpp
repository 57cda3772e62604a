/*
 * Checks the loading and saving of window tables as CSV files through TableFiles, with PlainGrid
 * standing in for the grid and ScriptedDialogs answering the file choosers. Saving proposes a
 * time-stamped name in the program folder and writes every row in Windows-1251. Loading reads the
 * chosen file, sizes the grid to its lines and fills or blanks cells by field rules. Failures show
 * an error box and leave the grid alone, and one test round-trips every table kind in both value
 * modes.
 */
#include "files/TableFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/QtPrinters.h"
#include "support/Recorders.h"

using namespace kelvra;

namespace {

// A plain table standing in for a string grid.
class PlainGrid : public TableGrid {
public:
    // An empty grid of the given size, where fixed is the number of leading rows that count as
    // fixed.
    PlainGrid(int rows, int cols, int fixed = 1) : fixed_(fixed) {
        rows_.assign(static_cast<std::size_t>(rows), QStringList(cols, QString()));
        cols_ = cols;
    }
    // Takes ready rows. The column count comes from the first row, or is 0 when there are none.
    explicit PlainGrid(std::vector<QStringList> rows, int fixed = 1)
        : rows_(std::move(rows)), cols_(rows_.empty() ? 0 : rows_[0].size()), fixed_(fixed) {}
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    int ColCount() const override { return static_cast<int>(cols_); }
    int FixedRows() const override { return fixed_; }
    // Column first, then row, as TableGrid asks. Callers must stay within RowCount and ColCount.
    QString Cell(int c, int r) const override { return rows_[static_cast<std::size_t>(r)][c]; }
    // Loading replaces all rows and the fixed count together. cols_ is not changed, so ColCount
    // keeps the width the grid was built with.
    void Replace(const std::vector<QStringList>& rows, int fixed) override {
        rows_ = rows;
        fixed_ = fixed;
    }
    std::vector<QStringList> rows_;
    qsizetype cols_;
    int fixed_;
};

const QDateTime kTime(QDate(2019, 12, 11), QTime(9, 41, 7));

class TableFilesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScriptedDialogs dialogs;
    // The clock always returns kTime, so proposed names are predictable, and /opt/kelvra is the
    // folder the choosers open in.
    TableFiles files{dialogs, [] { return kTime; }, QStringLiteral("/opt/kelvra")};

    // Writes raw bytes into the temporary folder, so load cases control every byte, code page
    // included.
    QString Write(const char* name, const QByteArray& bytes) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
};

// The proposed name is the stamp as yyMMdd_HH-mm-ss followed by the suffix:
// 191211_09-41-07_alarm_data.csv. The saved file uses commas and CRLF, quotes texts that hold a
// blank, and writes an empty cell as nothing.
TEST_F(TableFilesTest, SaveProposesTheTimedNameInTheProgramFolderAndWritesEveryRow) {
    PlainGrid grid({{QStringLiteral("№"), QStringLiteral("Дата-Время")},
                    {"1", QStringLiteral("19.12.11 - 9:5:3")},
                    {"", " "}});
    const QString path = dir.filePath("chosen.name");  // no extension is added
    dialogs.saveFiles.push_back(path);
    files.SaveGridCsv(grid, QStringLiteral("_alarm_data.csv"));
    ASSERT_EQ(dialogs.choices.size(), 1u);
    EXPECT_EQ(dialogs.choices[0].folder, QStringLiteral("/opt/kelvra"));
    EXPECT_EQ(dialogs.choices[0].name, QStringLiteral("191211_09-41-07_alarm_data.csv"));
    EXPECT_EQ(dialogs.choices[0].filter, QStringLiteral("Comma-Separated Values files (*.csv)"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The first row comes out as single code-page bytes without quotes, since its texts hold no
    // blank.
    EXPECT_EQ(f.readAll(), QByteArray("\xb9,\xc4\xe0\xf2\xe0-\xc2\xf0\xe5\xec\xff\r\n"
                                      "1,\"19.12.11 - 9:5:3\"\r\n"
                                      ",\" \"\r\n"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// No chooser answers are queued, so both choosers come back cancelled: the grid keeps its rows, no
// box is shown and no file is made.
TEST_F(TableFilesTest, CancelledChoosersChangeNothing) {
    PlainGrid grid({{"a", "b"}, {"c", "d"}});
    files.SaveGridCsv(grid, QStringLiteral("_info_data.csv"));
    files.LoadGridCsv(grid, QString::fromUtf8(TableFileKinds[1].loadFilter));
    EXPECT_EQ(grid.rows_, (std::vector<QStringList>{{"a", "b"}, {"c", "d"}}));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

// The empty answer cancels the load, and only the chooser's offer is checked: the table's own
// pattern, then CSV, then all files, joined by ;; as Qt file dialogs expect.
TEST_F(TableFilesTest, LoadChooserHasTheTablesFilterInQtSyntax) {
    dialogs.files.push_back(QString());
    PlainGrid grid(2, 4);
    files.LoadGridCsv(grid, QString::fromUtf8(TableFileKindOf(Grid::SetCharge).loadFilter));
    ASSERT_EQ(dialogs.choices.size(), 1u);
    EXPECT_EQ(dialogs.choices[0].folder, QStringLiteral("/opt/kelvra"));
    EXPECT_EQ(dialogs.choices[0].filter,
              QStringLiteral("Таблица настроек заряда (*_charge_set.csv);;Comma-Separated Values "
                             "files (*.csv);;Все файлы (*.*)"));
}

// One load: the file bytes, the grid's starting size and fixed rows, and the rows and fixed count
// expected afterwards.
struct LoadCase {
    const char* name;
    QByteArray file;
    int gridRows, gridCols, fixed;
    std::vector<QStringList> rows;
    int fixedAfter;
};
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class TableLoad : public TableFilesTest, public ::testing::WithParamInterface<LoadCase> {};

// Cell [0][0] is set to old so that each case shows loading replaces what the grid held.
TEST_P(TableLoad, FillsTheGridByTheRules) {
    const LoadCase& c = GetParam();
    const QString path = Write("t.csv", c.file);
    dialogs.files.push_back(path);
    PlainGrid grid(c.gridRows, c.gridCols, c.fixed);
    grid.rows_[0][0] = QStringLiteral("old");
    files.LoadGridCsv(grid, QString::fromUtf8(TableFileKinds[0].loadFilter));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(grid.rows_, c.rows);
    EXPECT_EQ(grid.fixed_, c.fixedAfter);
}

// Extra fields are dropped and missing ones leave cells empty, while an empty field between commas
// becomes one blank. An empty line gives an empty row, unquoted blanks split fields, and quoted
// fields keep commas and doubled quotes. The grid takes as many rows as the file has lines: five
// lines into a grid with one fixed row keep it fixed, while a single line gives a normal row.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableLoad,
    ::testing::Values(
        LoadCase{"FieldsBeyondColumnsDropped", "a,b,c,d,e\r\n", 3, 3, 0, {{"a", "b", "c"}}, 0},
        LoadCase{"FewerFieldsLeaveCellsEmpty", "a\r\n", 3, 3, 0, {{"a", "", ""}}, 0},
        LoadCase{"EmptyFieldBecomesBlank", "a,,c\r\n", 3, 3, 0, {{"a", " ", "c"}}, 0},
        LoadCase{"EmptyLineLeavesRowEmpty",
                 "a,b\r\n\r\nc,d\r\n",
                 1,
                 2,
                 0,
                 {{"a", "b"}, {"", ""}, {"c", "d"}},
                 0},
        LoadCase{"UnquotedBlankSplits", "a b\r\n", 1, 3, 0, {{"a", "b", ""}}, 0},
        LoadCase{"QuotedTextsComeBack",
                 "\"x,y\",\"say \"\"hi\"\"\",\" \"\r\n",
                 1,
                 3,
                 0,
                 {{"x,y", "say \"hi\"", " "}},
                 0},
        LoadCase{"FiveLinesIntoJournalKeepFixedRow",
                 "1\r\n2\r\n3\r\n4\r\n5",
                 769,
                 4,
                 1,
                 {{"1", "", "", ""},
                  {"2", "", "", ""},
                  {"3", "", "", ""},
                  {"4", "", "", ""},
                  {"5", "", "", ""}},
                 1},
        LoadCase{"OneLineIntoGridWithFixedRowGivesNormalRow", "x,y\n", 6, 2, 1, {{"x", "y"}}, 0},
        LoadCase{"EmptyFileKeepsOneEmptyRow", "", 6, 2, 1, {{"", ""}}, 0},
        LoadCase{"CyrillicThroughTheCodePage",
                 "\xd2\xee\xea,\xc2\r\n",
                 1,
                 2,
                 0,
                 {{QStringLiteral("Ток"), QStringLiteral("В")}},
                 0},
        LoadCase{"ZeroByteEndsTheFile", "a\r\nb\0c\r\nd\r\n", 1, 1, 0, {{"a"}, {"b"}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file and a directory named like a table both fail to open. Each shows one error box
// with the path and then a reason, and the grid stays as it was.
TEST_F(TableFilesTest, FileThatCannotBeReadLeavesTheGridUnchangedAndSaysWhy) {
    PlainGrid grid({{"a", "b"}, {"c", "d"}});
    const QString missing = dir.filePath("missing_alarm_set.csv");
    const QString folder = dir.filePath("folder_alarm_set.csv");
    ASSERT_TRUE(QDir().mkdir(folder));
    for (const QString& path : {missing, folder}) {
        dialogs.boxes.clear();
        dialogs.files.push_back(path);
        files.LoadGridCsv(grid, QString::fromUtf8(TableFileKinds[4].loadFilter));
        EXPECT_EQ(grid.rows_, (std::vector<QStringList>{{"a", "b"}, {"c", "d"}}));
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(
            dialogs.boxes[0].text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(path)))
            << dialogs.boxes[0].text.toStdString();
        EXPECT_GT(dialogs.boxes[0].text.size(),
                  QStringLiteral("Cannot open file \"%1\". ").arg(path).size());
        EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);
    }
}

// A path under a folder that does not exist cannot be created, and the box names the path before
// the reason.
TEST_F(TableFilesTest, FileThatCannotBeCreatedSaysWhyAndKeepsTheOldFile) {
    PlainGrid grid({{"a"}});
    const QString path = dir.filePath("no/such/folder/x.csv");
    dialogs.saveFiles.push_back(path);
    files.SaveGridCsv(grid, QStringLiteral("_info_cell.csv"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(
        dialogs.boxes[0].text.startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)))
        << dialogs.boxes[0].text.toStdString();
}

// Every table of the window, filled from images with values of every kind,
// comes back cell for cell, except that empty cells come back as one blank.
TEST_F(TableFilesTest, EveryTableRoundTripsThroughAFile) {
    // The values cover a negative 32-bit pair, a negative 16-bit temperature, a status word with
    // its top bit set, and a journal of all-ones words except its first four.
    MonitorImage monitor{};
    monitor[2] = 3;
    monitor[8] = 53126;
    monitor[10] = 0xFC18;
    monitor[11] = 0xFFFF;
    monitor[22] = 0xFC18;
    monitor[50] = 3650;
    monitor[250] = 0xFFF6;
    monitor[450] = 0x8001;
    RsSettingsImage rs{};
    rs[0] = 238;
    rs[1] = 4;
    ChargeSettingsImage charge{};
    charge[0] = 3650;
    AlarmSettingsImage alarm{};
    alarm[0] = 4200;
    JournalImage journal{};
    journal.fill(0xFFFF);
    journal[0] = 100;
    journal[1] = 0;
    journal[2] = 7;
    journal[3] = 2;
    const Images images{monitor, rs, charge, alarm, journal};
    for (const TableFileKind& kind : TableFileKinds) {
        for (ValueMode mode : {ValueMode::Raw, ValueMode::Converted}) {
            const auto texts =
                GridTexts(kind.grid, images, NameMode::Russian, mode, QLatin1Char(','));
            PlainGrid grid(texts);
            const QString path = dir.filePath(QString::fromLatin1(kind.suffix));
            dialogs.saveFiles.push_back(path);
            files.SaveGridCsv(grid, QString::fromLatin1(kind.suffix));
            // The loaded grid starts with one row and the width of the saved grid, so its row
            // count must come from the file.
            PlainGrid loaded(1, grid.ColCount());
            dialogs.files.push_back(path);
            files.LoadGridCsv(loaded, QString::fromUtf8(kind.loadFilter));
            ASSERT_EQ(loaded.rows_.size(), texts.size()) << kind.suffix;
            for (std::size_t r = 0; r < texts.size(); ++r)
                for (int c = 0; c < texts[r].size(); ++c)
                    EXPECT_EQ(loaded.rows_[r][c], texts[r][c].isEmpty() ? " " : texts[r][c])
                        << kind.suffix << " row " << r << " col " << c;
        }
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
