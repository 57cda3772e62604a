/*
 * Turns a report's content into an A4 PDF and drives the report command around it. WriteReportPdf
 * builds the content for the page's text width. Paint renders each chart through DrawChart into an
 * image resource under the name the content uses, lays the rich text out at the writer's
 * resolution and paints it page by page with a footer. The PDF goes through a QSaveFile that is
 * committed only after painting succeeds. SaveReportAs asks for the site and the technician first,
 * then for the path, and only then writes, showing an error box when writing fails.
 */
#include "report/ReportPdf.h"

#include <QDir>
#include <qcustomplot.h>
#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSettings>
#include <QTextDocument>
#include <QUrl>

#include "ui/WallClock.h"

namespace kelvra {

namespace {

constexpr double kMarginMm = 15;
constexpr double kFooterMm = 8;
constexpr int kResolution = 300;     // dots an inch of the page's layout
constexpr double kChartScale = 2.5;  // image pixels for each pixel of the layout

QFont ReportFont(double points) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

// A chart drawn by QCustomPlot into an image of widthPx × heightPx layout
// pixels at kChartScale. The plot is a widget that is never shown.
QImage DrawChart(const ReportChart& chart, QChar separator) {
    QCustomPlot plot;
    plot.setFont(ReportFont(8));
    // A comma separator switches the tick labels to the Russian locale, whose decimal sign is a
    // comma; otherwise the C locale gives a point. Group separators are dropped in both cases, so
    // large keys and values print as plain digits.
    QLocale locale = QLocale::c();
    if (separator == QLatin1Char(','))
        locale = QLocale(QLocale::Russian, QLocale::Russia);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    plot.setLocale(locale);
    QCPAxis* x = plot.xAxis;
    QCPAxis* y = plot.yAxis;
    for (QCPAxis* axis : {x, y}) {
        axis->setTickLabelFont(ReportFont(7));
        axis->setLabelFont(ReportFont(8));
    }
    y->setLabel(chart.valueLabel);
    // Row 0 is inserted above the axis rect for the title, which moves the plot itself to row 1;
    // the bar chart's legend later takes row 2.
    plot.plotLayout()->insertRow(0);
    plot.plotLayout()->addElement(0, 0, new QCPTextElement(&plot, chart.title, ReportFont(10)));
    double low = 0, high = 1;
    if (!chart.values.empty()) {
        const auto [lo, hi] = std::minmax_element(chart.values.begin(), chart.values.end());
        low = *lo;
        high = *hi;
    }
    // The margin is the larger of 15% of the spread and a floor relative to the top value. For
    // example, cells from 3.30 to 3.32 give 0.003 against 3.32 × 0.002 = 0.00664, so the axis runs
    // from about 3.2934 to 3.3266. All-zero values still get 0.0005, so the range is never empty.
    const double pad = std::max((high - low) * 0.15, std::max(std::fabs(high) * 0.002, 0.5e-3));
    const QVector<double> keys(chart.keys.begin(), chart.keys.end());
    const QVector<double> values(chart.values.begin(), chart.values.end());

    if (chart.kind == ReportChart::Kind::CellBars) {
        auto* bars = new QCPBars(x, y);
        bars->setWidth(0.7);
        bars->setPen(QPen(QColor(40, 120, 40), 0));
        bars->setBrush(QColor(128, 200, 128));
        bars->setData(keys, values, true);
        bars->setName(y->label());
        x->setLabel(QStringLiteral("Элемент"));
        const double n = static_cast<double>(chart.keys.size());
        // With cells numbered 1..n and bars 0.7 wide, the range leaves a small margin at each end;
        // 48 cells give 0.3..48.7. With no keys it is 0.3..0.7.
        x->setRange(0.3, n + 0.7);
        QSharedPointer<QCPAxisTickerFixed> ticker(new QCPAxisTickerFixed);
        // More than 100 cells gives a tick every 10th, more than 40 every 5th, and fewer gives
        // every cell; for example, 48 cells get ticks every 5.
        ticker->setTickStep(n > 100 ? 10 : n > 40 ? 5 : 1);
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
        x->setTicker(ticker);
        const QColor colors[] = {QColor(0, 0, 220), QColor(220, 0, 0), QColor(0, 0, 0)};
        std::size_t i = 0;
        for (const ReportChart::Mark& mark : chart.marks) {
            QCPGraph* line = plot.addGraph(x, y);
            line->setData({0.3, n + 0.7}, {mark.value, mark.value});
            // The marks take the three colours in turn. `i` is already incremented here, so only
            // the third mark is dashed.
            QPen pen(colors[i++ % 3], 1.5);
            if (i == 3)
                pen.setStyle(Qt::DashLine);
            line->setPen(pen);
            line->setName(mark.label);
        }
        // The legend in one row under the plot, where it hides no bar.
        plot.legend->setVisible(true);
        plot.legend->setFont(ReportFont(7));
        plot.legend->setFillOrder(QCPLegend::foColumnsFirst);
        plot.plotLayout()->addElement(2, 0, plot.legend);
        // The tiny stretch factor keeps the legend's row at the height it needs and gives the rest
        // to the plot.
        plot.plotLayout()->setRowStretchFactor(2, 0.001);
        // The value axis spans the cells' values, not from zero, so that the
        // millivolts between cells show.
        y->setRange(low - pad, high + pad);
    } else {
        QCPGraph* graph = plot.addGraph(x, y);
        graph->setPen(QPen(QColor(0, 90, 200), 1.5));
        graph->setData(keys, values, true);
        QSharedPointer<QCPAxisTickerDateTime> ticker(new QCPAxisTickerDateTime);
        // Keys are seconds. A span longer than a day (86400 s) adds the date to the labels; a run
        // of two days gives dd.MM hh:mm labels.
        const bool days = !keys.isEmpty() && keys.back() - keys.front() > 86400;
        ticker->setDateTimeFormat(days ? QStringLiteral("dd.MM hh:mm")
                                       : QStringLiteral("hh:mm:ss"));
        x->setTicker(ticker);
        if (!keys.isEmpty())
            x->setRange(keys.front(), std::max(keys.back(), keys.front() + 1));
        y->setRange(low - pad, high + pad);
    }
    const int w = qRound(chart.widthPx);
    const int h = qRound(chart.heightPx);
    plot.resize(w, h);
    // The default 680 × 260 layout pixels at scale 2.5 become a 1700 × 650 image.
    return plot.toPixmap(w, h, kChartScale).toImage();
}

// Lays the content out on A4 pages and paints each page with its footer.
bool Paint(QPdfWriter& writer, const ReportContent& content, const ReportHead& head,
           QString* reason) {
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                          QPageLayout::Millimeter);
    writer.setResolution(kResolution);
    writer.setTitle(QStringLiteral("Отчёт о состоянии АБ"));
    writer.setCreator(ReportFooterLeft(head.version));

    // The printable rectangle in 300-dpi device pixels: A4 minus the 15 mm margins on each side.
    const QRectF body = writer.pageLayout().paintRectPixels(kResolution);
    // 8 mm at 300 dpi is about 94.5 device pixels, kept free at the bottom of each page for the
    // footer.
    const double footer = kFooterMm / 25.4 * kResolution;
    QTextDocument document;
    // The text is measured against the writer, so line breaks and page breaks follow the 300-dpi
    // output.
    document.documentLayout()->setPaintDevice(&writer);
    document.setDefaultFont(ReportFont(9));
    document.setDefaultStyleSheet(
        QStringLiteral("h1 { font-size: 16pt; } h2 { font-size: 13pt; } h3 { font-size: 10pt; } "
                       "th { background-color: #e4e4e4; }"));
    // The images are registered before setHtml, so the content's image names resolve while the
    // document is laid out.
    for (const ReportChart& chart : content.charts)
        document.addResource(QTextDocument::ImageResource, QUrl(chart.name),
                             DrawChart(chart, head.separator));
    document.setHtml(content.html);
    // The page height excludes the footer band, so pageCount splits the text where the footer
    // leaves room.
    document.setPageSize(QSizeF(body.width(), body.height() - footer));
    const int pages = document.pageCount();
    const double pageHeight = document.pageSize().height();

    QPainter painter;
    if (!painter.begin(&writer)) {
        *reason = QStringLiteral("PDF не создаётся");
        return false;
    }
    const QFont footerFont = ReportFont(8);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.save();
        // The painter is shifted up by the heights of the earlier pages, and the clip rectangle
        // picks out this page's slice, so each slice is drawn at the top of its sheet.
        painter.translate(0, -page * pageHeight);
        document.drawContents(&painter, QRectF(0, page * pageHeight, body.width(), pageHeight));
        painter.restore();
        painter.setFont(footerFont);
        painter.setPen(Qt::black);
        // The footer text sits bottom-aligned in the lower 70% of the footer band, under the text.
        const QRectF line(0, body.height() - footer * 0.7, body.width(), footer * 0.7);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignBottom, ReportFooterLeft(head.version));
        painter.drawText(line, Qt::AlignRight | Qt::AlignBottom,
                         ReportFooterRight(page + 1, pages));
    }
    return painter.end();
}

}  // namespace

QString ReportNotWrittenText(const QString& path, const QString& reason) {
    return QStringLiteral("Не удалось записать отчёт в файл «%1»: %2")
        .arg(QDir::toNativeSeparators(path), reason);
}

QString DefaultReportName(const QDateTime& time) {
    return DefaultFileName(time, QStringLiteral("_report.pdf"));
}

bool WriteReportPdf(const ReportSource& source, const ReportHead& head, const QString& path,
                    QString* reason) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    {
        QPdfWriter writer(&file);
        // 210 − 2 × 15 = 180 mm, about 680 pixels at 96 dpi, which is the charts' default width.
        const double bodyMm = 210 - 2 * kMarginMm;
        const ReportContent content = BuildReportContent(source, head, bodyMm / 25.4 * 96);
        // The writer lives only in this block, so it has gone out of scope before the file is
        // committed or cancelled.
        if (!Paint(writer, content, head, reason)) {
            // Cancelling drops the temporary file, so an existing file under `path` stays as it
            // was.
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}

bool AskReportPeople(UserDialogs& dialogs, ReportHead& head) {
    QSettings kept(QStringLiteral("Kelvra"), QStringLiteral("Kelvra"));
    QString site = kept.value(kReportSiteKey).toString();
    if (!dialogs.InputQuery(QStringLiteral("Отчёт"), QStringLiteral("Объект:"), site))
        return false;
    QString technician = kept.value(kReportTechnicianKey).toString();
    if (!dialogs.InputQuery(QStringLiteral("Отчёт"), QStringLiteral("Инженер:"), technician))
        return false;
    // Nothing is stored until both boxes are accepted, so cancelling the second box leaves the
    // kept answers unchanged.
    kept.setValue(kReportSiteKey, site.trimmed());
    kept.setValue(kReportTechnicianKey, technician.trimmed());
    head.site = site.trimmed();
    head.technician = technician.trimmed();
    return true;
}

bool SaveReportAs(UserDialogs& dialogs, const QString& folder, const ReportSource& source,
                  ReportHead head) {
    // `head` is a copy here, so the answers filled in never reach the caller's head.
    if (!AskReportPeople(dialogs, head))
        return false;
    const QString path =
        dialogs.SaveFileName({folder, DefaultReportName(head.made), QStringLiteral("PDF (*.pdf)")});
    // An empty path means the chooser was cancelled.
    if (path.isEmpty())
        return false;
    QString reason;
    if (WriteReportPdf(source, head, path, &reason))
        return true;
    dialogs.Message(ReportNotWrittenText(path, reason), QStringLiteral("Ошибка!"),
                    DialogIcon::Error);
    return false;
}

}  // namespace kelvra
