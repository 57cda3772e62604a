#pragma once

// The monitor's alerts as a state machine without I/O: each unit's good
// cycles and online state go in, with the time; the alerts' transitions come
// out (raised, repeated, cleared). What raises one:
//   - each alarm and each warning the unit itself reports, named by its lamp
//     in the alarm grid ("COV", "OCC", ...), with the cells whose status
//     words carry the matching flag when those words are given;
//   - a unit that has not answered for `offlineAfter` and that the monitor
//     no longer counts online ("offline");
//   - the operator's own limits, when set: the spread of the cell voltages
//     ("cell-spread", mV), a cell above or below a voltage ("cell-high",
//     "cell-low", V), a cell above a temperature ("temp-high", °C).
// An alert is raised once, repeated every `repeatEvery` while it lasts, and
// cleared once it has been gone for `clearAfter`; a value hovering on a
// limit therefore keeps one alert instead of raising it again and again.
//
// Time is passed in, never read: durations are measured on a clock that only
// goes forward (a wall clock set by NTP after a boot would otherwise make
// every unit look silent for years), and the alerts carry the wall time.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "export/UnitSnapshot.h"

namespace kelvra {

struct AlertTime {
    std::chrono::milliseconds elapsed{0};  // on a clock that only goes forward
    QDateTime wall;                        // what the alerts say as their time
};

enum class AlertState { Raised, Repeated, Cleared };

// "raised", "repeated", "cleared".
QString AlertStateName(AlertState state);

struct AlertEvent {
    QString site;
    int unit = 0;
    QString alert;  // "COV", ..., "offline", "cell-spread", "cell-high", "cell-low", "temp-high"
    // "alarm" or "warning": the unit's alarms and its warnings share their
    // names, and a unit that is offline is an alarm; the operator's limits
    // are warnings.
    QString level;
    std::vector<int> cells;       // 1-based; empty when none or not known
    std::optional<double> value;  // in `unit`: the worst cell's value, the spread, seconds silent
    std::optional<double> limit;  // the operator's limit, or the silence allowed
    QString valueUnit;            // of value and limit: "V", "°C", "mV", "s"; or empty
    QDateTime time;
    AlertState state = AlertState::Raised;
};

struct AlertSettings {
    QString site;
    std::chrono::milliseconds offlineAfter = std::chrono::seconds(60);
    std::chrono::milliseconds repeatEvery = std::chrono::hours(6);  // zero: never repeated
    std::chrono::milliseconds clearAfter = std::chrono::seconds(60);
    std::optional<double> cellSpreadMv;
    std::optional<double> cellHighV;
    std::optional<double> cellLowV;
    std::optional<double> tempHighC;
};

class Alerts {
public:
    explicit Alerts(AlertSettings settings);

    // A good cycle of one unit. `cellStatus`: the status word of each cell
    // (as many as the unit has), which names the cells of the unit's cell
    // alarms; empty when not known.
    std::vector<AlertEvent> GoodCycle(const UnitSnapshot& snapshot, const AlertTime& now,
                                      const std::vector<std::uint16_t>& cellStatus = {});
    // The monitor counts the unit online (its data fresh) or not. The first
    // call for a unit starts its silence, if it never answers.
    std::vector<AlertEvent> Online(int address, bool online, const AlertTime& now);
    // Time passes: a silence long enough, a repeat due, an offline alert
    // that has been over long enough to clear. Called at least once a
    // second by the monitor.
    std::vector<AlertEvent> Tick(const AlertTime& now);

    const AlertSettings& settings() const { return settings_; }

private:
    using Ms = std::chrono::milliseconds;
    // What one look at a condition found.
    struct Reading {
        bool present = false;
        std::vector<int> cells;  // while present; kept from the last sighting otherwise
        std::optional<double> value;
        std::optional<double> limit;
        QString valueUnit;
    };
    // One alert's life.
    struct Life {
        std::optional<Ms> goneSince;  // the first look that found it gone
        Ms lastSaid{0};               // raised or last repeated
        std::vector<int> cells;
        std::optional<double> value;
        std::optional<double> limit;
        QString valueUnit;
    };
    using Key = std::pair<QString, QString>;  // alert, level
    struct Unit {
        bool online = false;
        Ms lastHeard{0};  // the last good cycle, or when the unit was first named
        std::map<Key, Life> lives;
    };

    Unit& UnitOf(int address, const AlertTime& now);
    void Look(int address, Unit& unit, const Key& key, const Reading& reading, const AlertTime& now,
              std::vector<AlertEvent>& out);
    void Housekeep(int address, Unit& unit, const AlertTime& now, std::vector<AlertEvent>& out);
    AlertEvent Event(int address, const Key& key, const Life& life, AlertState state,
                     const AlertTime& now) const;

    AlertSettings settings_;
    std::map<int, Unit> units_;
};

// One line for a person (the monitor's journal, a push's message):
// "unit 3: alarm COV raised, cells 5, 7, 3.912 V", "unit 3: warning cell-high
// cleared, cells 12, 3.640 V, limit 3.650 V", "unit 3: alarm offline raised,
// 75 s, limit 60 s".
QString AlertText(const AlertEvent& event);

}  // namespace kelvra
