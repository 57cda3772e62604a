/*
 * Produces the texts the exporters send: the per-unit state JSON and its MQTT topics, Home
 * Assistant discovery configs and their removals, and Prometheus text for the units and the bank.
 * Discovery configs point at the state topic and read fields by the key names StateJson writes,
 * and their topics and ids come from UnitIdentity, so these functions have to change together.
 * MetricsText reports values only for fresh units, while BankMetricsText writes one labelled
 * sample per gauge from a Bank that is already combined.
 */
#include "export/ExportTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

#include "registers/Flags.h"

namespace kelvra {

namespace {

// Each value becomes a JSON number in the same order, so list index k is cell k+1.
QJsonArray Numbers(const std::vector<double>& values) {
    QJsonArray a;
    for (double v : values)
        a.append(v);
    return a;
}

// A name given twice keeps its last value, because QJsonObject::insert replaces.
QJsonObject Flags(const std::vector<std::pair<QString, bool>>& flags) {
    QJsonObject o;
    for (const auto& [name, set] : flags)
        o.insert(name, set);
    return o;
}

// The shortest text that reads back as the same double.
QByteArray Decimal(double v) {
    // Example: 0.1 prints as "0.1" and 3.0 prints as "3".
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

// --- discovery -----------------------------------------------------------------------

struct Entity {
    QString component;  // "sensor" or "binary_sensor"
    QString object;     // unique within the unit: "voltage", "cell_3_temperature"
    QString name;
    QString valueTemplate;
    QString deviceClass;  // empty: none
    QString unit;         // empty: none (binary sensors)
};

QString EntityTopic(const DiscoverySettings& s, int address, const QString& component,
                    const QString& object) {
    // Example: discovery prefix "homeassistant", MQTT prefix "kelvra", unit 3 and sensor "voltage"
    // give "homeassistant/sensor/kelvra_3/voltage/config".
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(s.discoveryPrefix, component, UnitIdentity(s.mqttPrefix, address), object);
}

// The window's alarm grid row of a condition, by its lamp's label: the
// Russian name of the condition, and the label after it.
QString ConditionName(const QString& label) {
    // A label that matches no SafetyFlags entry is returned as it is.
    for (const SafetyFlag& f : SafetyFlags)
        if (label == QLatin1String(f.lampLabel))
            return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(f.russian), label);
    return label;
}

QString CellObject(int cell, const char* what) {
    // Example: cell 3 and "temperature" give "cell_3_temperature"; DiscoveryRemovals builds the
    // same names, so a removal reaches the topic the config was sent to.
    return QStringLiteral("cell_%1_%2").arg(cell).arg(QLatin1String(what));
}

QByteArray EntityConfig(const Entity& e, const UnitSnapshot& unit, const DiscoverySettings& s,
                        const QJsonObject& device, const QJsonArray& availability) {
    // Example: prefix "kelvra", unit 3 and object "voltage" give unique_id "kelvra_3_voltage" and
    // default_entity_id "sensor.kelvra_3_voltage".
    const QString id =
        QStringLiteral("%1_%2").arg(UnitIdentity(s.mqttPrefix, unit.address), e.object);
    QJsonObject o;
    o.insert(QStringLiteral("name"), e.name);
    o.insert(QStringLiteral("unique_id"), id);
    // The entity's id as Home Assistant first makes it (it replaced
    // object_id, which it no longer takes).
    o.insert(QStringLiteral("default_entity_id"), e.component + QLatin1Char('.') + id);
    o.insert(QStringLiteral("state_topic"), StateTopic(s.mqttPrefix, unit.address));
    o.insert(QStringLiteral("value_template"), e.valueTemplate);
    if (!e.deviceClass.isEmpty())
        o.insert(QStringLiteral("device_class"), e.deviceClass);
    // Only entities with a unit get a state class, so the binary sensors, which have no unit, are
    // not recorded as measurements.
    if (!e.unit.isEmpty()) {
        o.insert(QStringLiteral("unit_of_measurement"), e.unit);
        o.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    }
    o.insert(QStringLiteral("availability"), availability);
    // With mode all, an entity is available only while both the unit's status topic and the
    // gateway's say online.
    o.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    // A value older than three periods is shown as unavailable.
    o.insert(QStringLiteral("expire_after"),
             static_cast<int>(std::ceil(3.0 * std::max(s.periodSeconds, 0.001))));
    o.insert(QStringLiteral("device"), device);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace

QString UnitIdentity(const QString& mqttPrefix, int address) {
    // Any other prefix is lowercased, and each character outside a–z and 0–9 becomes an
    // underscore, non-ASCII letters included: "Site-A/x" with unit 2 gives "site_a_x_2".
    if (mqttPrefix == QLatin1String("kelvra"))
        return QStringLiteral("kelvra_%1").arg(address);
    QString id = mqttPrefix.toLower();
    for (QChar& c : id)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            c = QLatin1Char('_');
    return QStringLiteral("%1_%2").arg(id).arg(address);
}

QString StateTopic(const QString& prefix, int address) {
    // Example: "kelvra" and 3 give "kelvra/3/state"; the status and bank topics are built on the
    // same prefix.
    return QStringLiteral("%1/%2/state").arg(prefix).arg(address);
}

QString StatusTopic(const QString& prefix, int address) {
    return QStringLiteral("%1/%2/status").arg(prefix).arg(address);
}

QString GatewayStatusTopic(const QString& prefix) {
    return prefix + QStringLiteral("/gateway/status");
}

QString BankStateTopic(const QString& prefix) {
    return prefix + QStringLiteral("/bank/state");
}

// The keys here are what the discovery value templates read: voltage, current, power, soc, charge,
// cell_voltages, cell_temperatures, alarms and warnings. Renaming one breaks the entities that
// read it; alarms and warnings map each flag name to true or false.
QByteArray StateJson(const UnitSnapshot& s) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), DataTimeText(s.time));
    o.insert(QStringLiteral("address"), s.address);
    o.insert(QStringLiteral("voltage"), s.voltage);
    o.insert(QStringLiteral("current"), s.current);
    o.insert(QStringLiteral("power"), s.power);
    o.insert(QStringLiteral("soc"), s.soc);
    o.insert(QStringLiteral("charge"), s.charge);
    o.insert(QStringLiteral("cell_voltages"), Numbers(s.cellVoltages));
    o.insert(QStringLiteral("cell_temperatures"), Numbers(s.cellTemperatures));
    o.insert(QStringLiteral("alarms"), Flags(s.alarms));
    o.insert(QStringLiteral("warnings"), Flags(s.warnings));
    o.insert(QStringLiteral("firmware"), s.firmware);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Makes one config for each entity: five pack sensors, two sensors per cell, and one binary sensor
// per alarm and warning flag, all sharing one device object and one availability list. The number
// of cells comes from cellVoltages alone.
std::vector<Publication> DiscoveryConfigs(const UnitSnapshot& unit, const DiscoverySettings& s) {
    const int cells = static_cast<int>(unit.cellVoltages.size());
    QJsonObject device;
    device.insert(QStringLiteral("identifiers"),
                  QJsonArray{UnitIdentity(s.mqttPrefix, unit.address)});
    // The site, when given, is added in parentheses: unit 3 at site "North" is named "Battery 3
    // (North)".
    device.insert(QStringLiteral("name"),
                  s.site.isEmpty()
                      ? QStringLiteral("Battery %1").arg(unit.address)
                      : QStringLiteral("Battery %1 (%2)").arg(unit.address).arg(s.site));
    device.insert(QStringLiteral("model"),
                  QStringLiteral("Battery controller, %1 cells").arg(cells));
    device.insert(QStringLiteral("manufacturer"), QStringLiteral("Kelvra"));
    device.insert(QStringLiteral("sw_version"), unit.firmware);
    auto available = [](const QString& topic) {
        return QJsonObject{{QStringLiteral("topic"), topic},
                           {QStringLiteral("payload_available"), QStringLiteral("online")},
                           {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
    };
    // Both the unit's own status topic and the gateway's are listed, and availability_mode all
    // reads them together.
    const QJsonArray availability{available(StatusTopic(s.mqttPrefix, unit.address)),
                                  available(GatewayStatusTopic(s.mqttPrefix))};

    const QString sensor = QStringLiteral("sensor");
    const QString binary = QStringLiteral("binary_sensor");
    auto value = [](const QString& path) { return QStringLiteral("{{ value_json.%1 }}").arg(path); };
    std::vector<Entity> entities = {
        {sensor, QStringLiteral("voltage"), QStringLiteral("Pack voltage"),
         value(QStringLiteral("voltage")), QStringLiteral("voltage"), QStringLiteral("V")},
        {sensor, QStringLiteral("current"), QStringLiteral("Pack current"),
         value(QStringLiteral("current")), QStringLiteral("current"), QStringLiteral("A")},
        {sensor, QStringLiteral("power"), QStringLiteral("Power"), value(QStringLiteral("power")),
         QStringLiteral("power"), QStringLiteral("W")},
        {sensor, QStringLiteral("soc"), QStringLiteral("State of charge"),
         value(QStringLiteral("soc")), QStringLiteral("battery"), QStringLiteral("%")},
        // Home Assistant has no device class for a charge in ampere-hours.
        {sensor, QStringLiteral("charge"), QStringLiteral("Charge"), value(QStringLiteral("charge")),
         QString(), QStringLiteral("Ah")},
    };
    // Cells are numbered from 1 in names and ids but indexed from 0 in the templates: cell 1 reads
    // cell_voltages[0].
    for (int k = 1; k <= cells; ++k) {
        entities.push_back({sensor, CellObject(k, "voltage"), QStringLiteral("Cell %1 voltage").arg(k),
                            value(QStringLiteral("cell_voltages[%1]").arg(k - 1)),
                            QStringLiteral("voltage"), QStringLiteral("V")});
        entities.push_back({sensor, CellObject(k, "temperature"),
                            QStringLiteral("Cell %1 temperature").arg(k),
                            value(QStringLiteral("cell_temperatures[%1]").arg(k - 1)),
                            QStringLiteral("temperature"), QStringLiteral("°C")});
    }
    // Named as the alarm grid names them: its column ("Авария" or
    // "Предупреждение") and its row.
    auto flags = [&](const std::vector<std::pair<QString, bool>>& list, const char* level,
                     const char* column) {
        // The level plus "s" gives the state keys alarms and warnings. Example: a warning flag
        // "Hot" becomes object "warning_hot", named from the grid column and ConditionName, with
        // the template {{ 'ON' if value_json.warnings.Hot else 'OFF' }}.
        for (const auto& f : list) {
            entities.push_back(
                {binary, QStringLiteral("%1_%2").arg(QLatin1String(level), f.first.toLower()),
                 QStringLiteral("%1: %2").arg(QString::fromUtf8(column), ConditionName(f.first)),
                 QStringLiteral("{{ 'ON' if value_json.%1s.%2 else 'OFF' }}")
                     .arg(QLatin1String(level), f.first),
                 QStringLiteral("problem"), QString()});
        }
    };
    flags(unit.alarms, "alarm", "Авария");
    flags(unit.warnings, "warning", "Предупреждение");

    std::vector<Publication> out;
    out.reserve(entities.size());
    // Publications follow the order of entities: pack sensors, cells, alarms, then warnings.
    for (const Entity& e : entities)
        out.push_back({EntityTopic(s, unit.address, e.component, e.object),
                       EntityConfig(e, unit, s, device, availability)});
    return out;
}

// Gives empty payloads for the voltage and temperature configs of cells firstCell to lastCell; an
// empty discovery config is how Home Assistant deletes an entity. A firstCell below 1 starts at 1,
// and a firstCell above lastCell gives nothing.
std::vector<Publication> DiscoveryRemovals(int address, int firstCell, int lastCell,
                                           const DiscoverySettings& s) {
    std::vector<Publication> out;
    const QString sensor = QStringLiteral("sensor");
    for (int k = std::max(firstCell, 1); k <= lastCell; ++k) {
        out.push_back({EntityTopic(s, address, sensor, CellObject(k, "voltage")), QByteArray()});
        out.push_back({EntityTopic(s, address, sensor, CellObject(k, "temperature")), QByteArray()});
    }
    return out;
}

// Builds the Prometheus text exposition. Each metric family gets its HELP and TYPE lines, followed
// by one sample per unit or per cell, and every sample carries the unit's address label. The
// buffer is reserved up front to limit regrowth.
QByteArray MetricsText(const std::vector<UnitMetrics>& units) {
    QByteArray out;
    out.reserve(64 * 1024);
    auto family = [&out](const char* name, const char* type, const char* help) {
        out += "# HELP ";
        out += name;
        out += ' ';
        out += help;
        out += "\n# TYPE ";
        out += name;
        out += ' ';
        out += type;
        out += '\n';
    };
    // labels must start with a comma because they are appended after the address label: labels
    // ,cell="2" for unit 3 give name{address="3",cell="2"} followed by the value.
    auto sample = [&out](const char* name, int address, const QByteArray& labels, double v) {
        out += name;
        out += "{address=\"";
        out += QByteArray::number(address);
        out += '"';
        out += labels;
        out += "} ";
        out += Decimal(v);
        out += '\n';
    };
    // A unit is fresh only while it is up and holds a snapshot; a stale unit still gets kelvra_up
    // 0, but no value gauges.
    auto fresh = [](const UnitMetrics& u) { return u.up && u.data.has_value(); };
    // One gauge a unit, from its snapshot, fresh units only.
    auto packGauge = [&](const char* name, const char* help, double UnitSnapshot::*field) {
        family(name, "gauge", help);
        for (const UnitMetrics& u : units)
            if (fresh(u))
                sample(name, u.address, QByteArray(), (*u.data).*field);
    };

    family("kelvra_up", "gauge", "Whether the unit's data is fresh (1) or older than two periods (0).");
    for (const UnitMetrics& u : units)
        sample("kelvra_up", u.address, QByteArray(), fresh(u) ? 1 : 0);
    family("kelvra_data_age_seconds", "gauge", "Age of the unit's last good cycle.");
    // The age is reported whenever a snapshot exists, fresh or not, so the growing age of a stale
    // unit stays visible.
    for (const UnitMetrics& u : units)
        if (u.data)
            sample("kelvra_data_age_seconds", u.address, QByteArray(), u.ageSeconds);

    // packGauge takes a pointer to member, so one lambda serves voltage, current, power and soc.
    packGauge("kelvra_pack_voltage_volts", "Pack voltage.", &UnitSnapshot::voltage);
    packGauge("kelvra_pack_current_amperes", "Pack current.", &UnitSnapshot::current);
    packGauge("kelvra_pack_power_watts", "Pack power.", &UnitSnapshot::power);
    packGauge("kelvra_state_of_charge_percent", "State of charge.", &UnitSnapshot::soc);

    auto cellGauge = [&](const char* name, const char* help,
                         std::vector<double> UnitSnapshot::*field) {
        family(name, "gauge", help);
        for (const UnitMetrics& u : units) {
            if (!fresh(u))
                continue;
            const std::vector<double>& values = (*u.data).*field;
            // Cell labels are 1-based: values[0] is written as cell="1".
            for (std::size_t k = 0; k < values.size(); ++k)
                sample(name, u.address, ",cell=\"" + QByteArray::number(k + 1) + '"', values[k]);
        }
    };
    cellGauge("kelvra_cell_voltage_volts", "Voltage of one cell.", &UnitSnapshot::cellVoltages);
    cellGauge("kelvra_cell_temperature_celsius", "Temperature of one cell.",
              &UnitSnapshot::cellTemperatures);

    family("kelvra_alarm", "gauge", "An alarm or warning condition of the unit (1: active).");
    for (const UnitMetrics& u : units) {
        if (!fresh(u))
            continue;
        // Alarms and warnings share one family and are told apart by the level label; an inactive
        // flag is written as 0, not left out.
        for (const auto& [flags, level] :
             {std::pair{&u.data->alarms, "alarm"}, std::pair{&u.data->warnings, "warning"}}) {
            for (const auto& [name, set] : *flags)
                sample("kelvra_alarm", u.address,
                       ",name=\"" + name.toUtf8() + "\",level=\"" + level + '"', set ? 1 : 0);
        }
    }

    family("kelvra_poll_answers_total", "counter", "The unit's answers since the start, by result.");
    // These five results are always written, at 0 when the unit has none, so each series exists
    // from the start; any other result in answers is written too.
    static const char* const kResults[] = {"accepted", "exception", "crc_error", "no_answer",
                                           "bad_answer"};
    for (const UnitMetrics& u : units) {
        AnswerTotals totals = u.answers;
        for (const char* r : kResults)
            totals.insert(QString::fromLatin1(r), u.answers.value(QString::fromLatin1(r), 0));
        for (auto it = totals.cbegin(); it != totals.cend(); ++it)
            sample("kelvra_poll_answers_total", u.address,
                   ",result=\"" + it.key().toUtf8() + '"', static_cast<double>(it.value()));
    }
    return out;
}

// Writes each gauge with one site label; with no unit present only the unit counts are written,
// and an extreme is written only when it exists.
QByteArray BankMetricsText(const Bank& bank, const QString& site) {
    // A label value with its backslashes, quotes and line ends escaped.
    QByteArray label = site.toUtf8();
    // Label values are escaped as the exposition format requires: a backslash is doubled, and a
    // quote and a line end become \" and \n. Backslashes go first, so the ones added for quotes
    // are not doubled again.
    label.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    const QByteArray labels = "{site=\"" + label + "\"}";
    QByteArray out;
    auto gauge = [&](const char* name, const char* help, double v) {
        out += "# HELP ";
        out += name;
        out += ' ';
        out += help;
        out += "\n# TYPE ";
        out += name;
        out += " gauge\n";
        out += name;
        out += labels;
        out += ' ';
        out += Decimal(v);
        out += '\n';
    };
    gauge("kelvra_bank_units_present", "Units of the bank whose data is fresh.", bank.unitsPresent);
    gauge("kelvra_bank_units_expected", "Units the bank is made of.", bank.unitsExpected);
    // With no unit present, only the two counts are written.
    if (bank.unitsPresent == 0)
        return out;
    gauge("kelvra_bank_voltage_volts", "The bank's voltage.", bank.voltage);
    gauge("kelvra_bank_current_amperes", "The bank's current.", bank.current);
    gauge("kelvra_bank_power_watts", "The bank's power.", bank.power);
    gauge("kelvra_bank_state_of_charge_percent", "The bank's state of charge.", bank.soc);
    gauge("kelvra_bank_charge_ampere_hours", "The charge the bank holds.", bank.charge);
    gauge("kelvra_bank_capacity_ampere_hours", "The bank's design capacity.", bank.capacity);
    gauge("kelvra_bank_cells", "Cells of the units present.", bank.cells);
    gauge("kelvra_bank_cell_spread_volts", "The highest less the lowest cell voltage.",
          bank.cellSpread);
    gauge("kelvra_bank_charge_allowed", "Every unit present allows charging (1).",
          bank.chargeAllowed ? 1 : 0);
    gauge("kelvra_bank_discharge_allowed", "Every unit present allows discharging (1).",
          bank.dischargeAllowed ? 1 : 0);
    gauge("kelvra_bank_alarms", "Active alarms of the units present.",
          static_cast<double>(bank.alarms.size()));
    gauge("kelvra_bank_warnings", "Active warnings of the units present.",
          static_cast<double>(bank.warnings.size()));
    // Ties each optional extreme to its three metric names and to the words of its help text; the
    // reference points at the optional in bank, not at a copy.
    struct Extreme {
        const std::optional<BankCell>& cell;
        const char* value;
        const char* unit;
        const char* number;
        const char* what;
    };
    const Extreme extremes[] = {
        {bank.cellMin, "kelvra_bank_cell_voltage_min_volts", "kelvra_bank_cell_voltage_min_unit",
         "kelvra_bank_cell_voltage_min_cell", "lowest cell voltage"},
        {bank.cellMax, "kelvra_bank_cell_voltage_max_volts", "kelvra_bank_cell_voltage_max_unit",
         "kelvra_bank_cell_voltage_max_cell", "highest cell voltage"},
        {bank.tempMin, "kelvra_bank_cell_temperature_min_celsius",
         "kelvra_bank_cell_temperature_min_unit", "kelvra_bank_cell_temperature_min_cell",
         "lowest cell temperature"},
        {bank.tempMax, "kelvra_bank_cell_temperature_max_celsius",
         "kelvra_bank_cell_temperature_max_unit", "kelvra_bank_cell_temperature_max_cell",
         "highest cell temperature"},
    };
    for (const Extreme& e : extremes) {
        if (!e.cell)
            continue;
        const QByteArray what(e.what);
        // The help text is a temporary whose pointer stays valid until gauge returns, because a
        // temporary lives to the end of its full expression.
        gauge(e.value, ("The bank's " + what + ".").constData(), e.cell->value);
        // The unit's address and the cell's number are written as gauge values.
        gauge(e.unit, ("The address of the unit with the " + what + ".").constData(), e.cell->unit);
        gauge(e.number, ("The number of the cell with the " + what + " in its unit.").constData(),
              e.cell->cell);
    }
    return out;
}

}  // namespace kelvra
