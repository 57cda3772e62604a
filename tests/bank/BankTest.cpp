// The bank of several units as a pure function of their snapshots: the
// joining rules, the weakest and strongest cells with their unit and cell,
// the permissions, the absent units, and the one JSON and table rendering.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "bank/Bank.h"
#include "bank/BankFixtures.h"
#include "export/UnitSnapshot.h"
#include "registers/Flags.h"
#include "support/QtPrinters.h"

using namespace kelvra;

namespace {

// Every Unit() is stamped with this one time, so a bank built from any present units is expected
// to carry it unchanged as its own time.
const QDateTime& kTime = kelvra::testing::kBankTime;
using kelvra::testing::Raise;
using kelvra::testing::Unit;

// Cell numbers in these checks count from 1, so the last of 200 cells, at index 199, is cell 200.
// The ASSERT on a missing value ends only this helper, and the calling case goes on to its next
// check.
void ExpectCell(const std::optional<BankCell>& c, double value, int unit, int cell) {
    ASSERT_TRUE(c.has_value());
    EXPECT_DOUBLE_EQ(c->value, value);
    EXPECT_EQ(c->unit, unit);
    EXPECT_EQ(c->cell, cell);
}

}  // namespace

// Each case builds its snapshots fresh, names the addresses it expects, and lets its own lambda
// check the joined bank, so one loop drives every joining rule.
TEST(Bank, JoinsTheUnitsPresent) {
    struct Case {
        const char* what;
        BankJoin join;
        std::function<std::vector<UnitSnapshot>()> units;
        // Expected addresses with no snapshot among the units become the bank's absent list.
        std::vector<int> expected;
        std::function<void(const Bank&)> check;
    };
    const std::vector<Case> cases = {
        {"parallel strings of unequal capacity: the state of charge weighed by capacity",
         BankJoin::Parallel,
         [] {
             return std::vector<UnitSnapshot>{Unit(1, 52.1, -10, 50, 100, 50),
                                              Unit(2, 52.3, -20, 80, 200, 160)};
         },
         {1, 2},
         [](const Bank& b) {
             EXPECT_DOUBLE_EQ(b.soc, 70);  // (50·100 + 80·200) / 300, not the plain 65
             EXPECT_DOUBLE_EQ(b.capacity, 300);
             // The charges add up in parallel: 50 + 160 = 210.
             EXPECT_DOUBLE_EQ(b.charge, 210);
             EXPECT_DOUBLE_EQ(b.current, -30);
             // Voltage is the mean of the strings, (52.1 + 52.3) / 2 = 52.2, and its spread is
             // highest minus lowest, 52.3 − 52.1 = 0.2.
             EXPECT_DOUBLE_EQ(b.voltage, 52.2);
             EXPECT_DOUBLE_EQ(b.voltageSpread, 0.2);
             // Power is the sum of each unit's own power, 52.1·−10 + 52.3·−20 = −1567, not the
             // bank voltage times the bank current, 52.2·−30 = −1566.
             EXPECT_DOUBLE_EQ(b.power, -521 - 1046);
             EXPECT_EQ(b.unitsPresent, 2);
             EXPECT_EQ(b.unitsExpected, 2);
             EXPECT_TRUE(b.absent.empty());
             EXPECT_EQ(b.cells, 32);
             EXPECT_TRUE(b.chargeAllowed);
             EXPECT_TRUE(b.dischargeAllowed);
             EXPECT_EQ(b.time, kTime);
         }},
        {"one unit of three absent: its values left out, the counts say so",
         BankJoin::Parallel,
         [] {
             return std::vector<UnitSnapshot>{Unit(1, 52, -10, 60, 100, 60),
                                              Unit(3, 53, -12, 40, 100, 40)};
         },
         {1, 2, 3},
         [](const Bank& b) {
             EXPECT_EQ(b.unitsPresent, 2);
             EXPECT_EQ(b.unitsExpected, 3);
             EXPECT_EQ(b.absent, std::vector<int>{2});
             // Only units 1 and 3 count: current −10 − 12 = −22, voltage (52 + 53) / 2 = 52.5, and
             // state of charge (60·100 + 40·100) / 200 = 50.
             EXPECT_DOUBLE_EQ(b.current, -22);
             EXPECT_DOUBLE_EQ(b.voltage, 52.5);
             EXPECT_DOUBLE_EQ(b.soc, 50);
             EXPECT_DOUBLE_EQ(b.capacity, 200);
         }},
        {"one unit forbidding charge: the bank may not charge, it may discharge",
         BankJoin::Parallel,
         [] {
             std::vector<UnitSnapshot> u{Unit(1, 52, 5, 99, 100, 99), Unit(2, 52, 5, 98, 100, 98),
                                         Unit(3, 52, 5, 97, 100, 97)};
             // A single unit forbidding charge forbids it for the whole bank, while discharge
             // stays allowed because all three still allow it.
             u[1].chargeAllowed = false;
             Raise(u[1].alarms, "COV");
             Raise(u[2].warnings, "COVA");
             Raise(u[2].warnings, "OTDS");
             return u;
         },
         {1, 2, 3},
         [](const Bank& b) {
             EXPECT_FALSE(b.chargeAllowed);
             EXPECT_TRUE(b.dischargeAllowed);
             // Only lit lamps are listed, each with the address of its unit; unit 3's two warnings
             // come with COVA ahead of OTDS.
             ASSERT_EQ(b.alarms.size(), 1u);
             EXPECT_EQ(b.alarms[0].unit, 2);
             EXPECT_EQ(b.alarms[0].name, QStringLiteral("COV"));
             ASSERT_EQ(b.warnings.size(), 2u);
             EXPECT_EQ(b.warnings[0].unit, 3);
             EXPECT_EQ(b.warnings[0].name, QStringLiteral("COVA"));
             EXPECT_EQ(b.warnings[1].name, QStringLiteral("OTDS"));
         }},
        {"one string charging while another discharges",
         BankJoin::Parallel,
         [] {
             return std::vector<UnitSnapshot>{Unit(1, 52, 15.5, 50, 100, 50),
                                              Unit(2, 52, -5.25, 50, 100, 50)};
         },
         {1, 2},
         [](const Bank& b) {
             // Currents add with their signs, 15.5 − 5.25 = 10.25, and the spread is 15.5 −
             // (−5.25) = 20.75. Power is 52·15.5 = 806 plus 52·−5.25 = −273.
             EXPECT_DOUBLE_EQ(b.current, 10.25);
             EXPECT_DOUBLE_EQ(b.currentSpread, 20.75);
             EXPECT_DOUBLE_EQ(b.power, 806 - 273);
         }},
        {"series modules: voltages add up, the least capacity and charge hold the string",
         BankJoin::Series,
         [] {
             return std::vector<UnitSnapshot>{Unit(1, 52.1, -10.1, 60, 100, 60),
                                              Unit(2, 52.3, -9.9, 40, 120, 48),
                                              Unit(3, 52.2, -10, 70, 90, 63)};
         },
         {1, 2, 3},
         [](const Bank& b) {
             // In series the voltages add, 52.1 + 52.3 + 52.2 = 156.6, and the current is their
             // mean, (−10.1 − 9.9 − 10) / 3 = −10, with a spread of 0.2.
             EXPECT_DOUBLE_EQ(b.voltage, 156.6);
             EXPECT_DOUBLE_EQ(b.current, -10);
             EXPECT_DOUBLE_EQ(b.currentSpread, 0.2);
             // Capacity, state of charge and charge each take their own minimum: 90 from unit 3,
             // but 40 and 48 from unit 2.
             EXPECT_DOUBLE_EQ(b.capacity, 90);
             EXPECT_DOUBLE_EQ(b.soc, 40);
             EXPECT_DOUBLE_EQ(b.charge, 48);
             EXPECT_EQ(b.cells, 48);
         }},
        {"the weakest and the hottest cell in the last cell of the last unit; 1 and 200 cells",
         BankJoin::Parallel,
         [] {
             std::vector<UnitSnapshot> u{Unit(1, 3.3, 0, 50, 10, 5, 1),
                                         Unit(2, 52, 0, 50, 100, 50, 16),
                                         Unit(3, 660, 0, 50, 100, 50, 200)};
             u[0].cellVoltages[0] = 3.41;    // the highest, the only cell of unit 1
             u[0].cellTemperatures[0] = -5;  // the coldest
             u[1].cellVoltages[3] = 3.282;   // a millivolt short of the weakest
             u[2].cellVoltages[199] = 3.281;
             u[2].cellTemperatures[199] = 41;
             return u;
         },
         {1, 2, 3},
         [](const Bank& b) {
             // 1 + 16 + 200 = 217 cells. Unit 2's 3.282 loses to 3.281 by one millivolt, and the
             // spread is 3.41 − 3.281 = 0.129.
             EXPECT_EQ(b.cells, 217);
             ExpectCell(b.cellMin, 3.281, 3, 200);
             ExpectCell(b.cellMax, 3.41, 1, 1);
             ExpectCell(b.tempMin, -5, 1, 1);
             ExpectCell(b.tempMax, 41, 3, 200);
             EXPECT_DOUBLE_EQ(b.cellSpread, 0.129);
         }},
        {"equal cells: the first unit given, then the lower cell",
         BankJoin::Parallel,
         [] {
             std::vector<UnitSnapshot> u{Unit(4, 52, 0, 50, 100, 50, 8),
                                         Unit(2, 52, 0, 50, 100, 50, 8)};
             // On a tie the unit given first wins, even with a higher address. Unit 4's index 6
             // gives cell 7, ahead of unit 2's cells 3 and 6, and cellMax falls on unit 4's cell 1
             // among the equal 3.3 V cells.
             u[0].cellVoltages[6] = 3.1;
             u[1].cellVoltages[2] = 3.1;
             u[1].cellVoltages[5] = 3.1;
             return u;
         },
         {4, 2},
         [](const Bank& b) {
             ExpectCell(b.cellMin, 3.1, 4, 7);
             ExpectCell(b.cellMax, 3.3, 4, 1);
         }},
        {"a unit forbidding discharge in series, a present unit not in the list",
         BankJoin::Series,
         [] {
             // Unit 9 is present but not listed, yet it is still counted in both totals, so
             // present and expected are both 2 while only 1 was named.
             std::vector<UnitSnapshot> u{Unit(1, 52, 0, 5, 100, 5), Unit(9, 52, 0, 50, 100, 50)};
             u[0].dischargeAllowed = false;
             return u;
         },
         {1},
         [](const Bank& b) {
             EXPECT_TRUE(b.chargeAllowed);
             EXPECT_FALSE(b.dischargeAllowed);
             EXPECT_EQ(b.unitsPresent, 2);
             EXPECT_EQ(b.unitsExpected, 2);
         }},
        {"no unit present: nothing known, nothing allowed",
         BankJoin::Parallel,
         [] { return std::vector<UnitSnapshot>{}; },
         {1, 2, 3},
         [](const Bank& b) {
             // With no snapshot, each expected address is absent, both permissions are false, the
             // extremes are empty and the time is invalid rather than zero.
             EXPECT_EQ(b.unitsPresent, 0);
             EXPECT_EQ(b.unitsExpected, 3);
             EXPECT_EQ(b.absent, (std::vector<int>{1, 2, 3}));
             EXPECT_FALSE(b.chargeAllowed);
             EXPECT_FALSE(b.dischargeAllowed);
             EXPECT_FALSE(b.cellMin.has_value());
             EXPECT_FALSE(b.tempMax.has_value());
             EXPECT_FALSE(b.time.isValid());
             EXPECT_EQ(b.cells, 0);
         }},
        {"units that report no capacity: the plain mean of the state of charge",
         BankJoin::Parallel,
         [] {
             // With zero total capacity, a weighted mean would divide by zero, so the plain mean
             // (50 + 75) / 2 = 62.5 is expected instead.
             return std::vector<UnitSnapshot>{Unit(1, 52, 0, 50, 0, 0), Unit(2, 52, 0, 75, 0, 0)};
         },
         {1, 2},
         [](const Bank& b) { EXPECT_DOUBLE_EQ(b.soc, 62.5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // units() is called here, so each case gets snapshots built by its own lambda.
        const Bank b = MakeBank(c.units(), c.expected, c.join);
        EXPECT_EQ(b.join, c.join);
        c.check(b);
    }
}

// The bank's one JSON object, as the CLI prints it and the gateway publishes
// it, and its rows for a text table.
TEST(Bank, RendersOneJsonObjectAndItsTable) {
    // Unit 2 has 200 cells, giving 216 in all. Index 116 is cell 117 and index 4 is cell 5.
    std::vector<UnitSnapshot> units{Unit(1, 52.1, -10, 50, 100, 50, 16),
                                    Unit(2, 52.3, -20, 80, 200, 160, 200)};
    units[1].cellVoltages[116] = 3.281;
    units[1].cellTemperatures[4] = 31;
    // Unit 1 forbidding charge makes charge_allowed false in the JSON and "no" in the table.
    units[0].chargeAllowed = false;
    Raise(units[1].alarms, "CUV");
    Raise(units[0].warnings, "CUVA");
    const Bank bank = MakeBank(units, {1, 2, 3}, BankJoin::Parallel);
    // The bytes are parsed back into an object, so the comparison is of values and not of spacing
    // or key order.
    const QJsonObject o = QJsonDocument::fromJson(BankJson(bank)).object();

    // current_spread is −10 − (−20) = 10, and cell_spread is 3.3 − 3.281 = 0.019. temp_min falls
    // on unit 1 cell 1, the first of the equal 25 °C cells.
    const QJsonObject expected{
        {"time", DataTimeText(kTime)},
        {"join", "parallel"},
        {"units_present", 2},
        {"units_expected", 3},
        {"units_absent", QJsonArray{3}},
        {"voltage", 52.2},
        {"voltage_spread", 0.2},
        {"current", -30},
        {"current_spread", 10},
        {"power", -1567},
        {"soc", 70},
        {"charge", 210},
        {"capacity", 300},
        {"cells", 216},
        {"cell_min", QJsonObject{{"voltage", 3.281}, {"unit", 2}, {"cell", 117}}},
        {"cell_max", QJsonObject{{"voltage", 3.3}, {"unit", 1}, {"cell", 1}}},
        {"temp_min", QJsonObject{{"temperature", 25}, {"unit", 1}, {"cell", 1}}},
        {"temp_max", QJsonObject{{"temperature", 31}, {"unit", 2}, {"cell", 5}}},
        {"cell_spread", 0.019},
        {"charge_allowed", false},
        {"discharge_allowed", true},
        {"alarms", QJsonArray{QJsonObject{{"unit", 2}, {"name", "CUV"}}}},
        {"warnings", QJsonArray{QJsonObject{{"unit", 1}, {"name", "CUVA"}}}},
    };
    // Whole-object equality fails on any extra, missing or differing key.
    EXPECT_EQ(o, expected) << BankJson(bank).toStdString();

    // With no unit present the cells are null, not zero volts in unit 0.
    const QJsonObject none =
        QJsonDocument::fromJson(BankJson(MakeBank({}, {1}, BankJoin::Series))).object();
    // An empty bank writes null for its extremes and its time.
    EXPECT_TRUE(none.value(QStringLiteral("cell_min")).isNull());
    EXPECT_TRUE(none.value(QStringLiteral("temp_max")).isNull());
    EXPECT_TRUE(none.value(QStringLiteral("time")).isNull());

    // Rows are keyed by their first column so that single rows can be checked by name.
    std::map<QString, QString> rows;
    for (const QStringList& row : BankRows(bank, QLatin1Char('.'))) {
        ASSERT_EQ(row.size(), 2) << row.join(QLatin1Char('|')).toStdString();
        rows[row[0]] = row[1];
    }
    EXPECT_EQ(rows[QStringLiteral("cell_min")], QStringLiteral("3.281 V, unit 2, cell 117"));
    EXPECT_EQ(rows[QStringLiteral("units")], QStringLiteral("2 of 3 (absent: 3)"));
    EXPECT_EQ(rows[QStringLiteral("alarms")], QStringLiteral("CUV (unit 2)"));
    EXPECT_EQ(rows[QStringLiteral("charge_allowed")], QStringLiteral("no"));
    // The regional decimal separator, as the units' tables use it.
    for (const QStringList& row : BankRows(bank, QLatin1Char(','))) {
        if (row[0] == QLatin1String("voltage")) {
            EXPECT_EQ(row[1], QStringLiteral("52,2 V (spread 0,2 V)"));
        }
    }
}

TEST(Bank, JoinNames) {
    EXPECT_EQ(BankJoinFromText(QStringLiteral("parallel")), BankJoin::Parallel);
    EXPECT_EQ(BankJoinFromText(QStringLiteral("series")), BankJoin::Series);
    // Names are matched exactly, so a capitalised or empty name gives no join.
    EXPECT_FALSE(BankJoinFromText(QStringLiteral("Parallel")).has_value());
    EXPECT_FALSE(BankJoinFromText(QString()).has_value());
    // Text and parsing share the lowercase names, so "series" round-trips.
    EXPECT_EQ(BankJoinText(BankJoin::Series), QStringLiteral("series"));
}
