#pragma once

// The bank as the JSON battery message of the Venus OS driver
// dbus-mqtt-battery (github.com/mr-manuel/venus-os_dbus-mqtt-battery), which
// subscribes to one MQTT topic and shows what it reads there as one battery
// on a Victron GX. A pure renderer of the one Bank value.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "bank/Bank.h"

namespace kelvra {

// The driver's name of a cell: "U<unit>C<cell>", e.g. "U2C117" for cell 117
// of unit 2 (the driver's own examples name cells "C3").
QString VictronCellId(const BankCell& cell);

// The message, in the driver's field names:
//   Dc: Power (W), Voltage (V), Current (A), Temperature (°C, the bank's
//       hottest cell, left out while no cell is known);
//   InstalledCapacity (A·h, the bank's capacity), Capacity (A·h remaining,
//   the bank's charge), ConsumedAmphours (their difference, never below 0),
//   Soc (%);
//   System: MinCellVoltage, MinVoltageCellId, MaxCellVoltage,
//       MaxVoltageCellId, MinCellTemperature, MinTemperatureCellId,
//       MaxCellTemperature, MaxTemperatureCellId (each pair left out while
//       the bank has no such cell), NrOfModulesOnline (units present),
//       NrOfModulesOffline (units absent);
//   Io: AllowToCharge, AllowToDischarge (1 or 0);
//   Alarms: the driver's thirteen conditions, each 0 (ok), 1 (a unit warns
//       of it) or 2 (a unit is in alarm for it); the unit's conditions map
//       onto them as VictronAlarmOf says.
// Nothing (an empty object) while no unit is present: the driver then sees
// no message and, after its own timeout, no battery, instead of an empty one.
QJsonObject BankVictronObject(const Bank& bank);
QByteArray BankVictronJson(const Bank& bank);

// The driver's alarm a unit's condition (its lamp label: "COV", "OCD", ...)
// counts towards; empty for a condition the driver has no field for (the
// sensors' link and count, "DWDG" and "DCNT").
QString VictronAlarmOf(const QString& lampLabel);

}  // namespace kelvra
