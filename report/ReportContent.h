#pragma once

#include <QChar>
#include <QDateTime>
#include <QString>
#include <vector>

#include "report/ReportSource.h"

namespace kelvra {

// The head of a report: what the source does not hold.
struct ReportHead {
    QDateTime made;      // the date and time printed in the header
    QString title;       // a free line under the heading; may be empty
    QString site;        // "Объект": where the unit stands
    QString technician;  // "Инженер": who made the report
    int address = 0;
    QString port;
    int baudIndex = 4;  // 0..4: 9600 .. 115200
    QString version;    // the program's version, for the footer
    QChar separator = QLatin1Char('.');
    int journalEvents = 100;  // the journal's newest events printed; the total is said
};

// A plot of the report, drawn by the PDF writer and placed where the content
// names it.
struct ReportChart {
    enum class Kind { CellBars, Trend };
    struct Mark {  // a horizontal line across a bar chart, named in the legend
        QString label;
        double value = 0;
    };
    QString name;  // the image's resource name in the content
    Kind kind = Kind::CellBars;
    QString title;             // drawn above the plot, so that it never parts from it
    QString valueLabel;        // the value axis's title
    std::vector<double> keys;  // cell numbers, or seconds since the epoch
    std::vector<double> values;
    std::vector<Mark> marks;  // minimum, maximum, mean
    double widthPx = 680;     // at 96 dots an inch, as the content places it
    double heightPx = 260;
};

// The report's content: rich text (the subset QTextDocument reads) with the
// charts' images named in it. Every text the window shows (the cell grid,
// the settings grids in the Converted mode, the journal grid, the main
// page's values and lamp names) comes from the display builders, so the
// report says what the window says.
struct ReportContent {
    QString html;
    std::vector<ReportChart> charts;
};

// `bodyWidthPx`: the width of a page's text at 96 dots an inch.
ReportContent BuildReportContent(const ReportSource& source, const ReportHead& head,
                                 double bodyWidthPx);

// A number with a fixed count of decimals and the given decimal separator,
// never in scientific notation and without a minus before a zero.
QString FixedText(double value, int decimals, QChar separator);
// The date and time of a report: dd.MM.yyyy HH:mm:ss.
QString ReportTimeText(const QDateTime& time);

// The footer of page `page` of `pages`: "Kelvra VERSION" and "Страница N из M".
QString ReportFooterLeft(const QString& version);
QString ReportFooterRight(int page, int pages);

}  // namespace kelvra
