// Prints the CPU cost of the monitor's exporters for one period of three
// units of 200 cells each, beyond the polling itself: building each unit's
// snapshot, handing it to the MQTT exporter (state message, Home Assistant
// discovery on) and the Prometheus exporter, and one /metrics exposition a
// period (a scrape every period: more than any Prometheus does). The MQTT
// exporter sends to a real mosquitto started on a loopback port, so its
// thread's sending is in the process's CPU time too.
// Build with -DKELVRA_BUILD_BENCH=ON.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <functional>

#include "export/MetricsOutput.h"
#include "export/MqttOutput.h"
#include "export/UnitSnapshot.h"
#include "link/RegisterImages.h"
#include "sim/SimulatedUnit.h"

using namespace kelvra;

namespace {

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kUnits = 3;
    constexpr int kVariants = 50;  // different images a unit, used in turn
    const int periods = argc > 1 ? std::atoi(argv[1]) : 2000;

    // The images a poll would have stored, taken from running units.
    std::vector<std::vector<RegisterImages::Snapshot>> images(kUnits);
    for (int u = 0; u < kUnits; ++u) {
        sim::UnitConfig config;
        config.address = static_cast<std::uint8_t>(u + 1);
        config.cells = 200;
        config.seed = static_cast<std::uint32_t>(u + 11);
        sim::SimulatedUnit unit(config);
        for (int v = 0; v < kVariants; ++v) {
            unit.AdvanceTo(std::chrono::milliseconds(1000 * (v + 1)));
            RegisterImages::Snapshot s{};
            s.monitor = unit.monitor();
            images[u].push_back(s);
        }
    }

    // A real broker on a loopback port.
    QTemporaryDir dir;
    const quint16 brokerPort = FreePort();
    const QString conf = dir.filePath(QStringLiteral("mosquitto.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return 1;
    f.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n")
                .arg(brokerPort)
                .toUtf8());
    f.close();
    QProcess broker;
    broker.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf});
    if (!broker.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start mosquitto\n");
        return 1;
    }
    for (int i = 0; i < 200; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, brokerPort);
        if (s.waitForConnected(100))
            break;
        QThread::msleep(20);
    }

    QString error;
    MqttSettings mqtt;
    mqtt.endpoint.host = QStringLiteral("127.0.0.1");
    mqtt.endpoint.port = brokerPort;
    mqtt.discovery = true;
    mqtt.log = [](const QString&) {};
    auto mqttOut = MqttOutput::Create(mqtt, error);
    ListenAddress where;
    where.port = FreePort();
    auto metricsOut = MetricsOutput::Create(where, 1.0, error);
    if (!mqttOut || !metricsOut) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    for (int i = 0; i < 200 && !mqttOut->connected(); ++i)
        QThread::msleep(20);
    std::vector<MonitorOutput*> outputs{mqttOut.get(), metricsOut.get()};

    AnswerTotals totals{{QStringLiteral("accepted"), 0}};
    auto period = [&](int p) {
        const QDateTime now = QDateTime::currentDateTime();
        for (int u = 0; u < kUnits; ++u) {
            const UnitSnapshot s = MakeUnitSnapshot(u + 1, images[u][p % kVariants], now);
            totals[QStringLiteral("accepted")] += 13;
            for (MonitorOutput* o : outputs) {
                o->GoodCycle(s);
                o->Answers(u + 1, totals);
            }
        }
        return metricsOut->Exposition(now.toUTC()).size();
    };
    // The first period announces the units to Home Assistant: its own cost.
    const double firstStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int u = 1; u <= kUnits; ++u)
        for (MonitorOutput* o : outputs)
            o->Availability(u, true);
    period(0);
    const double firstCost = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - firstStart;
    QThread::msleep(500);  // the announcement leaves the process

    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    qsizetype exposition = 0;
    for (int p = 1; p <= periods; ++p)
        exposition = period(p);
    const double threadCost = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    // Let the MQTT thread send what was handed over, then count its CPU too.
    QThread::msleep(1000);
    const double processCost = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;

    std::printf("periods: %d, 3 units of 200 cells, MQTT (with discovery) and Prometheus on\n",
                periods);
    std::printf("monitor's thread: %.3f ms CPU a period (snapshots, state messages, exposition "
                "of %lld bytes)\n",
                threadCost * 1000.0 / periods, static_cast<long long>(exposition));
    std::printf("whole process:    %.3f ms CPU a period (with the MQTT thread's sending; "
                "target < 2 ms)\n",
                processCost * 1000.0 / periods);
    std::printf("first period (discovery of %d entities): %.1f ms CPU\n", kUnits * (5 + 400 + 40),
                firstCost * 1000.0);
    // Where the monitor thread's time goes, each part alone.
    auto perPeriod = [&](const std::function<void(int)>& part) {
        const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        for (int p = 1; p <= periods; ++p)
            part(p);
        return (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0) * 1000.0 / periods;
    };
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<UnitSnapshot> snaps;
    for (int u = 0; u < kUnits; ++u)
        snaps.push_back(MakeUnitSnapshot(u + 1, images[u][0], now));
    const double snapMs = perPeriod([&](int p) {
        for (int u = 0; u < kUnits; ++u)
            MakeUnitSnapshot(u + 1, images[u][p % kVariants], now);
    });
    const double jsonMs = perPeriod([&](int) {
        for (const UnitSnapshot& s : snaps)
            StateJson(s);
    });
    const double expoMs = perPeriod([&](int) { metricsOut->Exposition(now.toUTC()); });
    std::printf("of which: snapshots %.3f ms, state JSON %.3f ms, exposition %.3f ms\n", snapMs,
                jsonMs, expoMs);
    std::printf("state messages dropped: %llu\n",
                static_cast<unsigned long long>(mqttOut->dropped()));
    mqttOut->Stop();
    outputs.clear();
    mqttOut.reset();
    metricsOut.reset();
    broker.terminate();
    broker.waitForFinished(5000);
    return 0;
}
