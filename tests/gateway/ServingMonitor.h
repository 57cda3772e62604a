#pragma once

// kelvra-cli monitor as a process on the simulated line (units 1, 2 and 5,
// fast poll, a 0.5 s period, a summary each 2 s) with its Modbus TCP server
// on a free loopback port; `extra` options come last, so they may also set
// another period or summary. Stopped with SIGTERM, as a service manager
// stops it.

#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/FreePort.h"
#include "support/SimLine.h"

namespace kelvra::testing {

// Lines of the monitor's data log of a unit in `dir`: its header and one row
// a good cycle.
inline int LogLines(const QString& dir, int address) {
    QFile file(QDir(dir).filePath(QStringLiteral("%1.csv").arg(address)));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return static_cast<int>(file.readAll().count('\n'));
}

class ServingMonitor {
public:
    explicit ServingMonitor(const SimLine& line, QStringList extra = {})
        : port_(static_cast<quint16>(FreeLoopbackPort())) {
        monitor_.setProcessChannelMode(QProcess::MergedChannels);
        monitor_.start(QStringLiteral(KELVRA_CLI_PATH),
                       QStringList{QStringLiteral("monitor"), QStringLiteral("--port"), line.path(),
                                   QStringLiteral("--address"), QStringLiteral("1,2,5"),
                                   QStringLiteral("--fast"), QStringLiteral("--period"),
                                   QStringLiteral("0.5"), QStringLiteral("--summary"),
                                   QStringLiteral("2"), QStringLiteral("--modbus-server"),
                                   QStringLiteral("127.0.0.1:%1").arg(port_)} +
                           extra);
        started_ = monitor_.waitForStarted() && WaitFor("modbus-server: listening");
    }
    ~ServingMonitor() {
        ::kill(static_cast<pid_t>(monitor_.processId()), SIGTERM);
        monitor_.waitForFinished(10000);
    }
    bool started() const { return started_; }
    quint16 port() const { return port_; }
    qint64 pid() const { return monitor_.processId(); }
    bool running() const { return monitor_.state() == QProcess::Running; }
    // Waits until the monitor has said `text`; its output so far.
    bool WaitFor(const char* text, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!out_.contains(QString::fromUtf8(text)) && t.elapsed() < ms) {
            monitor_.waitForReadyRead(100);
            out_ += QString::fromUtf8(monitor_.readAll());
        }
        return out_.contains(QString::fromUtf8(text));
    }
    int Count(const QString& text) {
        monitor_.waitForReadyRead(50);
        out_ += QString::fromUtf8(monitor_.readAll());
        return static_cast<int>(out_.count(text));
    }
    const QString& out() const { return out_; }

private:
    quint16 port_;
    QProcess monitor_;
    QString out_;
    bool started_ = false;
};

}  // namespace kelvra::testing
