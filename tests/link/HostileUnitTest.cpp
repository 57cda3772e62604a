// A hostile unit on the far end of the line: every few requests it answers
// with random bytes of random lengths (up to 512) at random times. The poll,
// by the fixed wait and by the fast poll, must take only CRC-valid answers of
// the right length into the images, so nothing but the unit's own answers
// ever reaches them; the sanitizers catch any read past what arrived.

#include <gtest/gtest.h>

#include "link/Crc16.h"
#include "link/SerialLink.h"
#include "sim/SimTransport.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

using testing::ForeignBlocks;

TEST(HostileUnit, RandomBytesNeverReachTheImages) {
    struct Case {
        const char* name;
        bool fast;
    };
    const Case cases[] = {{"fixed wait", false}, {"fast poll", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::UnitConfig config;
        config.seed = 7;
        sim::SimTransport transport(config, sim::SimTransport::Options{});
        ASSERT_TRUE(transport.Start());
        sim::Faults faults;
        faults.hostileEvery = 3;
        faults.hostileMaxDelay = 120ms;
        transport.WithUnit([&](sim::SimulatedUnit& u) {
            u.Freeze(true);
            u.SetFaults(faults);
            return 0;
        });

        LinkTimings timings;
        timings.silence = 300ms;
        timings.extraWait = 0ms;
        timings.frameDelayOverride = 25ms;
        FixedConnectionSettings settings;
        settings.portName = QString::fromStdString(transport.slavePath());
        settings.fastPoll = c.fast;
        RegisterImages images;
        PollOptions options;
        options.readSettings = true;
        LinkCounters counters;
        RecordingEvents events;
        LinkReporter reporter{events, counters, true, QLatin1Char(',')};
        PollSequence sequence{images, options, reporter};
        SerialLink link(sequence, reporter, MakeSystemSerialPort, timings);
        ASSERT_TRUE(link.OpenLink(settings));

        int goodCycles = 0;
        MonitorImage previous{};
        for (int cycle = 0; cycle < 12; ++cycle) {
            link.StartCycle();
            ASSERT_TRUE(WaitUntil([&] { return link.CycleDone.load(); }, 10s));
            if (!link.NoAnswer)
                ++goodCycles;
            const RegisterImages::Snapshot s = images.Take();
            transport.WithUnit([&](sim::SimulatedUnit& u) {
                EXPECT_EQ(ForeignBlocks(s.monitor, previous, u.monitor()), 0) << "cycle " << cycle;
                EXPECT_TRUE(s.rs == u.rsSettings() || s.rs == RsSettingsImage{})
                    << "cycle " << cycle;
                return 0;
            });
            previous = s.monitor;
        }
        link.CloseLink();
        const int hostile =
            transport.WithUnit([](sim::SimulatedUnit& u) { return u.injected().hostile; });
        transport.Stop();
        // The unit was hostile often enough to matter, and the good answers
        // in between still came through.
        EXPECT_GT(hostile, 5);
        EXPECT_GT(counters.ok.load(), 10u);
        EXPECT_GT(counters.crcErrors.load() + counters.noAnswers.load(), 0u);
        std::printf(
            "[ %s ] cycles 12, without silence %d, hostile answers %d, accepted %u, "
            "CRC errors %u, silences %u\n",
            c.name, goodCycles, hostile, counters.ok.load(), counters.crcErrors.load(),
            counters.noAnswers.load());
    }
}

// The hostile replies themselves: lengths 1..512, in pieces that join to the
// whole, each piece's delay within the limit, and the same seed repeating.
TEST(HostileUnit, RepliesAreRandomWithinTheirBounds) {
    auto replies = [](std::uint32_t seed) {
        sim::UnitConfig config;
        config.seed = seed;
        sim::SimulatedUnit unit(config);
        sim::Faults faults;
        faults.hostileEvery = 1;
        faults.hostileMaxDelay = 50ms;
        unit.SetFaults(faults);
        std::vector<sim::Reply> out;
        sim::Bytes request{238, 0x03, 0x00, 0x00, 0x00, 0x32, 0, 0};
        AppendCrc16(request.data(), 6);
        for (int i = 0; i < 300; ++i)
            out.push_back(unit.handle(request, 0ms));
        return out;
    };
    const std::vector<sim::Reply> a = replies(3);
    std::size_t longest = 0, shortest = 1000;
    for (const sim::Reply& r : a) {
        ASSERT_FALSE(r.silent());
        ASSERT_LE(r.pieces.size(), 4u);
        for (const sim::ReplyPiece& p : r.pieces) {
            EXPECT_FALSE(p.bytes.empty());
            EXPECT_LE(p.delay, 50ms);
        }
        longest = std::max(longest, r.bytes().size());
        shortest = std::min(shortest, r.bytes().size());
    }
    EXPECT_LE(longest, 512u);
    EXPECT_GT(longest, 400u);
    EXPECT_LT(shortest, 100u);
    const std::vector<sim::Reply> again = replies(3);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].bytes(), again[i].bytes());
}

}  // namespace
}  // namespace kelvra
