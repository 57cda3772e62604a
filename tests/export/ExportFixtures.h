#pragma once

// Units and engines for the exporters' tests: snapshots taken from simulated
// units' registers, and the real mosquitto broker and Prometheus server run
// as processes on free loopback ports.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <functional>

#include <pwd.h>
#include <unistd.h>

#include "export/UnitSnapshot.h"
#include "link/RegisterImages.h"
#include "registers/MonitorMap.h"
#include "registers/RegisterValue.h"
#include "sim/SimulatedUnit.h"

namespace kelvra::testing {

// A simulated unit whose model has run for `ms`, so its values are not the
// start values.
inline sim::SimulatedUnit RunUnit(int address, int cells, std::chrono::milliseconds ms) {
    sim::UnitConfig config;
    config.address = static_cast<std::uint8_t>(address);
    config.cells = cells;
    config.seed = static_cast<std::uint32_t>(address * 7 + cells);
    sim::SimulatedUnit unit(config);
    unit.AdvanceTo(ms);
    return unit;
}

// The unit's monitoring registers stored into host images, as the poll
// stores its blocks.
inline RegisterImages::Snapshot ImagesOf(const sim::SimulatedUnit& unit) {
    RegisterImages images;
    const MonitorImage& m = unit.monitor();
    images.Store(RegisterImages::Area::Monitor, 0, std::vector<std::uint16_t>(m.begin(), m.end()));
    return images.Take();
}

inline UnitSnapshot SnapshotOf(const sim::SimulatedUnit& unit, const QDateTime& time) {
    return MakeUnitSnapshot(unit.address(), ImagesOf(unit), time);
}

// Waits, running the event loop, until `done` or the timeout.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// A loopback port nothing listens on right now.
inline quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline bool PortAnswers(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

// A program of the field run in the background for a test, stopped (and
// waited for) at the end.
class Engine {
public:
    ~Engine() { Stop(); }
    bool Start(const QString& program, const QStringList& args, quint16 port) {
        port_ = port;
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, args);
        if (!process_.waitForStarted(10000))
            return false;
        return WaitFor([&] { return PortAnswers(port_) || process_.state() != QProcess::Running; },
                       30000) &&
               process_.state() == QProcess::Running;
    }
    void Stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QString output() { return QString::fromUtf8(process_.readAll()); }
    quint16 port() const { return port_; }

private:
    QProcess process_;
    quint16 port_ = 0;
};

// mosquitto on a loopback port, anonymous; without persistence a restart
// forgets every retained message and session, with it they are saved at the
// stop and read back at the start.
class Broker {
public:
    explicit Broker(bool persistent = false) : persistent_(persistent) {}
    // `extra`: more of mosquitto's configuration (another listener).
    bool Start(quint16 port = 0, const QString& extra = QString()) {
        port_ = port ? port : FreePort();
        const QString conf = dir_.filePath(QStringLiteral("mosquitto.conf"));
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // Started by root, mosquitto would become the user "mosquitto", who
        // cannot read the test's files; it stays the user who runs the test.
        const passwd* user = getpwuid(getuid());
        QString text = QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\nuser %2\n")
                           .arg(port_)
                           .arg(QString::fromLocal8Bit(user ? user->pw_name : "root"));
        text += persistent_ ? QStringLiteral("persistence true\npersistence_location %1/\n")
                                  .arg(dir_.path())
                            : QStringLiteral("persistence false\n");
        f.write((text + extra).toUtf8());
        f.close();
        engine_ = std::make_unique<Engine>();
        if (engine_->Start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), conf}, port_))
            return true;
        ADD_FAILURE() << "mosquitto: " << engine_->output().toStdString();
        return false;
    }
    void Stop() { engine_.reset(); }
    quint16 port() const { return port_; }
    QString output() { return engine_ ? engine_->output() : QString(); }

private:
    bool persistent_ = false;
    QTemporaryDir dir_;
    std::unique_ptr<Engine> engine_;
    quint16 port_ = 0;
};

// A mosquitto password file in `dir` admitting `user` with `password`, and
// the broker's configuration lines that admit only those in it.
inline QString PasswordConfig(const QTemporaryDir& dir, const QString& user,
                              const QString& password) {
    const QString passwords = dir.filePath(QStringLiteral("passwords"));
    if (QProcess::execute(
            QStringLiteral("mosquitto_passwd"),
            {QStringLiteral("-c"), QStringLiteral("-b"), passwords, user, password}) != 0)
        ADD_FAILURE() << "mosquitto_passwd failed";
    QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner);
    return QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords);
}

// GET of a loopback URL over HTTP/1.0 (the server answers without chunks
// and closes): the body, or nothing after the timeout. A bare socket, not
// Qt's network access manager, whose TLS library leaves allocations behind
// at exit that the leak checker reports.
inline QByteArray HttpGet(const QString& url, int* status = nullptr, int timeoutMs = 10000) {
    const QUrl u(url);
    QTcpSocket socket;
    socket.connectToHost(u.host(), static_cast<quint16>(u.port(80)));
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write("GET " + u.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                 " HTTP/1.0\r\nHost: " + u.host().toUtf8() + "\r\n\r\n");
    QElapsedTimer t;
    t.start();
    QByteArray reply;
    // Complete at the close, or when the body has its Content-Length.
    auto complete = [&reply] {
        const qsizetype end = reply.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        for (const QByteArray& line : reply.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                return reply.size() - end - 4 >= line.mid(15).trimmed().toLongLong();
        return false;
    };
    while (socket.state() == QAbstractSocket::ConnectedState && !complete() &&
           t.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        reply += socket.readAll();
    }
    reply += socket.readAll();
    const qsizetype end = reply.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    if (status)
        *status = reply.left(reply.indexOf("\r\n")).split(' ').value(1).toInt();
    return reply.mid(end + 4);
}

// A state message's address, pack voltage, state of charge and every cell's
// voltage and temperature are the unit's registers converted.
inline void ExpectStateOfRegisters(const QJsonObject& o, const MonitorImage& m, int address,
                                   int cells) {
    EXPECT_EQ(o.value("address").toInt(), address);
    EXPECT_EQ(o.value("voltage").toDouble(), Words(m).pair(reg::Pack_Voltage_Sum) / 1000.0);
    EXPECT_EQ(o.value("soc").toDouble(), m[reg::Absolute_State_of_Charge]);
    const QJsonArray volts = o.value("cell_voltages").toArray();
    const QJsonArray temps = o.value("cell_temperatures").toArray();
    ASSERT_EQ(volts.size(), cells);
    ASSERT_EQ(temps.size(), cells);
    for (int k = 0; k < cells; ++k) {
        EXPECT_EQ(volts[k].toDouble(), m[reg::CellVoltageBase + k] / 1000.0);
        EXPECT_EQ(temps[k].toDouble(), static_cast<std::int16_t>(m[reg::CellTemperatureBase + k]));
    }
}

}  // namespace kelvra::testing
