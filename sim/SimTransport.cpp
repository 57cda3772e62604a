/*
 * Runs one or more simulated units behind a SimLine on a thread of its own. Start opens the line
 * and launches Run, which gathers bytes into a buffer and cuts requests out by function code,
 * length and CRC. Each request goes to Process, which lets every unit handle it and writes the
 * chosen answer through Send, paced or not. Before the answer's last piece, DropWhileBusy drains
 * and records what arrived meanwhile. The units, the received log and the trace are shared with
 * other threads under mutex_, and changed_ wakes both log waiters and sleeps that Stop must cut
 * short.
 */
#include "sim/SimTransport.h"

#include <algorithm>

#include "link/AnswerEnd.h"
#include "link/Crc16.h"

namespace kelvra::sim {

namespace {

// More than any request can hold: what piles up beyond this is garbage.
constexpr std::size_t kMaxPending = 1024;

}  // namespace

// The switch reads the function code at b[1]. Holding registers give 8 bytes: address, function,
// start and quantity of two bytes each, and the CRC. For 0x10 with b[6] = 4 the length is 9 + 4 =
// 13. A result of 0 means "wait for more", and -1 means "no known request starts here".
int ExpectedRequestLength(const std::uint8_t* b, std::size_t size) {
    if (size < 2)
        return 0;
    switch (b[1]) {
        case 0x03:  // read holding registers
            return 8;
        case 0x10:  // write multiple registers: byte count at offset 6
        case 0x21:  // bootloader packet: data length at offset 6
            return size < 7 ? 0 : 9 + b[6];
        case 0x20:  // bootloader erase
        case 0x30:  // bootloader init
        case 0x31:  // bootloader restart
            return 5;
        default:
            // Callers treat -1 like a failed CRC: their scans move one byte on and try again.
            return -1;
    }
}

SimTransport::SimTransport(const UnitConfig& unit, const Options& options)
    : options_(options), units_{SimulatedUnit(unit)} {}

SimTransport::SimTransport(const std::vector<UnitConfig>& units, const Options& options)
    : options_(options) {
    units_.reserve(units.size());
    for (const UnitConfig& unit : units)
        units_.emplace_back(unit);
    // A unit always exists, so units_.front() in WithUnit has an element even for an empty list.
    if (units_.empty())
        units_.emplace_back(UnitConfig{});
}

SimTransport::~SimTransport() {
    Stop();
}

bool SimTransport::Start() {
    if (running_)
        return true;
    // inProcess wins over listen, which wins over a device or pseudo-terminal.
    OpenedLine opened =
        !options_.inProcess.empty() ? OpenMemoryLine(options_.inProcess)
        : !options_.listen.empty()
            ? OpenTcpLine(options_.listen, options_.listenAddress)
            : OpenSystemLine(options_.device, options_.baud, options_.parity, options_.linkPath);
    if (!opened.line) {
        error_ = opened.error;
        return false;
    }
    line_ = std::move(opened.line);
    slavePath_ = opened.hostPath;
    started_ = std::chrono::steady_clock::now();
    stopping_ = false;
    running_ = true;
    // The thread starts only after line_ and started_ are set, because Run and Now read them
    // without the lock.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void SimTransport::Stop() {
    stopping_ = true;
    if (line_)
        line_->Wake();
    {
        // Notifying under the lock closes the gap between a sleeper's stopping_ check and its
        // wait, so the wake-up cannot be missed.
        std::lock_guard<std::mutex> lock(mutex_);
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
    running_ = false;
    // The reset comes after the join, since the thread uses line_ until it ends. A second Stop
    // finds no joinable thread and a null line.
    line_.reset();  // closes the line (and removes the link path)
}

milliseconds SimTransport::Now() const {
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_);
}

// A zero or negative duration returns at once with the current stop state.
bool SimTransport::Sleep(milliseconds duration) {
    if (duration.count() <= 0)
        return !stopping_;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, duration, [this] { return stopping_.load(); });
    return !stopping_;
}

std::vector<SimTransport::Received> SimTransport::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void SimTransport::ClearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

bool SimTransport::WaitForReceived(std::size_t count, milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void SimTransport::SetTrace(std::function<void(const Bytes&, const Reply&)> trace) {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_ = std::move(trace);
}

std::chrono::nanoseconds SimTransport::Character() const {
    return CharacterTime(options_.baud, options_.parity == 'E'   ? Parity::Even
                                        : options_.parity == 'O' ? Parity::Odd
                                                                 : Parity::None);
}

bool SimTransport::SleepUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, until, [this] { return stopping_.load(); });
    return !stopping_;
}

// When paced, the bytes due are those a character time has carried since start. For example, with
// a 100 µs character, 350 µs after start three bytes are due, and they go out in one Write.
bool SimTransport::Send(const Bytes& bytes, std::chrono::steady_clock::time_point start) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::nanoseconds character = Character();
    // Paced, no wake-up comes sooner than this after the last: the bytes go
    // out in small bursts, as a USB converter delivers them.
    constexpr std::chrono::microseconds kLeastSleep{500};
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t due = bytes.size();
        if (options_.pace) {
            const Clock::time_point now = Clock::now();
            due = std::min<std::size_t>(
                bytes.size(),
                now < start ? 0 : static_cast<std::size_t>((now - start) / character));
            // Nothing new is due yet, so the sleep lasts until the next byte is due, at least
            // kLeastSleep away, and no later than the moment every byte is due.
            if (due <= done) {
                const Clock::time_point next = start + character * static_cast<long>(done + 1);
                const Clock::time_point last = start + character * static_cast<long>(bytes.size());
                if (!SleepUntil(std::min(std::max(next, now + kLeastSleep), last)))
                    return false;
                continue;
            }
        }
        if (done < due) {
            if (!line_->Write(bytes.data() + done, due - done, stopping_))
                return false;
            done = due;
        }
    }
    return true;
}

// The request is logged and handled under the lock, but the answer is written without it, so
// readers of received() are not held for the answer's duration.
void SimTransport::Process(const Bytes& frame, std::chrono::steady_clock::time_point firstByte) {
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const milliseconds now = Now();
        received_.push_back({now, frame});
        // Every unit hears the request; only the one it is addressed to
        // answers (the others' models and clocks run on all the same).
        for (SimulatedUnit& unit : units_) {
            // Every unit handles every request; the first non-silent reply in unit order is the
            // one sent.
            Reply answer = unit.handle(frame, now);
            if (!answer.silent() && reply.silent())
                reply = std::move(answer);
        }
        // The trace runs under mutex_ for every request, with a silent reply when no unit
        // answered.
        if (trace_)
            trace_(frame, reply);
        changed_.notify_all();
    }
    if (reply.silent()) {
        line_->NoAnswer();
        return;
    }
    // Unpaced, only the first piece waits for the turnaround; each later piece waits just its own
    // delay.
    if (!options_.pace) {
        milliseconds wait = options_.turnaround;
        for (const ReplyPiece& piece : reply.pieces) {
            if (!Sleep(wait + piece.delay))
                return;
            // The drain happens after the last piece's wait, so everything the host sent during
            // the answer's delays is taken off and not parsed as new requests.
            if (&piece == &reply.pieces.back())
                DropWhileBusy();
            if (!Send(piece.bytes, {}))
                return;
            wait = milliseconds{0};
        }
        line_->EndOfAnswer();
        return;
    }
    // On a real line the request ends when its last character has arrived;
    // each piece of the answer starts after the turnaround (or its own delay)
    // and takes its characters' time.
    using Clock = std::chrono::steady_clock;
    const std::chrono::nanoseconds character = Character();
    // The request ends when its last character would have arrived. For example, 8 bytes at 100 µs
    // from firstByte end 800 µs later; with a 2 ms turnaround, the first piece starts 2.8 ms after
    // firstByte.
    Clock::time_point end =
        std::max(Clock::now(), firstByte + character * static_cast<long>(frame.size()));
    milliseconds wait = options_.turnaround;
    for (const ReplyPiece& piece : reply.pieces) {
        const Clock::time_point start = end + wait + piece.delay;
        if (&piece == &reply.pieces.back()) {
            if (!SleepUntil(start))
                return;
            DropWhileBusy();
        }
        if (!Send(piece.bytes, start))
            return;
        // The next piece's delay counts from when this one's characters would have finished.
        end = start + character * static_cast<long>(piece.bytes.size());
        wait = milliseconds{0};
    }
    line_->EndOfAnswer();
}

void SimTransport::DropWhileBusy() {
    Bytes got;
    // Read is called until it returns nothing, so a host that is still sending at that moment is
    // drained too.
    while (line_->Read(got) > 0) {
    }
    if (got.empty())
        return;
    std::size_t dropped = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const milliseconds now = Now();
    // Only complete frames with a good CRC count as dropped requests; the bytes between them are
    // skipped one at a time and not recorded.
    for (std::size_t at = 0; at < got.size();) {
        const int expected = ExpectedRequestLength(got.data() + at, got.size() - at);
        if (expected > 0 && got.size() - at >= static_cast<std::size_t>(expected) &&
            CheckCrc16(got.data() + at, static_cast<std::size_t>(expected))) {
            const auto first = got.begin() + static_cast<std::ptrdiff_t>(at);
            received_.push_back({now, Bytes(first, first + expected)});
            ++ignoredWhileBusy_;
            ++dropped;
            at += static_cast<std::size_t>(expected);
        } else {
            ++at;
        }
    }
    // The count is passed even when zero, so a gateway line keeps its transaction ids in step with
    // the requests it unwrapped.
    line_->DroppedRequests(dropped);
    changed_.notify_all();
}

// The buffer holds bytes not yet matched to a request. firstByte is when its oldest bytes arrived,
// and lastByte is when the last read arrived; quiet-time cut-off and pacing are derived from these
// two.
void SimTransport::Run() {
    Bytes buffer;
    auto lastByte = std::chrono::steady_clock::now();
    auto firstByte = lastByte;  // of what the buffer holds
    while (!stopping_) {
        const SimLine::Ready ready =
            line_->Wait(buffer.empty() ? milliseconds{1000} : options_.interCharTimeout);
        if (stopping_ || ready == SimLine::Ready::Failed)
            break;
        if (ready == SimLine::Ready::Bytes) {
            const bool wasEmpty = buffer.empty();
            if (line_->Read(buffer) > 0) {
                lastByte = std::chrono::steady_clock::now();
                if (wasEmpty)
                    firstByte = lastByte;
            }
        } else if (ready == SimLine::Ready::NoHost) {
            // No host has the line open; wait without spinning.
            Sleep(milliseconds{50});
            continue;
        }

        // Take every complete request with a good CRC off the buffer, sliding
        // over whatever garbage stands in front of it.
        bool found = true;
        while (found && !buffer.empty()) {
            found = false;
            // Each pass rescans from the start and takes the first valid frame. Bytes in front of
            // it are erased with it as garbage.
            for (std::size_t at = 0; at < buffer.size(); ++at) {
                const int expected = ExpectedRequestLength(buffer.data() + at, buffer.size() - at);
                if (expected > 0 && buffer.size() - at >= static_cast<std::size_t>(expected) &&
                    CheckCrc16(buffer.data() + at, static_cast<std::size_t>(expected))) {
                    const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(at);
                    const Bytes frame(first, first + expected);
                    buffer.erase(buffer.begin(), first + expected);
                    Process(frame, firstByte);
                    // The remainder's start time is not known exactly, so the time of the last
                    // read stands for it.
                    firstByte = lastByte;
                    found = true;
                    break;
                }
            }
        }
        // Only the newest kMaxPending bytes are kept, so garbage cannot grow the buffer without
        // bound.
        if (buffer.size() > kMaxPending)
            buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(kMaxPending));
        const bool quiet = std::chrono::steady_clock::now() - lastByte >= options_.interCharTimeout;
        // After inter-character silence, the leftover goes to Process as one frame and is logged
        // even if no unit answers it.
        if (!buffer.empty() && quiet) {
            // The silence ends whatever is left: a request of a function we
            // cannot measure, a damaged request or garbage. The unit answers
            // it only if it makes sense to it.
            Process(buffer, firstByte);
            buffer.clear();
        }
    }
}

}  // namespace kelvra::sim
