#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>

#include "link/TrafficRecord.h"

namespace kelvra {

// What the link, the poll and the transactions report. The GUI posts these to
// its thread, the command-line tool prints them, tests record them. Calls may
// come from the link's I/O thread.
class LinkEvents {
public:
    virtual ~LinkEvents() = default;

    // Status bar panel 0 (port and transmission), 1 (last answer), 2 (bytes).
    virtual void StatusText(int panel, const QString& text) = 0;
    // Lines for the link-test trace memo (written only in diagnostic builds).
    virtual void TraceLines(const QStringList& lines) = 0;
    // The link counters changed; the texts of the three counter labels follow.
    virtual void CountersChanged(std::uint32_t ok, std::uint32_t crcErrors,
                                 std::uint32_t noAnswers) = 0;
    // The error percentage label's new text.
    virtual void ErrorPercentChanged(const QString& text) = 0;
    // A communication error for the data log: " Ошибка CRC ответа" or
    // " Нет ответа", with the time stamp taken when the answer was handled.
    virtual void DataLogError(const QDateTime& stamp, const QString& text) = 0;
    // Why the port would not open ("Порт … занят" ...),
    // after the specified text has been shown. The command-line tool prints
    // it; the window has it in the trace.
    virtual void PortProblem(const QString& /*reason*/) {}
    // The port that was open went away during a run (a converter unplugged,
    // a network connection closed) and `reason` says how; said once, until
    // an answer comes through it again (PortBack).
    virtual void PortLost(const QString& /*reason*/) {}
    virtual void PortBack() {}
    // Bytes that came while no request was out (a late answer after the
    // silence limit, the tail of a refused answer, line noise). The link
    // dropped them; they are never taken as an answer.
    virtual void UnaskedBytes(const QByteArray& /*bytes*/) {}
    // Whole Modbus frames keep coming that are neither an answer to a
    // request of ours nor a late one (another master's requests and the
    // answers to them): `text` says that another program may be using the
    // converter. Said once a run.
    virtual void LineShared(const QString& /*text*/) {}
    // The record of the line that every frame sent and received goes into
    // (the window's traffic page, the terminal's --trace); none by default.
    virtual TrafficRecord* Traffic() { return nullptr; }
};

// The three link-test counters, program-wide. Changed only in diagnostic
// builds; read by the percentage whatever the build.
struct LinkCounters {
    std::atomic<std::uint32_t> ok{0};
    std::atomic<std::uint32_t> crcErrors{0};
    std::atomic<std::uint32_t> noAnswers{0};

    void Reset() {
        ok = 0;
        crcErrors = 0;
        noAnswers = 0;
    }
};

// "100" while no answer has been counted, else (errors / answers * 100) as a
// single-precision value in FormatGeneral with 4 digits.
QString ErrorPercentText(std::uint32_t ok, std::uint32_t crcErrors, std::uint32_t noAnswers,
                         QChar decimalSeparator);

// Whether this build writes trace lines and counts answers (the service
// build); off in the delivered program.
#ifdef KELVRA_DIAGNOSTIC_MODE
constexpr bool kDiagnosticMode = true;
#else
constexpr bool kDiagnosticMode = false;
#endif

// Shared by the poll and the transactions: counter increments, trace lines
// and the percentage, reported only where the build asks for them.
class LinkReporter {
public:
    LinkReporter(LinkEvents& events, LinkCounters& counters, bool diagnostic, QChar separator)
        : events_(events),
          counters_(counters),
          diagnostic_(diagnostic),
          separator_(separator),
          traffic_(events.Traffic()) {}

    LinkEvents& events() { return events_; }
    bool diagnostic() const { return diagnostic_; }

    void Status(int panel, const QString& text) { events_.StatusText(panel, text); }
    void Trace(const QStringList& lines) {
        if (diagnostic_)
            events_.TraceLines(lines);
    }
    // The reason a port would not open: to the trace and to the events.
    void PortProblem(const QString& reason) {
        if (reason.isEmpty())
            return;
        Trace({reason});
        events_.PortProblem(reason);
    }
    // The port lost during a run, and its return: to the trace and to the
    // events.
    void PortLost(const QString& reason) {
        Trace({reason});
        events_.PortLost(reason);
    }
    void PortBack() { events_.PortBack(); }
    // Bytes the link dropped because no request was out: a trace line and
    // the bytes themselves to the events.
    // `wire`: the same bytes as they came over the wire, where the port
    // tells them apart (SerialPort::TakeReceivedWire); likewise below.
    void Unasked(const QByteArray& bytes, const QByteArray& wire = {}) {
        if (bytes.isEmpty())
            return;
        NoteUnasked(bytes);
        Trace({QStringLiteral("Байты без запроса: %1 байт").arg(bytes.size())});
        if (traffic_)
            traffic_->Add(TrafficKind::Unasked, bytes, false, wire);
        events_.UnaskedBytes(bytes);
    }
    // Bytes a blocking exchange clears from the port before its request:
    // only the record of the line shows them (that exchange drops them
    // without a word, as it always has).
    void RecordUnasked(const QByteArray& bytes, const QByteArray& wire = {}) {
        NoteUnasked(bytes);
        if (traffic_ && !bytes.isEmpty())
            traffic_->Add(TrafficKind::Unasked, bytes, false, wire);
    }
    // The frames on the line, for the record of the line when there is one:
    // a request as it went out, an answer as it was taken in, an answer
    // that never came.
    // `bootloader`: the request goes to the unit's bootloader.
    void Sent(const std::uint8_t* bytes, std::size_t size, bool bootloader = false,
              const QByteArray& wire = {}) {
        NoteRequest(bytes, size);
        if (traffic_)
            traffic_->Add(TrafficKind::Request, bytes, size, bootloader, wire);
    }
    // `beyond`: bytes of the answer that did not fit the receive buffer.
    void Received(const std::uint8_t* bytes, std::size_t size, const QByteArray& beyond = {},
                  const QByteArray& wire = {}) {
        if (traffic_)
            traffic_->Add(TrafficKind::Answer,
                          QByteArray(reinterpret_cast<const char*>(bytes),
                                     static_cast<qsizetype>(size)) +
                              beyond,
                          false, wire);
    }
    void NoAnswerRecorded() {
        if (traffic_)
            traffic_->Add(TrafficKind::NoAnswer, nullptr, 0);
    }
    enum class Counter { Ok, CrcError, NoAnswer };
    void Count(Counter which);
    void ShowErrorPercent();

    // The text LineShared says, and how many foreign frames make it said.
    static QString LineSharedText();
    static constexpr int kForeignFramesToSay = 3;

private:
    // Remembers what a late answer to this request would look like.
    void NoteRequest(const std::uint8_t* bytes, std::size_t size);
    // Counts the whole frames among bytes that came unasked that are not a
    // late answer to our last request; says LineShared at the third.
    void NoteUnasked(const QByteArray& bytes);

    LinkEvents& events_;
    LinkCounters& counters_;
    bool diagnostic_;
    QChar separator_;
    TrafficRecord* traffic_;
    // The last request's address, function and the length of its answer (0:
    // not known); the foreign frames seen so far.
    std::atomic<std::uint32_t> lastRequest_{0};
    std::atomic<int> foreignFrames_{0};
};

}  // namespace kelvra
