// Prints what the record of the line costs. The window polls the simulated
// unit of 200 cells (settings and journal read too, 34 blocks a cycle) at the
// pace of a real line at 115200 baud with the fast poll and a 250 ms period,
// first with recording off and the page "Обмен" hidden, then with recording
// on and the page shown: the cycles completed, the mean cycle time and the
// process's CPU time (the window and the in-process unit) in each run. Then
// the memory a full ring of 20,000 entries holds. Offscreen; build with
// -DKELVRA_BUILD_BENCH=ON.
//
//   build/bench/bench/kelvra-bench-traffic [seconds]

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QTabWidget>
#include <cstdio>
#include <cstdlib>

#include "BenchWindow.h"
#include "traffic/TrafficPage.h"

using namespace kelvra;

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    int cycles = 0;
    int blocks = 0;
    double cycleMs = 0;  // mean time from one cycle's start to the next's
    double cpu = 0;
};

// Runs the window for `seconds`; cycles are counted by the unit as requests
// for block 1.
Run Measure(BenchWindow& window, sim::SimTransport& unit, int seconds) {
    unit.ClearReceived();
    const double cpu0 = CpuSeconds();
    window.RunFor(seconds);
    Run r;
    r.cpu = CpuSeconds() - cpu0;
    std::vector<double> starts;
    for (const auto& f : unit.received()) {
        ++r.blocks;
        if (StartsACycle(f.frame)) {
            ++r.cycles;
            starts.push_back(static_cast<double>(f.at.count()));
        }
    }
    if (starts.size() >= 2)
        r.cycleMs = (starts.back() - starts.front()) / static_cast<double>(starts.size() - 1);
    return r;
}

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    const auto unit = StartPacedUnit();
    if (!unit)
        return 1;
    BenchWindow window;
    TForm1& form1 = window.form1;
    window.ConnectTo(*unit);
    window.form4.CheckBox_FASTPOLL_->setChecked(true);
    form1.CheckBox_READSETTINGS_->setChecked(true);
    form1.CheckBox_READLOG_->setChecked(true);
    TrafficPage& page = form1.traffic();
    TrafficRecord& record = page.record();

    std::printf("window, 200 cells, settings and journal, fast poll, 250 ms period, unit paced "
                "at 115200 baud, %d s a run:\n",
                seconds);
    record.SetRecording(false);
    form1.PageControl_MAIN_->setCurrentIndex(0);
    const Run off = Measure(window, *unit, seconds);
    record.SetRecording(true);
    const Run hidden = Measure(window, *unit, seconds);
    form1.PageControl_MAIN_->setCurrentWidget(&page);
    const Run on = Measure(window, *unit, seconds);
    for (const auto& [name, r] : {std::pair<const char*, const Run&>{"no monitor", off},
                                  {"recording, page hidden", hidden},
                                  {"recording, page shown", on}}) {
        std::printf("  %-23s %3d cycles, %4.1f blocks a cycle, cycle %6.1f ms, CPU %5.2f s "
                    "(%4.1f %% of one core)\n",
                    name, r.cycles, r.cycles ? static_cast<double>(r.blocks) / r.cycles : 0.0,
                    r.cycleMs, r.cpu, 100.0 * r.cpu / seconds);
    }
    for (const auto& [name, r] : {std::pair<const char*, const Run&>{"page hidden", hidden},
                                  {"page shown", on}})
        if (off.cycleMs > 0 && off.cpu > 0)
            std::printf("  %-23s cycle time %+.1f %%, CPU %+.1f %% against no monitor\n", name,
                        100.0 * (r.cycleMs / off.cycleMs - 1.0), 100.0 * (r.cpu / off.cpu - 1.0));
    std::printf("  page rows: %d, entries recorded: %llu\n", page.model().rowCount(),
                static_cast<unsigned long long>(record.Newest()));
    unit->Stop();

    // A full ring: half requests of 8 bytes, half answers of 255 (the
    // longest the poll gets), the worst case of the poll.
    const std::size_t before = HeapInUse();
    {
        auto ring = std::make_unique<TrafficRecord>();
        std::vector<std::uint8_t> request(8, 0x11), answer(255, 0x22);
        for (std::size_t i = 0; i < TrafficRecord::kCapacity; ++i)
            ring->Add(i % 2 ? TrafficKind::Answer : TrafficKind::Request,
                      i % 2 ? answer.data() : request.data(), i % 2 ? answer.size() : request.size());
        const std::size_t full = HeapInUse();
        std::printf("ring of %zu entries (half 8-byte requests, half 255-byte answers): %.2f MiB "
                    "of heap, %.0f bytes an entry (sizeof(TrafficEntry) = %zu)\n",
                    TrafficRecord::kCapacity, static_cast<double>(full - before) / (1 << 20),
                    static_cast<double>(full - before) / TrafficRecord::kCapacity,
                    sizeof(TrafficEntry));
    }
    return 0;
}
