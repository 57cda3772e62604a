// What the exporters send about a site beyond each unit's state: the alerts
// active after a sequence of transitions (and the problem sensor's state made
// of them), the bank's Home Assistant device and weakest cells, and the
// energy counters integrated from power sequences with gaps, kept as text
// between runs.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "export/Energy.h"
#include "export/SiteTexts.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

// Builds one alert event for site North, placed `second` seconds after a fixed base instant, so
// every case shares one clock and the raise time shows in `since` as that base instant.
AlertEvent Transition(int unit, const char* alert, const char* level, AlertState state,
                      int second, std::vector<int> cells = {}) {
    AlertEvent e;
    e.site = QStringLiteral("North");
    e.unit = unit;
    e.alert = QString::fromLatin1(alert);
    e.level = QString::fromLatin1(level);
    e.state = state;
    e.cells = std::move(cells);
    e.time = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC).addSecs(second);
    return e;
}

// Renders each event as "unit:alert/level" in list order, for example unit 1, COV, alarm gives
// "1:COV/alarm", so a whole active list compares as plain strings.
QStringList Names(const std::vector<AlertEvent>& list) {
    QStringList out;
    for (const AlertEvent& e : list)
        out << QStringLiteral("%1:%2/%3").arg(e.unit).arg(e.alert, e.level);
    return out;
}

}  // namespace

// An active alert is keyed by unit, name and level together: a COV warning clears without touching
// the COV alarm, a Repeated transition adds nothing, and a Cleared with nothing active is ignored.
// In the "units kept apart" case, raising 5:temp-high, 1:CUV and 5:CUV and then clearing 1:CUV
// leaves the two unit 5 alerts in the order they were raised.
TEST(SiteExport, ActiveAlertsFollowTheirTransitions) {
    using S = AlertState;
    struct Case {
        const char* name;
        std::vector<AlertEvent> transitions;
        QStringList active;  // every unit's, after them
    };
    const Case cases[] = {
        {"raised stays", {Transition(1, "COV", "alarm", S::Raised, 0)}, {"1:COV/alarm"}},
        {"cleared goes",
         {Transition(1, "COV", "alarm", S::Raised, 0), Transition(1, "COV", "alarm", S::Cleared, 9)},
         {}},
        {"an alarm and a warning of one name are two",
         {Transition(1, "COV", "alarm", S::Raised, 0), Transition(1, "COV", "warning", S::Raised, 0),
          Transition(1, "COV", "warning", S::Cleared, 5)},
         {"1:COV/alarm"}},
        {"repeated is not a second one",
         {Transition(2, "offline", "alarm", S::Raised, 0),
          Transition(2, "offline", "alarm", S::Repeated, 60)},
         {"2:offline/alarm"}},
        {"units kept apart, in their order",
         {Transition(5, "temp-high", "warning", S::Raised, 0),
          Transition(1, "CUV", "alarm", S::Raised, 1), Transition(5, "CUV", "alarm", S::Raised, 2),
          Transition(1, "CUV", "alarm", S::Cleared, 3)},
         {"5:temp-high/warning", "5:CUV/alarm"}},
        {"a clear of nothing active changes nothing",
         {Transition(1, "COV", "alarm", S::Cleared, 0)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instance per case, so no alert carries over from an earlier case.
        ActiveAlerts active;
        for (const AlertEvent& e : c.transitions)
            active.Apply(e);
        EXPECT_EQ(Names(active.All()), c.active);
    }

    // A repeat keeps when the alert was raised and takes its new values.
    ActiveAlerts active;
    // Raised at the base instant with cell 3; the repeat an hour later below brings cells {3, 7}.
    active.Apply(Transition(1, "COV", "alarm", S::Raised, 0, {3}));
    // Apply hands back the list as it stands after the change, so the repeat's effect can be read
    // straight from its result.
    const auto& list = active.Apply(Transition(1, "COV", "alarm", S::Repeated, 3600, {3, 7}));
    ASSERT_EQ(list.size(), 1u);
    // ProblemJson turns the active list into the problem sensor's state: a flag, a count and one
    // object per alert.
    const QJsonObject problem = QJsonDocument::fromJson(ProblemJson(list)).object();
    EXPECT_TRUE(problem.value("problem").toBool());
    EXPECT_EQ(problem.value("count").toInt(), 1);
    const QJsonObject a = problem.value("alerts").toArray().at(0).toObject();
    // `since` keeps the Raised time, not the repeat's 3600 s later.
    EXPECT_EQ(a.value("since").toString(), QStringLiteral("2025-03-01T12:00:00.000Z"));
    EXPECT_EQ(a.value("cells").toArray(), (QJsonArray{3, 7}));
    // The text takes the repeat's cells yet still says "raised".
    EXPECT_EQ(a.value("text").toString(), QStringLiteral("unit 1: alarm COV raised, cells 3, 7"));
    // An empty list gives problem false and an empty alerts array, not a missing one.
    const QJsonObject none = QJsonDocument::fromJson(ProblemJson({})).object();
    EXPECT_FALSE(none.value("problem").toBool());
    EXPECT_TRUE(none.value("alerts").toArray().isEmpty());
}

TEST(SiteExport, TheBankIsADeviceOfItsOwnNamingItsWeakestCells) {
    DiscoverySettings s;
    s.discoveryPrefix = QStringLiteral("hass");
    s.mqttPrefix = QStringLiteral("Site-A");
    s.site = QStringLiteral("North");
    std::map<QString, QJsonObject> configs;
    // Keyed by topic, so a lookup below finds one config per topic.
    for (const Publication& p : BankDiscoveryConfigs(s))
        configs[p.topic] = QJsonDocument::fromJson(p.payload).object();
    // With the MQTT prefix "Site-A" the bank's unique id is expected as "site_a_bank"; it appears
    // both in each topic and in the device identifiers.
    const QString id = QStringLiteral("site_a_bank");
    // Each of these twelve sensors must share the bank's state topic, one device named after the
    // site and two availability entries, the first being the bank's own status topic.
    for (const char* object : {"voltage", "current", "power", "soc", "charge", "capacity",
                               "cell_min", "cell_max", "temp_min", "temp_max", "cell_spread",
                               "units_present"}) {
        const QString topic = QStringLiteral("hass/sensor/%1/%2/config").arg(id, QLatin1String(object));
        ASSERT_EQ(configs.count(topic), 1u) << topic.toStdString();
        const QJsonObject o = configs[topic];
        EXPECT_EQ(o.value("state_topic").toString(), QStringLiteral("Site-A/bank/state"));
        EXPECT_EQ(o.value("device").toObject().value("name").toString(),
                  QStringLiteral("Bank (North)"));
        EXPECT_EQ(o.value("device").toObject().value("identifiers").toArray(), QJsonArray{id});
        // Unavailable while no unit is present, or the gateway is away.
        const QJsonArray availability = o.value("availability").toArray();
        ASSERT_EQ(availability.size(), 2);
        EXPECT_EQ(availability.at(0).toObject().value("topic").toString(),
                  QStringLiteral("Site-A/bank/status"));
    }
    // cell_min carries the attributes topic, where the weakest cells are published.
    EXPECT_EQ(configs[QStringLiteral("hass/sensor/site_a_bank/cell_min/config")]
                  .value("json_attributes_topic")
                  .toString(),
              QStringLiteral("Site-A/bank/attributes"));
    const QJsonObject problem = configs[QStringLiteral("hass/binary_sensor/site_a_bank/problem/config")];
    EXPECT_EQ(problem.value("device_class").toString(), QStringLiteral("problem"));
    // The problem sensor stays available while no unit is present, since it depends only on the
    // gateway.
    EXPECT_EQ(problem.value("availability").toArray().size(), 1) << "the gateway's only";
    EXPECT_EQ(configs.count(QStringLiteral("hass/binary_sensor/site_a_bank/charge_allowed/config")),
              1u);

    Bank bank;
    // A default bank, with no unit present, reports offline.
    EXPECT_EQ(BankStatus(bank), "offline");
    bank.unitsPresent = 1;
    bank.unitsExpected = 2;
    bank.absent = {5};
    // One present unit of two expected is enough for online, even with unit 5 absent.
    EXPECT_EQ(BankStatus(bank), "online");

    // The weakest cells over the units present: a tie keeps the unit given
    // first and the lower cell.
    UnitSnapshot u1, u2;
    u1.address = 1;
    u1.cellVoltages = {3.30, 3.25, 3.40};
    u2.address = 2;
    u2.cellVoltages = {3.25, 3.20};
    // Cells are numbered from 1. The lowest is unit 2 cell 2 at 3.20; then unit 1 cell 2 and unit
    // 2 cell 1 tie at 3.25, and unit 1 wins the tie because it was given first.
    const std::vector<BankCell> weakest = WeakestCells({u1, u2}, 3);
    ASSERT_EQ(weakest.size(), 3u);
    EXPECT_EQ(std::make_pair(weakest[0].unit, weakest[0].cell), std::make_pair(2, 2));
    EXPECT_EQ(std::make_pair(weakest[1].unit, weakest[1].cell), std::make_pair(1, 2));
    EXPECT_EQ(std::make_pair(weakest[2].unit, weakest[2].cell), std::make_pair(2, 1));
    // Asking for more cells than exist returns all of them, here unit 1's three, with no padding.
    EXPECT_EQ(WeakestCells({u1}, 10).size(), 3u);
    const QJsonObject attributes =
        QJsonDocument::fromJson(BankAttributesJson(bank, weakest)).object();
    // Each weakest cell is written with three decimals of volts, then its unit and cell.
    EXPECT_EQ(attributes.value("weakest_cells").toArray().at(0).toString(),
              QStringLiteral("3.200 V, unit 2, cell 2"));
    // units_absent comes from the bank's `absent` list.
    EXPECT_EQ(attributes.value("units_absent").toArray(), QJsonArray{5});
}

// The counter integrates power over time by trapezoids into separate charged and discharged totals
// in joules, with 15 s as the longest gap it still integrates. Worked values: a 0 to 720 W ramp
// over 10 s averages 360 W, which is 3600 J or 1 Wh. A 720 to -720 W swing crosses zero at 5 s,
// giving two triangles of 1800 J, 0.5 Wh each. With 720 W samples at 0, 5, 30 and 35 s, the 25 s
// gap is skipped, leaving 2 Wh. A gap of exactly 15 s still counts: 720 W times 15 s is 3 Wh.
// After time steps back from 10 to 5, only the 5 to 10 pair counts, giving 1 Wh.
TEST(SiteExport, EnergyIsThePowerIntegratedBetweenGoodCyclesWithoutLongGaps) {
    struct Sample {
        double second;
        double watts;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        double chargedWh, dischargedWh;
    };
    // The longest gap integrated: three periods of 5 s.
    const Case cases[] = {
        {"steady charge, an hour at 1 kW in 5 s steps", {}, 1000, 0},
        {"one sample counts nothing", {{0, 500}}, 0, 0},
        {"a ramp is a trapezoid", {{0, 0}, {10, 720}}, 1, 0},
        {"discharge counts apart", {{0, -360}, {5, -360}, {10, -360}}, 0, 1},
        {"crossing zero splits at the crossing", {{0, 720}, {10, -720}}, 0.5, 0.5},
        {"a gap longer than three periods is not integrated",
         {{0, 720}, {5, 720}, {30, 720}, {35, 720}},
         2,
         0},
        {"a gap of exactly three periods is", {{0, 720}, {15, 720}}, 3, 0},
        {"time going back counts nothing", {{10, 720}, {5, 720}, {10, 720}}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnergyCounter counter(15s);
        std::vector<Sample> samples = c.samples;
        // An empty case stands for 721 samples of 1000 W from 0 to 3600 s: 3.6e6 J, which is 1000
        // Wh.
        if (samples.empty())
            for (int t = 0; t <= 3600; t += 5)
                samples.push_back({double(t), 1000});
        for (const Sample& s : samples)
            counter.Sample(std::chrono::milliseconds(std::llround(s.second * 1000)), s.watts);
        // Joules divided by 3600 give watt-hours.
        EXPECT_NEAR(counter.totals().chargedJoules / 3600, c.chargedWh, 1e-9);
        EXPECT_NEAR(counter.totals().dischargedJoules / 3600, c.dischargedWh, 1e-9);
    }

    // After a break the next sample starts afresh; totals set from an
    // earlier run grow on.
    EnergyCounter counter(15s);
    // Starting totals of 3.6e6 J and 7.2e6 J are 1 kWh charged and 2 kWh discharged.
    counter.SetTotals({3.6e6, 7.2e6});
    counter.Sample(0s, 720);
    // The break keeps the 0 to 5 s interval out; only 5 to 10 s at 720 W is added, 3600 J or 0.001
    // kWh, giving 1.001.
    counter.Break();
    counter.Sample(5s, 720);
    counter.Sample(10s, 720);
    EXPECT_NEAR(counter.totals().ChargedKwh(), 1.001, 1e-12);
    EXPECT_DOUBLE_EQ(counter.totals().DischargedKwh(), 2);

    // Kept as text and read back; a damaged or foreign text is refused or
    // its bad entries skipped.
    std::map<int, EnergyTotals> kept{{1, {1.5, 2.5}}, {5, {1e9, 0}}};
    std::map<int, EnergyTotals> read;
    QString error;
    ASSERT_TRUE(ParseEnergyState(EnergyStateJson(kept), read, error)) << error.toStdString();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_DOUBLE_EQ(read[5].chargedJoules, 1e9);
    EXPECT_DOUBLE_EQ(read[1].dischargedJoules, 2.5);
    read.clear();
    // Truncated JSON fails the whole parse and leaves an error message.
    EXPECT_FALSE(ParseEnergyState("{\"1\": ", read, error));
    EXPECT_FALSE(error.isEmpty());
    // A non-numeric key ("x") and a negative value (unit 2) are dropped one entry at a time, while
    // the parse as a whole succeeds with only unit 3.
    ASSERT_TRUE(ParseEnergyState(R"({"x": {"charged_joules": 1, "discharged_joules": 1},
        "2": {"charged_joules": -1, "discharged_joules": 1}, "3": {"charged_joules": 4,
        "discharged_joules": 5}})",
                                 read, error));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_DOUBLE_EQ(read[3].dischargedJoules, 5);

    // Published: kWh for Home Assistant's energy dashboard, joules for
    // Prometheus.
    const QJsonObject json =
        QJsonDocument::fromJson(EnergyJson({3.6e6 * 1.23456, 3.6e6 * 0.5})).object();
    // The published kWh are rounded to three decimals: 1.23456 kWh becomes 1.235.
    EXPECT_DOUBLE_EQ(json.value("charged").toDouble(), 1.235);
    EXPECT_DOUBLE_EQ(json.value("discharged").toDouble(), 0.5);
    DiscoverySettings s;
    // Default settings give the unit's energy sensors the prefix "kelvra", both in the state topic
    // and in the device identifier "kelvra_3".
    for (const Publication& p : EnergyDiscovery(3, s)) {
        const QJsonObject o = QJsonDocument::fromJson(p.payload).object();
        EXPECT_EQ(o.value("device_class").toString(), QStringLiteral("energy"));
        EXPECT_EQ(o.value("state_class").toString(), QStringLiteral("total_increasing"));
        EXPECT_EQ(o.value("unit_of_measurement").toString(), QStringLiteral("kWh"));
        EXPECT_EQ(o.value("state_topic").toString(), QStringLiteral("kelvra/3/energy"));
        EXPECT_EQ(o.value("device").toObject().value("identifiers").toArray(),
                  QJsonArray{QStringLiteral("kelvra_3")});
    }
    // Prometheus text holds a TYPE line for each counter and one sample per unit, labelled by
    // address, with the joules as written here.
    const QByteArray metrics = EnergyMetricsText({{3, {7200, 3600}}});
    EXPECT_TRUE(metrics.contains("# TYPE kelvra_unit_energy_charged_joules_total counter\n"));
    EXPECT_TRUE(metrics.contains("kelvra_unit_energy_charged_joules_total{address=\"3\"} 7200\n"));
    EXPECT_TRUE(
        metrics.contains("kelvra_unit_energy_discharged_joules_total{address=\"3\"} 3600\n"));
    // With no units there is no text at all, not even the TYPE lines.
    EXPECT_TRUE(EnergyMetricsText({}).isEmpty());
}
