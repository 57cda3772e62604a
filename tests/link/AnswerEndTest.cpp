// Where an answer ends, decided on a scripted line with its own clock: bytes
// arrive at given times, waits move the clock, nothing sleeps.

#include "link/AnswerEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "link/ModbusFrame.h"
#include "sim/SimulatedUnit.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

// Pieces of bytes that arrive at given times; the first byte is waiting at 0.
class ScriptedLine : public AnswerSource {
public:
    // A batch of bytes that becomes readable once the line's clock reaches `at`.
    struct Piece {
        milliseconds at;
        Bytes bytes;
    };
    explicit ScriptedLine(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

    // Moves due pieces into the queue first, so the count matches the clock's current time.
    std::size_t InQueue() override {
        Arrive();
        return queue_.size();
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        Arrive();
        // The bytes stay queued, so InQueue still counts them and left() reports them afterwards.
        if (lineError)
            return 0;
        const std::size_t n = std::min(length, queue_.size());
        std::copy_n(queue_.begin(), n, buffer);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    // When data arrives inside the timeout, the clock jumps only to its arrival time. Otherwise
    // the full timeout passes. For example, a wait of 20 ms at 0 with the next piece at 21 ms
    // leaves the clock at 20 ms and returns false.
    bool WaitForInput(milliseconds timeout) override {
        Arrive();
        if (!queue_.empty())
            return true;
        if (next_ < pieces_.size() && pieces_[next_].at <= now_ + timeout) {
            now_ = pieces_[next_].at;
            Arrive();
            return true;
        }
        now_ += timeout;
        return false;
    }
    // Returning false while `closing` is how a wait is cut off; FixedWaitEnd reports that as
    // aborted.
    bool Pause(milliseconds duration) override {
        now_ += duration;
        return !closing;
    }
    // A port with a line error pending hands over nothing.
    bool lineError = false;

    milliseconds now() const { return now_; }
    std::size_t left() {
        // Half of max lets every remaining piece arrive while leaving room to add a timeout
        // without overflow.
        now_ = milliseconds::max() / 2;  // let everything arrive
        return InQueue();
    }
    bool closing = false;

private:
    // Stops at the first piece not yet due, so pieces must be listed in time order.
    void Arrive() {
        for (; next_ < pieces_.size() && pieces_[next_].at <= now_; ++next_)
            queue_.insert(queue_.end(), pieces_[next_].bytes.begin(), pieces_[next_].bytes.end());
    }
    std::vector<Piece> pieces_;
    std::size_t next_ = 0;
    Bytes queue_;
    milliseconds now_{0};
};

// The unit's answer to a read of `count` registers from 0.
Bytes ReadAnswerOf(std::uint16_t count) {
    sim::SimulatedUnit unit;
    // A read answer has 5 + 2 × count bytes: 5 registers give 15 and 125 give 255.
    return unit.handle(BuildReadRequest(238, 0, count), 0ms).bytes();
}

// Clamps only `to` to the buffer's end; `from` must be in range.
Bytes Part(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AnnouncedLengthEnd, EndsAtTheAnnouncedLengthOrAfterTheQuietTime) {
    const Bytes read5 = ReadAnswerOf(5);      // 15 bytes
    const Bytes read125 = ReadAnswerOf(125);  // 255 bytes
    const Bytes echo{238, 0x10, 0x68, 0x00, 0x00, 0x06, 0x9E, 0x5B};
    const Bytes exception{238, 0x83, 0x02, 0xB0, 0xF1};
    const Bytes garbage{0x55, 0x88, 0xBB};
    // Seven registers give 19 bytes, with a byte count of 14. The end follows the answer's own
    // byte count, not what was requested.
    Bytes overLong = ReadAnswerOf(7);  // 19 bytes, as if 5 were asked for
    Bytes claims255 = {238, 0x03, 255};
    // A byte count of 255 announces 260 bytes in all, more than the 255 the end will take.
    claims255.resize(260, 0x11);
    const Bytes bootInit{238, 0x30, 0x01, 0x5A, 0xC3};

    struct Case {
        const char* name;
        std::vector<ScriptedLine::Piece> line;
        std::size_t length;  // taken as the answer
        milliseconds ended;  // on the line's clock
        std::size_t left;    // still queued for the purge
    };
    // At 115200 baud the quiet time is 20 ms. Gaps of 19 ms join pieces, but 21 ms exceeds it: the
    // clock stops at 20 ms with 5 bytes taken and 10 left. A known length ends at the moment its
    // last byte arrives, at 9 ms or 38 ms, not after a further quiet period.
    const Case cases[] = {
        {"read answer, garbage behind it", {{0ms, Join(read5, garbage)}}, 15, 0ms, 3},
        {"longest read answer", {{0ms, read125}}, 255, 0ms, 0},
        {"write echo, next bytes behind it", {{0ms, Join(echo, garbage)}}, 8, 0ms, 3},
        {"exception", {{0ms, Join(exception, echo)}}, 5, 0ms, 8},
        {"byte count claims more than asked: read whole", {{0ms, overLong}}, 19, 0ms, 0},
        {"header in pieces",
         {{0ms, Part(read5, 0, 1)}, {5ms, Part(read5, 1, 2)}, {9ms, Part(read5, 2, 15)}},
         15,
         9ms,
         0},
        {"pieces with gaps under the quiet time are one answer",
         {{0ms, Part(read5, 0, 5)}, {19ms, Part(read5, 5, 10)}, {38ms, Part(read5, 10, 15)}},
         15,
         38ms,
         0},
        {"a gap over the quiet time ends it",
         {{0ms, Part(read5, 0, 5)}, {21ms, Part(read5, 5, 15)}},
         5,
         20ms,
         10},
        {"stops short of its length", {{0ms, Part(read5, 0, 10)}}, 10, 20ms, 0},
        {"a length beyond the buffer stops at 255", {{0ms, claims255}}, 255, 0ms, 5},
        {"no length announced: the quiet time ends it", {{0ms, bootInit}}, 5, 20ms, 0},
    };
    const std::unique_ptr<AnswerEnd> end = FastAnswerEnd(115200, Parity::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line(c.line);
        // Larger than any case's input, so placed always equals length here.
        std::array<std::uint8_t, 528> buffer{};
        const CollectedAnswer got = end->Collect(line, buffer.data(), buffer.size());
        EXPECT_EQ(got.length, c.length);
        EXPECT_EQ(got.placed, c.length);
        EXPECT_FALSE(got.aborted);
        EXPECT_EQ(line.now(), c.ended);
        Bytes all;
        for (const auto& piece : c.line)
            all = Join(all, piece.bytes);
        // The answer must be the first `length` bytes, in the order they arrived.
        EXPECT_TRUE(std::equal(
            buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.length), all.begin()));
        // Bytes behind the answer stay queued for the caller to purge.
        EXPECT_EQ(line.left(), c.left);
    }
}

TEST(AnnouncedLengthEnd, BootloaderAnswersByTheirCommandsLength) {
    // The erase answer (4 bytes) announces nothing itself; its command does.
    const Bytes erase{238, 0x20, 0x00, 0x01, 0xAA, 0xBB};
    // 20 ms quiet time, 300 µs gap, and a length fixed by the command rather than by the answer.
    // The sixth byte arrives at 3 ms, which ends the answer before the 0x55 at 4 ms.
    AnnouncedLengthEnd end(20ms, 300us, FixedAnswerLength(6));
    ScriptedLine line({{0ms, Part(erase, 0, 2)}, {3ms, Part(erase, 2, 6)}, {4ms, {0x55}}});
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(end.Collect(line, buffer.data(), buffer.size()).length, 6u);
    EXPECT_EQ(line.now(), 3ms);
    EXPECT_EQ(end.InterFrameGap(), 300us);
}

TEST(AnswerEnds, ALineErrorCountsTheBytesButReadsNone) {
    // As the fixed wait does: the answer's bytes arrived, none reached the
    // buffer, so the caller judges a cleared buffer (a CRC error).
    const Bytes read5 = ReadAnswerOf(5);
    const std::unique_ptr<AnswerEnd> fast = FastAnswerEnd(115200, Parity::None);
    const FixedWaitEnd fixed(32ms);
    // Both are cast to the common base so they fit in one initializer list.
    for (const AnswerEnd* end :
         {static_cast<const AnswerEnd*>(fast.get()), static_cast<const AnswerEnd*>(&fixed)}) {
        ScriptedLine line({{0ms, read5}});
        line.lineError = true;
        std::array<std::uint8_t, 528> buffer{};
        const CollectedAnswer got = end->Collect(line, buffer.data(), buffer.size());
        EXPECT_EQ(got.length, 15u);
        EXPECT_EQ(got.placed, 0u);
    }
}

TEST(FixedWaitEnd, WaitsThenTakesEverythingQueued) {
    const Bytes read125 = ReadAnswerOf(125);
    // The wait always runs its full 272 ms. Pieces at 0, 150 and 200 ms total 100 + 155 + 45 = 300
    // bytes. The piece at 300 ms arrives too late.
    FixedWaitEnd end(272ms);
    std::array<std::uint8_t, 255> buffer{};
    {
        // Split with gaps, garbage behind: all of it, counted even beyond the buffer.
        ScriptedLine line({{0ms, Part(read125, 0, 100)},
                           {150ms, Part(read125, 100, 255)},
                           {200ms, Bytes(45, 0x55)},
                           {300ms, {1, 2, 3}}});
        const CollectedAnswer got = end.Collect(line, buffer.data(), buffer.size());
        EXPECT_EQ(got.length, 300u);
        // Only the buffer's 255 bytes are copied, but length still counts all 300.
        EXPECT_EQ(got.placed, 255u);
        EXPECT_EQ(line.now(), 272ms);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), read125.begin()));
    }
    {
        ScriptedLine line({{0ms, {238}}});
        // With `closing` set, the first Pause returns false, so the collection stops as aborted.
        line.closing = true;
        EXPECT_TRUE(end.Collect(line, buffer.data(), buffer.size()).aborted);
    }
    EXPECT_EQ(end.InterFrameGap(), 0us) << "the fixed wait keeps the line quiet anyway";
}

// The gap is 3.5 characters, truncated to whole microseconds. At 115200 baud with no parity, 35
// bits take 303.8 µs, giving 303. With 11-bit characters at 1200 baud, 38.5 bits take 32083.3 µs.
// The quiet time rounds that up to 33 ms, above the 20 ms floor.
TEST(LineTimes, CharacterGapAndQuietTimeFollowTheBaudRateAndFormat) {
    struct Case {
        std::int32_t baud;
        Parity parity;
        std::chrono::microseconds gap;  // 3.5 characters of 10 or 11 bits
        milliseconds quiet;             // the gap, but at least 20 ms
    };
    for (const Case c :
         {Case{115200, Parity::None, 303us, 20ms}, Case{9600, Parity::None, 3645us, 20ms},
          Case{9600, Parity::Even, 4010us, 20ms}, Case{1200, Parity::Odd, 32083us, 33ms}}) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(InterFrameGapOf(c.baud, c.parity), c.gap);
        EXPECT_EQ(QuietAfterAnswer(c.baud, c.parity), c.quiet);
    }
}

}  // namespace
}  // namespace kelvra
