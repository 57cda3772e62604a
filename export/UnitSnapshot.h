#pragma once

// One unit's values after a good cycle, converted once, as the window's
// converted value mode converts them. Every output of the monitor (the MQTT
// state message, the Home Assistant discovery configs, the Prometheus
// exposition) renders this snapshot and nothing else.

#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

#include "link/RegisterImages.h"

namespace kelvra {

struct UnitSnapshot {
    int address = 0;
    QDateTime time;         // when the cycle the values come from ended
    double voltage = 0;     // pack voltage, V
    double current = 0;     // pack current, A
    double power = 0;       // W
    double soc = 0;         // state of charge, %
    double charge = 0;      // A·h
    double capacity = 0;    // design capacity, A·h
    // The main page's lamps "Запрет заряда (DOUT1)" and "Запрет разряда
    // (DOUT2)" off: the unit lets the battery charge, discharge.
    bool chargeAllowed = false;
    bool dischargeAllowed = false;
    std::vector<double> cellVoltages;      // V, one per cell of the unit
    std::vector<double> cellTemperatures;  // °C, one per cell of the unit
    // The alarm lamps' mnemonics with their states, in the lamps' order.
    std::vector<std::pair<QString, bool>> alarms;
    std::vector<std::pair<QString, bool>> warnings;
    QString firmware;  // the firmware version as the window shows it
};

// The time of the data as ISO 8601 with its offset from UTC and milliseconds;
// empty for an invalid time.
QString DataTimeText(const QDateTime& time);

// Builds the snapshot of one unit from its register images.
UnitSnapshot MakeUnitSnapshot(int address, const RegisterImages::Snapshot& images,
                              const QDateTime& dataTime);

}  // namespace kelvra
