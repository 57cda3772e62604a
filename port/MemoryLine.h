#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "port/SerialPort.h"

namespace kelvra {

// A serial line inside the process: the simulated unit holds one end, a
// host port opened by the line's name the other. It carries bytes both ways
// at once, as a pseudo-terminal does, so that the demo and the tests run the
// same link code on every platform without a device. Lines are found by
// their port name, "sim://NAME".
class MemoryLine {
public:
    static bool IsMemoryPortName(const QString& portName);

    // Makes a line under `portName` and publishes it; the unit's end is up
    // until Hangup(). A name already in use is taken over.
    static std::shared_ptr<MemoryLine> Publish(const QString& portName);
    // The published line of that name, or nothing.
    static std::shared_ptr<MemoryLine> Find(const QString& portName);

    ~MemoryLine();

    // The unit's end.
    // Waits until the host has sent something, the line is woken or
    // `timeout` passes; true when bytes wait.
    bool WaitFromHost(std::chrono::milliseconds timeout);
    // Takes what the host has sent, not waiting.
    std::vector<std::uint8_t> TakeFromHost();
    void SendToHost(const std::uint8_t* data, std::size_t length);
    bool HostAttached() const;
    // Ends a wait of the unit's end at once.
    void Wake();
    // The unit goes away: the host sees its port vanish, and the name is
    // free again.
    void Hangup();

    // The host's end (used by the port MakeMemoryPort() makes).
    bool Attach();  // false when the unit is gone or another host holds the line
    void Detach();
    bool Up() const;
    void SendToUnit(const std::uint8_t* data, std::size_t length);
    std::size_t HostQueued() const;
    std::size_t ReadToHost(std::uint8_t* buffer, std::size_t length);
    void PurgeToHost();
    // Waits until bytes wait for the host or the unit goes away.
    bool WaitForHost(std::chrono::milliseconds timeout);

private:
    explicit MemoryLine(QString name) : name_(std::move(name)) {}

    QString name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::uint8_t> toUnit_, toHost_;
    bool up_ = true;
    bool attached_ = false;
    bool woken_ = false;
};

// The host's port onto a MemoryLine, found by the name it is opened with.
std::unique_ptr<SerialPort> MakeMemoryPort();

}  // namespace kelvra
