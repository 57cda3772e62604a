/*
 * Computes the statistics in three passes over the values: sum and extremes, then population
 * deviation, then the cells lying beyond twice it.
 */
#include "report/CellStatistics.h"

#include <cmath>

namespace kelvra {

CellStatistics ComputeCellStatistics(const std::vector<double>& values) {
    CellStatistics s;
    s.count = static_cast<int>(values.size());
    // An empty input returns count 0, every other field 0 and no outliers; the division below
    // therefore never sees a zero count.
    if (values.empty())
        return s;
    double sum = 0;
    s.min = s.max = values.front();
    s.minCell = s.maxCell = 1;
    for (int i = 0; i < s.count; ++i) {
        const double v = values[static_cast<std::size_t>(i)];
        sum += v;
        if (v < s.min) {
            s.min = v;
            s.minCell = i + 1;
        }
        if (v > s.max) {
            s.max = v;
            s.maxCell = i + 1;
        }
    }
    s.mean = sum / s.count;
    double squares = 0;
    for (double v : values)
        squares += (v - s.mean) * (v - s.mean);
    s.stddev = std::sqrt(squares / s.count);
    s.spread = s.max - s.min;
    for (int i = 0; i < s.count; ++i)
        if (std::fabs(values[static_cast<std::size_t>(i)] - s.mean) > 2 * s.stddev)
            s.outliers.push_back(i + 1);
    return s;
}

}  // namespace kelvra
