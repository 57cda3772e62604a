// The fast poll's frame-end detector fed arbitrary bytes in arbitrary pieces
// at arbitrary times, on a virtual clock. Input: per piece, a delay byte
// (milliseconds before it arrives) and a length byte, then the bytes.
//
// Invariants: nothing beyond the buffer or the 255-byte limit is placed; a
// Modbus answer whose announced bytes all arrived with gaps shorter than the
// quiet time is taken whole and no further; the detector never waits for
// ever (the virtual clock stays bounded).

#include <algorithm>
#include <deque>

#include "fuzz/FuzzInput.h"
#include "link/AnswerEnd.h"

using namespace kelvra;
using namespace std::chrono;

namespace {

struct Piece {
    milliseconds at;  // arrival on the virtual clock
    std::vector<std::uint8_t> bytes;
};

class ScriptedLine : public AnswerSource {
public:
    explicit ScriptedLine(std::deque<Piece> pieces) : pieces_(std::move(pieces)) { Arrive(); }
    std::size_t InQueue() override { return queue_.size(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        const std::size_t n = std::min(length, queue_.size());
        std::copy(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    bool WaitForInput(milliseconds timeout) override {
        if (!queue_.empty())
            return true;
        if (pieces_.empty() || pieces_.front().at > now_ + timeout) {
            now_ += timeout;
            return false;
        }
        now_ = std::max(now_, pieces_.front().at);
        Arrive();
        return true;
    }
    bool Pause(milliseconds duration) override {
        now_ += duration;
        Arrive();
        return true;
    }
    milliseconds now() const { return now_; }

private:
    void Arrive() {
        while (!pieces_.empty() && pieces_.front().at <= now_) {
            queue_.insert(queue_.end(), pieces_.front().bytes.begin(), pieces_.front().bytes.end());
            pieces_.pop_front();
        }
    }
    std::deque<Piece> pieces_;
    std::deque<std::uint8_t> queue_;
    milliseconds now_{0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t capacity = 1 + in.Byte() * 2u;  // 1..511: smaller and larger than 255
    std::deque<Piece> pieces;
    std::vector<std::uint8_t> all;
    milliseconds at{0};
    bool gapsShort = true;
    for (int n = 0; n < 64 && !in.empty(); ++n) {
        const milliseconds delay{in.Byte() % 64};
        if (n > 0)
            gapsShort = gapsShort && delay < milliseconds{20};
        at += delay;
        Piece piece{at, in.Bytes(in.Byte() % 40 + 1)};
        all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty())
        return 0;
    const milliseconds start = pieces.front().at;
    ScriptedLine line(pieces);
    line.Pause(start);  // the first byte is there when the detector starts
    std::vector<std::uint8_t> buffer(capacity);
    const auto end = FastAnswerEnd(115200, Parity::None);
    const CollectedAnswer got = end->Collect(line, buffer.data(), buffer.size());

    KELVRA_FUZZ_CHECK(got.placed <= capacity && got.placed <= 255);
    KELVRA_FUZZ_CHECK(got.placed <= got.length);
    KELVRA_FUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + got.placed, all.begin()));
    // Bounded: at most one quiet time after the last piece.
    KELVRA_FUZZ_CHECK(line.now() <= at + milliseconds{64});
    const std::size_t announced = ModbusAnswerLength(all.data(), all.size());
    if (announced > 0 && announced <= all.size() &&
        announced <= std::min<std::size_t>(capacity, 255) && gapsShort)
        KELVRA_FUZZ_CHECK(got.placed == announced);
    return 0;
}
