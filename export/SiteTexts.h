#pragma once

// What the exporters send about a site beyond each unit's state: the alerts
// active now (a Home Assistant problem sensor per unit and one for the bank),
// the bank as a Home Assistant device of its own, and each unit's energy
// counters. Pure functions of the values given; the transports carry the
// bytes.

#include <QByteArray>
#include <QString>
#include <map>
#include <vector>

#include "bank/Bank.h"
#include "export/Alerts.h"
#include "export/Energy.h"
#include "export/ExportTexts.h"
#include "export/UnitSnapshot.h"

namespace kelvra {

// The alerts active now, by unit, as their transitions leave them: raised
// adds one, repeated updates its values (keeping when it was raised), cleared
// removes it.
class ActiveAlerts {
public:
    // Applies one transition; the unit's active alerts after it, in the
    // order they were raised.
    const std::vector<AlertEvent>& Apply(const AlertEvent& event);
    const std::vector<AlertEvent>& Of(int unit) const;
    // Every unit's, unit by unit.
    std::vector<AlertEvent> All() const;

private:
    std::map<int, std::vector<AlertEvent>> units_;
};

// Retained topics under the MQTT prefix: a unit's active alerts
// PREFIX/<address>/problem, the bank's PREFIX/bank/problem, the bank's
// availability PREFIX/bank/status ("online" while a unit is present), the
// bank's attributes PREFIX/bank/attributes and a unit's energy counters
// PREFIX/<address>/energy.
QString ProblemTopic(const QString& prefix, int address);
QString BankProblemTopic(const QString& prefix);
QString BankStatusTopic(const QString& prefix);
QString BankAttributesTopic(const QString& prefix);
QString EnergyTopic(const QString& prefix, int address);

// The problem sensor's state: {"problem": true while any alert is active,
// "count": how many, "alerts": [{unit, alert, level, cells, value, limit,
// unit_of_value, since, text}]}, "text" being the alert's journal line.
QByteArray ProblemJson(const std::vector<AlertEvent>& active);

// The problem sensor of a unit (in the unit's device) and of the bank (in
// the bank's device): a binary_sensor of device class "problem" on the
// problem topic, its attributes the same JSON. Only the gateway's status
// makes it unavailable: a unit that is offline is itself a problem.
Publication UnitProblemDiscovery(int address, const DiscoverySettings& settings);

// The bank's identity in Home Assistant: "kelvra_bank" under the default
// MQTT prefix, "<prefix>_bank" (made an id as a unit's) under another.
QString BankIdentity(const QString& mqttPrefix);

// The bank's device "Bank (<site>)" ("Bank" without a site): sensors for
// voltage, current, power, state of charge, charge, capacity, the lowest and
// highest cell voltage and temperature, the cell spread and the units
// present, binary sensors for charge and discharge allowed, and its problem
// sensor. Available while at least one unit is present (PREFIX/bank/status)
// and the gateway is online; the lowest cell voltage's attributes are the
// bank's attributes topic.
std::vector<Publication> BankDiscoveryConfigs(const DiscoverySettings& settings);

// The bank's availability: "online" or "offline".
QByteArray BankStatus(const Bank& bank);

// The weakest cells of the present units, the lowest voltage first (a tie:
// the unit given first, then the lower cell), at most `count`.
std::vector<BankCell> WeakestCells(const std::vector<UnitSnapshot>& present, std::size_t count);

// The bank's attributes: {"weakest_cells": ["3.281 V, unit 2, cell 117", ...],
// "cells": [{voltage, unit, cell}, ...], "units_present", "units_expected",
// "units_absent"}.
QByteArray BankAttributesJson(const Bank& bank, const std::vector<BankCell>& weakest);

// A unit's energy counters: {"charged": kWh, "discharged": kWh}.
QByteArray EnergyJson(const EnergyTotals& totals);

// The unit's two energy sensors (in the unit's device) for Home Assistant's
// energy dashboard: device class energy, state class total_increasing, kWh.
std::vector<Publication> EnergyDiscovery(int address, const DiscoverySettings& settings);

// The Prometheus counters kelvra_unit_energy_charged_joules_total and
// kelvra_unit_energy_discharged_joules_total, label address, HELP and TYPE
// lines included; nothing for no units.
QByteArray EnergyMetricsText(const std::map<int, EnergyTotals>& units);

}  // namespace kelvra
