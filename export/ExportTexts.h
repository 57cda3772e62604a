#pragma once

// What the exporters send, as pure functions of the units' snapshots: the
// MQTT state message, the Home Assistant discovery configs and the
// Prometheus text exposition. The transports only carry these bytes.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "export/MonitorOutput.h"
#include "export/UnitSnapshot.h"

namespace kelvra {

// Topics under the MQTT prefix: PREFIX/<address>/state, PREFIX/<address>/status,
// PREFIX/gateway/status.
QString StateTopic(const QString& prefix, int address);
QString StatusTopic(const QString& prefix, int address);
QString GatewayStatusTopic(const QString& prefix);
// The bank's state: PREFIX/bank/state.
QString BankStateTopic(const QString& prefix);

// One JSON object: time, address, voltage, current, power, soc, charge,
// cell_voltages, cell_temperatures, alarms, warnings, firmware.
QByteArray StateJson(const UnitSnapshot& snapshot);

struct Publication {
    QString topic;
    QByteArray payload;  // an empty payload removes a retained config
};

struct DiscoverySettings {
    QString discoveryPrefix = QStringLiteral("homeassistant");
    QString mqttPrefix = QStringLiteral("kelvra");
    double periodSeconds = 1.0;
    QString site;  // the gateway's site, in the devices' names; empty: none
};

// A unit's identity in Home Assistant (its device's identifier, the node of
// its discovery topics, the start of its entities' ids): "kelvra_<address>"
// under the default MQTT prefix, so that existing installations keep their
// entities, and "<prefix>_<address>" under any other, the prefix made an id
// (lower case, every character but a letter or digit an underscore), so that
// gateways of other sites on the same broker keep apart.
QString UnitIdentity(const QString& mqttPrefix, int address);

// The retained config of every entity of one unit: sensors for voltage,
// current, power, state of charge and charge, a voltage and a temperature
// sensor for each of the unit's cells, a binary sensor for each alarm and
// warning, named as the window's alarm grid names them.
std::vector<Publication> DiscoveryConfigs(const UnitSnapshot& snapshot,
                                          const DiscoverySettings& settings);

// Empty retained configs for the cells firstCell..lastCell (1-based), which
// makes Home Assistant forget them when a unit reports fewer cells.
std::vector<Publication> DiscoveryRemovals(int address, int firstCell, int lastCell,
                                           const DiscoverySettings& settings);

// What the exposition knows of one unit.
struct UnitMetrics {
    int address = 0;
    bool up = false;                     // the data is fresh
    std::optional<UnitSnapshot> data;    // the last good cycle, if any
    double ageSeconds = 0;               // age of `data`
    AnswerTotals answers;
};

// The text exposition format (version 0.0.4) of all units, HELP and TYPE
// lines included. The value gauges of a unit that is not up are left out.
QByteArray MetricsText(const std::vector<UnitMetrics>& units);

// The bank's gauges kelvra_bank_*, each with the label site (empty when the
// gateway names none), in the same format. The units' counts are always
// there; the values only while a unit is present, and each extreme cell's
// value with its unit and cell number as gauges of their own, so that a
// weakest cell moving about makes no new series.
QByteArray BankMetricsText(const Bank& bank, const QString& site);

}  // namespace kelvra
