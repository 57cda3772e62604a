// Prints how long a monitoring poll cycle takes against the simulated unit
// answering at the pace of a real line, for 6 blocks (monitoring) and 34
// blocks (with settings and journal) at 9600 and 115200 baud:
//   - Kelvra with the specified timing (a fixed wait after each answer's
//     first character),
//   - Kelvra with the fast poll (an answer ends when its announced length is in),
//   - an independent master built on libmodbus reading the same blocks,
//   - the wire time: characters x bits / baud + a 3.5-character gap per
//     block + the unit's turnaround, and the same with the Modbus serial
//     line guide's gap (1.75 ms above 19,200 baud) that the fast poll keeps
//     after an accepted answer,
// each with its ratio to the wire time.
//
//   cmake -S . -B build/bench -DKELVRA_BUILD_BENCH=ON && cmake --build build/bench
//   build/bench/bench/kelvra-bench-cycle [--no-specified]

#include <modbus.h>

#include <QCoreApplication>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "link/SerialLink.h"
#include "sim/SimTransport.h"

using namespace kelvra;
using namespace std::chrono_literals;

namespace {

class QuietEvents : public LinkEvents {
public:
    void StatusText(int, const QString&) override {}
    void TraceLines(const QStringList&) override {}
    void CountersChanged(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ErrorPercentChanged(const QString&) override {}
    void DataLogError(const QDateTime&, const QString&) override {}
};

constexpr std::chrono::milliseconds kTurnaround{2};  // the simulated unit's

struct Block {
    int start, count;
};

// The blocks of one cycle, in the poll's order.
std::vector<Block> CycleBlocks(bool settingsAndJournal) {
    std::vector<Block> blocks{{0, 50}, {50, 125}, {175, 125}, {300, 125}, {425, 125}, {550, 100}};
    if (settingsAndJournal) {
        blocks.insert(blocks.end(), {{0x6800, 6}, {0x6C00, 48}, {0x7000, 49}});
        for (int start = 0x7400; start <= 0x7F3B; start += 125)
            blocks.push_back({start, 125});
        blocks.push_back({0x7FB8, 72});
    }
    return blocks;
}

// Each block: an 8-byte request, an answer of 5 + 2 * count bytes, the gap
// before the next request and the unit's turnaround.
double WireMs(const std::vector<Block>& blocks, int baud) {
    const double characterMs = 10.0 / baud * 1000.0;
    double ms = 0;
    for (const Block& b : blocks)
        ms += (8 + 5 + 2 * b.count + 3.5) * characterMs +
              std::chrono::duration<double, std::milli>(kTurnaround).count();
    return ms;
}

// The same with the frame gap the Modbus serial line guide fixes above
// 19,200 baud (1.75 ms), which the fast poll keeps after an accepted answer.
double GuideWireMs(const std::vector<Block>& blocks, int baud) {
    const double characterMs = 10.0 / baud * 1000.0;
    const double gapMs = baud > 19200 ? 1.75 : 3.5 * characterMs;
    return WireMs(blocks, baud) + blocks.size() * (gapMs - 3.5 * characterMs);
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The best of `repeat` cycles of the Kelvra link, and how many of them
// failed (a block without a good answer: on a busy machine the simulated
// unit's process or the pseudo-terminal sometimes stalls in the middle of
// an answer longer than any answer end waits). `best` is negative when no
// cycle was good.
struct CycleFigures {
    double best = -1;
    int failed = 0, repeat = 0;
};

CycleFigures KelvraCycle(const std::string& path, int baudIndex, bool fast,
                         bool settingsAndJournal, int repeat) {
    FixedConnectionSettings settings;
    settings.portName = QString::fromStdString(path);
    settings.baudIndex = baudIndex;
    settings.fastPoll = fast;
    RegisterImages images;
    PollOptions options;
    options.readSettings = options.readJournal = settingsAndJournal;
    LinkCounters counters;
    QuietEvents events;
    LinkReporter reporter(events, counters, true, QLatin1Char('.'));
    PollSequence sequence(images, options, reporter);
    SerialLink link(sequence, reporter, MakeSystemSerialPort);  // production waits
    CycleFigures figures;
    figures.repeat = repeat;
    if (!link.OpenLink(settings)) {
        figures.failed = repeat;
        return figures;
    }
    const std::size_t blocks = CycleBlocks(settingsAndJournal).size();
    for (int i = 0; i < repeat; ++i) {
        const std::uint32_t okBefore = counters.ok;
        const auto start = std::chrono::steady_clock::now();
        link.StartCycle();
        while (!link.CycleDone)
            std::this_thread::sleep_for(200us);
        const double took = Since(start);
        if (link.NoAnswer || counters.ok - okBefore != blocks) {
            ++figures.failed;
            // The rest of a cut answer must not spoil the next cycle.
            std::this_thread::sleep_for(300ms);
            continue;
        }
        figures.best = figures.best < 0 ? took : std::min(figures.best, took);
    }
    link.CloseLink();
    return figures;
}

// The same blocks read by libmodbus, one request after the other.
double LibmodbusCycle(const std::string& path, int baud, bool settingsAndJournal, int repeat) {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), baud, 'N', 8, 1);
    if (!ctx)
        return -1;
    modbus_set_slave(ctx, 238);
    modbus_set_response_timeout(ctx, 1, 0);
    double best = -1;
    if (modbus_connect(ctx) == 0) {
        std::vector<std::uint16_t> words(125);
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            bool ok = true;
            for (const Block& b : CycleBlocks(settingsAndJournal)) {
                if (modbus_read_registers(ctx, b.start, b.count, words.data()) != b.count) {
                    // Reported, and the cycle left out of the best time.
                    std::fprintf(stderr, "libmodbus: reading %d registers from %d: %s\n", b.count,
                                 b.start, modbus_strerror(errno));
                    ok = false;
                    modbus_flush(ctx);
                    break;
                }
            }
            if (ok)
                best = best < 0 ? Since(start) : std::min(best, Since(start));
        }
        modbus_close(ctx);
    }
    modbus_free(ctx);
    return best;
}

void PrintRow(const char* name, double ms, double wire, const char* note = "") {
    if (ms < 0)
        std::printf("  %-28s %10s%s\n", name, "failed", note);
    else
        std::printf("  %-28s %8.0f ms %7.2fx%s\n", name, ms, ms / wire, note);
}

// A row of Kelvra's: the best good cycle, and the failed ones said beside.
double PrintKelvraRow(const char* name, const CycleFigures& figures, double wire) {
    char note[64] = "";
    if (figures.failed > 0)
        std::snprintf(note, sizeof note, "   (%d of %d cycles failed)", figures.failed,
                      figures.repeat);
    PrintRow(name, figures.best, wire, note);
    return figures.best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool specified = true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-specified") == 0)
            specified = false;

    struct Rate {
        int baud, index;
    };
    std::printf(
        "poll cycle against the simulated unit answering at the line's pace "
        "(turnaround %d ms)\n",
        static_cast<int>(kTurnaround.count()));
    for (const Rate rate : {Rate{115200, 4}, Rate{9600, 0}}) {
        sim::SimTransport::Options o;
        o.pace = true;
        o.baud = rate.baud;
        o.turnaround = kTurnaround;
        sim::SimTransport transport(sim::UnitConfig{}, o);
        if (!transport.Start()) {
            std::fprintf(stderr, "cannot start the simulated unit: %s\n",
                         transport.errorText().c_str());
            return 1;
        }
        for (const bool all : {false, true}) {
            const std::vector<Block> blocks = CycleBlocks(all);
            const double wire = WireMs(blocks, rate.baud);
            char title[40];
            std::snprintf(title, sizeof title, "%zu blocks at %d baud", blocks.size(), rate.baud);
            std::printf("\n%-30s %11s %8s\n", title, "time", "/ wire");
            if (specified)
                PrintKelvraRow("Kelvra, specified timing",
                               KelvraCycle(transport.slavePath(), rate.index, false, all, 1),
                               wire);
            const double fast = PrintKelvraRow(
                "Kelvra, fast poll", KelvraCycle(transport.slavePath(), rate.index, true, all, 3),
                wire);
            const double libmodbus = LibmodbusCycle(transport.slavePath(), rate.baud, all, 3);
            PrintRow("libmodbus master", libmodbus, wire);
            PrintRow("wire time", wire, wire);
            PrintRow("wire time, guide's gap", GuideWireMs(blocks, rate.baud), wire);
            if (fast > 0 && libmodbus > 0)
                std::printf("  %-28s %18.2fx\n", "fast poll / libmodbus", fast / libmodbus);
        }
        transport.Stop();
    }
    return 0;
}
