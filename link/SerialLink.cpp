#include "link/SerialLink.h"

#include <QThreadPool>
#include <algorithm>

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

SerialLink::SerialLink(PollSequence& sequence, LinkReporter& reporter, PortFactory factory,
                       LinkTimings timings)
    : sequence_(sequence), reporter_(reporter), factory_(std::move(factory)), timings_(timings) {}

SerialLink::~SerialLink() {
    CloseLink();
}

bool SerialLink::OpenLink(const ConnectionSettings& settings) {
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
    std::shared_ptr<const AnswerEnd> answerEnd;
    if (settings.FastPoll())
        answerEnd = FastAnswerEnd(port.baud, port.parity, timings_.quietOverride);
    else
        answerEnd = std::make_shared<FixedWaitEnd>(frameDelay + timings_.extraWait);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = false;
        startRequested_ = false;
        openState_ = 0;
    }
    // The port belongs to the thread that uses it (QSerialPort is bound to
    // its thread), so the thread opens it and tells us how that went.
    ioRunning_ = true;
    LinkThreads()->start([this, port, answerEnd, reopenEvery] {
        Run(port, answerEnd, reopenEvery);
        std::lock_guard<std::mutex> lock(mutex_);
        ioRunning_ = false;
        // Under the lock: once CloseLink sees the loop ended, this thread no
        // longer touches the link.
        wake_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return openState_ != 0; });
    const bool opened = openState_ > 0;
    const SerialPort::OpenResult result = openResult_;
    const QString reason = openError_;
    lock.unlock();
    if (!opened) {
        CloseLink();
        reporter_.Status(0, result == SerialPort::OpenResult::CannotOpen
                                ? QStringLiteral("Не удалось открыть порт")
                                : QStringLiteral("Не удалось установить DCB"));
        reporter_.PortProblem(reason);
        return false;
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

bool SerialLink::Pause(milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return closing_; });
}

void SerialLink::Transmit(SerialPort& port, const ModbusFrame& frame) {
    const std::int64_t n = port.Write(frame.data(), frame.size(), kWriteTimeout);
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

void SerialLink::Run(PortSettings settings, std::shared_ptr<const AnswerEnd> answerEnd,
                     milliseconds reopenEvery) {
    std::unique_ptr<SerialPort> port = factory_();
    const SerialPort::OpenResult result = port->Open(settings);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        openResult_ = result;
        openError_ = result == SerialPort::OpenResult::Opened ? QString() : port->ErrorText();
        openState_ = result == SerialPort::OpenResult::Opened ? 1 : -1;
    }
    wake_.notify_all();
    if (result != SerialPort::OpenResult::Opened)
        return;
    port->PurgeInput();

    LinkAnswerSource source(*port, [this](milliseconds d) { return Pause(d); });
    const std::chrono::microseconds gap = answerEnd->InterFrameGap();
    std::array<std::uint8_t, kMaxAnswerBytes> rx{};
    bool waiting = false;  // a request is out, or the line went silent
    Clock::time_point silentSince = Clock::now();
    Clock::time_point lastReopen = Clock::now() - reopenEvery;
    bool reopenFailed = false;
    for (;;) {
        bool start = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!waiting)  // suspended between cycles until the tick releases us
                wake_.wait(lock, [this] { return closing_ || startRequested_; });
            if (closing_)
                break;
            start = startRequested_;
            startRequested_ = false;
        }
        // Once the device has vanished, the port stays closed until an
        // attempt to open it again succeeds.
        if ((reopenFailed || port->Gone()) && Clock::now() - lastReopen >= reopenEvery) {
            lastReopen = Clock::now();
            // Back again in the middle of a cycle: its request went nowhere,
            // so the cycle starts over.
            if (Reopen(*port, settings, &reopenFailed) && waiting)
                start = true;
        }
        if (start) {
            // While the device is away there is nothing to send to; the
            // cycle waits out the silence limit and is reported silent.
            if (!reopenFailed) {
                port->PurgeInput();
                Transmit(*port, sequence_.StartCycle());
            }
            waiting = true;
            silentSince = Clock::now();
        }

        if (port->WaitForInput(timings_.slice)) {
            // The first character is here: the policy takes the answer.
            rx.fill(0);
            const CollectedAnswer answer = answerEnd->Collect(source, rx.data(), rx.size());
            if (answer.aborted)
                break;
            if (answer.length == 0)
                continue;
            const std::size_t got = answer.placed;
            const Clock::time_point answerEnded = Clock::now();
            BytesReceived += static_cast<std::uint32_t>(answer.length);
            // Whatever came beyond one answer cannot be used; dropping it
            // before the next request is sent cannot lose that request's answer.
            port->PurgeInput();
            const PollSequence::StepResult step =
                sequence_.OnAnswer(rx.data(), got, BytesReceived, QDateTime::currentDateTime());
            NoAnswer = false;
            silentSince = Clock::now();
            if (step.cycleEnded) {
                waiting = false;
                MarkCycleDone(false);
            } else {
                if (gap.count() > 0) {
                    // Keep the line quiet between frames; a stray byte that
                    // came meanwhile must not be taken for the next answer.
                    KeepGap(answerEnded, gap);
                    port->PurgeInput();
                }
                Transmit(*port, step.next);
            }
        } else if (waiting && Clock::now() - silentSince >= timings_.silence) {
            port->PurgeInput();
            port->PurgeOutput();
            sequence_.OnSilence(QDateTime::currentDateTime());
            MarkCycleDone(true);
            silentSince = Clock::now();
        }
    }
    port->PurgeInput();
    port->PurgeOutput();
    port->Close();
}

}  // namespace kelvra
