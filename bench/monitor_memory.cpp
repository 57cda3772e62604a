// Prints the memory of kelvra-cli monitor over a long run: the resident set
// of the monitor process after 1,000 and after 10,000 cycles (or the counts
// given as arguments) against three fast simulated units (16, 24 and 200
// cells) on a pseudo-terminal, polled with the fast poll as often as the
// line allows, each unit with its data log. The target is no growth between
// the two. Build with -DKELVRA_BUILD_BENCH=ON.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>

#include "sim/SimTransport.h"

using namespace kelvra;

namespace {

// The process's resident set, KiB (VmRSS of /proc/PID/status); -1 unknown.
long ResidentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long first = argc > 1 ? std::atol(argv[1]) : 1000;
    const long second = argc > 2 ? std::atol(argv[2]) : 10000;

    std::vector<sim::UnitConfig> configs;
    for (const auto& [address, cells] : {std::pair{1, 16}, {2, 24}, {3, 200}}) {
        sim::UnitConfig c;
        c.address = static_cast<std::uint8_t>(address);
        c.cells = cells;
        c.seed = static_cast<std::uint32_t>(address);
        configs.push_back(c);
    }
    sim::SimTransport::Options options;
    options.turnaround = sim::milliseconds{0};
    sim::SimTransport line(configs, options);
    if (!line.Start()) {
        std::fprintf(stderr, "cannot start the simulated units: %s\n", line.errorText().c_str());
        return 1;
    }
    QTemporaryDir logs;
    QProcess monitor;
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"),
                   QString::fromStdString(line.slavePath()), QStringLiteral("--address"),
                   QStringLiteral("1,2,3"), QStringLiteral("--period"), QStringLiteral("0.001"),
                   QStringLiteral("--fast"), QStringLiteral("--summary"), QStringLiteral("1"),
                   QStringLiteral("--log"), logs.path()});
    if (!monitor.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", KELVRA_CLI_PATH);
        return 1;
    }
    // The summary lines count the cycles since the line before.
    const QRegularExpression cyclesOfUnit1(QStringLiteral("unit 1: cycles (\\d+), good (\\d+)"));
    long cycles = 0, good = 0;
    long atFirst = -1, atSecond = -1;
    long cyclesAtFirst = 0;
    QElapsedTimer timer;
    timer.start();
    qint64 firstMs = 0;
    QByteArray pending;
    while (atSecond < 0 && monitor.state() == QProcess::Running) {
        monitor.waitForReadyRead(200);
        pending += monitor.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString text = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            const QRegularExpressionMatch m = cyclesOfUnit1.match(text);
            if (!m.hasMatch())
                continue;
            cycles += m.captured(1).toLong();
            good += m.captured(2).toLong();
            if (atFirst < 0 && cycles >= first) {
                atFirst = ResidentKiB(monitor.processId());
                cyclesAtFirst = cycles;
                firstMs = timer.elapsed();
            } else if (atFirst >= 0 && cycles >= second) {
                atSecond = ResidentKiB(monitor.processId());
            }
        }
    }
    const qint64 totalMs = timer.elapsed();
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    monitor.waitForFinished(10000);
    line.Stop();
    if (atFirst < 0 || atSecond < 0) {
        std::fprintf(stderr, "the monitor ended early: %s\n",
                     monitor.readAllStandardError().constData());
        return 1;
    }
    std::printf("three units (16, 24, 200 cells), fast poll, data logs on; %ld of %ld cycles good\n",
                good, cycles);
    std::printf("monitor resident set after %ld cycles: %ld KiB (%.1f s)\n", cyclesAtFirst, atFirst,
                static_cast<double>(firstMs) / 1000.0);
    std::printf("monitor resident set after %ld cycles: %ld KiB (%.1f s)\n", cycles, atSecond,
                static_cast<double>(totalMs) / 1000.0);
    std::printf("growth: %ld KiB (%.3f KiB a cycle)\n", atSecond - atFirst,
                static_cast<double>(atSecond - atFirst) / static_cast<double>(cycles - cyclesAtFirst));
    return 0;
}
