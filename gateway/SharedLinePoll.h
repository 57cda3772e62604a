#pragma once

// The monitor's line shared with clients of its Modbus TCP server: the
// link's I/O thread drives this poll, which is the monitor's own round of the
// units, except that between rounds a cycle may carry one client request
// alone. One request is on the line at a time, as ever: a client's request
// is a cycle of its own, started by the monitor only while no cycle runs.

#include <mutex>
#include <optional>
#include <vector>

#include "link/PollSequence.h"

namespace kelvra {

class SharedLinePoll : public LinkPoll {
public:
    explicit SharedLinePoll(LinkPoll& round) : round_(round) {}

    // The next cycle sends `request` (an RTU frame with its CRC) alone and
    // ends with its answer or its silence. Set only while no cycle runs.
    void SetForeign(std::vector<std::uint8_t> request);
    // After such a cycle: the bytes of the answer as they came (nothing when
    // the line stayed silent). Clears the foreign request.
    std::optional<std::vector<std::uint8_t>> TakeForeignAnswer();

    ModbusFrame StartCycle() override;
    PollStep OnAnswer(const std::uint8_t* answer, std::size_t count, std::uint32_t bytesReceived,
                      const QDateTime& stamp) override;
    ModbusFrame OnSilence(const QDateTime& stamp) override;

private:
    LinkPoll& round_;
    std::mutex mutex_;
    std::vector<std::uint8_t> foreign_;  // the client request of the next cycle
    bool foreignCycle_ = false;          // the cycle under way is a client's
    std::optional<std::vector<std::uint8_t>> answer_;
};

}  // namespace kelvra
