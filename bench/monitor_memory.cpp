// Prints the memory of kelvra-cli monitor over a long run: the resident set
// of the monitor process every 1,000 cycles up to 10,000 (or
// `kelvra-bench-monitor-memory STEP LAST UNITS`) against fast simulated units
// (three by default: 16, 24 and 200 cells) on a pseudo-terminal, polled with
// the fast poll as often as the line allows, each unit with its data log.
// The target is no growth after the first step. A cycle asks every unit its
// six blocks, each after the fast poll's 20 ms of quiet line, so 10,000
// cycles of three units take about an hour; one unit, a third of that.
// Build with -DKELVRA_BUILD_BENCH=ON.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>

#include "bench/ProcessFigures.h"
#include "sim/SimTransport.h"

using namespace kelvra;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long step = argc > 1 ? std::max(1L, std::atol(argv[1])) : 1000;
    const long last = argc > 2 ? std::atol(argv[2]) : 10000;
    const int unitCount = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 3) : 3;

    std::vector<sim::UnitConfig> configs = sim::UnitsOnALine({{3, 200}, {1, 16}, {2, 24}});
    configs.resize(static_cast<std::size_t>(unitCount));
    sim::SimTransport::Options options;
    options.turnaround = sim::milliseconds{0};
    sim::SimTransport line(configs, options);
    if (!line.Start()) {
        std::fprintf(stderr, "cannot start the simulated units: %s\n", line.errorText().c_str());
        return 1;
    }
    QStringList addresses;
    for (const sim::UnitConfig& c : configs)
        addresses << QString::number(c.address);
    QTemporaryDir logs;
    QProcess monitor;
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"),
                   QString::fromStdString(line.slavePath()), QStringLiteral("--address"),
                   addresses.join(QLatin1Char(',')), QStringLiteral("--period"),
                   QStringLiteral("0.001"), QStringLiteral("--fast"), QStringLiteral("--summary"),
                   QStringLiteral("1"), QStringLiteral("--log"), logs.path()});
    if (!monitor.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", KELVRA_CLI_PATH);
        return 1;
    }
    std::printf("%d unit(s) (%s), fast poll, data logs on; resident set of the monitor:\n",
                unitCount, qPrintable(addresses.join(QStringLiteral(", "))));
    std::fflush(stdout);
    // The summary lines count the cycles since the line before; the first
    // unit takes part in every cycle.
    const QRegularExpression cyclesOfFirst(
        QStringLiteral("unit %1: cycles (\\d+), good (\\d+)").arg(configs.front().address));
    long cycles = 0, good = 0, next = step, firstKiB = -1, lastKiB = -1, firstCycles = 0;
    QElapsedTimer timer;
    timer.start();
    QByteArray pending;
    while (cycles < last && monitor.state() == QProcess::Running) {
        monitor.waitForReadyRead(200);
        pending += monitor.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString text = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QRegularExpressionMatch m = cyclesOfFirst.match(text);
            if (!m.hasMatch())
                continue;
            cycles += m.captured(1).toLong();
            good += m.captured(2).toLong();
            if (cycles < next)
                continue;
            lastKiB = ResidentKiB(monitor.processId());
            if (firstKiB < 0) {
                firstKiB = lastKiB;
                firstCycles = cycles;
            }
            std::printf("after %6ld cycles (%ld good, %.0f s): %ld KiB\n", cycles, good,
                        static_cast<double>(timer.elapsed()) / 1000.0, lastKiB);
            std::fflush(stdout);
            while (next <= cycles)
                next += step;
        }
    }
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    monitor.waitForFinished(10000);
    line.Stop();
    if (firstKiB < 0 || cycles < last) {
        std::fprintf(stderr, "the monitor ended early: %s\n",
                     monitor.readAllStandardError().constData());
        return 1;
    }
    std::printf("growth from %ld to %ld cycles: %ld KiB\n", firstCycles, cycles,
                lastKiB - firstKiB);
    return 0;
}
