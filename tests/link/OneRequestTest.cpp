// One request on the line at a time: the real serial code, driven as the
// window's poll timer drives it, against a simulated unit of 200 cells on a
// pseudo-terminal whose answers come early, late, cut or in pieces. Only a
// tick starts a cycle; bytes that come while no request is out are dropped
// and reported; every block the images show after a good tick is the unit's
// answer to that block's own request, or what the block held before.

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "sim/SimTransport.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"
#include "support/WatchedPort.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::ForeignBlocks;
using testing::PollRun;
using testing::RequestWatch;

LinkTimings ShortTimings() {
    LinkTimings t;
    t.silence = 400ms;
    t.extraWait = 0ms;
    t.frameDelayOverride = 25ms;
    t.reopenOverride = 50ms;
    return t;
}

const QString kNoAnswer = QStringLiteral("Нет ответа!");

// A frozen unit of 200 cells, so that every monitoring block holds words of
// its own.
std::unique_ptr<sim::SimTransport> StartUnit(const std::string& linkPath = {}) {
    sim::UnitConfig config;
    config.cells = 200;
    sim::SimTransport::Options options;
    options.linkPath = linkPath;
    auto unit = std::make_unique<sim::SimTransport>(config, options);
    if (!unit->Start())
        return nullptr;
    unit->WithUnit([](sim::SimulatedUnit& u) {
        u.Freeze(true);
        return 0;
    });
    return unit;
}

void SetFaults(sim::SimTransport& unit, const sim::Faults& faults) {
    unit.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(faults);
        return 0;
    });
}

// A monitoring run on `unit` whose ports are watched for overlapping
// requests, with the checks made at every tick.
struct WatchedRun {
    WatchedRun(sim::SimTransport& unit, const std::string& path, bool fast, LinkTimings timings)
        : watch(std::make_shared<RequestWatch>(timings.silence)),
          run(QString::fromStdString(path), dir.filePath(QStringLiteral("log.csv")), fast, timings,
              QStringLiteral("0,25"), testing::WatchedPorts(watch)) {
        Watch(unit);
    }
    // The unit whose registers the images must show.
    void Watch(sim::SimTransport& unit) {
        unitImage = unit.WithUnit([](sim::SimulatedUnit& u) { return u.monitor(); });
    }

    // One tick; after a good one the shown blocks are checked against the
    // unit, and a cycle in which a silence was reported must not be good.
    PollRun::Tick Tick() {
        const PollRun::Tick t = run.OnTick();
        if (t == PollRun::Tick::Busy)
            return t;
        const int silences = run.events.countPanel(1, kNoAnswer);
        if (t == PollRun::Tick::Good) {
            ++good;
            silentShownGood += silences > silencesBefore;
            foreign += ForeignBlocks(run.shown.monitor, run.previous.monitor, unitImage);
        }
        silencesBefore = silences;
        return t;
    }
    // Ticks every `period` until `cycles` cycles have been started.
    void TickCycles(int cycles, std::chrono::milliseconds period = 250ms) {
        for (int started = 0; started < cycles;) {
            started += Tick() != PollRun::Tick::Busy;
            std::this_thread::sleep_for(period);
        }
    }
    int Unasked() const {
        return static_cast<int>(
            run.events.trace().filter(QStringLiteral("Байты без запроса")).size());
    }

    QTemporaryDir dir;
    std::shared_ptr<RequestWatch> watch;
    PollRun run;
    MonitorImage unitImage{};
    int good = 0, foreign = 0, silentShownGood = 0, silencesBefore = 0;
};

struct Policy {
    const char* name;
    bool fast;
};
constexpr Policy kPolicies[] = {{"fixed wait", false}, {"fast poll", true}};

TEST(OneRequest, AnswersThatComeEarlyCutOrInPiecesStayWithTheirBlock) {
    auto on = [](int reg, auto set) {
        sim::Faults f;
        f.onlyRegister = reg;
        set(f);
        return f;
    };
    struct Case {
        const char* name;
        sim::Faults faults;
        std::chrono::milliseconds extraWait{0};  // the wait after the first byte, beyond a frame
    };
    const Case cases[] = {
        {"a stray byte 30 ms before a 40 ms answer", on(50,
                                                        [](sim::Faults& f) {
                                                            f.lateEvery = 1;
                                                            f.lateBy = 40ms;
                                                            f.strayEvery = 1;
                                                        })},
        {"a byte count cut by 10", on(50, [](sim::Faults& f) { f.byteCountCutEvery = 1; })},
        {"a 60 ms split on block 2", on(50,
                                        [](sim::Faults& f) {
                                            f.splitEvery = 1;
                                            f.splitPieces = 2;
                                            f.splitGap = 60ms;
                                        })},
        // The fast poll refuses the stray byte 20 ms after it; the answer
        // comes 40 ms after that, later than a frame's quiet time, but
        // within the wait the fixed wait gives an answer.
        {"a stray byte 60 ms before a 100 ms answer", on(50,
                                                         [](sim::Faults& f) {
                                                             f.lateEvery = 1;
                                                             f.lateBy = 100ms;
                                                             f.strayEvery = 1;
                                                             f.strayLead = 60ms;
                                                         }),
         100ms},
    };
    for (const Policy& p : kPolicies) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            std::unique_ptr<sim::SimTransport> unit = StartUnit();
            ASSERT_TRUE(unit);
            SetFaults(*unit, c.faults);
            LinkTimings timings = ShortTimings();
            timings.extraWait = c.extraWait;
            WatchedRun w(*unit, unit->slavePath(), p.fast, timings);
            ASSERT_TRUE(w.run.link.OpenLink(w.run.settings));
            w.TickCycles(6);
            w.run.link.CloseLink();
            unit->Stop();
            EXPECT_EQ(w.watch->overlaps(), 0);
            EXPECT_EQ(w.foreign, 0);
            EXPECT_EQ(w.silentShownGood, 0);
            EXPECT_GE(w.good, 4);
            // The blocks away from the faulty one hold the unit's registers.
            const MonitorImage& shown = w.run.shown.monitor;
            for (std::size_t i = 300; i < 650; ++i)
                ASSERT_EQ(shown[i], w.unitImage[i]) << i;
        }
    }
}

// An answer that comes after the silence limit, before the next tick's
// request is out or after it.
TEST(OneRequest, AnAnswerLaterThanTheSilenceLimitIsNeverTakenForAnother) {
    struct Case {
        const char* name;
        LinkTimings timings;
        std::chrono::milliseconds lateBy;
        std::chrono::milliseconds tickAfterSilence;
    };
    LinkTimings real = ShortTimings();
    real.silence = 3000ms;  // the production limit
    const Case cases[] = {
        {"3.5 s late, after the next tick's request", real, 3500ms, 0ms},
        {"late, before the next tick", ShortTimings(), 500ms, 300ms},
    };
    for (const Policy& p : kPolicies) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p.name) + ", " + c.name);
            std::unique_ptr<sim::SimTransport> unit = StartUnit();
            ASSERT_TRUE(unit);
            sim::Faults late;
            late.lateBeyondSilenceEvery = 1;
            late.lateBeyondSilenceBy = c.lateBy;
            late.onlyRegister = 175;  // block 3
            SetFaults(*unit, late);
            WatchedRun w(*unit, unit->slavePath(), p.fast, c.timings);
            ASSERT_TRUE(w.run.link.OpenLink(w.run.settings));
            w.Tick();
            ASSERT_TRUE(w.run.events.WaitForPanel(1, kNoAnswer, 1, c.timings.silence + 2s));
            SetFaults(*unit, {});  // the late answer is on its way; no more
            std::this_thread::sleep_for(c.tickAfterSilence);
            EXPECT_EQ(unit->received().size(), 3u) << "nothing sent without a tick";
            w.TickCycles(4);
            w.run.link.CloseLink();
            EXPECT_EQ(w.watch->overlaps(), 0);
            EXPECT_EQ(w.foreign, 0);
            EXPECT_EQ(w.silentShownGood, 0);
            EXPECT_GE(w.good, 2);
            EXPECT_EQ(w.run.events.countPanel(1, kNoAnswer), 1);
            if (c.tickAfterSilence > 0ms) {
                // The late answer to block 3, dropped and reported with its bytes.
                EXPECT_EQ(w.Unasked(), 1);
                const std::vector<QByteArray> dropped = w.run.events.unasked();
                ASSERT_EQ(dropped.size(), 1u);
                EXPECT_EQ(dropped[0].size(), 255);
                EXPECT_EQ(dropped[0].left(3), QByteArray("\xEE\x03\xFA"));
            }
            EXPECT_EQ(ForeignBlocks(w.run.shown.monitor, w.unitImage, w.unitImage), 0);
            unit->Stop();
        }
    }
}

TEST(OneRequest, AUnitBackBetweenTheSilenceReportAndTheNextTickWaitsForTheTick) {
    for (const Policy& p : kPolicies) {
        SCOPED_TRACE(p.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
        std::unique_ptr<sim::SimTransport> unit = StartUnit(path);
        ASSERT_TRUE(unit);
        WatchedRun w(*unit, path, p.fast, ShortTimings());
        ASSERT_TRUE(w.run.link.OpenLink(w.run.settings));
        w.TickCycles(2);

        unit->Stop();  // pulled out
        unit.reset();
        // The tick's cycle finds the port gone and ends in silence.
        ASSERT_TRUE(WaitUntil([&] { return w.Tick() != PollRun::Tick::Busy; }, 5s));
        ASSERT_TRUE(WaitUntil(
            [&] { return w.run.link.CycleDone.load() && w.run.link.NoAnswer.load(); }, 5s));
        EXPECT_EQ(w.run.events.countPanel(1, kNoAnswer), 1);

        unit = StartUnit(path);  // back under the same name before the next tick
        ASSERT_TRUE(unit);
        ASSERT_TRUE(w.run.events.WaitForPanel(0, QStringLiteral("Порт открыт заново."), 1, 5s));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(unit->received().empty()) << "the link sent without a tick";
        EXPECT_TRUE(w.run.link.CycleDone);
        EXPECT_TRUE(w.run.link.NoAnswer);

        EXPECT_EQ(w.Tick(), PollRun::Tick::Silent);
        ASSERT_TRUE(WaitUntil([&] { return w.run.link.CycleDone.load(); }, 5s));
        EXPECT_EQ(unit->received().size(), 6u);
        EXPECT_EQ(w.Tick(), PollRun::Tick::Good);
        w.run.link.CloseLink();
        EXPECT_EQ(w.watch->overlaps(), 0);
        EXPECT_EQ(w.foreign, 0);
        EXPECT_EQ(w.silentShownGood, 0);
        EXPECT_EQ(ForeignBlocks(w.run.shown.monitor, w.unitImage, w.unitImage), 0);
        unit->Stop();
    }
}

}  // namespace
}  // namespace kelvra
