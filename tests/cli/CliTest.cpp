// kelvra-cli run as a process against kelvra-sim on a pseudo-terminal.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

#include "bootloader/ImageCrc32.h"
#include "display/Tables.h"
#include "port/PortOpenReason.h"
#include "registers/FormatGeneral.h"
#include "support/CliProcess.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// Every test here goes through this wrapper, which only adds a 20-second default timeout; callers
// read exitCode, out and err from the result.
CliRun Cli(const QStringList& args, int timeoutMs = 20000) {
    return RunCli(args, timeoutMs);
}

// kelvra-sim in its own process, the model held still, with a journal of 900 records.
class SimProcess : public SimUnitProcess {
public:
    // extra is taken by value, so appending the journal arguments changes only this copy and never
    // a list the caller passed in.
    explicit SimProcess(QStringList extra = {})
        : SimUnitProcess(extra << QStringLiteral("--journal") << QStringLiteral("900")) {}
};

// Splits the tool's output into grids: object name -> rows of cells.
std::map<QString, std::vector<QStringList>> ParseTables(const QString& out) {
    // The result is keyed by the name after "# "; std::map keeps the grids sorted by name rather
    // than in printed order.
    std::map<QString, std::vector<QStringList>> tables;
    QString current;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        // A header line "# NAME" starts a new grid, and tables[current] creates its entry at once,
        // so a grid with no rows still counts in tables.size().
        if (line.startsWith(QStringLiteral("# "))) {
            current = line.mid(2);
            tables[current];
        } else if (!current.isEmpty() && !line.isEmpty()) {
            tables[current].push_back(line.split(QLatin1Char('\t')));
        }
    }
    return tables;
}

// The test polls once with settings and journal, in two name/value modes, and compares every
// printed grid with the texts GridTexts builds from register images read straight from the
// simulator.
TEST(KelvraCli, PollOncePrintsTheTablesTheRegistersImply) {
    SimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    struct Mode {
        QStringList flags;
        NameMode names;
        ValueMode values;
    };
    // The first mode passes no flags and expects Russian names with converted values; the second
    // passes --raw and --mnemonic and expects mnemonic names with raw values.
    for (const Mode& mode : {Mode{{}, NameMode::Russian, ValueMode::Converted},
                             Mode{{QStringLiteral("--raw"), QStringLiteral("--mnemonic")},
                                  NameMode::Mnemonic,
                                  ValueMode::Raw}}) {
        SCOPED_TRACE(mode.flags.join(QLatin1Char(' ')).toStdString());
        QStringList args{
            QStringLiteral("poll"),   QStringLiteral("--port"),     sim.path(),
            QStringLiteral("--once"), QStringLiteral("--settings"), QStringLiteral("--journal")};
        args << mode.flags;
        // The arguments are rebuilt each pass, so the flags of one mode never carry over to the
        // next.
        const CliRun run = Cli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const auto tables = ParseTables(run.out);

        // Because the simulator's model is held still, the words read here after the poll match
        // what the poll saw, apart from the unit's clock, which is handled below.
        const MonitorImage monitor = ImageFromWords<650>(sim.Registers(0, 650));
        const RsSettingsImage rs = ImageFromWords<6>(sim.Registers(0x6800, 6));
        const ChargeSettingsImage charge = ImageFromWords<48>(sim.Registers(0x6C00, 48));
        AlarmSettingsImage alarm = ImageFromWords<50>(sim.Registers(0x7000, 49));
        const JournalImage journal = ImageFromWords<3072>(sim.Registers(0x7400, 3072));
        // The five images are built from the blocks starting at 0, 0x6800, 0x6C00, 0x7000 and
        // 0x7400, in the order Images takes them.
        const Images images{monitor, rs, charge, alarm, journal};
        // Exactly eight named grids must be printed, so an extra or missing header fails here,
        // before the grid-by-grid comparison.
        ASSERT_EQ(tables.size(), 8u);
        for (Grid grid : AllGrids()) {
            // The key is looked up through LayoutOf in the current name mode, so it matches the
            // header the tool printed in that mode.
            const QString name = QString::fromLatin1(LayoutOf(grid, mode.names).objectName);
            SCOPED_TRACE(name.toStdString());
            auto expected =
                GridTexts(grid, images, mode.names, mode.values, LocaleDecimalSeparator());
            auto got = tables.at(name);
            // The row counts are compared before any row is dropped, so the presence of the clock
            // row is still checked.
            ASSERT_EQ(got.size(), expected.size());
            if (grid == Grid::InfoBase) {  // the unit's clock runs between the two reads
                // Only the last row is removed, and from both sides, so every other InfoBase row
                // is still compared exactly.
                expected.pop_back();
                got.pop_back();
            }
            EXPECT_EQ(got, expected);
        }
    }
}

// The same one-shot poll is run without and then with --fast and must print identical tables; then
// write and read are checked with --fast, and each of poll, read and write must mention --fast in
// its help.
TEST(KelvraCli, FastPollPrintsWhatTheFixedWaitPrints) {
    SimProcess sim({QStringLiteral("--pace"), QStringLiteral("--baud"), QStringLiteral("115200")});
    ASSERT_FALSE(sim.path().isEmpty());
    // Both arrays are indexed by the bool fast: [0] holds the fixed-wait run and [1] the fast run.
    std::map<QString, std::vector<QStringList>> tables[2];
    for (const bool fast : {false, true}) {
        QStringList args{
            QStringLiteral("poll"),   QStringLiteral("--port"),     sim.path(),
            QStringLiteral("--once"), QStringLiteral("--settings"), QStringLiteral("--journal")};
        if (fast)
            args << QStringLiteral("--fast");
        const CliRun run = Cli(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        tables[fast] = ParseTables(run.out);
        ASSERT_EQ(tables[fast].size(), 8u);
        // The last InfoBase row is dropped from both runs because the unit's clock advances
        // between them.
        tables[fast][QStringLiteral("StringGrid_INFOBASE_")].pop_back();  // the running clock
    }
    EXPECT_EQ(tables[1], tables[0]);

    // 28672 is 0x7000, the start of the alarm settings; "--" ends option parsing, so "-1" is taken
    // as a value and not as an option.
    CliRun run = Cli({QStringLiteral("write"), QStringLiteral("--fast"), QStringLiteral("--port"),
                      sim.path(), QStringLiteral("--start"), QStringLiteral("28672"),
                      QStringLiteral("--"), QStringLiteral("3700"), QStringLiteral("-1")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("Настройки изменены"));
    run = Cli({QStringLiteral("read"), QStringLiteral("--fast"), QStringLiteral("--port"),
               sim.path(), QStringLiteral("--start"), QStringLiteral("28672"),
               QStringLiteral("--count"), QStringLiteral("2")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The value -1 reads back as 65535, its 16-bit two's-complement word, and each line is
    // "register<TAB>value".
    EXPECT_EQ(run.out, QStringLiteral("28672\t3700\n28673\t65535\n"));

    for (const char* command : {"poll", "read", "write"}) {
        const CliRun help = Cli({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_TRUE(help.out.contains(QStringLiteral("--fast"))) << command;
    }
}

// Two cycles with --json must print two lines, each holding one JSON object with exactly seven
// keys, with later cycles carrying later read times.
TEST(KelvraCli, JsonHasOneObjectPerCycle) {
    SimProcess sim;
    const CliRun run =
        Cli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
             QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--period"),
             QStringLiteral("0,25"), QStringLiteral("--json")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject cycle = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(cycle.keys().size(), 7);
    EXPECT_EQ(cycle.value(QStringLiteral("good")), QJsonValue(true));
    // The record names the unit it polled; with no --address given here, that address is 238.
    EXPECT_EQ(cycle.value(QStringLiteral("address")), QJsonValue(238));
    // Each record carries the time its values were read.
    const QDateTime first = QDateTime::fromString(
        cycle.value(QStringLiteral("dataTime")).toString(), Qt::ISODateWithMs);
    const QDateTime second = QDateTime::fromString(QJsonDocument::fromJson(lines[1].toUtf8())
                                                       .object()
                                                       .value(QStringLiteral("dataTime"))
                                                       .toString(),
                                                   Qt::ISODateWithMs);
    ASSERT_TRUE(first.isValid());
    // The second cycle is read after the first, with the period given as "0,25", so its dataTime
    // must be strictly later.
    EXPECT_LT(first, second);
    const QJsonArray base = cycle.value(QStringLiteral("StringGrid_INFOBASE_")).toArray();
    // The InfoBase grid has 36 rows. In row 2 the third cell holds the value: the demo output
    // below shows the same row as number, name, value and unit ("2\tDesign_Cell_Number\t16\tшт.").
    ASSERT_EQ(base.size(), 36);
    EXPECT_EQ(base[2].toArray()[2].toString(), QStringLiteral("16")) << "Design_Cell_Number";
}

// A cycle with a refused block still prints its record, marked not good,
// with the time of the last good cycle: its tables hold older words.
TEST(KelvraCli, JsonTellsGoodCyclesAndTheTimeOfTheLastGoodOne) {
    // Block 2 is the unit's 2nd, 8th, 14th, 20th answer: every 4th of those
    // answers, block 2 of cycles 2 and 4, is an exception.
    SimProcess sim({QStringLiteral("--exception-every"), QStringLiteral("4"),
                    QStringLiteral("--fault-register"), QStringLiteral("50")});
    // With four cycles and every fourth answer of register 50 refused, the exceptions fall on
    // block 2 of cycles 2 and 4.
    const CliRun run =
        Cli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
             QStringLiteral("--cycles"), QStringLiteral("4"), QStringLiteral("--period"),
             QStringLiteral("0,25"), QStringLiteral("--json"), QStringLiteral("--fast")});
    // The status is 1 because a block failed, even though every cycle still printed its record.
    EXPECT_EQ(run.exitCode, 1) << "a block failed";
    EXPECT_TRUE(run.err.contains(QStringLiteral("Ответ с ошибкой: "))) << run.err.toStdString();
    const QStringList lines = run.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    QList<bool> good;
    QList<QDateTime> times;
    for (const QString& line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        good << record.value(QStringLiteral("good")).toBool();
        times << QDateTime::fromString(record.value(QStringLiteral("dataTime")).toString(),
                                       Qt::ISODateWithMs);
    }
    // The good flags alternate: cycles 1 and 3 were read fully, while cycles 2 and 4 each had one
    // block refused.
    EXPECT_EQ(good, (QList<bool>{true, false, true, false}));
    ASSERT_TRUE(times[0].isValid());
    EXPECT_EQ(times[1], times[0]) << "the refused cycle keeps the time of the good one";
    // Cycle 3 is good again, so its time moves on past cycle 1's, and cycle 4 then keeps cycle 3's
    // time.
    EXPECT_LT(times[0], times[2]);
    EXPECT_EQ(times[3], times[2]);

    // No good cycle at all: no time.
    SimProcess refusing({QStringLiteral("--exception-every"), QStringLiteral("1")});
    // A unit that refuses every answer never gives a good cycle, so the one record has nothing to
    // date.
    const CliRun none =
        Cli({QStringLiteral("poll"), QStringLiteral("--port"), refusing.path(),
             QStringLiteral("--once"), QStringLiteral("--json"), QStringLiteral("--fast")});
    EXPECT_EQ(none.exitCode, 1);
    const QJsonObject record = QJsonDocument::fromJson(none.out.trimmed().toUtf8()).object();
    EXPECT_EQ(record.value(QStringLiteral("good")), QJsonValue(false));
    // isNull accepts only an explicit JSON null; a missing key would come back from value() as
    // undefined and fail this check.
    EXPECT_TRUE(record.value(QStringLiteral("dataTime")).isNull()) << none.out.toStdString();
}

// The tables of each cycle a text poll printed, in order.
std::vector<std::map<QString, std::vector<QStringList>>> CycleTables(const QString& out) {
    // Each cycle's text starts with the InfoBase header, so splitting on it separates the cycles.
    // SkipEmptyParts drops the empty piece before the first header, and the header is added back
    // so that ParseTables sees it.
    std::vector<std::map<QString, std::vector<QStringList>>> cycles;
    const QString first = QStringLiteral("# StringGrid_INFOBASE_");
    for (const QString& piece : out.split(first, Qt::SkipEmptyParts))
        cycles.push_back(ParseTables(first + piece));
    return cycles;
}

// Column `column` of a grid's rows (the header row left out).
QStringList Column(const std::vector<QStringList>& grid, int column) {
    QStringList texts;
    // Starting from row 1 skips the header row; QStringList::value gives an empty string when a
    // row is shorter than column, instead of reading past its end.
    for (std::size_t r = 1; r < grid.size(); ++r)
        texts << grid[r].value(column);
    return texts;
}

// Every way the answer to one block can go wrong, as the user of poll sees
// it: the exit status, the line on standard error, the mark of the values
// in the text tables and the JSON record's "good". The fault hits only the
// block of the alarm settings (49 registers from 0x7000, short enough that
// an over-long answer still fits the receive buffer).
TEST(KelvraCli, EveryFailedBlockIsSaidMarkedAndFailsThePoll) {
    struct Outcome {
        const char* name;
        const char* fault;
        const char* errLine;
        bool printed;  // a cycle with this outcome still prints its tables
    };
    // Only silence leaves a cycle with nothing printed; the other five faults still print tables
    // for the cycle.
    const Outcome outcomes[] = {
        {"short", "--short-byte-count-every", "Неверная длина ответа", true},
        {"long", "--wrong-byte-count-every", "Неверная длина ответа", true},
        {"other address", "--other-address-every", "Ответ другого модуля", true},
        {"exception", "--exception-every", "Ответ с ошибкой: Невосстанавливаемая ошибка", true},
        {"CRC error", "--corrupt-crc-every", "Ошибка CRC ответа!", true},
        {"silence", "--silent-every", "Нет ответа!", false},
    };
    const QString alarm = QStringLiteral("StringGrid_SETALARM_");
    const QString cells = QStringLiteral("StringGrid_INFOCELL_");
    // 28672 is 0x7000, the first register of the alarm settings, so the fault hits only that
    // block.
    const QString block = QStringLiteral("28672");
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.name);
        // With the settings a cycle is 9 blocks, the alarm settings the 9th:
        // with every 18th answer, cycle 1 is good and that block of cycle 2
        // fails.
        {
            SimProcess sim({QString::fromLatin1(o.fault), QStringLiteral("18"),
                            QStringLiteral("--fault-register"), block});
            const CliRun run = Cli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
                                    QStringLiteral("--cycles"), QStringLiteral("2"),
                                    QStringLiteral("--period"), QStringLiteral("0,25"),
                                    QStringLiteral("--settings"), QStringLiteral("--fast")});
            // One failed block in two cycles is enough for status 1, and the matching text must
            // appear on standard error.
            EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(o.errLine))) << run.err.toStdString();
            const auto cycles = CycleTables(run.out);
            // After a silent answer the second cycle prints nothing, so only cycle 1's tables
            // appear.
            ASSERT_EQ(cycles.size(), o.printed ? 2u : 1u) << run.out.toStdString();
            const QStringList fresh = Column(cycles[0].at(alarm), 2);
            ASSERT_FALSE(fresh.isEmpty());
            // Cycle 1's values must be real readings: none empty and none carrying the stale mark
            // "*".
            for (const QString& v : fresh)
                EXPECT_FALSE(v.isEmpty() || v.endsWith(QLatin1Char('*'))) << v.toStdString();
            if (o.printed) {
                QStringList marked;
                for (const QString& v : fresh)
                    marked << v + QLatin1Char('*');
                // A block that failed shows cycle 1's values with "*" appended, so a value printed
                // as "12" in cycle 1 appears as "12*" in cycle 2.
                EXPECT_EQ(Column(cycles[1].at(alarm), 2), marked)
                    << "the values are cycle 1's, and say so";
                EXPECT_EQ(Column(cycles[1].at(alarm), 3), Column(cycles[0].at(alarm), 3))
                    << "units are no values";
                // The cell voltages come from other blocks, which were answered, so they match
                // cycle 1 unchanged and carry no mark.
                EXPECT_EQ(Column(cycles[1].at(cells), 1), Column(cycles[0].at(cells), 1))
                    << "the voltages were read anew";
            }
        }
        // Every answer to that block fails: its values were never read.
        SimProcess sim({QString::fromLatin1(o.fault), QStringLiteral("1"),
                        QStringLiteral("--fault-register"), block});
        // In the second part every answer to the block fails, so its values were never read; a
        // single cycle is run with JSON output.
        const CliRun run = Cli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
                                QStringLiteral("--once"), QStringLiteral("--settings"),
                                QStringLiteral("--json"), QStringLiteral("--fast")});
        EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(o.errLine))) << run.err.toStdString();
        // A silent block prints no record at all, so there is no JSON to check for this outcome.
        if (!o.printed) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            continue;
        }
        const QJsonObject record = QJsonDocument::fromJson(run.out.trimmed().toUtf8()).object();
        EXPECT_EQ(record.value(QStringLiteral("good")), QJsonValue(false));
        const QJsonArray grid = record.value(alarm).toArray();
        ASSERT_GT(grid.size(), 1);
        for (int r = 1; r < grid.size(); ++r) {
            // Column 2 is left empty for a value that was never read, while column 1 still holds
            // the row's name from the layout.
            EXPECT_EQ(grid[r].toArray()[2].toString(), QString()) << "never read, not 0";
            EXPECT_FALSE(grid[r].toArray()[1].toString().isEmpty()) << "the row's name";
        }
        // Row 1 of the cells grid still has a value, which shows the other blocks were read
        // despite the failed one.
        EXPECT_FALSE(record.value(cells).toArray()[1].toArray()[1].toString().isEmpty());
    }
}

TEST(KelvraCli, ReadAndWriteRoundTrip) {
    SimProcess sim;
    // Three values are written from 0x7000; "-1" is stored as the word 65535, which the read below
    // shows.
    CliRun run = Cli({QStringLiteral("write"), QStringLiteral("--port"), sim.path(),
                      QStringLiteral("--start"), QStringLiteral("28672"), QStringLiteral("--"),
                      QStringLiteral("3700"), QStringLiteral("3600"), QStringLiteral("-1")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.trimmed(), QStringLiteral("Настройки изменены"));
    run = Cli({QStringLiteral("read"), QStringLiteral("--port"), sim.path(),
               QStringLiteral("--start"), QStringLiteral("28672"), QStringLiteral("--count"),
               QStringLiteral("3")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Reading the three registers back gives one "register<TAB>value" line each, in register
    // order.
    EXPECT_EQ(run.out, QStringLiteral("28672\t3700\n28673\t3600\n28674\t65535\n"));

    // The unit refuses: its exception, exit status 1.
    run = Cli({QStringLiteral("write"), QStringLiteral("--port"), sim.path(),
               QStringLiteral("--start"), QStringLiteral("50"), QStringLiteral("1")});
    EXPECT_EQ(run.exitCode, 1);
    // The refusal is printed as the exception's text followed by its code in hex.
    EXPECT_TRUE(run.err.contains(QStringLiteral("Недоступный адрес регистра (0x02)")))
        << run.err.toStdString();
}

// With a unit that never answers, poll prints nothing to standard output and says "Нет ответа!" on
// standard error; read fails the same way with status 1.
TEST(KelvraCli, SilentUnitFailsWithTheWindowsText) {
    SimProcess sim({QStringLiteral("--silent-every"), QStringLiteral("1")});
    CliRun run = Cli(
        {QStringLiteral("poll"), QStringLiteral("--port"), sim.path(), QStringLiteral("--once")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Нет ответа!"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    run = Cli({QStringLiteral("read"), QStringLiteral("--port"), sim.path(),
               QStringLiteral("--start"), QStringLiteral("0"), QStringLiteral("--count"),
               QStringLiteral("2")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("Нет ответа"))) << run.err.toStdString();
}

// A usage error is its one line and where to read more, not the whole help.
TEST(KelvraCli, WrongUsageExitsWithTwo) {
    const struct {
        QStringList args;
        const char* more;  // the help the second line points at
    } rows[] = {
        {{}, "kelvra-cli --help"},
        {{QStringLiteral("frobnicate")}, "kelvra-cli --help"},
        {{QStringLiteral("poll")}, "kelvra-cli poll --help"},  // no port
        {{QStringLiteral("poll"), QStringLiteral("--demo"), QStringLiteral("--baud"),
          QStringLiteral("1234")},
         "kelvra-cli poll --help"},
        {{QStringLiteral("poll"), QStringLiteral("--demo"), QStringLiteral("--address"),
          QStringLiteral("256")},
         "kelvra-cli poll --help"},
        {{QStringLiteral("read"), QStringLiteral("--demo"), QStringLiteral("--start"),
          QStringLiteral("0")},
         "kelvra-cli read --help"},
        {{QStringLiteral("read"), QStringLiteral("--demo"), QStringLiteral("--start"),
          QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("126")},
         "kelvra-cli read --help"},
        {{QStringLiteral("write"), QStringLiteral("--demo"), QStringLiteral("--start"),
          QStringLiteral("0")},
         "kelvra-cli write --help"},
        {{QStringLiteral("poll"), QStringLiteral("--demo"), QStringLiteral("--no-such-option")},
         "kelvra-cli poll --help"},
        {{QStringLiteral("crc32")}, "kelvra-cli crc32 --help"},
        {{QStringLiteral("flash"), QStringLiteral("--demo")}, "kelvra-cli flash --help"},
    };
    // Every row must exit with 2 and leave exactly two non-empty lines on standard error: the
    // problem, then the help to read.
    for (const auto& row : rows) {
        const CliRun run = Cli(row.args);
        const std::string what = row.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.exitCode, 2) << what;
        // SkipEmptyParts keeps the trailing newline from counting as a third line.
        const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << what << "\n" << run.err.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("kelvra-cli: "))) << lines[0].toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("Подробнее: ") + QString::fromLatin1(row.more)) << what;
        EXPECT_TRUE(run.out.isEmpty()) << what;
    }
    // Asking for help is not an error: status 0, and the help text goes to standard output.
    const CliRun help = Cli({QStringLiteral("poll"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--journal")));
}

// A command's help is its own: usage line, summary, example, its arguments
// and options, and none of the other commands'.
TEST(KelvraCli, CommandHelpShowsItsOwnArgumentsAndOptions) {
    // For each command, has lists texts its help must contain and lacks lists texts belonging to
    // other commands or to the program's own help.
    const struct {
        const char* command;
        const char* usage;
        QStringList has;
        QStringList lacks;
    } rows[] = {
        {"flash",
         "Использование: kelvra-cli flash [параметры] IMAGE",
         {QStringLiteral("program a firmware image"), QStringLiteral("IMAGE "),
          QStringLiteral("--from-bootloader"), QStringLiteral("--answer-timeout"),
          QStringLiteral("--port"), QStringLiteral("Example: kelvra-cli flash")},
         {QStringLiteral("--journal"), QStringLiteral("Commands:"), QStringLiteral("boot-info"),
          QStringLiteral("command ")}},
        {"poll",
         "Использование: kelvra-cli poll [параметры]",
         {QStringLiteral("--journal"), QStringLiteral("--log"), QStringLiteral("--demo")},
         {QStringLiteral("--from-bootloader"), QStringLiteral("Commands:"),
          QStringLiteral("crc32")}},
        {"crc32",
         "Использование: kelvra-cli crc32 [параметры] IMAGE",
         {QStringLiteral("IMAGE "), QStringLiteral("The file to check.")},
         {QStringLiteral("--port"), QStringLiteral("--demo"), QStringLiteral("Commands:")}},
        {"settings",
         "Использование: kelvra-cli settings [параметры] write|diff FILE",
         {QStringLiteral("write FILE or diff FILE"), QStringLiteral("--dry-run")},
         {QStringLiteral("--journal"), QStringLiteral("Commands:")}},
    };
    for (const auto& row : rows) {
        const CliRun run = Cli({QString::fromLatin1(row.command), QStringLiteral("--help")});
        EXPECT_EQ(run.exitCode, 0) << row.command;
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        // section(..., 0, 0) takes the text up to the first newline, so only the usage line is
        // compared exactly.
        EXPECT_EQ(run.out.section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(row.usage))
            << run.out.toStdString();
        for (const QString& text : row.has)
            EXPECT_TRUE(run.out.contains(text)) << row.command << ": " << text.toStdString();
        for (const QString& text : row.lacks)
            EXPECT_FALSE(run.out.contains(text)) << row.command << ": " << text.toStdString();
    }
    // The program's own help still lists every command.
    const CliRun all = Cli({QStringLiteral("--help")});
    EXPECT_EQ(all.exitCode, 0);
    // Each command must start an indented line ("\n  poll "), so the name appearing inside other
    // text does not count.
    for (const char* command : {"poll", "settings", "flash", "crc32"})
        EXPECT_TRUE(all.out.contains(QStringLiteral("\n  %1 ").arg(QString::fromLatin1(command))))
            << command;
}

// --demo needs no port: the simulated unit runs inside kelvra-cli itself, and the mnemonic row
// shows its cell count of 16.
TEST(KelvraCli, DemoPollsTheSimulatedUnitInProcess) {
    const CliRun run = Cli({QStringLiteral("poll"), QStringLiteral("--demo"),
                            QStringLiteral("--once"), QStringLiteral("--mnemonic")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("2\tDesign_Cell_Number\t16\tшт.")));
}

// The specified text first, then the reason (and for access denied the fix).
TEST(KelvraCli, PortThatWillNotOpenSaysWhy) {
    // The path is chosen so that no such device exists on the test machine.
    const QString missing = QStringLiteral("/dev/kelvra-no-such-port");
    const CliRun read =
        Cli({QStringLiteral("read"), QStringLiteral("--port"), missing, QStringLiteral("--start"),
             QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("1")});
    EXPECT_EQ(read.exitCode, 1);
    // For read the check is on the start of standard error: the common text "Ошибка открытия
    // порта", then the reason.
    EXPECT_TRUE(read.err.startsWith(QStringLiteral("Error: Ошибка открытия порта\nПорт ") +
                                    missing + QStringLiteral(" не существует\n")))
        << read.err.toStdString();
    // A request never sent is not said as unanswered, by any single command.
    for (const QStringList& command :
         {QStringList{QStringLiteral("read"), QStringLiteral("--start"), QStringLiteral("0"),
                      QStringLiteral("--count"), QStringLiteral("1")},
          QStringList{QStringLiteral("write"), QStringLiteral("--start"), QStringLiteral("28672"),
                      QStringLiteral("3700")},
          QStringList{QStringLiteral("clock")}}) {
        // Here standard error must equal the two lines exactly, so nothing about an unanswered
        // request may follow them.
        const CliRun run = Cli(command + QStringList{QStringLiteral("--port"), missing});
        EXPECT_EQ(run.exitCode, 1) << command.join(' ').toStdString();
        EXPECT_EQ(run.err, QStringLiteral("Error: Ошибка открытия порта\nПорт ") + missing +
                               QStringLiteral(" не существует\n"))
            << command.join(' ').toStdString();
    }

    SimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    // The holder opens the port in this test process, so the lock file records this process's PID.
    QSerialPort holder;  // another program holds the port
    holder.setPortName(sim.path());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    const std::optional<PortLockFile> lock = FindPortLockFile(sim.path());
    ASSERT_TRUE(lock) << "no lock file of Qt's for " << sim.path().toStdString();
    const CliRun poll = Cli(
        {QStringLiteral("poll"), QStringLiteral("--port"), sim.path(), QStringLiteral("--once")});
    EXPECT_EQ(poll.exitCode, 1);
    // The expected message names the holder's PID, which is getpid() because the holder lives in
    // this process, and the path of the lock file found above.
    EXPECT_TRUE(poll.err.contains(
        QStringLiteral("Не удалось открыть порт\nПорт %1 занят: его держит программа с PID %2 "
                       "(файл блокировки %3)\n")
            .arg(sim.path())
            .arg(::getpid())
            .arg(lock->path)))
        << poll.err.toStdString();
    // Closing the holder releases the port and its lock before the parts that run kelvra-cli as
    // another user.
    holder.close();

    if (::geteuid() != 0) {
        GTEST_SKIP() << "access denied for real needs root to run kelvra-cli as another user; "
                        "the link test covers it with a locked node";
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is missing: cannot run kelvra-cli as another user";
    // The lambda runs kelvra-cli as uid and gid 65534 with every supplementary group cleared, and
    // returns only its standard error.
    auto asNobody = [&sim] {
        QProcess p;
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral(KELVRA_CLI_PATH),
                 QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
                 QStringLiteral("--once")});
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardError());
    };
    {
        // A lock file left by a program that ended, which this user may not
        // remove (root's file in the sticky lock directory), on a port the
        // user may open: the file is named, with how to be rid of it.
        const QByteArray node = QFile::encodeName(sim.path());
        struct stat before {};
        ASSERT_EQ(::stat(node.constData(), &before), 0);
        // Mode 0666 lets that user open the port itself, so the only obstacle left is the lock
        // file.
        ASSERT_EQ(::chmod(node.constData(), 0666), 0);
        QFile left(lock->path);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly));
        // The file names a PID, 999999999, that no running program has, which makes the lock look
        // left behind by a program that ended.
        left.write("999999999\nkelvra-cli\n\n");
        left.close();
        const QString err = asNobody();
        // The lock file is removed and the node's mode restored before the check below, so a
        // failed expectation leaves neither behind.
        QFile::remove(lock->path);
        ::chmod(node.constData(), before.st_mode & 07777);
        EXPECT_TRUE(err.contains(
            QStringLiteral("Не удалось открыть порт\nПорт %1 занят: файл блокировки %2 оставлен "
                           "программой, которая уже не работает (PID 999999999), и этому "
                           "пользователю его не удалить; удалите его (sudo rm %2)\n")
                .arg(sim.path(), lock->path)))
            << err.toStdString();
    }
    // The pseudo-terminal belongs to root with mode 620: user "nobody" may not
    // open it, which is exactly a user outside the dialout group.
    QProcess p;
    // This run comes after the node's mode was restored and the lock removed, so the only obstacle
    // left is the permission on the node itself.
    p.start(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
         QStringLiteral("--clear-groups"), QStringLiteral(KELVRA_CLI_PATH), QStringLiteral("poll"),
         QStringLiteral("--port"), sim.path(), QStringLiteral("--once")});
    ASSERT_TRUE(p.waitForFinished(20000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(
        QStringLiteral("Не удалось открыть порт\nНет доступа к порту ") + sim.path() +
        QStringLiteral(": добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) "
                       "и войдите в систему заново")))
        << err.toStdString();
}

TEST(KelvraCli, EveryProgramTellsItsVersion) {
    // The pattern is the program's name, " 2.0", an optional "(git" hash of at least seven hex
    // digits with an optional "-dirty", and a single final newline; for example "kelvra-cli 2.0
    // (git 1a2b3c4)\n".
    const QRegularExpression version(
        QStringLiteral("^%1 2\\.0( \\(git [0-9a-f]{7,}(-dirty)?\\))?\n$"));
    for (const auto& [program, name] :
         {std::pair{QStringLiteral(KELVRA_CLI_PATH), QStringLiteral("kelvra-cli")},
          std::pair{QStringLiteral(KELVRA_SIM_PATH), QStringLiteral("kelvra-sim")},
          std::pair{QStringLiteral(KELVRA_APP_PATH), QStringLiteral("kelvra")}}) {
        QProcess p;
        p.start(program, {QStringLiteral("--version")});
        ASSERT_TRUE(p.waitForFinished(20000)) << name.toStdString();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 0) << name.toStdString();
        // arg puts the program's name in place of %1; the names hold only letters and a hyphen,
        // which need no escaping outside a character class.
        EXPECT_TRUE(QRegularExpression(version.pattern().arg(name)).match(out).hasMatch())
            << out.toStdString();
    }
}

// Each program writes its manual page from the options its --help shows, so
// an option added to a program is on its page without being written twice.
TEST(KelvraCli, EveryProgramsManualPageHasEveryOptionOfItsHelp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the GUI program answer --help and --manual-page without a
    // display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto run = [&](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(20000)) << program.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // An option is "--" at the start of the help or after a space or comma, followed by a
    // lower-case name; the name alone is captured.
    const QRegularExpression option(QStringLiteral("(?:^|[ ,])--([a-z][a-z0-9-]*)"));
    for (const auto& [program, name] :
         {std::pair{QStringLiteral(KELVRA_CLI_PATH), QStringLiteral("KELVRA\\-CLI")},
          std::pair{QStringLiteral(KELVRA_SIM_PATH), QStringLiteral("KELVRA\\-SIM")},
          std::pair{QStringLiteral(KELVRA_APP_PATH), QStringLiteral("KELVRA")}}) {
        const QString page = run(program, {QStringLiteral("--manual-page")});
        // The page must open with a .TH line naming the program in upper case with hyphens written
        // as "\-", in section 1.
        EXPECT_TRUE(page.startsWith(QStringLiteral(".TH %1 1 ").arg(name))) << page.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral(".SH SEE ALSO"))) << name.toStdString();
        QStringList helps{run(program, {QStringLiteral("--help")})};
        // kelvra-cli's commands have options of their own, so their help texts are checked against
        // the same page.
        if (program == QStringLiteral(KELVRA_CLI_PATH))  // and each command's own help
            for (const char* command : {"poll", "settings", "flash", "crc32"})
                helps << run(program, {QString::fromLatin1(command), QStringLiteral("--help")});
        int options = 0;
        for (const QString& help : helps)
            for (const QRegularExpressionMatch& m : option.globalMatch(help)) {
                ++options;
                QString roff = m.captured(1);
                // Roff writes a hyphen as "\-", so "--log-errors" must appear on the page as
                // "\-\-log\-errors".
                roff.replace(QLatin1Char('-'), QStringLiteral("\\-"));
                EXPECT_TRUE(page.contains(QStringLiteral("\\-\\-") + roff))
                    << name.toStdString() << ": --" << m.captured(1).toStdString();
            }
        // Requiring more than three options keeps the check from passing on a help text whose
        // options the pattern no longer finds.
        EXPECT_GT(options, 3) << name.toStdString();
    }
}

// --- firmware commands ----------------------------------------------------------------

// A file in `dir`; with `crcWord` the image gets its own STM32 CRC-32 appended.
QString ImageFile(const QTemporaryDir& dir, const QString& name, QByteArray bytes, bool crcWord) {
    // The CRC is appended low byte first, so the 32-bit value is stored little-endian after the
    // image.
    if (crcWord) {
        const std::uint32_t crc =
            Stm32Crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                       static_cast<std::size_t>(bytes.size()));
        for (int i = 0; i < 4; ++i)
            bytes.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    }
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    // The full path of the written file is returned, ready to pass to kelvra-cli.
    return f.fileName();
}

QByteArray Pattern(int n) {
    QByteArray b;
    // Each byte is (i*29+3) & 0xFF: 3, 32, 61 and so on; since 29 is odd, any 256 bytes in a row
    // are all different.
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>((i * 29 + 3) & 0xFF));
    return b;
}

TEST(KelvraCliFirmware, Crc32PrintsTheValueAndExitsZeroOnlyForAValidImage) {
    QTemporaryDir dir;
    // 996 bytes plus the 4-byte CRC make a 1000-byte image.
    QByteArray changed = Pattern(996);
    const QString good = ImageFile(dir, QStringLiteral("good.bin"), changed, true);
    changed[10] = 'x';
    const struct {
        const char* name;
        QString path;
        int exitCode;
        QString out;
    } rows[] = {
        {"image with its CRC word", good, 0, QStringLiteral("00000000")},
        {"four FF bytes", ImageFile(dir, QStringLiteral("ff.bin"), QByteArray(4, '\xFF'), false), 0,
         QStringLiteral("00000000")},
        {"empty file", ImageFile(dir, QStringLiteral("empty.bin"), QByteArray(), false), 1,
         QStringLiteral("FFFFFFFF (не ноль: контрольная сумма файла не верна)")},
        {"CRC-32/MPEG-2 of the reversed groups",
         ImageFile(dir, QStringLiteral("digits.bin"), QByteArray("123456789"), false), 1,
         QStringLiteral("AFF19057 (не ноль: контрольная сумма файла не верна)")},
        {"missing file", dir.filePath(QStringLiteral("none.bin")), 2, QString()},
    };
    // crc32 prints the value computed over the whole file; status 0 means it is zero, 1 means it
    // is not, and 2 means the file could not be read.
    for (const auto& row : rows) {
        const CliRun run = Cli({QStringLiteral("crc32"), row.path});
        EXPECT_EQ(run.exitCode, row.exitCode) << row.name << run.err.toStdString();
        // For the missing file nothing is printed on standard output; the reason goes to standard
        // error.
        EXPECT_EQ(run.out.trimmed(), row.out) << row.name;
    }
}

// An image that cannot be read is refused before any port is opened, with
// the reason in words.
TEST(KelvraCliFirmware, FlashAndCrc32SayWhyTheyCannotReadTheImage) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.bin"));
    const QString empty = ImageFile(dir, QStringLiteral("empty.bin"), QByteArray(), false);
    // The port does not exist either, so status 2 and a file message show that the image is
    // checked before any port is opened.
    const QString port = QStringLiteral("/dev/kelvra-no-such-port");
    const struct {
        const char* name;
        QStringList args;
        QString reason;
    } rows[] = {
        {"flash, missing file",
         {QStringLiteral("flash"), QStringLiteral("--port"), port, missing},
         QStringLiteral("Файл %1 не существует").arg(missing)},
        {"flash, empty file",
         {QStringLiteral("flash"), QStringLiteral("--port"), port, empty},
         QStringLiteral("Файл %1 пуст").arg(empty)},
        {"flash, a folder",
         {QStringLiteral("flash"), QStringLiteral("--port"), port, dir.path()},
         QStringLiteral("%1 — папка, а не файл").arg(dir.path())},
        {"crc32, missing file",
         {QStringLiteral("crc32"), missing},
         QStringLiteral("Файл %1 не существует").arg(missing)},
    };
    for (const auto& row : rows) {
        const CliRun run = Cli(row.args);
        EXPECT_EQ(run.exitCode, 2) << row.name;
        // After trimming, standard error must be exactly the prefixed reason, with nothing before
        // or after it.
        EXPECT_EQ(run.err.trimmed(), QStringLiteral("kelvra-cli: ") + row.reason) << row.name;
        EXPECT_TRUE(run.out.isEmpty()) << row.name;
    }

    // A file the user may not read. Root reads any file, so as root the tool
    // runs as user "nobody" on a file only root may read.
    const QString locked = ImageFile(dir, QStringLiteral("locked.bin"), Pattern(996), true);
    QProcess p;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP()
                << "setpriv (util-linux) is missing: cannot run kelvra-cli as another user";
        // The directory lets others traverse and list it, so user "nobody" can reach the file, but
        // the file itself is readable only by its owner, root.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner);
        p.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral(KELVRA_CLI_PATH),
                 QStringLiteral("flash"), QStringLiteral("--port"), port, locked});
    } else {
        // Without root the test's own user cannot read a file whose only permission is the owner's
        // write bit.
        QFile::setPermissions(locked, QFile::WriteOwner);
        p.start(QStringLiteral(KELVRA_CLI_PATH),
                {QStringLiteral("flash"), QStringLiteral("--port"), port, locked});
    }
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 2);
    // Exit status 2 with the read-permission reason shows the image was refused before the port
    // that does not exist was tried.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed(),
              QStringLiteral("kelvra-cli: Нет прав на чтение файла ") + locked);
}

TEST(KelvraCliFirmware, BootInfoThenAWholeUpdate) {
    SimProcess sim({QStringLiteral("--bootloader")});
    ASSERT_FALSE(sim.path().isEmpty());
    // The simulator is started in bootloader mode, so boot-info gets answers and prints 16
    // non-empty lines in two sections.
    CliRun run = Cli({QStringLiteral("boot-info"), QStringLiteral("--port"), sim.path()});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 16) << run.out.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Регистры загрузчика:"));
    EXPECT_EQ(lines[5], QStringLiteral("REVISION    = 0x1001"));
    EXPECT_EQ(lines[8], QStringLiteral("FLASH_FREE = 0x0078"));
    EXPECT_EQ(lines[10], QStringLiteral("Данные основной программы:"));
    EXPECT_EQ(lines[15], QStringLiteral("Дата компиляции = Dec 11 2026 09:05"));

    QTemporaryDir dir;
    // 4996 bytes plus the 4-byte CRC make the 5000-byte image the "Размер файла" line reports.
    const QString image = ImageFile(dir, QStringLiteral("fw.bin"), Pattern(4996), true);
    run = Cli({QStringLiteral("flash"), QStringLiteral("--port"), sim.path(), image});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    const QStringList out = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(out.contains(QStringLiteral("Размер файла: 5000 байт.")));
    EXPECT_TRUE(out.contains(QStringLiteral("Команда принята!")));
    EXPECT_TRUE(out.contains(QStringLiteral("Принят пакет №20")));
    EXPECT_TRUE(out.contains(QStringLiteral("50%"))) << "plain percentage lines off a terminal";
    // Only one "100%" line is allowed, so completion is not reported twice.
    EXPECT_EQ(out.count(QStringLiteral("100%")), 1);
    EXPECT_EQ(out.back(), QStringLiteral("---Обновление ПО завершено!---"));
}

TEST(KelvraCliFirmware, RefusedImageAndSilentUnitExitWithOne) {
    QTemporaryDir dir;
    QByteArray bytes = Pattern(1000);
    // This image has a zeroed byte and no CRC word appended, so its checksum is expected to fail.
    bytes[3] = 0;
    const QString bad = ImageFile(dir, QStringLiteral("bad.bin"), bytes, false);
    const QString good = ImageFile(dir, QStringLiteral("good.bin"), Pattern(996), true);
    {
        SimProcess sim({QStringLiteral("--bootloader")});
        // Every flash mode (the default, --from-bootloader and --manual) must refuse the bad image
        // with status 1 and only the checksum message on standard error.
        for (const char* kind : {"", "--from-bootloader", "--manual"}) {
            QStringList args = {QStringLiteral("flash"), QStringLiteral("--port"), sim.path(), bad};
            if (*kind)
                args << QString::fromLatin1(kind);
            const CliRun run = Cli(args);
            EXPECT_EQ(run.exitCode, 1) << kind;
            EXPECT_EQ(run.err.trimmed(), QStringLiteral("Контрольная сумма файла не верна!"))
                << kind;
            // The computed CRC is still printed on standard output before the refusal.
            EXPECT_TRUE(run.out.contains(QStringLiteral("STM32 CRC32: "))) << kind;
        }
    }
    SimProcess silent({QStringLiteral("--silent-every"), QStringLiteral("1")});
    const struct {
        const char* kind;
        const char* stop;
    } rows[] = {
        {"", "Ошибка инициализации бутлоадера, попытки исчерпаны."},
        {"--from-bootloader", "Ошибка чтения регистров бутлоадера, попытки исчерпаны."},
        {"--manual", "Ошибки связи, попытки исчерпаны."},
    };
    // Against a unit that never answers, each mode gives up with its own final message, which must
    // be the whole of standard error.
    for (const auto& row : rows) {
        QStringList args = {QStringLiteral("flash"), QStringLiteral("--port"),
                            silent.path(),           QStringLiteral("--answer-timeout"),
                            QStringLiteral("30"),    good};
        if (*row.kind)
            args << QString::fromLatin1(row.kind);
        const CliRun run = Cli(args);
        EXPECT_EQ(run.exitCode, 1) << row.kind;
        EXPECT_EQ(run.err.trimmed(), QString::fromUtf8(row.stop)) << row.kind;
    }
    const CliRun info = Cli({QStringLiteral("boot-info"), QStringLiteral("--port"), silent.path(),
                             QStringLiteral("--answer-timeout"), QStringLiteral("30")});
    // boot-info also exits with 1 when the unit never answers.
    EXPECT_EQ(info.exitCode, 1);
}

TEST(KelvraCliFirmware, InterruptStopsTheRetriesBeforeAnythingIsErased) {
    QTemporaryDir dir;
    const QString good = ImageFile(dir, QStringLiteral("good.bin"), Pattern(996), true);
    SimProcess silent({QStringLiteral("--silent-every"), QStringLiteral("1")});
    QProcess p;
    p.start(QStringLiteral(KELVRA_CLI_PATH),
            {QStringLiteral("flash"), QStringLiteral("--port"), silent.path(), good});
    ASSERT_TRUE(p.waitForStarted());
    QThread::msleep(1500);  // into the twenty initialisations of about a second each
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // SIGINT must end the tool within 4 seconds, that is at the next attempt rather than after all
    // of the retries.
    ASSERT_TRUE(p.waitForFinished(4000)) << "ends at the next attempt, not after twenty";
    EXPECT_EQ(p.exitCode(), 1);
    // The only thing left on standard error is the interruption message.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed(),
              QStringLiteral("Обновление прервано."));
}

}  // namespace
}  // namespace kelvra
