// kelvra-cli monitor end to end: three simulated units on one line (16, 24
// and 200 cells), the monitor process polling them with both exporters on,
// a real mosquitto broker, and the monitor's own /metrics endpoint. What the
// broker and a scraper get must be the units' registers, converted; a
// silenced unit goes offline and its gauges leave the exposition.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>

#include "export/ExportFixtures.h"
#include "export/ExportTexts.h"
#include "export/Subscriber.h"
#include "registers/MonitorMap.h"
#include "registers/RegisterValue.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// The units run in this process, frozen, so that their registers can be
// compared with what the monitor publishes.
struct FrozenLine : SimLine {
    FrozenLine() : SimLine(true) {}
};

QByteArray Metric(const QByteArray& exposition, const QByteArray& sample) {
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(sample + ' '))
            return line.mid(sample.size() + 1);
    return {};
}

}  // namespace

TEST(MonitorExport, ThreeUnitsOnALineReachTheBrokerAndTheScraperAsTheirRegisters) {
    FrozenLine line;
    ASSERT_TRUE(line.started);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), QStringLiteral("#"));
    const quint16 metricsPort = FreePort();

    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"), line.path(),
                   QStringLiteral("--address"), QStringLiteral("1,2,5"), QStringLiteral("--fast"),
                   QStringLiteral("--period"), QStringLiteral("0.5"), QStringLiteral("--mqtt"),
                   QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                   QStringLiteral("--mqtt-prefix"), QStringLiteral("site"),
                   QStringLiteral("--ha-discovery"), QStringLiteral("hass"),
                   QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:%1").arg(metricsPort)});
    ASSERT_TRUE(monitor.waitForStarted());

    // Every unit's state message holds its registers converted.
    for (std::size_t i = 0; i < kLineUnits.size(); ++i) {
        const int a = kLineUnits[i].address;
        const int cells = kLineUnits[i].cells;
        SCOPED_TRACE(a);
        const QString state = StateTopic(QStringLiteral("site"), a);
        ASSERT_TRUE(sub.WaitUntil([&] { return !sub.OnLocked(state).empty(); }, 30000));
        const QJsonObject o = QJsonDocument::fromJson(sub.On(state).back().payload).object();
        ExpectStateOfRegisters(o, line.Registers(i), a, cells);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(sub.WaitUntil(
            [&] {
                const auto s = sub.OnLocked(StatusTopic(QStringLiteral("site"), a));
                return !s.empty() && s.back().payload == "online";
            },
            30000));
    }

    // Discovery: a voltage and a temperature sensor for every cell of each
    // unit, and none beyond its cell count.
    ASSERT_TRUE(sub.WaitUntil(
        [&] {
            return !sub.OnLocked(QStringLiteral("hass/sensor/site_5/cell_200_temperature/config"))
                        .empty();
        },
        30000));
    for (const LineUnit& u : kLineUnits) {
        SCOPED_TRACE(u.address);
        for (int k = 1; k <= 200; ++k)
            for (const char* what : {"voltage", "temperature"}) {
                const auto configs = sub.On(QStringLiteral("hass/sensor/site_%1/cell_%2_%3/config")
                                                .arg(u.address)
                                                .arg(k)
                                                .arg(QLatin1String(what)));
                const bool announced = !configs.empty() && !configs.back().payload.isEmpty() &&
                                       QJsonDocument::fromJson(configs.back().payload).isObject();
                EXPECT_EQ(announced, k <= u.cells) << "cell " << k << ' ' << what;
            }
    }

    // Values expire after three of the longest rounds a line of three units
    // can take (the period and each unit's 3 s silence limit), so a silent
    // unit does not make the others' values expire between their states.
    const auto voltage = sub.On(QStringLiteral("hass/sensor/site_1/voltage/config"));
    ASSERT_FALSE(voltage.empty());
    EXPECT_EQ(
        QJsonDocument::fromJson(voltage.back().payload).object().value("expire_after").toInt(),
        29);  // 3 x (0.5 s + 3 x 3 s), rounded up

    // The monitor's own exposition: every cell of the 200-cell unit, none
    // beyond, and each unit up.
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort);
    QByteArray exposition;
    ASSERT_TRUE(WaitFor(
        [&] {
            exposition = HttpGet(url);
            return !Metric(exposition, R"(kelvra_up{address="5"})").isEmpty();
        },
        30000));
    const MonitorImage m5 = line.Registers(2);
    EXPECT_EQ(Metric(exposition, R"(kelvra_cell_voltage_volts{address="5",cell="200"})").toDouble(),
              m5[reg::CellVoltageBase + 199] / 1000.0);
    EXPECT_TRUE(Metric(exposition, R"(kelvra_cell_voltage_volts{address="5",cell="201"})").isEmpty());
    EXPECT_TRUE(Metric(exposition, R"(kelvra_cell_voltage_volts{address="1",cell="17"})").isEmpty());
    for (const char* up : {R"(kelvra_up{address="1"})", R"(kelvra_up{address="2"})",
                           R"(kelvra_up{address="5"})"})
        EXPECT_EQ(Metric(exposition, up), "1") << up;

    // Unit 2 silenced: offline on the broker, not up and without gauges in
    // the exposition, while the others stay up; back when it answers again.
    line.Silence(1, true);
    const QString status2 = StatusTopic(QStringLiteral("site"), 2);
    ASSERT_TRUE(sub.WaitUntil(
        [&] {
            const auto s = sub.OnLocked(status2);
            return !s.empty() && s.back().payload == "offline";
        },
        30000));
    ASSERT_TRUE(WaitFor(
        [&] {
            exposition = HttpGet(url);
            return Metric(exposition, R"(kelvra_up{address="2"})") == "0";
        },
        30000));
    EXPECT_TRUE(Metric(exposition, R"(kelvra_pack_voltage_volts{address="2"})").isEmpty());
    EXPECT_TRUE(Metric(exposition, R"(kelvra_cell_voltage_volts{address="2",cell="1"})").isEmpty());
    EXPECT_EQ(Metric(exposition, R"(kelvra_up{address="1"})"), "1");
    line.Silence(1, false);
    ASSERT_TRUE(sub.WaitUntil(
        [&] {
            const auto s = sub.OnLocked(status2);
            return !s.empty() && s.back().payload == "online";
        },
        30000));

    // A clean stop leaves the gateway offline.
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(15000));
    EXPECT_EQ(monitor.exitCode(), 0);
    const QString gateway = GatewayStatusTopic(QStringLiteral("site"));
    EXPECT_TRUE(sub.WaitUntil([&] {
        const auto s = sub.OnLocked(gateway);
        return !s.empty() && s.back().payload == "offline";
    }));
}

// Two gateways on one broker, sites A and B, each with a unit at address 1
// and its own prefix: two devices in Home Assistant, each with its own
// values and named after its site; the current discovery fields (no
// object_id); the alarm sensors named as the window's alarm grid names them;
// and on a clean stop each unit's status goes offline with its gateway's.
TEST(MonitorExport, TwoSitesOnOneBrokerAreTwoDevices) {
    FrozenLine lineA, lineB;
    ASSERT_TRUE(lineA.started && lineB.started);
    // Site B's battery has run for an hour, so the two report other values.
    lineB.transport->WithUnitAt(0, [](sim::SimulatedUnit& u) {
        u.Freeze(false);
        u.AdvanceTo(std::chrono::hours(1));
        u.Freeze(true);
        return 0;
    });
    ASSERT_NE(lineA.Registers(0)[reg::CellVoltageBase], lineB.Registers(0)[reg::CellVoltageBase]);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), QStringLiteral("#"));

    struct Site {
        QString prefix, name, id;
        FrozenLine* line;
    };
    const Site sites[] = {
        {QStringLiteral("site-a"), QStringLiteral("North"), QStringLiteral("site_a_1"), &lineA},
        {QStringLiteral("site-b"), QStringLiteral("South"), QStringLiteral("site_b_1"), &lineB}};
    std::vector<std::unique_ptr<QProcess>> monitors;
    for (const Site& s : sites) {
        monitors.push_back(std::make_unique<QProcess>());
        monitors.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        monitors.back()->start(
            QStringLiteral(KELVRA_CLI_PATH),
            {QStringLiteral("monitor"), QStringLiteral("--port"), s.line->path(),
             QStringLiteral("--address"), QStringLiteral("1"), QStringLiteral("--fast"),
             QStringLiteral("--period"), QStringLiteral("0.5"), QStringLiteral("--mqtt"),
             QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
             QStringLiteral("--mqtt-prefix"), s.prefix, QStringLiteral("--site"), s.name,
             QStringLiteral("--ha-discovery")});
        ASSERT_TRUE(monitors.back()->waitForStarted());
    }
    for (const Site& s : sites) {
        SCOPED_TRACE(s.prefix.toStdString());
        const QString voltage =
            QStringLiteral("homeassistant/sensor/%1/cell_16_voltage/config").arg(s.id);
        const QString alarm =
            QStringLiteral("homeassistant/binary_sensor/%1/alarm_cov/config").arg(s.id);
        ASSERT_TRUE(sub.WaitUntil(
            [&] { return !sub.OnLocked(voltage).empty() && !sub.OnLocked(alarm).empty(); }, 30000));
        const QJsonObject o = QJsonDocument::fromJson(sub.On(voltage).back().payload).object();
        EXPECT_EQ(o.value("unique_id").toString(), s.id + QStringLiteral("_cell_16_voltage"));
        EXPECT_EQ(o.value("default_entity_id").toString(),
                  QStringLiteral("sensor.") + s.id + QStringLiteral("_cell_16_voltage"));
        EXPECT_EQ(o.value("state_topic").toString(), StateTopic(s.prefix, 1));
        const QJsonObject device = o.value("device").toObject();
        EXPECT_EQ(device.value("identifiers").toArray(), QJsonArray{s.id});
        EXPECT_EQ(device.value("name").toString(), QStringLiteral("Battery 1 (%1)").arg(s.name));
        const QJsonObject a = QJsonDocument::fromJson(sub.On(alarm).back().payload).object();
        EXPECT_EQ(a.value("default_entity_id").toString(),
                  QStringLiteral("binary_sensor.") + s.id + QStringLiteral("_alarm_cov"));
        EXPECT_EQ(a.value("name").toString(),
                  QStringLiteral("Авария: Высокое напряжение элемента (COV)"));
        ASSERT_TRUE(sub.WaitUntil([&] { return !sub.OnLocked(StateTopic(s.prefix, 1)).empty(); }));
        ExpectStateOfRegisters(
            QJsonDocument::fromJson(sub.On(StateTopic(s.prefix, 1)).back().payload).object(),
            s.line->Registers(0), 1, 16);
    }
    for (const Message& m : sub.messages())
        EXPECT_FALSE(m.payload.contains("object_id")) << m.topic.toStdString();

    for (auto& m : monitors) {
        ::kill(static_cast<pid_t>(m->processId()), SIGTERM);
        ASSERT_TRUE(m->waitForFinished(15000));
        EXPECT_EQ(m->exitCode(), 0);
    }
    for (const Site& s : sites)
        for (const QString& topic : {GatewayStatusTopic(s.prefix), StatusTopic(s.prefix, 1)})
            EXPECT_TRUE(sub.WaitUntil([&] {
                const auto on = sub.OnLocked(topic);
                return !on.empty() && on.back().payload == "offline";
            })) << topic.toStdString();
}
