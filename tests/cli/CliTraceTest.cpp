// kelvra-cli --trace against the simulated unit on a pseudo-terminal held by
// this test, faults on the line: the trace is what went over the wire, byte
// for byte, decoded.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "link/TrafficRecord.h"
#include "sim/SimTransport.h"
#include "support/CliProcess.h"
#include "support/QtPrinters.h"
#include "support/UnitSide.h"

namespace kelvra {
namespace {

using testing::HexStream;

// The simulated unit, with what it took in and put out.
struct Unit {
    // Start runs in the constructor body, after every member has been built, so side already holds
    // the transport before the unit begins; each test checks started before using the unit.
    explicit Unit(const sim::UnitConfig& config = {}) : transport(config, {}) {
        started = transport.Start();
    }
    // Stop is called whatever Start returned.
    ~Unit() { transport.Stop(); }
    // The pseudo-terminal path that the tests pass to kelvra-cli as --port.
    QString port() const { return QString::fromStdString(transport.slavePath()); }
    QString ReceivedStream() const { return side.ReceivedStream(); }
    QString SentStream() const { return side.SentStream(); }

    sim::SimTransport transport;
    bool started = false;
    // Declared after transport so it is initialized with an already constructed transport; its two
    // streams are what the tests compare the CLI's trace against.
    testing::UnitSide side{transport};
};

// One entry per trace line, split at tabs. The tests read column 2 as the direction arrow, 3 as
// the byte count, 4 as the bytes in hex, 5 as the decoded meaning and 6 as the result.
struct Trace {
    std::vector<QStringList> lines;
    // "→" lines are what the CLI sent, so they must match what the unit received; "←" lines must
    // match what the unit sent.
    QString SentStream() const { return Stream(QStringLiteral("→")); }
    QString ReceivedStream() const { return Stream(QStringLiteral("←")); }
    // Joins, through HexStream and in trace order, the hex column of every line carrying the given
    // arrow; each line must have at least five fields.
    QString Stream(const QString& direction) const {
        QStringList frames;
        for (const QStringList& l : lines)
            if (l[2] == direction)
                frames << l[4];
        return HexStream(frames);
    }
    // Column c of every line, in trace order; each line must have more than c fields.
    QStringList Column(int c) const {
        QStringList values;
        for (const QStringList& l : lines)
            values << l[c];
        return values;
    }
};

// Empty lines, such as the one after a trailing newline, are dropped; every other line becomes one
// entry, with no check of its field count.
Trace ReadTrace(const QString& text) {
    Trace t;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        t.lines.push_back(line.split(QLatin1Char('\t')));
    return t;
}

// A file that cannot be opened gives an empty Trace, which the callers' non-empty checks then
// report.
Trace TraceFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ReadTrace(QString::fromUtf8(f.readAll()));
}

// The fast poll stops reading a blocking answer at its announced length;
// what followed it is purged, but the trace still shows it with the answer.
TEST(KelvraCliTrace, AFastBlockingReadShowsTheBytesAfterTheAnswersEnd) {
    Unit unit;
    ASSERT_TRUE(unit.started);
    sim::Faults faults;
    // With the count at 1, the last answer of the run is expected to be followed by bytes past its
    // announced end.
    faults.garbageEvery = 1;
    unit.transport.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(faults);
        return 0;
    });
    const CliRun r = RunCli({QStringLiteral("read"), QStringLiteral("--fast"),
                             QStringLiteral("--port"), unit.port(), QStringLiteral("--start"),
                             QStringLiteral("0"), QStringLiteral("--count"), QStringLiteral("2"),
                             QStringLiteral("--trace"), QStringLiteral("-")},
                            30000);
    // With "--trace -" the trace goes to standard error, so r.err is parsed as the trace.
    const Trace t = ReadTrace(r.err);
    // Every byte the unit sent must appear in the received lines, the purged tail included.
    EXPECT_EQ(t.ReceivedStream(), unit.SentStream());
    ASSERT_FALSE(t.lines.empty());
    // value(6) gives an empty string for a line with fewer fields, so a short line fails this
    // check instead of reading out of range.
    EXPECT_EQ(t.lines.back().value(6), QStringLiteral("Лишние байты"));
}

TEST(KelvraCliTrace, EveryCommandsTraceIsTheLineByteForByteUnderFaults) {
    Unit unit;
    ASSERT_TRUE(unit.started);
    // Several fault kinds at different periods, so that across the three commands each result text
    // checked below turns up at least once.
    sim::Faults faults;
    faults.corruptCrcEvery = 3;
    faults.garbageEvery = 4;
    faults.exceptionEvery = 5;
    faults.splitEvery = 2;
    faults.cutEvery = 7;
    unit.transport.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(faults);
        return 0;
    });
    // One path reused for every run; each run's trace is read right after that run, before the
    // next starts.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace.txt"));
    Trace all;
    auto run = [&](QStringList args) {
        args << QStringLiteral("--port") << unit.port() << QStringLiteral("--trace") << path;
        const CliRun r = RunCli(args, 60000);
        // Faults may make a command fail with other exit codes; only the usage-error code 2 is
        // ruled out.
        EXPECT_NE(r.exitCode, 2) << r.err.toStdString();
        const Trace t = TraceFile(path);
        EXPECT_FALSE(t.lines.empty()) << args.join(QLatin1Char(' ')).toStdString();
        // Appended in run order, so the combined streams line up with the unit's whole history
        // over the three commands.
        all.lines.insert(all.lines.end(), t.lines.begin(), t.lines.end());
    };
    run({QStringLiteral("poll"), QStringLiteral("--cycles"), QStringLiteral("3")});
    run({QStringLiteral("read"), QStringLiteral("--start"), QStringLiteral("0"),
         QStringLiteral("--count"), QStringLiteral("3")});
    run({QStringLiteral("write"), QStringLiteral("--start"), QStringLiteral("50"),
         QStringLiteral("1")});

    // ASSERT stops the test at the first malformed line, before the loops below index its columns.
    for (const QStringList& l : all.lines)
        ASSERT_EQ(l.size(), 7) << l.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(all.SentStream(), unit.ReceivedStream());
    EXPECT_EQ(all.ReceivedStream(), unit.SentStream());
    const QStringList results = all.Column(6);
    for (const char* result : {"Норма", "Ошибка CRC", "Лишние байты", "Исключение",
                               "Неполный кадр"})
        EXPECT_TRUE(results.contains(QString::fromUtf8(result))) << result;
    const QStringList meanings = all.Column(5);
    EXPECT_TRUE(meanings.contains(QStringLiteral("Чтение 125 рег. с 50")));
    EXPECT_TRUE(meanings.contains(QStringLiteral("Запись 1 рег. с 50")));
    // Each line is the record's own: length and bytes agree, decoded again.
    for (const QStringList& l : all.lines) {
        // Column 4 is hex separated by spaces; the spaces are stripped before fromHex.
        const QByteArray bytes = QByteArray::fromHex(l[4].toLatin1().replace(' ', ""));
        EXPECT_EQ(l[3].toInt(), bytes.size());
        // Decodes the bytes again on their own, as a request for "→" and as an answer otherwise,
        // and the result must equal column 5.
        const TrafficMeaning m = DecodeTraffic(
            l[2] == QStringLiteral("→") ? TrafficKind::Request : TrafficKind::Answer,
            reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size()));
        // Lines with these two meaning texts are left out of the comparison with the decoding.
        if (l[5] != QStringLiteral("Нет ответа") && l[5] != QStringLiteral("Байты без запроса")) {
            EXPECT_EQ(m.meaning, l[5]);
        }
    }
}

TEST(KelvraCliTrace, BootloaderFramesByNameAndTheTraceOnStandardError) {
    sim::UnitConfig config;
    // The unit starts in its bootloader, which is what boot-info reads.
    config.startInBootloader = true;
    Unit unit(config);
    ASSERT_TRUE(unit.started);
    const CliRun r = RunCli({QStringLiteral("boot-info"), QStringLiteral("--port"), unit.port(),
                             QStringLiteral("--trace"), QStringLiteral("-")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Trace t = ReadTrace(r.err);
    ASSERT_FALSE(t.lines.empty()) << r.err.toStdString();
    EXPECT_EQ(t.SentStream(), unit.ReceivedStream());
    EXPECT_EQ(t.ReceivedStream(), unit.SentStream());
    // The meaning column must name both the request and its answer.
    EXPECT_TRUE(t.Column(5).contains(QStringLiteral("Чтение 11 рег. с 0")));
    EXPECT_TRUE(t.Column(5).contains(QStringLiteral("Ответ: 11 рег.")));
    // Standard output must hold no arrow, so no trace line leaked into it.
    EXPECT_FALSE(r.out.contains(QStringLiteral("→"))) << "the trace stays off standard output";

    // A trace file that cannot be made is a usage error, before anything is sent.
    const CliRun bad = RunCli({QStringLiteral("read"), QStringLiteral("--port"), unit.port(),
                               QStringLiteral("--start"), QStringLiteral("0"),
                               QStringLiteral("--count"), QStringLiteral("1"),
                               QStringLiteral("--trace"), QStringLiteral("/nonexistent/dir/t.txt")});
    // The bad path gives the usage exit code 2 together with a message naming the path.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(
        bad.err.contains(QStringLiteral("Не удалось записать трассировку в /nonexistent/dir/t.txt")))
        << bad.err.toStdString();
}

}  // namespace
}  // namespace kelvra
