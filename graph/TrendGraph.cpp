#include "graph/TrendGraph.h"

#include <qcustomplot.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextLayout>
#include <cmath>

#include "display/Tables.h"
#include "graph/TForm2.h"

namespace kelvra {

namespace {

// Bottom-axis ticks fall on whole ticks of the history and are labelled with
// their time stamps. The step between labels is at least the width of the
// widest label and a gap, so labels never overlap at any zoom.
class TickTimeTicker : public QCPAxisTicker {
public:
    TickTimeTicker(const TrendHistory& history, const QCPAxis& axis)
        : history_(history), axis_(axis) {}

protected:
    double getTickStep(const QCPRange& range) override {
        const double step = std::max(1.0, std::round(QCPAxisTicker::getTickStep(range)));
        const int pixels = axis_.axisRect() ? axis_.axisRect()->width() : 0;
        if (pixels <= 0)
            return step;
        const double least = range.size() * LabelPitch() / pixels;
        return step >= least ? step : RoundStepUp(least);
    }
    int getSubTickCount(double) override { return 0; }
    QString getTickLabel(double tick, const QLocale& locale, QChar, int) override {
        const double index = std::round(tick);
        if (index < 0 || index >= static_cast<double>(history_.Ticks()))
            return QString();
        const QDateTime time =
            QDateTime::fromMSecsSinceEpoch(history_.TimeAt(static_cast<std::size_t>(index)));
        return GraphAxisLabel(time, locale);
    }

private:
    // The room one label needs: the widest label this axis can show (a time,
    // or a day with the longest month name) and two digits of gap.
    double LabelPitch() {
        const QFont font = axis_.tickLabelFont();
        const QLocale locale = axis_.parentPlot()->locale();
        if (font != pitchFont_ || locale != pitchLocale_) {
            const QFontMetrics metrics(font);
            int widest = metrics.horizontalAdvance(
                GraphAxisLabel(QDateTime(QDate(2000, 1, 1), QTime(20, 48, 48)), locale));
            for (int month = 1; month <= 12; ++month)
                widest =
                    std::max(widest, metrics.horizontalAdvance(GraphAxisLabel(
                                         QDateTime(QDate(2000, month, 28), QTime(0, 0)), locale)));
            pitch_ = widest + 2 * metrics.horizontalAdvance(QLatin1Char('0'));
            pitchFont_ = font;
            pitchLocale_ = locale;
        }
        return pitch_;
    }
    // The smallest step of 1, 2 or 5 times a power of ten that is at least `least`.
    static double RoundStepUp(double least) {
        const double magnitude = std::pow(10.0, std::floor(std::log10(least)));
        for (double m : {1.0, 2.0, 5.0, 10.0})
            if (m * magnitude >= least)
                return std::max(1.0, m * magnitude);
        return std::max(1.0, 10.0 * magnitude);
    }

    const TrendHistory& history_;
    const QCPAxis& axis_;
    QFont pitchFont_;
    QLocale pitchLocale_;
    double pitch_ = 0;
};

// The lines a legend entry's name takes at `width` pixels: wrapped between
// words (a mnemonic also after each underscore, a word too long for the
// width anywhere), at most `maxLines`, the last one cut short with "…" when
// the name needs more.
QStringList LegendLines(const QString& name, const QFont& font, int width, int maxLines) {
    constexpr QChar kBreak(0x200B);  // a zero-width space: a break opportunity
    QString text = name;
    text.replace(QLatin1Char('_'), QString(QLatin1Char('_')) + kBreak);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        const int start = line.textStart();
        if (lines.size() + 1 == std::max(maxLines, 1)) {
            // The last line allowed: what is left, cut short when too long.
            const QString rest = text.mid(start).remove(kBreak).trimmed();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(start, line.textLength()).remove(kBreak).trimmed();
    }
    layout.endLayout();
    return lines;
}

// The margins of a legend entry: narrow, the legend's width goes to the names.
const QMargins kEntryMargins(2, 1, 2, 1);

// A legend entry that wraps its name to the legend's width.
class WrappedLegendItem : public QCPPlottableLegendItem {
public:
    WrappedLegendItem(QCPLegend* legend, QCPAbstractPlottable* plottable,
                      const TrendGraph::LegendFit& fit)
        : QCPPlottableLegendItem(legend, plottable), fit_(fit) {}

protected:
    QStringList Lines() const {
        const int series = mPlottable->property("series").toInt();
        return LegendLines(mPlottable->name(), getFont(), fit_.textWidth,
                           fit_.maxLines[static_cast<std::size_t>(series)]);
    }
    QSize TextSize(const QStringList& lines) const {
        const QFontMetrics metrics(getFont());
        int width = 0;
        for (const QString& line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        return QSize(width, static_cast<int>(lines.size()) * metrics.height());
    }
    QSize minimumOuterSizeHint() const override {
        const QSize icon = mParentLegend->iconSize();
        const QSize text = TextSize(Lines());
        return QSize(icon.width() + mParentLegend->iconTextPadding() + text.width() +
                         mMargins.left() + mMargins.right(),
                     std::max(text.height(), icon.height()) + mMargins.top() + mMargins.bottom());
    }
    void draw(QCPPainter* painter) override {
        const QStringList lines = Lines();
        const QSize icon = mParentLegend->iconSize();
        const QSize text = TextSize(lines);
        painter->setFont(getFont());
        painter->setPen(QPen(getTextColor()));
        painter->drawText(mRect.x() + icon.width() + mParentLegend->iconTextPadding(), mRect.y(),
                          text.width(), std::max(text.height(), icon.height()),
                          Qt::TextDontClip | Qt::AlignVCenter, lines.join(QLatin1Char('\n')));
        // The series' line across the colour box, as QCustomPlot draws a
        // graph's legend icon (the series have no point symbols).
        const QRect iconRect(mRect.topLeft(), icon);
        painter->save();
        painter->setClipRect(iconRect, Qt::IntersectClip);
        painter->setPen(mPlottable->pen());
        painter->drawLine(QLineF(iconRect.left(), iconRect.center().y() + 0.5, iconRect.right() + 1,
                                 iconRect.center().y() + 0.5));
        painter->restore();
        if (getIconBorderPen().style() != Qt::NoPen) {
            painter->setPen(getIconBorderPen());
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(iconRect);
        }
    }

private:
    const TrendGraph::LegendFit& fit_;
};

}  // namespace

TrendGraph::TrendGraph(const Controls& controls, TForm2& form2, UserDialogs& dialogs,
                       WallClock clock, const DisplayOptions& options, QObject* parent)
    : QObject(parent),
      c_(controls),
      chart_(controls.chart),
      form2_(form2),
      dialogs_(dialogs),
      clock_(std::move(clock)),
      options_(options) {
    QCustomPlot* chart = c_.chart;
    chart->legend->setVisible(true);
    // Narrow margins: the legend's width goes to the names.
    chart->legend->setMargins(QMargins(4, 3, 4, 3));
    chart->legend->setIconTextPadding(4);
    chart->legend->setRowSpacing(0);
    chart->legend->setIconSize(20, QFontMetrics(chart->legend->font()).height());
    for (std::size_t i = 0; i < c_.series.size(); ++i)
        c_.series[i]->setProperty("series", static_cast<int>(i));
    // The legend stands at the top right, beside the plot rather than over
    // the curves.
    auto* side = new QCPLayoutGrid;
    chart->plotLayout()->addElement(0, 1, side);
    chart->plotLayout()->setColumnStretchFactor(1, 0.001);
    chart->axisRect()->insetLayout()->take(chart->legend);
    side->addElement(0, 0, chart->legend);
    side->addElement(1, 0, new QCPLayoutElement(chart));
    side->setRowStretchFactor(0, 0.001);
    side->setMargins(QMargins(0, 7, 8, 0));
    // Lines drawn as plain polylines without antialiasing: a redraw every
    // tick stays cheap with 17 curves of a thousand points or more.
    chart->setPlottingHint(QCP::phFastPolylines, true);
    chart->setNotAntialiasedElements(QCP::aePlottables);
    chart->xAxis->setTicker(
        QSharedPointer<QCPAxisTicker>(new TickTimeTicker(history_, *chart->xAxis)));
    chart->xAxis->ticker()->setTickCount(6);
    chart->xAxis->setRange(0, 1);
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    chart->axisRect()->setRangeZoom(Qt::Horizontal);
    connect(chart->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &TrendGraph::TimeRangeChanged);
    connect(chart, &QCustomPlot::mouseDoubleClick, this, &TrendGraph::ShowWholeHistory);
    connect(chart, &QCustomPlot::mousePress, this, &TrendGraph::DragPressed);
    connect(chart, &QCustomPlot::mouseMove, this, &TrendGraph::DragMoved);
    connect(chart, &QCustomPlot::mouseMove, this, &TrendGraph::ShowLegendTip);
    connect(chart, &QCustomPlot::beforeReplot, this, &TrendGraph::FitLegend);
    UpdateHistoryMark();
    form2_.SetGraph({[this] { return GraphSeriesTitles(options_.names); },
                     [this](int i) { return IsActive(i); },
                     [this](int i, bool on) { SetActive(i, on); }});
}

TrendGraph::~TrendGraph() {
    if (chart_)
        chart_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
}

void TrendGraph::FormCreate() {
    const QSignalBlocker a(c_.upDownMax);
    const QSignalBlocker b(c_.upDownMin);
    c_.upDownMax->setRange(3, 2000);
    c_.upDownMax->setValue(300);
    c_.upDownMax->setSingleStep(1);
    c_.upDownMin->setRange(-200, 0);
    c_.upDownMin->setValue(0);
    c_.upDownMin->setSingleStep(1);
    c_.chart->yAxis->setRange(0, 300);
    c_.chart->replot();
}

bool TrendGraph::IsActive(int series) const {
    return c_.series[static_cast<std::size_t>(series)]->visible();
}

void TrendGraph::SetActive(int series, bool active) {
    QCPGraph* g = c_.series[static_cast<std::size_t>(series)];
    if (g->visible() == active)
        return;
    g->setVisible(active);
    if (active) {
        auto* entry = new WrappedLegendItem(c_.chart->legend, g, legendFit_);
        entry->setMargins(kEntryMargins);
        c_.chart->legend->addItem(entry);
    } else {
        g->removeFromLegend();
    }
    UpdateView();
    c_.chart->replot();
}

void TrendGraph::AddGraphPoints(const MonitorImage& image) {
    std::bitset<kGraphParameters> active;
    for (int i = 0; i < kGraphParameters; ++i)
        active.set(static_cast<std::size_t>(i), IsActive(i));
    const std::size_t before = history_.Ticks();
    if (!history_.Append(clock_().toMSecsSinceEpoch(), GraphValues(image), active))
        return;
    if (follow_ == Follow::Whole) {
        SetTimeRangeToHistory();
    } else if (follow_ == Follow::Newest && before > 0) {
        // Along with the newest point, the span kept; a view that ended a
        // fraction short of it ends at it now.
        const QCPRange range = c_.chart->xAxis->range();
        const double last = static_cast<double>(history_.Ticks() - 1);
        const double upper = last + std::max(0.0, range.upper - static_cast<double>(before - 1));
        settingRange_ = true;
        c_.chart->xAxis->setRange(upper - range.size(), upper);
        settingRange_ = false;
    }
    UpdateView();
    UpdateHistoryMark();
    c_.chart->replot();
}

void TrendGraph::SetTimeRangeToHistory() {
    const double last = history_.Ticks() > 1 ? static_cast<double>(history_.Ticks() - 1) : 1.0;
    settingRange_ = true;
    c_.chart->xAxis->setRange(0, last);
    settingRange_ = false;
}

void TrendGraph::TimeRangeChanged() {
    if (settingRange_)
        return;
    // The user zoomed or panned: keep that range and draw it at full
    // resolution; QCustomPlot replots after its own interaction. A view of
    // the whole history grows with it again; one that shows the newest point
    // (within half a tick of its right edge) moves along with it.
    const QCPRange range = c_.chart->xAxis->range();
    const double last = history_.Ticks() > 0 ? static_cast<double>(history_.Ticks() - 1) : 0.0;
    if (history_.Ticks() == 0 || (range.lower <= 0 && range.upper >= last))
        follow_ = Follow::Whole;
    else if (range.lower <= last && range.upper >= last - 0.5)
        follow_ = Follow::Newest;
    else
        follow_ = Follow::None;
    UpdateView();
    UpdateHistoryMark();
}

void TrendGraph::ShowWholeHistory() {
    follow_ = Follow::Whole;
    SetTimeRangeToHistory();
    UpdateView();
    UpdateHistoryMark();
    c_.chart->replot();
}

void TrendGraph::BitBtn_GRAPHLIVE_Click() {
    const double span = c_.chart->xAxis->range().size();
    const double last = history_.Ticks() > 0 ? static_cast<double>(history_.Ticks() - 1) : 0.0;
    if (span >= last) {
        ShowWholeHistory();
        return;
    }
    follow_ = Follow::Newest;
    settingRange_ = true;
    c_.chart->xAxis->setRange(last - span, last);
    settingRange_ = false;
    UpdateView();
    UpdateHistoryMark();
    c_.chart->replot();
}

void TrendGraph::UpdateHistoryMark() {
    const bool history = follow_ == Follow::None && history_.Ticks() > 0;
    if (c_.historyLabel)
        c_.historyLabel->setVisible(history);
    if (c_.liveButton)
        c_.liveButton->setVisible(history);
}

void TrendGraph::DragPressed(QMouseEvent* event) {
    // Nothing moves until the drag shows its direction.
    dragStart_ = event->pos();
    dragDecided_ = false;
    c_.chart->axisRect()->setRangeDrag(Qt::Orientations());
}

void TrendGraph::DragMoved(QMouseEvent* event) {
    if (dragDecided_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint moved = event->pos() - dragStart_;
    if (moved.manhattanLength() < 4)
        return;
    // QCustomPlot moves the axis by the whole way from the press, so the
    // first steps are not lost.
    dragDecided_ = true;
    c_.chart->axisRect()->setRangeDrag(std::abs(moved.y()) > std::abs(moved.x()) ? Qt::Vertical
                                                                                 : Qt::Horizontal);
}

void TrendGraph::FitLegend() {
    QCPLegend* legend = c_.chart->legend;
    auto* side = qobject_cast<QCPLayoutGrid*>(legend->layout());
    const QMargins outer = side ? side->margins() : QMargins();
    const QMargins entry = kEntryMargins;
    // A fifth of the chart, less the margins, the border and the colour box.
    const int width = c_.chart->width() / 5 - outer.left() - outer.right() -
                      legend->margins().left() - legend->margins().right() - 2 - entry.left() -
                      entry.right() - legend->iconSize().width() - legend->iconTextPadding();
    const int height = c_.chart->height() - outer.top() - outer.bottom() - legend->margins().top() -
                       legend->margins().bottom() - 2;
    LegendFit fit;
    fit.textWidth = std::max(width, 8);
    // Every entry gets one line; then, in the legend's order, entries that
    // need more get a second and a third line while the chart's height
    // allows.
    const int line = QFontMetrics(legend->font()).height();
    std::vector<std::pair<std::size_t, int>> entries;  // series and its lines when whole
    int needed = 0;
    for (int i = 0; i < legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i));
        if (!item)
            continue;
        const auto series = static_cast<std::size_t>(item->plottable()->property("series").toInt());
        fit.maxLines[series] = 1;
        entries.push_back(
            {series,
             static_cast<int>(
                 LegendLines(item->plottable()->name(), legend->font(), fit.textWidth, 3).size())});
        needed += std::max(legend->iconSize().height(), line) + item->margins().top() +
                  item->margins().bottom() + legend->rowSpacing();
    }
    for (int lines = 2; lines <= 3; ++lines)
        for (const auto& [series, whole] : entries)
            if (whole >= lines && needed + line <= height) {
                fit.maxLines[series] = lines;
                needed += line;
            }
    legendFit_ = fit;
}

void TrendGraph::ShowLegendTip(QMouseEvent* event) {
    // The full name of a shortened legend entry, under the pointer.
    QString tip;
    if (auto* item = qobject_cast<QCPPlottableLegendItem*>(c_.chart->layoutElementAt(event->pos())))
        tip = item->plottable()->name();
    if (c_.chart->toolTip() != tip)
        c_.chart->setToolTip(tip);
}

int TrendGraph::Columns() const {
    const int width = c_.chart->axisRect()->width();
    return width > 0 ? width : 1000;
}

void TrendGraph::UpdateView() {
    const QCPRange range = c_.chart->xAxis->range();
    const int columns = Columns();
    QVector<double> keys, values;
    for (int i = 0; i < kGraphParameters; ++i) {
        QCPGraph* g = c_.series[static_cast<std::size_t>(i)];
        if (!g->visible())
            continue;  // hidden points are drawn again when the series is made active
        history_.View(i, range.lower, range.upper, columns, keys, values);
        g->setData(keys, values, true);
    }
}

void TrendGraph::UpDown_GRAPHBOTMAX_Click(int position) {
    c_.upDownMax->setSingleStep(GraphMaxStep(position));
    c_.chart->yAxis->setRangeUpper(position);
    c_.chart->replot();
}

void TrendGraph::UpDown_GRAPHBOTMIN_Click(int position) {
    c_.upDownMin->setSingleStep(GraphMinStep(position));
    c_.chart->yAxis->setRangeLower(position);
    c_.chart->replot();
}

void TrendGraph::BitBtn_GRAPHADD_Click() {
    form2_.SetItems(GraphSeriesTitles(options_.names));
    QListWidget* list = form2_.CheckListBox_FORM2_;
    for (int i = 0; i < list->count() && i < kGraphParameters; ++i)
        list->item(i)->setCheckState(IsActive(i) ? Qt::Checked : Qt::Unchecked);
    form2_.exec();
}

void TrendGraph::BitBtn_GRAPHSAVE_Click() {
    const QString path =
        dialogs_.SaveFileName({QCoreApplication::applicationDirPath(),
                               DefaultFileName(clock_(), QStringLiteral("_pic.bmp")),
                               QStringLiteral("Bitmap files (*.bmp)")});
    if (path.isEmpty())
        return;
    const QImage picture = c_.chart->toPixmap(c_.chart->width(), c_.chart->height()).toImage();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        dialogs_.Message(QStringLiteral("Cannot create file \"%1\". %2")
                             .arg(QDir::toNativeSeparators(path), file.errorString()),
                         QString(), DialogIcon::Error);
        return;
    }
    QImageWriter writer(&file, "BMP");
    if (!writer.write(picture)) {
        file.close();
        file.remove();  // no half-written picture under the chosen name
        dialogs_.Message(QStringLiteral("Cannot write file \"%1\". %2")
                             .arg(QDir::toNativeSeparators(path), writer.errorString()),
                         QString(), DialogIcon::Error);
    }
}

void TrendGraph::BitBtn_GRAPHCLEAR_Click() {
    if (!dialogs_.Question(QStringLiteral("Очистить график?"), QStringLiteral("Вы уверены?")))
        return;
    history_.Clear();
    for (QCPGraph* g : c_.series)
        g->data()->clear();
    follow_ = Follow::Whole;
    SetTimeRangeToHistory();
    UpdateHistoryMark();
    c_.chart->replot();
}

}  // namespace kelvra
