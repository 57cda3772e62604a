#pragma once

// A unit's energy counters without I/O: the pack power of each good cycle
// (W, positive while the battery charges, negative while it discharges),
// integrated over time between good cycles into the energy charged and the
// energy discharged. A gap between two good cycles longer than the longest
// allowed (three periods) is not integrated: nothing is known of the power
// meanwhile, and a guess would be counted for good.
//
// Time is passed in, on a clock that only goes forward. The totals may be
// set from what an earlier run kept (EnergyState), so that they only grow.

#include <QByteArray>
#include <QString>
#include <chrono>
#include <map>
#include <optional>

namespace kelvra {

struct EnergyTotals {
    double chargedJoules = 0;
    double dischargedJoules = 0;
    double ChargedKwh() const { return chargedJoules / 3.6e6; }
    double DischargedKwh() const { return dischargedJoules / 3.6e6; }
};

class EnergyCounter {
public:
    explicit EnergyCounter(std::chrono::milliseconds longestGap) : longestGap_(longestGap) {}

    // A good cycle's pack power at `at`. Between two samples the power is
    // taken to change in a straight line; where it crosses zero the part
    // before goes to one counter and the part after to the other.
    void Sample(std::chrono::milliseconds at, double powerWatts);
    // A round of the units longer than the period lengthens the gaps
    // between a unit's good cycles: the longest integrated grows with it.
    void SetLongestGap(std::chrono::milliseconds gap) { longestGap_ = gap; }
    // The unit was not heard for a while: the next sample starts afresh.
    void Break() { last_.reset(); }

    const EnergyTotals& totals() const { return totals_; }
    void SetTotals(const EnergyTotals& totals) { totals_ = totals; }

private:
    std::chrono::milliseconds longestGap_;
    struct Point {
        std::chrono::milliseconds at;
        double watts;
    };
    std::optional<Point> last_;
    EnergyTotals totals_;
};

// The counters of every unit as kept between runs: one JSON object
// {"<address>": {"charged_joules": J, "discharged_joules": J}, ...}.
QByteArray EnergyStateJson(const std::map<int, EnergyTotals>& units);
// Reads what EnergyStateJson wrote; false, with the reason, for a text that
// is not such an object (units with values that are not numbers are
// skipped, as are negative values).
bool ParseEnergyState(const QByteArray& json, std::map<int, EnergyTotals>& units, QString& error);

}  // namespace kelvra
