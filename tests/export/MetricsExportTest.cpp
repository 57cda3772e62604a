// The Prometheus exporter's HTTP server: its exposition checked by promtool,
// scraped by a real Prometheus server that then answers a query for a cell
// voltage with the unit's value; a stale unit's gauges are absent.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "export/ExportFixtures.h"
#include "export/MetricsOutput.h"
#include "support/QtPrinters.h"

using namespace kelvra;
using namespace kelvra::testing;
using namespace std::chrono_literals;

namespace {

// Keeps the simulated units with the exporter so a test can still read a unit's register image
// afterwards, as the Prometheus test does with the third.
struct Served {
    std::unique_ptr<MetricsOutput> out;
    std::vector<sim::SimulatedUnit> units;
};

// Three units of 16, 24 and 200 cells after a good cycle each, the third
// never heard of again.
Served ThreeUnits(double periodSeconds) {
    Served s;
    ListenAddress where;
    where.port = FreePort();
    QString error;
    // On failure the exporter comes back null with the reason in error; the early return leaves
    // out empty, and each caller stops on ASSERT_TRUE(s.out).
    s.out = MetricsOutput::Create(where, periodSeconds, error);
    EXPECT_TRUE(s.out) << error.toStdString();
    if (!s.out)
        return s;
    // Addresses 1, 2 and 5 get 16, 24 and 200 cells; each is marked unavailable, given one good
    // cycle stamped with the current time, marked available again, and given answer counts of 40
    // accepted and 1 no_answer.
    for (const auto& [address, cells] : {std::pair{1, 16}, std::pair{2, 24}, std::pair{5, 200}}) {
        s.units.push_back(RunUnit(address, cells, 15s));
        s.out->Availability(address, false);
        s.out->GoodCycle(SnapshotOf(s.units.back(), QDateTime::currentDateTime()));
        s.out->Availability(address, true);
        s.out->Answers(address, {{QStringLiteral("accepted"), 40}, {QStringLiteral("no_answer"), 1}});
    }
    return s;
}

// The exporter's own port, so a test needs no fixed port; the scrape path is /metrics.
QString MetricsUrl(const MetricsOutput& out) {
    return QStringLiteral("http://127.0.0.1:%1/metrics").arg(out.port());
}

}  // namespace

TEST(MetricsExport, ServesAnExpositionPromtoolAccepts) {
    Served s = ThreeUnits(60);
    ASSERT_TRUE(s.out);
    int status = 0;
    const QByteArray body = HttpGet(MetricsUrl(*s.out), &status);
    EXPECT_EQ(status, 200);
    ASSERT_FALSE(body.isEmpty());
    // A gauge per cell the unit has: unit 5 stops at cell 200, and unit 1, with 16 cells, has no
    // cell 17.
    EXPECT_TRUE(body.contains("kelvra_cell_voltage_volts{address=\"5\",cell=\"200\"}"));
    EXPECT_FALSE(body.contains("cell=\"201\""));
    EXPECT_FALSE(body.contains("kelvra_cell_voltage_volts{address=\"1\",cell=\"17\"}"));

    // promtool reads the exposition from its standard input once the write channel is closed;
    // merged channels put its complaints in the failure message.
    QProcess promtool;
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted(10000));
    promtool.write(body);
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().constData();

    // Another path is not found.
    HttpGet(QStringLiteral("http://127.0.0.1:%1/other").arg(s.out->port()), &status);
    EXPECT_EQ(status, 404);
}

TEST(MetricsExport, StaleUnitHasNoValueGauges) {
    Served s = ThreeUnits(60);
    ASSERT_TRUE(s.out);
    // Unit 2 is set unavailable after its good cycle, so its up gauge reads 0 while unit 1's still
    // reads 1.
    s.out->Availability(2, false);
    const QString body = QString::fromUtf8(HttpGet(MetricsUrl(*s.out)));
    EXPECT_TRUE(body.contains(QStringLiteral("kelvra_up{address=\"2\"} 0\n")));
    EXPECT_TRUE(body.contains(QStringLiteral("kelvra_up{address=\"1\"} 1\n")));
    // HELP and TYPE lines start with '#' and are skipped; every other line naming unit 2 must be
    // one of the three kinds that are kept for a stale unit.
    for (const QString& line : body.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || !line.contains(QStringLiteral("address=\"2\"")))
            continue;
        EXPECT_TRUE(line.startsWith(QStringLiteral("kelvra_up{")) ||
                    line.startsWith(QStringLiteral("kelvra_data_age_seconds{")) ||
                    line.startsWith(QStringLiteral("kelvra_poll_answers_total{")))
            << line.toStdString();
    }
    // Data older than any round of the units could make it (two periods and
    // each unit's silence limit, twice) is stale even before the monitor
    // says so.
    Served quick = ThreeUnits(0.2);
    ASSERT_TRUE(WaitFor([&] {
        return HttpGet(MetricsUrl(*quick.out)).contains("kelvra_up{address=\"5\"} 0\n");
    }, 40000));
    // Once that has happened, no unit has a cell voltage line left at all.
    EXPECT_FALSE(HttpGet(MetricsUrl(*quick.out)).contains("kelvra_cell_voltage_volts{"));
}

// A Prometheus server scrapes the exporter every second; a query for a cell
// voltage answers the unit's register value, converted.
TEST(MetricsExport, PrometheusScrapesAndAnswersACellVoltage) {
    // An hour's period keeps the data from going stale while Prometheus starts and scrapes.
    Served s = ThreeUnits(3600);
    ASSERT_TRUE(s.out);
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("prometheus.yml"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Scrape and evaluate every second, with the exporter's port as the one static target.
        f.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                               "scrape_configs:\n  - job_name: kelvra\n    static_configs:\n"
                               "      - targets: ['127.0.0.1:%1']\n")
                    .arg(s.out->port())
                    .toUtf8());
    }
    const quint16 port = FreePort();
    Engine prometheus;
    ASSERT_TRUE(prometheus.Start(
        QStringLiteral("prometheus"),
        {QStringLiteral("--config.file=") + config,
         QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("data")),
         QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(port)},
        port))
        << prometheus.output().toStdString();

    const sim::SimulatedUnit& unit = s.units[2];  // 200 cells
    // Cell 137 is offset 136 from the base, and the register is divided by 1000, so 3312 becomes
    // 3.312.
    const double expected = unit.monitor()[reg::CellVoltageBase + 136] / 1000.0;  // cell 137
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("query"),
                       QStringLiteral("kelvra_cell_voltage_volts{address=\"5\",cell=\"137\"}"));
    const QString url = QStringLiteral("http://127.0.0.1:%1/api/v1/query?%2")
                            .arg(port)
                            .arg(query.toString(QUrl::FullyEncoded));
    QString value;
    const bool answered = WaitFor(
        [&] {
            const QJsonArray result = QJsonDocument::fromJson(HttpGet(url))
                                          .object()
                                          .value("data")
                                          .toObject()
                                          .value("result")
                                          .toArray();
            // Until Prometheus has scraped at least once the result is empty, so the wait polls
            // again; exactly one series must match the address and cell labels.
            if (result.size() != 1)
                return false;
            // An instant query's value is a pair of timestamp and number, and the number comes as
            // a string.
            value = result[0].toObject().value("value").toArray().at(1).toString();
            return true;
        },
        60000);
    ASSERT_TRUE(answered) << prometheus.output().toStdString();
    EXPECT_EQ(value.toDouble(), expected);
}
