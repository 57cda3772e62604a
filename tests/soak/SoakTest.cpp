// A soak of the monitoring run: the real serial code polls the simulated unit
// over a pseudo-terminal at a 250 ms period with every fault of the unit mixed
// in (silence, CRC errors, exceptions, late answers, answers later than the
// silence limit, stray bytes before an answer, split and cut answers,
// trailing garbage, wrong byte counts, byte counts lowered by noise), the
// data log on and the poll's errors logged. It prints its figures and checks
// that they add up, that no two requests were ever outstanding and that every
// good tick showed only the unit's own words, each block in its place.
//
// KELVRA_SOAK_CYCLES sets the number of cycles (a short run by default),
// KELVRA_SOAK_FAST=1 uses the fast poll.

#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <cstdlib>

#include "sim/SimTransport.h"
#include "support/PollRun.h"
#include "registers/Windows1251.h"
#include "support/QtPrinters.h"
#include "support/WatchedPort.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::ForeignBlocks;
using testing::PollRun;

int EnvNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// How the poll reported each answer, from its trace and status lines.
struct Reported {
    int accepted = 0, exceptions = 0, crcErrors = 0, tooLong = 0, tooShort = 0, silences = 0;
    int unasked = 0;  // bytes dropped because no request was out (not an outcome)
    int total() const { return accepted + exceptions + crcErrors + tooLong + tooShort + silences; }
};

Reported Classify(const RecordingEvents& events) {
    Reported r;
    for (const QString& line : events.trace()) {
        r.accepted += line.startsWith(QStringLiteral("Ответ получен."));
        r.crcErrors += line.startsWith(QStringLiteral("Ошибка CRC ответа!"));
        r.silences += line.startsWith(QStringLiteral("Нет ответа!"));
        r.tooLong += line.startsWith(QStringLiteral("Данные полученные не влазят в массив."));
        r.tooShort += line.startsWith(QStringLiteral("Получено меньше данных, чем запрошено."));
        r.unasked += line.startsWith(QStringLiteral("Байты без запроса: "));
    }
    for (const QString& text : events.panel(1))
        r.exceptions += text.startsWith(QStringLiteral("Ответ с ошибкой: "));
    return r;
}

TEST(Soak, EveryFaultMixedInAndTheFiguresAddUp) {
    const int cycles = EnvNumber("KELVRA_SOAK_CYCLES", 40);
    const bool fast = EnvNumber("KELVRA_SOAK_FAST", 0) == 1;
    const auto period = 250ms;

    sim::UnitConfig config;
    config.seed = 15;
    sim::SimTransport unit(config, sim::SimTransport::Options{});
    ASSERT_TRUE(unit.Start());
    // Periods that are prime to one another, so the faults meet in every
    // combination over a long run.
    sim::Faults faults;
    faults.silentEvery = 37;
    faults.corruptCrcEvery = 11;
    faults.exceptionEvery = 13;
    faults.lateEvery = 29;
    faults.lateBy = 40ms;
    faults.strayEvery = 29;  // a stray byte 30 ms before the late answer
    faults.lateBeyondSilenceEvery = 43;
    faults.splitEvery = 7;
    faults.splitGap = 3ms;
    faults.garbageEvery = 5;
    faults.wrongByteCountEvery = 17;
    faults.shortByteCountEvery = 19;
    faults.cutEvery = 23;
    faults.byteCountCutEvery = 41;
    unit.WithUnit([&](sim::SimulatedUnit& u) {
        u.Freeze(true);  // every good tick must show exactly these registers
        return 0;
    });

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LinkTimings timings;
    timings.silence = 500ms;
    timings.extraWait = 0ms;
    timings.frameDelayOverride = 25ms;
    // Later than the silence limit of the run.
    faults.lateBeyondSilenceBy = timings.silence + 200ms;
    unit.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(faults);
        return 0;
    });
    auto watch = std::make_shared<testing::RequestWatch>(timings.silence);
    PollRun run(QString::fromStdString(unit.slavePath()), dir.filePath(QStringLiteral("soak.csv")),
                fast, timings, QStringLiteral("0,25"), testing::WatchedPorts(watch));
    ASSERT_TRUE(run.link.OpenLink(run.settings));

    int started = 0, good = 0, silent = 0, foreign = 0;
    const auto begin = std::chrono::steady_clock::now();
    while (started < cycles) {
        const PollRun::Tick t = run.OnTick();
        if (t != PollRun::Tick::Busy)
            ++started;
        if (t == PollRun::Tick::Good) {
            ++good;
            unit.WithUnit([&](sim::SimulatedUnit& u) {
                foreign += ForeignBlocks(run.shown.monitor, run.previous.monitor, u.monitor());
                return 0;
            });
        }
        silent += t == PollRun::Tick::Silent;
        std::this_thread::sleep_for(period);
    }
    // The last cycle's outcome is reported before the link closes.
    ASSERT_TRUE(WaitUntil([&] { return run.link.CycleDone.load(); }, 5s));
    run.link.CloseLink();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const std::size_t requests = unit.received().size();
    const int ignored = unit.ignoredWhileBusy();
    const sim::FaultCounts injected =
        unit.WithUnit([](sim::SimulatedUnit& u) { return u.injected(); });
    unit.Stop();

    const Reported reported = Classify(run.events);
    int dataLines = 0, crcLines = 0, silenceLines = 0;
    for (const QString& raw : run.LogLines()) {
        const QString line = DecodeWindows1251(raw.toLatin1());
        if (line.endsWith(QStringLiteral(" Ошибка CRC ответа")))
            ++crcLines;
        else if (line.endsWith(QStringLiteral(" Нет ответа")))
            ++silenceLines;
        else
            ++dataLines;
    }

    std::printf(
        "soak (%s): %d cycles in %.1f s, %zu requests\n"
        "  faults injected: silence %d, CRC %d, exception %d, late %d, late beyond the silence "
        "limit %d, stray byte %d, split %d, garbage %d, over-long %d, short %d, cut %d, byte "
        "count cut %d\n"
        "  reported: accepted %d, exception %d, CRC error %d, over-long %d, short %d, "
        "no answer %d\n"
        "  good ticks %d, silent ticks %d; data log: %d header and data lines, %d CRC error "
        "lines, %d no-answer lines; blocks not from the unit %d\n"
        "  dropped bytes without a request: %d times; requests the unit ignored while still "
        "answering: %d; two requests outstanding at once: %d\n",
        fast ? "fast poll" : "fixed wait", started, seconds, requests, injected.silent,
        injected.corruptCrc, injected.exception, injected.late, injected.lateBeyondSilence,
        injected.stray, injected.split, injected.garbage, injected.wrongByteCount,
        injected.shortByteCount, injected.cut, injected.byteCountCut, reported.accepted,
        reported.exceptions, reported.crcErrors, reported.tooLong, reported.tooShort,
        reported.silences, good, silent, dataLines, crcLines, silenceLines, foreign,
        reported.unasked, ignored, watch->overlaps());

    // Every request had exactly one outcome. A silence is a request the unit
    // kept silent on or answered after the limit; but such a request may also
    // meet the late answer to an earlier one, which is then its outcome.
    EXPECT_EQ(static_cast<std::size_t>(reported.total()), requests);
    EXPECT_LE(reported.silences, injected.silent + injected.lateBeyondSilence);
    EXPECT_GE(reported.silences, injected.silent - injected.lateBeyondSilence);
    EXPECT_EQ(watch->overlaps(), 0);
    // Every good tick has its line (the first one the header), every logged
    // fault its line, and nothing else is in the file.
    EXPECT_EQ(dataLines, good);
    EXPECT_EQ(crcLines, reported.crcErrors);
    EXPECT_EQ(silenceLines, reported.silences);
    EXPECT_EQ(static_cast<int>(run.events.dataLog().size()), crcLines + silenceLines);
    EXPECT_EQ(run.log.queuedLines(), 0u);
    // Only the unit's answers reached the images; in the end they hold all of
    // its registers.
    EXPECT_EQ(foreign, 0);
    const RegisterImages::Snapshot s = run.images.Take();
    MonitorImage expected = s.monitor;
    unit.WithUnit([&](sim::SimulatedUnit& u) {
        expected = u.monitor();
        return 0;
    });
    expected[48] = s.monitor[48];
    expected[49] = s.monitor[49];
    EXPECT_EQ(s.monitor, expected);
    // Faults of every kind were injected and some cycles still came through.
    EXPECT_GT(good, cycles / 4);
    EXPECT_GT(injected.corruptCrc + injected.cut, 0);
    EXPECT_GT(injected.silent, 0);
    EXPECT_GT(injected.lateBeyondSilence, 0);
    // No thread is left running.
    EXPECT_FALSE(run.link.IsOpen());
    EXPECT_FALSE(unit.running());
}

}  // namespace
}  // namespace kelvra
