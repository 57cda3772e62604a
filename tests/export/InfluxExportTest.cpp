// The InfluxDB exporter against a real influxd on a free loopback port: the
// monitor's points read back with a query are the units' registers, and
// while influxd is stopped the points are kept and written when it is back,
// none lost and in order; a full buffer's drops are said with their count.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <mutex>

#include "export/ExportFixtures.h"
#include "export/InfluxOutput.h"
#include "registers/MonitorMap.h"
#include "support/SimLine.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// influxd with its data in a folder of the test's, its HTTP API on `port`.
class Influxd {
public:
    bool Start(quint16 port) {
        port_ = port;
        const QString conf = dir_.filePath(QStringLiteral("influxdb.conf"));
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        const QString d = dir_.path();
        // Its cluster port, another free one (kept across a restart).
        while (rpc_ == 0 || rpc_ == port)
            rpc_ = FreePort();
        f.write(QStringLiteral("reporting-disabled = true\n"
                               "bind-address = \"127.0.0.1:%1\"\n"
                               "[meta]\n  dir = \"%2/meta\"\n"
                               "[data]\n  dir = \"%2/data\"\n  wal-dir = \"%2/wal\"\n"
                               "  query-log-enabled = false\n"
                               "[http]\n  enabled = true\n  bind-address = \"127.0.0.1:%3\"\n"
                               "  log-enabled = false\n"
                               "[monitor]\n  store-enabled = false\n")
                    .arg(rpc_)
                    .arg(d)
                    .arg(port)
                    .toUtf8());
        f.close();
        engine_ = std::make_unique<Engine>();
        if (engine_->Start(QStringLiteral("/usr/bin/influxd"), {QStringLiteral("-config"), conf},
                           port))
            return true;
        ADD_FAILURE() << "influxd: " << engine_->output().toStdString();
        return false;
    }
    void Stop() { engine_.reset(); }
    // A statement of InfluxQL, POSTed (CREATE needs it); the JSON answer.
    QJsonObject Query(const QString& q) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port_);
        if (!s.waitForConnected(5000))
            return {};
        const QByteArray target =
            "/query?db=kelvra&q=" + QUrl::toPercentEncoding(q);
        s.write("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n");
        QByteArray answer;
        while (s.waitForReadyRead(10000))
            answer += s.readAll();
        answer += s.readAll();
        QByteArray body = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        // A chunked answer: the JSON is the one chunk's body.
        if (answer.toLower().contains("transfer-encoding: chunked")) {
            const qsizetype start = body.indexOf("\r\n") + 2;
            body = body.mid(start, body.lastIndexOf('}') - start + 1);
        }
        return QJsonDocument::fromJson(body).object();
    }
    // The values of one row of a query's first series; empty when none.
    QJsonArray Row(const QString& q) {
        const QJsonArray series = Query(q)
                                      .value("results")
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value("series")
                                      .toArray();
        return series.at(0).toObject().value("values").toArray().at(0).toArray();
    }
    double Count(int address) {
        const QJsonArray row =
            Row(QStringLiteral("SELECT count(voltage) FROM kelvra WHERE address='%1'").arg(address));
        return row.size() >= 2 ? row.at(1).toDouble() : 0;
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Engine> engine_;
    quint16 port_ = 0;
    quint16 rpc_ = 0;
};

struct FrozenLine : SimLine {
    FrozenLine() : SimLine(true) {}
};

int Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(f.readAll().count('\n'));
}

}  // namespace

TEST(InfluxExport, PointsAreTheRegistersAndOutliveTheDatabaseGoingAway) {
    FrozenLine line;
    ASSERT_TRUE(line.started);
    Influxd influx;
    const quint16 port = FreePort();
    ASSERT_TRUE(influx.Start(port));
    ASSERT_TRUE(WaitFor([&] { return influx.Query(QStringLiteral("CREATE DATABASE kelvra")).contains("results"); }, 30000));
    QTemporaryDir logs;

    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"), line.path(),
                   QStringLiteral("--address"), QStringLiteral("1,5"), QStringLiteral("--fast"),
                   QStringLiteral("--period"), QStringLiteral("0.3"), QStringLiteral("--log"),
                   logs.path(), QStringLiteral("--site"), QStringLiteral("North side"),
                   QStringLiteral("--influx"),
                   QStringLiteral("http://127.0.0.1:%1/write?db=kelvra").arg(port)});
    ASSERT_TRUE(monitor.waitForStarted());

    // The points are the units' registers, converted.
    ASSERT_TRUE(WaitFor([&] { return influx.Count(5) >= 3 && influx.Count(1) >= 3; }, 30000));
    const MonitorImage m5 = line.Registers(2);
    const QJsonArray last = influx.Row(QStringLiteral(
        "SELECT last(cell_200_voltage), last(cell_1_temperature), last(alarms) FROM kelvra "
        "WHERE address='5' AND site='North side'"));
    ASSERT_EQ(last.size(), 4) << QJsonDocument(last).toJson().toStdString();
    EXPECT_EQ(last.at(1).toDouble(), m5[reg::CellVoltageBase + 199] / 1000.0);
    const QJsonArray unit1 = influx.Row(QStringLiteral(
        "SELECT last(cell_16_voltage), last(cell_17_voltage) FROM kelvra WHERE address='1'"));
    ASSERT_EQ(unit1.size(), 3);
    EXPECT_EQ(unit1.at(1).toDouble(), line.Registers(0)[reg::CellVoltageBase + 15] / 1000.0);
    EXPECT_TRUE(unit1.at(2).isNull()) << "unit 1 has 16 cells";

    // influxd away for a while: the points wait, and all of them are there
    // once it is back.
    influx.Stop();
    const QString log5 = QDir(logs.path()).filePath(QStringLiteral("5.csv"));
    const int before = Lines(log5);
    ASSERT_TRUE(WaitFor([&] { return Lines(log5) >= before + 8; }, 30000));
    ASSERT_TRUE(influx.Start(port));
    ASSERT_TRUE(WaitFor([&] { return influx.Count(5) >= Lines(log5); }, 60000));
    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(15000));
    EXPECT_EQ(monitor.exitCode(), 0);
    // One point a good cycle, and a line of the data log a good cycle (the
    // first one its header): nothing lost, nothing twice.
    EXPECT_EQ(influx.Count(5), Lines(log5));
}

TEST(InfluxExport, AFullBufferDropsTheOldestAndSaysSoOnceWithTheCount) {
    // The database made, then influxd stopped: every point waits, and the
    // buffer holds 5.
    const quint16 port = FreePort();
    Influxd influx;
    ASSERT_TRUE(influx.Start(port));
    ASSERT_TRUE(WaitFor([&] { return influx.Query(QStringLiteral("CREATE DATABASE kelvra")).contains("results"); }, 30000));
    influx.Stop();
    std::vector<QString> said;
    std::mutex mutex;
    InfluxSettings s;
    s.url = QUrl(QStringLiteral("http://127.0.0.1:%1/write?db=kelvra").arg(port));
    s.periodSeconds = 0.05;
    s.bufferPoints = 5;
    s.maxRetry = std::chrono::milliseconds(200);
    s.log = [&](const QString& text) {
        std::lock_guard<std::mutex> lock(mutex);
        said.push_back(text);
    };
    InfluxOutput out(s);
    UnitSnapshot snapshot;
    snapshot.address = 3;
    snapshot.cellVoltages = {3.3};
    for (int i = 0; i < 12; ++i) {
        snapshot.time = QDateTime::fromMSecsSinceEpoch(1700000000000 + i * 1000, Qt::UTC);
        out.GoodCycle(snapshot);
    }
    EXPECT_EQ(out.Buffered(), 5u);
    EXPECT_EQ(out.Dropped(), 7u);

    // The database comes: the five newest go in their order, and the drop
    // is said once with its count.
    ASSERT_TRUE(influx.Start(port));
    ASSERT_TRUE(WaitFor([&] { return out.Written() == 5; }, 30000));
    const QJsonObject all =
        influx.Query(QStringLiteral("SELECT voltage FROM kelvra WHERE address='3'"));
    const QJsonArray values =
        all.value("results").toArray().at(0).toObject().value("series").toArray().at(0).toObject().value("values").toArray();
    ASSERT_EQ(values.size(), 5);
    EXPECT_EQ(values.at(0).toArray().at(0).toString(), QStringLiteral("2023-11-14T22:13:27Z"));
    out.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    int drops = 0;
    for (const QString& line : said)
        drops += line.contains(QStringLiteral("7 points")) && line.contains(QStringLiteral("dropped"))
                     ? 1
                     : 0;
    EXPECT_EQ(drops, 1) << QStringList(said.begin(), said.end()).join('\n').toStdString();
}
