// The alert state machine as one table: a unit's good cycles, online states
// and ticks at given seconds go in, and every transition that comes out is
// compared, with its time, cells, value and limit, to the expected ones.

#include <gtest/gtest.h>

#include <QStringList>
#include <functional>

#include "export/Alerts.h"
#include "registers/Flags.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

const QDateTime kStart(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

// Returns the same offset twice, as a steady duration and as a wall-clock time from kStart.
// Describe maps the time back with secsTo, so At(65) prints as "65".
AlertTime At(int seconds) {
    return {std::chrono::seconds(seconds), kStart.addSecs(seconds)};
}

// What a unit reports in one good cycle.
struct Look {
    // The default cycle is four healthy cells whose highest reading is 3.330. That is why the COV
    // case expects value=3.33 for its flagged cells 2 and 4.
    std::vector<double> volts{3.300, 3.310, 3.320, 3.330};
    std::vector<double> temps{25, 26, 27, 28};
    // SnapshotOf matches these names against each SafetyFlag's lampLabel. A name that no flag
    // carries sets nothing.
    QStringList alarms;    // lamp labels set at the alarm level
    QStringList warnings;  // and at the warning level
    // Cells (1-based) and the cell flag bit each carries; no entry: the
    // status words are not given.
    std::vector<std::pair<int, int>> flags;
    // When set, StatusWordsOf returns an empty vector, so no cell can be attributed to a flag even
    // if flags is filled.
    bool noStatusWords = false;
};

struct Step {
    int at;  // seconds
    // Online and Offline both go through Alerts::Online; only the bool differs.
    enum Kind { Good, Online, Offline, Tick } kind;
    Look look{};
};

// An empty Look is a clean cycle, which is what lets an alert clear.
Step Good(int at, Look look = {}) {
    return {at, Step::Good, std::move(look)};
}
Step On(int at) {
    return {at, Step::Online, {}};
}
Step Off(int at) {
    return {at, Step::Offline, {}};
}
Step Tick(int at) {
    return {at, Step::Tick, {}};
}

// Temperatures are reset to 25 for each cell so the vectors stay the same length and no
// temperature limit fires.
Look Volts(std::vector<double> v) {
    Look l;
    l.volts = std::move(v);
    l.temps.assign(l.volts.size(), 25);
    return l;
}

Look Alarm(QStringList alarms, std::vector<std::pair<int, int>> flags = {},
           QStringList warnings = {}) {
    Look l;
    l.alarms = std::move(alarms);
    l.warnings = std::move(warnings);
    l.flags = std::move(flags);
    return l;
}

// Every safety flag gets an entry in both alarms and warnings, true only when named in the Look.
// Address 3 is the unit every event is checked against.
UnitSnapshot SnapshotOf(const Look& look) {
    UnitSnapshot s;
    s.address = 3;
    s.cellVoltages = look.volts;
    s.cellTemperatures = look.temps;
    for (const SafetyFlag& f : SafetyFlags) {
        const QString name = QString::fromUtf8(f.lampLabel);
        s.alarms.emplace_back(name, look.alarms.contains(name));
        s.warnings.emplace_back(name, look.warnings.contains(name));
    }
    return s;
}

// One word per cell, indexed cell minus one, with each flag's bit ORed in. For example
// {{2,OV},{4,OV},{3,UV}} sets OV in words[1] and words[3] and UV in words[2]. A cell number
// outside 1..volts.size() indexes past the vector.
std::vector<std::uint16_t> StatusWordsOf(const Look& look) {
    if (look.noStatusWords)
        return {};
    std::vector<std::uint16_t> words(look.volts.size(), 0);
    for (const auto& [cell, bit] : look.flags)
        words[static_cast<std::size_t>(cell - 1)] |= static_cast<std::uint16_t>(1u << bit);
    return words;
}

// "<seconds> <state> <level> <alert>[ cells=a,b][ value=v][ limit=l]"
QString Describe(const AlertEvent& e) {
    // The first field is seconds since kStart; the multi-argument arg fills state, level and alert
    // in one pass.
    QString text = QStringLiteral("%1 %2 %3 %4")
                       .arg(kStart.secsTo(e.time))
                       .arg(AlertStateName(e.state), e.level, e.alert);
    // Cells, value and limit print only when present, so an offline clear shows a limit but no
    // value.
    if (!e.cells.empty()) {
        QStringList cells;
        for (int k : e.cells)
            cells << QString::number(k);
        text += QStringLiteral(" cells=") + cells.join(QLatin1Char(','));
    }
    if (e.value)
        text += QStringLiteral(" value=") + QString::number(*e.value);
    if (e.limit)
        text += QStringLiteral(" limit=") + QString::number(*e.limit);
    return text;
}

struct Case {
    const char* name;
    std::function<void(AlertSettings&)> settings;
    std::vector<Step> steps;
    QStringList expected;
};

// Leaves the settings as AlertSettings constructs them, for cases that test the defaults.
void Defaults(AlertSettings&) {}

}  // namespace

TEST(Alerts, TableOfLives) {
    using namespace cellbit;
    const std::vector<Case> cases = {
        {"an alarm with its cells: raised once, cleared a minute after it went",
         Defaults,
         {Good(0, Alarm({"COV"}, {{2, OV}, {4, OV}, {3, UV}})),
          Good(1, Alarm({"COV"}, {{2, OV}, {4, OV}})), Good(10), Good(40), Good(69), Good(70),
          Good(71)},
         {"0 raised alarm COV cells=2,4 value=3.33", "70 cleared alarm COV cells=2,4 value=3.33"}},
        {"an alarm of no cell, and a cell alarm without status words, name no cells",
         Defaults,
         {Good(0,
               [] {
                   // The CUV alarm carries a UV flag on cell 1, but with no status words the
                   // expected events name no cells.
                   Look l = Alarm({"OCC", "CUV"}, {{1, UV}});
                   l.noStatusWords = true;
                   return l;
               }())},
         {"0 raised alarm CUV", "0 raised alarm OCC"}},
        {"a warning and an alarm of the same name are two alerts",
         Defaults,
         {Good(0, Alarm({}, {{1, OT}}, {"COT"})), Good(5, Alarm({"COT"}, {{1, OT}}, {"COT"})),
          Good(10, Alarm({}, {{1, OT}}, {"COT"})), Good(70, Alarm({}, {{1, OT}}, {"COT"}))},
         {"0 raised warning COT cells=1 value=25", "5 raised alarm COT cells=1 value=25",
          "70 cleared alarm COT cells=1 value=25"}},
        {"repeated every period while it lasts, on a tick too",
         [](AlertSettings& s) { s.repeatEvery = 1h; },
         {Good(0, Alarm({"DWDG"})), Good(3599, Alarm({"DWDG"})), Good(3600, Alarm({"DWDG"})),
          Tick(7199), Tick(7200), Good(7300), Good(7360)},
         {"0 raised alarm DWDG", "3600 repeated alarm DWDG", "7200 repeated alarm DWDG",
          "7360 cleared alarm DWDG"}},
        {"no repeat at a repeat of zero",
         [](AlertSettings& s) { s.repeatEvery = 0h; },
         {Good(0, Alarm({"DWDG"})), Tick(86400)},
         {"0 raised alarm DWDG"}},
        {"hovering on a limit raises once; back again after a clear minute",
         [](AlertSettings& s) { s.cellHighV = 3.65; },
         {Good(0, Volts({3.3, 3.66})), Good(10, Volts({3.3, 3.64})), Good(40, Volts({3.3, 3.66})),
          Good(50, Volts({3.3, 3.65})),  // on the limit is within it
          Good(100, Volts({3.3, 3.64})), Good(110, Volts({3.3, 3.64})),
          Good(120, Volts({3.3, 3.651}))},
         {"0 raised warning cell-high cells=2 value=3.66 limit=3.65",
          "110 cleared warning cell-high cells=2 value=3.64 limit=3.65",
          "120 raised warning cell-high cells=2 value=3.651 limit=3.65"}},
        {"the operator's other limits name their cells",
         [](AlertSettings& s) {
             // Spread 3.351 - 2.950 = 0.401 V is 401 mV over 50, naming cells 2 and 4. Cells 3
             // (2.99) and 4 (2.95) are under 3.0, with value 2.95.
             s.cellSpreadMv = 50;
             s.cellLowV = 3.0;
             s.tempHighC = 45;
         },
         {Good(0,
               [] {
                   Look l = Volts({3.300, 3.351, 2.990, 2.950});
                   // Cells 2 and 3 (46, 47) are over 45, while cell 4 sits on 45 and is not named,
                   // matching the on-the-limit-is-within-it rule.
                   l.temps = {25, 46, 47, 45};
                   return l;
               }()),
          Good(10, Volts({3.300, 3.310, 3.320, 3.330})),
          Good(70, Volts({3.300, 3.310, 3.320, 3.330}))},
         {"0 raised warning cell-spread cells=2,4 value=401 limit=50",
          "0 raised warning cell-low cells=3,4 value=2.95 limit=3",
          "0 raised warning temp-high cells=2,3 value=47 limit=45",
          "70 cleared warning cell-spread cells=2,4 value=30 limit=50",
          "70 cleared warning cell-low cells=3,4 value=3.3 limit=3",
          "70 cleared warning temp-high cells=2,3 value=25 limit=45"}},
        {"offline after a minute without an answer, and back",
         Defaults,
         {Off(0), Good(5), On(5), Off(20), Tick(64), Tick(65), Tick(90), Good(100), On(100),
          Tick(159), Tick(160)},
         {"65 raised alarm offline value=60 limit=60", "160 cleared alarm offline limit=60"}},
        {"a unit that never answers is offline its limit after the start",
         [](AlertSettings& s) { s.offlineAfter = 30s; },
         {Off(0), Tick(29), Tick(30)},
         {"30 raised alarm offline value=30 limit=30"}},
        {"a unit the monitor still counts online is not offline (a long period)",
         Defaults,
         {Off(0), Good(1), On(1), Tick(200), Good(300), Off(302), Tick(359), Tick(360)},
         {"360 raised alarm offline value=60 limit=60"}},
        {"the unit's alarms stay as they were while it is silent",
         Defaults,
         {Off(0), Good(1, Alarm({"COV"}, {{1, OV}})), On(1), Good(2, Alarm({"COV"}, {{1, OV}})),
          Off(5), Tick(61), Tick(62), Tick(200), Good(201), On(201), Good(261)},
         {"1 raised alarm COV cells=1 value=3.3", "62 raised alarm offline value=60 limit=60",
          "261 cleared alarm COV cells=1 value=3.3", "261 cleared alarm offline limit=60"}},
        {"an offline alert is repeated with the silence so far",
         [](AlertSettings& s) { s.repeatEvery = 1h; },
         {Off(0), Tick(60), Tick(3660)},
         {"60 raised alarm offline value=60 limit=60",
          "3660 repeated alarm offline value=3660 limit=60"}},
    };
    // Each case gets fresh settings and a fresh Alerts, so no state carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertSettings settings;
        // A non-ASCII site name, checked below to reach every event unchanged.
        settings.site = QStringLiteral("Подстанция 7");
        c.settings(settings);
        Alerts alerts(settings);
        QStringList seen;
        // Steps run in order and their events are appended as produced, so the expected list also
        // fixes the order of events within one step.
        for (const Step& step : c.steps) {
            std::vector<AlertEvent> events;
            switch (step.kind) {
                case Step::Good:
                    events = alerts.GoodCycle(SnapshotOf(step.look), At(step.at),
                                              StatusWordsOf(step.look));
                    break;
                case Step::Online:
                case Step::Offline:
                    // Unit 3 matches the address SnapshotOf sets.
                    events = alerts.Online(3, step.kind == Step::Online, At(step.at));
                    break;
                case Step::Tick:
                    events = alerts.Tick(At(step.at));
                    break;
            }
            for (const AlertEvent& e : events) {
                EXPECT_EQ(e.site, settings.site);
                EXPECT_EQ(e.unit, 3);
                seen << Describe(e);
            }
        }
        // The whole list is compared, so a missing, extra or reordered transition fails the case.
        EXPECT_EQ(seen, c.expected);
    }
}

// Renders one event as a line for a person.
TEST(Alerts, LineForAPerson) {
    AlertEvent e;
    e.unit = 3;
    e.alert = QStringLiteral("cell-high");
    e.level = QStringLiteral("warning");
    e.cells = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    e.value = 3.7;
    e.limit = 3.65;
    e.valueUnit = QStringLiteral("V");
    e.state = AlertState::Raised;
    // Twelve cells print as the first ten and "and 2 more". Value and limit print with three
    // decimals and the value unit.
    EXPECT_EQ(AlertText(e), QStringLiteral("unit 3: warning cell-high raised, cells 1, 2, 3, 4, 5, "
                                           "6, 7, 8, 9, 10 and 2 more, 3.700 V, limit 3.650 V"));
    // The same event is reused. The fields changed here are the ones that alter the text.
    e.alert = QStringLiteral("offline");
    e.level = QStringLiteral("alarm");
    e.cells.clear();
    // With no value and no cells, a cleared offline alarm reads only its limit and unit.
    e.value.reset();
    e.limit = 60;
    e.valueUnit = QStringLiteral("s");
    e.state = AlertState::Cleared;
    EXPECT_EQ(AlertText(e), QStringLiteral("unit 3: alarm offline cleared, limit 60 s"));
}
