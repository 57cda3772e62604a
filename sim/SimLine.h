#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvra::sim {

// The simulated unit's end of its line: a pseudo-terminal or serial device
// (Linux), or an in-process line that a host opens by its port name (every
// platform). The transport's one thread reads, writes and waits on it.
class SimLine {
public:
    virtual ~SimLine() = default;

    enum class Ready { Bytes, NoHost, Nothing, Failed };
    // Waits until the host has sent something, up to `timeout` or until
    // Wake(). NoHost: no host holds the line (wait before trying again).
    virtual Ready Wait(std::chrono::milliseconds timeout) = 0;
    // Appends what the host has sent to `into`, not waiting; the number of
    // bytes appended.
    virtual std::size_t Read(std::vector<std::uint8_t>& into) = 0;
    // Puts all the bytes on the line; false when the line is gone or
    // `stopping` was set meanwhile.
    virtual bool Write(const std::uint8_t* data, std::size_t length,
                       const std::atomic<bool>& stopping) = 0;
    // Ends a Wait() at once, from another thread.
    virtual void Wake() = 0;
    // The unit's answer to the last request is all on the line, or it gave
    // none: a line that frames answers (a Modbus TCP gateway) sends or
    // forgets it now.
    virtual void EndOfAnswer() {}
    virtual void NoAnswer() {}
    // The last `count` requests read from the line were dropped unanswered
    // (they came while the unit was busy answering): a line that keeps
    // something of each request (a gateway's transaction ids) forgets it.
    virtual void DroppedRequests(std::size_t /*count*/) {}
};

struct OpenedLine {
    std::unique_ptr<SimLine> line;
    std::string hostPath;  // what the host opens
    std::string error;     // when no line could be opened
};

// A pseudo-terminal pair (device empty) or the serial device given, at
// `baud` and `parity` ('N', 'E', 'O'); a symbolic link at `linkPath` names
// the pseudo-terminal while the line is open. Linux only; elsewhere the
// error says so.
OpenedLine OpenSystemLine(const std::string& device, int baud, char parity,
                          const std::string& linkPath);

// A TCP listener on `address` (IPv4), `listen` being "tcp:PORT" (RTU over
// TCP) or "modbus-tcp:PORT" (a Modbus TCP gateway); port 0 takes a free one.
// The host path is "tcp://ADDRESS:PORT" or "modbus-tcp://ADDRESS:PORT".
// Linux only; elsewhere the error says so.
OpenedLine OpenTcpLine(const std::string& listen, const std::string& address);

// An in-process line published under the port name `portName`
// ("sim://NAME"); the line goes away with the returned SimLine.
OpenedLine OpenMemoryLine(const std::string& portName);

}  // namespace kelvra::sim
