// Several units on one line from the command line: poll --address LIST and
// the monitor, run as processes against simulated units on a
// pseudo-terminal.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <csignal>
#include <map>
#include <thread>

#include "registers/Windows1251.h"
#include "sim/SimTransport.h"
#include "support/CliProcess.h"
#include "support/FreePort.h"
#include "support/MisbehavingPeer.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"

namespace kelvra {
namespace {

// The units of the line run live (not frozen), as a site's would.
struct UnitsOnALine : testing::SimLine {
    explicit UnitsOnALine(const std::string& linkPath = {}) : SimLine(false, linkPath) {}
};

// kelvra-cli monitor as a running process whose standard output is read as
// it comes.
class MonitorProcess {
public:
    explicit MonitorProcess(const QStringList& args) {
        process_.start(QStringLiteral(KELVRA_CLI_PATH),
                       QStringList{QStringLiteral("monitor")} + args);
        process_.waitForStarted();
    }
    ~MonitorProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Waits until the output holds `text` (`times` times), reading it as it
    // comes; false after `timeoutMs`.
    bool WaitFor(const QString& text, int timeoutMs = 20000, int times = 1) {
        QElapsedTimer timer;
        timer.start();
        while (out_.count(text) < times) {
            if (timer.elapsed() > timeoutMs || process_.state() == QProcess::NotRunning)
                return false;
            process_.waitForReadyRead(50);
            out_ += QString::fromUtf8(process_.readAllStandardOutput());
        }
        return true;
    }
    // Sends `signal` and waits for the end; the exit status, or -1.
    int Stop(int signal = SIGTERM) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        if (!process_.waitForFinished(15000))
            return -1;
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QString& out() const { return out_; }
    const QString& err() const { return err_; }

private:
    QProcess process_;
    QString out_, err_;
};

QStringList LogLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = DecodeWindows1251(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

TEST(KelvraCliUnits, PollAsksEachUnitOfTheListAndSaysWhichRecordIsWhose) {
    UnitsOnALine line;
    ASSERT_TRUE(line.started);
    const CliRun run =
        RunCli({QStringLiteral("poll"), QStringLiteral("--port"), line.path(),
                QStringLiteral("--address"), QStringLiteral("1,2,5"), QStringLiteral("--once"),
                QStringLiteral("--json"), QStringLiteral("--fast")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList records = run.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(records.size(), 3);
    const int addresses[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(records[i].toUtf8()).object();
        EXPECT_EQ(o.value(QStringLiteral("address")).toInt(), addresses[i]);
        EXPECT_TRUE(o.value(QStringLiteral("good")).toBool());
    }

    // One unit silent: the others are printed, the silence is said with the
    // unit's address, and the status says something went wrong.
    line.Silence(1, true);
    const CliRun silent =
        RunCli({QStringLiteral("poll"), QStringLiteral("--port"), line.path(),
                QStringLiteral("--address"), QStringLiteral("1,2,5"), QStringLiteral("--once"),
                QStringLiteral("--json"), QStringLiteral("--fast")});
    EXPECT_EQ(silent.exitCode, 1);
    const QStringList some = silent.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(some.size(), 2) << silent.out.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(some[1].toUtf8()).object().value(QStringLiteral("address")),
              5);
    EXPECT_TRUE(silent.err.contains(QStringLiteral("Адрес 2: Нет ответа!")))
        << silent.err.toStdString();

    // One address as before, its record naming it.
    const CliRun one = RunCli({QStringLiteral("poll"), QStringLiteral("--port"), line.path(),
                               QStringLiteral("--address"), QStringLiteral("5"),
                               QStringLiteral("--once"), QStringLiteral("--json")});
    ASSERT_EQ(one.exitCode, 0) << one.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(one.out.toUtf8()).object().value(QStringLiteral("address")),
              5);
}

// Each unit's data time is the end of its own turn: it comes before the
// next unit's first request, as the record of the line shows it, not at the
// end of the whole round.
TEST(KelvraCliUnits, EachUnitsDataTimeIsTheEndOfItsOwnTurn) {
    UnitsOnALine line;
    ASSERT_TRUE(line.started);
    const CliRun run =
        RunCli({QStringLiteral("poll"), QStringLiteral("--port"), line.path(),
                QStringLiteral("--address"), QStringLiteral("1,2,5"), QStringLiteral("--once"),
                QStringLiteral("--json"), QStringLiteral("--trace"), QStringLiteral("-")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The time of day of each unit's first request: "HH:mm:ss.zzz<TAB>gap<TAB>→
    // <TAB>8<TAB>01 03 00 00 ...".
    std::map<int, QTime> firstRequest;
    for (const QString& traceLine : run.err.split(QLatin1Char('\n'))) {
        const QStringList f = traceLine.split(QLatin1Char('\t'));
        if (f.size() < 5 || f[2] != QStringLiteral("→"))
            continue;
        const int address = f[4].left(2).toInt(nullptr, 16);
        if (!firstRequest.count(address))
            firstRequest[address] = QTime::fromString(f[0], QStringLiteral("HH:mm:ss.zzz"));
    }
    ASSERT_EQ(firstRequest.size(), 3u) << run.err.toStdString();
    const QStringList records = run.out.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(records.size(), 3);
    std::map<int, QTime> dataTime;
    for (const QString& r : records) {
        const QJsonObject o = QJsonDocument::fromJson(r.toUtf8()).object();
        dataTime[o.value(QStringLiteral("address")).toInt()] =
            QDateTime::fromString(o.value(QStringLiteral("dataTime")).toString(), Qt::ISODateWithMs)
                .time();
    }
    EXPECT_LE(dataTime[1], firstRequest[2]) << "unit 1's data are older than unit 2's turn";
    EXPECT_LE(dataTime[2], firstRequest[5]) << "unit 2's data are older than unit 5's turn";
    EXPECT_GE(dataTime[1], firstRequest[1]);
    EXPECT_GE(dataTime[5], firstRequest[5]);
}

// The monitor keeps one data log a unit, says each unit's state and a
// summary, and ends cleanly on SIGTERM and SIGINT.
TEST(KelvraCliMonitor, LogsEachUnitAndEndsCleanlyOnASignal) {
    UnitsOnALine line;
    ASSERT_TRUE(line.started);
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));  // made by the monitor
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        MonitorProcess monitor({QStringLiteral("--port"), line.path(), QStringLiteral("--address"),
                                QStringLiteral("1,2,5"), QStringLiteral("--period"),
                                QStringLiteral("0.25"), QStringLiteral("--summary"),
                                QStringLiteral("1"), QStringLiteral("--log"), logs,
                                QStringLiteral("--fast")});
        ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 5: online")))
            << monitor.out().toStdString();
        ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 1: cycles "), 20000, 2))
            << monitor.out().toStdString();
        EXPECT_EQ(monitor.Stop(signal), 0) << monitor.err().toStdString();
        EXPECT_TRUE(monitor.out().contains(QStringLiteral("monitor: stopped")));
        for (const QString& unit :
             {QStringLiteral("unit 1: online"), QStringLiteral("unit 2: online"),
              QStringLiteral("unit 5: online")})
            EXPECT_TRUE(monitor.out().contains(unit)) << unit.toStdString();
        // A summary line names every unit with its counts.
        EXPECT_TRUE(QRegularExpression(
                        QStringLiteral("unit 1: cycles \\d+, good \\d+, errors 0; unit 2: "
                                       "cycles \\d+, good \\d+, errors 0; unit 5: cycles \\d+, "
                                       "good \\d+, errors 0"))
                        .match(monitor.out())
                        .hasMatch())
            << monitor.out().toStdString();
    }
    // Each unit's log: the header once, then its data lines, both runs
    // appended to the same file; the cell count column is the unit's own.
    const std::map<QString, int> cells = {
        {QStringLiteral("1"), 16}, {QStringLiteral("2"), 24}, {QStringLiteral("5"), 200}};
    EXPECT_EQ(QDir(logs).entryList(QDir::Files).size(), 3);
    for (const auto& [address, count] : cells) {
        SCOPED_TRACE(address.toStdString());
        const QStringList lines = LogLines(QDir(logs).filePath(address + QStringLiteral(".csv")));
        ASSERT_GE(lines.size(), 5);
        const QStringList header = lines.front().split(QLatin1Char(';'));
        const auto column = header.indexOf(QStringLiteral("Design_Cell_Number"));
        ASSERT_GE(column, 0);
        for (int i = 1; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].contains(QStringLiteral("Design_Cell_Number")))
                << "a second header";
            EXPECT_EQ(lines[i].split(QLatin1Char(';')).value(column), QString::number(count));
        }
    }
}

// A unit that falls silent goes stale and comes back with its first good
// cycle; the others stay online all along. Its silences are counted in the
// summary line, not said one line each.
TEST(KelvraCliMonitor, ASilentUnitGoesStaleAndComesBack) {
    UnitsOnALine line;
    ASSERT_TRUE(line.started);
    MonitorProcess monitor({QStringLiteral("--port"), line.path(), QStringLiteral("--address"),
                            QStringLiteral("1,2,5"), QStringLiteral("--period"),
                            QStringLiteral("0.25"), QStringLiteral("--fast"),
                            QStringLiteral("--summary"), QStringLiteral("2")});
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 5: online"))) << monitor.out().toStdString();
    line.Silence(1, true);
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 2: stale"), 30000))
        << monitor.out().toStdString();
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 5: cycles "), 30000,
                                monitor.out().count(QStringLiteral("unit 5: cycles ")) + 1));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("unit 2: cycles \\d+, good 0, errors [1-9]"))
                    .match(monitor.out())
                    .hasMatch())
        << monitor.out().toStdString();
    line.Silence(1, false);
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 2: back"), 30000))
        << monitor.out().toStdString();
    EXPECT_EQ(monitor.Stop(), 0);
    EXPECT_FALSE(monitor.out().contains(QStringLiteral("unit 1: stale")))
        << monitor.out().toStdString();
    EXPECT_FALSE(monitor.out().contains(QStringLiteral("unit 5: stale")))
        << monitor.out().toStdString();
    EXPECT_FALSE(monitor.err().contains(QStringLiteral("Нет ответа")))
        << monitor.err().toStdString();
}

// The converter pulled out and plugged in again: the monitor runs on, the
// unit goes stale and comes back.
TEST(KelvraCliMonitor, KeepsRunningAcrossAnUnplug) {
    QTemporaryDir dir;
    const std::string link = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
    auto line = std::make_unique<UnitsOnALine>(link);
    ASSERT_TRUE(line->started);
    MonitorProcess monitor({QStringLiteral("--port"), QString::fromStdString(link),
                            QStringLiteral("--address"), QStringLiteral("1,5"),
                            QStringLiteral("--period"), QStringLiteral("0.25"),
                            QStringLiteral("--fast"), QStringLiteral("--summary"),
                            QStringLiteral("1")});
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 5: online"))) << monitor.out().toStdString();
    line.reset();  // pulled out
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 1: stale"), 30000))
        << monitor.out().toStdString();
    // Two summaries with the converter away.
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 5: cycles "), 30000,
                                monitor.out().count(QStringLiteral("unit 5: cycles ")) + 2));
    line = std::make_unique<UnitsOnALine>(link);  // plugged in again
    ASSERT_TRUE(line->started);
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 1: back"), 30000))
        << monitor.out().toStdString() << (monitor.Stop(), monitor.err().toStdString());
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 5: back"), 30000))
        << monitor.out().toStdString();
    EXPECT_EQ(monitor.Stop(), 0);
    // The port's going and its return, each said once with the time and
    // the reason, instead of a bare "Ошибка передачи".
    const QString port = QString::fromStdString(link);
    EXPECT_EQ(monitor.out().count(QStringLiteral("port %1 gone (%1 no longer exists)").arg(port)),
              1)
        << monitor.out().toStdString();
    EXPECT_EQ(monitor.out().count(QStringLiteral("port %1 back").arg(port)), 1)
        << monitor.out().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d port .* gone"))
                    .match(monitor.out())
                    .hasMatch());
    EXPECT_FALSE(monitor.err().contains(QStringLiteral("Ошибка передачи")))
        << monitor.err().toStdString();
    // Every cycle of a summary is explained: good, failed with an answer
    // error, or not asked while the port was down.
    const QRegularExpression summary(QStringLiteral(
        "unit (\\d+): cycles (\\d+), good (\\d+), errors (\\d+)(?:, port down (\\d+))?"));
    int portDown = 0;
    for (auto m = summary.globalMatch(monitor.out()); m.hasNext();) {
        const QRegularExpressionMatch one = m.next();
        const int cycles = one.captured(2).toInt(), good = one.captured(3).toInt(),
                  errors = one.captured(4).toInt(), down = one.captured(5).toInt();
        EXPECT_LE(cycles - good, errors + down) << one.captured(0).toStdString();
        portDown += down;
    }
    EXPECT_GT(portDown, 0) << monitor.out().toStdString();
}

// Over the network: a converter that is not up when the monitor starts is
// one lost before the start (said once, the unit stale meanwhile, online
// once the converter is up); one that takes each connection and closes it
// again is said once in its own terms, and the unit goes stale on time.
TEST(KelvraCliMonitor, ANetworkConverterDownOrClosingEveryConnectionIsWaitedOut) {
    const int free = FreeLoopbackPort();
    const QString port = QStringLiteral("tcp://127.0.0.1:%1").arg(free);
    {
        MonitorProcess monitor({QStringLiteral("--port"), port, QStringLiteral("--period"),
                                QStringLiteral("0.25")});
        ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 238: stale, no good cycle since the start")))
            << monitor.out().toStdString();
        SimUnitProcess converter({QStringLiteral("--listen"), QStringLiteral("tcp:%1").arg(free)});
        ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 238: online"), 20000))
            << monitor.out().toStdString();
        EXPECT_EQ(monitor.Stop(), 0);
        EXPECT_EQ(monitor.err().count(QStringLiteral("Соединение с 127.0.0.1:%1 отклонено").arg(free)),
                  1)
            << monitor.err().toStdString();
    }
    testing::MisbehavingPeer peer;
    MonitorProcess monitor({QStringLiteral("--port"), peer.Name("tcp"), QStringLiteral("--period"),
                            QStringLiteral("0.25")});
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 238: stale, no good cycle since the start")))
        << monitor.out().toStdString();
    const QString gone =
        QStringLiteral("port %1 gone (Соединение с %2 закрыто сразу после установки)")
            .arg(peer.Name("tcp"), peer.Where());
    ASSERT_TRUE(monitor.WaitFor(gone)) << monitor.out().toStdString();
    std::this_thread::sleep_for(std::chrono::seconds{3});
    EXPECT_EQ(monitor.Stop(), 0);
    EXPECT_EQ(monitor.out().count(gone), 1) << monitor.out().toStdString();
    EXPECT_FALSE(monitor.out().contains(QStringLiteral(" back"))) << monitor.out().toStdString();
}

// A round of the units longer than the period (three units, one of 200
// cells, every 0.1 s) is said once, with the figures, not at every round.
TEST(KelvraCliMonitor, ARoundLongerThanThePeriodIsSaidOnce) {
    UnitsOnALine line;
    ASSERT_TRUE(line.started);
    MonitorProcess monitor({QStringLiteral("--port"), line.path(), QStringLiteral("--address"),
                            QStringLiteral("1,2,5"), QStringLiteral("--period"),
                            QStringLiteral("0.1"), QStringLiteral("--fast"),
                            QStringLiteral("--summary"), QStringLiteral("1")});
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral(", longer than the period of 0.1 s")))
        << monitor.out().toStdString();
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 1: cycles "), 20000, 2));
    EXPECT_EQ(monitor.Stop(), 0);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d a round of the units takes "
                                          "\\d+\\.\\d s, longer than the period of 0\\.1 s"))
            .match(monitor.out())
            .hasMatch())
        << monitor.out().toStdString();
    EXPECT_EQ(monitor.out().count(QStringLiteral("longer than the period")), 1)
        << monitor.out().toStdString();
}

// Options from an INI file, the command line's own winning.
TEST(KelvraCliMonitor, TakesItsOptionsFromAConfigFile) {
    UnitsOnALine line;
    ASSERT_TRUE(line.started);
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString config = dir.filePath(QStringLiteral("site.conf"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A comment may follow a value.
    file.write(QStringLiteral("# the site's line\n[monitor]\nport = %1\naddress = 1,2,5\n"
                              "period = 0.25  # seconds\nlog = \"%2\" ; the data logs\n"
                              "fast = true\nsummary = 60\n")
                   .arg(line.path(), logs)
                   .toUtf8());
    file.close();
    MonitorProcess monitor(
        {QStringLiteral("--config"), config, QStringLiteral("--address"), QStringLiteral("2")});
    ASSERT_TRUE(monitor.WaitFor(QStringLiteral("unit 2: online"))) << monitor.out().toStdString();
    EXPECT_EQ(monitor.Stop(), 0);
    EXPECT_TRUE(monitor.out().contains(QStringLiteral("monitor: units 2 on ")));
    EXPECT_EQ(QDir(logs).entryList(QDir::Files), QStringList{QStringLiteral("2.csv")});
}

// Bad input: a clear message, status 2, and nothing started (no line of the
// monitor, no log folder).
TEST(KelvraCliMonitor, BadInputIsRefusedBeforeAnythingStarts) {
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    const QString badConfig = dir.filePath(QStringLiteral("bad.conf"));
    QFile bad(badConfig);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("port /dev/null\n");
    bad.close();
    // A config file's problems are said with the file and the line.
    auto config = [&](const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    };
    const QString noValue = config("novalue.conf", "# site\nport = /dev/null\n\nmqtt =\n");
    const QString unknown = config("unknown.conf", "port = /dev/null\ncolour = blue\n");
    const QString notFlag = config("notflag.conf", "fast = sometimes\n");
    QTcpServer taken;  // a port already in use for --metrics
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    struct Case {
        QStringList args;
        QString says;
    };
    const Case cases[] = {
        {{QStringLiteral("--address"), QStringLiteral("1,2,1")},
         QStringLiteral("1 указан дважды")},
        {{QStringLiteral("--address"), QStringLiteral("1,248")},
         QStringLiteral("\"248\" — не адрес блока от 1 до 247")},
        {{QStringLiteral("--address"), QStringLiteral("0")},
         QStringLiteral("\"0\" — не адрес блока от 1 до 247")},
        {{QStringLiteral("--address"), QStringLiteral("1,,2")},
         QStringLiteral("\"\" — не адрес блока")},
        {{QStringLiteral("--config"), dir.filePath(QStringLiteral("missing.conf"))},
         QStringLiteral("Не удалось прочитать файл настроек")},
        {{QStringLiteral("--config"), badConfig},
         QStringLiteral("строка не вида \"ключ = значение\"")},
        {{QStringLiteral("--config"), noValue}, noValue + QStringLiteral(":4: у mqtt нет значения")},
        {{QStringLiteral("--config"), unknown},
         unknown + QStringLiteral(":2: неизвестный ключ \"colour\"")},
        {{QStringLiteral("--config"), notFlag},
         notFlag + QStringLiteral(":1: fast: нужно true или false, а не \"sometimes\"")},
        {{QStringLiteral("--period"), QStringLiteral("0")},
         QStringLiteral("--period: нужно число секунд")},
        {{QStringLiteral("--mqtt"), QStringLiteral("http://127.0.0.1")},
         QStringLiteral("--mqtt: ")},
        {{QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())},
         QStringLiteral("--metrics: cannot listen")},
        {{QStringLiteral("--ha-discovery")}, QStringLiteral("--ha-discovery needs --mqtt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run =
            RunCli(QStringList{QStringLiteral("monitor"), QStringLiteral("--port"),
                               QStringLiteral("/dev/null"), QStringLiteral("--log"), logs} +
                   c.args);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(logs));
    }
}

// poll's and monitor's --address take the units' own addresses, 1..247,
// and their help says so.
TEST(KelvraCliMonitor, AddressHelpSaysTheUnitsRange) {
    for (const char* command : {"poll", "monitor"}) {
        SCOPED_TRACE(command);
        const CliRun run = RunCli({QString::fromLatin1(command), QStringLiteral("--help")});
        ASSERT_EQ(run.exitCode, 0);
        const QString help = run.out.simplified();
        const qsizetype at = help.indexOf(QStringLiteral("--address <N>"));
        ASSERT_GE(at, 0) << help.toStdString();
        const QString address = help.mid(at, help.indexOf(QStringLiteral(" --"), at + 2) - at);
        EXPECT_TRUE(address.contains(QStringLiteral("1..247"))) << address.toStdString();
        EXPECT_FALSE(address.contains(QStringLiteral("0..255"))) << address.toStdString();
    }
}

// The manual page covers the monitor without the README: the config file,
// the service and its files, the topics, the metrics, the state lines and
// the signals.
TEST(KelvraCliMonitor, TheManualPageCoversTheMonitor) {
    const CliRun run = RunCli({QStringLiteral("--manual-page")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    for (const char* text :
         {".SH THE MONITOR", ".SH CONFIGURATION FILE", ".SH SERVICE", ".SH MQTT TOPICS",
          ".SH METRICS", "/etc/kelvra/SITE.conf", "/usr/share/doc/kelvra/examples/site.conf",
          "/var/lib/kelvra", "PREFIX/<address>/state", "PREFIX/gateway/status",
          "kelvra_cell_voltage_volts", "kelvra_poll_answers_total", "unit N: online",
          "monitor: stopped", "SIGTERM", "FILE:LINE:"})
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(text))) << text;
}

}  // namespace
}  // namespace kelvra
