#pragma once

#include <QDateTime>
#include <cstdint>
#include <vector>

#include "registers/RegisterValue.h"

namespace kelvra {

// One good cycle as the report's trend plots it.
struct TrendSample {
    std::int64_t msecsSinceEpoch = 0;
    double packVoltage = 0;   // V
    double packCurrent = 0;   // A
    double cellSpreadMv = 0;  // highest minus lowest cell voltage
};

// The trend of a polling run for the report: pack voltage, pack current and
// the spread of the cell voltages at every good cycle. A plot on paper needs
// a few thousand points at most, so a long run is thinned as it grows: when
// the store is full every second sample is dropped and from then on only
// every second cycle is kept (then every fourth, ...). The memory stays
// bounded however long the run, and the plot still spans all of it.
class ReportTrend {
public:
    static constexpr std::size_t kCapacity = 4096;

    void Clear();
    void Add(const QDateTime& time, const MonitorImage& image);
    const std::vector<TrendSample>& samples() const { return samples_; }

private:
    std::vector<TrendSample> samples_;
    std::size_t stride_ = 1;  // keep one cycle of this many
    std::size_t seen_ = 0;    // cycles offered since the last thinning
};

// Highest minus lowest voltage of the cells present, in mV (0 without cells).
double CellSpreadMv(const MonitorImage& image);

}  // namespace kelvra
