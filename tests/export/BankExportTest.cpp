// The monitor's bank end to end: three simulated units on one line (16, 24
// and 200 cells, held still), kelvra-cli monitor --bank parallel with a real
// mosquitto broker, its /metrics scraped and its data logs kept. What the
// broker, the scraper and bank.csv get is the bank of the units' registers; a
// silenced unit makes it 2 of 3, and it comes back.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "bank/Bank.h"
#include "bank/BankVictron.h"
#include "export/ExportFixtures.h"
#include "export/ExportTexts.h"
#include "export/Subscriber.h"
#include "registers/Windows1251.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

QByteArray Metric(const QByteArray& exposition, const QByteArray& sample) {
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(sample + ' '))
            return line.mid(sample.size() + 1);
    return {};
}

// The bank of the line's units as their registers stand.
Bank BankOfRegisters(SimLine& line, const std::vector<std::size_t>& present) {
    std::vector<UnitSnapshot> units;
    std::vector<int> expected;
    for (const LineUnit& u : kLineUnits)
        expected.push_back(u.address);
    for (std::size_t i : present) {
        RegisterImages::Snapshot images{};
        images.monitor = line.Registers(i);
        units.push_back(MakeUnitSnapshot(kLineUnits[i].address, images, QDateTime()));
    }
    return MakeBank(units, expected, BankJoin::Parallel);
}

// The bank's JSON without its time (the end of a unit's turn, not known here).
QJsonObject WithoutTime(QJsonObject o) {
    o.remove(QStringLiteral("time"));
    return o;
}

}  // namespace

TEST(BankExport, TheBankReachesTheBrokerTheScraperAndItsLog) {
    SimLine line(true);
    ASSERT_TRUE(line.started);
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Subscriber sub(broker.port(), QStringLiteral("#"));
    const quint16 metricsPort = FreePort();
    QTemporaryDir dir;
    const QString logs = dir.filePath(QStringLiteral("logs"));

    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"),
                   QStringLiteral("--port"),
                   line.path(),
                   QStringLiteral("--address"),
                   QStringLiteral("1,2,5"),
                   QStringLiteral("--fast"),
                   QStringLiteral("--period"),
                   QStringLiteral("0.5"),
                   QStringLiteral("--bank"),
                   QStringLiteral("parallel"),
                   QStringLiteral("--log"),
                   logs,
                   QStringLiteral("--site"),
                   QStringLiteral("Roof \"A\""),
                   QStringLiteral("--mqtt"),
                   QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                   QStringLiteral("--mqtt-prefix"),
                   QStringLiteral("site"),
                   QStringLiteral("--victron-topic"),
                   QStringLiteral("victron/battery"),
                   QStringLiteral("--metrics"),
                   QStringLiteral("127.0.0.1:%1").arg(metricsPort)});
    ASSERT_TRUE(monitor.waitForStarted());

    // Once every unit is present, the bank's state is the bank of the units'
    // registers, and the Victron driver's message is that bank's.
    const QString topic = BankStateTopic(QStringLiteral("site"));
    auto newest = [](const auto& messages) {
        return messages.empty() ? QJsonObject()
                                : QJsonDocument::fromJson(messages.back().payload).object();
    };
    auto lastBank = [&] { return newest(sub.On(topic)); };
    // Called by WaitUntil with the subscriber's lock held.
    auto presentAre = [&](int n) {
        return [&, n] {
            return newest(sub.OnLocked(topic)).value(QStringLiteral("units_present")).toInt(-1) ==
                   n;
        };
    };
    ASSERT_TRUE(sub.WaitUntil(presentAre(3), 30000));
    const Bank all = BankOfRegisters(line, {0, 1, 2});
    EXPECT_EQ(WithoutTime(lastBank()), WithoutTime(BankJsonObject(all)));
    EXPECT_FALSE(lastBank().value(QStringLiteral("time")).toString().isEmpty());
    const QString victron = QStringLiteral("victron/battery");
    ASSERT_TRUE(sub.WaitUntil(
        [&] {
            return newest(sub.OnLocked(victron))
                       .value(QStringLiteral("System"))
                       .toObject()
                       .value(QStringLiteral("NrOfModulesOnline"))
                       .toInt() == 3;
        },
        30000));
    EXPECT_EQ(newest(sub.On(victron)), BankVictronObject(all));
    EXPECT_FALSE(sub.On(victron).back().retained);

    // The scraper's gauges, labelled with the site as given.
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(metricsPort);
    const QByteArray site = R"({site="Roof \"A\""})";
    QByteArray exposition;
    ASSERT_TRUE(WaitFor(
        [&] {
            exposition = HttpGet(url);
            return Metric(exposition, "kelvra_bank_units_present" + site) == "3";
        },
        30000))
        << exposition.constData();
    EXPECT_EQ(Metric(exposition, "kelvra_bank_units_expected" + site), "3");
    EXPECT_EQ(Metric(exposition, "kelvra_bank_current_amperes" + site).toDouble(), all.current);
    EXPECT_EQ(Metric(exposition, "kelvra_bank_state_of_charge_percent" + site).toDouble(), all.soc);
    EXPECT_EQ(Metric(exposition, "kelvra_bank_cell_voltage_min_volts" + site).toDouble(),
              all.cellMin->value);
    EXPECT_EQ(Metric(exposition, "kelvra_bank_cell_voltage_min_unit" + site).toInt(),
              all.cellMin->unit);
    EXPECT_EQ(Metric(exposition, "kelvra_bank_cell_voltage_min_cell" + site).toInt(),
              all.cellMin->cell);

    // Unit 2 silenced: the bank of units 1 and 5, 2 of 3; back when it
    // answers again.
    line.Silence(1, true);
    ASSERT_TRUE(sub.WaitUntil(presentAre(2), 30000));
    const QJsonObject without = lastBank();
    EXPECT_EQ(without.value(QStringLiteral("units_expected")).toInt(), 3);
    EXPECT_EQ(without.value(QStringLiteral("units_absent")).toArray(), QJsonArray{2});
    EXPECT_EQ(WithoutTime(without), WithoutTime(BankJsonObject(BankOfRegisters(line, {0, 2}))));
    ASSERT_TRUE(WaitFor(
        [&] {
            exposition = HttpGet(url);
            return Metric(exposition, "kelvra_bank_units_present" + site) == "2";
        },
        30000));
    line.Silence(1, false);
    ASSERT_TRUE(sub.WaitUntil(presentAre(3), 30000));

    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(15000));
    EXPECT_EQ(monitor.exitCode(), 0);

    // The bank's data log beside the units': its header once, then a line a
    // period, written as the units' logs are (Windows-1251, ";" after every
    // field, CR LF); the 2 of 3 periods among them.
    EXPECT_TRUE(QFileInfo::exists(QDir(logs).filePath(QStringLiteral("1.csv"))));
    QFile file(QDir(logs).filePath(QStringLiteral("bank.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = DecodeWindows1251(file.readAll()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.takeLast(), QString());  // the last line ends too
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0] + QStringLiteral("\r\n"), BankLogHeader());
    const int columns = static_cast<int>(lines[0].count(QLatin1Char(';')));
    bool twoOfThree = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_EQ(lines[i].count(QLatin1Char(';')), columns);
        const QStringList fields = lines[i].split(QLatin1Char(';'));
        EXPECT_EQ(fields[2], QStringLiteral("3"));  // units_expected
        twoOfThree = twoOfThree || fields[1] == QStringLiteral("2");
    }
    EXPECT_TRUE(twoOfThree);
}

// The bank's gauges as text: the site label escaped, and no values while no
// unit is present (a dashboard shows no old bank as current).
TEST(BankExport, MetricsTextLabelsTheSiteAndLeavesOutAnEmptyBank) {
    UnitSnapshot unit;
    unit.address = 4;
    unit.voltage = 52.5;
    unit.current = -3.25;
    unit.capacity = 100;
    unit.soc = 40;
    unit.chargeAllowed = true;
    unit.cellVoltages = {3.3, 3.25};
    unit.cellTemperatures = {20, 21};
    const QByteArray text = BankMetricsText(MakeBank({unit}, {4, 7}, BankJoin::Series),
                                            QStringLiteral("a\\b \"c\"\nd"));
    const QByteArray site = R"({site="a\\b \"c\"\nd"})";
    EXPECT_EQ(Metric(text, "kelvra_bank_units_present" + site), "1");
    EXPECT_EQ(Metric(text, "kelvra_bank_units_expected" + site), "2");
    EXPECT_EQ(Metric(text, "kelvra_bank_current_amperes" + site), "-3.25");
    EXPECT_EQ(Metric(text, "kelvra_bank_charge_allowed" + site), "1");
    EXPECT_EQ(Metric(text, "kelvra_bank_discharge_allowed" + site), "0");
    EXPECT_EQ(Metric(text, "kelvra_bank_cell_voltage_min_cell" + site), "2");
    EXPECT_EQ(Metric(text, "kelvra_bank_cell_temperature_max_unit" + site), "4");
    EXPECT_TRUE(text.contains("# TYPE kelvra_bank_voltage_volts gauge\n"));

    const QByteArray empty = BankMetricsText(MakeBank({}, {4, 7}, BankJoin::Parallel), QString());
    EXPECT_EQ(Metric(empty, R"(kelvra_bank_units_present{site=""})"), "0");
    EXPECT_EQ(Metric(empty, R"(kelvra_bank_units_expected{site=""})"), "2");
    EXPECT_FALSE(empty.contains("kelvra_bank_voltage_volts"));
    EXPECT_FALSE(empty.contains("kelvra_bank_cell_voltage_min"));
}
