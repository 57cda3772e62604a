#pragma once

// A monitoring run driven as the window's poll timer drives it, against a
// port path: the real SerialLink and PollSequence, the data log writing a
// line at every good tick and, with LogErrors on, a line for every
// communication error the poll reports.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include "files/DataLog.h"
#include "link/SerialLink.h"
#include "sim/SimTransport.h"
#include "support/Recorders.h"

namespace kelvra::testing {

// A simulated unit on a pseudo-terminal named `path` (a converter plugged
// in), on the in-process line of that name when it is "sim://NAME", or
// listening as an Ethernet converter when it is "tcp://127.0.0.1:PORT" or
// "modbus-tcp://127.0.0.1:PORT"; its model held still or running; nothing
// when it cannot start.
inline std::unique_ptr<sim::SimTransport> PlugIn(const std::string& path, bool frozen) {
    sim::SimTransport::Options options;
    if (path.rfind("sim://", 0) == 0) {
        options.inProcess = path;
    } else if (path.rfind("tcp://", 0) == 0 || path.rfind("modbus-tcp://", 0) == 0) {
        // A converter on the network: "KIND://127.0.0.1:PORT" listens as
        // KIND:PORT.
        const std::size_t scheme = path.find("://");
        options.listen = path.substr(0, scheme) + ":" + path.substr(path.rfind(':') + 1);
    } else {
        options.linkPath = path;
    }
    auto unit = std::make_unique<sim::SimTransport>(sim::UnitConfig{}, options);
    if (!unit->Start())
        return nullptr;
    unit->WithUnit([&](sim::SimulatedUnit& u) {
        u.Freeze(frozen);
        return 0;
    });
    return unit;
}

// Records the events and routes the poll's error lines into the data log, as
// the window and the command-line tool do.
class LoggingEvents : public RecordingEvents {
public:
    explicit LoggingEvents(DataLog& log, const LogTextFormat& format)
        : log_(log), format_(format) {}
    void DataLogError(const QDateTime& stamp, const QString& text) override {
        RecordingEvents::DataLogError(stamp, text);
        log_.WriteLogError(stamp, text, format_);
    }

private:
    DataLog& log_;
    const LogTextFormat& format_;
};

struct PollRun {
    enum class Tick { Busy, Good, Silent, First };

    PollRun(const QString& port, const QString& logPath, bool fast, LinkTimings timings,
            const QString& periodText = QStringLiteral("0,25"),
            PortFactory ports = MakeSystemSerialPort)
        : link(sequence, reporter, std::move(ports), timings) {
        settings.portName = port;
        settings.periodText = periodText;
        settings.fastPoll = fast;
        options.logErrors = true;
        log.Start(logPath);
    }
    ~PollRun() { link.CloseLink(); }

    // One tick of the poll timer: nothing while a cycle runs; after a cycle
    // that ended normally the images are taken and logged; then the next
    // cycle starts.
    Tick OnTick() {
        if (!link.CycleDone)
            return Tick::Busy;
        Tick result = Tick::First;
        if (started) {
            result = link.NoAnswer ? Tick::Silent : Tick::Good;
            if (result == Tick::Good) {
                previous = shown;
                shown = images.Take();
                log.WriteAtGoodCycle(shown.monitor, ValueMode::Converted,
                                     QDateTime::currentDateTime(), format);
            }
        }
        started = true;
        link.StartCycle();
        return result;
    }

    // The data log's lines: the header, the data lines and the error lines.
    QStringList LogLines() const {
        QFile file(log.path());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.pop_back();
        return lines;
    }

    FixedConnectionSettings settings;
    RegisterImages images;
    PollOptions options;
    LinkCounters counters;
    LogTextFormat format;
    DataLog log;
    LoggingEvents events{log, format};
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    PollSequence sequence{images, options, reporter};
    SerialLink link;
    RegisterImages::Snapshot shown{};
    RegisterImages::Snapshot previous{};  // what the good tick before showed
    bool started = false;
};

// The blocks of the monitoring area that hold neither the unit's own words
// at their place nor what the previous good tick showed there. Each block
// must be the unit's answer to that block's own request, or, when that answer
// was lost, keep its previous value; the unit's model stands still, so its
// registers are what every accepted answer carried. The clock words 48 and
// 49 run on and are left out.
inline int ForeignBlocks(const MonitorImage& image, const MonitorImage& previous,
                         const MonitorImage& unit) {
    struct Span {
        std::size_t first, count;
    };
    static constexpr Span kBlocks[] = {{0, 50},    {50, 125},  {175, 125},
                                       {300, 125}, {425, 125}, {550, 100}};
    int foreign = 0;
    for (const Span& b : kBlocks) {
        auto holds = [&](const MonitorImage& source) {
            for (std::size_t i = b.first; i < b.first + b.count; ++i)
                if (i != 48 && i != 49 && image[i] != source[i])
                    return false;
            return true;
        };
        foreign += !holds(unit) && !holds(previous);
    }
    return foreign;
}

}  // namespace kelvra::testing
