#pragma once

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "link/LinkEvents.h"
#include "link/PollSequence.h"
#include "link/RegisterImages.h"

namespace kelvra {

// How one unit's answers went since the run started, by result. Written by
// the link's thread, read by whoever reports them.
struct AnswerCounts {
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> exception{0};
    std::atomic<std::uint64_t> crcError{0};
    std::atomic<std::uint64_t> noAnswer{0};
    std::atomic<std::uint64_t> badAnswer{0};  // too long or too short for the request

    std::uint64_t Errors() const { return crcError + noAnswer + badAnswer + exception; }
};

// One unit on a line shared with others: its own register images, poll
// options (its address), poll sequence and answer counts.
class PolledUnit {
public:
    PolledUnit(int address, LinkReporter& reporter);

    int address() const { return address_; }
    RegisterImages images;
    PollOptions options;
    PollSequence sequence;
    AnswerCounts answers;

    // How the unit's last turn ended: in silence (no answer to a request),
    // or with every block of the monitoring area accepted. Read once the
    // link's cycle is done.
    bool LastSilent() const { return lastSilent_; }
    bool LastGood() const { return !lastSilent_ && sequence.MonitorGood(); }
    // When the unit's last turn ended (its last answer, or the silence that
    // ended it): the time of its data, which the other units' turns after
    // it do not make later. Read once the link's cycle is done.
    QDateTime TurnEnded() const { return QDateTime::fromMSecsSinceEpoch(turnEndedMs_.load()); }
    std::chrono::steady_clock::time_point TurnEndedSteady() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(turnEndedSteady_.load()));
    }
    // A paused unit sits out the rounds (a client is updating its firmware
    // through the monitor): its turn is skipped, nothing of it is counted.
    // Set only between cycles.
    void SetPaused(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }

private:
    friend class UnitRound;
    int address_;
    std::atomic<bool> lastSilent_{false};
    std::atomic<bool> paused_{false};
    std::atomic<qint64> turnEndedMs_{0};
    std::atomic<std::chrono::steady_clock::rep> turnEndedSteady_{0};
    void MarkTurnEnded() {
        turnEndedMs_ = QDateTime::currentMSecsSinceEpoch();
        turnEndedSteady_ = std::chrono::steady_clock::now().time_since_epoch().count();
    }
};

// Several units on one line, polled one after another in each cycle by the
// one link thread: each unit's poll sequence runs its cycle in turn, and the
// link's cycle ends after the last unit's turn. A unit that stays silent ends
// its own turn after the link's silence limit, and the next unit's turn
// starts at once, so it holds up the others no longer than that. A paused
// unit has no turn; with every unit paused a cycle sends nothing.
class UnitRound final : public LinkPoll {
public:
    // `reporterOf` gives each unit the reporter its sequence reports to.
    UnitRound(const std::vector<int>& addresses,
              const std::function<LinkReporter&(int address)>& reporterOf);

    const std::vector<std::unique_ptr<PolledUnit>>& units() const { return units_; }

    ModbusFrame StartCycle() override;
    PollStep OnAnswer(const std::uint8_t* answer, std::size_t count, std::uint32_t bytesReceived,
                      const QDateTime& stamp) override;
    // Outside a cycle (the port away, or the link reporting an unbroken
    // silence again) no request is out: every unit's turn counts as silent,
    // and no answer is counted.
    ModbusFrame OnSilence(const QDateTime& stamp) override;

private:
    // The first unit from `from` on that is not paused; units_.size() when none.
    std::size_t NextPolled(std::size_t from) const;

    std::vector<std::unique_ptr<PolledUnit>> units_;
    std::size_t current_ = 0;  // whose turn it is; I/O thread only
    bool active_ = false;      // a cycle is under way
};

}  // namespace kelvra
