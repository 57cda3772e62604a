// The Prometheus alerting rules and the Grafana dashboard the package ships,
// against the real programs: promtool checks the rules and runs their unit
// test (a table of series and the alerts they must raise); then a real
// Prometheus, loading those rules, scrapes kelvra-cli monitor polling
// kelvra-sim, and every query of the dashboard, its variables given the site
// and each unit they offer, answers data, so that no panel stays empty on a
// working site.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <map>

#include "export/ExportFixtures.h"
#include "support/QtPrinters.h"

using namespace kelvra::testing;

namespace {

// KELVRA_SOURCE_DIR is a compile definition; the rules and dashboard are read from the source
// tree, not from an installed package.
const QString kSource = QStringLiteral(KELVRA_SOURCE_DIR);
const QString kRules = kSource + QStringLiteral("/packaging/prometheus/kelvra-alerts.yml");
const QString kDashboard = kSource + QStringLiteral("/packaging/grafana/kelvra.json");
// Prometheus attaches this site as the target's label, and every query below filters on it.
const QString kSite = QStringLiteral("North");
// The units kelvra-sim plays, by address, with their cells.
const std::map<QString, int> kUnits = {{QStringLiteral("1"), 16}, {QStringLiteral("2"), 200}};

// exitCode stays -1 when promtool did not start within 10 s or did not finish within 60 s.
struct ToolRun {
    int exitCode = -1;
    QString output;
};

// Output and errors are merged, so a failing check shows promtool's own messages in the assertion
// text.
ToolRun Promtool(const QStringList& args, const QString& workDir = QString()) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(QStringLiteral("promtool"), args);
    ToolRun r;
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000))
        return r;
    r.exitCode = p.exitCode();
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// A file that can't be opened, or content that isn't a JSON object, gives an empty object, which
// the callers assert against or read as no variables and panels.
QJsonObject ReadJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// kelvra-sim playing the units on one pseudo-terminal, its models running.
class SimProcess {
public:
    // The address and cell lists are built from kUnits in the same order, so the k-th address gets
    // the k-th cell count: "1,2" and "16,200".
    SimProcess() {
        QStringList addresses, cells;
        for (const auto& [address, n] : kUnits) {
            addresses << address;
            cells << QString::number(n);
        }
        process_.start(QStringLiteral(KELVRA_SIM_PATH),
                       {QStringLiteral("--address"), addresses.join(QLatin1Char(',')),
                        QStringLiteral("--cells"), cells.join(QLatin1Char(','))});
        // kelvra-sim's first output line is taken as its port path; when it doesn't start or print
        // within 5 s the path stays empty, which the test asserts on.
        if (process_.waitForStarted() && process_.waitForReadyRead(5000))
            path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    // The process gets SIGTERM and up to 5 s to exit.
    ~SimProcess() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(5000);
    }
    const QString& path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

// Prometheus's HTTP API: the "data" of an answer whose status is success,
// or nothing with the answer in `error`.
QJsonValue Api(quint16 port, const QString& path, const std::vector<std::pair<QString, QString>>& params,
               QString* error = nullptr) {
    // Keys go in as they are and values are percent-encoded, so PromQL braces, quotes and spaces
    // survive; the first parameter follows '?' and the rest '&'.
    QString url = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    QChar sep = QLatin1Char('?');
    for (const auto& [key, value] : params) {
        url += sep + key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
        sep = QLatin1Char('&');
    }
    const QByteArray body = HttpGet(url);
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    // Any body that isn't a JSON object with status success gives a null value, and the callers'
    // toObject() or toArray() then yields an empty result that the assertions catch.
    if (o.value(QStringLiteral("status")).toString() != QLatin1String("success")) {
        if (error)
            *error = QString::fromUtf8(body);
        return {};
    }
    return o.value(QStringLiteral("data"));
}

// Every panel of the dashboard, those inside rows too.
void CollectPanels(const QJsonArray& panels, std::vector<QJsonObject>& out) {
    // Rows nest their panels under "panels"; a panel without that key gives an empty array and
    // ends the recursion. Row panels are kept in the output too.
    for (const QJsonValue& v : panels) {
        const QJsonObject p = v.toObject();
        out.push_back(p);
        CollectPanels(p.value(QStringLiteral("panels")).toArray(), out);
    }
}

// A query with Grafana's variables given: the dashboard's own, and the
// intervals Grafana works out from the time range.
QString Substitute(QString expr, const QString& site, const QString& unit) {
    // The rate interval becomes 1m, which needs several samples inside a minute; the readiness
    // wait below asks for at least 10. An empty unit turns $unit into nothing.
    expr.replace(QStringLiteral("$__rate_interval"), QStringLiteral("1m"));
    expr.replace(QStringLiteral("$__interval"), QStringLiteral("1s"));
    expr.replace(QStringLiteral("${site}"), site).replace(QStringLiteral("$site"), site);
    expr.replace(QStringLiteral("${unit}"), unit).replace(QStringLiteral("$unit"), unit);
    return expr;
}

}  // namespace

TEST(PrometheusKit, PromtoolChecksTheRulesAndTheirTableOfSeries) {
    // The rules must pass promtool's syntax check, and their unit test must exit 0 and report
    // SUCCESS.
    const ToolRun check = Promtool({QStringLiteral("check"), QStringLiteral("rules"), kRules});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    // The unit test names the rules relative to itself.
    const ToolRun test = Promtool({QStringLiteral("test"), QStringLiteral("rules"),
                               QStringLiteral("kelvra-alerts-test.yml")},
                              kSource + QStringLiteral("/tests/packaging"));
    EXPECT_EQ(test.exitCode, 0) << test.output.toStdString();
    EXPECT_TRUE(test.output.contains(QStringLiteral("SUCCESS"))) << test.output.toStdString();
}

// The dashboard as Grafana needs it: a Prometheus data source chosen by the
// user, the variables site and unit, and every panel querying through them.
TEST(PrometheusKit, DashboardPanelsQueryTheChosenSiteAndUnit) {
    // Variables are keyed by name, so a repeated name keeps the last definition; the count checks
    // only prove each name is there.
    const QJsonObject dashboard = ReadJson(kDashboard);
    ASSERT_FALSE(dashboard.isEmpty());
    std::map<QString, QJsonObject> vars;
    for (const QJsonValue& v : dashboard.value("templating").toObject().value("list").toArray())
        vars[v.toObject().value("name").toString()] = v.toObject();
    ASSERT_EQ(vars.count(QStringLiteral("datasource")), 1u);
    EXPECT_EQ(vars[QStringLiteral("datasource")].value("query").toString(), "prometheus");
    ASSERT_EQ(vars.count(QStringLiteral("site")), 1u);
    ASSERT_EQ(vars.count(QStringLiteral("unit")), 1u);
    // The unit variable's definition must use $site, so the units it offers narrow to the chosen
    // site.
    EXPECT_TRUE(vars[QStringLiteral("unit")].value("definition").toString().contains("$site"));

    std::vector<QJsonObject> panels;
    CollectPanels(dashboard.value("panels").toArray(), panels);
    int queries = 0;
    // Rows are skipped because they carry no query; every other panel must take its data source
    // from the variable and filter every target by the chosen site.
    for (const QJsonObject& p : panels) {
        if (p.value("type").toString() == QLatin1String("row"))
            continue;
        const QString title = p.value("title").toString();
        EXPECT_EQ(p.value("datasource").toObject().value("uid").toString(), "${datasource}")
            << title.toStdString();
        const QJsonArray targets = p.value("targets").toArray();
        EXPECT_FALSE(targets.isEmpty()) << title.toStdString();
        for (const QJsonValue& t : targets) {
            const QString expr = t.toObject().value("expr").toString();
            EXPECT_TRUE(expr.contains(QStringLiteral("site=~\"$site\""))) << expr.toStdString();
            ++queries;
        }
    }
    // Without this a dashboard with no query panels would pass the loop vacuously.
    EXPECT_GT(queries, 0);
}

TEST(PrometheusKit, EveryDashboardQueryAnswersFromARealSite) {
    SimProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    // The monitor polls every 0.5 s and serves its metrics on a free port that Prometheus scrapes
    // once a second.
    const quint16 metricsPort = FreePort();
    QStringList addresses;
    for (const auto& unit : kUnits)
        addresses << unit.first;
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"), sim.path(),
                   QStringLiteral("--address"), addresses.join(QLatin1Char(',')),
                   QStringLiteral("--fast"), QStringLiteral("--period"), QStringLiteral("0.5"),
                   QStringLiteral("--site"), kSite, QStringLiteral("--metrics"),
                   QStringLiteral("127.0.0.1:%1").arg(metricsPort)});
    ASSERT_TRUE(monitor.waitForStarted());
    // The guard ends the monitor even when an ASSERT returns early: terminate, then kill if it is
    // still running after 10 s.
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.terminate();
            if (!p.waitForFinished(10000))
                p.kill();
            p.waitForFinished(5000);
        }
    } stopMonitor{monitor};

    // Prometheus as the README has it: the shipped rules, the site as the
    // target's label.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("prometheus.yml"));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                               "rule_files:\n  - '%1'\n"
                               "scrape_configs:\n  - job_name: kelvra\n    static_configs:\n"
                               "      - targets: ['127.0.0.1:%2']\n        labels: {site: %3}\n")
                    .arg(kRules)
                    .arg(metricsPort)
                    .arg(kSite)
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

    // Every unit fresh, with samples enough for a rate over a minute.
    auto scalar = [&](const QString& query) {
        // An instant result's "value" is [timestamp, "number as string"], so at(1) is parsed; no
        // result gives -1, which fails both readiness conditions.
        const QJsonArray result =
            Api(port, QStringLiteral("/api/v1/query"), {{QStringLiteral("query"), query}})
                .toObject()
                .value("result")
                .toArray();
        return result.isEmpty() ? -1.0
                                : result[0].toObject().value("value").toArray().at(1).toString().toDouble();
    };
    // min over the units of their sample count in the last minute; at a 1 s scrape, 10 means about
    // ten seconds of history for each unit.
    const QString ready =
        QStringLiteral("min(count_over_time(kelvra_up{site=\"%1\"}[1m]))").arg(kSite);
    // Ready when both units report kelvra_up == 1 and each has enough samples for the 1m rates, or
    // give up after 90 s.
    const bool fresh = WaitFor(
        [&] {
            return scalar(QStringLiteral("count(kelvra_up{site=\"%1\"} == 1)").arg(kSite)) ==
                       static_cast<double>(kUnits.size()) &&
                   scalar(ready) >= 10;
        },
        90000);
    ASSERT_TRUE(fresh) << "monitor: " << QString::fromUtf8(monitor.readAll()).toStdString()
                       << "\nprometheus: " << prometheus.output().toStdString();

    // The variables' own queries (label_values(SELECTOR, LABEL)) offer the
    // site and every unit of it.
    const QJsonObject dashboard = ReadJson(kDashboard);
    std::map<QString, QString> definitions;
    for (const QJsonValue& v : dashboard.value("templating").toObject().value("list").toArray())
        definitions[v.toObject().value("name").toString()] =
            v.toObject().value("definition").toString();
    // The greedy first group takes everything up to the last comma, so a selector with commas
    // inside still splits off the label name; for label_values(X, unit) it asks
    // /api/v1/label/unit/values with match[] = X.
    auto labelValues = [&](QString definition) {
        definition = Substitute(definition, kSite, QString());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral(R"(^label_values\((.*),\s*(\w+)\)$)")).match(definition);
        EXPECT_TRUE(m.hasMatch()) << definition.toStdString();
        QStringList values;
        for (const QJsonValue& v :
             Api(port, QStringLiteral("/api/v1/label/%1/values").arg(m.captured(2)),
                 {{QStringLiteral("match[]"), m.captured(1)}})
                 .toArray())
            values << v.toString();
        // Sorting makes the comparison independent of the order Prometheus returns; kUnits
        // iterates its keys in the same sorted order, so "1","2" on both sides.
        values.sort();
        return values;
    };
    EXPECT_TRUE(labelValues(definitions[QStringLiteral("site")]).contains(kSite));
    const QStringList units = labelValues(definitions[QStringLiteral("unit")]);
    EXPECT_EQ(units, QStringList(addresses));

    // Every query of every panel, for each unit, answers series with
    // samples over the last half minute (an instant query: a value now).
    std::vector<QJsonObject> panels;
    CollectPanels(dashboard.value("panels").toArray(), panels);
    // Range queries cover the last 30 s at a 1 s step; instant queries ask for the value at
    // evaluation time.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const QString& unit : units) {
        for (const QJsonObject& p : panels) {
            for (const QJsonValue& tv : p.value("targets").toArray()) {
                const QJsonObject t = tv.toObject();
                const QString expr = Substitute(t.value("expr").toString(), kSite, unit);
                const bool instant = t.value("instant").toBool();
                QString error;
                const QJsonArray result =
                    (instant ? Api(port, QStringLiteral("/api/v1/query"),
                                   {{QStringLiteral("query"), expr}}, &error)
                             : Api(port, QStringLiteral("/api/v1/query_range"),
                                   {{QStringLiteral("query"), expr},
                                    {QStringLiteral("start"), QString::number(now - 30)},
                                    {QStringLiteral("end"), QString::number(now)},
                                    {QStringLiteral("step"), QStringLiteral("1")}},
                                   &error))
                        .toObject()
                        .value("result")
                        .toArray();
                const std::string where = "panel \"" + p.value("title").toString().toStdString() +
                                          "\", unit " + unit.toStdString() + ": " +
                                          expr.toStdString() + " " + error.toStdString();
                // An empty result means a panel would stay empty for this unit on a working site.
                EXPECT_FALSE(result.isEmpty()) << where;
                for (const QJsonValue& series : result) {
                    const QJsonObject s = series.toObject();
                    if (instant)
                        EXPECT_EQ(s.value("value").toArray().size(), 2) << where;
                    else
                        EXPECT_FALSE(s.value("values").toArray().isEmpty()) << where;
                }
                // A heatmap has a row for every cell, in the cells' order.
                if (p.value("type").toString() == QLatin1String("heatmap")) {
                    QStringList rows;
                    for (const QJsonValue& series : result)
                        rows << series.toObject().value("metric").toObject().value("cell").toString();
                    QStringList expected;
                    for (int k = 1; k <= kUnits.at(unit); ++k)
                        expected << QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0'));
                    EXPECT_EQ(rows, expected) << where;
                }
            }
        }
    }

    // Prometheus evaluates every shipped rule on the real metrics without
    // an error.
    QJsonArray groups;
    // A rule's health stays "unknown" until Prometheus has evaluated it once, so this polls until
    // no rule is unevaluated, up to 30 s.
    const bool evaluated = WaitFor(
        [&] {
            groups = Api(port, QStringLiteral("/api/v1/rules"), {}).toObject().value("groups").toArray();
            if (groups.isEmpty())
                return false;
            for (const QJsonValue& g : groups)
                for (const QJsonValue& r : g.toObject().value("rules").toArray())
                    if (r.toObject().value("health").toString() == QLatin1String("unknown"))
                        return false;
            return true;
        },
        30000);
    ASSERT_TRUE(evaluated) << QJsonDocument(groups).toJson().toStdString();
    // Every rule must be healthy, and the number of rules Prometheus loaded must equal the "-
    // alert: " entries in the file, so none is dropped.
    int rules = 0;
    for (const QJsonValue& g : groups)
        for (const QJsonValue& r : g.toObject().value("rules").toArray()) {
            ++rules;
            EXPECT_EQ(r.toObject().value("health").toString(), "ok")
                << r.toObject().value("name").toString().toStdString() << ": "
                << r.toObject().value("lastError").toString().toStdString();
        }
    QFile file(kRules);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(rules, file.readAll().count("- alert: "));
}
