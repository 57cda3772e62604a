/*
 * Wraps the monitor's own round, another LinkPoll, so that a client's RTU frame set with
 * SetForeign takes the whole next cycle. StartCycle decides whether the cycle is foreign, and
 * OnAnswer and OnSilence end such a cycle by storing or clearing the answer; otherwise every call
 * is passed to the round. The mutex guards the foreign request, the flag and the answer, which the
 * I/O thread and the thread setting and taking requests share.
 */
#include "gateway/SharedLinePoll.h"

namespace kelvra {

void SharedLinePoll::SetForeign(std::vector<std::uint8_t> request) {
    std::lock_guard<std::mutex> lock(mutex_);
    foreign_ = std::move(request);
    answer_.reset();
}

// Until this clears the request, every new cycle sends the same foreign request again.
std::optional<std::vector<std::uint8_t>> SharedLinePoll::TakeForeignAnswer() {
    std::lock_guard<std::mutex> lock(mutex_);
    foreign_.clear();
    return std::exchange(answer_, std::nullopt);
}

// The cycle's kind is fixed here, so OnAnswer and OnSilence route by it and not by foreign_.
ModbusFrame SharedLinePoll::StartCycle() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        foreignCycle_ = !foreign_.empty();
        if (foreignCycle_)
            return foreign_;
    }
    return round_.StartCycle();
}

PollStep SharedLinePoll::OnAnswer(const std::uint8_t* answer, std::size_t count,
                                  std::uint32_t bytesReceived, const QDateTime& stamp) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (foreignCycle_) {
            // Whatever came goes back to the client's side, which checks it;
            // the cycle ends with it.
            answer_ = std::vector<std::uint8_t>(answer, answer + count);
            PollStep step;
            step.cycleEnded = true;
            step.outcome = ReadAnswerOutcome::Accepted;
            return step;
        }
    }
    return round_.OnAnswer(answer, count, bytesReceived, stamp);
}

ModbusFrame SharedLinePoll::OnSilence(const QDateTime& stamp) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (foreignCycle_) {
            answer_.reset();
            return {};
        }
    }
    return round_.OnSilence(stamp);
}

}  // namespace kelvra
