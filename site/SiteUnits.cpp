/*
 * Tracks, for each address of the line, the values of its last good cycle and whether they are
 * fresh, then turns them into the page's rows. AfterRound records each unit's turn through Turn,
 * and EndCycle then recomputes freshness, so call them in that order after each cycle. State, Last
 * and Present read those entries, and MakeBank builds the bank from the present units alone.
 * SiteTableRows puts the bank's row first, then one row per address.
 */
#include "site/SiteUnits.h"

#include <algorithm>
#include <utility>

#include "registers/FormatGeneral.h"

namespace kelvra {

// Absent breaks out to the shared return, so any value outside the listed cases also reads "нет
// связи".
QString SiteUnitStateText(SiteUnitState state) {
    switch (state) {
        case SiteUnitState::Online:
            return QStringLiteral("на связи");
        case SiteUnitState::Stale:
            return QStringLiteral("данные устарели");
        case SiteUnitState::Absent:
            break;
    }
    return QStringLiteral("нет связи");
}

SiteUnits::SiteUnits(std::vector<int> addresses) : addresses_(std::move(addresses)) {
    // Makes a default entry for every address, so Turn, State and at() find it. A duplicate
    // address shares one entry but is still walked twice through `addresses_`.
    for (int a : addresses_)
        units_[a];
}

void SiteUnits::Turn(const UnitSnapshot* good, int address, Clock::time_point ended) {
    const auto it = units_.find(address);
    // Turns of addresses not on the line are dropped.
    if (it == units_.end())
        return;
    Unit& u = it->second;
    u.lastTurnGood = good != nullptr;
    // A bad turn only clears lastTurnGood; the last values and their time stay, so the unit can
    // still read as stale.
    if (good) {
        u.last = *good;
        u.lastGood = ended;
        u.haveGood = true;
        u.fresh = true;
    }
}

void SiteUnits::AfterRound(const UnitRound& round) {
    for (const auto& unit : round.units()) {
        if (unit->LastGood()) {
            // Only a good turn's images become a snapshot; the turn's steady end time is what
            // freshness is measured from.
            const UnitSnapshot s =
                MakeUnitSnapshot(unit->address(), unit->images.Take(), unit->TurnEnded());
            Turn(&s, unit->address(), unit->TurnEndedSteady());
        } else {
            Turn(nullptr, unit->address(), unit->TurnEndedSteady());
        }
    }
}

void SiteUnits::EndCycle(Clock::time_point started, Clock::time_point now,
                         Clock::duration period) {
    // Twice the longer of the period and the cycle's real length. With a 1 s period and a 3 s
    // cycle the limit is 6 s, so a unit last good 5 s ago stays fresh.
    const Clock::duration limit = 2 * std::max(period, now - started);
    for (auto& [address, u] : units_)
        u.fresh = u.haveGood && now - u.lastGood <= limit;
}

SiteUnitState SiteUnits::State(int address) const {
    const auto it = units_.find(address);
    // Freshness decides first: unknown addresses and units without a recent good turn are Absent,
    // whatever their last turn was.
    if (it == units_.end() || !it->second.fresh)
        return SiteUnitState::Absent;
    return it->second.lastTurnGood ? SiteUnitState::Online : SiteUnitState::Stale;
}

const UnitSnapshot* SiteUnits::Last(int address) const {
    const auto it = units_.find(address);
    // Null for addresses not on the line and before the first good cycle. After that, the values
    // stay even once the unit is absent.
    return it != units_.end() && it->second.haveGood ? &it->second.last : nullptr;
}

std::vector<UnitSnapshot> SiteUnits::Present() const {
    std::vector<UnitSnapshot> present;
    // Walks `addresses_`, so the order is the line's. Each address has an entry from the
    // constructor, so at() finds it.
    for (int a : addresses_)
        if (State(a) != SiteUnitState::Absent)
            present.push_back(units_.at(a).last);
    return present;
}

Bank SiteUnits::MakeBank(BankJoin join) const {
    // Qualified so it reaches the free function, not this member of the same name.
    return kelvra::MakeBank(Present(), addresses_, join);
}

QStringList SiteTableHeader() {
    return {QStringLiteral("Адрес"),          QStringLiteral("Состояние"),
            QStringLiteral("Напряжение, В"),  QStringLiteral("Ток, А"),
            QStringLiteral("Заряд, %"),       QStringLiteral("Мин. элемент"),
            QStringLiteral("Макс. элемент"),  QStringLiteral("Макс. темп., °C"),
            QStringLiteral("Аварии")};
}

namespace {

// The lowest and highest cell voltage and the highest temperature of one
// unit: the value with the cell's number ("3,281 (№117)").
struct UnitCells {
    QString low, high, hot;
};

UnitCells CellsOf(const UnitSnapshot& u, QChar separator) {
    UnitCells c;
    // Empty values give empty text. The number shown is the 1-based position of the first smallest
    // or largest value, so for {3.30, 3.28, 3.31} the low cell is №2.
    auto at = [&](const std::vector<double>& values, bool highest) -> QString {
        if (values.empty())
            return QString();
        const auto it = highest ? std::max_element(values.begin(), values.end())
                                : std::min_element(values.begin(), values.end());
        return QStringLiteral("%1 (№%2)")
            .arg(FormatGeneral(*it, 6, separator))
            .arg(it - values.begin() + 1);
    };
    c.low = at(u.cellVoltages, false);
    c.high = at(u.cellVoltages, true);
    c.hot = at(u.cellTemperatures, true);
    return c;
}

QString BankCellText(const std::optional<BankCell>& c, QChar separator) {
    if (!c)
        return QString();
    return QStringLiteral("%1 (адр. %2, №%3)")
        .arg(FormatGeneral(c->value, 6, separator))
        .arg(c->unit)
        .arg(c->cell);
}

}  // namespace

std::vector<QStringList> SiteTableRows(const SiteUnits& site, const Bank& bank, QChar separator) {
    auto number = [&](double v) { return FormatGeneral(v, 6, separator); };
    std::vector<QStringList> rows;
    QStringList alarms;
    for (const BankFlag& f : bank.alarms)
        alarms << QStringLiteral("%1 (%2)").arg(f.name).arg(f.unit);
    // With no units present, voltage, current and charge are left empty instead of showing the
    // bank's numbers.
    const bool any = bank.unitsPresent > 0;
    rows.push_back({QStringLiteral("Батарея"),
                    QStringLiteral("%1 из %2").arg(bank.unitsPresent).arg(bank.unitsExpected),
                    any ? number(bank.voltage) : QString(), any ? number(bank.current) : QString(),
                    any ? number(bank.soc) : QString(), BankCellText(bank.cellMin, separator),
                    BankCellText(bank.cellMax, separator), BankCellText(bank.tempMax, separator),
                    alarms.join(QStringLiteral(", "))});
    for (int address : site.addresses()) {
        QStringList row{QString::number(address), SiteUnitStateText(site.State(address))};
        // Non-null once the unit has had a good cycle, so an absent unit still shows its last
        // values beside its state.
        if (const UnitSnapshot* u = site.Last(address)) {
            const UnitCells cells = CellsOf(*u, separator);
            QStringList active;
            for (const auto& [name, set] : u->alarms)
                if (set)
                    active << name;
            row << number(u->voltage) << number(u->current) << number(u->soc) << cells.low
                << cells.high << cells.hot << active.join(QStringLiteral(", "));
        } else {
            // Pads the row with empty cells up to the header's width.
            for (int k = 2; k < SiteTableHeader().size(); ++k)
                row << QString();
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace kelvra
