/*
 * Combines the snapshots of the present units into one Bank value and renders that value as JSON,
 * as text-table rows and as data-log lines. MakeBank does all the arithmetic. It first works out
 * the absent addresses and the unit counts. One pass over the units then gathers sums, extremes,
 * permissions, the newest time and the active flags. The join decides how those become bank
 * values. Every renderer only reads the finished Bank, so each output shows the same numbers. The
 * log header and the log row must list their columns in the same order.
 */
#include "bank/Bank.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "registers/FormatGeneral.h"

namespace kelvra {

namespace {

// The units' values carry at most three decimals (mV, mA, mA·h); sums and
// means are kept to them, so that 52.1 + 52.3 is 104.4 and not the binary
// neighbour of it.
double Thousandths(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// The state of charge is whole percent in each unit; a weighted mean keeps
// one decimal.
double Tenths(double v) {
    // For example, a weighted mean of 66.666… becomes round(666.66…) = 667, then 66.7.
    return std::round(v * 10.0) / 10.0;
}

// The extremes of one kind of cell value over the units, in the units' order
// and each unit's cell order; `less` wins only when strictly lower, so a tie
// keeps the first cell found.
void Extremes(const std::vector<UnitSnapshot>& units, std::vector<double> UnitSnapshot::*values,
              std::optional<BankCell>& low, std::optional<BankCell>& high) {
    for (const UnitSnapshot& u : units) {
        const std::vector<double>& cells = u.*values;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            // Cell numbers count from 1, so the first entry of a unit's vector is cell 1.
            const BankCell c{cells[k], u.address, static_cast<int>(k) + 1};
            // The first cell seen fills both extremes. No sentinel value is needed, and a bank
            // with no cells leaves both empty.
            if (!low || c.value < low->value)
                low = c;
            if (!high || c.value > high->value)
                high = c;
        }
    }
}

QJsonValue CellJson(const std::optional<BankCell>& c, const QString& valueKey) {
    // A missing extreme becomes JSON null, not an object of zeros.
    if (!c)
        return QJsonValue();
    return QJsonObject{
        {valueKey, c->value}, {QStringLiteral("unit"), c->unit}, {QStringLiteral("cell"), c->cell}};
}

// "COV (unit 3), CUVA (unit 1)".
QString FlagsText(const std::vector<BankFlag>& flags) {
    // With no flags the list is empty and the join gives an empty string.
    QStringList texts;
    for (const BankFlag& f : flags)
        texts << QStringLiteral("%1 (unit %2)").arg(f.name).arg(f.unit);
    return texts.join(QStringLiteral(", "));
}

QJsonArray FlagsJson(const std::vector<BankFlag>& flags) {
    QJsonArray a;
    for (const BankFlag& f : flags)
        a.append(QJsonObject{{QStringLiteral("unit"), f.unit}, {QStringLiteral("name"), f.name}});
    return a;
}

}  // namespace

std::optional<BankJoin> BankJoinFromText(const QString& text) {
    // The match is exact and case-sensitive, so "Series" or " series" gives nullopt.
    if (text == QLatin1String("parallel"))
        return BankJoin::Parallel;
    if (text == QLatin1String("series"))
        return BankJoin::Series;
    return std::nullopt;
}

QString BankJoinText(BankJoin join) {
    // Every value other than Series is written as "parallel".
    return join == BankJoin::Series ? QStringLiteral("series") : QStringLiteral("parallel");
}

Bank MakeBank(const std::vector<UnitSnapshot>& present, const std::vector<int>& expected,
              BankJoin join) {
    Bank b;
    b.join = join;
    b.unitsPresent = static_cast<int>(present.size());
    auto isPresent = [&](int address) {
        return std::any_of(present.begin(), present.end(),
                           [&](const UnitSnapshot& u) { return u.address == address; });
    };
    // Repeated expected addresses are listed as absent once. For example, expected {1, 2, 2, 5}
    // with units 1 and 7 present gives absent {2, 5}.
    for (int address : expected)
        if (!isPresent(address) &&
            std::find(b.absent.begin(), b.absent.end(), address) == b.absent.end())
            b.absent.push_back(address);
    // Counting present plus absent, instead of the size of `expected`, lets a present unit outside
    // `expected` still count. In the example above that gives 2 + 2 = 4.
    b.unitsExpected = b.unitsPresent + static_cast<int>(b.absent.size());
    // On this return both permissions keep their default false, every value stays 0 and every
    // extreme stays empty.
    if (present.empty())
        return b;  // nothing known, nothing allowed

    double voltageSum = 0, currentSum = 0, powerSum = 0, chargeSum = 0, capacitySum = 0;
    double socSum = 0, weightedSoc = 0;
    // The extremes start from the first unit, so min and max need no sentinel.
    double vLow = present.front().voltage, vHigh = vLow;
    double iLow = present.front().current, iHigh = iLow;
    double socLeast = present.front().soc, chargeLeast = present.front().charge;
    double capacityLeast = present.front().capacity;
    // The permissions start true and are ANDed with each unit's. One unit that refuses clears them
    // for the whole bank.
    b.chargeAllowed = true;
    b.dischargeAllowed = true;
    for (const UnitSnapshot& u : present) {
        voltageSum += u.voltage;
        currentSum += u.current;
        powerSum += u.power;
        chargeSum += u.charge;
        capacitySum += u.capacity;
        socSum += u.soc;
        weightedSoc += u.soc * u.capacity;
        vLow = std::min(vLow, u.voltage);
        vHigh = std::max(vHigh, u.voltage);
        iLow = std::min(iLow, u.current);
        iHigh = std::max(iHigh, u.current);
        socLeast = std::min(socLeast, u.soc);
        chargeLeast = std::min(chargeLeast, u.charge);
        capacityLeast = std::min(capacityLeast, u.capacity);
        b.chargeAllowed = b.chargeAllowed && u.chargeAllowed;
        b.dischargeAllowed = b.dischargeAllowed && u.dischargeAllowed;
        // The newest valid time wins. An invalid time is taken only while the bank's time is still
        // invalid, and the next valid time replaces it.
        if (!b.time.isValid() || (u.time.isValid() && u.time > b.time))
            b.time = u.time;
        // Only the cell-voltage vectors count towards the cells. The temperature vectors do not.
        b.cells += static_cast<int>(u.cellVoltages.size());
        // Only flags that are set are kept, tagged with the unit's address, in the order the
        // unit's container yields them.
        for (const auto& [name, set] : u.alarms)
            if (set)
                b.alarms.push_back({u.address, name});
        for (const auto& [name, set] : u.warnings)
            if (set)
                b.warnings.push_back({u.address, name});
    }
    // Here n is at least 1, because the empty case has already returned, so the means never divide
    // by zero.
    const double n = static_cast<double>(present.size());
    // The spreads and the power are worked out the same way for both joins.
    b.voltageSpread = Thousandths(vHigh - vLow);
    b.currentSpread = Thousandths(iHigh - iLow);
    b.power = Thousandths(powerSum);
    if (join == BankJoin::Parallel) {
        // Strings side by side share the voltage and add their currents and
        // their ampere-hours; the state of charge is the bank's charge over
        // its capacity, each unit's weighed by its capacity. Units that all
        // report no capacity leave nothing to weigh by: the plain mean then.
        b.voltage = Thousandths(voltageSum / n);
        b.current = Thousandths(currentSum);
        b.charge = Thousandths(chargeSum);
        b.capacity = Thousandths(capacitySum);
        // For example, one unit at 80 % with 100 A·h and one at 50 % with 300 A·h give (8000 +
        // 15000) / 400 = 57.5 %. The plain mean would give 65.
        b.soc = Tenths(capacitySum > 0 ? weightedSoc / capacitySum : socSum / n);
    } else {
        // Modules one after the other carry one current and add their
        // voltages; the string holds no more than its emptiest module.
        b.voltage = Thousandths(voltageSum);
        // For example, two modules reading 10.0 A and 10.2 A give 10.1 A.
        b.current = Thousandths(currentSum / n);
        // Charge, capacity and SOC are each the least over the units, and each is taken on its
        // own, so they may come from different modules.
        b.charge = Thousandths(chargeLeast);
        b.capacity = Thousandths(capacityLeast);
        b.soc = Tenths(socLeast);
    }

    // The pointer to a member picks which vector Extremes scans, so one loop serves voltages and
    // temperatures alike.
    Extremes(present, &UnitSnapshot::cellVoltages, b.cellMin, b.cellMax);
    Extremes(present, &UnitSnapshot::cellTemperatures, b.tempMin, b.tempMax);
    // The spread is set only when both voltage extremes exist. Otherwise it stays 0.
    if (b.cellMin && b.cellMax)
        b.cellSpread = Thousandths(b.cellMax->value - b.cellMin->value);
    return b;
}

QJsonObject BankJsonObject(const Bank& b) {
    QJsonObject o;
    // An invalid time is written as null here, while the text rows pass it to DataTimeText
    // unchanged.
    o.insert(QStringLiteral("time"),
             b.time.isValid() ? QJsonValue(DataTimeText(b.time)) : QJsonValue());
    o.insert(QStringLiteral("join"), BankJoinText(b.join));
    o.insert(QStringLiteral("units_present"), b.unitsPresent);
    o.insert(QStringLiteral("units_expected"), b.unitsExpected);
    QJsonArray absent;
    for (int a : b.absent)
        absent.append(a);
    o.insert(QStringLiteral("units_absent"), absent);
    o.insert(QStringLiteral("voltage"), b.voltage);
    o.insert(QStringLiteral("voltage_spread"), b.voltageSpread);
    o.insert(QStringLiteral("current"), b.current);
    o.insert(QStringLiteral("current_spread"), b.currentSpread);
    o.insert(QStringLiteral("power"), b.power);
    o.insert(QStringLiteral("soc"), b.soc);
    o.insert(QStringLiteral("charge"), b.charge);
    o.insert(QStringLiteral("capacity"), b.capacity);
    o.insert(QStringLiteral("cells"), b.cells);
    const QString voltage = QStringLiteral("voltage");
    const QString temperature = QStringLiteral("temperature");
    // The same helper writes both kinds of extreme. Only the value key tells voltage from
    // temperature.
    o.insert(QStringLiteral("cell_min"), CellJson(b.cellMin, voltage));
    o.insert(QStringLiteral("cell_max"), CellJson(b.cellMax, voltage));
    o.insert(QStringLiteral("temp_min"), CellJson(b.tempMin, temperature));
    o.insert(QStringLiteral("temp_max"), CellJson(b.tempMax, temperature));
    o.insert(QStringLiteral("cell_spread"), b.cellSpread);
    o.insert(QStringLiteral("charge_allowed"), b.chargeAllowed);
    o.insert(QStringLiteral("discharge_allowed"), b.dischargeAllowed);
    o.insert(QStringLiteral("alarms"), FlagsJson(b.alarms));
    o.insert(QStringLiteral("warnings"), FlagsJson(b.warnings));
    return o;
}

QByteArray BankJson(const Bank& bank) {
    return QJsonDocument(BankJsonObject(bank)).toJson(QJsonDocument::Compact);
}

std::vector<QStringList> BankRows(const Bank& b, QChar separator) {
    // Every number in the rows goes through FormatGeneral with the caller's decimal separator.
    auto number = [&](double v) { return FormatGeneral(v, 6, separator); };
    auto cell = [&](const std::optional<BankCell>& c, const QString& unit) {
        // A missing extreme shows as an empty value, not as zeros.
        if (!c)
            return QString();
        return QStringLiteral("%1 %2, unit %3, cell %4")
            .arg(number(c->value), unit)
            .arg(c->unit)
            .arg(c->cell);
    };
    auto yesNo = [](bool v) { return v ? QStringLiteral("yes") : QStringLiteral("no"); };
    // For example, this gives "2 of 4 (absent: 2, 5)". The bracket appears only when some unit is
    // absent.
    QString units = QStringLiteral("%1 of %2").arg(b.unitsPresent).arg(b.unitsExpected);
    if (!b.absent.empty()) {
        QStringList addresses;
        for (int a : b.absent)
            addresses << QString::number(a);
        units += QStringLiteral(" (absent: %1)").arg(addresses.join(QStringLiteral(", ")));
    }
    const QString volts = QStringLiteral("V");
    return {
        {QStringLiteral("time"), DataTimeText(b.time)},
        {QStringLiteral("join"), BankJoinText(b.join)},
        {QStringLiteral("units"), units},
        {QStringLiteral("voltage"),
         QStringLiteral("%1 V (spread %2 V)").arg(number(b.voltage), number(b.voltageSpread))},
        {QStringLiteral("current"),
         QStringLiteral("%1 A (spread %2 A)").arg(number(b.current), number(b.currentSpread))},
        {QStringLiteral("power"), number(b.power) + QStringLiteral(" W")},
        {QStringLiteral("soc"), number(b.soc) + QStringLiteral(" %")},
        {QStringLiteral("charge"), number(b.charge) + QStringLiteral(" A·h")},
        {QStringLiteral("capacity"), number(b.capacity) + QStringLiteral(" A·h")},
        {QStringLiteral("cells"), QString::number(b.cells)},
        {QStringLiteral("cell_min"), cell(b.cellMin, volts)},
        {QStringLiteral("cell_max"), cell(b.cellMax, volts)},
        {QStringLiteral("cell_spread"), number(b.cellSpread) + QStringLiteral(" V")},
        {QStringLiteral("temp_min"), cell(b.tempMin, QStringLiteral("°C"))},
        {QStringLiteral("temp_max"), cell(b.tempMax, QStringLiteral("°C"))},
        {QStringLiteral("charge_allowed"), yesNo(b.chargeAllowed)},
        {QStringLiteral("discharge_allowed"), yesNo(b.dischargeAllowed)},
        {QStringLiteral("alarms"), FlagsText(b.alarms)},
        {QStringLiteral("warnings"), FlagsText(b.warnings)},
    };
}

QString BankLogHeader() {
    static const char* const kColumns[] = {
        "units_present",  "units_expected",    "voltage",       "voltage_spread",
        "current",        "current_spread",    "power",         "soc",
        "charge",         "capacity",          "cells",         "cell_min",
        "cell_min_unit",  "cell_min_cell",     "cell_max",      "cell_max_unit",
        "cell_max_cell",  "cell_spread",       "temp_min",      "temp_min_unit",
        "temp_min_cell",  "temp_max",          "temp_max_unit", "temp_max_cell",
        "charge_allowed", "discharge_allowed", "alarms",        "warnings"};
    // Every column name is followed by the separator, the last one too, and then CR LF, so the
    // header has the same shape as BankLogRow's lines.
    QString line = QStringLiteral("Дата-Время") + LogSeparator;
    for (const char* c : kColumns)
        line += QLatin1String(c) + LogSeparator;
    return line + QStringLiteral("\r\n");
}

QString BankLogRow(const Bank& b, const QDateTime& time, const LogTextFormat& format) {
    auto number = [&](double v) { return FormatGeneral(v, 6, format.decimalSeparator); };
    // These fields, and the ones appended below, must follow kColumns exactly, with the log stamp
    // first in place of "Дата-Время".
    QStringList fields{LogStampText(time, format),
                       QString::number(b.unitsPresent),
                       QString::number(b.unitsExpected),
                       number(b.voltage),
                       number(b.voltageSpread),
                       number(b.current),
                       number(b.currentSpread),
                       number(b.power),
                       number(b.soc),
                       number(b.charge),
                       number(b.capacity),
                       QString::number(b.cells)};
    // Each extreme always fills three columns: value, unit and cell. When the extreme is missing
    // it writes three empty fields, so the columns after it stay aligned with the header.
    auto cell = [&](const std::optional<BankCell>& c) {
        if (c)
            fields << number(c->value) << QString::number(c->unit) << QString::number(c->cell);
        else
            fields << QString() << QString() << QString();
    };
    cell(b.cellMin);
    cell(b.cellMax);
    fields << number(b.cellSpread);
    cell(b.tempMin);
    cell(b.tempMax);
    // The permissions are written as 1 or 0 here, unlike the "yes"/"no" of the text rows.
    fields << QString::number(b.chargeAllowed ? 1 : 0)
           << QString::number(b.dischargeAllowed ? 1 : 0) << FlagsText(b.alarms)
           << FlagsText(b.warnings);
    // The trailing separator before CR LF matches the header line.
    return fields.join(LogSeparator) + LogSeparator + QStringLiteral("\r\n");
}

}  // namespace kelvra
