#pragma once

// Units for the bank's tests: a snapshot with the pack values given and its
// cells all alike, and its alarm or warning lamps to light.

#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

#include "export/UnitSnapshot.h"
#include "registers/Flags.h"

namespace kelvra::testing {

inline const QDateTime kBankTime =
    QDateTime::fromString(QStringLiteral("2026-12-12T10:20:30.456Z"), Qt::ISODateWithMs);

// A unit with the pack values given and `cells` cells at 3.300 V and 25 °C,
// allowed to charge and discharge, no lamp lit.
inline UnitSnapshot Unit(int address, double voltage, double current, double soc,
                         double capacity, double charge, int cells = 16) {
    UnitSnapshot u;
    u.address = address;
    u.time = kBankTime;
    u.voltage = voltage;
    u.current = current;
    u.power = voltage * current;
    u.soc = soc;
    u.capacity = capacity;
    u.charge = charge;
    u.chargeAllowed = true;
    u.dischargeAllowed = true;
    u.cellVoltages.assign(static_cast<std::size_t>(cells), 3.3);
    u.cellTemperatures.assign(static_cast<std::size_t>(cells), 25);
    for (const SafetyFlag& f : SafetyFlags) {
        u.alarms.emplace_back(QString::fromUtf8(f.lampLabel), false);
        u.warnings.emplace_back(QString::fromUtf8(f.lampLabel), false);
    }
    return u;
}

// Lights the lamp `name` among `flags` (a unit's alarms or warnings).
inline void Raise(std::vector<std::pair<QString, bool>>& flags, const char* name) {
    for (auto& f : flags)
        if (f.first == QLatin1String(name))
            f.second = true;
}

}  // namespace kelvra::testing
