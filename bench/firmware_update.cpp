// Prints how long a firmware update of a 64 KiB image takes at 115200 baud
// against the simulated unit's bootloader next to the time the same frames
// need on the wire: with the specified waits of the blocking exchanges (10 ms
// after each write, 32 ms after each answer's first byte) against a unit
// answering at once and against one paced at the line's rate, and with the
// fast poll against the paced unit, also with the unit's turnaround taken
// away. The erase time is the simulated unit's.
//
//   cmake -S . -B build/bench -DKELVRA_BUILD_BENCH=ON && cmake --build build/bench
//   build/bench/bench/kelvra-bench-firmware

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "bootloader/BootloaderClient.h"
#include "bootloader/ImageCrc32.h"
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

class QuietDialogs : public UserDialogs {
public:
    void Message(const QString& text, const QString& caption, DialogIcon) override {
        std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    }
};

// Times the write loop apart from the commands before and after it.
class TimingView : public BootloaderView {
public:
    void AddLine(const QString& line) override {
        if (line == QStringLiteral("Флэш память стерта!"))
            writeStart = std::chrono::steady_clock::now();
        if (line == QStringLiteral("Программа успешно записана!") ||
            line.startsWith(QStringLiteral("Недопустимый")) ||
            line.startsWith(QStringLiteral("Программа записана")))
            writeEnd = std::chrono::steady_clock::now();
    }
    void Stopped(const QString& line) override {
        std::fprintf(stderr, "stopped: %s\n", line.toUtf8().constData());
    }
    std::chrono::steady_clock::time_point writeStart, writeEnd;
};

// 10 bits a character (start, 8 data, stop) at 115200 baud.
double WireMs(std::size_t characters) {
    return static_cast<double>(characters) * 10.0 / 115200.0 * 1000.0;
}

struct Timing {
    bool ok = false;
    double writeLoopMs = 0, wholeMs = 0;
};

// One update of `image` from the bootloader, against a unit paced at the
// line's rate or answering at once, with the specified waits or the fast poll.
Timing Update(const QString& image, bool pace, bool fast, std::chrono::milliseconds turnaround) {
    sim::UnitConfig unit;
    unit.startInBootloader = true;
    sim::SimTransport::Options options;
    options.pace = pace;
    options.turnaround = turnaround;
    sim::SimTransport transport(unit, options);
    if (!transport.Start()) {
        std::fprintf(stderr, "cannot start the simulated unit: %s\n",
                     transport.errorText().c_str());
        return {};
    }
    FixedConnectionSettings settings;
    settings.portName = QString::fromStdString(transport.slavePath());
    settings.fastPoll = fast;
    QuietDialogs dialogs;
    QuietEvents events;
    LinkCounters counters;
    LinkReporter reporter(events, counters, false, QLatin1Char(','));
    Transactions transactions(settings, MakeSystemSerialPort, dialogs, reporter);
    TimingView view;
    PortBusy busy;
    BootloaderClient client(transactions, settings, dialogs, view, busy, false);

    const auto start = std::chrono::steady_clock::now();
    const UpdateResult r = RunFirmwareUpdate(client, image, UpdateKind::FromBootloader);
    const auto end = std::chrono::steady_clock::now();
    transport.Stop();
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    return {r.completed && r.restarted, ms(view.writeEnd - view.writeStart), ms(end - start)};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kImageBytes = 64 * 1024;
    QTemporaryDir dir;
    QByteArray image;
    for (int i = 0; i < kImageBytes - 4; ++i)
        image.append(static_cast<char>((i * 7919) >> 3));
    const std::uint32_t crc = Stm32Crc32(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                         static_cast<std::size_t>(image.size()));
    for (int i = 0; i < 4; ++i)
        image.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    QFile file(dir.filePath(QStringLiteral("fw.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return 1;
    file.close();

    // Frames of the write loop: 9 + N bytes out, 5 back.
    const std::size_t packets = kImageBytes / BootPacketSize + 1;
    const std::size_t writeChars = kImageBytes + packets * (9 + 5);
    // Read (8 + 27), erase (5 + 6) and restart (5 + 6) around it.
    const std::size_t allChars = writeChars + 35 + 11 + 11;
    std::printf(
        "firmware update, %d-byte image, %zu write frames, 115200 baud; wire time: write "
        "loop %.1f ms, whole sequence %.1f ms + the simulated erase (%lld ms)\n",
        kImageBytes, packets, WireMs(writeChars), WireMs(allChars),
        static_cast<long long>(sim::UnitConfig{}.eraseTime.count()));
    std::printf("  %-40s %12s %14s %9s\n", "", "write loop", "whole sequence", "loop/wire");
    // The simulated unit answers 2 ms after a request ends; with the gap of
    // 3.5 characters before each request that alone is 274 x 2.3 ms beyond
    // the frames' own time. The last row takes the turnaround away, leaving
    // only what the program itself adds to the line's time.
    const auto turnaround = sim::SimTransport::Options{}.turnaround;
    const struct {
        const char* name;
        bool pace, fast;
        std::chrono::milliseconds turnaround;
    } rows[] = {
        {"specified waits, unit answering at once", false, false, turnaround},
        {"specified waits, unit paced at the baud", true, false, turnaround},
        {"fast poll, unit paced at the baud", true, true, turnaround},
        {"fast poll, paced, no turnaround", true, true, 0ms},
    };
    int failed = 0;
    for (const auto& row : rows) {
        const Timing t = Update(file.fileName(), row.pace, row.fast, row.turnaround);
        if (!t.ok) {
            std::printf("  %-40s failed\n", row.name);
            ++failed;
            continue;
        }
        std::printf("  %-40s %9.1f ms %11.1f ms %8.2fx\n", row.name, t.writeLoopMs, t.wholeMs,
                    t.writeLoopMs / WireMs(writeChars));
    }
    return failed == 0 ? 0 : 1;
}
