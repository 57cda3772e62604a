// Which grid a table file belongs to and which value mode its unit column
// tells, from tables as the window saves them.

#include "config/SettingsTableFile.h"

#include <gtest/gtest.h>

#include "support/QtPrinters.h"

namespace kelvra {
namespace {

CsvRows Saved(Grid grid, NameMode names, ValueMode mode) {
    static const MonitorImage monitor{};
    static const RsSettingsImage rs{};
    static const ChargeSettingsImage charge{};
    static const AlarmSettingsImage alarm{};
    static const JournalImage journal{};
    return GridTexts(grid, Images{monitor, rs, charge, alarm, journal}, names, mode,
                     QLatin1Char(','));
}

TEST(SettingsTableFile, TellsItsGridAndTheValueModeItWasSavedIn) {
    const CsvRows alarmRaw = Saved(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Raw);
    const CsvRows alarm = Saved(Grid::SetAlarm, NameMode::Mnemonic, ValueMode::Converted);
    const CsvRows baseRaw = Saved(Grid::InfoBase, NameMode::Russian, ValueMode::Raw);
    // Rows picked by name, in another order, as settings diff takes them.
    const CsvRows someRows = {alarmRaw[0], alarmRaw[13], alarmRaw[2], alarmRaw[1]};
    CsvRows mixed = alarm;
    mixed[4][3] = alarmRaw[4][3];
    CsvRows longer = alarm;
    longer.push_back({QStringLiteral("46"), QStringLiteral("Extra")});
    CsvRows trailingBlank = alarm;
    trailingBlank.push_back({QString(), QStringLiteral(" ")});

    struct Case {
        const char* name;
        Grid grid;
        const CsvRows& rows;
        ValueMode mode;
        TableFit fit;
    };
    const Case cases[] = {
        {"same_mode", Grid::SetAlarm, alarmRaw, ValueMode::Raw, TableFit::Fits},
        {"other_mode", Grid::SetAlarm, alarmRaw, ValueMode::Converted, TableFit::OtherValueMode},
        {"converted_read_raw", Grid::SetAlarm, alarm, ValueMode::Raw, TableFit::OtherValueMode},
        {"base_russian_names", Grid::InfoBase, baseRaw, ValueMode::Converted,
         TableFit::OtherValueMode},
        {"rs_in_any_mode", Grid::SetRs, Saved(Grid::SetRs, NameMode::Russian, ValueMode::Raw),
         ValueMode::Converted, TableFit::Fits},
        {"another_grid", Grid::SetCharge, alarm, ValueMode::Converted, TableFit::OtherTable},
        {"rows_picked_by_name_are_no_table", Grid::SetAlarm, someRows, ValueMode::Raw,
         TableFit::OtherTable},
        {"mixed_units", Grid::SetAlarm, mixed, ValueMode::Converted, TableFit::UnknownValueMode},
        {"a_row_too_many", Grid::SetAlarm, longer, ValueMode::Converted, TableFit::OtherTable},
        {"a_blank_row_after", Grid::SetAlarm, trailingBlank, ValueMode::Converted, TableFit::Fits},
        {"journal_takes_any_table", Grid::Log, alarm, ValueMode::Raw, TableFit::Fits},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSettingsTable(c.grid, c.rows, c.mode), c.fit) << c.name;

    EXPECT_EQ(SavedValueModeOf(Grid::SetAlarm, someRows), SavedValueMode::Raw);
    EXPECT_EQ(ValueModeFit(Grid::SetAlarm, someRows, ValueMode::Converted),
              TableFit::OtherValueMode);
}

}  // namespace
}  // namespace kelvra
