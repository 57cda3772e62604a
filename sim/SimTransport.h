#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimLine.h"
#include "sim/SimulatedUnit.h"

namespace kelvra::sim {

// The port name of the demo's simulated unit, in the window and kelvra-cli.
inline constexpr const char* kDemoPort = "sim://demo";

// Puts a SimulatedUnit (or several, on a multi-drop line) on the far end of a
// serial line: a pseudo-terminal pair (the host opens the slave side, whose
// path slavePath() gives), a real serial device, or an in-process line that
// the host opens by its port name "sim://NAME" (on every platform). A thread reads requests,
// finds where each ends from its function code and length, lets the unit
// answer and writes the answer after the turnaround time. Like a unit on a half-duplex line, it
// takes in no request while it is still answering the last one (waiting out a late answer's delay
// or sending the pieces before the last): what the host sends meanwhile is recorded among the
// received frames but never answered.
class SimTransport {
public:
    struct Options {
        std::string device;  // empty: open a pseudo-terminal pair
        // "sim://NAME": answer on the in-process line of that port name
        // instead of a pseudo-terminal or device.
        std::string inProcess;
        // "tcp:PORT" or "modbus-tcp:PORT": listen for the host on TCP at
        // `listenAddress` (port 0: a free one; slavePath() then names it).
        std::string listen;
        std::string listenAddress = "127.0.0.1";
        int baud = 115200;           // for a real device and the pace
        char parity = 'N';           // 'N', 'E' or 'O', for a real device and the pace
        milliseconds turnaround{2};  // from the end of a request to the answer
        // Silence after which a half-received request is dropped, so the
        // reader finds the next request after garbage or a cut frame.
        milliseconds interCharTimeout{20};
        // Behave like a real line at `baud` with `parity` (10 or 11 bits a
        // character): answer no earlier than the request would have taken to
        // arrive, and send each answer one character time per character.
        bool pace = false;
        // When set, a symbolic link at this path names the pseudo-terminal
        // while the unit runs and is removed when it stops, so that a unit
        // started again comes back under the same name (as a USB converter
        // plugged in again does).
        std::string linkPath;
    };

    struct Received {
        milliseconds at;
        Bytes frame;
    };

    SimTransport(const UnitConfig& unit, const Options& options);
    // Several units on one multi-drop line, each with its own address and
    // battery model; each answers only the requests for its own address.
    SimTransport(const std::vector<UnitConfig>& units, const Options& options);
    ~SimTransport();
    SimTransport(const SimTransport&) = delete;
    SimTransport& operator=(const SimTransport&) = delete;

    // Opens the line and starts answering. False with errorText() on failure.
    bool Start();
    // Stops answering and closes our side of the line; the host then sees the
    // converter vanish. Safe to call twice.
    void Stop();
    bool running() const { return running_; }

    // The path the host connects to: the slave side of the pseudo-terminal,
    // the device given, or the in-process line's port name.
    const std::string& slavePath() const { return slavePath_; }
    // The name the host should open: the link path when one is given, else
    // slavePath().
    const std::string& portPath() const {
        return options_.linkPath.empty() ? slavePath_ : options_.linkPath;
    }
    const std::string& errorText() const { return error_; }

    // Runs f on the (first) unit under the transport's lock.
    template <typename F>
    auto WithUnit(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(units_.front());
    }
    // Runs f on unit `index` (in the order given) under the transport's lock.
    template <typename F>
    auto WithUnitAt(std::size_t index, F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(units_.at(index));
    }
    std::size_t unitCount() const { return units_.size(); }

    // Every complete frame received so far (whatever its address or CRC).
    std::vector<Received> received() const;
    void ClearReceived();
    // Waits until at least `count` frames have arrived, up to `timeout`.
    bool WaitForReceived(std::size_t count, milliseconds timeout) const;

    // Frames the host sent while the unit was still answering, not taken.
    int ignoredWhileBusy() const { return ignoredWhileBusy_; }

    // Called on the transport thread after each answered request.
    void SetTrace(std::function<void(const Bytes& request, const Reply& reply)> trace);

private:
    void Run();
    bool Sleep(milliseconds duration);  // false when stopped meanwhile
    // Answers a request whose first byte came at `firstByte`.
    void Process(const Bytes& frame, std::chrono::steady_clock::time_point firstByte);
    // Reads and drops what the host sent while the unit was busy answering.
    void DropWhileBusy();
    // Puts bytes on the line; paced, the last one leaves when all of them
    // would have been carried since `start`. False when stopped or gone.
    bool Send(const Bytes& bytes, std::chrono::steady_clock::time_point start);
    bool SleepUntil(std::chrono::steady_clock::time_point until);  // false when stopped
    std::chrono::nanoseconds Character() const;  // one character on the paced line
    milliseconds Now() const;

    Options options_;
    std::vector<SimulatedUnit> units_;
    std::unique_ptr<SimLine> line_;
    std::string slavePath_;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> ignoredWhileBusy_{0};
    std::chrono::steady_clock::time_point started_;

    mutable std::mutex mutex_;  // guards units_, received_ and trace_
    mutable std::condition_variable changed_;
    std::vector<Received> received_;
    std::function<void(const Bytes&, const Reply&)> trace_;
};

// The length of the request that starts `buffer`, from its function code:
// 0 while too few bytes have arrived to tell, -1 for an unknown function.
int ExpectedRequestLength(const std::uint8_t* buffer, std::size_t size);

}  // namespace kelvra::sim
