#pragma once

// A run of the window over several units on one line: the round the link
// polls, the units' values for the page "Объект", the unit the other pages
// show and the unit whose values the data log and the graph take. The window
// only wires it to its controls: it asks this object what to show. QtCore
// only; read and changed on the window's thread between the link's cycles.

#include <QChar>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bank/Bank.h"
#include "link/PollSequence.h"
#include "link/RegisterImages.h"
#include "link/UnitRound.h"
#include "site/SiteUnits.h"

namespace kelvra {

class SiteRun {
public:
    using Clock = std::chrono::steady_clock;

    // A run over `addresses` (two or more); `shown` is the unit the pages
    // showed before, kept when it is on the line, else the first unit.
    SiteRun(const std::vector<int>& addresses,
            const std::function<LinkReporter&(int address)>& reporterOf, int shown);

    // What the link polls.
    LinkPoll& poll() { return round_; }
    const std::vector<int>& addresses() const { return site_.addresses(); }

    // The unit the pages show, and the run's unit: the one shown when the run
    // started, whose values alone go into the data log and the graph (one
    // unit's values in one file and one set of curves).
    int shown() const { return shown_; }
    PolledUnit* Shown() const { return Unit(shown_); }
    PolledUnit* RunUnit() const { return Unit(runUnit_); }
    PolledUnit* Unit(int address) const;

    // Before each cycle: the settings and the journal are read from the
    // shown unit only, and its communication errors alone go into the data
    // log; `options` are the window's switches.
    void StartCycle(const PollOptions& options, Clock::time_point now);
    // After a cycle of `period`: the units' states for the page, and the
    // shown unit's images when its turn had an answer.
    std::optional<RegisterImages::Snapshot> EndCycle(Clock::time_point now,
                                                     Clock::duration period);
    // Makes `address` the unit the pages show; its last images, if it is on
    // the line.
    std::optional<RegisterImages::Snapshot> Choose(int address);

    // How the bank joins the units: parallel strings unless told otherwise.
    void SetJoin(BankJoin join) { join_ = join; }
    BankJoin join() const { return join_; }

    // The page's rows: the bank first, then one per unit.
    std::vector<QStringList> Rows(QChar separator) const;

private:
    UnitRound round_;
    SiteUnits site_;
    int shown_;
    int runUnit_;
    BankJoin join_ = BankJoin::Parallel;
    Clock::time_point cycleStart_;
};

}  // namespace kelvra
