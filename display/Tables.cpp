/*
 * Turns the register images into the texts of the window's grids and indicators. LayoutOf gives
 * each grid its object name, row count, column widths, header row and row names. The per-grid
 * value functions format one image each, and GridTexts joins the header row (row 0) with numbered
 * value rows. AgedGridTexts then blanks or marks each value cell according to how old the words
 * behind it are. The file also builds the main indicators, the graph's series titles, the cell
 * chart's paging and the journal's newest-first order.
 */
#include "display/Tables.h"

#include <algorithm>

#include "registers/ClockValue.h"
#include "registers/Flags.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"

namespace kelvra {

namespace {

// The Russian header and row texts are UTF-8 literals, so every char* text goes through fromUtf8
// before it becomes a QString.
QString Text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QStringList Headers(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* t : texts)
        list << Text(t);
    return list;
}

// Base-block rows shown as the trend graph's series, in series order.
constexpr int kGraphRegisters[17] = {
    reg::Pack_Voltage_Sum,
    reg::Pack_Current,
    reg::Pack_Current_Average,
    reg::Cell_Voltage_Average,
    reg::Cell_Voltage_Max,
    reg::Cell_Voltage_Min,
    reg::Cell_Temp_Average,
    reg::Cell_Temp_Max,
    reg::Cell_Temp_Min,
    reg::Temperature_Ambient,
    reg::Relative_State_of_Charge,
    reg::Absolute_State_of_Charge,
    reg::Remaining_Pack_Capacity,
    reg::Full_Charge_Capacity,
    reg::Run_Time_to_Empty,
    reg::Average_Time_to_Empty,
    reg::Average_Time_to_Full,
};

QString Flag(bool set) {
    return set ? QStringLiteral("1") : QStringLiteral("0");
}

// Reads a 32-bit word pair and takes it as signed, so negative readings keep their sign. A pair of
// 0xFFFFFFFF becomes -1, which shows as -0,001 after the usual 0.001 scaling.
std::int64_t Signed32(const Words& w, int reg) {
    return static_cast<std::int32_t>(w.pair(static_cast<std::size_t>(reg)));
}

}  // namespace

// Lists every grid kind once, in the order the enum cases appear.
std::vector<Grid> AllGrids() {
    return {Grid::InfoBase, Grid::InfoCell, Grid::InfoAlarm, Grid::InfoCharge,
            Grid::SetRs,    Grid::SetAlarm, Grid::SetCharge, Grid::Log};
}

GridLayout LayoutOf(Grid grid, NameMode names) {
    // Starts every layout with 0 rows and empty lists. InfoCell and Log never set rows or row
    // names, so they keep those zeros.
    GridLayout l{grid, "", 0, {}, {}, {}};
    switch (grid) {
        case Grid::InfoBase:
            l.objectName = "StringGrid_INFOBASE_";
            l.rows = 36;
            l.columnWidths = {25, 300, 120, 120};
            l.headers = Headers({"№", "Регистр", "Значение", "Ед.изм."});
            for (const BaseRow& row : BaseRows)
                l.rowNames << RowName(row, names);
            break;
        case Grid::InfoCell:
            l.objectName = "StringGrid_INFOCELL_";
            l.columnWidths = {25, 35, 30};
            // Three named columns plus 14 flag columns at width 28 make 17, the same count as the
            // 14 status bits InfoCellValues adds after number, voltage and temperature.
            l.columnWidths.resize(17, 28);
            l.headers = Headers({"№", "Напр.", "Темп."});
            for (const CellFlag& f : CellFlags)
                l.headers << Text(f.header);
            break;
        case Grid::InfoAlarm:
            l.objectName = "StringGrid_INFOALARM_";
            l.rows = 21;
            l.columnWidths = {25, 300, 100, 100};
            l.headers = Headers({"№", "Тип", "Предупреждение", "Авария"});
            for (const SafetyFlag& f : SafetyFlags)
                l.rowNames << FlagName(f, names);
            break;
        case Grid::InfoCharge:
            l.objectName = "StringGrid_INFOCHARGE_";
            l.rows = 9;
            l.columnWidths = {25, 200, 100, 100};
            l.headers = Headers({"№", "Тип", "Предупреждение", "Режим"});
            for (const ChargeFlag& f : ChargeFlags)
                l.rowNames << FlagName(f, names);
            break;
        case Grid::SetRs:
            l.objectName = "StringGrid_SETRS_";
            l.rows = 6;
            l.columnWidths = {25, 200, 100, 300};
            l.headers = Headers({"№", "Регистр", "Значение", "Расшифровка"});
            for (const RsSettingRow& r : RsSettingRows)
                l.rowNames << Text(r.mnemonic);
            break;
        case Grid::SetAlarm:
        case Grid::SetCharge: {
            const bool alarm = grid == Grid::SetAlarm;
            l.objectName = alarm ? "StringGrid_SETALARM_" : "StringGrid_SETCHARGE_";
            l.rows = alarm ? 46 : 35;
            l.columnWidths = {25, 300, 100, 0};  // column 3 keeps the form's width
            l.headers = Headers({"№", "Тип", "Значение", "Ед.изм."});
            if (alarm)
                for (const SettingRow& r : AlarmSettingRows)
                    l.rowNames << Text(r.mnemonic);
            else
                for (const SettingRow& r : ChargeSettingRows)
                    l.rowNames << Text(r.mnemonic);
            break;
        }
        case Grid::Log:
            l.objectName = "StringGrid_LOG_";
            l.columnWidths = {25, 140, 300, 100};
            l.headers = Headers({"№", "Дата-Время", "Авария", "Элемент"});
            break;
    }
    return l;
}

// Each register in kGraphRegisters is looked up and dereferenced with no check, so every one of
// the 17 must have a base row.
QStringList GraphSeriesTitles(NameMode names) {
    QStringList titles;
    for (int r : kGraphRegisters)
        titles << RowName(*BaseRowOfRegister(r), names);
    return titles;
}

std::vector<ValueUnit> InfoBaseValues(const MonitorImage& image, ValueMode mode, QChar separator) {
    std::vector<ValueUnit> rows;
    for (const BaseRow& row : BaseRows)
        rows.push_back({BaseValueText(row, image, mode, separator), BaseUnitText(row, mode)});
    return rows;
}

// Each cell row holds its number, voltage, temperature and 14 marks, one for each of status bits 0
// to 13: "O" when the bit is set, empty otherwise. Chart values are kept as numbers. A voltage
// word of 3650 is stored as 3.65, and a temperature word of 0xFFF6 is read as int16 and stored as
// -10.
CellTable InfoCellValues(const MonitorImage& image, ValueMode mode, QChar separator) {
    CellTable t;
    // The image holds 200 cells; a larger reported count shows those 200.
    t.cells = std::min<int>(image[reg::Design_Cell_Number], reg::kMaxCells);
    for (int k = 1; k <= t.cells; ++k) {
        QStringList row;
        row << QString::number(k) << CellVoltageText(image, k, mode, separator)
            << CellTemperatureText(image, k);
        const std::uint16_t status = CellStatusWord(image, k);
        for (int b = 0; b < 14; ++b)
            row << (BitSet(status, b) ? QStringLiteral("O") : QString());
        t.rows.push_back(row);
        t.voltages.push_back(image[static_cast<std::size_t>(reg::CellVoltageBase + k - 1)] * 0.001);
        t.temperatures.push_back(static_cast<std::int16_t>(
            image[static_cast<std::size_t>(reg::CellTemperatureBase + k - 1)]));
    }
    return t;
}

// Computes paging for the cell chart. With 25 cells and 10 per screen, perScreenMax is 25 and 25 %
// 10 = 5, so pageMax = 2. Page 2 starts at cell 20, giving axisMin 20 and axisMax 31. With 20
// cells an exact division gives pageMax = 20 / 10 - 1 = 1.
CellChartPage ComputeCellChartPage(int cells, int perScreen, int page) {
    CellChartPage p;
    p.perScreenMin = 10;
    // Below 10 cells the range would be upside down; keep a screen of 10.
    p.perScreenMax = std::max(cells, p.perScreenMin);
    p.perScreen = std::clamp(perScreen, p.perScreenMin, p.perScreenMax);
    p.pageMax = cells % p.perScreen != 0 ? cells / p.perScreen : cells / p.perScreen - 1;
    // With 0 cells, 0 % 10 == 0 gives pageMax = -1. It is raised to 0 so the clamp of page below
    // has a valid range.
    p.pageMax = std::max(p.pageMax, 0);
    p.page = std::clamp(page, 0, p.pageMax);
    const int start = p.page * p.perScreen;
    p.axisMin = start;
    p.axisMax = start + p.perScreen + 1;
    return p;
}

std::vector<std::pair<QString, QString>> InfoAlarmValues(const MonitorImage& image) {
    const Words w(image);
    // Safety alert and status are 32-bit pairs. Each flag's bit is tested in both, giving the
    // warning column from alert and the alarm column from status.
    const std::uint32_t alert = w.pair(reg::Safety_Alert);
    const std::uint32_t status = w.pair(reg::Safety_Status);
    std::vector<std::pair<QString, QString>> rows;
    for (const SafetyFlag& f : SafetyFlags)
        rows.push_back({Flag(BitSet(alert, f.bit)), Flag(BitSet(status, f.bit))});
    return rows;
}

std::vector<std::pair<QString, QString>> InfoChargeValues(const MonitorImage& image) {
    std::vector<std::pair<QString, QString>> rows;
    // The charge flags sit in single 16-bit words, unlike the safety pairs.
    for (const ChargeFlag& f : ChargeFlags)
        rows.push_back({Flag(BitSet(image[reg::Charge_Alert], f.bit)),
                        Flag(BitSet(image[reg::Charge_Status], f.bit))});
    return rows;
}

std::vector<RsRow> SetRsValues(const RsSettingsImage& image) {
    std::vector<RsRow> rows;
    for (const RsSettingRow& r : RsSettingRows) {
        // The decoding stays empty (nullopt) for rows with RsDecoding::None. GridTexts turns that
        // into an empty cell.
        RsRow row{RsSettingValueText(r, image), std::nullopt};
        if (r.decoding != RsDecoding::None)
            row.decoding = RsDecodingText(r, image);
        rows.push_back(row);
    }
    return rows;
}

namespace {
// A template so the alarm and charge tables, whose arrays differ in length, share one loop.
template <std::size_t N, std::size_t M>
std::vector<ValueUnit> SettingValues(const std::array<SettingRow, N>& table,
                                     const std::array<std::uint16_t, M>& image, ValueMode mode,
                                     QChar separator) {
    std::vector<ValueUnit> rows;
    for (const SettingRow& r : table)
        rows.push_back({SettingValueText(r, image, mode, separator), SettingUnitText(r, mode)});
    return rows;
}
}  // namespace

std::vector<ValueUnit> SetAlarmValues(const AlarmSettingsImage& image, ValueMode mode,
                                      QChar separator) {
    return SettingValues(AlarmSettingRows, image, mode, separator);
}

std::vector<ValueUnit> SetChargeValues(const ChargeSettingsImage& image, ValueMode mode,
                                       QChar separator) {
    return SettingValues(ChargeSettingRows, image, mode, separator);
}

// The fields are printed with no zero padding, so a minute of 5 prints as 5, not 05.
QString JournalTimeText(std::uint32_t clockValue) {
    const ClockFields f = DecodeClockValue(clockValue);
    return QStringLiteral("%1.%2.%3 - %4:%5:%6")
        .arg(f.year)
        .arg(f.month)
        .arg(f.day)
        .arg(f.hour)
        .arg(f.minute)
        .arg(f.second);
}

// The journal is 768 records of 4 words: a time pair, then the alarm code, then the cell. The free
// slot is the first record whose time is all ones. If none is found, the result is nullopt and the
// log grid gets only its header. The rows come newest first.
std::optional<std::vector<QStringList>> JournalRows(const JournalImage& image) {
    constexpr int kRecords = 768;
    constexpr int kPage = 256;
    auto time = [&](int j) { return Words(image).pair(static_cast<std::size_t>(j) * 4); };
    int free = -1;
    for (int j = 0; j < kRecords && free < 0; ++j)
        if (time(j) == 0xFFFFFFFFu)
            free = j;
    if (free < 0)
        return std::nullopt;
    // The log counts as wrapped when the last record is written. In that case the records after
    // the free slot's 256-record block hold older entries.
    const bool wrapped = time(kRecords - 1) != 0xFFFFFFFFu;
    const int page = free / kPage + 1;
    // Worked example, free = 300 and wrapped: page = 300 / 256 + 1 = 2, so n = 768 - 512 + 300 =
    // 556. The order is records 299 down to 0, then 767 down to 512, which is 556 records.
    const int n = wrapped ? kRecords - kPage * page + free : free;

    std::vector<int> order;
    for (int j = free - 1; j >= 0; --j)
        order.push_back(j);
    if (wrapped)
        for (int j = kRecords - 1; j >= kPage * page; --j)
            order.push_back(j);

    std::vector<QStringList> rows;
    int number = n;
    for (int j : order) {
        const auto w = static_cast<std::size_t>(j) * 4;
        const std::uint16_t code = image[w + 2];
        const std::uint16_t cell = image[w + 3];
        // The numbers count down from n, so the newest record gets the highest number. A cell word
        // of 0 leaves the cell column empty.
        rows.push_back({QString::number(number--), JournalTimeText(time(j)), AlarmText(code),
                        cell != 0 ? QString::number(cell) : QString()});
    }
    return rows;
}

// Fills the main window's indicators from the monitor image. Some values are 32-bit pairs (signed
// where they can be negative) and others are single words.
MainIndicators BuildMainIndicators(const MonitorImage& m, QChar sep) {
    const Words w(m);
    MainIndicators i;
    const double volts = w.pair(reg::Pack_Voltage_Sum) * 0.001;
    i.capacity = FormatGeneral(w.pair(reg::Design_Capacity) * 0.001, 4, sep);
    i.cellNumber = QString::number(m[reg::Design_Cell_Number]);
    i.packVoltage = FormatGeneral(volts, 6, sep);
    i.packCurrent = FormatGeneral(Signed32(w, reg::Pack_Current_Leakage) * 0.001, 6, sep);
    i.averageCurrent = FormatGeneral(Signed32(w, reg::Pack_Current_Average) * 0.001, 6, sep);
    // Power is the signed current times the pack voltage. A current pair of -2000 with a voltage
    // pair of 48000 gives -2 × 48 = -96.
    i.power = FormatGeneral(Signed32(w, reg::Pack_Current) * 0.001 * volts, 6, sep);
    i.averagePower = FormatGeneral(Signed32(w, reg::Pack_Current_Average) * 0.001 * volts, 6, sep);
    i.cellVoltageAverage = FormatGeneral(m[reg::Cell_Voltage_Average] * 0.001, 15, sep);
    i.cellVoltageMax = FormatGeneral(m[reg::Cell_Voltage_Max] * 0.001, 15, sep);
    i.cellVoltageMin = FormatGeneral(m[reg::Cell_Voltage_Min] * 0.001, 15, sep);

    int balancing = 0;
    // Only the first 200 cells are scanned. When several cells carry the same max or min bit, the
    // highest-numbered one wins, because each match overwrites the last.
    const int cells = std::min<int>(m[reg::Design_Cell_Number], reg::kMaxCells);
    for (int k = 1; k <= cells; ++k) {
        const std::uint16_t s = CellStatusWord(m, k);
        const QString number = QString::number(k);
        if (BitSet(s, cellbit::VMAX))
            i.voltageMaxCell = number;
        if (BitSet(s, cellbit::VMIN))
            i.voltageMinCell = number;
        if (BitSet(s, cellbit::TMAX))
            i.temperatureMaxCell = number;
        if (BitSet(s, cellbit::TMIN))
            i.temperatureMinCell = number;
        if (BitSet(s, cellbit::BALANCE))
            ++balancing;
    }
    i.balancingCells = QString::number(balancing);

    i.temperatureAverage = QString::number(static_cast<std::int16_t>(m[reg::Cell_Temp_Average]));
    i.temperatureMax = QString::number(static_cast<std::int16_t>(m[reg::Cell_Temp_Max]));
    i.temperatureMin = QString::number(static_cast<std::int16_t>(m[reg::Cell_Temp_Min]));
    const auto ambient = static_cast<std::int16_t>(m[reg::Temperature_Ambient]);
    // The ambient word is a signed count of tenths, so 235 shows as 23,5 with a comma separator.
    // The not-connected value shows as NC instead.
    i.temperatureAmbient = ambient == kAmbientNotConnected ? QStringLiteral("NC")
                                                           : FormatGeneral(ambient * 0.1, 4, sep);

    i.chargeAh = FormatGeneral(Signed32(w, reg::Remaining_Pack_Capacity) * 0.001, 4, sep);
    i.chargePercent = QString::number(m[reg::Absolute_State_of_Charge]);
    // The word is divided by 60, so 90 shows as 1,5.
    i.timeToEmpty = FormatGeneral(m[reg::Run_Time_to_Empty] / 60.0, 4, sep);
    i.averageTimeToEmpty = FormatGeneral(m[reg::Average_Time_to_Empty] / 60.0, 4, sep);
    i.socPosition = m[reg::Absolute_State_of_Charge];
    // A charge of exactly 20 still gets the low colour. Only values above 20 get the high one.
    i.socColor = m[reg::Absolute_State_of_Charge] > 20 ? kSocHigh : kSocLow;

    for (std::size_t k = 0; k < BatteryStatusLamps.size(); ++k)
        i.batteryLamps[k] = BitSet(m[reg::Battery_Status], BatteryStatusLamps[k].bit);
    const std::uint32_t safety = w.pair(reg::Safety_Status);
    // Safety lamp b follows bit b of the 32-bit safety status, for as many lamps as the array
    // holds.
    for (std::size_t b = 0; b < i.safetyLamps.size(); ++b)
        i.safetyLamps[b] = BitSet(safety, static_cast<int>(b));
    i.loggedIn = BitSet(m[reg::Battery_Mode], kBatteryModeLoggedInBit);
    return i;
}

// Builds a grid's full texts. Row 0 is the layout's header row, and data rows follow from 1. The
// helper named puts the row number first, then the row name; value() yields an empty name when a
// row has no name.
std::vector<QStringList> GridTexts(Grid grid, const Images& images, NameMode names, ValueMode mode,
                                   QChar separator) {
    const GridLayout layout = LayoutOf(grid, names);
    std::vector<QStringList> rows{layout.headers};
    auto named = [&](int r) {
        return QStringList{QString::number(r), layout.rowNames.value(r - 1)};
    };
    switch (grid) {
        case Grid::InfoBase: {
            const auto values = InfoBaseValues(images.monitor, mode, separator);
            for (int r = 1; r <= static_cast<int>(values.size()); ++r)
                rows.push_back(named(r) << values[r - 1].value << values[r - 1].unit);
            break;
        }
        case Grid::InfoCell: {
            const CellTable t = InfoCellValues(images.monitor, mode, separator);
            // With no cells, one empty 17-column row is added so the grid still has a data row
            // below its header.
            if (t.rows.empty())
                rows.push_back(QStringList(17, QString()));
            for (const QStringList& row : t.rows)
                rows.push_back(row);
            break;
        }
        case Grid::InfoAlarm:
        case Grid::InfoCharge: {
            const auto values = grid == Grid::InfoAlarm ? InfoAlarmValues(images.monitor)
                                                        : InfoChargeValues(images.monitor);
            for (int r = 1; r <= static_cast<int>(values.size()); ++r)
                rows.push_back(named(r) << values[r - 1].first << values[r - 1].second);
            break;
        }
        case Grid::SetRs: {
            const auto values = SetRsValues(images.rs);
            for (int r = 1; r <= static_cast<int>(values.size()); ++r)
                rows.push_back(named(r) << values[r - 1].value
                                        << values[r - 1].decoding.value_or(QString()));
            break;
        }
        case Grid::SetAlarm:
        case Grid::SetCharge: {
            const auto values = grid == Grid::SetAlarm
                                    ? SetAlarmValues(images.alarm, mode, separator)
                                    : SetChargeValues(images.charge, mode, separator);
            for (int r = 1; r <= static_cast<int>(values.size()); ++r)
                rows.push_back(named(r) << values[r - 1].value << values[r - 1].unit);
            break;
        }
        case Grid::Log:
            // An unreadable journal (no free slot) adds no rows, leaving just the header.
            if (const auto journal = JournalRows(images.journal))
                rows.insert(rows.end(), journal->begin(), journal->end());
            break;
    }
    return rows;
}

namespace {

using Area = RegisterImages::Area;

// The oldest of two ages.
WordAge Older(WordAge a, WordAge b) {
    // Relies on a larger WordAge value meaning an older value.
    return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

// The age of the value at (row, column) of a grid's texts (rows from 1, the
// header row being 0); nothing for a cell that shows no value of the unit.
std::optional<WordAge> ValueAge(Grid grid, int row, int column, const WordAgeOf& ageOf) {
    if (row < 1)
        return std::nullopt;
    const auto at = [&](Area area, int word) {
        return ageOf(area, static_cast<std::size_t>(word));
    };
    // For the base, flag and settings grids the age of word 0 of the area stands for the whole
    // area. The cell grid uses the word behind each cell's own value.
    switch (grid) {
        case Grid::InfoBase:  // every row comes from the base block, 0..49
            if (column != 2)  // column 3 holds the unit
                return std::nullopt;
            return at(Area::Monitor, 0);
        case Grid::InfoAlarm:  // the alert and the status flag
        case Grid::InfoCharge:
            if (column < 2)
                return std::nullopt;
            return at(Area::Monitor, 0);
        case Grid::InfoCell:
            if (column < 1)
                return std::nullopt;
            if (column == 1)
                return at(Area::Monitor, reg::CellVoltageBase + row - 1);
            if (column == 2)
                return at(Area::Monitor, reg::CellTemperatureBase + row - 1);
            // Every flag column of a cell row takes its age from that cell's status word.
            return at(Area::Monitor, reg::CellStatusBase + row - 1);
        case Grid::SetRs:  // the value and what it means
        case Grid::SetAlarm:
        case Grid::SetCharge: {
            // The RS grid ages columns 2 and 3, the value and its decoding. The alarm and charge
            // grids age only column 2, since column 3 holds the unit.
            if (column < 2 || (grid != Grid::SetRs && column != 2))  // or the unit
                return std::nullopt;
            const Area area = grid == Grid::SetRs      ? Area::RsSettings
                              : grid == Grid::SetAlarm ? Area::AlarmSettings
                                                       : Area::ChargeSettings;
            return at(area, 0);
        }
        case Grid::Log: {
            if (column < 1)
                return std::nullopt;
            WordAge age = WordAge::ThisCycle;
            // The journal's age is the oldest among words 0, 125, 250 and so on. Starting from
            // ThisCycle, any older sample makes the whole log that old.
            for (int word = 0; word < static_cast<int>(kJournalWords); word += 125)
                age = Older(age, at(Area::Journal, word));
            return age;
        }
    }
    return std::nullopt;
}

}  // namespace

// Applies word ages to the texts from GridTexts. A value never read is cleared, an older value
// gets mark appended, and a current value or a cell with no age is left as it is.
std::vector<QStringList> AgedGridTexts(Grid grid, const Images& images, NameMode names,
                                       ValueMode mode, QChar separator, const WordAgeOf& ageOf,
                                       const QString& mark) {
    std::vector<QStringList> rows = GridTexts(grid, images, names, mode, separator);
    // The cell grid's placeholder row (no cells) shows no value.
    if (grid == Grid::InfoCell && images.monitor[reg::Design_Cell_Number] == 0)
        return rows;
    // The loop starts at row 1 so the header row is never changed.
    for (int r = 1; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < rows[static_cast<std::size_t>(r)].size(); ++c) {
            const std::optional<WordAge> age = ValueAge(grid, r, c, ageOf);
            QString& text = rows[static_cast<std::size_t>(r)][c];
            if (age == WordAge::NeverRead)
                text.clear();
            else if (age == WordAge::Older)
                text += mark;
        }
    return rows;
}

}  // namespace kelvra
