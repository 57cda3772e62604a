// The units of a line as the page "Объект" follows them: online after a good
// turn, stale after a bad one while the last good one is within two periods,
// absent after that (and out of the bank), back with the next good turn; the
// page's rows from the units' values.

#include <gtest/gtest.h>

#include "registers/Flags.h"
#include "site/SiteUnits.h"
#include "support/QtPrinters.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

UnitSnapshot Unit(int address, double voltage, std::vector<double> cells,
                  std::vector<double> temps) {
    UnitSnapshot u;
    u.address = address;
    u.voltage = voltage;
    u.current = 1.5;
    u.soc = 70;
    u.capacity = 100;
    u.chargeAllowed = u.dischargeAllowed = true;
    u.cellVoltages = std::move(cells);
    u.cellTemperatures = std::move(temps);
    for (const SafetyFlag& f : SafetyFlags)
        u.alarms.emplace_back(QString::fromUtf8(f.lampLabel), false);
    return u;
}

}  // namespace

TEST(SiteUnits, AUnitGoesStaleThenAbsentAndComesBack) {
    using Clock = SiteUnits::Clock;
    const Clock::time_point t0{};
    const auto period = 1s;
    SiteUnits site({1, 2});
    const UnitSnapshot one = Unit(1, 52, {3.3}, {25});
    const UnitSnapshot two = Unit(2, 53, {3.2}, {26});
    // Columns: unit 2's turn good?, the cycle's start and end (s from t0),
    // unit 2's state after it, the units in the bank.
    struct Case {
        bool good;
        int start, end;
        SiteUnitState state;
        int present;
    };
    const Case cases[] = {
        {true, 0, 0, SiteUnitState::Online, 2},
        {false, 1, 1, SiteUnitState::Stale, 2},   // 1 s old: within two periods
        {false, 2, 2, SiteUnitState::Stale, 2},   // 2 s: still within
        {false, 3, 3, SiteUnitState::Absent, 1},  // 3 s: out of the bank
        // A round stretched to 5 s by silences makes two periods 10 s ...
        {false, 3, 8, SiteUnitState::Stale, 2},
        {true, 9, 9, SiteUnitState::Online, 2},  // ... and a good turn is back at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        const Clock::time_point end = t0 + std::chrono::seconds(c.end);
        site.Turn(&one, 1, end);
        site.Turn(c.good ? &two : nullptr, 2, end);
        site.EndCycle(t0 + std::chrono::seconds(c.start), end, period);
        EXPECT_EQ(site.State(2), c.state);
        EXPECT_EQ(site.State(1), SiteUnitState::Online);
        EXPECT_EQ(static_cast<int>(site.Present().size()), c.present);
        EXPECT_EQ(site.MakeBank(BankJoin::Parallel).unitsPresent, c.present);
        EXPECT_EQ(site.MakeBank(BankJoin::Parallel).unitsExpected, 2);
    }
}

TEST(SiteUnits, RowsShowTheBankFirstThenEachUnit) {
    SiteUnits site({4, 9});
    UnitSnapshot four = Unit(4, 52.25, {3.31, 3.29, 3.35}, {24, 31, 27});
    four.alarms[0].second = true;  // COV
    site.Turn(&four, 4, {});
    site.Turn(nullptr, 9, {});  // never answered
    site.EndCycle({}, {}, 1s);
    const Bank bank = site.MakeBank(BankJoin::Parallel);
    const auto rows = SiteTableRows(site, bank, QLatin1Char(','));
    ASSERT_EQ(rows.size(), 3u);
    for (const QStringList& row : rows)
        EXPECT_EQ(row.size(), SiteTableHeader().size());
    EXPECT_EQ(rows[0], (QStringList{"Батарея", "1 из 2", "52,25", "1,5", "70",
                                    "3,29 (адр. 4, №2)", "3,35 (адр. 4, №3)",
                                    "31 (адр. 4, №2)", "COV (4)"}));
    EXPECT_EQ(rows[1], (QStringList{"4", "на связи", "52,25", "1,5", "70", "3,29 (№2)",
                                    "3,35 (№3)", "31 (№2)", "COV"}));
    EXPECT_EQ(rows[2], (QStringList{"9", "нет связи", "", "", "", "", "", "", ""}));
}
