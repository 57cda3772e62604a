// The monitor's alerts end to end on loopback: a simulated unit whose
// over-voltage limit is lowered under its cells raises the alarm COV, the
// monitor says it to a local webhook (one POST when raised, one when
// cleared), to a receiver that never answers (the poll goes on meanwhile),
// and to Home Assistant through a real mosquitto: the unit's and the bank's
// problem sensors, announced and set. And the energy counters: integrated by
// the monitor, published to Home Assistant and Prometheus, and kept across a
// restart.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>
#include <csignal>
#include <map>
#include <memory>

#include "export/ExportFixtures.h"
#include "export/ExportTexts.h"
#include "export/SiteTexts.h"
#include "export/Subscriber.h"
#include "sim/SimTransport.h"
#include "support/SimLine.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// A webhook on loopback: takes each POST's body and answers 200.
class Webhook {
public:
    Webhook() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                buffers_[s];
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, [this, s] {
                    buffers_.erase(s);
                    s->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    std::vector<QJsonObject> bodies;

private:
    void Read(QTcpSocket* s) {
        QByteArray& b = buffers_[s];
        b += s->readAll();
        for (;;) {
            const qsizetype end = b.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray& line : b.left(end).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            if (b.size() < end + 4 + length)
                return;
            bodies.push_back(QJsonDocument::fromJson(b.mid(end + 4, length)).object());
            b.remove(0, end + 4 + length);
            s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    }
    // Before the server: its sockets, deleted with it, leave their buffers.
    std::map<QTcpSocket*, QByteArray> buffers_;
    QTcpServer server_;
};

std::vector<QJsonObject> Covs(const std::vector<QJsonObject>& bodies, const char* state) {
    std::vector<QJsonObject> out;
    for (const QJsonObject& o : bodies)
        if (o.value("alert").toString() == QStringLiteral("COV") &&
            o.value("level").toString() == QStringLiteral("alarm") &&
            o.value("state").toString() == QLatin1String(state))
            out.push_back(o);
    return out;
}

// The problem sensor's last state on `topic`, in a WaitUntil's condition
// (the subscriber's lock held).
QJsonObject Last(Subscriber& sub, const QString& topic) {
    const auto on = sub.OnLocked(topic);
    return on.empty() ? QJsonObject() : QJsonDocument::fromJson(on.back().payload).object();
}

bool HasCov(const QJsonObject& problem) {
    for (const QJsonValue& a : problem.value("alerts").toArray())
        if (a.toObject().value("alert").toString() == QStringLiteral("COV") &&
            a.toObject().value("level").toString() == QStringLiteral("alarm"))
            return true;
    return false;
}

}  // namespace

TEST(AlertsMonitor, AnAlarmReachesTheWebhookAndHomeAssistantWhileASilentReceiverWaits) {
    SimLine line(false);  // the models run: their alarms follow their settings
    ASSERT_TRUE(line.started);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), QStringLiteral("#"));
    Webhook hook;
    // Takes connections and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(
        QStringLiteral(KELVRA_CLI_PATH),
        {QStringLiteral("monitor"), QStringLiteral("--port"), line.path(),
         QStringLiteral("--address"), QStringLiteral("1"), QStringLiteral("--fast"),
         QStringLiteral("--period"), QStringLiteral("0.5"), QStringLiteral("--mqtt"),
         QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), QStringLiteral("--mqtt-prefix"),
         QStringLiteral("site"), QStringLiteral("--ha-discovery"), QStringLiteral("hass"),
         QStringLiteral("--site"), QStringLiteral("North"), QStringLiteral("--bank"),
         QStringLiteral("parallel"), QStringLiteral("--alert-clear"), QStringLiteral("1"),
         QStringLiteral("--notify"), QStringLiteral("http://127.0.0.1:%1/never").arg(silent.serverPort()),
         QStringLiteral("--notify"), QStringLiteral("http://127.0.0.1:%1/hook").arg(hook.port())});
    ASSERT_TRUE(monitor.waitForStarted());

    // The problem sensors are announced, and say no problem at first.
    const QString unitConfig = QStringLiteral("hass/binary_sensor/site_1/problem/config");
    const QString bankConfig = QStringLiteral("hass/binary_sensor/site_bank/problem/config");
    const QString unitProblem = ProblemTopic(QStringLiteral("site"), 1);
    const QString bankProblem = BankProblemTopic(QStringLiteral("site"));
    ASSERT_TRUE(sub.WaitUntil(
        [&] {
            return !sub.OnLocked(unitConfig).empty() && !sub.OnLocked(bankConfig).empty() &&
                   !sub.OnLocked(unitProblem).empty() && !sub.OnLocked(bankProblem).empty();
        },
        30000));
    const QJsonObject config = QJsonDocument::fromJson(sub.On(unitConfig).back().payload).object();
    EXPECT_EQ(config.value("device_class").toString(), QStringLiteral("problem"));
    EXPECT_EQ(config.value("state_topic").toString(), unitProblem);
    EXPECT_EQ(config.value("json_attributes_topic").toString(), unitProblem);
    EXPECT_EQ(config.value("device").toObject().value("identifiers").toArray(),
              QJsonArray{QStringLiteral("site_1")});
    const QJsonObject bank = QJsonDocument::fromJson(sub.On(bankConfig).back().payload).object();
    EXPECT_EQ(bank.value("device").toObject().value("name").toString(),
              QStringLiteral("Bank (North)"));
    EXPECT_EQ(bank.value("state_topic").toString(), bankProblem);
    // The bank's own device: available while its unit is present, its
    // lowest cell naming the weakest cells.
    const QString cellMin = QStringLiteral("hass/sensor/site_bank/cell_min/config");
    const QString bankStatus = BankStatusTopic(QStringLiteral("site"));
    const QString attributes = BankAttributesTopic(QStringLiteral("site"));
    ASSERT_TRUE(sub.WaitUntil(
        [&] {
            const auto status = sub.OnLocked(bankStatus);
            return !sub.OnLocked(cellMin).empty() && !status.empty() &&
                   status.back().payload == "online" &&
                   Last(sub, attributes).value("weakest_cells").toArray().size() == 5;
        },
        30000));
    const QJsonObject minConfig = QJsonDocument::fromJson(sub.On(cellMin).back().payload).object();
    EXPECT_EQ(minConfig.value("json_attributes_topic").toString(), attributes);
    EXPECT_EQ(minConfig.value("device").toObject().value("name").toString(),
              QStringLiteral("Bank (North)"));
    EXPECT_TRUE(QJsonDocument::fromJson(sub.On(attributes).back().payload)
                    .object()
                    .value("weakest_cells")
                    .toArray()
                    .at(0)
                    .toString()
                    .contains(QStringLiteral(", unit 1, cell ")));
    EXPECT_FALSE(QJsonDocument::fromJson(sub.On(unitProblem).front().payload)
                     .object()
                     .value("problem")
                     .toBool());

    // Unit 1's over-voltage limit under its cells, at once: the alarm COV.
    std::array<std::uint16_t, 3> kept{};
    line.transport->WithUnitAt(0, [&](sim::SimulatedUnit& u) {
        AlarmSettingsImage& a = u.alarmSettingsForTest();
        kept = {a[0], a[1], a[2]};
        a[0] = 1000;  // COV_Threshold, mV
        a[1] = 900;   // COV_Recovery
        a[2] = 0;     // COV_Delay, s
        return 0;
    });
    ASSERT_TRUE(WaitFor([&] { return !Covs(hook.bodies, "raised").empty(); }, 30000));
    const QJsonObject raised = Covs(hook.bodies, "raised").front();
    EXPECT_EQ(raised.value("site").toString(), QStringLiteral("North"));
    EXPECT_EQ(raised.value("unit").toInt(), 1);
    EXPECT_EQ(raised.value("level").toString(), QStringLiteral("alarm"));
    QJsonArray all;
    for (int k = 1; k <= 16; ++k)
        all.append(k);
    EXPECT_EQ(raised.value("cells").toArray(), all) << "every cell is above 1 V";
    EXPECT_TRUE(raised.value("value").isDouble());
    EXPECT_TRUE(raised.value("limit").isNull());
    EXPECT_FALSE(raised.value("time").toString().isEmpty());
    ASSERT_TRUE(sub.WaitUntil([&] { return HasCov(Last(sub, unitProblem)); }));
    EXPECT_TRUE(QJsonDocument::fromJson(sub.On(unitProblem).back().payload)
                    .object()
                    .value("problem")
                    .toBool());
    ASSERT_TRUE(sub.WaitUntil([&] { return HasCov(Last(sub, bankProblem)); }));

    // The receiver that never answers holds nothing up: the unit's states
    // keep coming, cycle after cycle.
    const std::size_t states = sub.On(StateTopic(QStringLiteral("site"), 1)).size();
    ASSERT_TRUE(sub.WaitUntil(
        [&] { return sub.OnLocked(StateTopic(QStringLiteral("site"), 1)).size() >= states + 6; },
        30000));

    // The limit back: cleared once, and the sensors say no problem again.
    line.transport->WithUnitAt(0, [&](sim::SimulatedUnit& u) {
        AlarmSettingsImage& a = u.alarmSettingsForTest();
        a[0] = kept[0];
        a[1] = kept[1];
        a[2] = kept[2];
        return 0;
    });
    ASSERT_TRUE(WaitFor([&] { return !Covs(hook.bodies, "cleared").empty(); }, 30000));
    ASSERT_TRUE(sub.WaitUntil([&] { return !HasCov(Last(sub, unitProblem)); }));
    ASSERT_TRUE(sub.WaitUntil([&] { return !HasCov(Last(sub, bankProblem)); }));

    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(15000));
    EXPECT_EQ(monitor.exitCode(), 0);
    const QString out = QString::fromUtf8(monitor.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QStringLiteral("unit 1: alarm COV raised, cells 1, 2, 3")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("unit 1: alarm COV cleared"))) << out.toStdString();
    // One POST each way: nothing raised again while it lasted.
    EXPECT_EQ(Covs(hook.bodies, "raised").size(), 1u);
    EXPECT_EQ(Covs(hook.bodies, "cleared").size(), 1u);
    EXPECT_TRUE(Covs(hook.bodies, "repeated").empty());
}

namespace {

double Sample(const QByteArray& exposition, const QByteArray& name) {
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1).toDouble();
    return -1;
}

}  // namespace

TEST(AlertsMonitor, EnergyCountersArePublishedAndOutliveARestart) {
    SimLine line(false);
    ASSERT_TRUE(line.started);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), QStringLiteral("#"));
    QTemporaryDir state;
    const quint16 metricsPort = FreePort();
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort);
    const QByteArray charged = R"(kelvra_unit_energy_charged_joules_total{address="5"})";
    const QByteArray discharged = R"(kelvra_unit_energy_discharged_joules_total{address="5"})";
    auto start = [&](QProcess& monitor) {
        monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                      {QStringLiteral("monitor"), QStringLiteral("--port"), line.path(),
                       QStringLiteral("--address"), QStringLiteral("5"), QStringLiteral("--fast"),
                       QStringLiteral("--period"), QStringLiteral("0.2"), QStringLiteral("--mqtt"),
                       QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                       QStringLiteral("--ha-discovery"), QStringLiteral("--metrics"),
                       QStringLiteral("127.0.0.1:%1").arg(metricsPort), QStringLiteral("--state"),
                       state.path()});
        return monitor.waitForStarted();
    };
    auto stop = [&](QProcess& monitor) {
        ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
        ASSERT_TRUE(monitor.waitForFinished(15000));
        EXPECT_EQ(monitor.exitCode(), 0);
    };

    double before = 0;
    {
        QProcess monitor;
        ASSERT_TRUE(start(monitor));
        // The counters grow while the pack carries a current.
        QByteArray exposition;
        ASSERT_TRUE(WaitFor(
            [&] {
                exposition = HttpGet(url);
                return Sample(exposition, charged) + Sample(exposition, discharged) > 0;
            },
            30000));
        EXPECT_TRUE(exposition.contains(
            "# TYPE kelvra_unit_energy_charged_joules_total counter"));
        // Home Assistant's energy sensors of the unit, and their state.
        const QString config = QStringLiteral("homeassistant/sensor/kelvra_5/energy_charged/config");
        ASSERT_TRUE(sub.WaitUntil([&] {
            return !sub.OnLocked(config).empty() &&
                   !sub.OnLocked(EnergyTopic(QStringLiteral("kelvra"), 5)).empty();
        }));
        const QJsonObject c = QJsonDocument::fromJson(sub.On(config).back().payload).object();
        EXPECT_EQ(c.value("state_class").toString(), QStringLiteral("total_increasing"));
        EXPECT_EQ(c.value("device_class").toString(), QStringLiteral("energy"));
        const QJsonObject e = QJsonDocument::fromJson(
                                  sub.On(EnergyTopic(QStringLiteral("kelvra"), 5)).back().payload)
                                  .object();
        EXPECT_TRUE(e.value("charged").isDouble() && e.value("discharged").isDouble());
        // A run much longer than the next one's first scrape takes, so that
        // counters starting again from zero could not catch up by then.
        ASSERT_TRUE(sub.WaitUntil(
            [&] { return sub.OnLocked(StateTopic(QStringLiteral("kelvra"), 5)).size() >= 20; },
            30000));
        stop(monitor);
    }
    // What the stop kept.
    QFile file(QDir(state.path()).filePath(QStringLiteral("energy.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject kept = QJsonDocument::fromJson(file.readAll()).object().value("5").toObject();
    file.close();
    const double keptCharged = kept.value("charged_joules").toDouble();
    const double keptDischarged = kept.value("discharged_joules").toDouble();
    before = keptCharged + keptDischarged;
    ASSERT_GT(before, 0);

    // Started again: the counters go on from there, before and after the
    // first good cycle.
    QProcess monitor;
    ASSERT_TRUE(start(monitor));
    QByteArray exposition;
    ASSERT_TRUE(WaitFor(
        [&] {
            exposition = HttpGet(url);
            return Sample(exposition, charged) >= 0;
        },
        30000));
    EXPECT_GE(Sample(exposition, charged), keptCharged);
    EXPECT_GE(Sample(exposition, discharged), keptDischarged);
    ASSERT_TRUE(WaitFor(
        [&] {
            exposition = HttpGet(url);
            return Sample(exposition, charged) + Sample(exposition, discharged) > before;
        },
        30000));
    stop(monitor);
}
