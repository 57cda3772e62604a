// The serial device on Linux, through QSerialPort.

#include <QSerialPort>
#include <QThread>

#include "port/PortOpenReason.h"
#include "port/SerialPort.h"

namespace kelvra {

namespace {

// Wraps one QSerialPort that every Open reuses. error_ and gone_ describe the current session:
// Open resets them, and Check sets them after each call that waits on the driver.
class QtSerialPort final : public SerialPort {
public:
    OpenResult Open(const PortSettings& s) override {
        port_.close();
        // Cleared so a port that vanished can be opened again; otherwise gone_ stays set until the
        // next Open.
        gone_ = false;
        name_ = s.name;
        port_.setPortName(s.name);
        if (!port_.open(QIODevice::ReadWrite)) {
            // The error is sorted by looking at the device node, since Qt's PermissionError alone
            // cannot tell a busy port from one the user may not open.
            const PortOpenProblem problem = ClassifyPortOpenError(port_.error(), s.name);
            error_ = PortOpenReasonText(problem, s.name, port_.errorString());
            // A lock file may be what holds it: say whose, and whether it
            // is only left over.
            if (problem == PortOpenProblem::Busy)
                error_ += PortLockNote(s.name);
            return OpenResult::CannotOpen;
        }
        const QSerialPort::Parity parity = s.parity == Parity::Even  ? QSerialPort::EvenParity
                                           : s.parity == Parity::Odd ? QSerialPort::OddParity
                                                                     : QSerialPort::NoParity;
        // The setters run in order, and the chain stops at the first refusal. The DataBits cast
        // works because Qt's enum values are the bit counts (8 gives Data8). Any stop-bit count
        // other than 2 gives one stop bit.
        const bool ok =
            port_.setBaudRate(s.baud) &&
            port_.setDataBits(static_cast<QSerialPort::DataBits>(s.dataBits)) &&
            port_.setParity(parity) &&
            port_.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
            port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!ok) {
            error_ = port_.errorString();
            port_.close();
            return OpenResult::CannotConfigure;
        }
        // A pseudo-terminal or a converter without modem lines refuses these;
        // that is not a reason to give up the port.
        port_.setDataTerminalReady(s.dtr);
        port_.setRequestToSend(s.rts);
        // Drops an error the modem-line setters may have left and any bytes queued before the
        // open, so neither ErrorText nor the first read sees them.
        port_.clearError();
        port_.clear();
        error_.clear();
        return OpenResult::Opened;
    }

    void Close() override { port_.close(); }
    bool IsOpen() const override { return port_.isOpen(); }
    // error_ wins while it is set (a failed open, a lost device); otherwise Qt's own text is
    // shown.
    QString ErrorText() const override { return error_.isEmpty() ? port_.errorString() : error_; }

    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds timeout) override {
        if (!port_.isOpen())
            return -1;
        // n is what Qt took into its write buffer. The loop below waits in 10 ms steps until that
        // buffer drains, returning -1 on time-out or when Check finds the device gone.
        const qint64 n =
            port_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(length));
        if (n < 0)
            return -1;
        // Hand everything to the driver before returning.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (port_.bytesToWrite() > 0) {
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            port_.waitForBytesWritten(10);
            Check();
            if (gone_)
                return -1;
        }
        return n;
    }

    std::size_t InQueue() override {
        if (!port_.isOpen())
            return 0;
        // Pull whatever the driver holds into the port's buffer, not waiting.
        port_.waitForReadyRead(0);
        Check();
        return static_cast<std::size_t>(port_.bytesAvailable());
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        if (!port_.isOpen())
            return 0;
        const qint64 n = port_.read(reinterpret_cast<char*>(buffer), static_cast<qint64>(length));
        // A Qt read error (-1) is reported as 0 bytes.
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Pulls pending driver bytes into Qt's buffer, clears the input queue, then readAll drops
    // whatever Qt's buffer still holds.
    void PurgeInput() override {
        if (port_.isOpen()) {
            port_.waitForReadyRead(0);
            port_.clear(QSerialPort::Input);
            port_.readAll();
        }
    }
    void PurgeOutput() override {
        if (port_.isOpen())
            port_.clear(QSerialPort::Output);
    }

    bool WaitForInput(std::chrono::milliseconds timeout) override {
        if (!port_.isOpen() || gone_) {
            // Nothing to wait on: let the time pass so callers do not spin.
            QThread::msleep(static_cast<unsigned long>(timeout.count()));
            return false;
        }
        if (port_.bytesAvailable() > 0)
            return true;
        const bool ready = port_.waitForReadyRead(static_cast<int>(timeout.count()));
        Check();
        if (gone_) {
            QThread::msleep(static_cast<unsigned long>(timeout.count()));
            return false;
        }
        // A false wait still counts as input when bytes are already in Qt's buffer.
        return ready || port_.bytesAvailable() > 0;
    }

    bool Gone() const override { return gone_; }

private:
    // Reads the port's current error. A resource or not-found error marks the device gone for the
    // rest of the session. A time-out left by a wait that saw no data is cleared, so it does not
    // stay in error().
    void Check() {
        const QSerialPort::SerialPortError e = port_.error();
        if (e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError) {
            gone_ = true;
            error_ = QStringLiteral("Порт %1 пропал (%2)").arg(name_, port_.errorString());
        } else if (e == QSerialPort::TimeoutError) {
            port_.clearError();
        }
    }

    QSerialPort port_;
    QString error_;
    QString name_;
    bool gone_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> MakeDevicePort() {
    return std::make_unique<QtSerialPort>();
}

}  // namespace kelvra
