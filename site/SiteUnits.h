#pragma once

// The units of one line as the window's page "Объект" shows them: each
// unit's values of its last good cycle, whether they are fresh, and the
// page's rows (the bank's first, then one per unit). QtCore only.

#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <vector>

#include "bank/Bank.h"
#include "export/UnitSnapshot.h"
#include "link/UnitRound.h"

namespace kelvra {

enum class SiteUnitState {
    Online,  // its last turn was a good cycle
    Stale,   // its last turn was not, but it had a good one within two periods
    Absent,  // no good cycle for two periods (or none yet): left out of the bank
};

QString SiteUnitStateText(SiteUnitState state);

class SiteUnits {
public:
    using Clock = std::chrono::steady_clock;
    explicit SiteUnits(std::vector<int> addresses);

    const std::vector<int>& addresses() const { return addresses_; }

    // One unit's turn of the cycle just ended: `good` with the values of a
    // good cycle whose turn ended at `ended`, else without.
    void Turn(const UnitSnapshot* good, int address, Clock::time_point ended);
    // Every unit's turn of the round's cycle just ended.
    void AfterRound(const UnitRound& round);
    // The cycle ended at `now`, started at `started`: a unit whose last good
    // turn is older than two periods is absent, the period being the
    // cycle's length when that is longer (a silent unit stretches every
    // cycle by its silence limit, and the others must not seem stale for
    // it), as the monitor counts.
    void EndCycle(Clock::time_point started, Clock::time_point now, Clock::duration period);

    SiteUnitState State(int address) const;
    // The values of the unit's last good cycle; null before its first.
    const UnitSnapshot* Last(int address) const;
    // The units that are not absent, in the line's order.
    std::vector<UnitSnapshot> Present() const;
    Bank MakeBank(BankJoin join) const;

private:
    struct Unit {
        bool lastTurnGood = false;
        bool fresh = false;
        bool haveGood = false;
        UnitSnapshot last;
        Clock::time_point lastGood;
    };
    std::vector<int> addresses_;
    std::map<int, Unit> units_;
};

// The page's columns.
QStringList SiteTableHeader();
// The page's rows: the bank's, then one per unit in the line's order, each
// as the header's columns. A unit without a good cycle yet shows only its
// address and state; a stale one its last values.
std::vector<QStringList> SiteTableRows(const SiteUnits& site, const Bank& bank, QChar separator);

}  // namespace kelvra
