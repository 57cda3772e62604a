// Prints what one polling tick costs the trend graph with a week of points:
// 17 active series, 604,800 points each (one per second for 7 days), one
// point appended to each and the chart replotted at 1000 pixels wide,
// offscreen; the same tick with 1,000 points per series beside it; and the
// memory the week's history takes. Build with -DKELVRA_BUILD_BENCH=ON.

#include <qcustomplot.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "app/QtUserDialogs.h"
#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "graph/TrendGraph.h"
#include "sim/SimulatedUnit.h"

using namespace kelvra;

namespace {

constexpr std::size_t kWeek = 7 * 24 * 3600;
constexpr int kTicks = 301;

// Resident memory of the process, in bytes.
double ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 : 0;
}

// Fills the history with `points` ticks of slowly drifting values with a
// little noise (a tenth of a unit on a 0 .. 300 axis), one per second,
// ending now.
void Fill(TrendGraph& graph, std::size_t points) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(points) * 1000;
    const auto all = std::bitset<kGraphParameters>().set();
    for (std::size_t t = 0; t < points; ++t) {
        GraphPoint p;
        for (int s = 0; s < kGraphParameters; ++s)
            p[static_cast<std::size_t>(s)] =
                50 + 20 * std::sin(t / 3600.0 + s) + 0.1 * noise(random);
        graph.history().Append(start + qint64(t) * 1000, p, all);
    }
    graph.ShowWholeHistory();
}

// Median milliseconds of one tick (17 appends and the replot) and of the
// replot alone.
struct Tick {
    double tick;
    double replot;
};

Tick MedianTick(TForm1& form1, sim::SimulatedUnit& unit) {
    std::vector<double> ms, replot;
    for (int i = 0; i < kTicks; ++i) {
        unit.AdvanceTo(std::chrono::milliseconds{60000 + 1000 * i});
        const MonitorImage image = unit.monitor();
        QElapsedTimer timer;
        timer.start();
        form1.graph().AddGraphPoints(image);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        QApplication::processEvents();
        timer.restart();
        form1.Chart_GRAPH_->replot();
        replot.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(replot.begin(), replot.end());
    return {ms[ms.size() / 2], replot[replot.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QtUserDialogs dialogs;
    TForm1 form1(dialogs);
    TForm2 form2(&form1);
    TForm3 form3(
        form1.options(), [] {}, [] {}, &form1);
    TForm4 form4(dialogs, &form1);
    form1.SetDialogs(&form2, &form3, &form4);
    form1.FormCreate();
    form1.PageControl_MAIN_->setCurrentIndex(4);
    form1.resize(1200, 760);
    form1.show();
    TrendGraph& graph = form1.graph();
    for (int s = 0; s < kGraphParameters; ++s)
        graph.SetActive(s, true);
    // Make the plotting area 1000 pixels wide, beside the legend of 17 titles.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        form1.Chart_GRAPH_->replot();
        form1.resize(form1.width() + 1000 - form1.Chart_GRAPH_->axisRect()->width(), 760);
    }
    QApplication::processEvents();

    sim::SimulatedUnit unit(sim::UnitConfig{});

    Fill(graph, 1000);
    const Tick small = MedianTick(form1, unit);

    QCPAxisRect* rect = form1.Chart_GRAPH_->axisRect();
    const double before = ResidentBytes();
    graph.history().Clear();
    Fill(graph, kWeek);
    const double after = ResidentBytes();
    const Tick week = MedianTick(form1, unit);
    const auto drawn = form1.GraphSeries[0]->data()->size();

    std::printf(
        "trend graph tick (17 appends + replot, plot area %d px wide, offscreen, %d ticks):\n",
        rect->width(), kTicks);
    std::printf("  1,000 points per series:   median %.2f ms (replot alone %.2f ms)\n", small.tick,
                small.replot);
    std::printf("  604,800 points per series: median %.2f ms (replot alone %.2f ms), ratio %.2f\n",
                week.tick, week.replot, week.tick / small.tick);
    std::printf("  points drawn per series with the week: %d\n", static_cast<int>(drawn));
    std::printf("history of the week (17 x %zu points): %.1f MB counted, %.1f MB resident growth\n",
                kWeek, graph.history().MemoryBytes() / 1048576.0, (after - before) / 1048576.0);
    return 0;
}
