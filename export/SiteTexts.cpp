/*
 * Builds the texts the exporters publish beyond a unit's own state. ActiveAlerts keeps the active
 * alerts of each unit, and ProblemJson turns such a list into the problem sensor's JSON. The Home
 * Assistant discovery configs for each unit's problem and energy sensors and for the bank's own
 * device all go through Config, which joins an Entity, the device's identity and the availability
 * list into the config's topic and payload. The remaining functions render the bank's availability
 * and attributes, and a unit's energy totals both as kWh JSON and as Prometheus counters. Apart
 * from ActiveAlerts, which holds its alerts between calls, each function depends only on its
 * arguments.
 */
#include "export/SiteTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "export/NotifyOutput.h"

namespace kelvra {

namespace {

// Home Assistant MQTT component names: each is the first part of an entity's default_entity_id and
// one segment of its config topic.
const QString kSensor = QStringLiteral("sensor");
const QString kBinary = QStringLiteral("binary_sensor");

// One entry of an availability list, where the entity counts as available while `topic` carries
// "online". Config sets availability_mode to all, so an entity with several entries needs every
// one of them online.
QJsonObject Available(const QString& topic) {
    return QJsonObject{{QStringLiteral("topic"), topic},
                       {QStringLiteral("payload_available"), QStringLiteral("online")},
                       {QStringLiteral("payload_not_available"), QStringLiteral("offline")}};
}

// An MQTT prefix made an id part: lower case, every character but a letter
// or a digit an underscore (as a unit's identity makes it).
QString IdOf(const QString& mqttPrefix) {
    // Only ASCII letters and digits survive. After lowering, any other character becomes an
    // underscore, accented letters included: "Site-A 2" gives "site_a_2".
    QString id = mqttPrefix.toLower();
    for (QChar& c : id)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
              (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            c = QLatin1Char('_');
    return id;
}

// One entity's config. `identity` is its device's; `object` unique within it.
struct Entity {
    // The fields are in the order that the brace-initialised Entities below fill them, so
    // reordering them would change what those initialisers mean.
    QString component;
    QString object;
    QString name;
    QString stateTopic;
    // A Home Assistant template that picks this entity's value out of the JSON on stateTopic.
    QString valueTemplate;
    QString deviceClass;  // empty: none
    QString unit;         // empty: none
    QString stateClass;   // empty: none
    QString attributesTopic;  // empty: none
};

Publication Config(const Entity& e, const DiscoverySettings& s, const QString& identity,
                   const QJsonObject& device, const QJsonArray& availability) {
    // With identity "kelvra_bank" and object "voltage", the unique id is "kelvra_bank_voltage" and
    // default_entity_id is "sensor.kelvra_bank_voltage". Under discovery prefix "homeassistant",
    // the topic is "homeassistant/sensor/kelvra_bank/voltage/config".
    const QString id = QStringLiteral("%1_%2").arg(identity, e.object);
    QJsonObject o;
    o.insert(QStringLiteral("name"), e.name);
    o.insert(QStringLiteral("unique_id"), id);
    o.insert(QStringLiteral("default_entity_id"), e.component + QLatin1Char('.') + id);
    o.insert(QStringLiteral("state_topic"), e.stateTopic);
    o.insert(QStringLiteral("value_template"), e.valueTemplate);
    // Optional keys are left out rather than sent empty.
    if (!e.deviceClass.isEmpty())
        o.insert(QStringLiteral("device_class"), e.deviceClass);
    if (!e.unit.isEmpty())
        o.insert(QStringLiteral("unit_of_measurement"), e.unit);
    if (!e.stateClass.isEmpty())
        o.insert(QStringLiteral("state_class"), e.stateClass);
    if (!e.attributesTopic.isEmpty())
        o.insert(QStringLiteral("json_attributes_topic"), e.attributesTopic);
    o.insert(QStringLiteral("availability"), availability);
    o.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
    o.insert(QStringLiteral("device"), device);
    return {QStringLiteral("%1/%2/%3/%4/config")
                .arg(s.discoveryPrefix, e.component, identity, e.object),
            QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

// A unit's device, named only by its identifiers: Home Assistant joins the
// entity to the device the unit's own configs describe.
QJsonObject UnitDevice(int address, const DiscoverySettings& s) {
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{UnitIdentity(s.mqttPrefix, address)}}};
}

QString CellText(const BankCell& c) {
    // The voltage is fixed to three decimals: 3.2814 V in cell 117 of unit 2 reads "3.281 V, unit
    // 2, cell 117".
    return QStringLiteral("%1 V, unit %2, cell %3")
        .arg(QString::number(c.value, 'f', 3))
        .arg(c.unit)
        .arg(c.cell);
}

}  // namespace

const std::vector<AlertEvent>& ActiveAlerts::Apply(const AlertEvent& e) {
    // operator[] makes an empty list for a unit seen the first time, even on a clear; Of and All
    // treat such a list as having no alerts.
    std::vector<AlertEvent>& list = units_[e.unit];
    // An alert is keyed by its name and its level together, so the same alert at two levels is two
    // entries.
    const auto it = std::find_if(list.begin(), list.end(), [&](const AlertEvent& a) {
        return a.alert == e.alert && a.level == e.level;
    });
    if (e.state == AlertState::Cleared) {
        // A clear for an alert that is not active changes nothing.
        if (it != list.end())
            list.erase(it);
    } else if (it == list.end()) {
        // A first transition that is not a clear starts the entry in whatever state it has, with
        // its own time as the raise time.
        list.push_back(e);
    } else {
        // A later raise or repeat takes the new values but keeps the earlier time, and is stored
        // as Raised. The entry therefore goes on telling when the alert began.
        const QDateTime raised = it->time;
        *it = e;
        it->time = raised;
        it->state = AlertState::Raised;
    }
    // The reference is to the stored list, so a later Apply for the same unit changes what it
    // shows.
    return list;
}

const std::vector<AlertEvent>& ActiveAlerts::Of(int unit) const {
    // A unit with no list gets this shared empty one, which keeps the returned reference valid
    // after the call.
    static const std::vector<AlertEvent> kNone;
    const auto it = units_.find(unit);
    return it == units_.end() ? kNone : it->second;
}

std::vector<AlertEvent> ActiveAlerts::All() const {
    std::vector<AlertEvent> all;
    // std::map keeps the units in ascending order; within a unit, the alerts stay in the order
    // they were raised.
    for (const auto& [unit, list] : units_)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

QString ProblemTopic(const QString& prefix, int address) {
    // Prefix "kelvra" and address 3 give "kelvra/3/problem".
    return QStringLiteral("%1/%2/problem").arg(prefix).arg(address);
}

QString BankProblemTopic(const QString& prefix) {
    return prefix + QStringLiteral("/bank/problem");
}

QString BankStatusTopic(const QString& prefix) {
    return prefix + QStringLiteral("/bank/status");
}

QString BankAttributesTopic(const QString& prefix) {
    return prefix + QStringLiteral("/bank/attributes");
}

QString EnergyTopic(const QString& prefix, int address) {
    return QStringLiteral("%1/%2/energy").arg(prefix).arg(address);
}

QByteArray ProblemJson(const std::vector<AlertEvent>& active) {
    QJsonArray alerts;
    for (const AlertEvent& e : active) {
        // Each entry starts from the webhook's JSON so that both share their keys and formats. It
        // then loses site, state and time, which describe a transition rather than an active
        // alert.
        QJsonObject o = QJsonDocument::fromJson(AlertJson(e)).object();
        o.remove(QStringLiteral("site"));
        o.remove(QStringLiteral("state"));
        o.remove(QStringLiteral("time"));
        // An empty value unit becomes null rather than an empty string.
        o.insert(QStringLiteral("unit_of_value"),
                 e.valueUnit.isEmpty() ? QJsonValue() : QJsonValue(e.valueUnit));
        // `since` is the event's time; for an entry kept by ActiveAlerts, that is the time of its
        // first raise.
        o.insert(QStringLiteral("since"), DataTimeText(e.time));
        AlertEvent line = e;
        // The journal line is written as for a raised alert even when a repeat last updated the
        // entry, since the sensor shows what is active, not the last transition.
        line.state = AlertState::Raised;
        o.insert(QStringLiteral("text"), AlertText(line));
        alerts.append(o);
    }
    // An empty list gives {"problem":false,"count":0,"alerts":[]}.
    const QJsonObject o{{QStringLiteral("problem"), !active.empty()},
                        {QStringLiteral("count"), static_cast<int>(active.size())},
                        {QStringLiteral("alerts"), alerts}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {
Entity ProblemEntity(const QString& topic) {
    // One topic serves as both the state and the attributes topic, so the whole problem JSON
    // appears as the sensor's attributes. The template turns its problem flag into ON or OFF.
    return {kBinary,
            QStringLiteral("problem"),
            QStringLiteral("Problem"),
            topic,
            QStringLiteral("{{ 'ON' if value_json.problem else 'OFF' }}"),
            QStringLiteral("problem"),
            QString(),
            QString(),
            topic};
}
}  // namespace

Publication UnitProblemDiscovery(int address, const DiscoverySettings& s) {
    return Config(ProblemEntity(ProblemTopic(s.mqttPrefix, address)), s,
                  UnitIdentity(s.mqttPrefix, address), UnitDevice(address, s),
                  QJsonArray{Available(GatewayStatusTopic(s.mqttPrefix))});
}

QString BankIdentity(const QString& mqttPrefix) {
    if (mqttPrefix == QLatin1String("kelvra"))
        return QStringLiteral("kelvra_bank");
    // Prefix "Site-A/bms" gives "site_a_bms_bank".
    return IdOf(mqttPrefix) + QStringLiteral("_bank");
}

std::vector<Publication> BankDiscoveryConfigs(const DiscoverySettings& s) {
    const QString identity = BankIdentity(s.mqttPrefix);
    // The bank's device carries its own name, model and manufacturer; its one identifier is the
    // bank identity, which every entity below shares.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{identity}},
        {QStringLiteral("name"), s.site.isEmpty() ? QStringLiteral("Bank")
                                                  : QStringLiteral("Bank (%1)").arg(s.site)},
        {QStringLiteral("model"), QStringLiteral("Battery bank")},
        {QStringLiteral("manufacturer"), QStringLiteral("Kelvra")}};
    // There are two availability lists: the bank's sensors need both the bank's status and the
    // gateway online, while its problem sensor needs only the gateway.
    const QJsonArray gatewayOnly{Available(GatewayStatusTopic(s.mqttPrefix))};
    const QJsonArray availability{Available(BankStatusTopic(s.mqttPrefix)),
                                  Available(GatewayStatusTopic(s.mqttPrefix))};
    const QString state = BankStateTopic(s.mqttPrefix);
    const QString attributes = BankAttributesTopic(s.mqttPrefix);
    auto value = [](const QString& path) { return QStringLiteral("{{ value_json.%1 }}").arg(path); };
    // Each measured sensor reads `path` from the bank's state topic with state class measurement;
    // Config leaves out an empty device class or unit.
    auto measured = [&](const QString& object, const QString& name, const QString& path,
                        const QString& deviceClass, const QString& unit,
                        const QString& attributesTopic = QString()) {
        return Entity{kSensor, object, name, state, value(path), deviceClass, unit,
                      QStringLiteral("measurement"), attributesTopic};
    };
    // A cell the bank has none of is null: its sensor shows unknown.
    auto cell = [](const QString& path) {
        // "cell_min.voltage" gives {{ value_json.cell_min.voltage if value_json.cell_min is not
        // none else none }}. section() takes the part before the first dot, which is the object
        // that may be null.
        return QStringLiteral("{{ value_json.%1 if value_json.%2 is not none else none }}")
            .arg(path, path.section(QLatin1Char('.'), 0, 0));
    };
    std::vector<Entity> entities = {
        measured(QStringLiteral("voltage"), QStringLiteral("Voltage"), QStringLiteral("voltage"),
                 QStringLiteral("voltage"), QStringLiteral("V")),
        measured(QStringLiteral("current"), QStringLiteral("Current"), QStringLiteral("current"),
                 QStringLiteral("current"), QStringLiteral("A")),
        measured(QStringLiteral("power"), QStringLiteral("Power"), QStringLiteral("power"),
                 QStringLiteral("power"), QStringLiteral("W")),
        measured(QStringLiteral("soc"), QStringLiteral("State of charge"), QStringLiteral("soc"),
                 QStringLiteral("battery"), QStringLiteral("%")),
        measured(QStringLiteral("charge"), QStringLiteral("Charge"), QStringLiteral("charge"),
                 QString(), QStringLiteral("Ah")),
        measured(QStringLiteral("capacity"), QStringLiteral("Capacity"),
                 QStringLiteral("capacity"), QString(), QStringLiteral("Ah")),
        measured(QStringLiteral("cell_spread"), QStringLiteral("Cell spread"),
                 QStringLiteral("cell_spread"), QStringLiteral("voltage"), QStringLiteral("V")),
        measured(QStringLiteral("units_present"), QStringLiteral("Units present"),
                 QStringLiteral("units_present"), QString(), QString()),
    };
    struct Extreme {
        const char* object;
        const char* name;
        const char* path;
        const char* deviceClass;
        const char* unit;
    };
    // Names and units go through fromUtf8 because "°C" is not ASCII; the other strings are plain
    // ASCII and use QLatin1String.
    const Extreme extremes[] = {
        {"cell_min", "Lowest cell voltage", "cell_min.voltage", "voltage", "V"},
        {"cell_max", "Highest cell voltage", "cell_max.voltage", "voltage", "V"},
        {"temp_min", "Lowest cell temperature", "temp_min.temperature", "temperature", "°C"},
        {"temp_max", "Highest cell temperature", "temp_max.temperature", "temperature", "°C"},
    };
    for (const Extreme& x : extremes) {
        Entity e = measured(QLatin1String(x.object), QString::fromUtf8(x.name),
                            QLatin1String(x.path), QLatin1String(x.deviceClass),
                            QString::fromUtf8(x.unit));
        // The guarded template replaces the plain one that measured made, so a null extreme does
        // not break the template.
        e.valueTemplate = cell(QLatin1String(x.path));
        // The weakest cells of the bank, named, beside its lowest one.
        if (QLatin1String(x.object) == QLatin1String("cell_min"))
            e.attributesTopic = attributes;
        entities.push_back(e);
    }
    // Charge and discharge permission become binary sensors with no device class, unit or state
    // class; the template maps a true flag to ON.
    for (const char* flag : {"charge_allowed", "discharge_allowed"})
        entities.push_back(
            {kBinary, QLatin1String(flag),
             QLatin1String(flag) == QLatin1String("charge_allowed")
                 ? QStringLiteral("Charge allowed")
                 : QStringLiteral("Discharge allowed"),
             state, QStringLiteral("{{ 'ON' if value_json.%1 else 'OFF' }}").arg(QLatin1String(flag)),
             QString(), QString(), QString(), QString()});

    // The result holds fifteen configs in this order: the eight measured sensors, the four
    // extremes, the two flags, then the problem sensor.
    std::vector<Publication> out;
    for (const Entity& e : entities)
        out.push_back(Config(e, s, identity, device, availability));
    // The problem sensor stays available while no unit is present: that is
    // a problem too.
    out.push_back(
        Config(ProblemEntity(BankProblemTopic(s.mqttPrefix)), s, identity, device, gatewayOnly));
    return out;
}

QByteArray BankStatus(const Bank& bank) {
    // With unitsPresent 0 this gives "offline", and availability_mode all then makes every bank
    // sensor except the problem sensor unavailable.
    return bank.unitsPresent > 0 ? QByteArrayLiteral("online") : QByteArrayLiteral("offline");
}

std::vector<BankCell> WeakestCells(const std::vector<UnitSnapshot>& present, std::size_t count) {
    std::vector<BankCell> cells;
    // This gathers every cell of every present unit into one list, numbering cells from 1. The
    // list is not changed afterwards, so the pointers taken below stay valid.
    for (const UnitSnapshot& u : present)
        for (std::size_t k = 0; k < u.cellVoltages.size(); ++k)
            cells.push_back({u.cellVoltages[k], u.address, static_cast<int>(k + 1)});
    // Only the first few are sorted; a tie keeps the units' order and the
    // cells' order (the cells are listed in that order above).
    const std::size_t n = std::min(count, cells.size());
    // Pointers are sorted rather than cells, so that comparing addresses can break a voltage tie
    // by position in `cells`: units' order, then cells' order. partial_sort by itself does not
    // keep that order.
    std::vector<const BankCell*> order;
    order.reserve(cells.size());
    for (const BankCell& c : cells)
        order.push_back(&c);
    // n is count capped at the number of cells, so a count of 0, or no units, gives an empty
    // result. Example: unit 2 with 3.30 and 3.28 V, unit 5 with 3.28 V, count 2. The result is
    // (3.28 V, unit 2, cell 2), then (3.28 V, unit 5, cell 1).
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), order.end(),
                      [](const BankCell* a, const BankCell* b) {
                          return a->value < b->value || (a->value == b->value && a < b);
                      });
    std::vector<BankCell> weakest;
    weakest.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        weakest.push_back(*order[k]);
    return weakest;
}

QByteArray BankAttributesJson(const Bank& bank, const std::vector<BankCell>& weakest) {
    QJsonArray texts, cells, absent;
    // `weakest_cells` and `cells` are parallel arrays: entry k of each is the same cell.
    for (const BankCell& c : weakest) {
        texts.append(CellText(c));
        cells.append(QJsonObject{{QStringLiteral("voltage"), c.value},
                                 {QStringLiteral("unit"), c.unit},
                                 {QStringLiteral("cell"), c.cell}});
    }
    // The absent units' addresses, in the order the bank lists them.
    for (int a : bank.absent)
        absent.append(a);
    const QJsonObject o{{QStringLiteral("weakest_cells"), texts},
                        {QStringLiteral("cells"), cells},
                        {QStringLiteral("units_present"), bank.unitsPresent},
                        {QStringLiteral("units_expected"), bank.unitsExpected},
                        {QStringLiteral("units_absent"), absent}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray EnergyJson(const EnergyTotals& t) {
    // To the watt-hour: the dashboard shows kWh with three decimals at most.
    auto kwh = [](double v) { return std::round(v * 1000) / 1000; };
    // 12.34567 kWh is sent as 12.346.
    const QJsonObject o{{QStringLiteral("charged"), kwh(t.ChargedKwh())},
                        {QStringLiteral("discharged"), kwh(t.DischargedKwh())}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::vector<Publication> EnergyDiscovery(int address, const DiscoverySettings& s) {
    const QString topic = EnergyTopic(s.mqttPrefix, address);
    const QJsonArray availability{Available(GatewayStatusTopic(s.mqttPrefix))};
    std::vector<Publication> out;
    // Each unit gets two sensors, energy_charged and energy_discharged, both reading the unit's
    // one energy topic, each under its own side's key.
    for (const char* side : {"charged", "discharged"}) {
        const bool charged = QLatin1String(side) == QLatin1String("charged");
        const Entity e{kSensor,
                       QStringLiteral("energy_%1").arg(QLatin1String(side)),
                       charged ? QStringLiteral("Energy charged")
                               : QStringLiteral("Energy discharged"),
                       topic,
                       QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(side)),
                       QStringLiteral("energy"),
                       QStringLiteral("kWh"),
                       QStringLiteral("total_increasing"),
                       QString()};
        // They join the unit's device by its identifiers alone, and they become unavailable only
        // when the gateway does.
        out.push_back(Config(e, s, UnitIdentity(s.mqttPrefix, address), UnitDevice(address, s),
                             availability));
    }
    return out;
}

QByteArray EnergyMetricsText(const std::map<int, EnergyTotals>& units) {
    // No units gives empty bytes, so not even the HELP and TYPE lines are written.
    if (units.empty())
        return {};
    QByteArray out;
    // Writes one metric family: the HELP and TYPE lines, then one sample per unit in address
    // order, e.g. kelvra_unit_energy_charged_joules_total{address="3"} 3600000.
    auto counter = [&](const char* name, const char* help, bool charged) {
        out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        out += QByteArray("# TYPE ") + name + " counter\n";
        // Joules are written with 17 significant digits, enough for a double to read back
        // unchanged; unlike the kWh JSON, they are not rounded.
        for (const auto& [address, t] : units)
            out += QByteArray(name) + "{address=\"" + QByteArray::number(address) + "\"} " +
                   QByteArray::number(charged ? t.chargedJoules : t.dischargedJoules, 'g', 17) +
                   '\n';
    };
    counter("kelvra_unit_energy_charged_joules_total",
            "Energy taken in by the pack since the counters began, from the pack power", true);
    counter("kelvra_unit_energy_discharged_joules_total",
            "Energy given out by the pack since the counters began, from the pack power", false);
    return out;
}

}  // namespace kelvra
