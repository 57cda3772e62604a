// The real QSerialPort code against the simulated unit on a pseudo-terminal.
// Most tests shorten the silence and the frame delay; one runs at the real
// values.

#include "link/SerialLink.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Request = std::pair<int, int>;

// Adds the process's user and system CPU time into one figure in seconds. The microsecond parts
// are summed before dividing by 1e6, so a total above one second still adds correctly. The unplug
// test compares two readings to show the link waits rather than spins.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Shortened timings for most tests: a 400 ms silence limit and a 25 ms frame delay with no extra
// wait. The split-answer test relies on the 25 ms, and the unplug test's 1300 ms sleep is a little
// over three of these 400 ms periods.
LinkTimings FastTimings() {
    LinkTimings t;
    t.silence = 400ms;
    t.extraWait = 0ms;
    t.frameDelayOverride = 25ms;
    return t;
}

// Everything a monitoring link needs, wired as the window wires it, on the
// port at `path`.
struct LinkUnderTest {
    // Members are built in declaration order, so `sequence` and `reporter` already exist when
    // `link` is constructed from them. The port name is set only afterwards, in the body.
    LinkUnderTest(const std::string& path, LinkTimings timings)
        : link(sequence, reporter, MakeSystemSerialPort, timings) {
        settings.portName = QString::fromStdString(path);
    }
    // Returns false if `CycleDone` is not set within `timeout`. A cycle that ends in silence still
    // returns true; callers check `NoAnswer` for that.
    bool Cycle(std::chrono::milliseconds timeout) {
        link.StartCycle();
        return WaitUntil([&] { return link.CycleDone.load(); }, timeout);
    }
    FixedConnectionSettings settings;
    RegisterImages images;
    PollOptions options;
    LinkCounters counters;
    RecordingEvents events;
    // Holds references to `events` and `counters`, which are declared above it and so are
    // constructed first.
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    // Reads `options` as each cycle runs, so a test can change `readSettings` or `readJournal`
    // between cycles to change the schedule.
    PollSequence sequence{images, options, reporter};
    // Declared last, so it is destroyed before the sequence, reporter and images it refers to.
    SerialLink link;
};

// Starts with an empty port name. `SetUp` fills in the pseudo-terminal path of the unit it starts.
// The protected base lets tests use `link`, `options`, `events` and the other members by name.
class SerialLinkFixture : public ::testing::Test, protected LinkUnderTest {
protected:
    SerialLinkFixture() : LinkUnderTest(std::string(), FastTimings()) {}

    void SetUp() override { StartUnit(); }
    // The link is closed before the transport stops, so no request is still outstanding against a
    // vanished far end during teardown.
    void TearDown() override {
        link.CloseLink();
        if (transport)
            transport->Stop();
    }

    // `journalFill` is always forced to 900, whatever the caller passed. The unit is frozen so its
    // registers, the clock aside, hold still between cycles. `portName` is replaced with the new
    // pseudo-terminal path, so a link opened earlier must be opened again with `settings` after a
    // restart.
    void StartUnit(sim::UnitConfig config = {}) {
        config.journalFill = 900;
        transport = std::make_unique<sim::SimTransport>(config, sim::SimTransport::Options{});
        ASSERT_TRUE(transport->Start());
        transport->WithUnit([](sim::SimulatedUnit& u) {
            u.Freeze(true);
            return 0;
        });
        settings.portName = QString::fromStdString(transport->slavePath());
    }

    // Reads each request as the unit saw it: bytes 2–3 are the start register and bytes 4–5 the
    // count, both big-endian. For example, 00 32 00 7D gives (50, 125).
    std::vector<Request> Received() {
        std::vector<Request> r;
        for (const auto& f : transport->received())
            r.push_back({f.frame[2] << 8 | f.frame[3], f.frame[4] << 8 | f.frame[5]});
        return r;
    }

    // Starts a cycle as the tick does and waits for its end.
    bool RunCycle(std::chrono::milliseconds timeout = 10s) { return Cycle(timeout); }

    void SetFaults(const sim::Faults& f) {
        transport->WithUnit([&](sim::SimulatedUnit& u) {
            u.SetFaults(f);
            return 0;
        });
    }

    std::unique_ptr<sim::SimTransport> transport;
};

TEST_F(SerialLinkFixture, CyclesSendTheScheduleAndFillTheImages) {
    ASSERT_TRUE(link.OpenLink(settings));
    EXPECT_EQ(events.lastPanel(0), QStringLiteral("Порт открыт успешно."));
    struct Case {
        bool settings, journal;
        int blocks;
    };
    // Six monitoring blocks always go out. Settings add three (9 − 6) and the journal adds 25 (31
    // − 6), so both give 6 + 3 + 25 = 34.
    for (const Case c : {Case{false, false, 6}, Case{true, false, 9}, Case{false, true, 31},
                         Case{true, true, 34}}) {
        SCOPED_TRACE(c.blocks);
        options.readSettings = c.settings;
        options.readJournal = c.journal;
        transport->ClearReceived();
        ASSERT_TRUE(RunCycle());
        EXPECT_FALSE(link.NoAnswer);
        const std::vector<Request> got = Received();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.blocks));
        EXPECT_EQ(got.front(), Request(0, 50));
        // The last block tells which areas were read: the journal comes last when it is on,
        // otherwise settings, otherwise the monitoring block at 550.
        EXPECT_EQ(got.back(), c.journal    ? Request(0x7FB8, 72)
                              : c.settings ? Request(0x7000, 49)
                                           : Request(550, 100));
    }
    // Taken after all four cycles, so the images hold every area read in the last cycle, which
    // asked for both settings and the journal.
    const RegisterImages::Snapshot s = images.Take();
    transport->WithUnit([&](sim::SimulatedUnit& u) {
        // The unit's clock (registers 48, 49) runs on while the model stands.
        MonitorImage expected = u.monitor();
        expected[48] = s.monitor[48];
        expected[49] = s.monitor[49];
        EXPECT_EQ(s.monitor, expected);
        EXPECT_EQ(s.rs, u.rsSettings());
        EXPECT_EQ(s.charge, u.chargeSettings());
        EXPECT_EQ(s.journal, u.journal());
        return 0;
    });
    EXPECT_EQ(events.lastPanel(0), QStringLiteral("Передача прошла успешно"));
    // Panel 2 shows the running byte total, so it must match the link's `BytesReceived` counter at
    // the end.
    EXPECT_EQ(events.lastPanel(2),
              QStringLiteral("Всего принято %1 байт").arg(link.BytesReceived.load()));
}

TEST_F(SerialLinkFixture, ExceptionAndCrcErrorLoseOnlyTheirBlock) {
    ASSERT_TRUE(link.OpenLink(settings));
    // Fills the block at 175 with 0xBEEF, one word for each of its 125 registers. A later check
    // can then show that the exception answer wrote nothing into it.
    images.Store(RegisterImages::Area::Monitor, 175, std::vector<std::uint16_t>(125, 0xBEEF));
    sim::Faults f;
    f.exceptionEvery = 1;
    f.exceptionCode = 2;
    f.onlyRegister = 175;
    SetFaults(f);
    ASSERT_TRUE(RunCycle());
    // The exception costs only its block: all six requests still go out and none is repeated.
    EXPECT_EQ(Received().size(), 6u);
    EXPECT_EQ(images.Words(RegisterImages::Area::Monitor, 175, 125),
              std::vector<std::uint16_t>(125, 0xBEEF));
    EXPECT_TRUE(
        events.panel(1).contains(QStringLiteral("Ответ с ошибкой: Недоступный адрес регистра")));

    // Clears the exception fault so that only the CRC fault at register 300 applies in the second
    // cycle.
    f = {};
    f.corruptCrcEvery = 1;
    f.onlyRegister = 300;
    SetFaults(f);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(counters.crcErrors, 1u);
    EXPECT_TRUE(events.panel(1).contains(QStringLiteral("Ошибка CRC ответа!")));
}

TEST_F(SerialLinkFixture, SplitAnswersAndTrailingGarbageStillRead) {
    ASSERT_TRUE(link.OpenLink(settings));
    sim::Faults f;
    f.splitEvery = 1;
    f.splitPieces = 4;
    // Pieces close enough that a loaded machine still delivers all of them
    // within the 25 ms wait after the first byte.
    f.splitGap = 1ms;
    // Trailing garbage follows every second answer. All six blocks must still be counted good,
    // with no CRC error.
    f.garbageEvery = 2;
    SetFaults(f);
    ASSERT_TRUE(RunCycle());
    EXPECT_EQ(counters.ok, 6u);
    EXPECT_EQ(counters.crcErrors, 0u);
}

TEST_F(SerialLinkFixture, SilenceAfterBlock2RepeatsAndTheNextCycleStartsOver) {
    options.logErrors = true;
    ASSERT_TRUE(link.OpenLink(settings));
    sim::Faults f;
    f.silentEvery = 1;
    f.onlyRegister = 50;
    SetFaults(f);
    ASSERT_TRUE(RunCycle());
    EXPECT_TRUE(link.NoAnswer);
    // The cycle stops at the silent second block instead of going on to the other four.
    EXPECT_EQ(Received(), (std::vector<Request>{{0, 50}, {50, 125}}));
    // Still silent: reported again every silence period without a new tick.
    EXPECT_TRUE(events.WaitForPanel(1, QStringLiteral("Нет ответа!"), 3, 2s));
    EXPECT_GE(events.trace().count(QStringLiteral("Нет ответа! Адрес=50 Кол-во=125")), 3);
    EXPECT_TRUE(
        WaitUntil([&] { return events.dataLog().count(QStringLiteral(" Нет ответа")) >= 3; }, 1s));

    // With the fault gone, the next cycle must start again at block (0, 50) rather than resume at
    // 50, and must send all six blocks.
    SetFaults({});
    transport->ClearReceived();
    ASSERT_TRUE(RunCycle());
    EXPECT_FALSE(link.NoAnswer);
    EXPECT_EQ(Received().front(), Request(0, 50));
    EXPECT_EQ(Received().size(), 6u);
}

TEST_F(SerialLinkFixture, PortThatDoesNotExist) {
    settings.portName = QStringLiteral("/dev/kelvra-no-such-port");
    EXPECT_FALSE(link.OpenLink(settings));
    EXPECT_FALSE(link.IsOpen());
    // A failed open still leaves `CycleDone` true.
    EXPECT_TRUE(link.CycleDone);
    EXPECT_EQ(events.lastPanel(0), QStringLiteral("Не удалось открыть порт"));
}

TEST_F(SerialLinkFixture, CloseLinkIsPromptFromAnyState) {
    // Closing twice with nothing open must be allowed and must leave `CycleDone` true.
    link.CloseLink();  // nothing open
    link.CloseLink();
    EXPECT_TRUE(link.CycleDone);

    ASSERT_TRUE(link.OpenLink(settings));
    sim::Faults f;
    f.lateEvery = 1;
    f.lateBy = 2000ms;
    SetFaults(f);
    link.StartCycle();
    // Waits until the first request has reached the unit. The close below then really happens
    // while the answer is held back 2000 ms.
    ASSERT_TRUE(transport->WaitForReceived(1, 2s));
    EXPECT_FALSE(link.CycleDone);
    const auto start = std::chrono::steady_clock::now();
    link.CloseLink();  // a request is outstanding
    // The close must not wait out the 2000 ms late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(link.CycleDone);
    link.CloseLink();
}

TEST_F(SerialLinkFixture, UnpluggedConverterNeitherSpinsNorFloodsAndANewRunWorks) {
    ASSERT_TRUE(link.OpenLink(settings));
    ASSERT_TRUE(RunCycle());
    transport->Stop();  // the far end vanishes
    // A cycle started against a unit that is gone. Over about 3.25 silence periods of 400 ms, two
    // to four reports allow for timing slack.
    link.StartCycle();
    const double cpuBefore = CpuSeconds();
    std::this_thread::sleep_for(1300ms);  // a little over three silence periods
    const double cpuUsed = CpuSeconds() - cpuBefore;
    EXPECT_LT(cpuUsed, 0.5) << "the link must wait, not spin";
    const int reports = events.countPanel(1, QStringLiteral("Нет ответа!"));
    EXPECT_GE(reports, 2);
    EXPECT_LE(reports, 4) << "one report per silence period";
    EXPECT_TRUE(link.CycleDone);
    link.CloseLink();

    // Updates `settings.portName` to the new path, which is why the open below reaches the new
    // unit.
    StartUnit();  // the converter is back (at a new path, as a pty is)
    ASSERT_TRUE(link.OpenLink(settings));
    ASSERT_TRUE(RunCycle());
    EXPECT_FALSE(link.NoAnswer);
    EXPECT_EQ(Received().size(), 6u);
}

TEST(SerialLinkRealTimings, SixBlocksAndThreeSecondsOfSilence) {
    sim::SimTransport transport(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    // Default `LinkTimings`, unlike `FastTimings`.
    LinkUnderTest t(transport.slavePath(), LinkTimings{});  // production timings
    ASSERT_TRUE(t.link.OpenLink(t.settings));

    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.Cycle(5s));
    const auto cycle = std::chrono::steady_clock::now() - start;
    // Each block waits 22 + 250 ms after its first character at 115200 baud.
    EXPECT_GE(cycle, 6 * 272ms);
    EXPECT_EQ(t.counters.ok, 6u);

    sim::Faults silent;
    silent.silentEvery = 1;
    transport.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(silent);
        return 0;
    });
    // Every block is silent, so the cycle ends after the first block's silence limit. The bounds
    // take that limit to be at least 3 s, with up to 1 s of slack.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.Cycle(5s));
    const auto silence = std::chrono::steady_clock::now() - start;
    EXPECT_GE(silence, 3000ms);
    EXPECT_LT(silence, 4000ms);  // generous: the machine may be busy
    EXPECT_TRUE(t.link.NoAnswer);
    t.link.CloseLink();
    transport.Stop();
}

}  // namespace
}  // namespace kelvra

#include "support/ModbusServer.h"

namespace kelvra {
namespace {

TEST(SerialLinkAgainstLibmodbus, CycleFillsTheImageWithItsRegisters) {
    ModbusServer server(238);
    ASSERT_TRUE(server.ok());
    // Sets registers 0–649, which covers the six monitoring blocks up to 550 + 100. For example,
    // register 50 holds 151.
    for (int r = 0; r < 650; ++r)
        server.Set(r, static_cast<std::uint16_t>(r * 3 + 1));
    LinkUnderTest t(server.path(), FastTimings());
    ASSERT_TRUE(t.link.OpenLink(t.settings));
    // The cycle goes through the same `SerialLink` code, this time against a server from another
    // library.
    ASSERT_TRUE(t.Cycle(10s));
    EXPECT_FALSE(t.link.NoAnswer);
    const MonitorImage monitor = t.images.Take().monitor;
    for (std::size_t r = 0; r < 650; ++r)
        ASSERT_EQ(monitor[r], r * 3 + 1) << r;
    t.link.CloseLink();
}

}  // namespace
}  // namespace kelvra
