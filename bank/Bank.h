#pragma once

// The units of one line as one battery bank: a pure function of the units'
// snapshots (the values of each unit's last good cycle) and the way their
// strings are joined. Every output renders the one Bank value it returns.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "export/UnitSnapshot.h"
#include "files/DataLogLines.h"

namespace kelvra {

// How the units' strings are joined.
enum class BankJoin {
    Parallel,  // one voltage, the currents add up
    Series,    // one current, the voltages add up
};

// "parallel" or "series"; nothing for any other text.
std::optional<BankJoin> BankJoinFromText(const QString& text);
QString BankJoinText(BankJoin join);

// One cell of the bank: its value (V or °C), the unit's address and the
// cell's number in that unit, from 1.
struct BankCell {
    double value = 0;
    int unit = 0;
    int cell = 0;
};

// An active alarm or warning of one unit: the unit's address and the
// condition's lamp label, as a unit's state names it.
struct BankFlag {
    int unit = 0;
    QString name;
};

struct Bank {
    BankJoin join = BankJoin::Parallel;
    QDateTime time;  // the newest of the present units' data times
    int unitsPresent = 0;
    int unitsExpected = 0;
    std::vector<int> absent;  // the expected addresses with no snapshot, in their order

    // Parallel: the mean of the pack voltages; series: their sum. V.
    double voltage = 0;
    // Parallel: the sum of the currents; series: their mean. A.
    double current = 0;
    // The highest less the lowest of the units' pack voltages and currents.
    double voltageSpread = 0;
    double currentSpread = 0;
    double power = 0;  // the sum, W
    // Parallel: the capacity-weighted mean; series: the least. %.
    double soc = 0;
    // Parallel: the sums; series: the least. A·h.
    double charge = 0;
    double capacity = 0;

    int cells = 0;  // all the cells of the present units
    // The lowest and highest cell voltage and temperature of the bank; none
    // while no present unit has a cell. A tie goes to the unit given first,
    // then to the lower cell.
    std::optional<BankCell> cellMin, cellMax, tempMin, tempMax;
    double cellSpread = 0;  // cellMax − cellMin, V

    // Every present unit allows it, and at least one unit is present.
    bool chargeAllowed = false;
    bool dischargeAllowed = false;

    // The active alarms and warnings of the present units, unit by unit in
    // the order given, each unit's in its lamps' order.
    std::vector<BankFlag> alarms, warnings;
};

// The bank of the `present` units (each one's last good cycle) out of the
// `expected` addresses. A unit without a good cycle for two periods is left
// out of `present` by the caller: the bank's values are those of the units
// present, and the counts say how many are missing. A present unit that is
// not among `expected` counts as expected too.
Bank MakeBank(const std::vector<UnitSnapshot>& present, const std::vector<int>& expected,
              BankJoin join);

// The bank's state as one JSON object: voltage, current, power, soc, charge,
// capacity, units_present, units_expected, cell_min and cell_max ({voltage,
// unit, cell}), temp_min and temp_max ({temperature, unit, cell}),
// cell_spread, charge_allowed, discharge_allowed, alarms and warnings
// ([{unit, name}]) and time; beside them join, cells, units_absent,
// voltage_spread and current_spread. A cell the bank has none of is null.
QJsonObject BankJsonObject(const Bank& bank);
QByteArray BankJson(const Bank& bank);

// The bank as "name<TAB>value" rows for a text table, numbers with
// `separator` as the decimal separator.
std::vector<QStringList> BankRows(const Bank& bank, QChar separator);

// The bank's data log, written as a unit's is (";" after every field, CR LF,
// the time and the decimals in the log's text format): the header line, the
// JSON keys after "Дата-Время" with each extreme cell's unit and cell in
// columns of their own; and one data line for the bank at `time`, the
// extreme cells empty while no unit is present, the permissions 1 or 0.
QString BankLogHeader();
QString BankLogRow(const Bank& bank, const QDateTime& time, const LogTextFormat& format);

}  // namespace kelvra
