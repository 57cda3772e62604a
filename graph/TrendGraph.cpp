#include "graph/TrendGraph.h"

#include <qcustomplot.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSpinBox>
#include <cmath>

#include "display/Tables.h"
#include "graph/TForm2.h"

namespace kelvra {

namespace {

// Bottom-axis ticks fall on whole ticks of the history and are labelled with
// their time stamps.
class TickTimeTicker : public QCPAxisTicker {
public:
    explicit TickTimeTicker(const TrendHistory& history) : history_(history) {}

protected:
    double getTickStep(const QCPRange& range) override {
        return std::max(1.0, std::round(QCPAxisTicker::getTickStep(range)));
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
    const TrendHistory& history_;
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
    chart->legend->setIconSize(20, chart->legend->iconSize().height());
    chart->legend->setVisible(true);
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
    chart->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TickTimeTicker(history_)));
    chart->xAxis->ticker()->setTickCount(6);
    chart->xAxis->setRange(0, 1);
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart->axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    chart->axisRect()->setRangeZoom(Qt::Horizontal);
    connect(chart->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &TrendGraph::TimeRangeChanged);
    connect(chart, &QCustomPlot::mouseDoubleClick, this, &TrendGraph::ShowWholeHistory);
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
    if (active)
        g->addToLegend();
    else
        g->removeFromLegend();
    UpdateView();
    c_.chart->replot();
}

void TrendGraph::AddGraphPoints(const MonitorImage& image) {
    std::bitset<kGraphParameters> active;
    for (int i = 0; i < kGraphParameters; ++i)
        active.set(static_cast<std::size_t>(i), IsActive(i));
    if (!history_.Append(clock_().toMSecsSinceEpoch(), GraphValues(image), active))
        return;
    if (following_)
        SetTimeRangeToHistory();
    UpdateView();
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
    // resolution; QCustomPlot replots after its own interaction.
    following_ = false;
    UpdateView();
}

void TrendGraph::ShowWholeHistory() {
    following_ = true;
    SetTimeRangeToHistory();
    UpdateView();
    c_.chart->replot();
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
    following_ = true;
    SetTimeRangeToHistory();
    c_.chart->replot();
}

}  // namespace kelvra
