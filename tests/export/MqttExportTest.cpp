// The MQTT exporter against a real mosquitto broker on a loopback port:
// state messages, retained status topics with the last will, Home Assistant
// discovery, and the broker going away while the units are polled.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <thread>

#include "export/ExportFixtures.h"
#include "export/ExportTexts.h"
#include "export/MqttOutput.h"
#include "export/Subscriber.h"
#include "support/QtPrinters.h"

using namespace kelvra;
using namespace kelvra::testing;
using namespace std::chrono_literals;

namespace {

struct Unit {
    int address;
    int cells;
};
const std::vector<Unit> kUnits = {{1, 16}, {2, 24}, {5, 200}};

MqttSettings SettingsFor(const Broker& broker, std::vector<QString>* log = nullptr,
                         std::mutex* logMutex = nullptr) {
    MqttSettings s;
    s.endpoint.host = QStringLiteral("127.0.0.1");
    s.endpoint.port = broker.port();
    s.prefix = QStringLiteral("test/kelvra");
    s.periodSeconds = 1;
    s.maxRetrySeconds = 2;
    if (log)
        s.log = [log, logMutex](const QString& line) {
            std::lock_guard<std::mutex> lock(*logMutex);
            log->push_back(line);
        };
    return s;
}

QJsonObject Json(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

bool LastIs(const std::vector<Message>& messages, const QByteArray& payload) {
    return !messages.empty() && messages.back().payload == payload;
}

}  // namespace

TEST(MqttExport, StatesStatusesAndDiscoveryOfThreeUnits) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), QStringLiteral("#"));
    MqttSettings settings = SettingsFor(broker);
    settings.discovery = true;
    settings.discoveryPrefix = QStringLiteral("hatest");
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }));

    std::vector<sim::SimulatedUnit> units;
    for (const Unit& u : kUnits) {
        units.push_back(RunUnit(u.address, u.cells, 20s));
        out->Availability(u.address, false);
    }
    const QDateTime time = QDateTime::currentDateTime();
    for (const sim::SimulatedUnit& unit : units) {
        out->GoodCycle(SnapshotOf(unit, time));
        out->Availability(unit.address(), true);
    }

    for (const sim::SimulatedUnit& unit : units) {
        const int a = unit.address();
        const int cells = static_cast<int>(unit.monitor()[reg::Design_Cell_Number]);
        SCOPED_TRACE(a);
        const QString state = StateTopic(settings.prefix, a);
        ASSERT_TRUE(sub.WaitUntil([&] { return !sub.OnLocked(state).empty(); }));
        const std::vector<Message> states = sub.On(state);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_FALSE(states[0].retained);
        // Every value is the unit's register converted.
        const QJsonObject o = Json(states[0].payload);
        const MonitorImage& m = unit.monitor();
        ExpectStateOfRegisters(o, m, a, cells);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(o.value("current").toDouble(),
                  static_cast<std::int32_t>(Words(m).pair(reg::Pack_Current)) / 1000.0);
        EXPECT_EQ(o.value("firmware").toString(), QStringLiteral("2.013"));
        EXPECT_EQ(o.value("time").toString(), DataTimeText(time));

        // Discovery: a config for each entity, a voltage and a temperature
        // sensor for every cell and none beyond.
        const QString discovery = QStringLiteral("hatest/");
        // The device's id: the prefix made an id, and the address.
        const QString device = QStringLiteral("/test_kelvra_%1/").arg(a);
        const std::size_t expected = static_cast<std::size_t>(5 + 2 * cells + 40);
        // Empty configs clear the cells above the unit's count that an
        // earlier run may have announced.
        // The unit's problem sensor, on a topic of its own, is looked at
        // apart.
        const QString problem = discovery + QStringLiteral("binary_sensor") + device +
                                QStringLiteral("problem/config");
        auto config = [&](const Message& msg) {
            return msg.topic.startsWith(discovery) && msg.topic.contains(device) &&
                   !msg.payload.isEmpty() && msg.topic != problem;
        };
        ASSERT_TRUE(sub.WaitUntil([&] {
            std::size_t n = 0;
            for (const Message& msg : sub.OnLockedAll())
                n += config(msg) ? 1 : 0;
            return n >= expected;
        }));
        ASSERT_TRUE(sub.WaitUntil([&] { return !sub.OnLocked(problem).empty(); }));
        EXPECT_EQ(Json(sub.On(problem).back().payload).value("state_topic").toString(),
                  QStringLiteral("test/kelvra/%1/problem").arg(a));
        std::set<QString> cellVoltages, cellTemps;
        for (const Message& msg : sub.messages()) {
            if (!config(msg))
                continue;
            const QJsonObject c = Json(msg.payload);
            ASSERT_FALSE(c.isEmpty()) << msg.topic.toStdString();
            EXPECT_EQ(c.value("state_topic").toString(), state);
            EXPECT_EQ(c.value("device").toObject().value("sw_version").toString(),
                      QStringLiteral("2.013"));
            const QString id = c.value("unique_id").toString();
            if (id.contains(QStringLiteral("_cell_"))) {
                (id.endsWith(QStringLiteral("_voltage")) ? cellVoltages : cellTemps).insert(id);
                const int k = id.section(QLatin1Char('_'), 4, 4).toInt();
                EXPECT_GE(k, 1);
                EXPECT_LE(k, cells) << id.toStdString();
            }
        }
        EXPECT_EQ(cellVoltages.size(), static_cast<std::size_t>(cells));
        EXPECT_EQ(cellTemps.size(), static_cast<std::size_t>(cells));
    }

    // Statuses: a newcomer gets them retained.
    {
        Subscriber late(broker.port(), QStringLiteral("test/kelvra/+/status"));
        ASSERT_TRUE(late.WaitUntil([&] { return late.messages_count_locked() >= 4; }));
        for (const Message& msg : late.messages()) {
            EXPECT_TRUE(msg.retained);
            EXPECT_EQ(msg.payload, QByteArrayLiteral("online")) << msg.topic.toStdString();
        }
    }

    // A unit silenced goes offline, and online again when it answers.
    const QString status2 = StatusTopic(settings.prefix, 2);
    out->Availability(2, false);
    ASSERT_TRUE(sub.WaitUntil([&] { return LastIs(sub.OnLocked(status2), "offline"); }));
    out->GoodCycle(SnapshotOf(units[1], QDateTime::currentDateTime()));
    out->Availability(2, true);
    ASSERT_TRUE(sub.WaitUntil([&] { return LastIs(sub.OnLocked(status2), "online"); }));

    // The unit now reports fewer cells: the cells gone are withdrawn (empty
    // retained configs), the unit is announced again.
    RegisterImages::Snapshot fewer = ImagesOf(units[0]);
    fewer.monitor[reg::Design_Cell_Number] = 10;
    out->GoodCycle(MakeUnitSnapshot(1, fewer, QDateTime::currentDateTime()));
    const QString gone = QStringLiteral("hatest/sensor/test_kelvra_1/cell_11_voltage/config");
    const QString lastConfig =
        QStringLiteral("hatest/binary_sensor/test_kelvra_1/warning_dcnt/config");
    ASSERT_TRUE(sub.WaitUntil([&] {
        const auto m = sub.OnLocked(gone);
        return m.size() == 2 && m.back().payload.isEmpty() && sub.OnLocked(lastConfig).size() == 2;
    }));
    Subscriber retained(broker.port(), QStringLiteral("hatest/sensor/test_kelvra_1/#"));
    ASSERT_TRUE(retained.WaitUntil([&] { return retained.messages_count_locked() >= 25; }));
    retained.WaitUntil([] { return false; }, 300);  // nothing more should come
    EXPECT_EQ(retained.messages().size(), 25u);     // 5 pack sensors, 10 cells twice
    for (const Message& msg : retained.messages()) {
        const int cell = msg.topic.section(QLatin1Char('_'), 3, 3).toInt();
        EXPECT_LE(cell, 10) << msg.topic.toStdString();
    }
    EXPECT_EQ(out->dropped(), 0u);
}

TEST(MqttExport, GatewayStatusRetainedWithLastWillAndCleanExit) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    const MqttSettings settings = SettingsFor(broker);
    const QString gateway = GatewayStatusTopic(settings.prefix);
    Subscriber sub(broker.port(), gateway);
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    ASSERT_TRUE(sub.WaitUntil([&] { return LastIs(sub.OnLocked(gateway), "online"); }));

    // The connection cut as a network would cut it: the broker sends the
    // last will, and the exporter, connected again, says online again.
    ASSERT_EQ(::shutdown(out->SocketForTest(), SHUT_RDWR), 0);
    ASSERT_TRUE(sub.WaitUntil([&] {
        const auto m = sub.OnLocked(gateway);
        for (std::size_t i = 1; i < m.size(); ++i)
            if (m[i].payload == "offline")
                return LastIs(m, "online");
        return false;
    }));

    // A clean exit says offline, and it stays retained.
    out->Stop();
    out.reset();
    Subscriber after(broker.port(), gateway);
    ASSERT_TRUE(after.WaitUntil([&] { return !after.OnLocked(gateway).empty(); }));
    const std::vector<Message> m = after.On(gateway);
    EXPECT_TRUE(m.back().retained);
    EXPECT_EQ(m.back().payload, QByteArrayLiteral("offline"));
}

// The broker stopped for ten seconds while the units are polled every 100 ms:
// the monitor's calls go on without waiting, only the newest state of each
// unit is kept and sent when the broker is back, the replaced ones counted.
// The broker saves its sessions, so the listener's subscription outlives the
// restart and it gets what was sent before it was back itself.
TEST(MqttExport, BrokerAwayTenSecondsThenTheNewestStateArrives) {
    Broker broker(true);
    ASSERT_TRUE(broker.Start());
    const quint16 port = broker.port();
    std::vector<QString> log;
    std::mutex logMutex;
    const MqttSettings settings = SettingsFor(broker, &log, &logMutex);
    Subscriber sub(port, QStringLiteral("test/kelvra/#"), QStringLiteral("listener-away"));
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }));

    std::vector<sim::SimulatedUnit> units;
    for (const Unit& u : kUnits)
        units.push_back(RunUnit(u.address, u.cells, 1s));

    // The poll: every 100 ms a good cycle of each unit, its data time the
    // cycle's number in milliseconds after a fixed start.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
    std::atomic<int> cycles{0};
    std::atomic<bool> polling{true};
    std::atomic<long long> slowestCallUs{0};
    std::thread poll([&] {
        while (polling) {
            const int n = ++cycles;
            for (sim::SimulatedUnit& u : units) {
                u.AdvanceTo(std::chrono::milliseconds(1000 + 100 * n));
                const UnitSnapshot s = SnapshotOf(u, start.addMSecs(n));
                const auto t0 = std::chrono::steady_clock::now();
                out->GoodCycle(s);
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                slowestCallUs = std::max<long long>(slowestCallUs, us);
            }
            std::this_thread::sleep_for(100ms);
        }
    });

    ASSERT_TRUE(WaitFor([&] { return cycles > 5; }));
    broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !out->connected(); }));
    const int cyclesAtStop = cycles;
    QThread::sleep(10);  // the broker's absence is what this test is about
    polling = false;
    poll.join();
    const int lastCycle = cycles;
    const int cyclesAway = lastCycle - cyclesAtStop;
    ASSERT_TRUE(broker.Start(port));
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }));

    // The polling went on while the broker was away (about ten cycles a
    // second), and no call waited on the network.
    EXPECT_GT(cyclesAway, 40);
    EXPECT_LT(slowestCallUs, 2'000'000);
    // Every unit's newest state arrives; the states replaced while away are
    // counted and reported.
    for (const Unit& u : kUnits) {
        const QString topic = StateTopic(settings.prefix, u.address);
        const QString newest = DataTimeText(start.addMSecs(lastCycle));
        ASSERT_TRUE(sub.WaitUntil([&] {
            const auto m = sub.OnLocked(topic);
            return !m.empty() && Json(m.back().payload).value("time").toString() == newest;
        })) << u.address;
        const QJsonObject o = Json(sub.On(topic).back().payload);
        EXPECT_EQ(o.value("cell_voltages").toArray().size(), u.cells);
    }
    EXPECT_GE(out->dropped(), static_cast<std::uint64_t>(3 * (cyclesAway - 2)));
    EXPECT_LE(out->dropped(), static_cast<std::uint64_t>(3 * cyclesAway));
    ASSERT_TRUE(sub.WaitUntil(
        [&] { return LastIs(sub.OnLocked(GatewayStatusTopic(settings.prefix)), "online"); }));
    std::lock_guard<std::mutex> lock(logMutex);
    bool reported = false;
    for (const QString& line : log)
        reported = reported || line.contains(QStringLiteral("state messages were dropped"));
    EXPECT_TRUE(reported);
}

// No broker at the start: nothing is in the way of the units, and when the
// broker comes the newest state of each unit is sent.
TEST(MqttExport, BrokerDownAtTheStart) {
    Broker broker(true);
    ASSERT_TRUE(broker.Start());
    const quint16 port = broker.port();
    // The listener's session is saved with the broker, which then goes.
    auto sub = std::make_unique<Subscriber>(port, QStringLiteral("test/kelvra/#"),
                                            QStringLiteral("listener-start"));
    broker.Stop();
    MqttSettings settings;
    settings.endpoint.host = QStringLiteral("127.0.0.1");
    settings.endpoint.port = port;
    settings.prefix = QStringLiteral("test/kelvra");
    settings.maxRetrySeconds = 1;
    settings.log = [](const QString&) {};
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    sim::SimulatedUnit unit = RunUnit(3, 24, 1s);
    const QDateTime t0 = QDateTime::currentDateTime();
    for (int i = 0; i < 5; ++i)
        out->GoodCycle(SnapshotOf(unit, t0.addSecs(i)));
    out->Availability(3, true);
    EXPECT_EQ(out->dropped(), 4u);
    ASSERT_TRUE(broker.Start(port));
    const QString topic = StateTopic(settings.prefix, 3);
    ASSERT_TRUE(sub->WaitUntil([&] { return !sub->OnLocked(topic).empty(); }, 30000));
    const std::vector<Message> states = sub->On(topic);
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(Json(states.back().payload).value("time").toString(), DataTimeText(t0.addSecs(4)));
    ASSERT_TRUE(sub->WaitUntil(
        [&] { return LastIs(sub->OnLocked(StatusTopic(settings.prefix, 3)), "online"); }));
}

namespace {

// Runs openssl with `args` in `dir`; true when it succeeded.
bool OpenSsl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": "
                      << p.readAll().constData();
        return false;
    }
    return true;
}

// A CA and a server certificate for 127.0.0.1 signed by it, in `dir`.
bool MakeCertificates(const QString& dir, const QString& caName) {
    QFile ext(dir + QStringLiteral("/ext.cnf"));
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    const QString days = QStringLiteral("2");
    return OpenSsl(dir,
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caName + ".key",
                    "-out", caName + ".pem", "-days", days, "-subj", "/CN=" + caName}) &&
           OpenSsl(dir, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                         "server.csr", "-subj", "/CN=127.0.0.1"}) &&
           OpenSsl(dir, {"x509", "-req", "-in", "server.csr", "-CA", caName + ".pem", "-CAkey",
                         caName + ".key", "-CAcreateserial", "-out", "server.pem", "-days", days,
                         "-extfile", "ext.cnf"});
}

}  // namespace

// mqtts:// with --mqtt-ca: the exporter trusts the broker whose certificate
// that CA signed, and no other. The broker has a plain listener too, for the
// test's own client.
TEST(MqttExport, TlsWithTheBrokersCa) {
    QTemporaryDir dir;
    ASSERT_TRUE(MakeCertificates(dir.path(), QStringLiteral("siteca")));
    QTemporaryDir other;
    ASSERT_TRUE(MakeCertificates(other.path(), QStringLiteral("otherca")));
    const quint16 tlsPort = FreePort();
    Broker broker;
    ASSERT_TRUE(broker.Start(0, QStringLiteral("listener %1 127.0.0.1\ncafile %2/siteca.pem\n"
                                               "certfile %2/server.pem\nkeyfile %2/server.key\n")
                                    .arg(tlsPort)
                                    .arg(dir.path())));
    ASSERT_TRUE(WaitFor([&] { return PortAnswers(tlsPort); })) << broker.output().toStdString();
    Subscriber sub(broker.port(), QStringLiteral("test/kelvra/#"));

    std::vector<QString> log;
    std::mutex logMutex;
    MqttSettings settings = SettingsFor(broker, &log, &logMutex);
    QString error;
    settings.endpoint = *ParseMqttUrl(QStringLiteral("mqtts://127.0.0.1:%1").arg(tlsPort), error);
    settings.caFile = dir.filePath(QStringLiteral("siteca.pem"));
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }, 10000)) << [&] {
        std::lock_guard<std::mutex> lock(logMutex);
        QStringList lines(log.begin(), log.end());
        return (lines.join('\n') + '\n' + broker.output()).toStdString();
    }();
    out->GoodCycle(SnapshotOf(RunUnit(4, 16, 2s), QDateTime::currentDateTime()));
    const QString topic = StateTopic(settings.prefix, 4);
    ASSERT_TRUE(sub.WaitUntil([&] { return !sub.OnLocked(topic).empty(); }));
    EXPECT_EQ(Json(sub.On(topic).back().payload).value("cell_voltages").toArray().size(), 16);
    out.reset();

    // Another CA: the broker is not trusted, nothing is sent, and the log
    // says so.
    log.clear();
    settings.caFile = other.filePath(QStringLiteral("otherca.pem"));
    auto untrusting = MqttOutput::Create(settings, error);
    ASSERT_TRUE(untrusting) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(logMutex);
        return !log.empty();
    }));
    EXPECT_FALSE(untrusting->connected());
    std::lock_guard<std::mutex> lock(logMutex);
    // The TLS failure shows at the connect or in the handshake after it.
    const QString where = QStringLiteral("127.0.0.1:%1").arg(tlsPort);
    EXPECT_TRUE(log.front() == QStringLiteral("MQTT: cannot reach %1; retrying").arg(where) ||
                log.front() ==
                    QStringLiteral("MQTT: cannot connect to %1 (A TLS error occurred.); retrying")
                        .arg(where))
        << log.front().toStdString();
}

// The CA file away for a moment, as a renewal of the certificates may leave
// it, when the connection is lost: the exporter cannot make its new client,
// says why once, keeps trying, and publishes again when the file is back.
TEST(MqttExport, ACaFileUnreadableForAWhileThenPublishingResumes) {
    QTemporaryDir dir;
    ASSERT_TRUE(MakeCertificates(dir.path(), QStringLiteral("siteca")));
    const quint16 tlsPort = FreePort();
    Broker broker;
    ASSERT_TRUE(broker.Start(0, QStringLiteral("listener %1 127.0.0.1\ncafile %2/siteca.pem\n"
                                               "certfile %2/server.pem\nkeyfile %2/server.key\n")
                                    .arg(tlsPort)
                                    .arg(dir.path())));
    ASSERT_TRUE(WaitFor([&] { return PortAnswers(tlsPort); })) << broker.output().toStdString();
    Subscriber sub(broker.port(), QStringLiteral("test/kelvra/#"));

    std::vector<QString> log;
    std::mutex logMutex;
    MqttSettings settings = SettingsFor(broker, &log, &logMutex);
    settings.maxRetrySeconds = 1;
    QString error;
    settings.endpoint = *ParseMqttUrl(QStringLiteral("mqtts://127.0.0.1:%1").arg(tlsPort), error);
    const QString ca = dir.filePath(QStringLiteral("siteca.pem"));
    settings.caFile = ca;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }, 10000));
    const sim::SimulatedUnit unit = RunUnit(4, 16, 2s);
    const QString topic = StateTopic(settings.prefix, 4);
    auto arrived = [&](const QDateTime& time) {
        return sub.WaitUntil([&] {
            const auto m = sub.OnLocked(topic);
            return !m.empty() &&
                   Json(m.back().payload).value("time").toString() == DataTimeText(time);
        });
    };
    const QDateTime first = QDateTime::currentDateTime();
    out->GoodCycle(SnapshotOf(unit, first));
    ASSERT_TRUE(arrived(first));

    // Unreadable: without the permission to read it, or, for root (whom the
    // permissions do not stop), moved away.
    const QString away = ca + QStringLiteral(".renewing");
    const bool root = ::geteuid() == 0;
    if (root)
        ASSERT_TRUE(QFile::rename(ca, away));
    else
        ASSERT_TRUE(QFile::setPermissions(ca, QFileDevice::Permissions()));
    ASSERT_EQ(::shutdown(out->SocketForTest(), SHUT_RDWR), 0);
    const QString said = QStringLiteral("MQTT: cannot read the CA file \"%1\" (%2); retrying")
                             .arg(ca, root ? QStringLiteral("No such file or directory")
                                           : QStringLiteral("Permission denied"));
    auto timesSaid = [&] {
        std::lock_guard<std::mutex> lock(logMutex);
        return std::count(log.begin(), log.end(), said);
    };
    auto logText = [&] {
        std::lock_guard<std::mutex> lock(logMutex);
        return QStringList(log.begin(), log.end()).join(QLatin1Char('\n')).toStdString();
    };
    ASSERT_TRUE(WaitFor([&] { return timesSaid() > 0; }, 10000)) << logText();
    // Several more attempts, a second apart, while the file stays away; a
    // state of that time waits for the connection.
    const QDateTime second = first.addSecs(1);
    out->GoodCycle(SnapshotOf(unit, second));
    WaitFor([] { return false; }, 3500);
    EXPECT_FALSE(out->connected());
    EXPECT_EQ(timesSaid(), 1) << logText();

    if (root)
        ASSERT_TRUE(QFile::rename(away, ca));
    else
        ASSERT_TRUE(QFile::setPermissions(ca, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }, 10000)) << logText();
    EXPECT_TRUE(arrived(second));
    const QDateTime third = first.addSecs(2);
    out->GoodCycle(SnapshotOf(unit, third));
    EXPECT_TRUE(arrived(third));
    EXPECT_EQ(timesSaid(), 1) << logText();
}

// The engineer lowered a unit's cell count between two runs: the second
// run's first announcement clears the cells the first run announced above
// the count, so Home Assistant forgets them.
TEST(MqttExport, CellsAboveTheCountAnnouncedByAnEarlierRunAreCleared) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    MqttSettings settings = SettingsFor(broker);
    settings.discovery = true;
    const sim::SimulatedUnit unit = RunUnit(3, 24, 5s);
    for (int cells : {24, 16}) {
        SCOPED_TRACE(cells);
        QString error;
        auto out = MqttOutput::Create(settings, error);
        ASSERT_TRUE(out) << error.toStdString();
        ASSERT_TRUE(WaitFor([&] { return out->connected(); }));
        RegisterImages::Snapshot images = ImagesOf(unit);
        images.monitor[reg::Design_Cell_Number] = static_cast<std::uint16_t>(cells);
        out->Availability(3, true);
        out->GoodCycle(MakeUnitSnapshot(3, images, QDateTime::currentDateTime()));
        Subscriber watch(broker.port(), QStringLiteral("test/kelvra/3/state"));
        ASSERT_TRUE(watch.WaitUntil([&] { return watch.messages_count_locked() >= 1; }));
        out.reset();  // a clean stop
    }
    // What a newcomer (Home Assistant starting) gets: cells 1..16 only.
    Subscriber retained(broker.port(), QStringLiteral("homeassistant/sensor/test_kelvra_3/#"));
    ASSERT_TRUE(retained.WaitUntil([&] { return retained.messages_count_locked() >= 37; }));
    retained.WaitUntil([] { return false; }, 500);  // nothing more should come
    EXPECT_EQ(retained.messages().size(), 37u);     // 5 pack sensors, 16 cells twice
    for (const Message& msg : retained.messages())
        EXPECT_FALSE(msg.topic.contains(QStringLiteral("cell_17_")) ||
                     msg.topic.contains(QStringLiteral("cell_24_")))
            << msg.topic.toStdString();
}

// A unit whose cell count goes down and up again a hundred times while the
// broker is away: when it is back, each cell above the count announced last
// is withdrawn once (an empty retained config), not once a change, and the
// cells of that count are announced.
TEST(MqttExport, CellsWithdrawnWhileAwayAreWithdrawnOnce) {
    Broker broker(true);
    ASSERT_TRUE(broker.Start());
    const quint16 port = broker.port();
    // The listener's session is saved with the broker, which then goes.
    const QString sensors = QStringLiteral("homeassistant/sensor/test_kelvra_3/");
    auto sub = std::make_unique<Subscriber>(port, sensors + QStringLiteral("#"),
                                            QStringLiteral("listener-withdraw"));
    broker.Stop();
    MqttSettings settings = SettingsFor(broker);
    settings.maxRetrySeconds = 1;
    settings.discovery = true;
    settings.log = [](const QString&) {};
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    const sim::SimulatedUnit unit = RunUnit(3, 24, 5s);
    RegisterImages::Snapshot images = ImagesOf(unit);
    const QDateTime t0 = QDateTime::currentDateTime();
    for (int i = 0; i < 200; ++i) {
        images.monitor[reg::Design_Cell_Number] = i % 2 == 0 ? 24 : 16;
        out->GoodCycle(MakeUnitSnapshot(3, images, t0.addMSecs(100 * i)));
    }
    ASSERT_TRUE(broker.Start(port));

    const QString lastConfig = sensors + QStringLiteral("cell_16_temperature/config");
    ASSERT_TRUE(sub->WaitUntil(
        [&] {
            const auto m = sub->OnLocked(lastConfig);
            return !m.empty() && !m.back().payload.isEmpty();
        },
        30000));
    sub->WaitUntil([] { return false; }, 500);  // nothing more should come
    QSet<QString> withdrawn;
    int empties = 0;
    for (const Message& msg : sub->messages()) {
        const int cell = msg.topic.section(QLatin1Char('_'), 3, 3).toInt();
        if (msg.payload.isEmpty()) {
            ++empties;
            withdrawn.insert(msg.topic);
            EXPECT_GT(cell, 16) << msg.topic.toStdString();
        } else {
            EXPECT_LE(cell, 16) << msg.topic.toStdString();
        }
    }
    // Cells 17..200, a voltage and a temperature each.
    EXPECT_EQ(withdrawn.size(), 2 * 184);
    EXPECT_EQ(empties, 2 * 184);
}

namespace {

// A loopback TCP proxy to the broker that can hold back what the broker
// sends (its acknowledgements), as a slow uplink does; runs on the test's
// event loop.
class HoldingProxy {
public:
    explicit HoldingProxy(quint16 brokerPort) : brokerPort_(brokerPort) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                auto* upstream = new QTcpSocket(client);
                upstream->connectToHost(QHostAddress::LocalHost, brokerPort_);
                QObject::connect(client, &QTcpSocket::readyRead, upstream,
                                 [client, upstream] { upstream->write(client->readAll()); });
                QObject::connect(upstream, &QTcpSocket::readyRead, client,
                                 [this, client, upstream] {
                                     held_ += upstream->readAll();
                                     Release(client);
                                 });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                QObject::connect(upstream, &QTcpSocket::disconnected, client,
                                 &QTcpSocket::disconnectFromHost);
                client_ = client;
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    void Hold(bool hold) {
        holding_ = hold;
        if (client_)
            Release(client_);
    }

private:
    void Release(QTcpSocket* client) {
        if (holding_)
            return;
        client->write(held_);
        held_.clear();
    }
    quint16 brokerPort_;
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QByteArray held_;
    bool holding_ = false;
};

}  // namespace

// On a slow uplink (the broker's acknowledgements late) at most one state of
// a unit is in flight: the newer ones wait, each replacing the one waiting,
// and are counted as dropped; the newest arrives when the uplink catches up.
TEST(MqttExport, AtMostOneStateOfAUnitInFlight) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    HoldingProxy proxy(broker.port());
    Subscriber sub(broker.port(), QStringLiteral("test/kelvra/1/state"));
    MqttSettings settings = SettingsFor(broker);
    settings.endpoint.port = proxy.port();
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    ASSERT_TRUE(WaitFor([&] { return out->connected(); }));
    const sim::SimulatedUnit unit = RunUnit(1, 16, 5s);
    proxy.Hold(true);
    QDateTime time = QDateTime::currentDateTime();
    for (int i = 0; i < 50; ++i) {
        time = time.addMSecs(100);
        out->GoodCycle(SnapshotOf(unit, time));
        WaitFor([] { return false; }, 30);
    }
    WaitFor([] { return false; }, 1000);
    EXPECT_EQ(sub.messages().size(), 1u) << "states sent while the first is unacknowledged";
    proxy.Hold(false);
    ASSERT_TRUE(WaitFor([&] {
        const auto m = sub.messages();
        return !m.empty() && Json(m.back().payload).value("time").toString() == DataTimeText(time);
    }));
    EXPECT_LE(sub.messages().size(), 3u);
    EXPECT_GE(out->dropped(), 47u);
}

// A broker refusing the user (a wrong password) is said once, as what it
// is, and not as a broker that cannot be reached at every attempt.
TEST(MqttExport, ABrokerRefusingTheUserIsSaidOnce) {
    QTemporaryDir dir;
    Broker broker;
    ASSERT_TRUE(
        broker.Start(0, PasswordConfig(dir, QStringLiteral("kelvra"), QStringLiteral("right"))));
    std::vector<QString> log;
    std::mutex logMutex;
    MqttSettings settings = SettingsFor(broker, &log, &logMutex);
    settings.maxRetrySeconds = 1;
    settings.endpoint.user = QStringLiteral("kelvra");
    settings.endpoint.password = QStringLiteral("wrong");
    QString error;
    auto out = MqttOutput::Create(settings, error);
    ASSERT_TRUE(out) << error.toStdString();
    // Several attempts, a second apart.
    WaitFor([] { return false; }, 5000);
    out.reset();
    std::lock_guard<std::mutex> lock(logMutex);
    QStringList lines;
    for (const QString& line : log)
        lines << line;
    EXPECT_EQ(lines.count(QStringLiteral("MQTT: the broker refused the user (not authorised)")), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
}
