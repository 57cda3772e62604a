/*
 * Runs one round over the line's units and keeps their states for the page, along with the unit
 * the pages show. Call StartCycle before each link cycle: it sets every unit's read switches and
 * notes when the cycle started. Call EndCycle after the cycle: it passes the round's turns to the
 * site's states and returns the shown unit's images.
 */
#include "site/SiteRun.h"

#include <algorithm>

namespace kelvra {

namespace {

// Keeps `shown` when it is one of `addresses`, else takes the first address; for {3, 5} and shown
// 7 this gives 3. With no addresses, `shown` comes back unchanged.
int ShownOf(const std::vector<int>& addresses, int shown) {
    if (std::find(addresses.begin(), addresses.end(), shown) != addresses.end())
        return shown;
    return addresses.empty() ? shown : addresses.front();
}

}  // namespace

SiteRun::SiteRun(const std::vector<int>& addresses,
                 const std::function<LinkReporter&(int address)>& reporterOf, int shown)
    : round_(addresses, reporterOf),
      site_(addresses),
      shown_(ShownOf(addresses, shown)),
      runUnit_(shown_) {}

PolledUnit* SiteRun::Unit(int address) const {
    for (const auto& unit : round_.units())
        if (unit->address() == address)
            return unit.get();
    return nullptr;
}

void SiteRun::StartCycle(const PollOptions& options, Clock::time_point now) {
    for (const auto& unit : round_.units()) {
        // Every unit other than the shown one gets all three switches off, so only the shown unit
        // reads settings and the journal and logs its errors.
        const bool isShown = unit->address() == shown_;
        unit->options.readSettings = isShown && options.readSettings;
        unit->options.readJournal = isShown && options.readJournal;
        unit->options.logErrors = isShown && options.logErrors;
    }
    cycleStart_ = now;
}

std::optional<RegisterImages::Snapshot> SiteRun::EndCycle(Clock::time_point now,
                                                          Clock::duration period) {
    site_.AfterRound(round_);
    site_.EndCycle(cycleStart_, now, period);
    // When the shown unit's last turn was silent, no images are returned.
    if (PolledUnit* shown = Shown(); shown && !shown->LastSilent())
        return shown->images.Take();
    return std::nullopt;
}

std::optional<RegisterImages::Snapshot> SiteRun::Choose(int address) {
    // `shown_` takes the address even when it is not on the line; Shown() is then null and nothing
    // is returned. The run's unit stays as it was.
    shown_ = address;
    if (PolledUnit* shown = Shown())
        return shown->images.Take();
    return std::nullopt;
}

std::vector<QStringList> SiteRun::Rows(QChar separator) const {
    return SiteTableRows(site_, site_.MakeBank(join_), separator);
}

}  // namespace kelvra
