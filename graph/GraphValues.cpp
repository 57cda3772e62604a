/*
 * Builds one graph point from a monitor register image. Row i of the table reads its register with
 * its type and scales it into values[i]. The file also provides time-axis labels and step sizes
 * chosen from thresholds.
 */
#include "graph/GraphValues.h"

#include "registers/MonitorMap.h"

namespace kelvra {

namespace {

// Milli divides by 1000 (52340 becomes 52.34). Tenths divides integers, truncating toward zero
// (-25 becomes -2). AsIs keeps the value. Minutes divides by 60 (90 becomes 1.5).
enum class Scale { Milli, Tenths, AsIs, Minutes };

// One row per parameter, in series order: the register, how it is read and
// how it is scaled.
struct GraphRow {
    int reg;
    RegType type;
    Scale scale;
};

constexpr GraphRow kRows[kGraphParameters] = {
    {reg::Pack_Voltage_Sum, RegType::U32, Scale::Milli},
    {reg::Pack_Current, RegType::S32, Scale::Milli},
    {reg::Pack_Current_Average, RegType::S32, Scale::Milli},
    {reg::Cell_Voltage_Average, RegType::U16, Scale::Milli},
    {reg::Cell_Voltage_Max, RegType::U16, Scale::Milli},
    {reg::Cell_Voltage_Min, RegType::U16, Scale::Milli},
    {reg::Cell_Temp_Average, RegType::S16, Scale::AsIs},
    {reg::Cell_Temp_Max, RegType::S16, Scale::AsIs},
    {reg::Cell_Temp_Min, RegType::S16, Scale::AsIs},
    {reg::Temperature_Ambient, RegType::S16, Scale::Tenths},
    {reg::Relative_State_of_Charge, RegType::U16, Scale::AsIs},
    {reg::Absolute_State_of_Charge, RegType::U16, Scale::AsIs},
    {reg::Remaining_Pack_Capacity, RegType::S32, Scale::Milli},
    {reg::Full_Charge_Capacity, RegType::U32, Scale::Milli},
    {reg::Run_Time_to_Empty, RegType::U16, Scale::Minutes},
    {reg::Average_Time_to_Empty, RegType::U16, Scale::Minutes},
    {reg::Average_Time_to_Full, RegType::U16, Scale::Minutes},
};

}  // namespace

GraphPoint GraphValues(const MonitorImage& image) {
    GraphPoint values{};
    for (int i = 0; i < kGraphParameters; ++i) {
        const GraphRow& row = kRows[i];
        const std::int64_t v = TypedValue(image, static_cast<std::size_t>(row.reg), row.type);
        switch (row.scale) {
            case Scale::Milli:
                values[static_cast<std::size_t>(i)] = static_cast<double>(v) * 0.001;
                break;
            case Scale::Tenths:
                values[static_cast<std::size_t>(i)] = static_cast<double>(v / 10);  // toward zero
                break;
            case Scale::AsIs:
                values[static_cast<std::size_t>(i)] = static_cast<double>(v);
                break;
            case Scale::Minutes:
                values[static_cast<std::size_t>(i)] = static_cast<double>(v) / 60.0;
                break;
        }
    }
    return values;
}

// A stamp exactly at 00:00:00 gets a day-month label with the locale's month abbreviation, and any
// other stamp gets "hh:mm:ss", e.g. "13:04:59".
QString GraphAxisLabel(const QDateTime& time, const QLocale& locale) {
    // Time stamps are shown to the second, so a point taken within the
    // first second of a day counts as taken at midnight.
    const QTime t = time.time();
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return locale.toString(time.date(), QStringLiteral("dd-MMM"));
    return time.time().toString(QStringLiteral("hh:mm:ss"));
}

// Thresholds are exclusive: 600 gives 100, 500 gives 50, 150 gives 20, 50 gives 5, and 10 or less
// gives 1.
int GraphMaxStep(int p) {
    if (p > 500)
        return 100;
    if (p > 250)
        return 50;
    if (p > 100)
        return 20;
    if (p > 10)
        return 5;
    return 1;
}

// Handles negative p: -150 gives 20, -50 gives 5, and anything from -10 upward gives 1.
int GraphMinStep(int p) {
    if (p < -100)
        return 20;
    if (p < -10)
        return 5;
    return 1;
}

}  // namespace kelvra
