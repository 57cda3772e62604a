#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "link/AnswerEnd.h"
#include "link/ConnectionSettings.h"
#include "link/LinkEvents.h"
#include "port/SerialPort.h"
#include "ui/UserDialogs.h"

namespace kelvra {

// The port of a blocking transaction: opened, used for one exchange and
// closed again (or kept for a run of exchanges, see Transactions::PortHold),
// on the window's thread. Every failure is shown to the user.
class ComPort {
public:
    ComPort(PortFactory factory, UserDialogs& dialogs)
        : factory_(std::move(factory)), dialogs_(dialogs) {}

    bool Open(const PortSettings& settings);
    void Close();
    std::size_t Read(std::uint8_t* buffer, std::size_t length);
    std::size_t Write(const std::uint8_t* buffer, std::size_t length);
    void PurgeRx();
    void PurgeTx();
    std::size_t InQueue();
    bool WaitForInput(std::chrono::milliseconds timeout);
    // The port's wire bytes for the record of the line (SerialPort).
    QByteArray TakeSentWire() { return port_ ? port_->TakeSentWire() : QByteArray(); }
    QByteArray TakeReceivedWire() { return port_ ? port_->TakeReceivedWire() : QByteArray(); }
    // Whether the port is open with these settings and still there.
    bool IsOpenAs(const PortSettings& settings) const;
    // Why the last Open failed; empty after a good one.
    const QString& OpenError() const { return openError_; }

private:
    PortFactory factory_;
    UserDialogs& dialogs_;
    std::unique_ptr<SerialPort> port_;
    PortSettings openedAs_;
    QString openError_;
};

// The waits of a blocking exchange; production values by default.
struct TransactionTimings {
    std::chrono::milliseconds afterWrite{10};
    std::chrono::milliseconds pollInterval{10};  // first byte: looked for this often
    int polls = 100;                             // ... this many times (about 1 s)
    // When set, used instead of the baud rate's wait for the rest of the answer.
    std::chrono::milliseconds extraWaitOverride{-1};
    std::chrono::milliseconds longPollInterval{500};  // the long exchange (erase)
    int longPolls = 100;                              // about 50 s
    // Fast poll: when set, used instead of the silence that ends an answer cut
    // short of its announced length.
    std::chrono::milliseconds quietOverride{-1};
};

// The time 256 ten-bit characters take plus 10 ms: 276, 143, 76, 54, 32 ms.
int ExtraWaitMs(int baudIndex);

// Everything sent to the unit outside the monitoring poll: one frame out, one
// answer in, on a port opened for just that exchange.
class Transactions {
public:
    static constexpr std::size_t kFrameBytes = 528;

    Transactions(const ConnectionSettings& settings, PortFactory factory, UserDialogs& dialogs,
                 LinkReporter& reporter, TransactionTimings timings = {});

    // Exchange buffers, shared with the bootloader client.
    std::array<std::uint8_t, kFrameBytes> TxFrame{};
    std::array<std::uint8_t, kFrameBytes> RxFrame{};
    std::uint32_t LastRxCount = 0;

    // Sends TxFrame[0..length) and collects the answer into RxFrame; returns
    // the number of bytes received (0: nothing, or the port would not open).
    // `rule` tells the fast poll where an answer ends (Modbus answers by
    // default; the bootloader's commands give their fixed lengths).
    std::uint32_t ExchangeFrame(std::size_t length, AnswerLengthRule rule = ModbusAnswerLength);
    // The same with a long wait for the first byte during which `pump` (the
    // window's event processing) runs between polls. The wait ends early,
    // with nothing received, once `giveUp` says so (the window is closing).
    std::uint32_t ExchangeFrameLong(std::size_t length, const std::function<void()>& pump,
                                    AnswerLengthRule rule = ModbusAnswerLength,
                                    const std::function<bool()>& giveUp = {});

    // Reads `count` registers from `start`. The words when the answer was
    // good; nothing otherwise. Outcomes are reported in the status bar.
    std::optional<std::vector<std::uint16_t>> ReadRegisters(std::uint16_t start,
                                                            std::uint16_t count);
    // Whether WriteRegisters shows the box of an accepted write itself, or
    // leaves it to a caller that first reads back what the write did.
    enum class AcceptedBox { Show, Leave };
    // Writes the registers from `start` on and tells the user the outcome in
    // a message box; true when the unit accepted the write.
    bool WriteRegisters(std::uint16_t start, const std::vector<std::uint16_t>& values,
                        AcceptedBox accepted = AcceptedBox::Show);
    // The box of an accepted write.
    void ShowWriteAccepted();

    // Keeps the port open from one exchange to the next until the hold ends,
    // when the fast poll is on: a run of exchanges (the firmware write loop)
    // then does not open and close the port for every frame, which costs
    // more than a short frame takes on the line. With the specified waits
    // every exchange opens and closes the port as before. A port that went
    // away or whose settings changed is opened again by the next exchange.
    class PortHold {
    public:
        explicit PortHold(Transactions& transactions);
        ~PortHold();
        PortHold(const PortHold&) = delete;
        PortHold& operator=(const PortHold&) = delete;

    private:
        Transactions& tx_;
        bool held_;
    };

    // While one lives, the frames sent go to the unit's bootloader: the
    // record of the line judges their answers as the bootloader's.
    class BootloaderFrames {
    public:
        explicit BootloaderFrames(Transactions& transactions)
            : tx_(transactions), was_(transactions.bootloaderFrames_) {
            tx_.bootloaderFrames_ = true;
        }
        ~BootloaderFrames() { tx_.bootloaderFrames_ = was_; }
        BootloaderFrames(const BootloaderFrames&) = delete;
        BootloaderFrames& operator=(const BootloaderFrames&) = delete;

    private:
        Transactions& tx_;
        bool was_;
    };

    // The unit address from the settings, or nothing after showing the
    // conversion error for a text that is not a number.
    std::optional<std::uint8_t> Address();

    // Where the answer of an exchange ends, by the settings: after the baud
    // rate's fixed wait (none when the first byte never came), or with the
    // fast poll as soon as `rule` finds it complete.
    std::unique_ptr<AnswerEnd> AnswerEndOf(bool firstByteArrived,
                                           AnswerLengthRule rule = ModbusAnswerLength) const;

private:
    PortSettings PortOf() const;
    // Opens the port, clears the first `cleared` bytes of RxFrame and sends
    // TxFrame; false when the port would not open.
    bool SendRequest(std::size_t length, std::size_t cleared);
    // Copies a request into TxFrame; a request longer than TxFrame is refused
    // with a message box and nothing is copied.
    bool LoadRequest(const std::vector<std::uint8_t>& request);
    // Takes the answer into RxFrame as `end` decides and closes the port.
    std::uint32_t TakeAnswer(const AnswerEnd& end);

    const ConnectionSettings& settings_;
    ComPort port_;
    UserDialogs& dialogs_;
    LinkReporter& reporter_;
    TransactionTimings timings_;
    // When the last answer ended and the silence the line keeps after it.
    std::chrono::steady_clock::time_point lastAnswerEnd_{};
    std::chrono::microseconds gap_{0};
    bool holdPort_ = false;
    bool bootloaderFrames_ = false;
};

}  // namespace kelvra
