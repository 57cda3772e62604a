/*
 * Stores every tick's time stamp once and, for each parameter, one float per tick from the first
 * tick it was active, with NaN padding for the ticks it skipped. Append hands each active value to
 * Push, which pads the series and folds the value into one min/max bucket on each of the kLevels
 * levels. View clamps the requested range to the series. It then draws raw points, buckets built
 * from the points, or the stored buckets of the finest level that fits. Emit turns each bucket
 * into its minimum and maximum in tick order.
 */
#include "graph/TrendHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvra {

namespace {
// The value View writes for an empty bucket, so the chart breaks the line there.
constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
}

void TrendHistory::Extremes::Add(float value, std::uint32_t tick) {
    if (empty()) {
        // The first value sets both extremes; later values replace them only when strictly lower
        // or higher.
        min = max = value;
        minAt = maxAt = tick;
        return;
    }
    // Ties keep the earlier tick.
    if (value < min) {
        min = value;
        minAt = tick;
    }
    if (value > max) {
        max = value;
        maxAt = tick;
    }
}

TrendHistory::TrendHistory() = default;

bool TrendHistory::Append(std::int64_t msecsSinceEpoch, const GraphPoint& values,
                          const std::bitset<kGraphParameters>& active) {
    if (active.none())
        return false;
    // The new tick's index, taken before its time stamp is stored, so the first Append gives tick
    // 0.
    const std::size_t tick = times_.size();
    times_.push_back(msecsSinceEpoch);
    for (int p = 0; p < kGraphParameters; ++p)
        if (active.test(static_cast<std::size_t>(p)))
            Push(series_[static_cast<std::size_t>(p)], tick,
                 static_cast<float>(values[static_cast<std::size_t>(p)]));
    return true;
}

void TrendHistory::Push(Series& s, std::size_t tick, float value) {
    if (!s.started) {
        s.started = true;
        s.first = tick;
    }
    // Pads the ticks the parameter missed with NaN, so values stays indexed by tick - first. With
    // first 10 and three values (ticks 10..12), tick 15 pads ticks 13 and 14 with NaN.
    while (s.first + s.values.size() < tick)
        s.values.push_back(std::numeric_limits<float>::quiet_NaN());  // inactive meanwhile
    s.values.push_back(value);
    for (int k = 0; k < kLevels; ++k) {
        const int shift = kFirstLevelShift + k;
        // The bucket's index relative to the bucket that holds first: at shift 6, with first 100
        // and tick 200, j = 3 - 1 = 2.
        const std::size_t j = (tick >> shift) - (s.first >> shift);
        std::vector<Extremes>& level = s.levels[static_cast<std::size_t>(k)];
        // Buckets skipped over stay empty (minAt kNone), and View emits them as gaps; a NaN value
        // still creates its bucket but adds nothing to it.
        while (level.size() <= j)
            level.push_back({0.0f, 0.0f, kNone, kNone});
        if (!std::isnan(value))
            level[j].Add(value, static_cast<std::uint32_t>(tick));
    }
}

void TrendHistory::Clear() {
    times_.clear();
    // Resetting to a default Series drops the values and levels and clears started, so the next
    // Push sets a new first.
    for (Series& s : series_)
        s = Series{};
}

std::size_t TrendHistory::Points(int parameter) const {
    return series_[static_cast<std::size_t>(parameter)].values.size();
}

std::size_t TrendHistory::FirstTick(int parameter) const {
    return series_[static_cast<std::size_t>(parameter)].first;
}

double TrendHistory::ValueAt(int parameter, std::size_t tick) const {
    const Series& s = series_[static_cast<std::size_t>(parameter)];
    // Also NaN before the parameter was ever active; inside the range, a padded tick returns its
    // stored NaN.
    if (!s.started || tick < s.first || tick >= s.first + s.values.size())
        return kGap;
    return s.values[tick - s.first];
}

void TrendHistory::Emit(const Extremes& e, std::size_t bucketStart, QVector<double>& keys,
                        QVector<double>& values) {
    if (e.empty()) {
        keys << static_cast<double>(bucketStart);
        values << kGap;
        return;
    }
    // Orders the two points by when they happened, so the line passes through them as the samples
    // did; when the minimum and maximum share a tick, only one point is written.
    const bool minFirst = e.minAt <= e.maxAt;
    keys << (minFirst ? e.minAt : e.maxAt);
    values << (minFirst ? e.min : e.max);
    if (e.minAt != e.maxAt) {
        keys << (minFirst ? e.maxAt : e.minAt);
        values << (minFirst ? e.max : e.min);
    }
}

void TrendHistory::View(int parameter, double from, double to, int columns, QVector<double>& keys,
                        QVector<double>& values) const {
    keys.clear();
    values.clear();
    const Series& s = series_[static_cast<std::size_t>(parameter)];
    if (!s.started || s.values.size() == 0)
        return;
    columns = std::max(columns, 1);
    const double lo = static_cast<double>(s.first);
    const double hi = static_cast<double>(s.first + s.values.size() - 1);
    // The ends are snapped outward to whole ticks and clamped to the ticks the series holds; a
    // range wholly outside them returns nothing.
    from = std::max(std::floor(from), lo);
    to = std::min(std::ceil(to), hi);
    if (from > to)
        return;
    const auto first = static_cast<std::size_t>(from);
    const auto last = static_cast<std::size_t>(to);
    // A one-tick range counts as a span of 1, so perColumn stays positive.
    const double span = std::max(to - from, 1.0);
    const double perColumn = span / columns;

    // At most two ticks per column means raw points: with 100 columns, a span of 150 ticks draws
    // all of them plus one neighbour on each side.
    if (span <= 2.0 * columns) {
        // Full resolution, one more point each side when there is one.
        const std::size_t a = first > s.first ? first - 1 : first;
        const std::size_t b = std::min(last + 1, s.first + s.values.size() - 1);
        keys.reserve(static_cast<int>(b - a + 1));
        values.reserve(static_cast<int>(b - a + 1));
        for (std::size_t t = a; t <= b; ++t) {
            keys << static_cast<double>(t);
            values << static_cast<double>(s.values[t - s.first]);
        }
        return;
    }

    const std::size_t end = s.first + s.values.size();  // one past the last tick
    // Below 64 ticks per column, buckets of ceil(perColumn) ticks are built from the points,
    // aligned to multiples of the width and starting one bucket early. For example, perColumn 5.3
    // gives width 6, and first 100 gives start 96 and then 90.
    if (perColumn < (1 << kFirstLevelShift)) {
        // Buckets narrower than the finest kept ones: from the points, which
        // are at most 64 per column here.
        const auto width = static_cast<std::size_t>(std::ceil(perColumn));
        std::size_t start = (first / width) * width;
        if (start >= width)
            start -= width;
        for (; start <= last + width && start < end; start += width) {
            Extremes e{0.0f, 0.0f, kNone, kNone};
            for (std::size_t t = std::max(start, s.first); t < std::min(start + width, end); ++t) {
                const float v = s.values[t - s.first];
                if (!std::isnan(v))
                    e.Add(v, static_cast<std::uint32_t>(t));
            }
            // An empty bucket is keyed at its start, but never before the series' first tick.
            Emit(e, std::max(start, s.first), keys, values);
        }
        return;
    }

    // The finest kept buckets that are at least one column wide.
    int k = 0;
    // Picks the smallest level whose buckets hold at least perColumn ticks, or else the coarsest
    // level: perColumn 100 skips level 0 (64) and stops at level 1 (128).
    while (k + 1 < kLevels &&
           static_cast<double>(std::size_t{1} << (kFirstLevelShift + k)) < perColumn)
        ++k;
    const int shift = kFirstLevelShift + k;
    const std::vector<Extremes>& level = s.levels[static_cast<std::size_t>(k)];
    const std::size_t base = s.first >> shift;
    std::size_t g = first >> shift;
    // Starts one stored bucket before the range when the series has one; gLast likewise adds one
    // bucket after and is capped at the last stored bucket.
    if (g > base)
        --g;
    const std::size_t gLast = std::min((last >> shift) + 1, base + level.size() - 1);
    for (; g <= gLast; ++g)
        Emit(level[g - base], std::max(g << shift, s.first), keys, values);
}

std::size_t TrendHistory::MemoryBytes() const {
    // Counts whole allocated blocks and vector capacities, not just the points in use.
    std::size_t bytes = times_.bytes();
    for (const Series& s : series_) {
        bytes += s.values.bytes();
        for (const auto& level : s.levels)
            bytes += level.capacity() * sizeof(Extremes);
    }
    return bytes;
}

}  // namespace kelvra
