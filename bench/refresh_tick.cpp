// Prints what one full refresh of the window costs with 200 cells, the
// settings grids and a full journal: every fill routine a polling tick runs
// after a completed cycle. Offscreen; build with -DKELVRA_BUILD_BENCH=ON.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchWindow.h"
#include "sim/SimulatedUnit.h"

using namespace kelvra;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchWindow window;
    TForm1& form1 = window.form1;
    form1.CheckBox_READSETTINGS_->setChecked(true);
    form1.CheckBox_READLOG_->setChecked(true);

    // Images from a simulated unit of 200 cells with a wrapped journal.
    sim::UnitConfig config;
    config.cells = 200;
    config.journalFill = 768 + 300;
    sim::SimulatedUnit unit(config);
    unit.AdvanceTo(std::chrono::milliseconds{60000});
    auto store = [&](RegisterImages::Area area, const auto& image) {
        form1.images().Store(area, 0, std::vector<std::uint16_t>(image.begin(), image.end()));
    };
    store(RegisterImages::Area::Monitor, unit.monitor());
    store(RegisterImages::Area::RsSettings, unit.rsSettings());
    store(RegisterImages::Area::ChargeSettings, unit.chargeSettings());
    store(RegisterImages::Area::AlarmSettings, unit.alarmSettings());
    store(RegisterImages::Area::Journal, unit.journal());

    std::vector<double> ms;
    for (int i = 0; i < 50; ++i) {
        QElapsedTimer t;
        t.start();
        form1.RefreshDisplays();
        QApplication::processEvents();  // let the views repaint what changed
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("full refresh tick, 200 cells, settings and a 556-row journal (50 runs):\n");
    std::printf("  median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", ms[ms.size() / 2],
                ms.front(), ms.back());
    return 0;
}
