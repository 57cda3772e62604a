#pragma once

#include <vector>

namespace kelvra {

// The health of a set of cells in one measure (voltage or temperature):
// the mean, the extremes with the cells that hold them, the spread and the
// standard deviation, and the cells that lie outside mean ± 2σ. Cells are
// numbered from 1 in the order of the values; of several cells with the same
// extreme value the lowest-numbered one is named.
struct CellStatistics {
    int count = 0;
    double mean = 0;
    double min = 0;
    int minCell = 0;
    double max = 0;
    int maxCell = 0;
    double spread = 0;          // max - min
    double stddev = 0;          // of the whole population (divided by the count)
    std::vector<int> outliers;  // |value - mean| > 2σ, ascending
};

CellStatistics ComputeCellStatistics(const std::vector<double>& values);

}  // namespace kelvra
