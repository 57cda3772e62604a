#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <array>

#include "registers/RegisterValue.h"

namespace kelvra {

// The trend graph plots 17 pack-level parameters; the chart holds three more
// series that are never fed.
constexpr int kGraphParameters = 17;
constexpr int kGraphChartSeries = 20;

using GraphPoint = std::array<double, kGraphParameters>;

// The value each parameter plots, in engineering units whatever the value
// mode: volts, amperes and ampere-hours from milli-units, hours from minutes,
// whole degrees of the ambient sensor (tenths divided by 10, truncated toward
// zero), the rest as read.
GraphPoint GraphValues(const MonitorImage& image);

// A bottom-axis label: the day and abbreviated month ("dd-MMM") for a point
// taken exactly at midnight, the time "hh:mm:ss" for every other point.
QString GraphAxisLabel(const QDateTime& time, const QLocale& locale);

// The step the up-down buttons take on their next click, from the position
// they just reached: the left-axis maximum (3 .. 2000) and minimum (-200 .. 0).
int GraphMaxStep(int position);
int GraphMinStep(int position);

}  // namespace kelvra
