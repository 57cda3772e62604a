/*
 * Turns one snapshot of the unit's register images, the read state of each optional section and a
 * polling trend into the report's HTML and the charts it shows. BuildReportContent appends the
 * sections to one string in page order: header, summary, pack state, cells, trend, settings,
 * journal. The helpers above it escape every table cell and print decimals through FixedText with
 * the report's separator. Charts are only described here. Each gets an img tag whose src is its
 * name and whose size is in pixels, and the same chart is returned in content.charts under that
 * name. A section that was asked for but not read keeps its place and shows the reason.
 */
#include "report/ReportContent.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <map>

#include "display/Tables.h"
#include "port/NetworkPort.h"
#include "registers/ClockValue.h"
#include "registers/Flags.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"
#include "report/CellStatistics.h"

namespace kelvra {

namespace {

// Printed for an empty list, such as no alarms or no outlier cells. kNotApplicable marks a value
// the unit reports as not set or that has no meaning.
const QString kNone = QStringLiteral("нет");
const QString kNotApplicable = QStringLiteral("—");
// The summary counts journal events from this many days back from the unit's clock.
constexpr int kSummaryDays = 30;

// Trims before escaping, so spaces padding register texts never reach the HTML. Every table cell
// below passes through here.
QString Esc(const QString& text) {
    return text.trimmed().toHtmlEscaped();
}

// A two-column table of names and values.
QString PairsTable(const std::vector<std::pair<QString, QString>>& pairs) {
    // Names take 40% of the width and values the rest.
    QString html = QStringLiteral(
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
        "style=\"border-collapse:collapse\">");
    for (const auto& [name, value] : pairs)
        html += QStringLiteral("<tr><td width=\"40%\">%1</td><td>%2</td></tr>")
                    .arg(Esc(name), Esc(value));
    return html + QStringLiteral("</table>");
}

// A grid's rows, the first one as the header that each page repeats.
QString GridTable(const std::vector<QStringList>& rows, bool compact = false) {
    // The compact form, used for the full cell table, narrows the padding from 2 to 1 and sets a
    // 7pt font.
    QString html = QStringLiteral(
                       "<table border=\"1\" cellspacing=\"0\" cellpadding=\"%1\" width=\"100%\" "
                       "style=\"border-collapse:collapse%2\">")
                       .arg(compact ? 1 : 2)
                       .arg(compact ? QStringLiteral("; font-size:7pt") : QString());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Only row 0 becomes a header: th cells inside thead. An empty rows vector gives a table
        // with no rows.
        if (r == 0)
            html += QStringLiteral("<thead>");
        html += QStringLiteral("<tr>");
        for (const QString& cell : rows[r])
            html += r == 0 ? QStringLiteral("<th>%1</th>").arg(Esc(cell))
                           : QStringLiteral("<td>%1</td>").arg(Esc(cell));
        html += QStringLiteral("</tr>");
        if (r == 0)
            html += QStringLiteral("</thead>");
    }
    return html + QStringLiteral("</table>");
}

// The src is the chart's name, such as kelvra:cell-voltages, which is the same name the chart
// carries in content.charts. Sizes are rounded to whole pixels: 680 × 0.42 = 285.6 becomes 286.
QString Image(const ReportChart& chart) {
    return QStringLiteral("<p><img src=\"%1\" width=\"%2\" height=\"%3\"></p>")
        .arg(chart.name)
        .arg(qRound(chart.widthPx))
        .arg(qRound(chart.heightPx));
}

// A section that was asked for but could not be read: its place in the
// report says so and why.
QString NotRead(const SectionState& state) {
    return QStringLiteral("<p><b>не прочитано: %1</b></p>").arg(Esc(state.reason));
}

// An empty list prints "нет" instead of leaving the cell blank.
QString JoinedOrNone(const QStringList& names) {
    return names.isEmpty() ? kNone : names.join(QStringLiteral("; "));
}

// Cells 3 and 17 print as "№ 3, 17"; no cells print as "нет".
QString CellList(const std::vector<int>& cells) {
    if (cells.empty())
        return kNone;
    QStringList numbers;
    for (int c : cells)
        numbers << QString::number(c);
    return QStringLiteral("№ ") + numbers.join(QStringLiteral(", "));
}

// Reads the register pair as two's complement, so 0xFFFFFC18 gives -1000 and not 4294967272.
std::int32_t Signed32(const Words& w, int word) {
    return static_cast<std::int32_t>(w.pair(static_cast<std::size_t>(word)));
}

// The unit's clock value as a date and time; invalid for a value that
// cannot be a time (an empty journal record, a clock never set).
QDateTime ClockDateTime(std::uint32_t value) {
    // All ones and zero are rejected before decoding. A decoded field that is out of range, such
    // as month 0, still gives an invalid QDate and so an invalid QDateTime.
    if (value == 0xFFFFFFFFu || value == 0)
        return QDateTime();
    const ClockFields f = DecodeClockValue(value);
    // The year field is an offset from 2000.
    return QDateTime(QDate(2000 + f.year, f.month, f.day), QTime(f.hour, f.minute, f.second));
}

// The journal page's "yy.m.d - h:m:s" as a date and time.
QDateTime JournalDateTime(const QString& text) {
    // Compiled once, on the first call. The pattern is anchored at both ends, so a text with
    // anything extra fails to match instead of being read in part.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+) - (\\d+):(\\d+):(\\d+)$"));
    const auto m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return QDateTime();
    // Parts that are out of range give an invalid date or time. Callers treat that as no time: the
    // summary skips the record and the journal table prints a dash.
    return QDateTime(
        QDate(2000 + m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()),
        QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt()));
}

// A settings row's value as the report prints it: scaled rows with the
// decimals their divisor gives (a watt-hour in whole units), a register
// holding all ones (the unit's "not set") as a dash.
QString SettingText(const SettingRow& row, Words image, QChar sep) {
    // bits holds the register's unsigned contents, one word or a pair as the type says; only the
    // all-ones test uses it.
    const std::int64_t raw = RawValue(image, static_cast<std::size_t>(row.word), row.type);
    const std::uint32_t bits = IsPair(row.type) ? image.pair(static_cast<std::size_t>(row.word))
                                                : image.at(static_cast<std::size_t>(row.word));
    // Only unsigned types are tested for the marker. A signed row whose register holds all ones is
    // printed as a number.
    if ((row.type == RegType::U16 && bits == 0xFFFFu) ||
        (row.type == RegType::U32 && bits == 0xFFFFFFFFu))
        return kNotApplicable;
    // A divisor of 0 or 1 means no scaling: the raw integer is printed as it is, without a
    // separator.
    if (row.divisor == 0 || row.divisor == 1)
        return QString::number(raw);
    const double value =
        static_cast<double>(TypedValue(image, static_cast<std::size_t>(row.word), row.type)) /
        row.divisor;
    const QString unit = QString::fromUtf8(row.convertedUnit);
    // A divisor of 1000 or more gives 3 decimals and a smaller one gives 2; a Вт*ч unit gives 0
    // whatever the divisor. For example, 3650 over divisor 1000 with a comma separator prints as
    // 3,650.
    const int decimals = unit == QStringLiteral("Вт*ч") ? 0 : row.divisor >= 1000 ? 3 : 2;
    return FixedText(value, decimals, sep);
}

// A settings grid as the settings page names its rows, with the report's
// numbers.
std::vector<QStringList> SettingsRows(Grid grid, const Images& images, QChar sep) {
    // Starts from the settings page's own texts and replaces only column 2 of the rows the tables
    // name. The communication grid keeps all of the page's values.
    std::vector<QStringList> rows =
        GridTexts(grid, images, NameMode::Russian, ValueMode::Converted, sep);
    if (grid == Grid::SetRs)
        return rows;
    const bool alarm = grid == Grid::SetAlarm;
    // Only the alarm and charge grids get past the early return, so the image is one of these two.
    const Words image = alarm ? Words(images.alarm) : Words(images.charge);
    auto apply = [&](const auto& table) {
        // row.row indexes the text grid, where row 0 is the header. That row is never replaced,
        // and rows too short to have a value column are left as they are.
        for (const SettingRow& row : table)
            if (row.row > 0 && row.row < static_cast<int>(rows.size()) &&
                rows[static_cast<std::size_t>(row.row)].size() > 2)
                rows[static_cast<std::size_t>(row.row)][2] = SettingText(row, image, sep);
    };
    if (alarm)
        apply(AlarmSettingRows);
    else
        apply(ChargeSettingRows);
    return rows;
}

// The alarm settings' threshold of a condition, in mV; nothing when unknown.
std::optional<int> AlarmThresholdMv(const AlarmSettingsImage& alarm, const char* mnemonic) {
    // The first row whose mnemonic matches gives the word to read. That word is returned unscaled,
    // without the row's divisor.
    for (const SettingRow& row : AlarmSettingRows)
        if (qstrcmp(row.mnemonic, mnemonic) == 0)
            return static_cast<int>(alarm[static_cast<std::size_t>(row.word)]);
    return std::nullopt;
}

// The flag's Latin lamp label, a dash, then its Russian text.
QString SafetyText(const SafetyFlag& flag) {
    return QStringLiteral("%1 — %2").arg(QString::fromLatin1(flag.lampLabel),
                                         QString::fromUtf8(flag.russian));
}

}  // namespace

// Drops the sign of a value that rounds to zero. With 3 decimals, -0.0004 gives "-0.000"; after
// the sign, removing the zeros and the point leaves nothing, so it prints "0.000". The point is
// swapped for the separator only afterwards, because the zero test looks for '.'.
QString FixedText(double value, int decimals, QChar separator) {
    QString text = QString::number(value, 'f', decimals);
    if (text.startsWith(QLatin1Char('-')) &&
        text.mid(1).remove(QLatin1Char('0')).remove(QLatin1Char('.')).isEmpty())
        text.remove(0, 1);
    if (separator != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), separator);
    return text;
}

QString ReportTimeText(const QDateTime& time) {
    // Day first with a four-digit year. An invalid time, such as a clock that was never set,
    // prints as a dash.
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : kNotApplicable;
}

QString ReportFooterLeft(const QString& version) {
    return QStringLiteral("Kelvra ") + version;
}

QString ReportFooterRight(int page, int pages) {
    return QStringLiteral("Страница %1 из %2").arg(page).arg(pages);
}

// All output is appended to content.html in page order. bodyWidthPx sets the width of every chart,
// and each height is a fixed share of it.
ReportContent BuildReportContent(const ReportSource& source, const ReportHead& head,
                                 double bodyWidthPx) {
    ReportContent content;
    const QChar sep = head.separator;
    const RegisterImages::Snapshot& im = source.images;
    const MonitorImage& m = im.monitor;
    const Words w(m);
    // The same snapshot's five images, bundled for the settings and journal helpers.
    const Images images{im.monitor, im.rs, im.charge, im.alarm, im.journal};
    const auto base = InfoBaseValues(m, ValueMode::Converted, sep);
    // The header borrows three of the info page's Russian row names, 0, 1 and 3, with base[3] as
    // the value of row 3, so its wording matches that page.
    const GridLayout baseLayout = LayoutOf(Grid::InfoBase, NameMode::Russian);
    // Decimal numbers go through f to get the chosen separator; integers use QString::number.
    const auto f = [&](double value, int decimals) { return FixedText(value, decimals, sep); };
    const SectionState& alarmSettings = source.section(ReportSection::Alarm);
    const SectionState& journal = source.section(ReportSection::Journal);
    QString& html = content.html;

    // --- the header: the report, the site, and the unit as it names itself
    html += QStringLiteral("<h1>Отчёт о состоянии АБ</h1>");
    // A blank or whitespace-only title adds no line.
    if (!head.title.trimmed().isEmpty())
        html += QStringLiteral("<p><b>%1</b></p>").arg(Esc(head.title));
    // Design capacity is a pair in thousandths, shown with one decimal: 100000 gives 100.0 А*ч.
    std::vector<std::pair<QString, QString>> header{
        {QStringLiteral("Дата и время отчёта"), ReportTimeText(head.made)},
        {QStringLiteral("Объект"), head.site.trimmed().isEmpty() ? kNotApplicable : head.site},
        {QStringLiteral("Инженер"),
         head.technician.trimmed().isEmpty() ? kNotApplicable : head.technician},
        {QStringLiteral("Адрес модуля"), QString::number(head.address)},
        {baseLayout.rowNames.value(3), base[3].value},
        {baseLayout.rowNames.value(1), QString::number(m[reg::Design_Cell_Number])},
        {baseLayout.rowNames.value(0) + QStringLiteral(", А*ч"),
         f(w.pair(reg::Design_Capacity) * 0.001, 1)},
        {QStringLiteral("Часы модуля"), ReportTimeText(ClockDateTime(w.pair(reg::RTC_Time_Value)))},
        {QStringLiteral("Порт"), head.port},
    };
    // A network port has no baud rate of its own: the converter's line has.
    if (NetworkKindOf(head.port) == NetworkKind::None && head.baudIndex >= 0 &&
        head.baudIndex < int(BaudRateTexts.size()))
        header.push_back({QStringLiteral("Скорость, бод"),
                          QString::fromLatin1(BaudRateTexts[head.baudIndex]).trimmed()});
    html += PairsTable(header);

    // --- the cells' figures, for the summary and the cells' section
    const CellTable cells = InfoCellValues(m, ValueMode::Converted, sep);
    // Raw cell registers in mV feed the statistics. keys holds the cell numbers 1..n, which are
    // the x values of both cell charts, so statistics index i is cell i+1.
    std::vector<double> millivolts, keys;
    for (int k = 1; k <= cells.cells; ++k) {
        millivolts.push_back(m[reg::CellVoltageBase + k - 1]);
        keys.push_back(k);
    }
    // Voltage statistics are kept in millivolts, so spread and σ print in mV. The v lambda
    // converts to volts: 3312 mV prints as 3.312.
    const CellStatistics volts = ComputeCellStatistics(millivolts);
    const CellStatistics temps = ComputeCellStatistics(cells.temperatures);
    const auto v = [&](double mv) { return f(mv / 1000.0, 3); };

    // --- the summary
    const std::uint32_t status = w.pair(reg::Safety_Status);
    const std::uint32_t alert = w.pair(reg::Safety_Alert);
    // Flags are listed in SafetyFlags order.
    QStringList alarms, warnings;
    for (const SafetyFlag& flag : SafetyFlags) {
        if (BitSet(status, flag.bit))
            alarms << SafetyText(flag);
        else if (BitSet(alert, flag.bit))  // a warning that became an alarm is said once
            warnings << SafetyText(flag);
    }
    std::vector<std::pair<QString, QString>> summary{
        {QStringLiteral("Данные от"), ReportTimeText(source.dataTime)},
        {QStringLiteral("Аварии"), JoinedOrNone(alarms)},
        {QStringLiteral("Предупреждения"), JoinedOrNone(warnings)},
    };
    // With no cells the voltage and temperature lines are left out, since their statistics would
    // all be zero.
    if (cells.cells > 0) {
        summary.push_back({QStringLiteral("Самый слабый элемент"),
                           QStringLiteral("№ %1: %2 В").arg(volts.minCell).arg(v(volts.min))});
        summary.push_back({QStringLiteral("Самый сильный элемент"),
                           QStringLiteral("№ %1: %2 В").arg(volts.maxCell).arg(v(volts.max))});
        QString spread = QStringLiteral("%1 мВ").arg(f(volts.spread, 0));
        QString range = QStringLiteral("от %1 до %2 В").arg(v(volts.min), v(volts.max));
        // Thresholds are read from the alarm image only when that section was both asked for and
        // read; otherwise the spread line says they were not read.
        if (alarmSettings.asked && alarmSettings.read) {
            // Deviations from the mean are rounded to whole mV: a maximum of 3350 with a mean of
            // 3312.4 gives 38.
            const int above = qRound(volts.max - volts.mean);
            const int below = qRound(volts.mean - volts.min);
            // Each pair is printed only when both of its mnemonics are found. The values are in
            // mV, and the range line converts them to volts with v.
            const auto cova = AlarmThresholdMv(im.alarm, "COVA_Threshold");
            const auto cuva = AlarmThresholdMv(im.alarm, "CUVA_Threshold");
            const auto cov = AlarmThresholdMv(im.alarm, "COV_Threshold");
            const auto cuv = AlarmThresholdMv(im.alarm, "CUV_Threshold");
            if (cova && cuva)
                spread += QStringLiteral(
                              "; выше среднего на %1 мВ при пороге модуля %2 мВ (COVA), ниже "
                              "среднего на %3 мВ при пороге %4 мВ (CUVA)")
                              .arg(above)
                              .arg(*cova)
                              .arg(below)
                              .arg(*cuva);
            if (cov && cuv)
                range += QStringLiteral(" при порогах модуля %1 В (CUV) и %2 В (COV)")
                             .arg(v(*cuv), v(*cov));
        } else {
            spread += QStringLiteral("; пороги модуля не прочитаны");
        }
        summary.push_back({QStringLiteral("Разброс напряжений элементов"), spread});
        summary.push_back({QStringLiteral("Напряжения элементов"), range});
        // Temperatures print in whole degrees, so 24.6 prints as 25.
        summary.push_back({QStringLiteral("Температуры элементов"),
                           QStringLiteral("от %1 до %2 °С").arg(f(temps.min, 0), f(temps.max, 0))});
    }
    // The journal's recent events by kind, counted by the unit's clock
    // (the records carry its time), or by the report's when it has none.
    const auto journalRows = JournalRows(im.journal);
    // The summary line appears only when the journal was asked for. If it was not read, the line
    // gives the reason instead of counts.
    if (journal.asked) {
        QString events;
        if (!journal.read) {
            events = QStringLiteral("не прочитан: ") + journal.reason;
        } else {
            QDateTime now = ClockDateTime(w.pair(reg::RTC_Time_Value));
            if (!now.isValid())
                now = head.made;
            // The window runs from 30 days before now up to now, both ends included. Records later
            // than now are not counted.
            const QDateTime from = now.addDays(-kSummaryDays);
            std::map<QString, int> kinds;
            int total = 0;
            if (journalRows)
                for (const QStringList& row : *journalRows) {
                    // Column 1 holds the record's time and column 2 its kind. A row whose time
                    // does not parse is skipped.
                    const QDateTime at = JournalDateTime(row.value(1));
                    if (at.isValid() && at >= from && at <= now) {
                        QString kind = row.value(2).trimmed();
                        // Trailing dots are stripped, so a kind written with and without a final
                        // dot is counted once.
                        while (kind.endsWith(QLatin1Char('.')))
                            kind.chop(1);
                        ++kinds[kind];
                        ++total;
                    }
                }
            // The most frequent kinds first.
            std::vector<std::pair<QString, int>> ranked(kinds.begin(), kinds.end());
            // std::map has already ordered the kinds by name. stable_sort keeps that order among
            // equal counts, so ties stay in name order.
            std::stable_sort(ranked.begin(), ranked.end(),
                             [](const auto& a, const auto& b) { return a.second > b.second; });
            QStringList parts;
            for (const auto& [kind, count] : ranked)
                parts << QStringLiteral("%1 — %2").arg(kind).arg(count);
            // For example, 5 events of two kinds print as "5: A — 3; B — 2".
            events =
                total == 0
                    ? QStringLiteral("событий нет")
                    : QStringLiteral("%1: %2").arg(total).arg(parts.join(QStringLiteral("; ")));
        }
        summary.push_back({QStringLiteral("События журнала за %1 дней").arg(kSummaryDays), events});
    }
    // Lists each section that was asked for but failed to read. A section that was not asked for
    // is not missing.
    QStringList missing;
    const std::pair<ReportSection, const char*> sectionNames[] = {
        {ReportSection::Rs, "настройки связи"},
        {ReportSection::Alarm, "настройки аварий"},
        {ReportSection::Charge, "настройки заряда"},
        {ReportSection::Journal, "журнал"}};
    for (const auto& [section, name] : sectionNames)
        if (source.section(section).asked && !source.section(section).read)
            missing << QString::fromUtf8(name);
    if (!missing.isEmpty())
        summary.push_back({QStringLiteral("Не прочитано"), missing.join(QStringLiteral(", "))});
    html += QStringLiteral("<h2>Итоги</h2>") + PairsTable(summary);

    // --- the pack now
    QStringList lamps;
    // Lamps whose bit is set in the battery status word are listed in table order.
    for (const StatusLamp& lamp : BatteryStatusLamps)
        if (BitSet(m[reg::Battery_Status], lamp.bit))
            lamps << QString::fromUtf8(lamp.label);
    // Pack voltage is a pair in mV: 52480 gives 52.48 and prints as 52.480.
    const double packVolts = w.pair(reg::Pack_Voltage_Sum) * 0.001;
    // The ambient register is signed tenths of a degree: 0xFF38 reads as -200 and prints as -20.0.
    // kAmbientNotConnected prints a dash.
    const auto ambient = static_cast<std::int16_t>(m[reg::Temperature_Ambient]);
    // Minutes as hours; all ones is the unit's "does not apply" (no time to
    // empty while charging, none to full while discharging).
    const auto hours = [&](int word) {
        // Minutes divided by 60 with one decimal: 90 prints as 1.5.
        return m[word] == 0xFFFF ? kNotApplicable : f(m[word] / 60.0, 1);
    };
    html += QStringLiteral("<h2>Состояние АБ</h2>");
    // Power is the current in amperes times the pack voltage, rounded to whole watts: -12500 mA at
    // 52.48 V prints as -656.
    html += PairsTable({
        {QStringLiteral("Напряжение АБ, В"), f(packVolts, 3)},
        {QStringLiteral("Ток АБ, А"), f(Signed32(w, reg::Pack_Current_Leakage) * 0.001, 1)},
        {QStringLiteral("Мощность, Вт"), f(Signed32(w, reg::Pack_Current) * 0.001 * packVolts, 0)},
        {QStringLiteral("Степень заряда, %"), QString::number(m[reg::Absolute_State_of_Charge])},
        {QStringLiteral("Заряд, А*ч"), f(Signed32(w, reg::Remaining_Pack_Capacity) * 0.001, 1)},
        {QStringLiteral("Время до полного разряда, ч"), hours(reg::Run_Time_to_Empty)},
        {QStringLiteral("Время до полного заряда, ч"), hours(reg::Average_Time_to_Full)},
        {QStringLiteral("Температура окружающей среды, °С"),
         ambient == kAmbientNotConnected ? kNotApplicable : f(ambient * 0.1, 1)},
        {QStringLiteral("Циклов заряда"),
         m[reg::Cycle_Count] == 0xFFFF ? kNotApplicable : QString::number(m[reg::Cycle_Count])},
        {QStringLiteral("Статус АБ"), JoinedOrNone(lamps)},
    });

    // --- the cells
    html += QStringLiteral("<h2 style=\"page-break-before:always\">Элементы</h2>");
    // A unit that reports no cells gets one sentence instead of the cell charts and tables, and no
    // cell charts are returned.
    if (cells.cells == 0) {
        html += QStringLiteral("<p>Модуль не сообщает ни одного элемента.</p>");
    } else {
        ReportChart voltChart;
        voltChart.name = QStringLiteral("kelvra:cell-voltages");
        voltChart.title = QStringLiteral("Напряжение элементов");
        voltChart.valueLabel = QStringLiteral("Напряжение, В");
        voltChart.keys = keys;
        // The chart plots the converted voltages in volts, so each mark is a mV statistic times
        // 0.001.
        voltChart.values = cells.voltages;
        voltChart.marks = {
            {QStringLiteral("Мин. %1 В (№ %2)").arg(v(volts.min)).arg(volts.minCell),
             volts.min * 0.001},
            {QStringLiteral("Макс. %1 В (№ %2)").arg(v(volts.max)).arg(volts.maxCell),
             volts.max * 0.001},
            {QStringLiteral("Среднее %1 В").arg(v(volts.mean)), volts.mean * 0.001}};
        voltChart.widthPx = bodyWidthPx;
        // Heights are fixed shares of the body width: 0.42 for voltages, 0.3 for temperatures and
        // 0.25 for each trend chart.
        voltChart.heightPx = bodyWidthPx * 0.42;
        // The copy keeps keys and widthPx from the voltage chart and overrides everything else.
        ReportChart tempChart = voltChart;
        tempChart.name = QStringLiteral("kelvra:cell-temperatures");
        tempChart.title = QStringLiteral("Температура элементов");
        tempChart.valueLabel = QStringLiteral("Температура, °С");
        tempChart.values = cells.temperatures;
        tempChart.marks = {
            {QStringLiteral("Мин. %1 °С (№ %2)").arg(f(temps.min, 0)).arg(temps.minCell),
             temps.min},
            {QStringLiteral("Макс. %1 °С (№ %2)").arg(f(temps.max, 0)).arg(temps.maxCell),
             temps.max},
            {QStringLiteral("Среднее %1 °С").arg(f(temps.mean, 1)), temps.mean}};
        tempChart.heightPx = bodyWidthPx * 0.3;

        // The page order is voltage chart, statistics table, then temperature chart.
        html += Image(voltChart);
        html += GridTable({
            {QStringLiteral("Показатель"), QStringLiteral("Напряжение"),
             QStringLiteral("Температура")},
            {QStringLiteral("Среднее"), v(volts.mean) + QStringLiteral(" В"),
             f(temps.mean, 1) + QStringLiteral(" °С")},
            {QStringLiteral("Минимум"),
             QStringLiteral("%1 В (№ %2)").arg(v(volts.min)).arg(volts.minCell),
             QStringLiteral("%1 °С (№ %2)").arg(f(temps.min, 0)).arg(temps.minCell)},
            {QStringLiteral("Максимум"),
             QStringLiteral("%1 В (№ %2)").arg(v(volts.max)).arg(volts.maxCell),
             QStringLiteral("%1 °С (№ %2)").arg(f(temps.max, 0)).arg(temps.maxCell)},
            {QStringLiteral("Разброс"), f(volts.spread, 0) + QStringLiteral(" мВ"),
             f(temps.spread, 0) + QStringLiteral(" °С")},
            {QStringLiteral("Стандартное отклонение"), f(volts.stddev, 1) + QStringLiteral(" мВ"),
             f(temps.stddev, 1) + QStringLiteral(" °С")},
            {QStringLiteral("Вне среднего ± 2σ"), CellList(volts.outliers),
             CellList(temps.outliers)},
        });
        html += Image(tempChart);
        // Moved only after Image has read their names and sizes.
        content.charts.push_back(std::move(voltChart));
        content.charts.push_back(std::move(tempChart));

        // Cells with a flag set, each with the flags' names.
        std::vector<QStringList> flagged{{QStringLiteral("№"), QStringLiteral("Флаги")}};
        // shortFlags[k-1] keeps each cell's flag headers for the full table below. A cell with no
        // flag gets an empty string.
        std::vector<QString> shortFlags(static_cast<std::size_t>(cells.cells));
        for (int k = 1; k <= cells.cells; ++k) {
            const std::uint16_t word = m[reg::CellStatusBase + k - 1];
            QStringList names, headers;
            for (const CellFlag& flag : CellFlags)
                if (BitSet(word, flag.bit)) {
                    names << FlagName(flag, NameMode::Russian).trimmed();
                    headers << QString::fromLatin1(flag.header);
                }
            shortFlags[static_cast<std::size_t>(k - 1)] = headers.join(QLatin1Char(' '));
            if (!names.isEmpty())
                flagged.push_back({QString::number(k), names.join(QStringLiteral(", "))});
        }
        html += QStringLiteral("<h3>Элементы с флагами</h3>");
        // flagged always holds its header row, so a size of 1 means no cell had a flag.
        html += flagged.size() > 1 ? GridTable(flagged)
                                   : QStringLiteral("<p>Ни у одного элемента нет флагов.</p>");

        // Every cell, in groups side by side: up to 200 cells on one page.
        const int groups = cells.cells > 150 ? 4 : cells.cells > 12 ? 3 : 1;
        const int perGroup = (cells.cells + groups - 1) / groups;
        std::vector<QStringList> table;
        QStringList header;
        for (int g = 0; g < groups; ++g)
            header << QStringLiteral("№") << QStringLiteral("U, В") << QStringLiteral("T, °С")
                   << QStringLiteral("Флаги");
        table.push_back(header);
        for (int r = 0; r < perGroup; ++r) {
            QStringList row;
            for (int g = 0; g < groups; ++g) {
                // Cells run down each group, not across: with 34 rows, row 0 holds cells 1, 35 and
                // 69.
                const int k = g * perGroup + r + 1;
                // Past the last cell, the group's four columns are padded with empty texts so that
                // every row is as wide as the header.
                if (k > cells.cells) {
                    row << QString() << QString() << QString() << QString();
                    continue;
                }
                const auto i = static_cast<std::size_t>(k - 1);
                row << QString::number(k) << v(millivolts[i]) << f(cells.temperatures[i], 0)
                    << shortFlags[i];
            }
            table.push_back(row);
        }
        // Only the four-group table starts on a new page.
        html +=
            groups == 4
                ? QStringLiteral("<h3 style=\"page-break-before:always\">Таблица элементов</h3>")
                : QStringLiteral("<h3>Таблица элементов</h3>");
        html += GridTable(table, true);
    }

    // --- the trend of the polling run
    if (source.trend.size() >= 2) {
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(source.trend.front().msecsSinceEpoch);
        const QDateTime to = QDateTime::fromMSecsSinceEpoch(source.trend.back().msecsSinceEpoch);
        html += QStringLiteral("<h2>Тренд</h2><p>С %1 по %2, точек: %3.</p>")
                    .arg(ReportTimeText(from), ReportTimeText(to))
                    .arg(source.trend.size());
        // Each plot names the TrendSample field it draws through a pointer to member, so one loop
        // builds all three charts.
        const struct {
            const char* name;
            QString label;
            QString unit;
            double TrendSample::*value;
        } plots[] = {
            {"kelvra:trend-voltage", QStringLiteral("Напряжение АБ"), QStringLiteral("В"),
             &TrendSample::packVoltage},
            {"kelvra:trend-current", QStringLiteral("Ток АБ"), QStringLiteral("А"),
             &TrendSample::packCurrent},
            {"kelvra:trend-spread", QStringLiteral("Разброс напряжений элементов"),
             QStringLiteral("мВ"), &TrendSample::cellSpreadMv},
        };
        for (const auto& plot : plots) {
            ReportChart chart;
            chart.name = QString::fromLatin1(plot.name);
            chart.kind = ReportChart::Kind::Trend;
            chart.title = plot.label + QStringLiteral(", ") + plot.unit;
            chart.valueLabel = plot.unit;
            for (const TrendSample& s : source.trend) {
                // Keys are seconds since the epoch, kept as doubles so the milliseconds survive as
                // fractions.
                chart.keys.push_back(s.msecsSinceEpoch / 1000.0);
                chart.values.push_back(s.*plot.value);
            }
            chart.widthPx = bodyWidthPx;
            chart.heightPx = bodyWidthPx * 0.25;
            html += Image(chart);
            content.charts.push_back(std::move(chart));
        }
    }

    // --- the settings, each table on its own: as the settings page names
    // the rows, with the report's numbers
    const std::tuple<ReportSection, Grid, const char*> grids[] = {
        {ReportSection::Rs, Grid::SetRs, "Связь"},
        {ReportSection::Alarm, Grid::SetAlarm, "Аварии"},
        {ReportSection::Charge, Grid::SetCharge, "Заряд"}};
    // The settings heading is written once, before the first section that was asked for. If no
    // section was asked for, there is no settings part.
    bool settingsHeading = false;
    for (const auto& [section, grid, caption] : grids) {
        const SectionState& state = source.section(section);
        if (!state.asked)
            continue;
        if (!settingsHeading)
            html += QStringLiteral("<h2 style=\"page-break-before:always\">Настройки</h2>");
        settingsHeading = true;
        html += QStringLiteral("<h3>%1</h3>").arg(QString::fromUtf8(caption));
        // A section that was asked for but not read keeps its subheading and shows why it was not
        // read.
        html += state.read ? GridTable(SettingsRows(grid, images, sep)) : NotRead(state);
    }

    // --- the journal, newest first: its last events
    if (journal.asked) {
        html += QStringLiteral("<h2 style=\"page-break-before:always\">Журнал</h2>");
        if (!journal.read) {
            html += NotRead(journal);
        } else if (!journalRows || journalRows->empty()) {
            html += QStringLiteral("<p>Журнал пуст.</p>");
        } else {
            const int total = static_cast<int>(journalRows->size());
            // head.journalEvents is clamped to 0..total, so a negative request shows no rows.
            const int shown = std::min(total, std::max(0, head.journalEvents));
            html += QStringLiteral("<p>Событий в журнале: %1; показаны последние %2.</p>")
                        .arg(total)
                        .arg(shown);
            std::vector<QStringList> rows{{QStringLiteral("№"), QStringLiteral("Дата и время"),
                                           QStringLiteral("Событие"), QStringLiteral("Элемент")}};
            // The first shown rows of journalRows are taken, and the line above calls them the
            // last events.
            for (int i = 0; i < shown; ++i) {
                const QStringList& row = (*journalRows)[static_cast<std::size_t>(i)];
                // The time column is parsed again and reprinted in the report's day-first format,
                // with a dash for a time that does not parse.
                rows.push_back({row.value(0), ReportTimeText(JournalDateTime(row.value(1))),
                                row.value(2).trimmed(), row.value(3)});
            }
            html += GridTable(rows);
        }
    }
    return content;
}

}  // namespace kelvra
