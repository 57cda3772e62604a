// kelvra-cli's command, clock and settings write as processes against
// kelvra-sim on a pseudo-terminal; the unit's registers are checked with
// libmodbus, an independent reader.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "display/Tables.h"
#include "files/Csv.h"
#include "registers/FormatGeneral.h"
#include "support/CliProcess.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

using Words16 = std::vector<std::uint16_t>;

// Puts --port and the port right after the first argument, the subcommand, so {"clock","set",x}
// runs as "clock --port P set x"; args must not be empty.
CliRun Cli(QStringList args, const QString& port) {
    args.insert(1, QStringLiteral("--port"));
    args.insert(2, port);
    return RunCli(args);
}

using Sim = SimUnitProcess;

// Replaces every comma in an expected text with the locale's decimal separator, so texts written
// with ',' match under any regional settings; every comma is replaced, including those in range
// bounds.
QString T(const char* text) {
    return QString::fromUtf8(text).replace(QLatin1Char(','), LocaleDecimalSeparator());
}

TEST(KelvraCliCommand, CommandsReachTheUnitAndLoginReportsTheState) {
    Sim sim;
    ASSERT_FALSE(sim.path().isEmpty());
    // err defaults to empty, so a step that gives no err expects nothing on standard error.
    struct Step {
        QStringList args;
        int exitCode;
        const char* out;
        const char* err = "";
    };
    const char* refused = "Ошибка!: Пароль не принят\n";
    // The steps run in order on one simulated unit, each on the state the earlier ones left: 0000
    // is accepted until set-password abcd, after which 0000 is refused and abcd accepted. A
    // refused login exits 1 yet still prints the state.
    const Step steps[] = {
        {{"command", "set-full", "100000"}, 0, "Настройки изменены\n"},
        {{"command", "set-remaining", "50000"}, 0, "Настройки изменены\n"},
        {{"command", "set-cycles", "7"}, 0, "Настройки изменены\n"},
        {{"command", "calibrate-zero"}, 0, "Настройки изменены\n"},
        {{"command", "calibrate", "2500"}, 0, "Настройки изменены\n"},
        {{"command", "set-mode", "--buzzer"}, 0, "Настройки изменены\n"},
        {{"command", "clear-journal"}, 0, "Настройки изменены\n"},
        {{"command", "login", "1234"}, 1, "logged out\n", refused},
        {{"command", "login", "0000"}, 0, "Настройки изменены\nlogged in\n"},
        {{"command", "set-password", "abcd"}, 0, "Настройки изменены\n"},
        {{"command", "logout"}, 0, "Настройки изменены\nlogged out\n"},
        {{"command", "login", "0000"}, 1, "logged out\n", refused},
        {{"command", "login", "abcd"}, 0, "Настройки изменены\nlogged in\n"},
    };
    for (const Step& s : steps) {
        const CliRun run = Cli(s.args, sim.path());
        SCOPED_TRACE(s.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(run.exitCode, s.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.out, QString::fromUtf8(s.out));
        EXPECT_EQ(run.err, QString::fromUtf8(s.err));
    }
    // The registers are read through sim.Registers, not through kelvra-cli.
    const Words16 base = sim.Registers(0, 50);
    ASSERT_EQ(base.size(), 50u);
    // set-full 100000 is 0x186A0, stored low word first: 0x86A0 in word 28 and 0x0001 in word 29.
    EXPECT_EQ(base[28], 0x86A0);
    EXPECT_EQ(base[29], 0x0001);
    // set-remaining 50000 in words 26 and 27, combined low word first.
    EXPECT_EQ(base[26] | base[27] << 16, 50000);
    // set-cycles 7 lands in word 35.
    EXPECT_EQ(base[35], 7);
    // Bit 0x20 of word 33 is set after the last step's accepted login.
    EXPECT_EQ(base[33] & 0x20, 0x20) << "logged in";
}

TEST(KelvraCliCommand, RefusedInputExitsWithTwoAndTheWindowsBox) {
    Sim sim;
    struct Case {
        QStringList args;
        const char* err;
    };
    // Each refused input must exit 2 and print nothing on standard output; a case whose err is
    // null leaves the message unchecked. 2023 is not a leap year, so its February has 28 days.
    const Case cases[] = {
        {{"command", "set-cycles", "abc"}, "Ошибка!: Введите десятичное число от 1 до 10000000!\n"},
        {{"command", "set-soc", "1"}, nullptr},
        {{"command", "set-full"}, nullptr},
        {{"command", "logout", "now"}, nullptr},
        {{"command", "calibrate", "1,5"}, "'1,5' is not a valid integer value\n"},
        {{"command", "login", "abc"}, "Kelvra: Пароль должен быть четыре символа!\n"},
        {{"command", "set-password", "ab😀c"},
         "Ошибка!: Символа «😀» нет в кодовой странице Windows-1251, его нельзя использовать в "
         "пароле!\n"},
        {{"clock", "set", "2023-02-29 10:00:00"}, "Ошибка!: День должен быть от 1 до 28!\n"},
        {{"clock", "set", "2020-01-01 24:00:00"}, "Ошибка!: Час должен быть от 0 до 23!\n"},
        {{"clock", "set", "yesterday"}, nullptr},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.args, sim.path());
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty());
        if (c.err) {
            EXPECT_EQ(run.err, QString::fromUtf8(c.err));
        }
    }
}

TEST(KelvraCliClock, SetThenReadBack) {
    Sim sim;
    // Sets the clock, then reads it back through the same CLI.
    CliRun run = Cli({"clock", "set", "2019-12-11 09:05:03"}, sim.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Настройки изменены\n"));
    // The read prints hours, minutes and seconds without zero padding, then day, month and year;
    // the check allows the seconds to have run from 3 up to 6.
    run = Cli({"clock"}, sim.path());
    EXPECT_EQ(run.exitCode, 0);
    // As the base grid shows it; the unit's clock has run on a little.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^9:5:[3-6] 11-12-2019\n$")).match(run.out).hasMatch())
        << run.out.toStdString();

    // "now" sets the unit to the current time; only the date is checked, in the same unpadded
    // day-month-year form.
    run = Cli({"clock", "set", "now"}, sim.path());
    EXPECT_EQ(run.exitCode, 0);
    run = Cli({"clock"}, sim.path());
    EXPECT_TRUE(run.out.endsWith(QDate::currentDate().toString(QStringLiteral("d-M-yyyy\n"))))
        << run.out.toStdString();
}

// A table as the window saves it after a poll: the grid's texts for the
// unit's registers, with `edits` (row -> value text) typed into it, saved as
// `path`.
void SaveTableOf(Sim& sim, const QString& path, Grid grid, NameMode names, ValueMode mode,
                 const std::map<int, QString>& edits) {
    // The images start zeroed; journal is never filled from the unit.
    MonitorImage monitor{};
    RsSettingsImage rs{};
    ChargeSettingsImage charge{};
    AlarmSettingsImage alarm{};
    JournalImage journal{};
    // Copies a register read into a fixed image, starting at its first element; the read must
    // return no more words than the image holds.
    auto copy = [](const Words16& from, auto& to) {
        std::copy(from.begin(), from.end(), to.begin());
    };
    // One block per image: 50 words from 0, 6 from 0x6800, 48 from 0x6C00 and 49 from 0x7000.
    copy(sim.Registers(0, 50), monitor);
    copy(sim.Registers(0x6800, 6), rs);
    copy(sim.Registers(0x6C00, 48), charge);
    copy(sim.Registers(0x7000, 49), alarm);
    // The grid texts with the locale's decimal separator, which is how the window saves them.
    auto rows = GridTexts(grid, Images{monitor, rs, charge, alarm, journal}, names, mode,
                          LocaleDecimalSeparator());
    // Column 2 of a row is its value cell; every edited row index must be within the grid.
    for (const auto& [row, text] : edits)
        rows[static_cast<std::size_t>(row)][2] = text;
    EXPECT_TRUE(WriteCsvFile(path, rows));
}

// The backups of kelvra-cli go to a data folder of the test's own.
class DataFolder {
public:
    // dir_ is declared before old_ and so is built first; the body then points XDG_DATA_HOME at
    // it, and kelvra-cli runs started while this object stands inherit that value.
    DataFolder() : old_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path()));
    }
    // Puts back the value read at construction.
    ~DataFolder() { qputenv("XDG_DATA_HOME", old_); }
    // Where the tests expect kelvra-cli's backups, under the temporary data folder.
    QString backups() const { return dir_.filePath(QStringLiteral("Kelvra/backups")); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

// data comes before sim, so the data folder is in place before the simulator starts; each test
// gets a fresh simulated unit and a temporary folder for its tables.
class KelvraCliSettings : public ::testing::Test {
protected:
    // An empty path means the simulator did not start, so the test stops here.
    void SetUp() override { ASSERT_FALSE(sim.path().isEmpty()); }

    QString SaveTable(Grid grid, NameMode names, ValueMode mode,
                      const std::map<int, QString>& edits) {
        // Files are named table1.csv, table2.csv and so on, so the tables of one test never
        // overwrite each other.
        const QString path = dir.filePath(QStringLiteral("table%1.csv").arg(++files));
        SaveTableOf(sim, path, grid, names, mode, edits);
        return path;
    }

    DataFolder data;
    Sim sim;
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(KelvraCliSettings, DryRunPrintsTheWordsAndSendsNothingThenTheWriteSendsThem) {
    const Words16 before = sim.Registers(0x7000, 49);
    ASSERT_EQ(before.size(), 49u);
    // In this grid row 1 is word 0, row 13 is word 12, and row 31 is the word pair 30–31.
    const QString file = SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted,
                                   {{1, T("3,65")}, {31, T("100")}, {13, T("-20")}});
    Words16 expected = before;
    // "3,65" becomes 3650; row 31's "100" becomes 100000 = 0x186A0, low word 0x86A0 first and
    // 0x0001 second; -20 becomes 0xFFEC, its 16-bit two's complement.
    expected[0] = 3650;
    expected[30] = 0x86A0;
    expected[31] = 0x0001;
    expected[12] = 0xFFEC;

    CliRun run = Cli({"settings", "write", file, "--dry-run"}, sim.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    QString lines;
    // A dry run prints every word of the block, changed or not, as decimal address, tab, decimal
    // value; 0x7000 is 28672.
    for (int i = 0; i < 49; ++i)
        lines +=
            QStringLiteral("%1\t%2\n").arg(0x7000 + i).arg(expected[static_cast<std::size_t>(i)]);
    EXPECT_EQ(run.out, lines);
    // The unit still holds the words read before the dry run.
    EXPECT_EQ(sim.Registers(0x7000, 49), before) << "a dry run sends nothing";

    run = Cli({"settings", "write", file}, sim.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The preview lines come first, then the confirmation and the backup path.
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nНастройки изменены\nРезервная копия: ")))
        << run.out.toStdString();
    EXPECT_EQ(sim.Registers(0x7000, 49), expected);
}

TEST_F(KelvraCliSettings, TheBlockFollowsFromTheRowNamesInEitherNameMode) {
    // Awkward values that the short display texts cannot carry back.
    Words16 charge = sim.Registers(0x6C00, 48);
    ASSERT_EQ(charge.size(), 48u);
    charge[9] = 50;                       // CF_Time, shown 0,8333 h
    charge[36] = 0xE240, charge[37] = 1;  // 123456 mA*h, shown 123,5
    // The filler's value must survive every write of this block below.
    charge[3] = 0x1234;                   // a filler
    sim.Write(0x6C00, charge);

    // first is the block's start address; changes maps word offsets within the block to their
    // expected words, and every other word must stay as it was.
    struct Case {
        const char* name;
        Grid grid;
        NameMode names;
        ValueMode mode;
        std::map<int, QString> edits;
        QStringList options;
        int first;
        std::map<int, std::uint16_t> changes;  // word -> value
    };
    // charge_untouched: an unedited table leaves all 48 words, the awkward ones included,
    // unchanged. charge_converted: row 7, CF_Time, at 1,5 h gives 90 min at word 9. charge_raw:
    // Russian row names with --raw write 45 as it stands. rs: 70000 = 0x11170, so 4464 low and 1
    // high at words 4–5. The base cases write row 25 to word 35.
    const Case cases[] = {
        {"charge_untouched",
         Grid::SetCharge,
         NameMode::Mnemonic,
         ValueMode::Converted,
         {},
         {},
         0x6C00,
         {}},
        {"charge_converted",
         Grid::SetCharge,
         NameMode::Mnemonic,
         ValueMode::Converted,
         {{7, T("1,5")}},
         {},
         0x6C00,
         {{9, 90}}},
        {"charge_raw",
         Grid::SetCharge,
         NameMode::Russian,
         ValueMode::Raw,
         {{7, T("45")}},
         {QStringLiteral("--raw")},
         0x6C00,
         {{9, 45}}},
        {"rs",
         Grid::SetRs,
         NameMode::Mnemonic,
         ValueMode::Converted,
         {{5, QStringLiteral("70000")}},
         {},
         0x6800,
         {{4, 4464}, {5, 1}}},
        {"base_russian_names",
         Grid::InfoBase,
         NameMode::Russian,
         ValueMode::Converted,
         {{25, QStringLiteral("12")}},
         {},
         0,
         {{35, 12}}},
        {"base_mnemonics_raw",
         Grid::InfoBase,
         NameMode::Mnemonic,
         ValueMode::Raw,
         {{25, QStringLiteral("13")}},
         {QStringLiteral("--raw")},
         0,
         {{35, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block size follows from the start address: 50 words for 0, 6 for 0x6800, otherwise
        // 48.
        const int count = c.first == 0 ? 50 : c.first == 0x6800 ? 6 : 48;
        // Read again for each case, so the words written by earlier cases become this case's
        // baseline.
        const Words16 before = sim.Registers(c.first, count);
        const QString file = SaveTable(c.grid, c.names, c.mode, c.edits);
        const CliRun run = Cli(QStringList{"settings", "write", file} + c.options, sim.path());
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        Words16 expected = before;
        for (const auto& [word, value] : c.changes)
            expected[static_cast<std::size_t>(word)] = value;
        const Words16 after = sim.Registers(c.first, count);
        // In the base block only words 26 to 35 are compared.
        if (c.first == 0) {  // the clock runs and the command mailbox is the unit's
            EXPECT_EQ(Words16(after.begin() + 26, after.begin() + 36),
                      Words16(expected.begin() + 26, expected.begin() + 36));
        } else {
            EXPECT_EQ(after, expected);
        }
    }
}

TEST_F(KelvraCliSettings, FilesThatAreNoSettingsTableOrHoldBadCellsAreRefused) {
    // An InfoAlarm table is not a settings table and is refused with exit 2 because of its row
    // names.
    const QString journal = SaveTable(Grid::InfoAlarm, NameMode::Russian, ValueMode::Converted, {});
    CliRun run = Cli({"settings", "write", journal}, sim.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(QStringLiteral(": имена строк не из таблицы настроек")));

    // For a file that does not exist, the message begins with its path.
    run = Cli({"settings", "write", dir.filePath(QStringLiteral("missing.csv"))}, sim.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.startsWith(dir.filePath(QStringLiteral("missing.csv"))));

    // Snapshot taken before the bad files; none of them may change the unit.
    const Words16 before = sim.Registers(0x7000, 49);
    const QString bad =
        SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted, {{10, "abc"}});
    run = Cli({"settings", "write", bad}, sim.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, QStringLiteral("'abc' is not a valid floating point value\n"));
    // A fraction typed into a table of register values.
    const QString raw =
        SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Raw, {{1, T("3,65")}});
    // A fraction in a table of register values, reported with the locale's separator.
    run = Cli({"settings", "write", raw, "--raw"}, sim.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, T("'3,65' is not a valid integer value\n"));
    EXPECT_EQ(sim.Registers(0x7000, 49), before);

    // A value its register does not hold: with the window's box, not cut
    // to 16 bits; a dry run says the same.
    const QString beyond =
        SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted, {{1, T("99999")}});
    // The plain write and the dry run must refuse the same way, with empty standard output.
    for (const QStringList& extra : {QStringList{}, QStringList{QStringLiteral("--dry-run")}}) {
        run = Cli(QStringList{"settings", "write", beyond} + extra, sim.path());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, QString());
        // The bounds are -32768 and 65535, the 16-bit signed minimum and unsigned maximum, shown
        // in this row's unit: since "3,65" becomes 3650, they read -32,768 and 65,535.
        EXPECT_EQ(run.err, T("Ошибка!: Строка 1 (COV_Threshold): значение 99999 должно быть от "
                             "-32,768 до 65,535!\n"));
    }
    EXPECT_EQ(sim.Registers(0x7000, 49), before);
}

TEST_F(KelvraCliSettings, ATableIsWrittenAndComparedOnlyInTheValueModeItWasSavedIn) {
    const Words16 before = sim.Registers(0x7000, 49);
    ASSERT_EQ(before.size(), 49u);
    // Saved with register values: 3650 mV would be written as 3650 V.
    const QString raw = SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Raw,
                                  {{1, QStringLiteral("3650")}});
    const QString converted =
        SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted, {{1, T("3,7")}});
    // These messages follow the file's path on standard error.
    const QString savedRaw = QStringLiteral(
        ": таблица сохранена в режиме значений «Значения из регистров Modbus», а не "
        "«Приведенные ед. изм.»: запустите команду снова с --raw\n");
    const QString savedConverted = QStringLiteral(
        ": таблица сохранена в режиме значений «Приведенные ед. изм.», а не «Значения из "
        "регистров Modbus»: запустите команду снова без --raw\n");
    struct Case {
        QStringList args;
        QString err;
    };
    // diff, like write and the dry run, is refused when the table's value mode differs from the
    // one asked for.
    const Case cases[] = {
        {{"settings", "write", raw}, raw + savedRaw},
        {{"settings", "write", raw, "--dry-run"}, raw + savedRaw},
        {{"settings", "diff", raw}, raw + savedRaw},
        {{"settings", "write", converted, "--raw"}, converted + savedConverted},
        {{"settings", "diff", converted, "--raw"}, converted + savedConverted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = Cli(c.args, sim.path());
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, QString());
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(sim.Registers(0x7000, 49), before);

    // In its own mode each is taken.
    CliRun run = Cli({"settings", "write", raw, "--raw"}, sim.path());
    // With --raw the raw table's 3650 goes in as it stands; without it the converted table's 3,7
    // becomes 3700.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(sim.Registers(0x7000, 1), Words16{3650});
    run = Cli({"settings", "write", converted}, sim.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(sim.Registers(0x7000, 1), Words16{3700});
}

// --- tables between regional settings -------------------------------------------------

// kelvra-cli (and the simulated unit) started under the regional settings of
// `locale` (LC_ALL) while it stands.
class RegionalSettings {
public:
    explicit RegionalSettings(const char* locale)
        : old_(qgetenv("LC_ALL")), had_(qEnvironmentVariableIsSet("LC_ALL")) {
        qputenv("LC_ALL", locale);
    }
    ~RegionalSettings() {
        if (had_)
            qputenv("LC_ALL", old_);
        else
            qunsetenv("LC_ALL");
    }

private:
    QByteArray old_;
    bool had_;
};

// The one table file of `suffix` in `folder`.
QString TableIn(const QString& folder, const QString& suffix) {
    const QStringList names = QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files);
    EXPECT_EQ(names.size(), 1) << suffix.toStdString();
    return QDir(folder).filePath(names.value(0));
}

// A copy of a table file, at `path`, with the value column of the rows named
// in `edits` (name -> text) replaced.
QString EditedTable(const QString& from, const QString& path,
                    const std::map<QString, QString>& edits) {
    CsvRows rows = ReadCsvFile(from).value_or(CsvRows());
    for (QStringList& row : rows)
        if (const auto e = edits.find(row.value(1)); e != edits.end() && row.size() > 2)
            row[2] = e->second;
    EXPECT_TRUE(WriteCsvFile(path, rows));
    return path;
}

// A settings table saved by kelvra-cli under Russian regional settings holds
// "3,65", one saved under C "3.65". Each, read under the other settings, gives
// the words it was saved from: a dry run prints them, diff finds the untouched
// table equal to the unit and the edited one different in the edited rows
// only, and a write sends them; the backup of that write restores the unit
// under the settings the table came from.
TEST_F(KelvraCliSettings, TablesSavedUnderOneRegionalSettingWriteTheSameWordsUnderTheOther) {
    // Values whose short display texts are not their exact values, and one
    // shown in scientific notation.
    Words16 charge = sim.Registers(0x6C00, 48);
    ASSERT_EQ(charge.size(), 48u);
    charge[9] = 50;                            // CF_Time 50 min, shown 0,8333 h
    charge[36] = 0xE240, charge[37] = 1;       // Design_Capacity_1Ah 123456 mA*h, shown 123,5
    charge[38] = 0x9000, charge[39] = 0x03D0;  // Design_Capacity_1Wh 64000000 mW*h, shown 6,4E4
    // Written before the tables are saved, so each saved table carries these values.
    ASSERT_TRUE(sim.Write(0x6C00, charge));

    struct Regional {
        const char* name;
        const char* locale;
        QChar mark;
    };
    // Each regional setting together with the decimal mark its tables carry.
    const Regional russian{"ru_RU", "ru_RU.UTF-8", QLatin1Char(',')};
    const Regional c{"C", "C.UTF-8", QLatin1Char('.')};
    // Rewrites a text written with ',' into the given setting's mark.
    auto in = [](const Regional& r, const char* text) {
        return QString::fromUtf8(text).replace(QLatin1Char(','), r.mark);
    };
    // The six tables saved under each: writing keeps the regional mark.
    std::map<const Regional*, QString> folders;
    for (const Regional* r : {&russian, &c}) {
        // One folder per setting, since TableIn expects exactly one file of each suffix in a
        // folder.
        const QString folder = dir.filePath(QString::fromLatin1(r->name));
        ASSERT_TRUE(QDir().mkpath(folder));
        // Only this save runs under r's setting; the destructor restores LC_ALL at the end of the
        // iteration.
        RegionalSettings settings(r->locale);
        const CliRun run = Cli({"tables", "save", folder, "--mnemonic"}, sim.path());
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        folders[r] = folder;
        const CsvRows rows =
            ReadCsvFile(TableIn(folder, QStringLiteral("_charge_set.csv"))).value_or(CsvRows());
        ASSERT_GT(rows.size(), 28u);
        // Rows 28 and 7 carry the mark of the setting they were saved under: "6,4E4" under ru_RU
        // is "6.4E4" under C.
        EXPECT_EQ(rows[28].value(2), in(*r, "6,4E4")) << "Design_Capacity_1Wh";
        EXPECT_EQ(rows[7].value(2), in(*r, "0,8333")) << "CF_Time";
    }

    struct Table {
        const char* suffix;
        int first;
        int count;
        // name -> text as typed under the settings the table was saved in
        std::map<QString, const char*> edits;
        std::map<int, std::uint16_t> changes;  // word -> value the edits write
        const char* differing;                 // the diff of the edited table, "," the mark
    };
    // Alarm: 3,7 gives 3700 at word 0. Charge: the retyped 64000 leaves its words as they were and
    // is absent from the diff text, while CF_Time 1,5 gives 90 at word 9. Connection: 70000 gives
    // 4464 and 1 at words 4–5. Base: Cycle_Count 12 at word 35.
    const Table tables[] = {
        {"_alarm_set.csv",
         0x7000,
         49,
         {{"COV_Threshold", "3,7"}},
         {{0, 3700}},
         "COV_Threshold\t3,65\t3;7\n"},
        {"_charge_set.csv",
         0x6C00,
         48,
         {{"Design_Capacity_1Wh", "64000"}, {"CF_Time", "1,5"}},
         {{9, 90}},
         "CF_Time\t0,8333\t1;5\n"},
        {"_connection_set.csv",
         0x6800,
         6,
         {{"Safety_Status_Save", "70000"}},
         {{4, 4464}, {5, 1}},
         "Safety_Status_Save\t0\t70000\n"},
        // The base table is written, not compared; its clock runs.
        {"_info_data.csv", 0, 50, {{"Cycle_Count", "12"}}, {{35, 12}}, nullptr},
    };
    // The words a dry run prints for a block.
    auto dryRun = [](const CliRun& run, int first) {
        // Turns each "address\tvalue" line into offset → word, where the offset is the address
        // minus the block's start.
        std::map<int, std::uint16_t> words;
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            words[line.section(QLatin1Char('\t'), 0, 0).toInt() - first] =
                static_cast<std::uint16_t>(line.section(QLatin1Char('\t'), 1, 1).toUInt());
        return words;
    };
    auto comparable = [](const Table& t, int word) {
        return t.first != 0 || (word >= 26 && word < 36);  // the base block's settable words
    };
    for (const Regional* saved : {&russian, &c}) {
        for (const Regional* read : {&russian, &c}) {
            // Only the two crossed pairs run: saved under ru_RU and read under C, and the reverse.
            if (read == saved)
                continue;
            for (const Table& t : tables) {
                SCOPED_TRACE(std::string(t.suffix) + " saved under " + saved->name +
                             ", read under " + read->name);
                const QString untouched = TableIn(folders[saved], QString::fromLatin1(t.suffix));
                std::map<QString, QString> typed;
                for (const auto& [name, text] : t.edits)
                    typed[name] = in(*saved, text);
                // The edited copy keeps the saved setting's mark in the typed texts; its name
                // joins both settings and the suffix, so no copy overwrites another.
                const QString edited = EditedTable(
                    untouched,
                    dir.filePath(QStringLiteral("%1_%2%3").arg(saved->name, read->name, t.suffix)),
                    typed);
                const Words16 unit = sim.Registers(t.first, t.count);
                ASSERT_EQ(unit.size(), static_cast<std::size_t>(t.count));
                // The baseline comes from the unit, and expected adds the words that the edits
                // write.
                Words16 expected = unit;
                for (const auto& [word, value] : t.changes)
                    expected[static_cast<std::size_t>(word)] = value;

                // Together with restoring below, these unwind in reverse order, so LC_ALL is back
                // to its earlier value after each iteration.
                RegionalSettings settings(read->locale);
                for (const auto& [file, words] :
                     {std::pair{untouched, unit}, std::pair{edited, expected}}) {
                    // The untouched table must give the unit's words and the edited one the
                    // changed words.
                    const CliRun run = Cli({"settings", "write", file, "--dry-run"}, sim.path());
                    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
                    const auto printed = dryRun(run, t.first);
                    // A dry run prints every word of the block.
                    ASSERT_EQ(printed.size(), static_cast<std::size_t>(t.count));
                    for (int w = 0; w < t.count; ++w)
                        if (comparable(t, w)) {
                            EXPECT_EQ(printed.at(w), words[static_cast<std::size_t>(w)])
                                << "word " << w << " of " << file.toStdString();
                        }
                }
                // The untouched table must diff equal, with exit 0 and no output; the edited one
                // exits 1 and prints name, unit value and table text.
                if (t.differing) {
                    CliRun run = Cli({"settings", "diff", untouched}, sim.path());
                    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
                    EXPECT_EQ(run.out, QString());
                    run = Cli({"settings", "diff", edited}, sim.path());
                    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
                    // The ',' marks become the reading setting's mark, for the unit's value, and
                    // then ';' becomes the saved mark, for the table's text as typed. Saved under
                    // ru_RU and read under C, the alarm line reads COV_Threshold\t3.65\t3,7.
                    EXPECT_EQ(run.out,
                              in(*read, t.differing).replace(QLatin1Char(';'), saved->mark));
                }
                // Written, then restored from its backup under the settings the
                // table was saved in.
                CliRun run = Cli({"settings", "write", edited, "--yes"}, sim.path());
                // --yes lets the write go ahead without being asked.
                ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
                const Words16 written = sim.Registers(t.first, t.count);
                for (int w = 0; w < t.count; ++w)
                    if (comparable(t, w)) {
                        EXPECT_EQ(written[static_cast<std::size_t>(w)],
                                  expected[static_cast<std::size_t>(w)])
                            << "word " << w;
                    }
                // The backup's path is taken from the confirmation output.
                const QString backup = QRegularExpression(QStringLiteral("Резервная копия: (.*)\n"))
                                           .match(run.out)
                                           .captured(1);
                ASSERT_FALSE(backup.isEmpty()) << run.out.toStdString();
                // The backup is written back with --raw under the saved setting; the comparable
                // words must return to the baseline read before this table's write.
                RegionalSettings restoring(saved->locale);
                run = Cli({"settings", "write", backup, "--raw", "--yes"}, sim.path());
                ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
                const Words16 restored = sim.Registers(t.first, t.count);
                for (int w = 0; w < t.count; ++w)
                    if (comparable(t, w)) {
                        EXPECT_EQ(restored[static_cast<std::size_t>(w)],
                                  unit[static_cast<std::size_t>(w)])
                            << "word " << w;
                    }
            }
        }
    }
}

// --- checked writes and backups ----------------------------------------------------------

TEST_F(KelvraCliSettings, AWritePreviewsItsChangesKeepsABackupAndTheBackupRestoresTheUnit) {
    // The alarm block starts at 3650 and 3550, shown as 3,65 and 3,55.
    ASSERT_EQ(sim.Registers(0x7000, 2), (Words16{3650, 3550}));
    const QString a =
        SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted, {{1, T("3,7")}});
    const QString b = SaveTable(Grid::SetAlarm, NameMode::Russian, ValueMode::Converted,
                                {{1, T("3,8")}, {2, T("3,4")}});
    // The backup line ends the output, and its file name ends in _alarm_set.csv.
    const QRegularExpression backupLine(
        QStringLiteral("\nРезервная копия: (.*_alarm_set\\.csv)\n$"));

    CliRun run = Cli({"settings", "write", a}, sim.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The preview lists each changed row as old → new in converted texts, before the confirmation.
    EXPECT_TRUE(run.out.startsWith(T("COV_Threshold: 3,65 → 3,7\nНастройки изменены\n")))
        << run.out.toStdString();
    const QString beforeA = backupLine.match(run.out).captured(1);
    // Backups go under the test's own data folder.
    EXPECT_TRUE(beforeA.startsWith(data.backups())) << run.out.toStdString();
    const Words16 afterA = sim.Registers(0x7000, 49);
    EXPECT_EQ(afterA[0], 3700);

    run = Cli({"settings", "write", b}, sim.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(
        run.out.startsWith(T("COV_Threshold: 3,7 → 3,8\nCOV_Recovery: 3,55 → 3,4\n"
                             "Настройки изменены\n")))
        << run.out.toStdString();
    const QString beforeB = backupLine.match(run.out).captured(1);
    EXPECT_EQ(sim.Registers(0x7000, 2), (Words16{3800, 3400}));

    // Listed newest first, without a unit.
    run = RunCli({"settings", "backups"});
    // settings backups needs no port; B's backup, being newer, is listed before A's.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, beforeB + QLatin1Char('\n') + beforeA + QLatin1Char('\n'));

    // The backup holds register values: written back, the unit holds A again.
    run = Cli({"settings", "write", beforeB, "--raw"}, sim.path());
    // beforeB holds the words from before B, that is afterA; written with --raw, the preview shows
    // register values, 3800 → 3700 and 3400 → 3550.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(
        QStringLiteral("COV_Threshold: 3800 → 3700\nCOV_Recovery: 3400 → 3550\n")))
        << run.out.toStdString();
    EXPECT_EQ(sim.Registers(0x7000, 49), afterA);
}

TEST(KelvraCliCheckedWrite, AUnitThatTakesOtherValuesGetsItsDifferingRowsPrintedAndExitsOne) {
    DataFolder data;
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList simOptions;
        std::map<int, QString> edits;
        const char* preview;
        // name, sent, held; none: the write is read back the same
        std::vector<std::tuple<const char*, const char*, const char*>> differing;
    };
    // 28672 is 0x7000, word 0 of the alarm block, COV_Threshold; the simulator is started with a
    // limit of 4000 for that register.
    const QStringList clamp{"--clamp-register", "28672", "--clamp-limit", "4000"};
    // clamped: 4,5 is 4500, above 4000, so the unit holds 4000, shown as 4, and only that row
    // differs, since 3,6 in COV_Recovery is held. below_the_clamp: 3900 stays under the limit.
    // ignored: the unit keeps 3,65 and 2,8.
    const Case cases[] = {
        {"clamped",
         clamp,
         {{1, T("4,5")}, {2, T("3,6")}},
         "COV_Threshold: 3,65 → 4,5\nCOV_Recovery: 3,55 → 3,6\n",
         {{"COV_Threshold", "4,5", "4"}}},
        {"below_the_clamp", clamp, {{1, T("3,9")}}, "COV_Threshold: 3,65 → 3,9\n", {}},
        {"ignored",
         {"--ignore-writes"},
         {{1, T("3,7")}, {4, T("2,6")}},
         "COV_Threshold: 3,65 → 3,7\nCUV_Threshold: 2,8 → 2,6\n",
         {{"COV_Threshold", "3,7", "3,65"}, {"CUV_Threshold", "2,6", "2,8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case, started with that case's options.
        Sim sim(c.simOptions);
        ASSERT_FALSE(sim.path().isEmpty());
        const QString file = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".csv"));
        SaveTableOf(sim, file, Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted, c.edits);
        const CliRun run = Cli({"settings", "write", file}, sim.path());
        EXPECT_TRUE(run.out.startsWith(T(c.preview))) << run.out.toStdString();
        // The backup line is printed for every case, including those whose check then finds
        // differences.
        EXPECT_TRUE(run.out.contains(QStringLiteral("Резервная копия: ") + data.backups()));
        // On a difference the run exits 1 without the confirmation, and standard error lists each
        // row with its name, the value sent and the value held.
        if (!c.differing.empty()) {
            QString err =
                QStringLiteral("Проверка записи: Устройство хранит не то, что записано:\n");
            for (const auto& [name, sent, held] : c.differing)
                err += QStringLiteral("%1: записано %2, в устройстве %3\n")
                           .arg(QString::fromLatin1(name), T(sent), T(held));
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_FALSE(run.out.contains(QStringLiteral("Настройки изменены")));
            EXPECT_EQ(run.err, err);
        } else {
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(run.out.contains(QStringLiteral("Настройки изменены\n")));
            EXPECT_EQ(run.err, QString());
        }
    }
}

// Runs kelvra-cli with a terminal as its standard input, `typed` typed into it.
CliRun CliOnTerminal(QStringList args, const QString& port, const QByteArray& typed) {
    // The same argument order as Cli.
    args.insert(1, QStringLiteral("--port"));
    args.insert(2, port);
    CliRun r;
    // A pseudo-terminal pair: the typed bytes go into the master before the process starts, so
    // they wait as input on the slave.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return r;
    const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0 || ::write(master, typed.constData(), typed.size()) != typed.size()) {
        ::close(master);
        return r;
    }
    QProcess p;
    // In the child, the slave replaces standard input, so kelvra-cli finds a terminal there; its
    // standard output and error are read back by QProcess.
    p.setChildProcessModifier([slave] { ::dup2(slave, STDIN_FILENO); });
    p.start(QStringLiteral(KELVRA_CLI_PATH), args);
    // 20 s limit; on a timeout the process is killed and r comes back without its fields set here.
    if (p.waitForFinished(20000)) {
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
    } else {
        p.kill();
        p.waitForFinished();
    }
    ::close(slave);
    ::close(master);
    return r;
}

TEST_F(KelvraCliSettings, OnATerminalTheWriteIsAskedForUnlessYesIsGiven) {
    const Words16 before = sim.Registers(0x7000, 49);
    const QString file = SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted,
                                   {{1, T("3,7")}, {2, T("3,6")}});
    const QString preview = T("COV_Threshold: 3,65 → 3,7\nCOV_Recovery: 3,55 → 3,6\n");
    // The question counts the two changed rows and appears on standard error.
    const QString question = QStringLiteral("Записать 2 изменения? [y/N] ");

    // An empty line answers no: exit 1, the preview on standard output, the cancel note on
    // standard error, the unit unchanged and no backup made.
    CliRun run = CliOnTerminal({"settings", "write", file}, sim.path(), "\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, preview);
    EXPECT_EQ(run.err, question + QStringLiteral("Запись отменена\n"));
    EXPECT_EQ(sim.Registers(0x7000, 49), before);
    EXPECT_TRUE(QDir(data.backups()).isEmpty()) << "nothing is backed up either";

    // "y" accepts, and the write goes through.
    run = CliOnTerminal({"settings", "write", file}, sim.path(), "y\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(preview + QStringLiteral("Настройки изменены\n")))
        << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith(question)) << run.err.toStdString();
    EXPECT_EQ(sim.Registers(0x7000, 2), (Words16{3700, 3600}));

    const QString back =
        SaveTable(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted, {{1, T("3,65")}});
    // With --yes nothing needs to be typed; the write proceeds without a question being answered.
    run = CliOnTerminal({"settings", "write", back, "--yes"}, sim.path(), "");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(T("COV_Threshold: 3,7 → 3,65\nНастройки изменены\n")))
        << run.out.toStdString();
}

}  // namespace
}  // namespace kelvra
