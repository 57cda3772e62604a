#pragma once

#include <QVector>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "graph/GraphValues.h"

namespace kelvra {

// An append-only array in fixed blocks: growing it never moves what is
// stored, so an append costs the same at any length and the memory grows by
// one block at a time instead of doubling.
template <typename T, std::size_t BlockSize = 16384>
class BlockArray {
public:
    void push_back(T value) {
        if (size_ == blocks_.size() * BlockSize)
            blocks_.push_back(std::make_unique<T[]>(BlockSize));
        blocks_.back()[size_ % BlockSize] = value;
        ++size_;
    }
    T operator[](std::size_t i) const { return blocks_[i / BlockSize][i % BlockSize]; }
    std::size_t size() const { return size_; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }
    std::size_t bytes() const {
        return blocks_.size() * BlockSize * sizeof(T) +
               blocks_.capacity() * sizeof(std::unique_ptr<T[]>);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks_;
    std::size_t size_ = 0;
};

// The full history of the trend graph and the views drawn from it.
//
// Every tick that plots anything gets one entry: its time stamp, stored once,
// and the value of each active parameter as a float. A parameter's values
// start at the tick it was first active; ticks it missed while inactive hold a
// gap (NaN), so all curves share one time axis and a curve made active again
// goes on at the right time. Nothing is ever thinned out.
//
// Drawing a week of points at every tick would grow slower with the history,
// so the chart gets a view decimated to the pixels on screen: for each column
// the lowest and the highest value in it, in the order they happened. A spike
// of a single sample therefore stays visible. The minima and maxima of
// aligned buckets of 64, 128, 256 ... ticks are kept up to date as points
// arrive, so a view of any range costs about the same whatever the length of
// the history.
class TrendHistory {
public:
    TrendHistory();

    // One tick: appends the values of the active parameters and the time
    // stamp. With none active nothing is stored and false is returned.
    bool Append(std::int64_t msecsSinceEpoch, const GraphPoint& values,
                const std::bitset<kGraphParameters>& active);
    void Clear();

    // Ticks stored, and the time stamp of one (milliseconds since the epoch).
    std::size_t Ticks() const { return times_.size(); }
    std::int64_t TimeAt(std::size_t tick) const { return times_[tick]; }
    // Points of one parameter, gaps included, and the tick of its first one.
    std::size_t Points(int parameter) const;
    std::size_t FirstTick(int parameter) const;
    // The value of a parameter at a tick (NaN in a gap or outside its points).
    double ValueAt(int parameter, std::size_t tick) const;

    // The points to draw for ticks from .. to on a chart `columns` pixels wide:
    // every point when the range holds at most two per column, otherwise the
    // minimum and maximum of each bucket of ticks, a bucket being at most one
    // column wide. One bucket beyond each end is included so the line reaches
    // the edges. A NaN value marks a gap.
    void View(int parameter, double from, double to, int columns, QVector<double>& keys,
              QVector<double>& values) const;

    // The memory the history holds, in bytes.
    std::size_t MemoryBytes() const;

private:
    // Minimum and maximum of one bucket and the ticks where they occurred.
    struct Extremes {
        float min;
        float max;
        std::uint32_t minAt;
        std::uint32_t maxAt;
        bool empty() const { return minAt == kNone; }
        void Add(float value, std::uint32_t tick);
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr int kFirstLevelShift = 6;  // the finest buckets: 64 ticks
    static constexpr int kLevels = 26;          // up to 2^31 ticks per bucket

    struct Series {
        bool started = false;
        std::size_t first = 0;  // the tick of values[0]
        BlockArray<float> values;
        // levels[k][j]: the bucket of 2^(6+k) ticks with global index
        // (first >> shift) + j.
        std::array<std::vector<Extremes>, kLevels> levels;
    };

    void Push(Series& s, std::size_t tick, float value);
    static void Emit(const Extremes& e, std::size_t bucketStart, QVector<double>& keys,
                     QVector<double>& values);

    BlockArray<std::int64_t> times_;
    std::array<Series, kGraphParameters> series_;
};

}  // namespace kelvra
