// What each trend-graph parameter plots and how the bottom axis labels read.

#include <gtest/gtest.h>

#include <QLocale>
#include <utility>
#include <vector>

#include "graph/GraphValues.h"
#include "registers/MonitorMap.h"

namespace kelvra {
namespace {

// One table row: the named register words to set, which graph series to read back and the value it
// must plot.
struct FeedCase {
    const char* name;
    // Register index and raw 16-bit word. A 32-bit quantity takes two rows, low word at the
    // register and high word at the register plus one.
    std::vector<std::pair<int, std::uint16_t>> words;  // register, value
    int series;                                        // 0-based
    double plotted;
};

// Parameterised over the FeedCase table below. Each row runs as its own test, named by its name
// field.
class GraphFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(GraphFeed, PlotsEngineeringUnits) {
    const FeedCase& c = GetParam();
    // Value-initialised, so every register a row does not list reads zero. Each case checks only
    // one series.
    MonitorImage image{};
    for (const auto& [reg, value] : c.words)
        image[static_cast<std::size_t>(reg)] = value;
    // EXPECT_DOUBLE_EQ allows a few ULPs. Scaled results such as 75.536 need not come out
    // bit-exact.
    EXPECT_DOUBLE_EQ(GraphValues(image)[static_cast<std::size_t>(c.series)], c.plotted);
}

// Worked examples: 0xFFF1 is -15 as a signed word, so -1.5 truncates to -1. 64536 and 65535 form
// 0xFFFFFC18, which is -1000, giving -1. 0x2710 low with 1 high is 75536, giving 75.536. 0x8000
// high is 2147483648 read unsigned, so it must not turn negative. 90 gives 1.5 hours.
INSTANTIATE_TEST_SUITE_P(
    Table, GraphFeed,
    ::testing::Values(
        FeedCase{"AmbientTruncatesTenths", {{reg::Temperature_Ambient, 237}}, 9, 23},
        FeedCase{"AmbientNegativeTowardZero", {{reg::Temperature_Ambient, 0xFFF1}}, 9, -1},
        FeedCase{"AmbientSensorMissing", {{reg::Temperature_Ambient, 0xFC18}}, 9, -100},
        FeedCase{"CurrentNegativePair",
                 {{reg::Pack_Current, 64536}, {reg::Pack_Current + 1, 65535}},
                 1,
                 -1},
        FeedCase{"AverageCurrentPair",
                 {{reg::Pack_Current_Average, 2500}, {reg::Pack_Current_Average + 1, 0}},
                 2,
                 2.5},
        FeedCase{"RunTimeInHours", {{reg::Run_Time_to_Empty, 90}}, 14, 1.5},
        FeedCase{"TimeToFullInHours", {{reg::Average_Time_to_Full, 30}}, 16, 0.5},
        FeedCase{"PackVoltageUsesTheHighWord",
                 {{reg::Pack_Voltage_Sum, 0x2710}, {reg::Pack_Voltage_Sum + 1, 1}},
                 0,
                 75.536},
        FeedCase{"FullChargeIsUnsigned",
                 {{reg::Full_Charge_Capacity, 0}, {reg::Full_Charge_Capacity + 1, 0x8000}},
                 13,
                 2147483.648},
        FeedCase{
            "RemainingChargeIsSigned",
            {{reg::Remaining_Pack_Capacity, 0xFC18}, {reg::Remaining_Pack_Capacity + 1, 0xFFFF}},
            12,
            -1},
        FeedCase{"CellVoltageInVolts", {{reg::Cell_Voltage_Min, 3301}}, 5, 3.301},
        FeedCase{"CellTemperatureSigned", {{reg::Cell_Temp_Min, 0xFFF6}}, 8, -10},
        FeedCase{"ChargePercentAsRead", {{reg::Absolute_State_of_Charge, 87}}, 11, 87}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphAxisLabel, DayAndMonthAtMidnightTimeOtherwise) {
    // The C locale keeps the month abbreviation fixed whatever the machine's locale is.
    const QLocale locale = QLocale::c();
    const QDate day(2026, 12, 12);
    struct Row {
        const char* name;
        QTime time;
        const char* label;
    } rows[] = {
        {"midnight", QTime(0, 0), "12-Dec"},
        {"midnightWithMilliseconds", QTime(0, 0, 0, 400), "12-Dec"},
        {"oneSecondPast", QTime(0, 0, 1), "00:00:01"},
        {"morning", QTime(9, 41, 7), "09:41:07"},
        {"evening", QTime(23, 59, 59), "23:59:59"},
    };
    // Only a time of exactly 00:00:00 to the second gives the day-month form. Milliseconds are
    // ignored, but one second later gives a clock time.
    for (const Row& r : rows)
        EXPECT_EQ(GraphAxisLabel(QDateTime(day, r.time), locale), QString::fromUtf8(r.label))
            << r.name;
}

}  // namespace
}  // namespace kelvra
