/*
 * Runs Modbus exchanges with a unit over a serial port. ComPort wraps a port made by a factory and
 * reports failures through dialogs; the port is opened for each exchange unless a PortHold keeps
 * it open. For an exchange, Transactions loads the request into TxFrame. SendRequest then reopens
 * the port if needed, records and drops stale input, zeroes part of RxFrame and writes the
 * request. ExchangeFrame or ExchangeFrameLong waits for a first byte, and TakeAnswer collects the
 * rest into RxFrame through an AnswerEnd policy, records it and purges the port. ReadRegisters and
 * WriteRegisters then validate RxFrame and report the outcome, with LastRxCount carrying the
 * answer's length between these steps.
 */
#include "link/Transactions.h"

#include <QThread>
#include <algorithm>

#include "link/ExceptionTexts.h"
#include "link/ModbusFrame.h"

namespace kelvra {

namespace {
using std::chrono::milliseconds;
const QString kError = QStringLiteral("Error");
// ComPort::Write refuses any write of this many bytes or more, with a message and a result of 0.
constexpr std::size_t kOutputQueueBytes = 2048;
// How many leading RxFrame bytes SendRequest zeroes before an ordinary exchange and before a long
// one.
constexpr std::size_t kClearedByExchange = 255;
constexpr std::size_t kClearedByLongExchange = 100;

// Zero or negative durations return at once.
void Sleep(milliseconds duration) {
    if (duration.count() > 0)
        QThread::msleep(static_cast<unsigned long>(duration.count()));
}

// The exchange's port as the answer policy sees it.
class ComPortSource final : public AnswerSource {
public:
    explicit ComPortSource(ComPort& port) : port_(port) {}
    std::size_t InQueue() override { return port_.InQueue(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        return port_.Read(buffer, length);
    }
    bool WaitForInput(milliseconds timeout) override { return port_.WaitForInput(timeout); }
    // Always reports that the pause ran in full.
    bool Pause(milliseconds duration) override {
        Sleep(duration);
        return true;
    }

private:
    ComPort& port_;
};
}  // namespace

// --- ComPort -------------------------------------------------------------------------

bool ComPort::Open(const PortSettings& settings) {
    // A fresh port object comes from the factory on every open and replaces any earlier one.
    port_ = factory_();
    openError_.clear();
    switch (port_->Open(settings)) {
        case SerialPort::OpenResult::Opened:
            openedAs_ = settings;
            return true;
        case SerialPort::OpenResult::CannotOpen:
            dialogs_.Message(QStringLiteral("Ошибка открытия порта"), kError, DialogIcon::None);
            break;
        case SerialPort::OpenResult::CannotConfigure:
            dialogs_.Message(QStringLiteral("Ошибка записи настроек порта"), kError,
                             DialogIcon::None);
            break;
    }
    // On failure the port's error text is kept for OpenError and the port is dropped, so later
    // calls see no port.
    openError_ = port_->ErrorText();
    port_.reset();
    return false;
}

void ComPort::Close() {
    if (port_)
        port_->Close();
    port_.reset();
}

bool ComPort::IsOpenAs(const PortSettings& settings) const {
    // A port that is open but Gone, or was opened with any different setting, counts as not open,
    // so SendRequest reopens it.
    return port_ && port_->IsOpen() && !port_->Gone() && openedAs_.name == settings.name &&
           openedAs_.baud == settings.baud && openedAs_.parity == settings.parity &&
           openedAs_.dataBits == settings.dataBits && openedAs_.stopBits == settings.stopBits &&
           openedAs_.dtr == settings.dtr && openedAs_.rts == settings.rts;
}

std::size_t ComPort::Read(std::uint8_t* buffer, std::size_t length) {
    if (!port_)
        return 0;
    // When the port reports a line error, a message is shown and nothing is read.
    if (port_->LineError()) {
        dialogs_.Message(QStringLiteral("Ошибка сброса ошибок порта перед чтением"), kError,
                         DialogIcon::None);
        return 0;
    }
    const std::size_t n = port_->Read(buffer, length);
    // Zero bytes for a nonzero request is reported as a read failure; the caller still gets 0.
    if (n == 0 && length > 0)
        dialogs_.Message(QStringLiteral("Ошибка чтения из порта в буфер"), kError,
                         DialogIcon::None);
    return n;
}

std::size_t ComPort::Write(const std::uint8_t* buffer, std::size_t length) {
    if (!port_ || length == 0)
        return 0;
    if (length >= kOutputQueueBytes) {
        dialogs_.Message(QStringLiteral("Невозможно поместить в выходной буфер "), QString(),
                         DialogIcon::None);
        return 0;
    }
    // Waits up to one second for the write; a negative count is treated as failure, reported, and
    // returned as 0.
    const std::int64_t n = port_->Write(buffer, length, milliseconds{1000});
    if (n < 0) {
        dialogs_.Message(QStringLiteral("Ошибка записи в порт"), kError, DialogIcon::None);
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void ComPort::PurgeRx() {
    if (port_)
        port_->PurgeInput();
}
void ComPort::PurgeTx() {
    if (port_)
        port_->PurgeOutput();
}
std::size_t ComPort::InQueue() {
    return port_ ? port_->InQueue() : 0;
}
bool ComPort::WaitForInput(milliseconds timeout) {
    // Without a port the timeout is still slept, so the polling loops keep their pace instead of
    // spinning.
    if (!port_) {
        Sleep(timeout);
        return false;
    }
    return port_->WaitForInput(timeout);
}

// --- Transactions ----------------------------------------------------------------------

int ExtraWaitMs(int baudIndex) {
    // The fixed wait after the first byte, by baud index; every index above 3 shares the last
    // value.
    switch (baudIndex) {
        case 0:
            return 276;  // 0.1042 ms a bit * 2560 + 10
        case 1:
            return 143;
        case 2:
            return 76;
        case 3:
            return 54;
        default:
            return 32;
    }
}

Transactions::Transactions(const ConnectionSettings& settings, PortFactory factory,
                           UserDialogs& dialogs, LinkReporter& reporter, TransactionTimings timings)
    : settings_(settings),
      port_(std::move(factory), dialogs),
      dialogs_(dialogs),
      reporter_(reporter),
      timings_(timings) {}

PortSettings Transactions::PortOf() const {
    PortSettings p;
    p.name = settings_.PortName();
    p.baud = BaudRateOfIndex(settings_.BaudIndex());
    p.parity = ParityOfIndex(settings_.FormatIndex());
    p.dtr = true;  // the blocking port holds DTR on, RTS off
    p.rts = false;
    return p;
}

std::optional<std::uint8_t> Transactions::Address() {
    const QString text = settings_.AddressText();
    const std::optional<int> address = ParseDecimalInt(text);
    if (!address) {
        dialogs_.ConversionError(text);
        return std::nullopt;
    }
    // Only the low 8 bits are kept, so 257 becomes address 1. Text that does not parse shows a
    // conversion error and gives no address.
    return static_cast<std::uint8_t>(*address & 0xFF);
}

bool Transactions::SendRequest(std::size_t length, std::size_t cleared) {
    // Reset first, so a failed open leaves LastRxCount at 0, which callers read as no answer.
    LastRxCount = 0;
    const PortSettings settings = PortOf();
    // The port is reused only while a PortHold holds it and it was opened with the same settings;
    // otherwise it is closed and opened again.
    if (!(holdPort_ && port_.IsOpenAs(settings))) {
        port_.Close();
        if (!port_.Open(settings)) {
            reporter_.PortProblem(port_.OpenError());
            return false;
        }
    }
    ComPortSource source(port_);
    // Bytes left from before this request are recorded as unasked and then purged, so they cannot
    // be taken for its answer.
    const QByteArray stale = ReadQueued(source);
    reporter_.RecordUnasked(stale, port_.TakeReceivedWire());
    port_.PurgeRx();
    // `cleared` must not exceed RxFrame's size.
    std::fill(RxFrame.begin(), RxFrame.begin() + static_cast<std::ptrdiff_t>(cleared), 0);
    // Uses the end time and gap that TakeAnswer saved from the previous exchange.
    KeepGap(lastAnswerEnd_, gap_);
    // A length beyond TxFrame is cut to TxFrame's size, both for the write and for the record.
    port_.Write(TxFrame.data(), std::min(length, TxFrame.size()));
    reporter_.Sent(TxFrame.data(), std::min(length, TxFrame.size()), bootloaderFrames_,
                   port_.TakeSentWire());
    return true;
}

bool Transactions::LoadRequest(const std::vector<std::uint8_t>& request) {
    // A request too long for TxFrame is refused with a dialog, and TxFrame is left as it was.
    if (request.size() > TxFrame.size()) {
        dialogs_.Message(QStringLiteral("Запрос не помещается в буфер передачи: %1 байт, буфер %2 "
                                        "байт. Ничего не отправлено.")
                             .arg(request.size())
                             .arg(TxFrame.size()),
                         kError, DialogIcon::Error);
        return false;
    }
    std::copy(request.begin(), request.end(), TxFrame.begin());
    return true;
}

std::unique_ptr<AnswerEnd> Transactions::AnswerEndOf(bool firstByteArrived,
                                                     AnswerLengthRule rule) const {
    // Fast polling with a first byte uses the policy built from the line's baud, parity and the
    // length rule; every other case uses a fixed wait.
    if (settings_.FastPoll() && firstByteArrived) {
        const PortSettings p = PortOf();
        // The whole of RxFrame, as the fixed wait reads: a bootloader read
        // of 126 or 127 registers answers in 257 or 259 bytes.
        return FastAnswerEnd(p.baud, p.parity, timings_.quietOverride, std::move(rule),
                             RxFrame.size());
    }
    // With no first byte, the fixed wait is zero.
    if (!firstByteArrived)
        return std::make_unique<FixedWaitEnd>(milliseconds{0});
    // A non-negative override replaces the wait chosen by baud index.
    return std::make_unique<FixedWaitEnd>(timings_.extraWaitOverride.count() >= 0
                                              ? timings_.extraWaitOverride
                                              : milliseconds{ExtraWaitMs(settings_.BaudIndex())});
}

std::uint32_t Transactions::TakeAnswer(const AnswerEnd& end) {
    // With the fixed wait, bytes beyond RxFrame are not read; the purge drops them.
    ComPortSource source(port_);
    const CollectedAnswer answer = end.Collect(source, RxFrame.data(), RxFrame.size());
    // LastRxCount is the answer's length, which can exceed what was placed in RxFrame; only
    // `placed` bytes are recorded.
    LastRxCount = static_cast<std::uint32_t>(answer.length);
    // What came after the answer's end (the fast poll stops reading at the
    // announced length) or beyond RxFrame is purged below; the record of the
    // line shows it as part of this answer, with only the bytes the port
    // handed over.
    if (LastRxCount > 0) {
        // Read first: the wire bytes include those of what follows.
        const QByteArray beyond = ReadQueued(source);
        reporter_.Received(RxFrame.data(), answer.placed, beyond, port_.TakeReceivedWire());
    } else {
        reporter_.NoAnswerRecorded();
    }
    // The end time and gap are kept for the next SendRequest to wait on.
    lastAnswerEnd_ = std::chrono::steady_clock::now();
    gap_ = end.InterFrameGap();
    port_.PurgeRx();
    port_.PurgeTx();
    // Without a hold, the port closes after every exchange.
    if (!holdPort_)
        port_.Close();
    return LastRxCount;
}

Transactions::PortHold::PortHold(Transactions& transactions)
    : tx_(transactions), held_(transactions.settings_.FastPoll() && !transactions.holdPort_) {
    if (held_)
        tx_.holdPort_ = true;
}

Transactions::PortHold::~PortHold() {
    if (!held_)
        return;
    tx_.holdPort_ = false;
    // Releasing the hold closes the port that the exchanges kept open.
    tx_.port_.Close();
}

std::uint32_t Transactions::ExchangeFrame(std::size_t length, AnswerLengthRule rule) {
    // When the port cannot be opened, this returns 0 with LastRxCount already 0.
    if (!SendRequest(length, kClearedByExchange))
        return 0;
    bool arrived = false;
    if (settings_.FastPoll()) {
        // The fast poll takes the first byte as it arrives, from the write on,
        // up to the same limit as the specified waits: the wait after the write
        // plus all the looks. A port that keeps failing its wait at once is
        // asked no more often than the looks would have asked it.
        using Clock = std::chrono::steady_clock;
        // With afterWrite 20 ms, pollInterval 10 ms and 5 polls, the limit is 70 ms from now, and
        // each wait asks for what remains of it, rounded up.
        const Clock::time_point limit =
            Clock::now() + timings_.afterWrite + timings_.pollInterval * timings_.polls;
        Clock::time_point now = Clock::now();
        // At most polls + 1 waits, so a port whose wait fails at once is still asked only that
        // many times.
        for (int i = 0; i <= timings_.polls && !arrived && now < limit; ++i, now = Clock::now())
            arrived = port_.WaitForInput(std::chrono::ceil<milliseconds>(limit - now));
    } else {
        // The fixed schedule is one sleep, then up to `polls` waits of pollInterval each.
        Sleep(timings_.afterWrite);
        for (int i = 0; i < timings_.polls && !arrived; ++i)
            arrived = port_.WaitForInput(timings_.pollInterval);
    }
    return TakeAnswer(*AnswerEndOf(arrived, std::move(rule)));
}

std::uint32_t Transactions::ExchangeFrameLong(std::size_t length, const std::function<void()>& pump,
                                              AnswerLengthRule rule,
                                              const std::function<bool()>& giveUp) {
    if (!SendRequest(length, kClearedByLongExchange))
        return 0;
    // Loops while nothing is queued. Each round calls pump and giveUp when they are set, and
    // giveUp returning true ends the wait early.
    for (int i = 0; i < timings_.longPolls && port_.InQueue() == 0; ++i) {
        if (pump)
            pump();
        if (giveUp && giveUp())
            break;
        port_.WaitForInput(timings_.longPollInterval);
    }
    // The first byte alone is not the answer: a serial line delivers it in
    // pieces, so the rest is collected the same way as for any exchange.
    return TakeAnswer(*AnswerEndOf(port_.InQueue() > 0, std::move(rule)));
}

std::optional<std::vector<std::uint16_t>> Transactions::ReadRegisters(std::uint16_t start,
                                                                      std::uint16_t count) {
    const std::optional<std::uint8_t> address = Address();
    if (!address)
        return std::nullopt;
    const ModbusFrame request = BuildReadRequest(*address, start, count);
    if (!LoadRequest(request))
        return std::nullopt;
    // The return value is not used; LastRxCount tells whether anything came.
    ExchangeFrame(request.size());

    const QString at = QString::number(start);
    if (LastRxCount == 0) {
        reporter_.Trace({QStringLiteral("Нет ответа: ") + at});
        reporter_.Count(LinkReporter::Counter::NoAnswer);
        reporter_.ShowErrorPercent();
        return std::nullopt;
    }
    // The length is capped at RxFrame's size, since LastRxCount can count bytes that did not fit.
    ReadAnswer r = ValidateReadAnswer(RxFrame.data(),
                                      std::min<std::size_t>(LastRxCount, RxFrame.size()), count);
    // A good frame that names another unit (a late answer on a shared line,
    // or a Modbus TCP gateway's answer to another request) is not this
    // unit's answer.
    if ((r.outcome == ReadAnswerOutcome::Accepted || r.outcome == ReadAnswerOutcome::Exception) &&
        RxFrame[0] != *address)
        r.outcome = ReadAnswerOutcome::OtherAddress;
    switch (r.outcome) {
        case ReadAnswerOutcome::Accepted:
            reporter_.Status(1, QStringLiteral("Ответ принят корректно"));
            reporter_.Trace({QStringLiteral("Ответ получен по: ") + at});
            reporter_.ShowErrorPercent();
            return r.words;
        case ReadAnswerOutcome::Exception: {
            reporter_.Status(1,
                             QStringLiteral("Ответ с ошибкой: ") + ExceptionText(r.exceptionCode));
            reporter_.Trace({ExceptionDescription(r.exceptionCode)});
            // An exception is shown but neither counted as an error nor followed by a new
            // percentage.
            return std::nullopt;
        }
        case ReadAnswerOutcome::OtherAddress:
            reporter_.Status(1, QStringLiteral("Ответ другого модуля"));
            reporter_.Trace({QStringLiteral("Ответ другого модуля: ") + at});
            // Another unit's answer and a wrong length are both counted under the CRC error
            // counter.
            reporter_.Count(LinkReporter::Counter::CrcError);
            reporter_.ShowErrorPercent();
            return std::nullopt;
        case ReadAnswerOutcome::TooLong:
        case ReadAnswerOutcome::Short:
            // Words that do not answer the request are never used, and the
            // user is told why nothing came of the read.
            reporter_.Status(1, QStringLiteral("Неверная длина ответа"));
            reporter_.Trace({QStringLiteral("Неверная длина ответа: ") + at});
            reporter_.Count(LinkReporter::Counter::CrcError);
            reporter_.ShowErrorPercent();
            return std::nullopt;
        case ReadAnswerOutcome::CrcError:
            reporter_.Status(1, QStringLiteral("Ошибка CRC ответа!"));
            reporter_.Trace({QStringLiteral("Ошибка CRC ответа: ") + at});
            reporter_.Count(LinkReporter::Counter::CrcError);
            reporter_.ShowErrorPercent();
            return std::nullopt;
    }
    return std::nullopt;
}

void Transactions::ShowWriteAccepted() {
    dialogs_.Message(QStringLiteral("Настройки изменены"), QStringLiteral("Успешная запись"),
                     DialogIcon::None);
}

bool Transactions::WriteRegisters(std::uint16_t start, const std::vector<std::uint16_t>& values,
                                  AcceptedBox accepted) {
    const std::optional<std::uint8_t> address = Address();
    if (!address)
        return false;
    const ModbusFrame request = BuildWriteRequest(*address, start, values);
    if (!LoadRequest(request))
        return false;
    ExchangeFrame(request.size());

    const WriteAnswer w =
        ValidateWriteAnswer(RxFrame.data(), std::min<std::size_t>(LastRxCount, RxFrame.size()));
    const QString at = QString::number(start);
    const QString failed = QStringLiteral("Ошибка");
    // The address is checked only for an accepted answer; this branch is reported like the error
    // outcomes but before the switch.
    if (w.outcome == WriteAnswerOutcome::Accepted && RxFrame[0] != *address) {
        // Another unit's answer says nothing of whether this one took the
        // write.
        reporter_.Trace({QStringLiteral("Ответ другого модуля: ") + at});
        reporter_.Count(LinkReporter::Counter::CrcError);
        dialogs_.Message(QStringLiteral("Ответ другого модуля"), failed, DialogIcon::None);
        reporter_.ShowErrorPercent();
        return false;
    }
    switch (w.outcome) {
        case WriteAnswerOutcome::Accepted:
            if (accepted == AcceptedBox::Show)
                ShowWriteAccepted();
            break;
        case WriteAnswerOutcome::Exception: {
            const QString description = ExceptionDescription(w.exceptionCode);
            reporter_.Trace({description});
            dialogs_.Message(description, QStringLiteral("Ответ с ошибкой"), DialogIcon::None);
            return false;  // no new percentage after an exception
        }
        case WriteAnswerOutcome::UnexpectedFunction:
            dialogs_.Message(QStringLiteral("Что-то пошло не так"), failed, DialogIcon::None);
            break;
        case WriteAnswerOutcome::CrcError:
            reporter_.Trace({QStringLiteral("Ошибка CRC ответа: ") + at});
            reporter_.Count(LinkReporter::Counter::CrcError);
            dialogs_.Message(QStringLiteral("Ошибка CRC ответа"), failed, DialogIcon::None);
            break;
        case WriteAnswerOutcome::NoAnswer:
            reporter_.Trace({QStringLiteral("Нет ответа: ") + at});
            reporter_.Count(LinkReporter::Counter::NoAnswer);
            dialogs_.Message(QStringLiteral("Нет ответа"), failed, DialogIcon::None);
            break;
    }
    // Every outcome that reaches here gets a new percentage, whether the write was accepted or
    // not.
    reporter_.ShowErrorPercent();
    return w.outcome == WriteAnswerOutcome::Accepted;
}

}  // namespace kelvra
