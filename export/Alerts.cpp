#include "export/Alerts.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "registers/Flags.h"

namespace kelvra {

namespace {

const QString kAlarm = QStringLiteral("alarm");
const QString kWarning = QStringLiteral("warning");
const QString kVolt = QStringLiteral("V");
const QString kCelsius = QStringLiteral("°C");

// Which value of its cells a cell alarm of the unit is about.
enum class Measure { None, HighestVoltage, LowestVoltage, HighestTemperature, LowestTemperature };

// The unit's alarms that concern cells. Columns: the alarm's lamp label,
// the bit of a cell's status word that flags the cell for it, the value its
// alert shows of those cells.
struct CellAlarm {
    const char* lamp;
    int cellBit;
    Measure measure;
};
constexpr CellAlarm kCellAlarms[] = {
    {"COV", cellbit::OV, Measure::HighestVoltage},
    {"CUV", cellbit::UV, Measure::LowestVoltage},
    {"COVA", cellbit::OVA, Measure::HighestVoltage},
    {"CUVA", cellbit::UVA, Measure::LowestVoltage},
    {"COT", cellbit::OT, Measure::HighestTemperature},
    {"CUT", cellbit::UT, Measure::LowestTemperature},
    {"COTA", cellbit::OTA, Measure::HighestTemperature},
    {"BFAIL", cellbit::BALANCE_FAIL, Measure::None},
};

const CellAlarm* CellAlarmOf(const QString& lamp) {
    for (const CellAlarm& a : kCellAlarms)
        if (lamp == QLatin1String(a.lamp))
            return &a;
    return nullptr;
}

// The highest or lowest of `values` over `cells` (1-based; those beyond the
// values are skipped); nothing when no cell is left.
std::optional<double> Extreme(const std::vector<double>& values, const std::vector<int>& cells,
                              bool highest) {
    std::optional<double> best;
    for (int k : cells) {
        if (k < 1 || k > static_cast<int>(values.size()))
            continue;
        const double v = values[static_cast<std::size_t>(k - 1)];
        if (!best || (highest ? v > *best : v < *best))
            best = v;
    }
    return best;
}

// The cells whose value lies beyond the limit (above it, or below it).
std::vector<int> CellsBeyond(const std::vector<double>& values, double limit, bool above) {
    std::vector<int> cells;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (above ? values[i] > limit : values[i] < limit)
            cells.push_back(static_cast<int>(i + 1));
    return cells;
}

double Seconds(std::chrono::milliseconds ms) {
    return std::chrono::duration<double>(ms).count();
}

}  // namespace

QString AlertStateName(AlertState state) {
    switch (state) {
        case AlertState::Raised:
            return QStringLiteral("raised");
        case AlertState::Repeated:
            return QStringLiteral("repeated");
        case AlertState::Cleared:
            return QStringLiteral("cleared");
    }
    return {};
}

Alerts::Alerts(AlertSettings settings) : settings_(std::move(settings)) {}

Alerts::Unit& Alerts::UnitOf(int address, const AlertTime& now) {
    const auto [it, inserted] = units_.try_emplace(address);
    if (inserted)
        it->second.lastHeard = now.elapsed;
    return it->second;
}

std::vector<AlertEvent> Alerts::GoodCycle(const UnitSnapshot& s, const AlertTime& now,
                                          const std::vector<std::uint16_t>& cellStatus) {
    std::vector<AlertEvent> out;
    Unit& unit = UnitOf(s.address, now);
    unit.online = true;
    unit.lastHeard = now.elapsed;
    const int address = s.address;

    // The unit's own alarms and warnings. A cell alarm names the cells whose
    // status word carries its flag, and shows their worst value.
    auto unitAlarms = [&](const std::vector<std::pair<QString, bool>>& flags,
                          const QString& level) {
        for (const auto& [name, on] : flags) {
            const auto life = unit.lives.find({name, level});
            if (!on && life == unit.lives.end())
                continue;
            Reading r;
            r.present = on;
            if (const CellAlarm* cell = CellAlarmOf(name)) {
                if (on) {
                    for (std::size_t i = 0; i < cellStatus.size(); ++i)
                        if (BitSet(cellStatus[i], cell->cellBit))
                            r.cells.push_back(static_cast<int>(i + 1));
                } else {
                    r.cells = life->second.cells;  // the cells last named, as they are now
                }
                switch (cell->measure) {
                    case Measure::HighestVoltage:
                    case Measure::LowestVoltage:
                        r.value = Extreme(s.cellVoltages, r.cells,
                                          cell->measure == Measure::HighestVoltage);
                        r.valueUnit = kVolt;
                        break;
                    case Measure::HighestTemperature:
                    case Measure::LowestTemperature:
                        r.value = Extreme(s.cellTemperatures, r.cells,
                                          cell->measure == Measure::HighestTemperature);
                        r.valueUnit = kCelsius;
                        break;
                    case Measure::None:
                        break;
                }
            }
            Look(address, unit, {name, level}, r, now, out);
        }
    };
    unitAlarms(s.alarms, kAlarm);
    unitAlarms(s.warnings, kWarning);

    // The operator's limits, over every cell the unit reports.
    const std::vector<double>& volts = s.cellVoltages;
    if (settings_.cellSpreadMv && !volts.empty()) {
        const auto [lo, hi] = std::minmax_element(volts.begin(), volts.end());
        // In whole millivolts, as the unit measures them, so that the
        // spread carries no rounding noise of the volts.
        const double spread = std::round(*hi * 1000) - std::round(*lo * 1000);
        Reading r;
        r.present = spread > *settings_.cellSpreadMv;
        // The weakest and the strongest cell.
        r.cells = {static_cast<int>(lo - volts.begin()) + 1,
                   static_cast<int>(hi - volts.begin()) + 1};
        std::sort(r.cells.begin(), r.cells.end());
        r.cells.erase(std::unique(r.cells.begin(), r.cells.end()), r.cells.end());
        r.value = spread;
        r.limit = settings_.cellSpreadMv;
        r.valueUnit = QStringLiteral("mV");
        Look(address, unit, {QStringLiteral("cell-spread"), kWarning}, r, now, out);
    }
    auto cellLimit = [&](const QString& name, const std::vector<double>& values,
                         const std::optional<double>& limit, bool above, const QString& valueUnit) {
        if (!limit || values.empty())
            return;
        Reading r;
        r.cells = CellsBeyond(values, *limit, above);
        r.present = !r.cells.empty();
        r.value = above ? *std::max_element(values.begin(), values.end())
                        : *std::min_element(values.begin(), values.end());
        r.limit = limit;
        r.valueUnit = valueUnit;
        Look(address, unit, {name, kWarning}, r, now, out);
    };
    cellLimit(QStringLiteral("cell-high"), volts, settings_.cellHighV, true, kVolt);
    cellLimit(QStringLiteral("cell-low"), volts, settings_.cellLowV, false, kVolt);
    cellLimit(QStringLiteral("temp-high"), s.cellTemperatures, settings_.tempHighC, true, kCelsius);

    Housekeep(address, unit, now, out);
    return out;
}

std::vector<AlertEvent> Alerts::Online(int address, bool online, const AlertTime& now) {
    std::vector<AlertEvent> out;
    Unit& unit = UnitOf(address, now);
    unit.online = online;
    Housekeep(address, unit, now, out);
    return out;
}

std::vector<AlertEvent> Alerts::Tick(const AlertTime& now) {
    std::vector<AlertEvent> out;
    for (auto& [address, unit] : units_)
        Housekeep(address, unit, now, out);
    return out;
}

// One look at one condition: raised when it appears, cleared once it has
// been gone since a look at least `clearAfter` ago. A condition that comes
// back before that continues the same alert.
void Alerts::Look(int address, Unit& unit, const Key& key, const Reading& r, const AlertTime& now,
                  std::vector<AlertEvent>& out) {
    auto it = unit.lives.find(key);
    if (!r.present) {
        if (it == unit.lives.end())
            return;
        Life& life = it->second;
        if (!life.goneSince)
            life.goneSince = now.elapsed;
        if (now.elapsed - *life.goneSince < settings_.clearAfter)
            return;
        life.value = r.value;
        life.valueUnit = r.valueUnit;
        out.push_back(Event(address, key, life, AlertState::Cleared, now));
        unit.lives.erase(it);
        return;
    }
    const bool raised = it == unit.lives.end();
    if (raised)
        it = unit.lives.emplace(key, Life{}).first;
    Life& life = it->second;
    life.goneSince.reset();
    life.cells = r.cells;
    life.value = r.value;
    life.limit = r.limit;
    life.valueUnit = r.valueUnit;
    if (raised) {
        life.lastSaid = now.elapsed;
        out.push_back(Event(address, key, life, AlertState::Raised, now));
    }
}

// What time alone decides for a unit: its silence, and the repeats of its
// alerts. The unit's own alarms are neither raised nor cleared without a
// good cycle: while it is silent nothing is known of them, and they stay as
// they were.
void Alerts::Housekeep(int address, Unit& unit, const AlertTime& now,
                       std::vector<AlertEvent>& out) {
    const Ms silent = now.elapsed - unit.lastHeard;
    Reading offline;
    offline.present = !unit.online && silent >= settings_.offlineAfter;
    if (offline.present)
        offline.value = std::floor(Seconds(silent));
    offline.valueUnit = QStringLiteral("s");
    offline.limit = Seconds(settings_.offlineAfter);
    Look(address, unit, {QStringLiteral("offline"), kAlarm}, offline, now, out);

    if (settings_.repeatEvery <= Ms::zero())
        return;
    for (auto& [key, life] : unit.lives) {
        if (now.elapsed - life.lastSaid < settings_.repeatEvery)
            continue;
        life.lastSaid = now.elapsed;
        if (key.first == QLatin1String("offline"))
            life.value = std::floor(Seconds(silent));
        out.push_back(Event(address, key, life, AlertState::Repeated, now));
    }
}

AlertEvent Alerts::Event(int address, const Key& key, const Life& life, AlertState state,
                         const AlertTime& now) const {
    AlertEvent e;
    e.site = settings_.site;
    e.unit = address;
    e.alert = key.first;
    e.level = key.second;
    e.cells = life.cells;
    e.value = life.value;
    e.limit = life.limit;
    e.valueUnit = life.valueUnit;
    e.time = now.wall;
    e.state = state;
    return e;
}

namespace {

// Volts to the millivolt; temperatures, millivolts and seconds are whole
// numbers where they come from, and a limit of the operator's with a
// fraction shows it.
QString Number(double v, const QString& unit) {
    const int decimals = unit == QLatin1String("V") ? 3 : v != std::floor(v) ? 1 : 0;
    const QString text = QString::number(v, 'f', decimals);
    return unit.isEmpty() ? text : text + QLatin1Char(' ') + unit;
}

}  // namespace

QString AlertText(const AlertEvent& e) {
    QString text = QStringLiteral("unit %1: %2 %3 %4")
                       .arg(e.unit)
                       .arg(e.level, e.alert, AlertStateName(e.state));
    if (!e.cells.empty()) {
        // A long list is cut: a push has a few lines, and the whole list is
        // in the webhook's body.
        constexpr std::size_t kShown = 10;
        QStringList cells;
        for (std::size_t i = 0; i < e.cells.size() && i < kShown; ++i)
            cells << QString::number(e.cells[i]);
        text += (e.cells.size() == 1 ? QStringLiteral(", cell ") : QStringLiteral(", cells ")) +
                cells.join(QStringLiteral(", "));
        if (e.cells.size() > kShown)
            text += QStringLiteral(" and %1 more").arg(e.cells.size() - kShown);
    }
    if (e.value)
        text += QStringLiteral(", ") + Number(*e.value, e.valueUnit);
    if (e.limit)
        text += QStringLiteral(", limit ") + Number(*e.limit, e.valueUnit);
    return text;
}

}  // namespace kelvra
