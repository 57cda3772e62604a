// The engineer's laptop servicing a unit through a running monitor, the
// monitor meanwhile keeping its watch: three simulated units on one line,
// `kelvra-cli monitor` holding it with its data logs, publishing to a real
// mosquitto and serving Modbus TCP; kelvra-cli polls, writes a setting (read
// back) and makes a report through it while another client asks flat out,
// as the window's fast poll does. The monitor's period may be stretched by
// no more than a client request's time on the line.

#include <gtest/gtest.h>
#include <modbus.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "export/ExportFixtures.h"
#include "export/ExportTexts.h"
#include "export/Subscriber.h"
#include "files/Csv.h"
#include "gateway/ServingMonitor.h"
#include "support/ProgramRun.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// Rows of a unit's data log in `dir` (one a good cycle; the header aside).
int LogRows(const QString& dir, int address) {
    return std::max(0, LogLines(dir, address) - 1);
}

CliRun RunCli(const QStringList& args) {
    return RunProgram(QStringLiteral(KELVRA_CLI_PATH), args, 120000);
}

// A Modbus TCP client asking flat out (125 registers of unit 5, again and
// again) on a thread of its own until stopped: the window's fast poll.
class FlatOutClient {
public:
    explicit FlatOutClient(quint16 port) {
        thread_ = std::thread([this, port] {
            modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
            modbus_set_response_timeout(ctx, 10, 0);
            modbus_set_slave(ctx, 5);
            if (modbus_connect(ctx) == 0) {
                std::vector<std::uint16_t> words(125);
                while (!stop_) {
                    if (modbus_read_registers(ctx, 0, 125, words.data()) == 125)
                        ++answered_;
                    else
                        ++failed_;
                }
                modbus_close(ctx);
            } else {
                ++failed_;
            }
            modbus_free(ctx);
        });
    }
    ~FlatOutClient() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int answered() const { return answered_; }
    int failed() const { return failed_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::atomic<int> failed_{0};
    std::thread thread_;
};

// The settings backups kelvra-cli keeps before a write go to a folder of
// the test's own.
class DataFolder {
public:
    DataFolder() : old_(qgetenv("XDG_DATA_HOME")) {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path()));
    }
    ~DataFolder() { qputenv("XDG_DATA_HOME", old_); }

private:
    QTemporaryDir dir_;
    QByteArray old_;
};

}  // namespace

TEST(ServiceThroughMonitor, KelvraCliServicesAUnitWhileTheMonitorKeepsItsPeriod) {
    using Clock = std::chrono::steady_clock;
    DataFolder data;
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QDir().mkpath(logs);
    SimLine line(true);
    ASSERT_TRUE(line.started);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), StateTopic(QStringLiteral("kelvra"), 5));
    ASSERT_TRUE(sub.subscribed());
    const auto states = [&sub] {
        return static_cast<int>(sub.On(StateTopic(QStringLiteral("kelvra"), 5)).size());
    };

    ServingMonitor monitor(
        line, {QStringLiteral("--period"), QStringLiteral("1"), QStringLiteral("--summary"),
               QStringLiteral("10"), QStringLiteral("--log"), logs, QStringLiteral("--mqtt"),
               QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
               QStringLiteral("--modbus-server-writes")});
    ASSERT_TRUE(monitor.started()) << monitor.out().toStdString();
    // Counted from the monitor's first row of unit 5 on.
    QElapsedTimer wait;
    wait.start();
    while (LogRows(logs, 5) < 1 && wait.elapsed() < 20000)
        monitor.WaitFor("\x01", 100);
    const int rowsAtStart = LogRows(logs, 5);
    ASSERT_GE(rowsAtStart, 1) << monitor.out().toStdString();
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(sub.WaitUntil(
        [&] { return !sub.OnLocked(StateTopic(QStringLiteral("kelvra"), 5)).empty(); }, 20000));

    FlatOutClient flatOut(monitor.port());
    const QString port = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(monitor.port());
    // Each step through the monitor; the monitor's state messages keep
    // coming to the broker during every one of them.
    const auto step = [&](const char* name, const QStringList& args) {
        SCOPED_TRACE(name);
        const int before = states();
        const CliRun run = RunCli(args + QStringList{QStringLiteral("--port"), port});
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // A state message of the period under way may still be on its way.
        EXPECT_TRUE(sub.WaitUntil(
            [&] {
                return static_cast<int>(
                           sub.OnLocked(StateTopic(QStringLiteral("kelvra"), 5)).size()) > before;
            },
            3000))
            << "no state message while " << name;
        return run;
    };

    CliRun run =
        step("poll", {QStringLiteral("poll"), QStringLiteral("--once"), QStringLiteral("--address"),
                      QStringLiteral("5"), QStringLiteral("--fast")});
    EXPECT_FALSE(run.out.isEmpty());

    run = step("tables save", {QStringLiteral("tables"), QStringLiteral("save"), dir.path(),
                               QStringLiteral("--address"), QStringLiteral("2"),
                               QStringLiteral("--fast"), QStringLiteral("--mnemonic")});
    const QStringList alarmFiles =
        QDir(dir.path()).entryList({QStringLiteral("*_alarm_set.csv")}, QDir::Files);
    ASSERT_EQ(alarmFiles.size(), 1);
    const QString table = QDir(dir.path()).filePath(alarmFiles[0]);
    std::optional<CsvRows> rows = ReadCsvFile(table);
    ASSERT_TRUE(rows);
    bool edited = false;
    for (QStringList& row : *rows) {
        if (row.value(1) == QStringLiteral("COV_Threshold")) {
            ASSERT_NE(row.value(2), QStringLiteral("3.7"));
            row[2] = QStringLiteral("3.7");
            edited = true;
        }
    }
    ASSERT_TRUE(edited);
    ASSERT_TRUE(WriteCsvFile(table, *rows));

    // Written, read back and found the same: the tool says the settings
    // changed only after its read-back agreed.
    run = step("settings write",
               {QStringLiteral("settings"), QStringLiteral("write"), table,
                QStringLiteral("--address"), QStringLiteral("2"), QStringLiteral("--fast")});
    EXPECT_TRUE(run.out.contains(QStringLiteral("COV_Threshold: ")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("\nНастройки изменены\nРезервная копия: ")))
        << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(line.transport->WithUnitAt(
                  1, [](sim::SimulatedUnit& u) { return u.alarmSettingsForTest()[0]; }),
              3700);

    const QString pdf = dir.filePath(QStringLiteral("unit5.pdf"));
    run =
        step("report", {QStringLiteral("report"), QStringLiteral("--address"), QStringLiteral("5"),
                        QStringLiteral("--fast"), QStringLiteral("--out"), pdf});
    EXPECT_GT(QFileInfo(pdf).size(), 0);

    // The rest of a minute with the flat-out client alone.
    while (Clock::now() - start < std::chrono::seconds(55)) {
        const int before = states();
        monitor.WaitFor("\x01", 5000);
        EXPECT_GT(states(), before) << "the state messages stopped";
    }
    const int rows5 = LogRows(logs, 5) - rowsAtStart;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    flatOut.Stop();

    // The monitor's round comes first in each period and a client request is
    // only begun while the period has time left, so a period lasts at most
    // the 1 s plus one client request on the line (a read of 125 registers
    // or a block's write with the fast poll: about 10 ms here, the server
    // answering some 90 requests a second; 0.1 s leaves room for a loaded
    // machine), less two periods for the ends of the count. A monitor that
    // held its round back while a client was served would get nearly no
    // rows with a client asking flat out.
    const int bound = static_cast<int>(elapsed / 1.1) - 2;
    EXPECT_GE(rows5, bound) << rows5 << " rows in " << elapsed << " s\n"
                            << monitor.out().toStdString();
    EXPECT_LE(rows5, static_cast<int>(elapsed) + 2) << "not more often than the period";
    EXPECT_GT(flatOut.answered(), 100);
    EXPECT_EQ(flatOut.failed(), 0);
    std::cout << "unit 5: " << rows5 << " rows in " << elapsed << " s (at least " << bound
              << "), the flat-out client answered " << flatOut.answered() << " times\n";
    // The summaries (each 10 s) counted the requests served, of the
    // flat-out client and of each kelvra-cli run.
    monitor.Count(QString());
    EXPECT_TRUE(monitor.out().contains(QStringLiteral(" clients\n")))
        << monitor.out().toStdString();
    EXPECT_FALSE(monitor.out().contains(QStringLiteral("longer than the period")))
        << monitor.out().toStdString();
}
