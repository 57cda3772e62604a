/*
 * Measures the cell spread and keeps a bounded report trend: Add records one cycle in every
 * `stride_` and, when the store fills, halves it and doubles the stride.
 */
#include "report/ReportTrend.h"

#include <algorithm>

#include "graph/GraphValues.h"
#include "registers/MonitorMap.h"

namespace kelvra {

double CellSpreadMv(const MonitorImage& image) {
    const int cells = std::min<int>(image[reg::Design_Cell_Number], reg::kMaxCells);
    if (cells <= 0)
        return 0;
    const auto first = image.begin() + reg::CellVoltageBase;
    const auto [lo, hi] = std::minmax_element(first, first + cells);
    return static_cast<double>(*hi) - static_cast<double>(*lo);
}

void ReportTrend::Clear() {
    samples_.clear();
    stride_ = 1;
    seen_ = 0;
}

void ReportTrend::Add(const QDateTime& time, const MonitorImage& image) {
    // With a stride of 2, cycles 0, 2, 4… since the last thinning are kept and the rest are
    // skipped.
    if (seen_++ % stride_ != 0)
        return;
    const GraphPoint values = GraphValues(image);
    samples_.push_back({time.toMSecsSinceEpoch(), values[0], values[1], CellSpreadMv(image)});
    // At 4096 samples, indices 0, 2, … remain, which leaves 2048. The next offered cycle is then
    // kept because `seen_` restarts at 0.
    if (samples_.size() >= kCapacity) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < samples_.size(); i += 2)
            samples_[kept++] = samples_[i];
        samples_.resize(kept);
        stride_ *= 2;
        seen_ = 0;  // the seam after the thinned samples is off by one stride at most
    }
}

}  // namespace kelvra
