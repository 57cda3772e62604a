// The bank as the battery message of the Venus OS driver dbus-mqtt-battery:
// every field the driver's README lists that the bank knows, with its value
// for one known bank, and the units' conditions as the driver's alarm levels.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "bank/Bank.h"
#include "bank/BankFixtures.h"
#include "bank/BankVictron.h"
#include "registers/Flags.h"
#include "support/QtPrinters.h"

using namespace kelvra;

namespace {

using kelvra::testing::Raise;
using kelvra::testing::Unit;

// Three parallel strings of 16, 24 and 200 cells with unequal capacities,
// unit 5 expected but silent; the weakest cell in the last unit, the
// hottest in the first; unit 2 forbids charging.
Bank KnownBank() {
    UnitSnapshot a = Unit(1, 52.0, 10.0, 80, 100, 80, 16);
    UnitSnapshot b = Unit(2, 52.4, -4.0, 50, 200, 100, 24);
    UnitSnapshot c = Unit(3, 52.2, 6.5, 30, 100, 30, 200);
    c.cellVoltages[116] = 3.011;
    b.cellVoltages[3] = 3.512;
    a.cellTemperatures[6] = 41;
    c.cellTemperatures[199] = 12;
    b.chargeAllowed = false;
    Raise(a.warnings, "COV");   // HighVoltage: warning ...
    Raise(c.alarms, "COV");     // ... and alarm in another unit: alarm
    Raise(b.warnings, "OCD");   // HighDischargeCurrent: warning
    Raise(a.alarms, "CUVA");    // CellImbalance: alarm
    Raise(c.alarms, "DWDG");    // no field of the driver's
    return MakeBank({a, b, c}, {1, 2, 3, 5}, BankJoin::Parallel);
}

QJsonValue At(const QJsonObject& o, const QString& path) {
    QJsonValue v = o;
    for (const QString& key : path.split(QLatin1Char('/')))
        v = v.toObject().value(key);
    return v;
}

}  // namespace

TEST(BankVictron, FieldsOfAKnownBank) {
    const QJsonObject o = QJsonDocument::fromJson(BankVictronJson(KnownBank())).object();
    // Columns: the field's path in the message, its value.
    const std::pair<const char*, QJsonValue> cases[] = {
        {"Dc/Voltage", 52.2},
        {"Dc/Current", 12.5},
        {"Dc/Power", 52.0 * 10 - 52.4 * 4 + 52.2 * 6.5},
        {"Dc/Temperature", 41},
        {"InstalledCapacity", 400},
        {"Capacity", 210},
        {"ConsumedAmphours", 190},
        {"Soc", 52.5},  // (80·100 + 50·200 + 30·100) / 400, not the plain mean
        {"System/MinCellVoltage", 3.011},
        {"System/MinVoltageCellId", QStringLiteral("U3C117")},
        {"System/MaxCellVoltage", 3.512},
        {"System/MaxVoltageCellId", QStringLiteral("U2C4")},
        {"System/MinCellTemperature", 12},
        {"System/MinTemperatureCellId", QStringLiteral("U3C200")},
        {"System/MaxCellTemperature", 41},
        {"System/MaxTemperatureCellId", QStringLiteral("U1C7")},
        {"System/NrOfModulesOnline", 3},
        {"System/NrOfModulesOffline", 1},
        {"Io/AllowToCharge", 0},
        {"Io/AllowToDischarge", 1},
        {"Alarms/HighVoltage", 2},
        {"Alarms/HighDischargeCurrent", 1},
        {"Alarms/CellImbalance", 2},
        {"Alarms/LowVoltage", 0},
        {"Alarms/LowSoc", 0},
        {"Alarms/HighChargeCurrent", 0},
        {"Alarms/HighCurrent", 0},
        {"Alarms/HighChargeTemperature", 0},
        {"Alarms/LowChargeTemperature", 0},
        {"Alarms/LowCellVoltage", 0},
        {"Alarms/LowTemperature", 0},
        {"Alarms/HighTemperature", 0},
        {"Alarms/FuseBlown", 0},
    };
    for (const auto& [path, value] : cases) {
        const QJsonValue got = At(o, QString::fromLatin1(path));
        if (value.isDouble())
            EXPECT_NEAR(got.toDouble(-1), value.toDouble(), 1e-9) << path;
        else
            EXPECT_EQ(got, value) << path;
    }
    // Nothing beyond the driver's fields: its thirteen alarms and no other.
    EXPECT_EQ(o.keys(), (QStringList{"Alarms", "Capacity", "ConsumedAmphours", "Dc",
                                     "InstalledCapacity", "Io", "Soc", "System"}));
    EXPECT_EQ(o.value(QStringLiteral("Alarms")).toObject().size(), 13);
}

TEST(BankVictron, EveryConditionOfAUnitHasItsFieldOrNone) {
    // Columns: the unit's condition, the driver's field (empty: none).
    const std::pair<const char*, const char*> cases[] = {
        {"COV", "HighVoltage"},          {"CUV", "LowCellVoltage"},
        {"COVA", "CellImbalance"},       {"CUVA", "CellImbalance"},
        {"COT", "HighTemperature"},      {"CUT", "LowTemperature"},
        {"COTA", "HighTemperature"},     {"BFAIL", "CellImbalance"},
        {"OTAA", "HighTemperature"},     {"AOT", "HighTemperature"},
        {"OTAMB", "HighTemperature"},    {"OTDS", "LowSoc"},
        {"OCC", "HighChargeCurrent"},    {"OCD", "HighDischargeCurrent"},
        {"UTC", "LowChargeTemperature"}, {"UTD", "LowTemperature"},
        {"OVCF", "HighVoltage"},         {"OCCF", "HighChargeCurrent"},
        {"DWDG", ""},                    {"DCNT", ""},
    };
    ASSERT_EQ(std::size(cases), SafetyFlags.size());
    for (const auto& [condition, field] : cases)
        EXPECT_EQ(VictronAlarmOf(QString::fromLatin1(condition)), QString::fromLatin1(field))
            << condition;
}

TEST(BankVictron, NoUnitPresentIsNoMessage) {
    const Bank none = MakeBank({}, {1, 2, 3}, BankJoin::Parallel);
    EXPECT_TRUE(BankVictronJson(none).isEmpty());
    // A unit without cells gives the pack values and no cell fields.
    const Bank bare = MakeBank({Unit(1, 48, 2, 60, 100, 60, 0)}, {1}, BankJoin::Series);
    const QJsonObject o = QJsonDocument::fromJson(BankVictronJson(bare)).object();
    EXPECT_DOUBLE_EQ(At(o, QStringLiteral("Dc/Voltage")).toDouble(), 48);
    EXPECT_FALSE(o.value(QStringLiteral("Dc")).toObject().contains(QStringLiteral("Temperature")));
    EXPECT_FALSE(o.value(QStringLiteral("System")).toObject().contains(QStringLiteral("MinCellVoltage")));
    EXPECT_EQ(At(o, QStringLiteral("System/NrOfModulesOnline")).toInt(), 1);
}
