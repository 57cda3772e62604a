// kelvra-cli's data log and table files, run as a process against kelvra-sim.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "display/Tables.h"
#include "files/Csv.h"
#include "files/DataLogLines.h"
#include "registers/FormatGeneral.h"
#include "support/CliProcess.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

QStringList FileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return DecodeWindows1251(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Fields of a data line but the time (0) and the unit's running clock (35).
QStringList Values(const QString& line) {
    QStringList f = line.split(QLatin1Char(';'));
    f[0].clear();
    if (f.size() > 35)
        f[35].clear();
    return f;
}

// The same log file takes two runs in turn, converted and then raw, so this test checks both that
// the header is written only once and that later runs append to the file rather than overwrite it.
TEST(KelvraCliLog, PollWithLogWritesTheHeaderThenOneRowPerCycle) {
    SimUnitProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("unit_log.csv"));
    // Order matters: the converted run must come first, because it creates the file and writes the
    // header, and the rows at positions 1 and 2 are expected in converted form.
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw);
        QStringList args{
            QStringLiteral("poll"),     QStringLiteral("--port"), sim.path(),
            QStringLiteral("--cycles"), QStringLiteral("3"),      QStringLiteral("--period"),
            QStringLiteral("0,25"),     QStringLiteral("--log"),  log};
        if (raw)
            args << QStringLiteral("--raw");
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    }
    // Expected rows are rebuilt from the simulator's registers read after both runs, so the
    // comparison relies on every field except time and the running clock staying as read here.
    const MonitorImage unit = ImageFromWords<650>(sim.Registers(0, 650));
    const QStringList lines = FileLines(log);
    // The first run: the header, then two rows; the second run appends three
    // rows and no header.
    ASSERT_EQ(lines.size(), 1 + 2 + 3);
    EXPECT_EQ(lines[0] + QStringLiteral("\r\n"), LogHeaderLine(unit));
    // 84 separators means 85 fields; a header with a different number of fields fails here even if
    // LogHeaderLine changed along with it.
    EXPECT_EQ(lines[0].count(QLatin1Char(';')), 84);
    // Any timestamp works here, because Values clears the time field on both sides of the
    // comparison.
    const QDateTime any = QDateTime::currentDateTime();
    for (int i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        // Rows 1 and 2 come from the first, converted run; rows 3 to 5 come from the raw run.
        const ValueMode mode = i <= 2 ? ValueMode::Converted : ValueMode::Raw;
        EXPECT_EQ(Values(lines[i]),
                  Values(LogRowLine(unit, mode, any, LogTextFormat::System()).chopped(2)));
        // Only the first four characters of a stamp for the current moment are compared, so the
        // row's time must agree with it only that far, not to the second.
        EXPECT_TRUE(lines[i].startsWith(LogStampText(any, LogTextFormat::System()).left(4)))
            << lines[i].left(30).toStdString();
    }
}

TEST(KelvraCliLog, ErrorLinesOnlyWithLogErrors) {
    // The simulator corrupts the CRC of every fourth answer, so some blocks fail in each run and
    // the expected exit code is 1.
    SimUnitProcess sim({QStringLiteral("--corrupt-crc-every"), QStringLiteral("4")});
    QTemporaryDir dir;
    for (const bool errors : {true, false}) {
        SCOPED_TRACE(errors);
        const QString log =
            dir.filePath(errors ? QStringLiteral("e.csv") : QStringLiteral("n.csv"));
        QStringList args{
            QStringLiteral("poll"),     QStringLiteral("--port"), sim.path(),
            QStringLiteral("--cycles"), QStringLiteral("2"),      QStringLiteral("--period"),
            QStringLiteral("0,25"),     QStringLiteral("--log"),  log};
        if (errors)
            args << QStringLiteral("--log-errors");
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.exitCode, 1) << "blocks failed: " << run.err.toStdString();
        const QStringList lines = FileLines(log);
        const auto crc = std::count_if(lines.begin(), lines.end(), [](const QString& l) {
            // An error line is told apart from a data row by the CRC error text at its end and by
            // having no field separator.
            return l.endsWith(QStringLiteral(" Ошибка CRC ответа")) && !l.contains(';');
        });
        EXPECT_EQ(crc > 0, errors) << lines.join('\n').toStdString();
        // Error lines are extra lines: with or without them, two cycles leave exactly the header
        // and one data row.
        EXPECT_EQ(lines.size() - crc, 2);  // the header, one row
    }
}

// A file made unwritable in the middle of an unattended run: every cycle has
// its row, in order, once the file is back; what happened is said on
// standard error; SIGTERM ends the run after writing what waits.
TEST(KelvraCliLog, UnwritableFileLosesNoRow) {
    SimUnitProcess sim;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("long_log.csv"));
    QProcess cli;
    cli.start(
        QStringLiteral(KELVRA_CLI_PATH),
        {QStringLiteral("poll"), QStringLiteral("--port"), sim.path(), QStringLiteral("--period"),
         QStringLiteral("0,25"), QStringLiteral("--json"), QStringLiteral("--log"), log});
    ASSERT_TRUE(cli.waitForStarted());
    // Polls every 20 ms for up to 20 s. It returns a final call of done() rather than the loop's
    // result, so a condition met right at the deadline still counts.
    auto waitFor = [](auto done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000)
            QThread::msleep(20);
        return done();
    };
    // Three lines means the header and two rows were written before the file is taken away.
    ASSERT_TRUE(waitFor([&] { return FileLines(log).size() >= 3; }));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The contents are kept so they can be restored later. Rows written during the outage must
    // then follow these bytes in order.
    const QByteArray before = f.readAll();
    f.close();
    ASSERT_TRUE(QFile::remove(log));
    // A directory under the same name makes every write to the log path fail until it is removed.
    ASSERT_TRUE(QDir().mkdir(log));
    QString err;
    // Standard error is read in pieces and collected in err, because each read consumes the data;
    // the collected text is checked again after the run ends.
    ASSERT_TRUE(waitFor([&] {
        cli.waitForReadyRead(10);
        err += QString::fromUtf8(cli.readAllStandardError());
        return err.contains(QStringLiteral("Лог недоступен: "));
    })) << err.toStdString();
    // At a 0,25 period, one second spans about four cycles whose rows must be held back.
    QThread::msleep(1000);  // several cycles with the file away
    ASSERT_TRUE(QDir().rmdir(log));
    QFile back(log);
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    back.write(before);
    back.close();
    // Six lines can only be reached once the rows held back during the outage, or later ones,
    // reach the restored file.
    ASSERT_TRUE(waitFor([&] { return FileLines(log).size() >= 6; }));
    ::kill(static_cast<pid_t>(cli.processId()), SIGTERM);
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 0);
    err += QString::fromUtf8(cli.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("Лог снова доступен: "))) << err.toStdString();

    // One JSON line per good cycle: the first cycle gave the header, each
    // other one a data line.
    const int cycles = static_cast<int>(
        QString::fromUtf8(cli.readAllStandardOutput()).trimmed().split('\n').size());
    const QStringList lines = FileLines(log);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Дата-Время;")));
    // Equal counts mean no cycle's row was lost or written twice across the outage.
    EXPECT_EQ(lines.size(), cycles);
    // Stamps are compared as text, so this order check holds only while the stamp format sorts the
    // same way as time.
    for (int i = 2; i < lines.size(); ++i)
        EXPECT_LE(lines[i - 1].section(';', 0, 0), lines[i].section(';', 0, 0)) << i;
}

// --- tables save and settings diff ----------------------------------------------------------

QString SavedFile(const QString& folder, const char* suffix) {
    // Returns a path only when exactly one file has the suffix. Both none and several give an
    // empty string, so a duplicate save fails the callers' checks too.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files);
    return names.size() == 1 ? QDir(folder).filePath(names[0]) : QString();
}

TEST(KelvraCliTables, SaveWritesTheSixTablesUnderTheWindowsNames) {
    SimUnitProcess sim;
    QTemporaryDir dir;
    const CliRun run = RunCli({QStringLiteral("tables"), QStringLiteral("save"), dir.path(),
                               QStringLiteral("--port"), sim.path(), QStringLiteral("--mnemonic")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Six printed lines, one per table saved.
    EXPECT_EQ(run.out.trimmed().split('\n').size(), 6);
    const AlarmSettingsImage alarm = ImageFromWords<50>(sim.Registers(0x7000, 49));
    const ChargeSettingsImage charge = ImageFromWords<48>(sim.Registers(0x6C00, 48));
    const RsSettingsImage rs = ImageFromWords<6>(sim.Registers(0x6800, 6));
    // Monitor and journal images are left empty because only the three settings grids are compared
    // below.
    const MonitorImage monitor{};
    const JournalImage journal{};
    const Images images{monitor, rs, charge, alarm, journal};
    for (const auto& [suffix, grid] : {std::pair{"_alarm_set.csv", Grid::SetAlarm},
                                       std::pair{"_charge_set.csv", Grid::SetCharge},
                                       std::pair{"_connection_set.csv", Grid::SetRs}}) {
        SCOPED_TRACE(suffix);
        const QString path = SavedFile(dir.path(), suffix);
        ASSERT_FALSE(path.isEmpty());
        // The name must start with six digits, an underscore, three dash-separated pairs of digits
        // and another underscore.
        EXPECT_TRUE(QFileInfo(path).fileName().contains(
            QRegularExpression(QStringLiteral("^\\d{6}_\\d\\d-\\d\\d-\\d\\d_"))));
        const auto rows = ReadCsvFile(path);
        ASSERT_TRUE(rows);
        // Saved contents must equal the grid text built with mnemonic names, converted values and
        // the locale's decimal separator, matching --mnemonic on the command line.
        EXPECT_EQ(*rows, GridTexts(grid, images, NameMode::Mnemonic, ValueMode::Converted,
                                   LocaleDecimalSeparator()));
    }
    // The three data tables depend on live values, so they are only checked to exist.
    for (const char* suffix : {"_alarm_data.csv", "_info_data.csv", "_info_cell.csv"})
        EXPECT_FALSE(SavedFile(dir.path(), suffix).isEmpty()) << suffix;
}

TEST(KelvraCliTables, SettingsDiffAgainstTheSameAndAnotherUnit) {
    SimUnitProcess first;
    SimUnitProcess second;
    QTemporaryDir dir;
    CliRun run = RunCli({QStringLiteral("tables"), QStringLiteral("save"), dir.path(),
                         QStringLiteral("--port"), first.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // Comparing each saved settings file with the unit it came from must print nothing and exit 0.
    for (const char* suffix : {"_alarm_set.csv", "_charge_set.csv", "_connection_set.csv"}) {
        run = RunCli({QStringLiteral("settings"), QStringLiteral("diff"),
                      SavedFile(dir.path(), suffix), QStringLiteral("--port"), first.path()});
        EXPECT_EQ(run.exitCode, 0) << suffix << run.err.toStdString();
        EXPECT_EQ(run.out, QString()) << suffix;
    }

    // The second unit: two alarm thresholds of its own (registers 0x7000 and
    // 0x7002).
    ASSERT_TRUE(second.Write(0x7000, {3700}));
    ASSERT_TRUE(second.Write(0x7002, {7}));
    const QString alarmFile = SavedFile(dir.path(), "_alarm_set.csv");
    run = RunCli({QStringLiteral("settings"), QStringLiteral("diff"), alarmFile,
                  QStringLiteral("--port"), second.path()});
    // Exit code 1 signals that at least one setting differs.
    EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
    const AlarmSettingsImage alarm = ImageFromWords<50>(second.Registers(0x7000, 49));
    const MonitorImage monitor{};
    const RsSettingsImage rs{};
    const ChargeSettingsImage charge{};
    const JournalImage journal{};
    const auto unitRows =
        GridTexts(Grid::SetAlarm, Images{monitor, rs, charge, alarm, journal}, NameMode::Mnemonic,
                  ValueMode::Converted, LocaleDecimalSeparator());
    const auto fileRows = *ReadCsvFile(alarmFile);
    // Each differing row prints column 1, then the unit's value, then the file's value, separated
    // by tabs. Rows 1 and 3 are the only lines the test expects for the two written registers.
    const QStringList expected = {unitRows[1][1] + '\t' + unitRows[1][2] + '\t' + fileRows[1][2],
                                  unitRows[3][1] + '\t' + unitRows[3][2] + '\t' + fileRows[3][2]};
    EXPECT_EQ(run.out.trimmed().split('\n'), expected);
    // This guards against an empty comparison: the written value really differs from the saved
    // one.
    EXPECT_NE(unitRows[1][2], fileRows[1][2]);

    // The other tables of the first unit match the second (same defaults).
    run =
        RunCli({QStringLiteral("settings"), QStringLiteral("diff"),
                SavedFile(dir.path(), "_charge_set.csv"), QStringLiteral("--port"), second.path()});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();

    // Carrying the first unit's alarm table over makes the second one equal:
    // written with the window's conversion, compared again, nothing differs.
    run = RunCli({QStringLiteral("settings"), QStringLiteral("write"), alarmFile,
                  QStringLiteral("--port"), second.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    run = RunCli({QStringLiteral("settings"), QStringLiteral("diff"), alarmFile,
                  QStringLiteral("--port"), second.path()});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(run.out, QString());
    // After the write, the whole alarm register block of the second unit matches the first unit's,
    // not just the two thresholds changed.
    EXPECT_EQ(second.Registers(0x7000, 49), first.Registers(0x7000, 49));
}

// One bad block costs only its own table: a block refused now and then is
// asked again and every table is saved; a block the unit always refuses
// leaves out its table alone, said on standard error, with status 1.
TEST(KelvraCliTables, ABlockRefusedIsAskedAgainAndOnlyItsTableIsLeftOut) {
    const struct {
        const char* name;
        const char* faultRegister;
        const char* every;
        const char* missing;  // the suffix not saved; empty: all six
        const char* says;
    } cases[] = {
        // The first journal block is the tenth answer of the first cycle.
        {"the first journal block refused once", "29696", "5", "", ""},
        {"the alarm settings always refused", "28672", "1", "_alarm_set.csv",
         "Не прочитано: таблица настроек аварий ("},
    };
    // Each case gets a fresh simulator that corrupts every n-th answer and faults one register.
    // 28672 is 0x7000, the start of the alarm settings block read elsewhere in this file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimUnitProcess sim({QStringLiteral("--corrupt-crc-every"), QString::fromLatin1(c.every),
                            QStringLiteral("--fault-register"),
                            QString::fromLatin1(c.faultRegister)});
        QTemporaryDir dir;
        // The long timeout leaves room for the refused blocks to be asked again.
        const CliRun run = RunCli({QStringLiteral("tables"), QStringLiteral("save"), dir.path(),
                                   QStringLiteral("--port"), sim.path()},
                                  60000);
        // An empty missing suffix marks the case where all six tables must be saved.
        const bool all = !*c.missing;
        EXPECT_EQ(run.exitCode, all ? 0 : 1) << run.err.toStdString();
        EXPECT_EQ(run.out.trimmed().split('\n').size(), all ? 6 : 5) << run.out.toStdString();
        for (const char* suffix : {"_alarm_data.csv", "_info_data.csv", "_info_cell.csv",
                                   "_connection_set.csv", "_alarm_set.csv", "_charge_set.csv"}) {
            // Exactly one file per suffix must exist, except the missing one. Comparing with an
            // empty string matches no suffix, so in that case every file is required.
            EXPECT_EQ(SavedFile(dir.path(), suffix).isEmpty(), qstrcmp(suffix, c.missing) == 0)
                << suffix;
        }
        if (!all) {
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
        }
    }
}

TEST(KelvraCliTables, WrongFilesAndFoldersAreUsageErrors) {
    QTemporaryDir dir;
    // A file named like a data table whose single line is not a settings row, used to check that
    // diff rejects it by content rather than by name.
    QFile other(dir.filePath(QStringLiteral("x_info_data.csv")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("1,Design_Capacity,100\r\n");
    other.close();
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{QStringLiteral("tables"), QStringLiteral("save"), dir.filePath(QStringLiteral("none")),
          QStringLiteral("--demo")},
         "Нет такой папки: "},
        {{QStringLiteral("settings"), QStringLiteral("diff"),
          dir.filePath(QStringLiteral("no.csv")), QStringLiteral("--demo")},
         "Cannot open file"},
        {{QStringLiteral("settings"), QStringLiteral("diff"), other.fileName(),
          QStringLiteral("--demo")},
         "в файле нет строк таблицы настроек"},
        {{QStringLiteral("settings"), QStringLiteral("--demo")},
         "settings: укажите write ФАЙЛ, diff ФАЙЛ или backups"},
        {{QStringLiteral("settings"), QStringLiteral("diff"), QStringLiteral("--demo")},
         "Укажите файл: settings diff ФАЙЛ"},
    };
    for (const auto& c : cases) {
        const CliRun run = RunCli(c.args);
        // Every case, including a missing folder or file, is a usage error with exit code 2, not a
        // failed comparison's 1.
        EXPECT_EQ(run.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
    }
}

}  // namespace
}  // namespace kelvra
