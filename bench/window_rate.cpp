// Prints how often the window refreshes in a monitoring run against the
// simulated unit of 200 cells answering at the pace of a real line at 115200
// baud, with a 250 ms poll period: the ticks that started a cycle in 10 s,
// counted by the unit as requests for block 1, with the specified timing and
// with the fast poll. Offscreen; build with -DKELVRA_BUILD_BENCH=ON.
//
//   build/bench/bench/kelvra-bench-window [seconds]

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "BenchWindow.h"
#include "sim/SimTransport.h"

using namespace kelvra;

namespace {

// Runs the window for `seconds` against the unit; returns the cycles started.
int CyclesStarted(TForm1& form1, TForm4& form4, sim::SimTransport& unit, bool fast, int seconds) {
    form4.CheckBox_FASTPOLL_->setChecked(fast);
    unit.ClearReceived();
    form1.SpeedButton_CONNECT_->click();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    form1.SpeedButton_CONNECT_->click();  // released: the run ends
    int started = 0;
    for (const auto& r : unit.received())
        if (r.frame.size() >= 6 && r.frame[2] == 0 && r.frame[3] == 0 && r.frame[5] == 50)
            ++started;
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    sim::UnitConfig config;
    config.cells = 200;
    sim::SimTransport::Options options;
    options.pace = true;
    options.baud = 115200;
    sim::SimTransport unit(config, options);
    if (!unit.Start()) {
        std::fprintf(stderr, "cannot start the simulated unit: %s\n", unit.errorText().c_str());
        return 1;
    }

    BenchWindow window;
    TForm1& form1 = window.form1;
    TForm4& form4 = window.form4;
    form4.SelectPort(QString::fromStdString(unit.slavePath()));
    form4.ComboBox_BAUDRATE_->setCurrentIndex(4);  // 115200
    form4.ComboBox_FREQ_->setCurrentIndex(0);      // "0,25" s

    std::printf("window, 200 cells, 250 ms poll period, unit paced at 115200 baud, %d s:\n",
                seconds);
    for (const bool fast : {false, true}) {
        const int started = CyclesStarted(form1, form4, unit, fast, seconds);
        std::printf("  %-26s %3d ticks started a cycle (%.2f Hz)\n",
                    fast ? "fast poll" : "specified timing", started,
                    static_cast<double>(started) / seconds);
    }
    unit.Stop();
    return 0;
}
