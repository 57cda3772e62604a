#include "link/AnswerEnd.h"

#include <algorithm>
#include <thread>

#include "link/ModbusFrame.h"

namespace kelvra {

namespace {
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Address, function code and (for a read answer) the byte count: enough to
// know the length of every answer the host asks for.
constexpr std::size_t kHeaderBytes = 3;
constexpr milliseconds kLeastQuiet{20};
}  // namespace

CollectedAnswer FixedWaitEnd::Collect(AnswerSource& source, std::uint8_t* buffer,
                                      std::size_t capacity) const {
    if (!source.Pause(wait_))
        return {0, 0, true};
    const std::size_t queued = source.InQueue();
    if (queued == 0)
        return {};
    const std::size_t placed = source.Read(buffer, std::min(queued, capacity));
    return {queued, placed, false};
}

std::size_t ModbusAnswerLength(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2)
        return 0;
    switch (bytes[1]) {
        case kFunctionReadHolding:
            return size < kHeaderBytes ? 0 : 5 + std::size_t{bytes[2]};
        case kFunctionWriteMultiple:
            return 8;
        case kFunctionReadHolding | kExceptionBit:
        case kFunctionWriteMultiple | kExceptionBit:
            return 5;
        default:
            return 0;
    }
}

AnswerLengthRule FixedAnswerLength(std::size_t length) {
    return [length](const std::uint8_t*, std::size_t) { return length; };
}

CollectedAnswer AnnouncedLengthEnd::Collect(AnswerSource& source, std::uint8_t* buffer,
                                            std::size_t capacity) const {
    const std::size_t cap = std::min(capacity, limit_);
    std::size_t placed = 0;
    std::size_t unread = 0;  // bytes the port would not hand over
    for (;;) {
        // Read no further than the header until the length is known, then no
        // further than the length: what follows belongs to no answer.
        const std::size_t announced = rule_(buffer, placed);
        const std::size_t end = announced > 0           ? std::min(announced, cap)
                                : placed < kHeaderBytes ? std::min(kHeaderBytes, cap)
                                                        : cap;
        if (placed >= end && (announced > 0 || end == cap))
            break;
        const std::size_t queued = source.InQueue();
        if (queued > 0) {
            const std::size_t got = source.Read(buffer + placed, std::min(queued, end - placed));
            if (got == 0) {
                // The port refused to read (a line error): the bytes came but
                // are not in the buffer, as with the fixed wait.
                unread = queued;
                break;
            }
            placed += got;
            continue;
        }
        if (!source.WaitForInput(quiet_))
            break;  // silence after the last byte: the answer stopped short
    }
    return {placed + unread, placed, false};
}

nanoseconds CharacterTime(std::int32_t baud, Parity parity) {
    const std::int64_t bits = parity == Parity::None ? 10 : 11;
    return nanoseconds{bits * 1'000'000'000 / std::max<std::int32_t>(baud, 1)};
}

microseconds InterFrameGapOf(std::int32_t baud, Parity parity) {
    return std::chrono::duration_cast<microseconds>(CharacterTime(baud, parity) * 7 / 2);
}

microseconds ModbusFrameGap(std::int32_t baud, Parity parity) {
    constexpr microseconds kFixedGap{1750};
    return baud > 19200 ? kFixedGap : InterFrameGapOf(baud, parity);
}

milliseconds QuietAfterAnswer(std::int32_t baud, Parity parity) {
    const auto gap = std::chrono::ceil<milliseconds>(InterFrameGapOf(baud, parity));
    return std::max(gap, kLeastQuiet);
}

std::unique_ptr<AnswerEnd> FastAnswerEnd(std::int32_t baud, Parity parity,
                                         milliseconds quietOverride, AnswerLengthRule rule,
                                         std::size_t limit) {
    const milliseconds quiet =
        quietOverride.count() >= 0 ? quietOverride : QuietAfterAnswer(baud, parity);
    return std::make_unique<AnnouncedLengthEnd>(quiet, InterFrameGapOf(baud, parity),
                                                std::move(rule), limit);
}

QByteArray ReadQueued(AnswerSource& source) {
    QByteArray bytes(static_cast<qsizetype>(source.InQueue()), '\0');
    bytes.resize(static_cast<qsizetype>(
        source.Read(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
    return bytes;
}

void KeepGap(std::chrono::steady_clock::time_point lastByte, microseconds gap) {
    if (gap.count() > 0)
        std::this_thread::sleep_until(lastByte + gap);
}

}  // namespace kelvra
