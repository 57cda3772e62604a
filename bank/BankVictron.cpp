/*
 * Translates one Bank into the JSON battery message of the dbus-mqtt-battery driver. The DC
 * values, capacities and extreme cells come straight from the Bank. The unit's named conditions
 * are folded into the driver's fixed alarm fields through the kAlarms table, where an alarm gives
 * level 2 and a warning level 1. A bank with no present unit yields an empty object, and
 * BankVictronJson then returns empty bytes in place of a document.
 */
#include "bank/BankVictron.h"

#include <QJsonDocument>
#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

// The driver's alarm fields, in its README's order. Columns: the field, the
// unit's conditions (lamp labels) that count towards it.
struct AlarmMap {
    const char* field;
    std::initializer_list<const char*> conditions;
};
// Fields with an empty condition list are still written, but nothing can raise them, so they stay
// 0.
const AlarmMap kAlarms[] = {
    {"LowVoltage", {}},
    {"HighVoltage", {"COV", "OVCF"}},
    {"LowSoc", {"OTDS"}},
    {"HighChargeCurrent", {"OCC", "OCCF"}},
    {"HighDischargeCurrent", {"OCD"}},
    {"HighCurrent", {}},
    {"CellImbalance", {"COVA", "CUVA", "BFAIL"}},
    {"HighChargeTemperature", {}},
    {"LowChargeTemperature", {"UTC"}},
    {"LowCellVoltage", {"CUV"}},
    {"LowTemperature", {"CUT", "UTD"}},
    {"HighTemperature", {"COT", "COTA", "AOT", "OTAA", "OTAMB"}},
    {"FuseBlown", {}},
};

double Thousandths(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

}  // namespace

QString VictronCellId(const BankCell& cell) {
    return QStringLiteral("U%1C%2").arg(cell.unit).arg(cell.cell);
}

// The table is searched in order and the first field listing the label wins. A label the table
// does not list gives an empty string, and raise ignores it.
QString VictronAlarmOf(const QString& lampLabel) {
    for (const AlarmMap& a : kAlarms)
        for (const char* c : a.conditions)
            if (lampLabel == QLatin1String(c))
                return QString::fromLatin1(a.field);
    return QString();
}

QJsonObject BankVictronObject(const Bank& b) {
    if (b.unitsPresent == 0)
        return {};
    QJsonObject dc{{QStringLiteral("Power"), b.power},
                   {QStringLiteral("Voltage"), b.voltage},
                   {QStringLiteral("Current"), b.current}};
    if (b.tempMax)
        dc.insert(QStringLiteral("Temperature"), b.tempMax->value);

    QJsonObject system{{QStringLiteral("NrOfModulesOnline"), b.unitsPresent},
                       {QStringLiteral("NrOfModulesOffline"), b.unitsExpected - b.unitsPresent}};
    auto cell = [&](const std::optional<BankCell>& c, const char* valueKey, const char* idKey) {
        if (!c)
            return;
        system.insert(QLatin1String(valueKey), c->value);
        system.insert(QLatin1String(idKey), VictronCellId(*c));
    };
    cell(b.cellMin, "MinCellVoltage", "MinVoltageCellId");
    cell(b.cellMax, "MaxCellVoltage", "MaxVoltageCellId");
    cell(b.tempMin, "MinCellTemperature", "MinTemperatureCellId");
    cell(b.tempMax, "MaxCellTemperature", "MaxTemperatureCellId");

    // An alarm of any unit outweighs a warning of another.
    QJsonObject alarms;
    // Every field starts at 0, so the message always carries all thirteen fields.
    for (const AlarmMap& a : kAlarms)
        alarms.insert(QLatin1String(a.field), 0);
    auto raise = [&](const std::vector<BankFlag>& flags, int level) {
        for (const BankFlag& f : flags) {
            const QString field = VictronAlarmOf(f.name);
            // A level is only ever raised. For example, a COV warning sets HighVoltage to 1, and
            // an OVCF alarm on another unit lifts it to 2. A later warning cannot lower it again.
            if (!field.isEmpty() && alarms.value(field).toInt() < level)
                alarms.insert(field, level);
        }
    };
    raise(b.warnings, 1);
    raise(b.alarms, 2);

    return QJsonObject{
        {QStringLiteral("Dc"), dc},
        {QStringLiteral("InstalledCapacity"), b.capacity},
        {QStringLiteral("Capacity"), b.charge},
        {QStringLiteral("ConsumedAmphours"), Thousandths(std::max(0.0, b.capacity - b.charge))},
        {QStringLiteral("Soc"), b.soc},
        {QStringLiteral("System"), system},
        {QStringLiteral("Io"),
         QJsonObject{{QStringLiteral("AllowToCharge"), b.chargeAllowed ? 1 : 0},
                     {QStringLiteral("AllowToDischarge"), b.dischargeAllowed ? 1 : 0}}},
        {QStringLiteral("Alarms"), alarms},
    };
}

QByteArray BankVictronJson(const Bank& bank) {
    const QJsonObject o = BankVictronObject(bank);
    if (o.isEmpty())
        return {};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace kelvra
