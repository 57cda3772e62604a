// The converter pulled out in the middle of a run and plugged in again: the
// simulated unit stops and its port name vanishes, then a new unit appears
// under the same name; on a pseudo-terminal and on the in-process line the
// demo uses. The run reports the silence, keeps its data log going
// and polls again by itself, without the link being opened again by hand.

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "port/MemoryLine.h"
#include "registers/Windows1251.h"
#include "sim/SimTransport.h"
#include "support/FreePort.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PollRun;

TEST(Replug, TheRunPollsAgainByItselfAndTheLogCoversTheGap) {
    struct Case {
        const char* name;
        bool fast;
        const char* line;  // the port's kind: "" a pseudo-terminal, else a scheme
    };
    const Case cases[] = {{"fixed wait", false, ""},
                          {"fast poll", true, ""},
                          {"fixed wait, in-process line", false, "sim"},
                          {"fast poll, in-process line", true, "sim"},
                          {"fast poll, RTU over TCP", true, "tcp"},
                          {"fixed wait, Modbus TCP", false, "modbus-tcp"}};
    const auto period = 250ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string kind = c.line;
        const std::string path =
            kind.empty()    ? dir.filePath(QStringLiteral("ttyKELVRA")).toStdString()
            : kind == "sim" ? std::string("sim://replug")
                            : kind + "://127.0.0.1:" + std::to_string(FreeLoopbackPort());
        std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(path, true);
        ASSERT_TRUE(unit);

        LinkTimings timings;
        timings.silence = 1000ms;  // several silence reports within the gap
        timings.extraWait = 0ms;
        timings.frameDelayOverride = 25ms;
        PollRun run(QString::fromStdString(path), dir.filePath(QStringLiteral("log.csv")), c.fast,
                    timings);
        ASSERT_TRUE(run.link.OpenLink(run.settings));

        // Ticks at the poll period for `duration`; counts the good ones.
        auto tickFor = [&](std::chrono::milliseconds duration, int* good, int* silent) {
            const auto end = Clock::now() + duration;
            while (Clock::now() < end) {
                const PollRun::Tick t = run.OnTick();
                *good += t == PollRun::Tick::Good;
                *silent += t == PollRun::Tick::Silent;
                std::this_thread::sleep_for(period);
            }
        };
        int goodBefore = 0, goodGap = 0, goodAfter = 0, silentBefore = 0, silentGap = 0,
            silentAfter = 0;
        tickFor(2s, &goodBefore, &silentBefore);

        unit->Stop();  // pulled out: the far end and its name are gone
        unit.reset();
        ASSERT_FALSE(QFile::exists(QString::fromStdString(path)));
        ASSERT_FALSE(MemoryLine::Find(QString::fromStdString(path)));
        tickFor(5s, &goodGap, &silentGap);
        // The gap's first tick may still find the cycle that ended before it.
        goodBefore += goodGap;

        unit = testing::PlugIn(path, true);  // plugged in again under the same name
        ASSERT_TRUE(unit);
        const auto back = Clock::now();
        int ticksToRecover = 0;
        while (ticksToRecover < 20) {
            std::this_thread::sleep_for(period);
            ++ticksToRecover;
            const PollRun::Tick t = run.OnTick();
            if (t == PollRun::Tick::Good) {
                ++goodAfter;
                break;
            }
        }
        const auto recovered = Clock::now() - back;
        tickFor(2s, &goodAfter, &silentAfter);
        const auto closeStart = Clock::now();
        run.link.CloseLink();
        const auto closeTook = Clock::now() - closeStart;

        // The gap showed as silence, then the run went on by itself; a good
        // tick at the third tick after the unit came back means the cycle
        // itself was polled within two periods.
        EXPECT_GE(goodBefore, 4);
        EXPECT_LE(goodGap, 1);
        EXPECT_GE(silentGap, 2);
        EXPECT_LE(ticksToRecover, 3);
        EXPECT_GE(goodAfter, 4);
        EXPECT_GE(run.events.countPanel(1, QStringLiteral("Нет ответа!")), 3);
        EXPECT_GE(run.events.countPanel(
                      0, QStringLiteral("Порт пропал, повторное открытие при каждом опросе")),
                  1);
        EXPECT_GE(run.events.countPanel(0, QStringLiteral("Порт открыт заново.")), 1);

        // The images hold the unit's registers, the clock (48, 49) aside.
        const RegisterImages::Snapshot s = run.images.Take();
        unit->WithUnit([&](sim::SimulatedUnit& u) {
            MonitorImage expected = u.monitor();
            expected[48] = s.monitor[48];
            expected[49] = s.monitor[49];
            EXPECT_EQ(s.monitor, expected);
            return 0;
        });

        // The log: the header at the first good tick, a data line at every
        // later one, the gap's error lines between those before and after.
        const QStringList lines = run.LogLines();
        const int good = goodBefore + goodAfter;
        const int errors = static_cast<int>(run.events.dataLog().size());
        ASSERT_EQ(lines.size(), good + errors);
        int at = 1;  // past the header
        for (; at < goodBefore; ++at)
            EXPECT_FALSE(lines[at].contains(QStringLiteral("Нет ответа"))) << at;
        const int firstAfter = static_cast<int>(lines.size()) - goodAfter;
        EXPECT_GE(firstAfter - at, 3) << "error lines for the gap";
        for (; at < firstAfter; ++at) {
            const QString line = DecodeWindows1251(lines[at].toLatin1());
            EXPECT_TRUE(line.endsWith(QStringLiteral(" Нет ответа"))) << line.toStdString();
        }
        std::printf(
            "[ %s ] good ticks %d before, %d after; silent ticks in the gap %d; "
            "recovered %lld ms after the unit came back; CloseLink took %lld ms\n",
            c.name, goodBefore, goodAfter, silentGap,
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(recovered).count()),
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(closeTook).count()));
        unit->Stop();
    }
}

}  // namespace
}  // namespace kelvra
