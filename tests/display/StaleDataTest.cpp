// The age mark of the values on screen, against a clock the test moves.

#include "display/StaleData.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

TEST(StaleData, MarkedAfterTwoPeriodsWithoutAGoodCycleRunningOrNot) {
    const QDateTime start(QDate(2026, 3, 14), QTime(9, 5, 7));
    struct Case {
        const char* name;
        bool goodCycle;  // one good cycle at `start`
        bool stopped;    // the run ended afterwards
        int elapsedMs;   // from start to the look
        QString mark;
    };
    const Case cases[] = {
        {"no good cycle for two periods of the run", false, false, 501,
         QStringLiteral("Нет данных с начала опроса")},
        {"no good cycle for two periods, the run ended", false, true, 60000,
         QStringLiteral("Нет данных с начала опроса")},
        {"no good cycle yet, two periods not over", false, false, 500, {}},
        {"just refreshed", true, false, 0, {}},
        {"exactly two periods old", true, false, 500, {}},
        {"a little over two periods", true, false, 501,
         QStringLiteral("Данные от 09:05:07 (0 с назад)")},
        {"minutes old", true, false, 192400, QStringLiteral("Данные от 09:05:07 (192 с назад)")},
        {"the run ended: its values age on", true, true, 192400,
         QStringLiteral("Данные от 09:05:07 (192 с назад)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDateTime now = start;
        StaleData stale([&] { return now; });
        stale.Start(250ms);
        if (c.goodCycle)
            stale.OnGoodCycle();
        if (c.stopped)
            stale.Stop();
        now = start.addMSecs(c.elapsedMs);
        EXPECT_EQ(stale.MarkText(), c.mark);
        EXPECT_EQ(stale.IsStale(), !c.mark.isEmpty());
    }
}

TEST(StaleData, TheNextGoodCycleClearsTheMarkAndANewRunKeepsTheAgeOfTheOldData) {
    QDateTime now(QDate(2026, 3, 14), QTime(23, 59, 58));
    StaleData stale([&] { return now; });
    stale.Start(1000ms);
    stale.OnGoodCycle();
    now = now.addSecs(5);
    EXPECT_EQ(stale.MarkText(), QStringLiteral("Данные от 23:59:58 (5 с назад)"));
    stale.OnGoodCycle();
    EXPECT_EQ(stale.MarkText(), QString());
    EXPECT_EQ(stale.dataTime(), now);
    stale.Stop();
    now = now.addSecs(10);
    EXPECT_EQ(stale.MarkText(), QStringLiteral("Данные от 00:00:03 (10 с назад)"))
        << "stopped, the values still age";
    stale.Start(1000ms);  // a new run does not make them fresh
    EXPECT_EQ(stale.MarkText(), QStringLiteral("Данные от 00:00:03 (10 с назад)"));
    now = now.addMSecs(2001);
    EXPECT_EQ(stale.MarkText(), QStringLiteral("Нет данных с начала опроса"));
    stale.OnGoodCycle();
    EXPECT_EQ(stale.MarkText(), QString());
}

// A run started right after fresh values: nothing is marked until two periods
// pass without a good cycle of the new run.
TEST(StaleData, ARestartRightAfterFreshValuesIsMarkedOnlyAfterTwoPeriods) {
    QDateTime now(QDate(2026, 3, 14), QTime(9, 0, 0));
    StaleData stale([&] { return now; });
    EXPECT_EQ(stale.MarkText(), QString()) << "nothing shown, nothing polled";
    stale.Start(250ms);
    stale.OnGoodCycle();
    stale.Stop();
    now = now.addMSecs(100);
    stale.Start(250ms);
    now = now.addMSecs(300);
    EXPECT_EQ(stale.MarkText(), QString());
    now = now.addMSecs(201);
    EXPECT_EQ(stale.MarkText(), QStringLiteral("Нет данных с начала опроса"));
}

// A healthy cycle longer than the period (the journal at the specified
// timing) is not marked: the last good cycle's own length counts then; a
// silence after it is still marked once two such lengths have passed.
TEST(StaleData, ACycleLongerThanThePeriodIsNotMarked) {
    QDateTime now(QDate(2026, 3, 14), QTime(9, 0, 0));
    StaleData stale([&] { return now; });
    stale.Start(1000ms);
    stale.OnCycleStart();
    now = now.addSecs(10);  // the first cycle took 10 s
    stale.OnGoodCycle();
    stale.OnCycleStart();
    now = now.addSecs(9);  // the next one is on its way
    EXPECT_FALSE(stale.IsStale());
    now = now.addSecs(12);  // 21 s: more than two of those cycles
    EXPECT_EQ(stale.MarkText(), QStringLiteral("Данные от 09:00:10 (21 с назад)"));
}

}  // namespace
}  // namespace kelvra
