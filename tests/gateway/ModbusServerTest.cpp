// The monitor's Modbus TCP server end to end: three simulated units on one
// line, `kelvra-cli monitor` holding it, and clients on the loopback: a
// libmodbus Modbus TCP client reads and writes through the monitor, a client
// from an address not allowed is closed, hostile clients never stop the
// monitor's rounds.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>

#include "bootloader/BootloaderProtocol.h"
#include "bootloader/ImageCrc32.h"
#include "files/Csv.h"
#include "gateway/ModbusServer.h"
#include "link/MbapFrame.h"
#include "support/ProgramRun.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"
#include "gateway/ServingMonitor.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// A firmware image of `size` bytes ending with its own CRC word, in `dir`.
QByteArray WriteImage(const QTemporaryDir& dir, int size, QString* path) {
    QByteArray bytes;
    for (int i = 0; i < size - 4; ++i)
        bytes.append(static_cast<char>((i * 31 + 7) & 0xFF));
    const std::uint32_t crc = Stm32Crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size()));
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    QFile file(dir.filePath(QStringLiteral("firmware.bin")));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    *path = file.fileName();
    return bytes;
}

struct Client {
    explicit Client(quint16 port) {
        ctx = modbus_new_tcp("127.0.0.1", port);
        modbus_set_response_timeout(ctx, 10, 0);
        connected = modbus_connect(ctx) == 0;
    }
    ~Client() {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    modbus_t* ctx;
    bool connected;
};

CliRun RunCli(const QStringList& args, int timeoutMs) {
    return RunProgram(QStringLiteral(KELVRA_CLI_PATH), args, timeoutMs);
}

std::vector<std::uint16_t> MonitorWords(SimLine& line, std::size_t unit, int first, int count) {
    const MonitorImage m = line.Registers(unit);
    return std::vector<std::uint16_t>(m.begin() + first, m.begin() + first + count);
}

std::uint16_t AlarmSetting(SimLine& line, std::size_t unit, int word) {
    return line.transport->WithUnitAt(
        unit, [word](sim::SimulatedUnit& u) { return u.alarmSettingsForTest()[word]; });
}

// A raw TCP connection to the server from `from` (a loopback address).
int RawConnect(quint16 port, const char* from = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server closes `fd` within `ms` (reads meanwhile dropped).
bool ClosedByServer(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[512];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

int OpenDescriptors(qint64 pid) {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

}  // namespace

// Reads through the monitor equal the units' registers; a unit not on the
// line is a gateway's "target failed" at once; writes are refused by default
// and land when allowed, each said in the monitor's account.
TEST(ModbusServer, AClientReadsThroughTheMonitorAndWritesOnlyWhenAllowed) {
    for (const bool writes : {false, true}) {
        SCOPED_TRACE(writes ? "writes allowed" : "writes refused");
        SimLine line(true);
        ASSERT_TRUE(line.started);
        ServingMonitor monitor(line, writes ? QStringList{QStringLiteral("--modbus-server-writes")}
                                            : QStringList{});
        ASSERT_TRUE(monitor.started()) << monitor.out().toStdString();
        Client client(monitor.port());
        ASSERT_TRUE(client.connected);

        for (std::size_t i = 0; i < kLineUnits.size(); ++i) {
            SCOPED_TRACE(kLineUnits[i].address);
            modbus_set_slave(client.ctx, kLineUnits[i].address);
            std::vector<std::uint16_t> words(125);
            ASSERT_EQ(modbus_read_registers(client.ctx, 50, 125, words.data()), 125)
                << modbus_strerror(errno);
            EXPECT_EQ(words, MonitorWords(line, i, 50, 125));
        }
        modbus_set_slave(client.ctx, 9);
        std::uint16_t word = 0;
        EXPECT_EQ(modbus_read_registers(client.ctx, 0, 1, &word), -1);
        EXPECT_EQ(errno, EMBXGTAR) << "a unit not on the line";

        modbus_set_slave(client.ctx, 2);
        const std::uint16_t before = AlarmSetting(line, 1, 0);
        const std::uint16_t value = static_cast<std::uint16_t>(before + 7);
        const int written = modbus_write_registers(client.ctx, 0x7000, 1, &value);
        if (writes) {
            EXPECT_EQ(written, 1) << modbus_strerror(errno);
            EXPECT_EQ(AlarmSetting(line, 1, 0), value);
            EXPECT_TRUE(monitor.WaitFor("wrote unit 2, registers 0x7000..0x7000"))
                << monitor.out().toStdString();
        } else {
            EXPECT_EQ(written, -1);
            EXPECT_EQ(errno, EMBXILFUN);
            EXPECT_EQ(AlarmSetting(line, 1, 0), before) << "nothing on the line";
        }
        EXPECT_TRUE(monitor.WaitFor("requests for 1 client")) << monitor.out().toStdString();
    }
}

// Hostile clients, one after another, against one monitor: each is closed or
// outlived, the monitor's rounds go on (its summary lines keep coming with
// good cycles), a well-behaved client still reads, and the descriptors come
// back down.
TEST(ModbusServer, HostileClientsNeverStopTheWatch) {
    SimLine line(true);
    ASSERT_TRUE(line.started);
    ServingMonitor monitor(line, {QStringLiteral("--modbus-server-allow"),
                                  QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(monitor.started()) << monitor.out().toStdString();
    const int descriptorsAtStart = OpenDescriptors(monitor.pid());

    struct Case {
        const char* name;
        QByteArray bytes;
        bool closed;  // the server closes the connection by itself
        const char* from = "127.0.0.1";
    };
    const Case cases[] = {
        {"junk", QByteArray("GET / HTTP/1.1\r\n\r\n"), true},
        {"length 0", QByteArray::fromHex("000100000000"), true},
        {"length 65535", QByteArray::fromHex("00010000ffff01"), true},
        {"another protocol id", QByteArray::fromHex("000100070006010300000001"), true},
        {"a frame cut in the middle", QByteArray::fromHex("0001000000060103"), false},
        {"from an address not allowed", QByteArray(), true, "127.0.0.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = RawConnect(monitor.port(), c.from);
        ASSERT_GE(fd, 0);
        if (!c.bytes.isEmpty()) {
            ASSERT_EQ(write(fd, c.bytes.constData(), static_cast<size_t>(c.bytes.size())),
                      c.bytes.size());
        }
        EXPECT_EQ(ClosedByServer(fd, 2000), c.closed);
        close(fd);
    }
    EXPECT_TRUE(monitor.WaitFor("127.0.0.2")) << "the refused client said";

    // 50 connections at once: at most four are kept, the rest close older ones.
    std::vector<int> many;
    for (int i = 0; i < 50; ++i)
        many.push_back(RawConnect(monitor.port()));
    // A client that asks and never reads its answers.
    const int greedy = RawConnect(monitor.port());
    const QByteArray read125 = QByteArray::fromHex("0000000000060103003200" "7d");
    QByteArray flood;
    for (int i = 0; i < 400; ++i)
        flood += read125;
    timeval tv{2, 0};
    setsockopt(greedy, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    [[maybe_unused]] const ssize_t sent =
        write(greedy, flood.constData(), static_cast<size_t>(flood.size()));
    QThread::msleep(3000);
    for (int fd : many) {
        if (fd >= 0)
            close(fd);
    }
    close(greedy);

    // The watch went on, and a well-behaved client is served.
    const int summaries = monitor.Count(QStringLiteral("unit 5: cycles"));
    EXPECT_TRUE(monitor.WaitFor("unit 5: cycles", 10000));
    QElapsedTimer t;
    t.start();
    while (monitor.Count(QStringLiteral("unit 5: cycles")) < summaries + 2 && t.elapsed() < 15000)
        QThread::msleep(100);
    EXPECT_GE(monitor.Count(QStringLiteral("unit 5: cycles")), summaries + 2);
    EXPECT_TRUE(monitor.running());
    Client client(monitor.port());
    ASSERT_TRUE(client.connected);
    modbus_set_slave(client.ctx, 5);
    std::vector<std::uint16_t> words(100);
    ASSERT_EQ(modbus_read_registers(client.ctx, 0, 100, words.data()), 100)
        << modbus_strerror(errno);
    EXPECT_EQ(words, MonitorWords(line, 2, 0, 100));
    EXPECT_LE(OpenDescriptors(monitor.pid()), descriptorsAtStart + 6);
}

// The engineer's laptop needs nothing new: kelvra-cli saves a unit's tables,
// writes a setting (backed up and read back) and makes a report through the
// monitor with modbus-tcp://, while the monitor keeps polling every unit.
TEST(ModbusServer, KelvraCliServicesAUnitThroughTheMonitorWhileItWatches) {
    SimLine line(true);
    ASSERT_TRUE(line.started);
    ServingMonitor monitor(line, {QStringLiteral("--modbus-server-writes")});
    ASSERT_TRUE(monitor.started()) << monitor.out().toStdString();
    const QString port = QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(monitor.port());
    QTemporaryDir dir;

    CliRun run = RunCli({QStringLiteral("tables"), QStringLiteral("save"), dir.path(),
                         QStringLiteral("--port"), port, QStringLiteral("--address"),
                         QStringLiteral("2"), QStringLiteral("--mnemonic")},
                        120000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList alarmFiles =
        QDir(dir.path()).entryList({QStringLiteral("*_alarm_set.csv")}, QDir::Files);
    ASSERT_EQ(alarmFiles.size(), 1);
    const QString table = QDir(dir.path()).filePath(alarmFiles[0]);
    std::optional<CsvRows> rows = ReadCsvFile(table);
    ASSERT_TRUE(rows);
    bool edited = false;
    for (QStringList& row : *rows) {
        if (row.value(1) == QStringLiteral("COV_Threshold")) {
            row[2] = QStringLiteral("3.7");
            edited = true;
        }
    }
    ASSERT_TRUE(edited);
    ASSERT_TRUE(WriteCsvFile(table, *rows));

    run = RunCli({QStringLiteral("settings"), QStringLiteral("write"), table,
                  QStringLiteral("--port"), port, QStringLiteral("--address"), QStringLiteral("2")},
                 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Настройки изменены"))) << run.out.toStdString();
    EXPECT_EQ(AlarmSetting(line, 1, 0), 3700);
    EXPECT_TRUE(monitor.WaitFor("wrote unit 2, registers 0x7000.."));

    const QString pdf = QDir(dir.path()).filePath(QStringLiteral("unit5.pdf"));
    run = RunCli({QStringLiteral("report"), QStringLiteral("--port"), port,
                  QStringLiteral("--address"), QStringLiteral("5"), QStringLiteral("--fast"),
                  QStringLiteral("--out"), pdf},
                 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo(pdf).size() > 0);

    // The watch went on meanwhile: every summary (each 2 s at a 0.5 s
    // period) counts cycles of every unit, all of them good.
    monitor.WaitFor("monitor: units");
    static const QRegularExpression kSummary(
        QStringLiteral("unit 1: cycles (\\d+), good (\\d+).*unit 5: cycles (\\d+), good (\\d+)"));
    int summaries = 0;
    for (auto it = kSummary.globalMatch(monitor.out()); it.hasNext();) {
        const auto m = it.next();
        ++summaries;
        EXPECT_GE(m.captured(1).toInt(), 1) << m.captured(0).toStdString();
        EXPECT_EQ(m.captured(2), m.captured(1)) << m.captured(0).toStdString();
        EXPECT_EQ(m.captured(4), m.captured(3)) << m.captured(0).toStdString();
    }
    EXPECT_GE(summaries, 2) << monitor.out().toStdString();
}

// A firmware update through the monitor with kelvra-cli flash: refused while
// writes are not allowed (the unit never leaves its program); when allowed,
// it goes through, and the monitor leaves the unit out of its rounds from
// the command that sends it to its bootloader to the restart into the new
// program, says so, keeps its last state meanwhile (no stale unit, no
// data-log rows of it), polls the other units all along, and polls the
// updated unit again after.
TEST(ModbusServer, AFirmwareUpdateThroughTheMonitorPausesThatUnitOnly) {
    for (const bool writes : {false, true}) {
        SCOPED_TRACE(writes ? "writes allowed" : "writes refused");
        SimLine line(true);
        ASSERT_TRUE(line.started);
        QTemporaryDir dir;
        QString image;
        const QByteArray bytes = WriteImage(dir, 24000, &image);
        const QString logs = dir.filePath(QStringLiteral("logs"));
        QDir().mkpath(logs);
        QStringList extra{QStringLiteral("--log"), logs};
        if (writes)
            extra << QStringLiteral("--modbus-server-writes");
        ServingMonitor monitor(line, extra);
        ASSERT_TRUE(monitor.started()) << monitor.out().toStdString();
        ASSERT_TRUE(monitor.WaitFor("unit 2: online")) << monitor.out().toStdString();
        const QStringList flash{QStringLiteral("flash"), QStringLiteral("--port"),
                                QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(monitor.port()),
                                QStringLiteral("--address"), QStringLiteral("2"), image};
        const auto inBootloader = [&line] {
            return line.transport->WithUnitAt(
                1, [](sim::SimulatedUnit& u) { return u.inBootloader(); });
        };
        const auto flashed = [&line] {
            return line.transport->WithUnitAt(1, [](sim::SimulatedUnit& u) {
                const sim::Bytes& f = u.flash();
                return QByteArray(reinterpret_cast<const char*>(f.data()),
                                  static_cast<qsizetype>(u.flashWritten()));
            });
        };
        const QByteArray programBefore = flashed();

        if (!writes) {
            const CliRun run = RunCli(flash, 60000);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains(QStringLiteral("Код функции не поддерживается (0x01)")))
                << run.err.toStdString();
            EXPECT_FALSE(inBootloader()) << "nothing went on the line";
            EXPECT_EQ(flashed(), programBefore) << "the unit's program untouched";
            monitor.Count(QString());
            EXPECT_FALSE(monitor.out().contains(QStringLiteral("wrote unit 2")));
            EXPECT_FALSE(monitor.out().contains(QStringLiteral("polling paused")));
            continue;
        }

        QProcess update;
        update.start(QStringLiteral(KELVRA_CLI_PATH), flash);
        ASSERT_TRUE(monitor.WaitFor("unit 2: polling paused for a firmware update through the "
                                    "gateway by client 127.0.0.1:"))
            << monitor.out().toStdString();
        const int otherAtPause = LogLines(logs, 1);
        const int updatedAtPause = LogLines(logs, 2);
        ASSERT_TRUE(monitor.WaitFor("unit 2: polling resumed, the update has restarted it"))
            << monitor.out().toStdString();
        const int otherAtResume = LogLines(logs, 1);
        const int updatedAtResume = LogLines(logs, 2);
        ASSERT_TRUE(update.waitForFinished(30000));
        const QString out = QString::fromUtf8(update.readAllStandardOutput());
        EXPECT_EQ(update.exitCode(), 0) << out.toStdString()
                                        << update.readAllStandardError().toStdString();
        EXPECT_TRUE(out.trimmed().endsWith(QStringLiteral("---Обновление ПО завершено!---")))
            << out.toStdString();
        EXPECT_EQ(flashed(), bytes);
        EXPECT_FALSE(inBootloader()) << "restarted into the new program";

        // The update (an erase of 2 s among its steps) took several periods:
        // the other unit's rows kept coming, the updated unit's did not (one
        // round may have begun between its return and this count).
        EXPECT_GE(otherAtResume - otherAtPause, 3) << monitor.out().toStdString();
        EXPECT_LE(updatedAtResume - updatedAtPause, 1);
        // Back in the rounds.
        QElapsedTimer t;
        t.start();
        while (LogLines(logs, 2) < updatedAtResume + 2 && t.elapsed() < 10000)
            QThread::msleep(100);
        EXPECT_GE(LogLines(logs, 2), updatedAtResume + 2);

        monitor.Count(QString());
        const QString said = monitor.out();
        EXPECT_EQ(said.count(QStringLiteral("polling paused")), 1) << said.toStdString();
        EXPECT_EQ(said.count(QStringLiteral("polling resumed")), 1) << said.toStdString();
        for (const char* unit : {"unit 1: stale", "unit 2: stale", "unit 5: stale", "offline"})
            EXPECT_FALSE(said.contains(QString::fromLatin1(unit))) << unit << said.toStdString();
        // Never asked while in its bootloader: no errors of it in any summary.
        static const QRegularExpression kUpdated(
            QStringLiteral("unit 2: cycles \\d+, good \\d+, errors (\\d+)"));
        int summaries = 0;
        for (auto it = kUpdated.globalMatch(said); it.hasNext(); ++summaries)
            EXPECT_EQ(it.next().captured(1), QStringLiteral("0")) << said.toStdString();
        EXPECT_GE(summaries, 2);
    }
}

// The server's side of an update, with a client of its own: it begins with
// the first bootloader command taken for the line (not with a read), other
// units are not touched by it, any request to the unit keeps it going, and
// it ends with the restart, or after the quiet time when the client gave up.
TEST(ModbusServer, AnUpdateEndsWithItsRestartOrAfterAQuietTime) {
    ModbusServerSettings settings;
    settings.writes = true;
    settings.bootQuiet = std::chrono::milliseconds(1500);
    QStringList said;
    ModbusServer server(
        settings, [](int address) { return address == 2 || address == 5; },
        [&said](const QString& line) { said << line; });
    ASSERT_TRUE(server.Start());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    std::uint16_t transaction = 0;
    // Sends `rtu` and takes it for the line, as the monitor does, then has it
    // fail on the line (the unit silent): the server's account is the same.
    const auto onLine = [&](const std::vector<std::uint8_t>& rtu) {
        const std::vector<std::uint8_t> frame = MbapOfRtu(++transaction, rtu.data(), rtu.size());
        client.write(reinterpret_cast<const char*>(frame.data()),
                     static_cast<qint64>(frame.size()));
        QElapsedTimer t;
        t.start();
        while (!server.HasWaiting() && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::optional<ModbusServer::Request> request = server.Next();
        if (request)
            server.Fail(*request, ServerException::TargetFailed);
        return request.has_value();
    };
    const auto waitMs = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };

    ASSERT_TRUE(onLine(BuildBootRead(2, 0, 11)));
    EXPECT_FALSE(server.Updating(2)) << "a read begins no update";
    ASSERT_TRUE(onLine(BuildBootInit(2)));
    EXPECT_TRUE(server.Updating(2));
    EXPECT_FALSE(server.Updating(5));
    EXPECT_EQ(said.filter(QStringLiteral("unit 2: polling paused for a firmware update through "
                                         "the gateway by client 127.0.0.1:"))
                  .size(),
              1)
        << said.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(onLine(BuildBootErase(2, 0)));
    ASSERT_TRUE(onLine(BuildBootRestart(2)));
    EXPECT_FALSE(server.Updating(2));
    EXPECT_TRUE(said.contains(QStringLiteral("unit 2: polling resumed, the update has restarted it")))
        << said.join(QLatin1Char('\n')).toStdString();

    // Given up after the command that sends it to its bootloader: a read of
    // it keeps the update going, the quiet time after the last request ends it.
    ASSERT_TRUE(onLine(BuildBootInit(2)));
    waitMs(1000);
    ASSERT_TRUE(onLine(BuildBootRead(2, 0, 11)));
    QElapsedTimer sinceLast;
    sinceLast.start();
    waitMs(1000);
    EXPECT_TRUE(server.Updating(2)) << "a request 1 s ago";
    while (server.Updating(2) && sinceLast.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(server.Updating(2));
    EXPECT_GE(sinceLast.elapsed(), 1500);
    EXPECT_EQ(said.filter(QStringLiteral("polling paused")).size(), 2);
    EXPECT_TRUE(said.contains(QStringLiteral("unit 2: polling resumed, no request to it for 1.5 s")))
        << said.join(QLatin1Char('\n')).toStdString();
}
