// Prints how often the window refreshes in a monitoring run against the
// simulated unit of 200 cells answering at the pace of a real line at 115200
// baud, with a 250 ms poll period: the ticks that started a cycle in 10 s,
// counted by the unit as requests for block 1, with the specified timing and
// with the fast poll. Offscreen; build with -DKELVRA_BUILD_BENCH=ON.
//
//   build/bench/bench/kelvra-bench-window [seconds]

#include <QApplication>
#include <QCheckBox>
#include <cstdio>
#include <cstdlib>

#include "BenchWindow.h"

using namespace kelvra;

namespace {

// Runs the window for `seconds` against the unit; returns the cycles started.
int CyclesStarted(BenchWindow& window, sim::SimTransport& unit, bool fast, int seconds) {
    window.form4.CheckBox_FASTPOLL_->setChecked(fast);
    unit.ClearReceived();
    window.RunFor(seconds);
    int started = 0;
    for (const auto& r : unit.received())
        if (StartsACycle(r.frame))
            ++started;
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    const auto unit = StartPacedUnit();
    if (!unit)
        return 1;
    BenchWindow window;
    window.ConnectTo(*unit);

    std::printf("window, 200 cells, 250 ms poll period, unit paced at 115200 baud, %d s:\n",
                seconds);
    for (const bool fast : {false, true}) {
        const int started = CyclesStarted(window, *unit, fast, seconds);
        std::printf("  %-26s %3d ticks started a cycle (%.2f Hz)\n",
                    fast ? "fast poll" : "specified timing", started,
                    static_cast<double>(started) / seconds);
    }
    unit->Stop();
    return 0;
}
