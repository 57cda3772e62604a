// Prints the CPU cost of the monitor's exporters for one period of three
// units of 200 cells each, beyond the polling itself: building each unit's
// snapshot, handing it to the MQTT exporter (state message, Home Assistant
// discovery on) and the Prometheus exporter, the MQTT thread's rendering and
// sending to a real mosquitto started on a loopback port; then one /metrics
// exposition, and the sum of a period and a scrape (a scrape every period
// is more than any Prometheus does). Then the same periods with the bank of
// the three units, the alerts and the energy counters on, and with every
// good cycle written to a real influxd as well (Debian's influxdb package).
// Last, the monitor as a whole: two kelvra-cli monitor processes side by
// side, each polling its own three simulated units of 200 cells, one with
// the bank on, their CPU over the same stretch of time.
// Build with -DKELVRA_BUILD_BENCH=ON.
//
//   build/bench/bench/kelvra-bench-export [PERIODS [SECONDS]]

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include "bank/Bank.h"
#include "bench/ProcessFigures.h"
#include "export/Alerts.h"
#include "export/Energy.h"
#include "export/InfluxOutput.h"
#include "export/MetricsOutput.h"
#include "export/MqttOutput.h"
#include "export/SiteTexts.h"
#include "export/UnitSnapshot.h"
#include "link/RegisterImages.h"
#include "registers/MonitorMap.h"
#include "sim/SimTransport.h"
#include "sim/SimulatedUnit.h"

using namespace kelvra;

namespace {

double CpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

quint16 FreePort() {
    return static_cast<quint16>(FreeLoopbackPort());
}

// The CPU time of every thread of a running process so far, in seconds, to
// the nanosecond (the first field of each /proc/PID/task/TID/schedstat);
// -1 when the process is gone.
double ProcessRunSeconds(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    double sum = 0;
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            sum += f.readAll().split(' ').value(0).toDouble() * 1e-9;
    }
    return sum;
}

// influxd with its data in `dir`, its HTTP API on a free loopback port, and
// the database "kelvra" made; the port, or 0 when it would not start.
quint16 StartInfluxd(QProcess& influxd, const QTemporaryDir& dir) {
    const quint16 port = FreePort();
    quint16 rpc = FreePort();
    while (rpc == port)
        rpc = FreePort();
    const QString conf = dir.filePath(QStringLiteral("influxdb.conf"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    f.write(QStringLiteral("reporting-disabled = true\n"
                           "bind-address = \"127.0.0.1:%1\"\n"
                           "[meta]\n  dir = \"%2/meta\"\n"
                           "[data]\n  dir = \"%2/data\"\n  wal-dir = \"%2/wal\"\n"
                           "  query-log-enabled = false\n"
                           "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:%3\"\n"
                           "  log-enabled = false\n"
                           "[monitor]\n  store-enabled = false\n")
                .arg(rpc)
                .arg(dir.path())
                .arg(port)
                .toUtf8());
    f.close();
    influxd.setProcessChannelMode(QProcess::MergedChannels);
    influxd.start(QStringLiteral("/usr/bin/influxd"), {QStringLiteral("-config"), conf});
    if (!influxd.waitForStarted(10000))
        return 0;
    for (int i = 0; i < 500; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(100)) {
            s.write("POST /query?q=CREATE%20DATABASE%20kelvra HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
            QByteArray answer;
            while (s.waitForReadyRead(5000))
                answer += s.readAll();
            if (answer.startsWith("HTTP/1.1 200"))
                return port;
        }
        QThread::msleep(20);
    }
    return 0;
}

// The monitor as a whole, the polling included: two kelvra-cli monitor
// processes at once, each polling its own three simulated units of 200 cells
// behind an RTU-over-TCP converter on the loopback every second with the
// fast poll, both publishing to the broker (Home Assistant discovery on),
// serving their metrics and keeping their data logs; one of them with the
// bank on. Side by side, so that the machine's moods weigh on both alike.
// Their CPU over `seconds` after a warm-up, added to `alone` and `bank`.
bool RunMonitorPair(quint16 brokerPort, int seconds, int withBank, double& alone, double& bank) {
    QTemporaryDir logs;
    std::vector<std::unique_ptr<sim::SimTransport>> lines;
    std::vector<std::unique_ptr<QProcess>> monitors;
    for (int i = 0; i < 2; ++i) {
        sim::SimTransport::Options options;
        options.listen = "tcp:0";
        auto line = std::make_unique<sim::SimTransport>(
            sim::UnitsOnALine({{1, 200}, {2, 200}, {3, 200}}), options);
        if (!line->Start()) {
            std::fprintf(stderr, "cannot start the units: %s\n", line->errorText().c_str());
            return false;
        }
        const QString log = logs.filePath(QString::number(i));
        QDir().mkpath(log);
        QStringList args{QStringLiteral("monitor"),
                         QStringLiteral("--port"),
                         QString::fromStdString(line->slavePath()),
                         QStringLiteral("--address"),
                         QStringLiteral("1,2,3"),
                         QStringLiteral("--period"),
                         QStringLiteral("1"),
                         QStringLiteral("--fast"),
                         QStringLiteral("--log"),
                         log,
                         QStringLiteral("--mqtt"),
                         QStringLiteral("mqtt://127.0.0.1:%1").arg(brokerPort),
                         QStringLiteral("--mqtt-prefix"),
                         QStringLiteral("line%1").arg(i + 1),
                         QStringLiteral("--ha-discovery"),
                         QStringLiteral("--metrics"),
                         QStringLiteral("127.0.0.1:%1").arg(FreePort())};
        if (i == withBank)
            args << QStringLiteral("--bank") << QStringLiteral("parallel");
        auto monitor = std::make_unique<QProcess>();
        monitor->setStandardOutputFile(QProcess::nullDevice());
        monitor->setStandardErrorFile(QProcess::nullDevice());
        monitor->start(QStringLiteral(KELVRA_CLI_PATH), args);
        if (!monitor->waitForStarted()) {
            std::fprintf(stderr, "cannot start %s\n", KELVRA_CLI_PATH);
            return false;
        }
        lines.push_back(std::move(line));
        monitors.push_back(std::move(monitor));
    }
    QThread::sleep(5);  // warm-up: connected, announced, polling
    double before[2], after[2];
    for (int i = 0; i < 2; ++i)
        before[i] = ProcessRunSeconds(monitors[static_cast<std::size_t>(i)]->processId());
    QThread::sleep(static_cast<unsigned long>(seconds));
    for (int i = 0; i < 2; ++i)
        after[i] = ProcessRunSeconds(monitors[static_cast<std::size_t>(i)]->processId());
    for (const auto& m : monitors) {
        ::kill(static_cast<pid_t>(m->processId()), SIGTERM);
        m->waitForFinished(10000);
    }
    if (before[0] < 0 || before[1] < 0 || after[0] < 0 || after[1] < 0) {
        std::fprintf(stderr, "a monitor ended early\n");
        return false;
    }
    for (int i = 0; i < 2; ++i)
        (i == withBank ? bank : alone) += after[i] - before[i];
    return true;
}

// The pair in turns of 30 s (`seconds` in all), the bank on the other
// process each turn, so that neither process's place counts for the bank.
bool CompareWholeMonitors(quint16 brokerPort, int seconds) {
    const int turns = std::max(2, seconds / 30 / 2 * 2);
    const int turn = std::max(5, seconds / turns);
    double alone = 0, bank = 0;
    for (int t = 0; t < turns; ++t)
        if (!RunMonitorPair(brokerPort, turn, t % 2, alone, bank))
            return false;
    alone *= 1000.0 / (turns * turn);
    bank *= 1000.0 / (turns * turn);
    std::printf("the monitor as a whole (kelvra-cli monitor, 3 units of 200 cells, period 1 s, "
                "fast poll, MQTT with discovery, metrics, data logs; two at once, %d turns of "
                "%d s):\n",
                turns, turn);
    std::printf("units alone:       %.2f ms CPU a period\n", alone);
    std::printf("with the bank on:  %.2f ms CPU a period (%+.1f %%)\n", bank,
                (bank / alone - 1) * 100.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kUnits = 3;
    constexpr int kVariants = 50;  // different images a unit, used in turn
    const int periods = argc > 1 ? std::atoi(argv[1]) : 400;
    const int wholeSeconds = argc > 2 ? std::max(10, std::atoi(argv[2])) : 120;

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
    auto period = [&](int p) {  // the monitor's calls after each unit's turn
        const QDateTime now = QDateTime::currentDateTime();
        for (int u = 0; u < kUnits; ++u) {
            const UnitSnapshot s = MakeUnitSnapshot(u + 1, images[u][p % kVariants], now);
            totals[QStringLiteral("accepted")] += 13;
            for (MonitorOutput* o : outputs) {
                o->GoodCycle(s);
                o->Answers(u + 1, totals);
            }
        }
    };
    // The first period announces the units to Home Assistant: its own cost,
    // the MQTT thread's rendering and sending of the configs included.
    const double firstStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int u = 1; u <= kUnits; ++u)
        for (MonitorOutput* o : outputs)
            o->Availability(u, true);
    period(0);
    QThread::msleep(1000);
    const double firstCost = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - firstStart;

    // The exporters with nothing to do (the MQTT client's loop, the server).
    const double idleStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QThread::msleep(1000);
    const double idlePerSecond = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - idleStart;

    // Periods of 50 ms, so that the MQTT thread sends every state message
    // (a back-to-back run would only measure the replacing of unsent ones).
    const std::uint64_t droppedBefore = mqttOut->dropped();
    const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    auto next = std::chrono::steady_clock::now();
    for (int p = 1; p <= periods; ++p) {
        period(p);
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
    }
    const double threadCost = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    QThread::msleep(200);  // the last messages leave
    const double processCost = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double seconds = periods * 0.05 + 0.2;

    std::printf("periods: %d of 50 ms, 3 units of 200 cells, MQTT (with discovery) and "
                "Prometheus on\n",
                periods);
    // One scrape's exposition, as the server's thread renders it.
    const double scrapeStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    qsizetype exposition = 0;
    for (int p = 0; p < periods; ++p)
        exposition = metricsOut->Exposition(QDateTime::currentDateTimeUtc()).size();
    const double scrapeMs = (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - scrapeStart) * 1000.0 / periods;
    const double periodMs = (processCost - idlePerSecond * seconds) * 1000.0 / periods;
    std::printf("monitor's thread: %.3f ms CPU a period (snapshots, handing them over)\n",
                threadCost * 1000.0 / periods);
    std::printf("whole process:    %.3f ms CPU a period (with the MQTT thread's rendering and "
                "sending)\n",
                periodMs);
    std::printf("one scrape:       %.3f ms CPU (exposition of %lld bytes)\n", scrapeMs,
                static_cast<long long>(exposition));
    std::printf("a period with a scrape in it: %.3f ms CPU (target < 2 ms)\n", periodMs + scrapeMs);
    std::printf("idle exporters:   %.3f ms CPU a second (left out above)\n",
                idlePerSecond * 1000.0);
    std::printf("first period (discovery of %d entities sent): %.1f ms CPU\n",
                kUnits * (5 + 400 + 40), (firstCost - idlePerSecond) * 1000.0);
    std::printf("state messages dropped while measuring: %llu\n",
                static_cast<unsigned long long>(mqttOut->dropped() - droppedBefore));

    // The same periods with the site's additions on: the bank of the three
    // units handed to both exporters, the alerts fed each unit's good cycle
    // with its cells' status words (every alarm and warning of the unit
    // raised or cleared as it goes, an operator's limit on each of the four
    // quantities), and each unit's energy counter.
    AlertSettings alertSettings;
    alertSettings.cellSpreadMv = 50;
    alertSettings.cellHighV = 3.6;
    alertSettings.cellLowV = 2.9;
    alertSettings.tempHighC = 45;
    Alerts alerts(alertSettings);
    std::vector<EnergyCounter> energy(kUnits, EnergyCounter(std::chrono::seconds(3)));
    const auto start = std::chrono::steady_clock::now();
    auto sitePeriod = [&](int p, bool withBank, bool withAlerts) {
        const QDateTime now = QDateTime::currentDateTime();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::vector<UnitSnapshot> present;
        for (int u = 0; u < kUnits; ++u) {
            const MonitorImage& monitor = images[u][p % kVariants].monitor;
            UnitSnapshot s = MakeUnitSnapshot(u + 1, images[u][p % kVariants], now);
            totals[QStringLiteral("accepted")] += 13;
            for (MonitorOutput* o : outputs) {
                o->GoodCycle(s);
                o->Answers(u + 1, totals);
            }
            if (withAlerts) {
                std::vector<std::uint16_t> status;
                for (int k = 1; k <= static_cast<int>(s.cellVoltages.size()); ++k)
                    status.push_back(CellStatusWord(monitor, k));
                for (const AlertEvent& e : alerts.GoodCycle(s, {elapsed, now}, status))
                    for (MonitorOutput* o : outputs)
                        o->Alert(e, {});
                energy[static_cast<std::size_t>(u)].Sample(elapsed, s.power);
                for (MonitorOutput* o : outputs)
                    o->Energy(u + 1, energy[static_cast<std::size_t>(u)].totals());
            }
            present.push_back(std::move(s));
        }
        if (!withBank)
            return;
        const Bank bank = MakeBank(present, {1, 2, 3}, BankJoin::Parallel);
        for (MonitorOutput* o : outputs)
            o->BankState(bank);
    };
    sitePeriod(0, true, true);  // the bank's and the energy's discovery
    QThread::msleep(1000);
    // CPU a period, the monitor's thread's and the whole process's (less the
    // idle exporters), over a run of periods of 50 ms.
    struct Cost {
        double thread = 0;
        double process = 0;
        double seconds = 0;  // the time the runs took, for the idle cost
        int periods = 0;
        double ThreadMs() const { return thread * 1000.0 / periods; }
        double ProcessMs(double idle) const {
            return (process - idle * seconds) * 1000.0 / periods;
        }
    };
    auto run = [&](int count, bool withBank, bool withAlerts, Cost& cost) {
        const double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double threadStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        auto next = std::chrono::steady_clock::now();
        for (int p = 1; p <= count; ++p) {
            sitePeriod(p, withBank, withAlerts);
            next += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(next);
        }
        cost.thread += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
        QThread::msleep(200);
        cost.process += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        cost.periods += count;
        cost.seconds += count * 0.05 + 0.2;
    };
    // The units alone and with the bank on, taken in turns, so that the
    // machine's slow drifts weigh on both alike.
    constexpr int kRounds = 5;
    Cost alone, withBank;
    for (int r = 0; r < kRounds; ++r) {
        run(periods / kRounds, false, false, alone);
        run(periods / kRounds, true, false, withBank);
    }
    const double aloneMs = alone.ProcessMs(idlePerSecond);
    auto say = [&](const char* what, const Cost& cost) {
        const double ms = cost.ProcessMs(idlePerSecond);
        std::printf("%s monitor's thread %.3f ms, whole process %.3f ms CPU a period (%+.1f %% "
                    "against the units alone)\n",
                    what, cost.ThreadMs(), ms, (ms / aloneMs - 1) * 100.0);
    };
    std::printf("the same units alone and with the bank on, in %d turns of %d periods:\n",
                kRounds, periods / kRounds);
    std::printf("units alone:       monitor's thread %.3f ms, whole process %.3f ms CPU a period\n",
                alone.ThreadMs(), aloneMs);
    say("with the bank on: ", withBank);
    Cost site;
    run(periods, true, true, site);
    say("bank, alerts and energy on:", site);

    // And every good cycle written to a real influxd as well, a batch each
    // period (its thread's rendering and sending counted in the process).
    QTemporaryDir influxDir;
    QProcess influxd;
    const quint16 influxPort = StartInfluxd(influxd, influxDir);
    if (influxPort == 0) {
        std::printf("with InfluxDB as well: influxd would not start (%s)\n",
                    influxd.readAll().constData());
    } else {
        InfluxSettings influx;
        influx.url = QUrl(QStringLiteral("http://127.0.0.1:%1/write?db=kelvra").arg(influxPort));
        influx.site = QStringLiteral("bench");
        influx.periodSeconds = 0.05;
        auto influxOut = std::make_unique<InfluxOutput>(influx);
        outputs.push_back(influxOut.get());
        sitePeriod(0, true, true);
        QThread::msleep(1000);
        Cost all;
        run(periods, true, true, all);
        say("... and InfluxDB as well:", all);
        QThread::msleep(500);
        std::printf("points written to influxd: %llu, kept: %zu, dropped: %llu\n",
                    static_cast<unsigned long long>(influxOut->Written()), influxOut->Buffered(),
                    static_cast<unsigned long long>(influxOut->Dropped()));
        outputs.pop_back();
        influxOut->Stop();
        influxOut.reset();
        influxd.terminate();
        influxd.waitForFinished(10000);
    }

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
    const Bank bank = MakeBank(snaps, {1, 2, 3}, BankJoin::Parallel);
    const double makeBankMs =
        perPeriod([&](int) { MakeBank(snaps, {1, 2, 3}, BankJoin::Parallel); });
    const double mqttBankMs = perPeriod([&](int) { mqttOut->BankState(bank); });
    const double metricsBankMs = perPeriod([&](int) { metricsOut->BankState(bank); });
    const double bankJsonMs = perPeriod([&](int) { BankJson(bank); });
    const double weakestMs =
        perPeriod([&](int) { BankAttributesJson(bank, WeakestCells(snaps, 5)); });
    std::printf("the bank: made %.3f ms, to MQTT %.3f ms, to the metrics %.3f ms; on the MQTT "
                "thread its JSON %.3f ms, its weakest cells' %.3f ms\n",
                makeBankMs, mqttBankMs, metricsBankMs, bankJsonMs, weakestMs);
    mqttOut->Stop();
    outputs.clear();
    mqttOut.reset();
    metricsOut.reset();
    const bool whole = CompareWholeMonitors(brokerPort, wholeSeconds);
    broker.terminate();
    broker.waitForFinished(5000);
    return whole ? 0 : 1;
}
