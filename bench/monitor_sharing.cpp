// Prints what an engineer's laptop costs the monitor when it works through
// the monitor's Modbus TCP server: the monitor polls 4 simulated units of
// 200 cells (RTU over TCP on the loopback, answering at the pace of a 115200
// baud line) with the fast poll at a 1 s period; its period is measured from
// its summary lines, first alone, then while a Modbus TCP client reads 125
// registers of unit 1 through it flat out (as the window's fast poll does).
//
//   cmake -S . -B build/bench -DKELVRA_BUILD_BENCH=ON && cmake --build build/bench
//   build/bench/bench/kelvra-bench-sharing [SECONDS]

#include <modbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "sim/SimTransport.h"
#include "support/FreePort.h"

using namespace kelvra;

namespace {

// The mean period over the summary lines said during `seconds`: the summary
// interval divided by the cycles of unit 1 it counts.
double MeanPeriod(QProcess& monitor, int seconds, int summaryEvery) {
    monitor.readAllStandardOutput();
    QElapsedTimer t;
    t.start();
    QString out;
    while (t.elapsed() < seconds * 1000) {
        monitor.waitForReadyRead(200);
        out += QString::fromUtf8(monitor.readAllStandardOutput());
    }
    static const QRegularExpression kCycles(QStringLiteral("unit 1: cycles (\\d+)"));
    double periods = 0;
    int lines = 0;
    for (auto it = kCycles.globalMatch(out); it.hasNext();) {
        const int cycles = it.next().captured(1).toInt();
        if (cycles > 0) {
            periods += static_cast<double>(summaryEvery) / cycles;
            ++lines;
        }
    }
    return lines > 0 ? periods / lines : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 40;
    constexpr int kSummary = 10;

    sim::SimTransport::Options options;
    options.listen = "tcp:0";
    options.pace = true;
    sim::SimTransport line(sim::UnitsOnALine({{1, 200}, {2, 200}, {3, 200}, {4, 200}}), options);
    if (!line.Start()) {
        std::fprintf(stderr, "cannot start the units: %s\n", line.errorText().c_str());
        return 1;
    }
    const int serverPort = FreeLoopbackPort();
    QProcess monitor;
    monitor.setStandardErrorFile(QProcess::nullDevice());
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"),
                   QString::fromStdString(line.slavePath()), QStringLiteral("--address"),
                   QStringLiteral("1,2,3,4"), QStringLiteral("--period"), QStringLiteral("1"),
                   QStringLiteral("--fast"), QStringLiteral("--summary"),
                   QString::number(kSummary), QStringLiteral("--modbus-server"),
                   QStringLiteral("127.0.0.1:%1").arg(serverPort)});
    if (!monitor.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", KELVRA_CLI_PATH);
        return 1;
    }
    QThread::sleep(3);  // warm-up
    const double alone = MeanPeriod(monitor, seconds, kSummary);

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, failed{0};
    std::thread client([&] {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", serverPort);
        modbus_set_slave(ctx, 1);
        modbus_set_response_timeout(ctx, 5, 0);
        if (modbus_connect(ctx) != 0) {
            failed = -1;
        } else {
            std::vector<std::uint16_t> words(125);
            while (!stop)
                (modbus_read_registers(ctx, 0, 125, words.data()) == 125 ? reads : failed)++;
        }
        modbus_close(ctx);
        modbus_free(ctx);
    });
    QThread::sleep(2);
    const long readsBefore = reads;
    const double shared = MeanPeriod(monitor, seconds, kSummary);
    const long served = reads - readsBefore;
    stop = true;
    client.join();
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    monitor.waitForFinished(10000);
    if (failed < 0) {
        std::fprintf(stderr, "the client could not connect to the monitor's server\n");
        return 1;
    }

    // One read of 125 registers at 115200 baud: 8 bytes out, 255 back, ten
    // bits a character.
    const double wireMs = (8 + 255) * 10 * 1000.0 / 115200;
    std::printf("4 units x 200 cells, period 1 s, fast poll, 115200 baud (paced)\n");
    std::printf("  monitor's period alone:              %.3f s\n", alone);
    std::printf("  with a client reading flat out:      %.3f s\n", shared);
    std::printf("  client's reads of 125 registers:     %.1f a second (%ld failed)\n",
                static_cast<double>(served) / seconds, static_cast<long>(failed));
    std::printf("  one such read's wire time:           %.1f ms\n", wireMs);
    return 0;
}
