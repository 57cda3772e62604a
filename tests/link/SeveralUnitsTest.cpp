// Several units on one line: the one link polls each unit's sequence in turn,
// against simulated units on one pseudo-terminal, each answering only its
// own address.

#include <gtest/gtest.h>

#include <map>

#include "link/SerialLink.h"
#include "link/UnitRound.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/SimLine.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// One request as seen on the line: byte 0 is the unit address, followed by the start and count.
// `operator==` lets `EXPECT_EQ` compare whole vectors.
struct Frame {
    int address, start, count;
    bool operator==(const Frame& o) const {
        return address == o.address && start == o.start && count == o.count;
    }
};

// A single `SerialLink` is driven by a `UnitRound` of addresses 1, 2 and 5 instead of a single
// poll sequence. All three simulated units share one line from `SimLine`.
class SeveralUnits : public ::testing::Test {
protected:
    // `transport` is only borrowed: `line` owns it. The timings are set before the link is built,
    // because the link takes them at construction.
    void SetUp() override {
        line = std::make_unique<testing::SimLine>(true);
        ASSERT_TRUE(line->started);
        transport = line->transport.get();
        settings.portName = QString::fromStdString(transport->slavePath());
        timings.silence = 400ms;
        timings.extraWait = 0ms;
        timings.frameDelayOverride = 25ms;
        link = std::make_unique<SerialLink>(round, linkReporter, MakeSystemSerialPort, timings);
        ASSERT_TRUE(link->OpenLink(settings));
    }
    void TearDown() override {
        if (link)
            link->CloseLink();
        if (transport)
            transport->Stop();
    }

    bool RunCycle() {
        link->StartCycle();
        // The 20 s limit covers a full turn for each of three units.
        return WaitUntil([&] { return link->CycleDone.load(); }, 20s);
    }
    std::vector<Frame> Received() {
        std::vector<Frame> r;
        for (const auto& f : transport->received())
            r.push_back({f.frame[0], f.frame[2] << 8 | f.frame[3], f.frame[4] << 8 | f.frame[5]});
        return r;
    }
    void SetFaults(std::size_t unit, const sim::Faults& f) { line->SetFaults(unit, f); }
    // `at()` throws on an index past the three units.
    PolledUnit& Unit(std::size_t i) { return *round.units().at(i); }

    // The six monitoring blocks of each address, in turn.
    static std::vector<Frame> Schedule(std::initializer_list<int> addresses) {
        std::vector<Frame> frames;
        for (int a : addresses)
            for (const auto& [start, count] :
                 {std::pair{0, 50}, {50, 125}, {175, 125}, {300, 125}, {425, 125}, {550, 100}})
                frames.push_back({a, start, count});
        return frames;
    }

    std::unique_ptr<testing::SimLine> line;
    sim::SimTransport* transport = nullptr;
    FixedConnectionSettings settings;
    LinkTimings timings;
    LinkCounters counters;
    RecordingEvents linkEvents;
    LinkReporter linkReporter{linkEvents, counters, true, QLatin1Char(',')};
    std::map<int, std::unique_ptr<RecordingEvents>> unitEvents;
    std::map<int, std::unique_ptr<LinkReporter>> unitReporters;
    // For each address, the round calls this factory, which creates that unit's own recorder and
    // reporter and keeps them in maps keyed by address. Every reporter shares the one `counters`.
    // Both maps are declared before `round`, so they already exist whenever the factory runs.
    UnitRound round{{1, 2, 5}, [this](int address) -> LinkReporter& {
                        unitEvents[address] = std::make_unique<RecordingEvents>();
                        unitReporters[address] = std::make_unique<LinkReporter>(
                            *unitEvents[address], counters, true, QLatin1Char(','));
                        return *unitReporters[address];
                    }};
    std::unique_ptr<SerialLink> link;
};

TEST_F(SeveralUnits, EachUnitInTurnOneRequestAtATimeIntoItsOwnImages) {
    // Three cycles in a row must each send the full schedule for every unit in address order.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        transport->ClearReceived();
        ASSERT_TRUE(RunCycle());
        EXPECT_EQ(Received(), Schedule({1, 2, 5}));
    }
    // Never a request while a unit was still answering.
    EXPECT_EQ(transport->ignoredWhileBusy(), 0);
    // No bytes may arrive on the line without a request out.
    EXPECT_TRUE(linkEvents.unasked().empty());
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Unit(i).LastGood());
        // 18 = 3 cycles × 6 blocks, all accepted for this unit.
        EXPECT_EQ(Unit(i).answers.accepted, 18u);
        EXPECT_EQ(Unit(i).answers.Errors(), 0u);
        const RegisterImages::Snapshot s = Unit(i).images.Take();
        transport->WithUnitAt(i, [&](sim::SimulatedUnit& u) {
            MonitorImage expected = u.monitor();
            expected[48] = s.monitor[48];  // the clock runs on
            expected[49] = s.monitor[49];
            EXPECT_EQ(s.monitor, expected);
            return 0;
        });
    }
    // Each unit's image holds a different word 2, which shows that answers went into their own
    // unit's image.
    EXPECT_EQ(Unit(0).images.Take().monitor[2], 16);
    EXPECT_EQ(Unit(1).images.Take().monitor[2], 24);
    EXPECT_EQ(Unit(2).images.Take().monitor[2], 200);
}

// A silent unit ends its own turn after one silence limit; the units after
// it are polled in the same cycle, and the next cycle asks it again.
TEST_F(SeveralUnits, ASilentUnitCostsOnlyItsOwnTurn) {
    sim::Faults silent;
    silent.silentEvery = 1;
    // Each unit is silenced in turn, and its fault is cleared at the end of its turn. Only one
    // unit is ever silent in a cycle.
    for (std::size_t which : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(which);
        SetFaults(which, silent);
        transport->ClearReceived();
        ASSERT_TRUE(RunCycle());
        std::vector<Frame> expected;
        for (std::size_t i = 0; i < 3; ++i) {
            const int address = Unit(i).address();
            if (i == which)
                expected.push_back({address, 0, 50});  // asked once, no answer
            else
                for (const Frame& f : Schedule({address}))
                    expected.push_back(f);
        }
        EXPECT_EQ(Received(), expected);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(Unit(i).LastSilent(), i == which) << i;
            EXPECT_EQ(Unit(i).LastGood(), i != which) << i;
        }
        EXPECT_EQ(Unit(which).answers.noAnswer, 1u);
        // The silence is reported to the silent unit's own recorder, not to the link's.
        EXPECT_EQ(unitEvents[Unit(which).address()]->lastPanel(1), QStringLiteral("Нет ответа!"));
        SetFaults(which, {});
    }
    // Back: all three answer again in one cycle.
    transport->ClearReceived();
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(Received(), Schedule({1, 2, 5}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(Unit(i).LastGood()) << i;
    EXPECT_EQ(transport->ignoredWhileBusy(), 0);
}

// Each answer is counted for its own unit by result.
TEST_F(SeveralUnits, AnswersAreCountedForTheirUnitByResult) {
    // Each unit gets a different fault on a different block: a bad CRC at 50 for the first, an
    // exception at 175 for the second and a short byte count at 300 for the third.
    sim::Faults crc;
    crc.corruptCrcEvery = 1;
    crc.onlyRegister = 50;
    SetFaults(0, crc);
    sim::Faults exception;
    exception.exceptionEvery = 1;
    exception.onlyRegister = 175;
    SetFaults(1, exception);
    sim::Faults shortCount;
    shortCount.shortByteCountEvery = 1;
    shortCount.onlyRegister = 300;
    SetFaults(2, shortCount);
    ASSERT_TRUE(RunCycle());
    // No fault stops a turn early: all 18 requests still go out.
    EXPECT_EQ(Received(), Schedule({1, 2, 5}));
    struct Expected {
        std::uint64_t accepted, exception, crcError, noAnswer, badAnswer;
    };
    // Each unit gets five good answers plus one of its own fault. A short byte count counts as a
    // bad answer.
    const Expected expected[] = {{5, 0, 1, 0, 0}, {5, 1, 0, 0, 0}, {5, 0, 0, 0, 1}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const AnswerCounts& a = Unit(i).answers;
        EXPECT_EQ(a.accepted, expected[i].accepted);
        EXPECT_EQ(a.exception, expected[i].exception);
        EXPECT_EQ(a.crcError, expected[i].crcError);
        EXPECT_EQ(a.noAnswer, expected[i].noAnswer);
        EXPECT_EQ(a.badAnswer, expected[i].badAnswer);
        // One failed block is enough for a unit's last cycle not to count as good, yet it is not
        // silent either.
        EXPECT_FALSE(Unit(i).LastGood());
        EXPECT_FALSE(Unit(i).LastSilent());
    }
}

}  // namespace
}  // namespace kelvra
