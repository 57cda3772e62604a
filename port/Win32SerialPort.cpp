// The serial device on Windows, through the Win32 comm API.
//
// The handle is opened without overlapped I/O and every wait is a ReadFile
// bounded by the comm time-outs: ReadIntervalTimeout = MAXDWORD with
// ReadTotalTimeoutMultiplier = MAXDWORD and a constant returns at the first
// byte or after the constant; with both the multiplier and the constant 0
// it returns at once with what the driver holds. Bytes read ahead wait in
// our own buffer, so the count of queued bytes never depends on
// ClearCommError's figure (which wine reports as 0 for a pseudo-terminal);
// ClearCommError is still called for the line errors it reports.

#include <windows.h>

#include <QString>
#include <algorithm>
#include <vector>

#include "port/PortOpenReason.h"
#include "port/SerialLineSettings.h"
#include "port/SerialPort.h"

namespace kelvra {

namespace {

QString SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, static_cast<int>(n)).trimmed()
                        : QStringLiteral("error %1").arg(error);
    if (text)
        LocalFree(text);
    return message;
}

// "COM12" and "\\.\COM12" both name the device \\.\COM12 (the prefix is
// needed from COM10 on, and harmless below).
QString DevicePath(const QString& name) {
    return name.startsWith(QLatin1String("\\\\.\\")) ? name : QStringLiteral("\\\\.\\") + name;
}

PortOpenProblem ProblemOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return PortOpenProblem::NotFound;
        // Windows refuses a COM port that another program holds with
        // "access denied": no sharing is allowed on comm devices.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return PortOpenProblem::Busy;
        case ERROR_PRIVILEGE_NOT_HELD:
            return PortOpenProblem::AccessDenied;
        default:
            return PortOpenProblem::Other;
    }
}

// The line settings use the DCB's own numbers.
static_assert(SerialLineSettings::kNoParity == NOPARITY &&
              SerialLineSettings::kOddParity == ODDPARITY &&
              SerialLineSettings::kEvenParity == EVENPARITY);
static_assert(SerialLineSettings::kOneStopBit == ONESTOPBIT &&
              SerialLineSettings::kTwoStopBits == TWOSTOPBITS);
static_assert(SerialLineSettings::kDtrDisable == DTR_CONTROL_DISABLE &&
              SerialLineSettings::kDtrEnable == DTR_CONTROL_ENABLE);
static_assert(SerialLineSettings::kRtsDisable == RTS_CONTROL_DISABLE &&
              SerialLineSettings::kRtsEnable == RTS_CONTROL_ENABLE);

void CopyLineSettings(const SerialLineSettings& line, DCB& dcb) {
    dcb.BaudRate = line.BaudRate;
    dcb.ByteSize = line.ByteSize;
    dcb.Parity = line.Parity;
    dcb.StopBits = line.StopBits;
    dcb.fBinary = line.fBinary;
    dcb.fParity = line.fParity;
    dcb.fOutxCtsFlow = line.fOutxCtsFlow;
    dcb.fOutxDsrFlow = line.fOutxDsrFlow;
    dcb.fDtrControl = line.fDtrControl;
    dcb.fDsrSensitivity = line.fDsrSensitivity;
    dcb.fTXContinueOnXoff = line.fTXContinueOnXoff;
    dcb.fOutX = line.fOutX;
    dcb.fInX = line.fInX;
    dcb.fErrorChar = line.fErrorChar;
    dcb.fNull = line.fNull;
    dcb.fRtsControl = line.fRtsControl;
    dcb.fAbortOnError = line.fAbortOnError;
}

class Win32SerialPort final : public SerialPort {
public:
    ~Win32SerialPort() override { Close(); }

    OpenResult Open(const PortSettings& s) override {
        Close();
        gone_ = false;
        lineError_ = false;
        name_ = s.name;
        const QString path = DevicePath(s.name);
        handle_ = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()),
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            error_ = PortOpenReasonText(ProblemOf(e), s.name, SystemMessage(e));
            return OpenResult::CannotOpen;
        }
        // The device control block, starting from what the port reports
        // (the fields a program cannot set, the characters of modes that
        // stay off): the frame format and the modem lines of the settings,
        // and nothing another program left, such as XON/XOFF after
        // "mode COMx xon=on", which would swallow the bytes 0x11 and 0x13
        // of a frame.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb))
            return FailConfigure();
        CopyLineSettings(LineSettingsFor(s), dcb);
        if (!SetCommState(handle_, &dcb))
            return FailConfigure();
        readConstant_ = writeConstant_ = ~DWORD{0};  // nothing set yet
        if (!SetTimeouts(0, 0))
            return FailConfigure();
        SetupComm(handle_, 2000, 2000);  // the driver may keep its own sizes
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
        ClearErrors();
        lineError_ = false;
        error_.clear();
        return OpenResult::Opened;
    }

    void Close() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
            CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
        pending_.clear();
    }

    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
    QString ErrorText() const override { return error_; }

    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds timeout) override {
        if (!IsOpen() || gone_)
            return -1;
        if (!SetTimeouts(readConstant_, Millis(timeout))) {
            LostOn(GetLastError());
            return -1;
        }
        DWORD written = 0;
        if (!WriteFile(handle_, data, static_cast<DWORD>(length), &written, nullptr)) {
            LostOn(GetLastError());
            return -1;
        }
        return written == length ? static_cast<std::int64_t>(written) : -1;
    }

    std::size_t InQueue() override {
        if (!IsOpen() || gone_)
            return pending_.size();
        ClearErrors();
        Pull(0);
        return pending_.size();
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        if (pending_.size() < length && IsOpen() && !gone_)
            Pull(0);
        const std::size_t n = std::min(length, pending_.size());
        std::copy_n(pending_.begin(), n, buffer);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    void PurgeInput() override {
        if (!IsOpen())
            return;
        pending_.clear();
        if (gone_)
            return;
        PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT);
        // What the driver still hands over after the purge is dropped too.
        Pull(0);
        pending_.clear();
        ClearErrors();
        lineError_ = false;
    }

    void PurgeOutput() override {
        if (IsOpen() && !gone_)
            PurgeComm(handle_, PURGE_TXCLEAR | PURGE_TXABORT);
    }

    bool WaitForInput(std::chrono::milliseconds timeout) override {
        if (!IsOpen() || gone_) {
            // Nothing to wait on: let the time pass so callers do not spin.
            Sleep(Millis(timeout));
            return false;
        }
        if (!pending_.empty())
            return true;
        // The wait goes in slices of a few milliseconds: wine's serial driver
        // ends such a read at its time-out rather than at the first byte
        // (seen under wine 8: every answer came some 10 ms late with one
        // wait of the link's 10 ms slice), while Windows ends it at the first
        // byte, so the slices cost Windows nothing but a few wake-ups.
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            Pull(std::clamp<DWORD>(Millis(left), 1, kWaitSliceMs));
            if (gone_ || !pending_.empty() || std::chrono::steady_clock::now() >= end)
                break;
        }
        if (gone_) {
            Sleep(Millis(timeout));
            return false;
        }
        return !pending_.empty();
    }

    bool Gone() const override { return gone_; }

    bool LineError() override {
        ClearErrors();
        return lineError_;
    }

private:
    static constexpr DWORD kWaitSliceMs = 2;

    static DWORD Millis(std::chrono::milliseconds t) {
        return static_cast<DWORD>(std::clamp<long long>(t.count(), 0, 0x7fffffff));
    }

    OpenResult FailConfigure() {
        error_ = PortOpenReasonText(PortOpenProblem::Other, name_, SystemMessage(GetLastError()));
        Close();
        return OpenResult::CannotConfigure;
    }

    // Read time-out: 0 returns at once, else at the first byte or after
    // `readConstant` ms. Write time-out: the whole write within
    // `writeConstant` ms (0: no limit).
    bool SetTimeouts(DWORD readConstant, DWORD writeConstant) {
        if (readConstant == readConstant_ && writeConstant == writeConstant_)
            return true;
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = readConstant == 0 ? 0 : MAXDWORD;
        t.ReadTotalTimeoutConstant = readConstant;
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = writeConstant;
        if (!SetCommTimeouts(handle_, &t))
            return false;
        readConstant_ = readConstant;
        writeConstant_ = writeConstant;
        return true;
    }

    // Reads what the driver holds into our buffer; with `waitMs`, waits that
    // long for a first byte when it holds nothing.
    void Pull(DWORD waitMs) {
        if (!SetTimeouts(waitMs, writeConstant_ == ~DWORD{0} ? 0 : writeConstant_)) {
            LostOn(GetLastError());
            return;
        }
        std::uint8_t chunk[4096];
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(handle_, chunk, sizeof chunk, &got, nullptr)) {
                LostOn(GetLastError());
                return;
            }
            pending_.insert(pending_.end(), chunk, chunk + got);
            if (got < sizeof chunk)
                return;
            // A full chunk: more may wait; take it without waiting.
            if (!SetTimeouts(0, writeConstant_))
                return;
        }
    }

    // Takes (and so clears) the line errors the driver holds.
    void ClearErrors() {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status)) {
            LostOn(GetLastError());
            return;
        }
        if (errors & (CE_FRAME | CE_RXPARITY | CE_OVERRUN | CE_RXOVER))
            lineError_ = true;
    }

    // A failed read, write or status call means the device went away (a
    // USB converter unplugged: ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
    // ERROR_DEVICE_NOT_CONNECTED ...), unless it was only a read or write
    // aborted by a line error while the port still answers.
    void LostOn(DWORD error) {
        if (error == ERROR_OPERATION_ABORTED) {
            DWORD errors = 0;
            COMSTAT status{};
            if (ClearCommError(handle_, &errors, &status))
                return;
        }
        gone_ = true;
        error_ = PortOpenReasonText(PortOpenProblem::Other, name_, SystemMessage(error));
    }

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    QString name_;
    QString error_;
    std::vector<std::uint8_t> pending_;
    DWORD readConstant_ = ~DWORD{0};
    DWORD writeConstant_ = ~DWORD{0};
    bool gone_ = false;
    bool lineError_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> MakeDevicePort() {
    return std::make_unique<Win32SerialPort>();
}

}  // namespace kelvra
