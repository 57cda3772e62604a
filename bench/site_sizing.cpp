// Prints what a site's gateway spends on its lines: N monitors (one
// kelvra-cli monitor process a line, as the service instances are), each
// polling 4 simulated units of 200 cells behind an RTU-over-TCP converter on
// the loopback at a 1 s period with the fast poll, publishing to one
// mosquitto (Home Assistant discovery on) and serving its metrics; after a
// warm-up, the monitors' CPU (user + system time over the measured run, as a
// share of one core) and resident memory, for N = 1, 4 and 16 (or the
// counts given). The simulated units run in this process and are not
// counted.
//
//   cmake -S . -B build/bench -DKELVRA_BUILD_BENCH=ON && cmake --build build/bench
//   build/bench/bench/kelvra-bench-site [SECONDS [N...]]

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/ProcessFigures.h"
#include "sim/SimTransport.h"

using namespace kelvra;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 30;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty())
        counts = {1, 4, 16};
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);

    std::printf("lines  CPU a line (%% of a core)  CPU all lines  memory a line\n");
    for (const int lines : counts) {
        const int brokerPort = FreeLoopbackPort();
        QProcess broker;
        broker.start(QStringLiteral("mosquitto"),
                     {QStringLiteral("-p"), QString::number(brokerPort)});
        if (!broker.waitForStarted()) {
            std::fprintf(stderr, "cannot start mosquitto\n");
            return 1;
        }
        QThread::msleep(300);
        std::vector<std::unique_ptr<sim::SimTransport>> units;
        std::vector<std::unique_ptr<QProcess>> monitors;
        for (int i = 0; i < lines; ++i) {
            sim::SimTransport::Options options;
            options.listen = "tcp:0";
            auto line = std::make_unique<sim::SimTransport>(
                sim::UnitsOnALine({{1, 200}, {2, 200}, {3, 200}, {4, 200}}), options);
            if (!line->Start()) {
                std::fprintf(stderr, "cannot start the units: %s\n", line->errorText().c_str());
                return 1;
            }
            auto monitor = std::make_unique<QProcess>();
            monitor->setStandardOutputFile(QProcess::nullDevice());
            monitor->setStandardErrorFile(QProcess::nullDevice());
            monitor->start(QStringLiteral(KELVRA_CLI_PATH),
                           {QStringLiteral("monitor"), QStringLiteral("--port"),
                            QString::fromStdString(line->slavePath()), QStringLiteral("--address"),
                            QStringLiteral("1,2,3,4"), QStringLiteral("--period"),
                            QStringLiteral("1"), QStringLiteral("--fast"), QStringLiteral("--mqtt"),
                            QStringLiteral("mqtt://127.0.0.1:%1").arg(brokerPort),
                            QStringLiteral("--mqtt-prefix"), QStringLiteral("line%1").arg(i + 1),
                            QStringLiteral("--ha-discovery"), QStringLiteral("--metrics"),
                            QStringLiteral("127.0.0.1:%1").arg(FreeLoopbackPort())});
            if (!monitor->waitForStarted()) {
                std::fprintf(stderr, "cannot start %s\n", KELVRA_CLI_PATH);
                return 1;
            }
            units.push_back(std::move(line));
            monitors.push_back(std::move(monitor));
        }
        QThread::sleep(5);  // warm-up: connected, announced, polling
        std::vector<long> before;
        for (const auto& m : monitors)
            before.push_back(CpuTicks(m->processId()));
        QThread::sleep(static_cast<unsigned long>(seconds));
        double cpu = 0;
        long memory = 0;
        int running = 0;
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            if (monitors[i]->state() != QProcess::Running) {
                std::fprintf(stderr, "monitor %zu: %s, exit %d\n", i + 1,
                             qPrintable(monitors[i]->errorString()), monitors[i]->exitCode());
                continue;
            }
            ++running;
            cpu += static_cast<double>(CpuTicks(monitors[i]->processId()) - before[i]) /
                   static_cast<double>(ticksPerSecond) / seconds * 100.0;
            memory += ResidentKiB(monitors[i]->processId());
        }
        for (const auto& m : monitors) {
            ::kill(static_cast<pid_t>(m->processId()), SIGTERM);
            m->waitForFinished(10000);
        }
        units.clear();
        broker.terminate();
        broker.waitForFinished(5000);
        if (running != lines) {
            std::fprintf(stderr, "%d of %d monitors ended early\n", lines - running, lines);
            return 1;
        }
        std::printf("%5d  %23.2f %%  %12.1f %%  %10.1f MiB\n", lines, cpu / lines, cpu,
                    static_cast<double>(memory) / lines / 1024.0);
        std::fflush(stdout);
    }
    return 0;
}
