#include "report/ReportContent.h"

#include <QStringList>
#include <algorithm>

#include "display/Tables.h"
#include "registers/Flags.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"
#include "report/CellStatistics.h"

namespace kelvra {

namespace {

const QString kTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

QString Esc(const QString& text) {
    return text.trimmed().toHtmlEscaped();
}

// A two-column table of names and values.
QString PairsTable(const std::vector<std::pair<QString, QString>>& pairs) {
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
    QString html = QStringLiteral(
                       "<table border=\"1\" cellspacing=\"0\" cellpadding=\"%1\" width=\"100%\" "
                       "style=\"border-collapse:collapse%2\">")
                       .arg(compact ? 1 : 2)
                       .arg(compact ? QStringLiteral("; font-size:7pt") : QString());
    for (std::size_t r = 0; r < rows.size(); ++r) {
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

QString Image(const ReportChart& chart) {
    return QStringLiteral("<p><img src=\"%1\" width=\"%2\" height=\"%3\"></p>")
        .arg(chart.name)
        .arg(qRound(chart.widthPx))
        .arg(qRound(chart.heightPx));
}

QString JoinedOrNone(const QStringList& names) {
    return names.isEmpty() ? QStringLiteral("нет") : names.join(QStringLiteral(", "));
}

QString CellList(const std::vector<int>& cells) {
    if (cells.empty())
        return QStringLiteral("нет");
    QStringList numbers;
    for (int c : cells)
        numbers << QString::number(c);
    return QStringLiteral("№ ") + numbers.join(QStringLiteral(", "));
}

}  // namespace

QString ReportFooterLeft(const QString& version) {
    return QStringLiteral("Kelvra ") + version;
}

QString ReportFooterRight(int page, int pages) {
    return QStringLiteral("Страница %1 из %2").arg(page).arg(pages);
}

ReportContent BuildReportContent(const ReportSource& source, const ReportHead& head,
                                 double bodyWidthPx) {
    ReportContent content;
    const QChar sep = head.separator;
    const RegisterImages::Snapshot& im = source.images;
    const MonitorImage& m = im.monitor;
    const Images images{im.monitor, im.rs, im.charge, im.alarm, im.journal};
    const auto base = InfoBaseValues(m, ValueMode::Converted, sep);
    const GridLayout baseLayout = LayoutOf(Grid::InfoBase, NameMode::Russian);
    const auto baseRow = [&](int row) { return base[static_cast<std::size_t>(row - 1)]; };
    const MainIndicators main = BuildMainIndicators(m, sep);
    QString& html = content.html;

    // --- the header
    html += QStringLiteral("<h1>Отчёт о состоянии АБ</h1>");
    if (!head.title.trimmed().isEmpty())
        html += QStringLiteral("<p><b>%1</b></p>").arg(Esc(head.title));
    const QString baud = head.baudIndex >= 0 && head.baudIndex < int(BaudRateTexts.size())
                             ? QString::fromLatin1(BaudRateTexts[head.baudIndex]).trimmed()
                             : QString();
    html += PairsTable({
        {QStringLiteral("Дата и время отчёта"), head.made.toString(kTimeFormat)},
        {QStringLiteral("Адрес модуля"), QString::number(head.address)},
        {baseLayout.rowNames.value(3), baseRow(4).value},
        {baseLayout.rowNames.value(1), baseRow(2).value},
        {baseLayout.rowNames.value(0) + QStringLiteral(", ") + baseRow(1).unit, baseRow(1).value},
        {QStringLiteral("Порт"), head.port},
        {QStringLiteral("Скорость, бод"), baud},
    });

    // --- the pack now, as the main page shows it
    QStringList alarms, warnings, status;
    const std::uint32_t alert =
        m[reg::Safety_Alert] | (std::uint32_t(m[reg::Safety_Alert + 1]) << 16);
    for (std::size_t i = 0; i < SafetyFlags.size(); ++i) {
        if (main.safetyLamps[i])
            alarms << QString::fromLatin1(SafetyFlags[i].lampLabel);
        if (BitSet(alert, SafetyFlags[i].bit))
            warnings << QString::fromLatin1(SafetyFlags[i].lampLabel);
    }
    for (std::size_t i = 0; i < BatteryStatusLamps.size(); ++i)
        if (main.batteryLamps[i])
            status << QString::fromUtf8(BatteryStatusLamps[i].label);
    QString age;
    if (source.dataTime.isValid()) {
        const qint64 seconds = std::max<qint64>(0, source.dataTime.secsTo(head.made));
        age = QStringLiteral("%1 (%2 с назад)")
                  .arg(source.dataTime.toString(kTimeFormat))
                  .arg(seconds);
    }
    html += QStringLiteral("<h2>Состояние АБ</h2>");
    html += PairsTable({
        {QStringLiteral("Напряжение АБ, В"), main.packVoltage},
        {QStringLiteral("Ток АБ, А"), main.packCurrent},
        {QStringLiteral("Мощность, Вт"), main.power},
        {QStringLiteral("Степень заряда, %"), main.chargePercent},
        {QStringLiteral("Заряд, А*ч"), main.chargeAh},
        {QStringLiteral("Аварии"), JoinedOrNone(alarms)},
        {QStringLiteral("Предупреждения"), JoinedOrNone(warnings)},
        {QStringLiteral("Статус АБ"), JoinedOrNone(status)},
        {QStringLiteral("Данные от"), age},
    });

    // --- the cells
    const CellTable cells = InfoCellValues(m, ValueMode::Converted, sep);
    std::vector<double> millivolts, keys;
    for (int k = 1; k <= cells.cells; ++k) {
        millivolts.push_back(m[reg::CellVoltageBase + k - 1]);
        keys.push_back(k);
    }
    const CellStatistics volts = ComputeCellStatistics(millivolts);
    const CellStatistics temps = ComputeCellStatistics(cells.temperatures);
    const auto v = [&](double mv, int digits) { return FormatGeneral(mv * 0.001, digits, sep); };
    const auto t = [&](double c, int digits) { return FormatGeneral(c, digits, sep); };

    html += QStringLiteral("<h2>Элементы</h2>");
    if (cells.cells == 0) {
        html += QStringLiteral("<p>Модуль не сообщает ни одного элемента.</p>");
    } else {
        ReportChart voltChart;
        voltChart.name = QStringLiteral("kelvra:cell-voltages");
        voltChart.title = QStringLiteral("Напряжение элементов");
        voltChart.valueLabel = QStringLiteral("Напряжение, В");
        voltChart.keys = keys;
        voltChart.values = cells.voltages;
        voltChart.marks = {
            {QStringLiteral("Мин. %1 В (№ %2)").arg(v(volts.min, 4)).arg(volts.minCell),
             volts.min * 0.001},
            {QStringLiteral("Макс. %1 В (№ %2)").arg(v(volts.max, 4)).arg(volts.maxCell),
             volts.max * 0.001},
            {QStringLiteral("Среднее %1 В").arg(v(volts.mean, 5)), volts.mean * 0.001}};
        voltChart.widthPx = bodyWidthPx;
        voltChart.heightPx = bodyWidthPx * 0.42;
        ReportChart tempChart = voltChart;
        tempChart.name = QStringLiteral("kelvra:cell-temperatures");
        tempChart.title = QStringLiteral("Температура элементов");
        tempChart.valueLabel = QStringLiteral("Температура, °С");
        tempChart.values = cells.temperatures;
        tempChart.marks = {
            {QStringLiteral("Мин. %1 °С (№ %2)").arg(t(temps.min, 4)).arg(temps.minCell),
             temps.min},
            {QStringLiteral("Макс. %1 °С (№ %2)").arg(t(temps.max, 4)).arg(temps.maxCell),
             temps.max},
            {QStringLiteral("Среднее %1 °С").arg(t(temps.mean, 3)), temps.mean}};
        tempChart.heightPx = bodyWidthPx * 0.3;

        html += Image(voltChart);
        html += GridTable({
            {QStringLiteral("Показатель"), QStringLiteral("Напряжение"),
             QStringLiteral("Температура")},
            {QStringLiteral("Среднее"), v(volts.mean, 5) + QStringLiteral(" В"),
             t(temps.mean, 3) + QStringLiteral(" °С")},
            {QStringLiteral("Минимум"),
             QStringLiteral("%1 В (№ %2)").arg(v(volts.min, 4)).arg(volts.minCell),
             QStringLiteral("%1 °С (№ %2)").arg(t(temps.min, 4)).arg(temps.minCell)},
            {QStringLiteral("Максимум"),
             QStringLiteral("%1 В (№ %2)").arg(v(volts.max, 4)).arg(volts.maxCell),
             QStringLiteral("%1 °С (№ %2)").arg(t(temps.max, 4)).arg(temps.maxCell)},
            {QStringLiteral("Разброс"), t(volts.spread, 6) + QStringLiteral(" мВ"),
             t(temps.spread, 4) + QStringLiteral(" °С")},
            {QStringLiteral("Стандартное отклонение"), t(volts.stddev, 3) + QStringLiteral(" мВ"),
             t(temps.stddev, 2) + QStringLiteral(" °С")},
            {QStringLiteral("Вне среднего ± 2σ"), CellList(volts.outliers),
             CellList(temps.outliers)},
        });
        html += Image(tempChart);
        content.charts.push_back(std::move(voltChart));
        content.charts.push_back(std::move(tempChart));

        // Cells with a flag set, each with the flags' names.
        std::vector<QStringList> flagged{{QStringLiteral("№"), QStringLiteral("Флаги")}};
        for (int k = 1; k <= cells.cells; ++k) {
            const std::uint16_t word = m[reg::CellStatusBase + k - 1];
            QStringList names;
            for (const CellFlag& flag : CellFlags)
                if (BitSet(word, flag.bit))
                    names << FlagName(flag, NameMode::Russian).trimmed();
            if (!names.isEmpty())
                flagged.push_back({QString::number(k), names.join(QStringLiteral(", "))});
        }
        html += QStringLiteral("<h3>Элементы с флагами</h3>");
        html += flagged.size() > 1 ? GridTable(flagged)
                                   : QStringLiteral("<p>Ни у одного элемента нет флагов.</p>");
        html += QStringLiteral("<h3>Таблица элементов</h3>");
        html += GridTable(
            GridTexts(Grid::InfoCell, images, NameMode::Russian, ValueMode::Converted, sep), true);
    }

    // --- the trend of the polling run
    if (source.trend.size() >= 2) {
        const QDateTime from = QDateTime::fromMSecsSinceEpoch(source.trend.front().msecsSinceEpoch);
        const QDateTime to = QDateTime::fromMSecsSinceEpoch(source.trend.back().msecsSinceEpoch);
        html += QStringLiteral("<h2>Тренд</h2><p>С %1 по %2, точек: %3.</p>")
                    .arg(from.toString(kTimeFormat), to.toString(kTimeFormat))
                    .arg(source.trend.size());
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
                chart.keys.push_back(s.msecsSinceEpoch / 1000.0);
                chart.values.push_back(s.*plot.value);
            }
            chart.widthPx = bodyWidthPx;
            chart.heightPx = bodyWidthPx * 0.25;
            html += Image(chart);
            content.charts.push_back(std::move(chart));
        }
    }

    // --- the settings, as the settings page shows them in the Converted mode
    if (source.settingsRead) {
        html += QStringLiteral("<h2 style=\"page-break-before:always\">Настройки</h2>");
        const std::pair<Grid, const char*> grids[] = {
            {Grid::SetRs, "Связь"}, {Grid::SetAlarm, "Аварии"}, {Grid::SetCharge, "Заряд"}};
        for (const auto& [grid, caption] : grids)
            html +=
                QStringLiteral("<h3>%1</h3>").arg(QString::fromUtf8(caption)) +
                GridTable(GridTexts(grid, images, NameMode::Russian, ValueMode::Converted, sep));
    }

    // --- the journal, newest first, as the journal page shows it
    if (source.journalRead) {
        html += QStringLiteral("<h2 style=\"page-break-before:always\">Журнал</h2>");
        const auto rows =
            GridTexts(Grid::Log, images, NameMode::Russian, ValueMode::Converted, sep);
        html += rows.size() > 1 ? GridTable(rows) : QStringLiteral("<p>Журнал пуст.</p>");
    }
    return content;
}

}  // namespace kelvra
