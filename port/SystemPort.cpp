/*
 * Turns the connection dialog's list indexes into a baud rate and a parity, and builds the
 * production port. PortByName owns at most one inner port, chooses its kind from the name at each
 * Open, and passes every other call on to it. Before any Open, calls do nothing or return 0, -1,
 * false or empty, and a wait just sleeps.
 */
#include <thread>

#include "port/MemoryLine.h"
#include "port/NetworkPort.h"
#include "port/SerialPort.h"

namespace kelvra {

// Index 4 has no case of its own: it ends in the default along with every out-of-range index, so
// -1 and 7 also give 115200.
std::int32_t BaudRateOfIndex(int baudIndex) {
    switch (baudIndex) {
        case 0:
            return 9600;
        case 1:
            return 19200;
        case 2:
            return 38400;
        case 3:
            return 57600;
        default:
            return 115200;
    }
}

Parity ParityOfIndex(int formatIndex) {
    switch (formatIndex) {
        case 1:
            return Parity::Even;
        case 2:
            return Parity::Odd;
        default:
            return Parity::None;
    }
}

namespace {

// The port the link opens: at each Open, the kind of port the name asks
// for; everything else is passed on to it.
class PortByName final : public SerialPort {
public:
    OpenResult Open(const PortSettings& settings) override {
        const NetworkKind network = NetworkKindOf(settings.name);
        // Network kinds are tested before memory names, and a device is the fallback for any name
        // neither test claims.
        const Kind kind = network == NetworkKind::RtuOverTcp            ? Kind::RtuOverTcp
                          : network == NetworkKind::ModbusTcp           ? Kind::ModbusTcp
                          : MemoryLine::IsMemoryPortName(settings.name) ? Kind::Memory
                                                                        : Kind::Device;
        // The inner port is kept while the kind stays the same, so its own Open handles the
        // reopen. A change of kind closes the old port, and the assignment destroys it. RtuOverTcp
        // and ModbusTcp are different kinds, so switching between them builds a new network port.
        if (!port_ || kind != kind_) {
            if (port_)
                port_->Close();
            port_ = kind == Kind::Memory   ? MakeMemoryPort()
                    : kind == Kind::Device ? MakeDevicePort()
                                           : MakeNetworkPort(network);
            kind_ = kind;
        }
        return port_->Open(settings);
    }
    void Close() override {
        if (port_)
            port_->Close();
    }
    bool IsOpen() const override { return port_ && port_->IsOpen(); }
    QString ErrorText() const override { return port_ ? port_->ErrorText() : QString(); }
    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds timeout) override {
        return port_ ? port_->Write(data, length, timeout) : -1;
    }
    std::size_t InQueue() override { return port_ ? port_->InQueue() : 0; }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        return port_ ? port_->Read(buffer, length) : 0;
    }
    void PurgeInput() override {
        if (port_)
            port_->PurgeInput();
    }
    void PurgeOutput() override {
        if (port_)
            port_->PurgeOutput();
    }
    bool WaitForInput(std::chrono::milliseconds timeout) override {
        if (!port_) {
            // With no inner port yet, the time still passes so a wait loop does not spin.
            std::this_thread::sleep_for(timeout);
            return false;
        }
        return port_->WaitForInput(timeout);
    }
    bool Gone() const override { return port_ && port_->Gone(); }
    bool LineError() override { return port_ && port_->LineError(); }
    QByteArray TakeSentWire() override { return port_ ? port_->TakeSentWire() : QByteArray(); }
    QByteArray TakeReceivedWire() override {
        return port_ ? port_->TakeReceivedWire() : QByteArray();
    }

private:
    enum class Kind { Device, Memory, RtuOverTcp, ModbusTcp };
    std::unique_ptr<SerialPort> port_;
    // Read only once port_ exists: before the first Open, the missing port_ forces a new one
    // whatever this holds.
    Kind kind_ = Kind::Device;
};

}  // namespace

std::unique_ptr<SerialPort> MakeSystemSerialPort() {
    return std::make_unique<PortByName>();
}

}  // namespace kelvra
