// Which grid a table file belongs to and which value mode its unit column
// tells, from tables as the window saves them.

#include "config/SettingsTableFile.h"

#include <gtest/gtest.h>

#include "config/CheckedSettingsWrite.h"
#include "files/TableFiles.h"
#include "registers/MonitorMap.h"

#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// Builds the rows a grid saves from default-constructed images with a comma separator. The images
// are static, so they are built once and shared by all calls.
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
    // One cell copied from the raw save makes the table's value mode undecidable.
    mixed[4][3] = alarmRaw[4][3];
    CsvRows longer = alarm;
    longer.push_back({QStringLiteral("46"), QStringLiteral("Extra")});
    CsvRows trailingBlank = alarm;
    // A trailing row that is empty or only blanks is ignored, while a real extra row makes the
    // table another one.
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

    // Even when the layout check fails, the value mode can still be read from the rows that are
    // present.
    EXPECT_EQ(SavedValueModeOf(Grid::SetAlarm, someRows), SavedValueMode::Raw);
    EXPECT_EQ(ValueModeFit(Grid::SetAlarm, someRows, ValueMode::Converted),
              TableFit::OtherValueMode);
}

// Each of the six tables the program saves, loaded into each grid: a table
// loads into its own grid and is refused, naming both, by any other; a file
// that is none of them goes by the grid alone.
TEST(SettingsTableFile, AFileOfAnotherTableIsRefusedNamingBoth) {
    MonitorImage monitor{};
    monitor[reg::Design_Cell_Number] = 3;
    const RsSettingsImage rs{};
    const ChargeSettingsImage charge{};
    const AlarmSettingsImage alarm{};
    JournalImage journal{};
    journal[0] = 0x0101;  // one event, then the empty record
    auto saved = [&](Grid grid, NameMode names) {
        const auto rows = GridTexts(grid, Images{monitor, rs, charge, alarm, journal}, names,
                                    ValueMode::Converted, QLatin1Char(','));
        // Copies whatever GridTexts returns into a CsvRows.
        return CsvRows(rows.begin(), rows.end());
    };
    // Every table as saved, in either naming mode, loads into its own grid.
    for (const TableFileKind& kind : TableFileKinds)
        for (NameMode names : {NameMode::Mnemonic, NameMode::Russian}) {
            SCOPED_TRACE(kind.suffix);
            const CsvRows rows = saved(kind.grid, names);
            EXPECT_EQ(TableOfFile(rows), std::optional<Grid>(kind.grid));
            EXPECT_EQ(TableLoadRefusal(kind.grid, rows, ValueMode::Converted), QString());
        }
    const CsvRows handMade = {{QStringLiteral("a"), QStringLiteral("b")},
                              {QStringLiteral("1"), QStringLiteral("2")}};
    struct Case {
        const char* name;
        // Grid::InfoAlarm only marks the hand-made file here; that grid is never saved.
        Grid file;  // the table saved (Grid::InfoAlarm: the hand-made file)
        NameMode names;
        Grid grid;  // the grid it is loaded into
        const char* box;
    };
    // A refusal names the grid loaded into, then, after the colon, the table the file was
    // recognised as. The hand-made file matches no table, so cells and journal accept it, and the
    // alarm grid refuses it without a second part.
    const Case cases[] = {
        {"alarm_into_cells", Grid::SetAlarm, NameMode::Mnemonic, Grid::InfoCell,
         "Файл не является таблицей состояния элементов АБ: это таблица настроек аварий"},
        {"alarm_into_journal", Grid::SetAlarm, NameMode::Mnemonic, Grid::Log,
         "Файл не является журналом аварий: это таблица настроек аварий"},
        {"cells_into_alarm", Grid::InfoCell, NameMode::Russian, Grid::SetAlarm,
         "Файл не является таблицей настроек аварий: это таблица состояния элементов АБ"},
        {"journal_into_cells", Grid::Log, NameMode::Russian, Grid::InfoCell,
         "Файл не является таблицей состояния элементов АБ: это журнал аварий"},
        {"cells_into_journal", Grid::InfoCell, NameMode::Russian, Grid::Log,
         "Файл не является журналом аварий: это таблица состояния элементов АБ"},
        {"base_into_rs", Grid::InfoBase, NameMode::Russian, Grid::SetRs,
         "Файл не является таблицей настроек соединения: это таблица состояния АБ"},
        {"base_mnemonics_into_rs", Grid::InfoBase, NameMode::Mnemonic, Grid::SetRs,
         "Файл не является таблицей настроек соединения: это таблица состояния АБ"},
        {"charge_into_alarm", Grid::SetCharge, NameMode::Mnemonic, Grid::SetAlarm,
         "Файл не является таблицей настроек аварий: это таблица настроек заряда"},
        {"rs_into_base", Grid::SetRs, NameMode::Mnemonic, Grid::InfoBase,
         "Файл не является таблицей состояния АБ: это таблица настроек соединения"},
        {"hand_made_into_cells", Grid::InfoAlarm, NameMode::Mnemonic, Grid::InfoCell, ""},
        {"hand_made_into_journal", Grid::InfoAlarm, NameMode::Mnemonic, Grid::Log, ""},
        {"hand_made_into_alarm", Grid::InfoAlarm, NameMode::Mnemonic, Grid::SetAlarm,
         "Файл не является таблицей настроек аварий"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CsvRows rows = c.file == Grid::InfoAlarm ? handMade : saved(c.file, c.names);
        // An empty refusal means the table loads.
        EXPECT_EQ(TableLoadRefusal(c.grid, rows, ValueMode::Converted), QString::fromUtf8(c.box));
    }
}

// settings diff compares what a table's values would write, not their texts.
TEST(SettingsTableFile, DifferencesAreThoseOfTheWordsTheValuesWouldWrite) {
    const WriteBlock& block = ChargeWriteBlock();
    // Only the rows named in the cases are set; the rest of the charge block is zero.
    std::vector<std::uint16_t> unit(block.count, 0);
    unit[0] = 4095;                        // CF_Voltage, shown 4,095
    unit[9] = 50;                          // CF_Time 50 min, shown 0,8333 h
    // The two words, low first, form 0x03D09000 = 64000000 mWh, shown as 64000 Wh.
    unit[38] = 0x9000, unit[39] = 0x03D0;  // Design_Capacity_1Wh 64000000 mWh, shown 6,4E4
    struct Case {
        const char* name;
        const char* row;
        const char* text;
        bool differs;
    };
    const Case cases[] = {
        {"scientific_with_the_other_mark", "Design_Capacity_1Wh", "6.4E4", false},
        {"scientific_as_shown", "Design_Capacity_1Wh", "6,4E4", false},
        {"the_same_number_written_out", "Design_Capacity_1Wh", "64000", false},
        {"a_watt_hour_more", "Design_Capacity_1Wh", "64001", true},
        {"volts_with_the_other_mark", "CF_Voltage", "4.095", false},
        {"volts_changed", "CF_Voltage", "4.1", true},
        {"the_shown_hours_with_the_other_mark", "CF_Time", "0.8333", false},
        {"whole_hours", "CF_Time", "1", true},
        {"not_a_number", "CF_Voltage", "abc", true},
        {"beyond_the_register", "CF_Voltage", "99999", true},
    };
    RegisterImages::Snapshot image;
    std::copy(unit.begin(), unit.end(), image.charge.begin());
    const QStringList names = LayoutOf(Grid::SetCharge, NameMode::Mnemonic).rowNames;
    // The run is repeated with each decimal mark as the regional setting. Texts with either mark
    // must read the same, so only a real change of value counts.
    for (const QChar regional : {QLatin1Char(','), QLatin1Char('.')}) {
        // The other rows as the display shows them under these settings.
        const QStringList shown = ShownValueTexts(block, image, ValueMode::Converted, regional);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " regional " + regional.toLatin1());
            // A table of three rows picked by name, as settings diff takes them.
            CsvRows rows{{QStringLiteral("№"), QStringLiteral("Тип")}};
            for (const char* name : {"CF_Voltage", "CF_Time", "Design_Capacity_1Wh"}) {
                const QString row = QString::fromUtf8(name);
                rows.push_back({QString(), row,
                                row == QString::fromUtf8(c.row) ? QString::fromUtf8(c.text)
                                                                : shown.value(names.indexOf(row))});
            }
            const std::vector<RowChange> changes = TableDifferences(
                block, unit, rows, ValueMode::Converted, NameMode::Mnemonic, regional);
            if (!c.differs) {
                // gtest builds the failure message only when the check fails, so front() is
                // reached only when changes is not empty.
                EXPECT_TRUE(changes.empty()) << changes.front().name.toStdString();
                continue;
            }
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(changes[0].name, QString::fromUtf8(c.row));
            // The change carries the table's text unchanged, not a re-formatted value.
            EXPECT_EQ(changes[0].to, QString::fromUtf8(c.text));
        }
    }
}

}  // namespace
}  // namespace kelvra
