#pragma once

// The poll the window's link drives: one unit's poll sequence, or the round
// of several units on the line, chosen before each run.

#include "link/PollSequence.h"

namespace kelvra {

// Hands every call on to the poll it is set to. Set only while the link is
// closed: the link's thread calls it during a run.
class SwitchedPoll final : public LinkPoll {
public:
    explicit SwitchedPoll(LinkPoll& poll) : poll_(&poll) {}
    void Use(LinkPoll& poll) { poll_ = &poll; }

    ModbusFrame StartCycle() override { return poll_->StartCycle(); }
    PollStep OnAnswer(const std::uint8_t* answer, std::size_t count, std::uint32_t bytesReceived,
                      const QDateTime& stamp) override {
        return poll_->OnAnswer(answer, count, bytesReceived, stamp);
    }
    ModbusFrame OnSilence(const QDateTime& stamp) override { return poll_->OnSilence(stamp); }

private:
    LinkPoll* poll_;
};

}  // namespace kelvra
