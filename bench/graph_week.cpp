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

// The main window on its graph page, all 17 series active, the plotting area
// 1000 pixels wide beside the legend.
struct Window {
    Window() {
        form1.SetDialogs(&form2, &form3, &form4);
        form1.FormCreate();
        form1.PageControl_MAIN_->setCurrentIndex(4);
        form1.resize(1200, 760);
        form1.show();
        for (int s = 0; s < kGraphParameters; ++s)
            form1.graph().SetActive(s, true);
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            form1.Chart_GRAPH_->replot();
            form1.resize(form1.width() + 1000 - form1.Chart_GRAPH_->axisRect()->width(), 760);
        }
        QApplication::processEvents();
    }
    QtUserDialogs dialogs;
    TForm1 form1{dialogs};
    TForm2 form2{&form1};
    TForm3 form3{form1.options(), [] {}, [] {}, &form1};
    TForm4 form4{dialogs, &form1};
};

// Milliseconds of each tick (17 appends and the replot) and of a replot
// alone right after it.
struct Times {
    std::vector<double> tick;
    std::vector<double> replot;
    double Median(std::vector<double>& v) const {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

void TimeTick(Window& w, const MonitorImage& image, Times& times) {
    QElapsedTimer timer;
    timer.start();
    w.form1.graph().AddGraphPoints(image);
    times.tick.push_back(timer.nsecsElapsed() / 1e6);
    QApplication::processEvents();
    timer.restart();
    w.form1.Chart_GRAPH_->replot();
    times.replot.push_back(timer.nsecsElapsed() / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Window small;
    Fill(small.form1.graph(), 1000);
    Window week;
    const double before = ResidentBytes();
    Fill(week.form1.graph(), kWeek);
    const double after = ResidentBytes();

    // The two windows take turns, so a change in the machine's load falls
    // on both alike.
    sim::SimulatedUnit unit(sim::UnitConfig{});
    Times smallTimes, weekTimes;
    for (int i = 0; i < kTicks; ++i) {
        unit.AdvanceTo(std::chrono::milliseconds{60000 + 1000 * i});
        const MonitorImage image = unit.monitor();
        TimeTick(small, image, smallTimes);
        TimeTick(week, image, weekTimes);
    }
    const double smallTick = smallTimes.Median(smallTimes.tick);
    const double weekTick = weekTimes.Median(weekTimes.tick);

    std::printf(
        "trend graph tick (17 appends + replot, plot area %d px wide, offscreen, %d ticks each):\n",
        week.form1.Chart_GRAPH_->axisRect()->width(), kTicks);
    std::printf("  1,000 points per series:   median %.2f ms (a replot alone %.2f ms)\n", smallTick,
                smallTimes.Median(smallTimes.replot));
    std::printf("  604,800 points per series: median %.2f ms (a replot alone %.2f ms)\n", weekTick,
                weekTimes.Median(weekTimes.replot));
    std::printf("  ratio week / 1,000: %.2f; points drawn per series with the week: %d\n",
                weekTick / smallTick, static_cast<int>(week.form1.GraphSeries[0]->data()->size()));
    std::printf("history of the week (17 x %zu points): %.1f MB counted, %.1f MB resident growth\n",
                kWeek, week.form1.graph().history().MemoryBytes() / 1048576.0,
                (after - before) / 1048576.0);
    return 0;
}
