#pragma once

// Where the monitor's news about each unit goes: the exporters (MQTT, Home
// Assistant discovery, Prometheus) implement this. The monitor calls it on
// its own thread after each unit's turn in a period; an implementation must
// return at once (publishing happens on the library's thread or the event
// loop) and keep at most the newest state of each unit.

#include <QMap>
#include <QString>
#include <cstdint>
#include <vector>

#include "bank/Bank.h"
#include "export/Alerts.h"
#include "export/Energy.h"
#include "export/UnitSnapshot.h"

namespace kelvra {

// How the answers of one unit went since the monitor started, by result:
// "accepted", "exception", "crc_error", "no_answer", "bad_answer".
using AnswerTotals = QMap<QString, std::uint64_t>;

class MonitorOutput {
public:
    virtual ~MonitorOutput() = default;
    // A good cycle of one unit: every monitoring block accepted.
    virtual void GoodCycle(const UnitSnapshot& snapshot) = 0;
    // The unit's data became fresh again (true) or older than two periods
    // (false). Called on each change, and once per unit at start with false.
    virtual void Availability(int address, bool online) = 0;
    // The unit's answer totals after its turn in a period.
    virtual void Answers(int address, const AnswerTotals& totals) = 0;
    // The bank of the line's units after each period, when the monitor is
    // asked for one (its units present: those whose data is fresh).
    virtual void BankState(const Bank& /*bank*/) {}
    // An alert's transition (raised, repeated, cleared), with the alerts of
    // its unit still active after it.
    virtual void Alert(const AlertEvent& /*event*/, const std::vector<AlertEvent>& /*active*/) {}
    // A unit's energy counters after its good cycle, and once at start for
    // each unit with counters kept from an earlier run.
    virtual void Energy(int /*address*/, const EnergyTotals& /*totals*/) {}
    // The monitor is ending cleanly (SIGINT, SIGTERM): say so to whoever
    // listens (the gateway's status goes "offline") before returning.
    virtual void Stop() {}
};

}  // namespace kelvra
