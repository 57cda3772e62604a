// The graph's history: every point kept, shared time stamps, gaps for
// inactive stretches, and decimated views that keep single-sample spikes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "graph/TrendHistory.h"

namespace kelvra {
namespace {

std::bitset<kGraphParameters> Only(std::initializer_list<int> series) {
    std::bitset<kGraphParameters> active;
    for (int s : series)
        active.set(static_cast<std::size_t>(s));
    return active;
}

GraphPoint All(double v) {
    GraphPoint p;
    p.fill(v);
    return p;
}

// The largest number of drawn points that fall into one pixel column.
int MostPointsInAColumn(const QVector<double>& keys, double from, double to, int columns) {
    std::vector<int> perColumn(static_cast<std::size_t>(columns), 0);
    for (double k : keys) {
        if (k < from || k > to)
            continue;
        const auto c =
            std::min<int>(columns - 1, static_cast<int>((k - from) / (to - from) * columns));
        ++perColumn[static_cast<std::size_t>(c)];
    }
    return *std::max_element(perColumn.begin(), perColumn.end());
}

TEST(TrendHistory, NothingIsStoredWithoutAnActiveSeries) {
    TrendHistory h;
    EXPECT_FALSE(h.Append(1000, All(1), {}));
    EXPECT_EQ(h.Ticks(), 0u);
    EXPECT_TRUE(h.Append(2000, All(1), Only({3})));
    EXPECT_EQ(h.Ticks(), 1u);
    EXPECT_EQ(h.TimeAt(0), 2000);
    EXPECT_EQ(h.Points(3), 1u);
    EXPECT_EQ(h.Points(0), 0u);
}

TEST(TrendHistory, SeriesShareTheTimeAxisAndKeepGapsWhileInactive) {
    TrendHistory h;
    h.Append(0, All(1), Only({0}));
    h.Append(1, All(2), Only({0, 5}));  // series 5 joins at tick 1
    h.Append(2, All(3), Only({0}));     // and misses tick 2
    h.Append(3, All(4), Only({0, 5}));
    EXPECT_EQ(h.FirstTick(5), 1u);
    EXPECT_EQ(h.ValueAt(5, 1), 2);
    EXPECT_TRUE(std::isnan(h.ValueAt(5, 2)));
    EXPECT_EQ(h.ValueAt(5, 3), 4);
    EXPECT_TRUE(std::isnan(h.ValueAt(5, 0)));

    QVector<double> keys, values;
    h.View(5, 0, 3, 1000, keys, values);
    ASSERT_EQ(keys, (QVector<double>{1, 2, 3}));
    EXPECT_EQ(values[0], 2);
    EXPECT_TRUE(std::isnan(values[1])) << "the curve breaks where the series was inactive";
    EXPECT_EQ(values[2], 4);

    h.Clear();
    EXPECT_EQ(h.Ticks(), 0u);
    EXPECT_EQ(h.Points(0), 0u);
    h.View(0, 0, 3, 1000, keys, values);
    EXPECT_TRUE(keys.isEmpty());
}

// One spike among flat points, at several history lengths and chart widths
// and for the whole history as well as zoomed ranges.
TEST(TrendHistory, DecimatedViewsKeepASingleSpikeAndAboutTwoPointsPerColumn) {
    constexpr std::size_t kPoints = 600000;
    constexpr std::size_t kSpikeAt = 412345;
    TrendHistory h;
    for (std::size_t t = 0; t < kPoints; ++t) {
        GraphPoint p = All(50.0);
        p[0] = t == kSpikeAt ? 80.0 : 50.0;
        p[1] = t == kSpikeAt ? -5.0 : 50.0;  // a dip, on another series
        h.Append(static_cast<std::int64_t>(t) * 1000, p, Only({0, 1}));
    }
    struct Range {
        const char* name;
        double from, to;
        int columns;
    } ranges[] = {
        {"wholeWeek", 0, kPoints - 1, 1000},
        {"wholeNarrow", 0, kPoints - 1, 137},
        {"zoomedCoarse", 300000, 500000, 1000},
        {"zoomedFine", kSpikeAt - 20000, kSpikeAt + 20000, 1000},  // 40 per column
        {"zoomedBeyondTheEnd", 400000, 900000, 800},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        QVector<double> keys, values;
        h.View(0, r.from, r.to, r.columns, keys, values);
        EXPECT_EQ(*std::max_element(values.begin(), values.end()), 80.0);
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), 50.0);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        EXPECT_LE(MostPointsInAColumn(keys, r.from, std::min(r.to, kPoints - 1.0), r.columns), 3)
            << "at most about two per pixel column";
        EXPECT_LE(keys.size(), 2 * r.columns + 8);
        h.View(1, r.from, r.to, r.columns, keys, values);
        EXPECT_EQ(*std::min_element(values.begin(), values.end()), -5.0);
    }
}

TEST(TrendHistory, ZoomedInFarEnoughEveryPointIsDrawn) {
    TrendHistory h;
    for (int t = 0; t < 5000; ++t)
        h.Append(t, All(t % 7), Only({2}));
    QVector<double> keys, values;
    h.View(2, 1000, 2000, 800, keys, values);  // 1001 ticks on 800 columns
    ASSERT_EQ(keys.size(), 1003) << "every tick of the range and one beyond each end";
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i], 999 + i);
        EXPECT_EQ(values[i], (999 + i) % 7);
    }
}

TEST(TrendHistory, MemoryStaysCompact) {
    // 17 series at one point per second for a day: a float per value and one
    // time stamp per tick, plus the kept extremes; less than a double per
    // value all told (a chart's own point costs 16 bytes).
    TrendHistory h;
    constexpr std::size_t kDay = 86400;
    for (std::size_t t = 0; t < kDay; ++t)
        h.Append(static_cast<std::int64_t>(t), All(1.0), std::bitset<kGraphParameters>().set());
    const double perTick = static_cast<double>(h.MemoryBytes()) / kDay;
    EXPECT_LT(perTick, 17 * 8.0);
}

}  // namespace
}  // namespace kelvra
