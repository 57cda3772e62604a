#pragma once

#include <QByteArray>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "port/SerialPort.h"

namespace kelvra {

// Where an answer ends. Once the first byte of an answer has arrived, a
// policy decides when the rest is in and takes it into the receive buffer.
// The monitoring link and the blocking exchanges both ask one; what happens
// with the bytes afterwards (validation, outcomes, texts, counters) does not
// depend on which policy ran.

// What a policy reads from: the port of the link or of the exchange.
class AnswerSource {
public:
    virtual ~AnswerSource() = default;
    // Bytes waiting to be read, without waiting for more.
    virtual std::size_t InQueue() = 0;
    // Reads up to `length` of the waiting bytes; returns the number read.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t length) = 0;
    // Waits at most `timeout` for a byte; true when one is waiting.
    virtual bool WaitForInput(std::chrono::milliseconds timeout) = 0;
    // Lets `duration` pass; false when the wait was cut short (the link closes).
    virtual bool Pause(std::chrono::milliseconds duration) = 0;
};

// Whatever the source holds, read without waiting: bytes about to be purged,
// so the record of the line still shows them.
QByteArray ReadQueued(AnswerSource& source);

struct CollectedAnswer {
    // The answer's length as the policy judged it: the number the caller
    // reports and counts as received.
    std::size_t length = 0;
    // Of those, the bytes placed in the buffer (never more than its capacity;
    // none of those the port would not hand over after a line error).
    std::size_t placed = 0;
    // The wait was cut short; nothing was read.
    bool aborted = false;
};

class AnswerEnd {
public:
    virtual ~AnswerEnd() = default;
    // Takes the answer whose first byte is waiting in `source` into
    // buffer[0 .. capacity).
    virtual CollectedAnswer Collect(AnswerSource& source, std::uint8_t* buffer,
                                    std::size_t capacity) const = 0;
    // The silence to keep on the line after an answer's last byte before the
    // next request goes out; zero when the policy's own waits keep it anyway.
    virtual std::chrono::microseconds InterFrameGap() const { return {}; }
};

// A fixed wait after the first byte, then everything that is queued in one
// read: the length is what was queued, even beyond the buffer (the caller's
// purge drops the rest).
class FixedWaitEnd final : public AnswerEnd {
public:
    explicit FixedWaitEnd(std::chrono::milliseconds wait) : wait_(wait) {}
    CollectedAnswer Collect(AnswerSource& source, std::uint8_t* buffer,
                            std::size_t capacity) const override;

private:
    std::chrono::milliseconds wait_;
};

// The length an answer announces from its first bytes; 0 while too few have
// arrived to tell, or when the answer does not announce one.
using AnswerLengthRule = std::function<std::size_t(const std::uint8_t* bytes, std::size_t size)>;

// The Modbus answers the host asks for: a read answer 3 + byte count + 2
// bytes, a write echo 8, an exception to either 5. Other function codes (the
// bootloader's) announce nothing here.
std::size_t ModbusAnswerLength(const std::uint8_t* bytes, std::size_t size);
// An answer of a known fixed length (a bootloader command's).
AnswerLengthRule FixedAnswerLength(std::size_t length);

// The answer ends as soon as the length it announces has arrived, or, when it
// stops short of that (or announces nothing), after `quiet` without a new
// byte; never beyond `limit` bytes.
class AnnouncedLengthEnd final : public AnswerEnd {
public:
    static constexpr std::size_t kLimit = 255;  // the link's receive buffer

    AnnouncedLengthEnd(std::chrono::milliseconds quiet, std::chrono::microseconds gap,
                       AnswerLengthRule rule = ModbusAnswerLength, std::size_t limit = kLimit)
        : quiet_(quiet), gap_(gap), rule_(std::move(rule)), limit_(limit) {}
    CollectedAnswer Collect(AnswerSource& source, std::uint8_t* buffer,
                            std::size_t capacity) const override;
    std::chrono::microseconds InterFrameGap() const override { return gap_; }

private:
    std::chrono::milliseconds quiet_;
    std::chrono::microseconds gap_;
    AnswerLengthRule rule_;
    std::size_t limit_;
};

// One character on the line: start bit, 8 data bits, the parity bit when
// there is one, stop bit. 86.8 us at 115200 baud 8N1, 1145.8 us at 9600 8E1.
std::chrono::nanoseconds CharacterTime(std::int32_t baud, Parity parity);
// 3.5 character times: the silence that separates Modbus RTU frames.
std::chrono::microseconds InterFrameGapOf(std::int32_t baud, Parity parity);
// The gap the Modbus serial line guide fixes between frames: 3.5 character
// times, but 1.75 ms at every rate above 19,200 baud. 3.6 ms at 9600 8N1,
// 1.75 ms at 115200.
std::chrono::microseconds ModbusFrameGap(std::int32_t baud, Parity parity);
// The silence that ends an answer cut short: 3.5 character times, but at
// least 20 ms, since USB converters deliver bytes in bursts some milliseconds
// apart and a gap of 0.3 ms (115200 baud) cannot be seen on a PC.
std::chrono::milliseconds QuietAfterAnswer(std::int32_t baud, Parity parity);

// The fast policy for a line: the quiet time and the gap of its baud rate
// and format, answers measured by `rule` up to `limit` bytes (the monitoring
// link's 255; a blocking exchange passes its larger receive buffer);
// `quietOverride` (when not negative) replaces the quiet time.
std::unique_ptr<AnswerEnd> FastAnswerEnd(
    std::int32_t baud, Parity parity,
    std::chrono::milliseconds quietOverride = std::chrono::milliseconds{-1},
    AnswerLengthRule rule = ModbusAnswerLength, std::size_t limit = AnnouncedLengthEnd::kLimit);

// Sleeps until `gap` has passed since `lastByte`.
void KeepGap(std::chrono::steady_clock::time_point lastByte, std::chrono::microseconds gap);

}  // namespace kelvra
