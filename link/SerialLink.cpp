#include "link/SerialLink.h"

#include <QThreadPool>
#include <algorithm>
#include <thread>

namespace kelvra {

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr milliseconds kWriteTimeout{1000};

// Threads for the links' I/O loops; each loop holds one for a whole run. The
// pool lives until the process ends and is never torn down: its idle threads
// simply end with the process, and no QThread is ever destroyed while Qt's
// own bookkeeping of it (invisible to ThreadSanitizer) may still be running.
QThreadPool* LinkThreads() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return pool;
}

}  // namespace

int FrameDelayMs(int baudIndex) {
    switch (baudIndex) {
        case 0:
            return 266;
        case 1:
            return 133;
        case 2:
            return 66;
        case 3:
            return 44;
        default:
            return 22;
    }
}

SerialLink::SerialLink(LinkPoll& sequence, LinkReporter& reporter, PortFactory factory,
                       LinkTimings timings)
    : sequence_(sequence), reporter_(reporter), factory_(std::move(factory)), timings_(timings) {}

SerialLink::~SerialLink() {
    CloseLink();
}

bool SerialLink::OpenLink(const ConnectionSettings& settings, AtStart atStart) {
    CloseLink();
    PortSettings port;
    port.name = settings.PortName();
    port.baud = BaudRateOfIndex(settings.BaudIndex());
    port.parity = ParityOfIndex(settings.FormatIndex());
    const milliseconds frameDelay = timings_.frameDelayOverride.count() >= 0
                                        ? timings_.frameDelayOverride
                                        : milliseconds{FrameDelayMs(settings.BaudIndex())};
    milliseconds reopenEvery = timings_.reopenOverride;
    if (reopenEvery.count() < 0) {
        bool ok = false;
        const double seconds = QString(settings.PeriodText())
                                   .replace(QLatin1Char(','), QLatin1Char('.'))
                                   .toDouble(&ok);
        reopenEvery = ok && seconds > 0 && seconds <= 3600
                          ? milliseconds{static_cast<long long>(seconds * 1000)}
                          : milliseconds{1000};
    }
    LineRules rules;
    if (settings.FastPoll()) {
        rules.answerEnd = FastAnswerEnd(port.baud, port.parity, timings_.quietOverride);
        rules.quietBeforeRequest = timings_.quietOverride.count() >= 0
                                       ? timings_.quietOverride
                                       : QuietAfterAnswer(port.baud, port.parity);
        rules.quietAfterAccepted = std::min<std::chrono::microseconds>(
            ModbusFrameGap(port.baud, port.parity), rules.quietBeforeRequest);
    } else {
        rules.answerEnd = std::make_shared<FixedWaitEnd>(frameDelay + timings_.extraWait);
    }
    // The rest of an answer that was refused may still be on its way: let a
    // whole frame's time pass without a byte before the next request. With
    // the fast poll a refused "answer" may have been a stray byte before a
    // slow unit's real one: the line stays quiet for as long as the fixed
    // wait would have waited for that answer, or the real answer would meet
    // the next request and be taken for the next block of the same length.
    rules.quietAfterRefused =
        std::max(rules.quietBeforeRequest,
                 settings.FastPoll() ? frameDelay + timings_.extraWait : frameDelay);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = false;
        startRequested_ = false;
        openState_ = 0;
    }
    // The port belongs to the thread that uses it (QSerialPort is bound to
    // its thread), so the thread opens it and tells us how that went.
    ioRunning_ = true;
    const bool keepTrying = atStart == AtStart::KeepTrying;
    LinkThreads()->start([this, port, rules, reopenEvery, keepTrying] {
        Run(port, rules, reopenEvery, keepTrying);
        std::lock_guard<std::mutex> lock(mutex_);
        ioRunning_ = false;
        // Under the lock: once CloseLink sees the loop ended, this thread no
        // longer touches the link.
        wake_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return openState_ != 0; });
    const int state = openState_;
    const SerialPort::OpenResult result = openResult_;
    const QString reason = openError_;
    lock.unlock();
    if (state != 1) {
        if (state < 0)
            CloseLink();
        reporter_.Status(0, result == SerialPort::OpenResult::CannotOpen
                                ? QStringLiteral("Не удалось открыть порт")
                                : QStringLiteral("Не удалось установить DCB"));
        reporter_.PortProblem(reason);
        // Kept trying: the run goes on, and the port's return is said when
        // it opens.
        return state == 2;
    }
    reporter_.Status(0, QStringLiteral("Порт открыт успешно."));
    return true;
}

void SerialLink::CloseLink() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        wake_.notify_all();
        wake_.wait(lock, [this] { return !ioRunning_; });
    }
    CycleDone = true;
}

void SerialLink::StartCycle() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CycleDone = false;
        startRequested_ = true;
    }
    wake_.notify_all();
}

void SerialLink::MarkCycleDone(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silent)
        NoAnswer = true;
    // A tick may have started the next cycle while this one was being wound
    // up; its cleared CycleDone must stand.
    if (!startRequested_)
        CycleDone = true;
}

bool SerialLink::Closing() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closing_;
}

bool SerialLink::Pause(milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return closing_; });
}

void SerialLink::Transmit(SerialPort& port, const ModbusFrame& frame) {
    const std::int64_t n = port.Write(frame.data(), frame.size(), kWriteTimeout);
    reporter_.Sent(frame.data(), frame.size(), false, port.TakeSentWire());
    reporter_.Status(0, n == static_cast<std::int64_t>(frame.size())
                            ? QStringLiteral("Передача прошла успешно")
                            : QStringLiteral("Ошибка передачи"));
}

namespace {
// The link's port as the answer policy sees it; its pauses end when the link
// closes.
class LinkAnswerSource final : public AnswerSource {
public:
    LinkAnswerSource(SerialPort& port, std::function<bool(milliseconds)> pause)
        : port_(port), pause_(std::move(pause)) {}
    std::size_t InQueue() override { return port_.InQueue(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        return port_.Read(buffer, length);
    }
    bool WaitForInput(milliseconds timeout) override { return port_.WaitForInput(timeout); }
    bool Pause(milliseconds duration) override { return pause_(duration); }

private:
    SerialPort& port_;
    std::function<bool(milliseconds)> pause_;
};
}  // namespace

bool SerialLink::Reopen(SerialPort& port, const PortSettings& settings, bool* lastFailed) {
    port.Close();
    const bool opened = port.Open(settings) == SerialPort::OpenResult::Opened;
    if (opened) {
        port.PurgeInput();
        reporter_.Status(0, QStringLiteral("Порт открыт заново."));
    } else if (!*lastFailed) {
        reporter_.Status(0, QStringLiteral("Порт пропал, повторное открытие при каждом опросе"));
    }
    *lastFailed = !opened;
    return opened;
}

bool SerialLink::DropUntilQuiet(SerialPort& port, Clock::time_point* lastByte,
                                std::chrono::microseconds quiet) {
    // A line that never goes quiet must not hold the poll forever: after the
    // silence limit the request goes out regardless, and its answer, if it
    // is garbled, is refused.
    constexpr int kReportEvery = 4096;  // dropped bytes are reported in pieces of this size
    const Clock::time_point giveUp = Clock::now() + timings_.silence;
    QByteArray dropped;
    bool open = true;
    for (;;) {
        if (Closing()) {
            open = false;
            break;
        }
        const std::size_t queued = port.InQueue();
        if (queued > 0) {
            const auto at = dropped.size();
            dropped.resize(at + static_cast<qsizetype>(queued));
            const std::size_t n =
                port.Read(reinterpret_cast<std::uint8_t*>(dropped.data()) + at, queued);
            dropped.resize(at + static_cast<qsizetype>(n));
            if (n == 0)
                port.PurgeInput();  // the port would not hand them over
            *lastByte = Clock::now();
            if (dropped.size() >= kReportEvery) {
                reporter_.Unasked(dropped, port.TakeReceivedWire());
                dropped.clear();
            }
        }
        const Clock::time_point now = Clock::now();
        if (now - *lastByte >= quiet || now >= giveUp)
            break;
        if (queued == 0) {
            const Clock::time_point quietAt = *lastByte + quiet;
            if (quietAt - now < timings_.slice)
                // A gap shorter than the port's waits can time (the frame gap
                // after an accepted answer): slept to the microsecond, and a
                // byte that came meanwhile is found by the next look.
                std::this_thread::sleep_until(quietAt);
            else
                port.WaitForInput(timings_.slice);
        }
    }
    reporter_.Unasked(dropped, port.TakeReceivedWire());
    // The line is quiet; the purge also clears a read error the port may
    // hold, so that the write that follows sees the port as it is.
    port.PurgeInput();
    return open;
}

void SerialLink::Run(PortSettings settings, LineRules rules, milliseconds reopenEvery,
                     bool keepTrying) {
    std::unique_ptr<SerialPort> port = factory_();
    const SerialPort::OpenResult result = port->Open(settings);
    const bool opened = result == SerialPort::OpenResult::Opened;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        openResult_ = result;
        openError_ = opened ? QString() : port->ErrorText();
        openState_ = opened ? 1 : keepTrying ? 2 : -1;
    }
    wake_.notify_all();
    if (!opened && !keepTrying)
        return;
    if (opened)
        port->PurgeInput();

    LinkAnswerSource source(*port, [this](milliseconds d) { return Pause(d); });
    std::array<std::uint8_t, kMaxAnswerBytes> rx{};
    // Where the line stands: between cycles (waiting for a tick), a request
    // out, or silent after the silence report with no request out.
    enum class Line { Idle, Awaiting, Silent };
    Line line = Line::Idle;
    Clock::time_point since = Clock::now();  // the request went out, or silence was reported
    Clock::time_point lastByte = Clock::now();
    // The quiet the line must keep after lastByte before the next request,
    // by how the last thing on it ended: the frame gap after an accepted
    // answer, the long quiet after a refused one or bytes nobody asked for,
    // and before the first request, when nothing is known of the line, or
    // after a silence, the quiet that ends an answer.
    std::chrono::microseconds quietAfterLast = rules.quietBeforeRequest;
    Clock::time_point lastReopen = Clock::now() - reopenEvery;
    // A port that would not open at the start is one lost before the run:
    // its failure has been said (OpenLink), and it is tried again as one.
    bool reopenFailed = !opened;
    // The port's loss has been said, and no answer has come through it since.
    bool lossSaid = !opened;
    const auto sayLoss = [&] {
        if (lossSaid)
            return;
        lossSaid = true;
        reporter_.PortLost(port->ErrorText());
    };
    for (;;) {
        bool start = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (line == Line::Idle)  // suspended between cycles until the tick releases us
                wake_.wait(lock, [this] { return closing_ || startRequested_; });
            if (closing_)
                break;
            start = startRequested_;
            startRequested_ = false;
        }
        // Once the device has vanished, the port stays closed until an
        // attempt to open it again succeeds.
        if (port->Gone())
            sayLoss();
        // Restarted after a reopen, a cycle keeps the time of its first
        // request: a peer that takes each connection and closes it at once
        // must not keep the cycle from ever reaching the silence limit.
        bool restart = false;
        if ((reopenFailed || port->Gone()) && Clock::now() - lastReopen >= reopenEvery) {
            lastReopen = Clock::now();
            // Back again while the tick's cycle waits for an answer: its
            // request went nowhere, so the cycle starts over. After the
            // silence report it is the next tick that starts one.
            if (Reopen(*port, settings, &reopenFailed) && line == Line::Awaiting && !start)
                restart = start = true;
        }
        if (start) {
            // While the device is away there is nothing to send to; the
            // cycle waits out the silence limit and is reported silent.
            if (!reopenFailed) {
                if (!DropUntilQuiet(*port, &lastByte, quietAfterLast))
                    break;
                Transmit(*port, sequence_.StartCycle());
            }
            line = Line::Awaiting;
            if (!restart)
                since = Clock::now();
        }

        bool answered = false;
        if (port->WaitForInput(timings_.slice)) {
            if (line != Line::Awaiting) {
                // No request is out: whatever comes now answers nothing.
                if (!DropUntilQuiet(*port, &lastByte, rules.quietAfterRefused))
                    break;
                quietAfterLast = rules.quietAfterRefused;
                since = Clock::now();
                continue;
            }
            // The first character is here: the policy takes the answer.
            rx.fill(0);
            const CollectedAnswer answer = rules.answerEnd->Collect(source, rx.data(), rx.size());
            if (answer.aborted)
                break;
            answered = answer.length > 0;
            if (answered) {
                lastByte = Clock::now();
                if (lossSaid) {
                    lossSaid = false;
                    reporter_.PortBack();
                }
                BytesReceived += static_cast<std::uint32_t>(answer.length);
                // Bytes of this answer beyond the receive buffer cannot be used;
                // the record of the line still shows them.
                QByteArray beyond;
                if (answer.length > answer.placed) {
                    beyond = ReadQueued(source);
                    port->PurgeInput();
                }
                reporter_.Received(rx.data(), answer.placed, beyond, port->TakeReceivedWire());
                const PollStep step = sequence_.OnAnswer(rx.data(), answer.placed, BytesReceived,
                                                         QDateTime::currentDateTime());
                NoAnswer = false;
                quietAfterLast = step.refused ? std::chrono::microseconds{rules.quietAfterRefused}
                                              : rules.quietAfterAccepted;
                if (step.cycleEnded) {
                    line = Line::Idle;
                    MarkCycleDone(false);
                } else {
                    if (!DropUntilQuiet(*port, &lastByte, quietAfterLast))
                        break;
                    Transmit(*port, step.next);
                    since = Clock::now();
                }
            }
        }
        // A port that says input is waiting but hands over nothing (a line
        // gone dead) is silent all the same.
        if (!answered && line != Line::Idle && Clock::now() - since >= timings_.silence) {
            if (line == Line::Awaiting)
                reporter_.NoAnswerRecorded();
            port->PurgeInput();
            port->PurgeOutput();
            quietAfterLast = rules.quietBeforeRequest;
            ModbusFrame next = sequence_.OnSilence(QDateTime::currentDateTime());
            // While the device is away no other unit can answer either: the
            // rest of the cycle is silent at once.
            while (reopenFailed && !next.empty())
                next = sequence_.OnSilence(QDateTime::currentDateTime());
            if (line == Line::Awaiting && !next.empty()) {
                // The next unit's turn in the same cycle.
                if (!DropUntilQuiet(*port, &lastByte, rules.quietBeforeRequest))
                    break;
                Transmit(*port, next);
                since = Clock::now();
                continue;
            }
            MarkCycleDone(true);
            line = Line::Silent;
            since = Clock::now();
        }
    }
    port->PurgeInput();
    port->PurgeOutput();
    port->Close();
}

}  // namespace kelvra
