/*
 * Runs the poll sequences of several units one after another inside one link cycle. StartCycle
 * starts the first unit that is not paused. OnAnswer and OnSilence pass the event to the current
 * unit's sequence and count how it went. When that unit's turn ends, they start the next unpaused
 * unit and hand back its first request, so the link sees one long cycle. current_ and active_
 * carry the round from one call to the next.
 */
#include "link/UnitRound.h"

namespace kelvra {

PolledUnit::PolledUnit(int address, LinkReporter& reporter)
    : sequence(images, options, reporter), address_(address) {
    // The unit's poll options take its address, set here once at construction.
    options.address = address;
}

UnitRound::UnitRound(const std::vector<int>& addresses,
                     const std::function<LinkReporter&(int address)>& reporterOf) {
    for (int address : addresses)
        units_.push_back(std::make_unique<PolledUnit>(address, reporterOf(address)));
}

ModbusFrame UnitRound::StartCycle() {
    // A cycle started afresh (a replugged converter) begins with the first
    // unit again.
    current_ = NextPolled(0);
    // With every unit paused, NextPolled(0) returns units_.size(), so the cycle is inactive and
    // the empty frame sends nothing.
    active_ = current_ < units_.size();
    if (!active_)
        return {};
    // Clears last cycle's silent marks so only this cycle's turns decide LastSilent.
    for (auto& unit : units_)
        unit->lastSilent_ = false;
    return units_[current_]->sequence.StartCycle();
}

std::size_t UnitRound::NextPolled(std::size_t from) const {
    while (from < units_.size() && units_[from]->paused())
        ++from;
    return from;
}

PollStep UnitRound::OnAnswer(const std::uint8_t* answer, std::size_t count,
                             std::uint32_t bytesReceived, const QDateTime& stamp) {
    PolledUnit& unit = *units_[current_];
    PollStep step = unit.sequence.OnAnswer(answer, count, bytesReceived, stamp);
    // Too long, short and wrong-address answers all fall into the one badAnswer count.
    switch (step.outcome) {
        case ReadAnswerOutcome::Accepted:
            ++unit.answers.accepted;
            break;
        case ReadAnswerOutcome::Exception:
            ++unit.answers.exception;
            break;
        case ReadAnswerOutcome::CrcError:
            ++unit.answers.crcError;
            break;
        case ReadAnswerOutcome::TooLong:
        case ReadAnswerOutcome::Short:
        case ReadAnswerOutcome::OtherAddress:
            ++unit.answers.badAnswer;
            break;
    }
    if (step.cycleEnded)
        unit.MarkTurnEnded();
    // Example with units 0, 1 and 2, where 1 is paused: when unit 0 ends, NextPolled(1) returns 2.
    // cycleEnded is cleared and step.next becomes unit 2's first request. After unit 2,
    // NextPolled(3) returns 3, which equals the size, so the round ends.
    if (step.cycleEnded && NextPolled(current_ + 1) < units_.size()) {
        current_ = NextPolled(current_ + 1);
        step.cycleEnded = false;
        step.next = units_[current_]->sequence.StartCycle();
    } else if (step.cycleEnded) {
        active_ = false;
    }
    return step;
}

ModbusFrame UnitRound::OnSilence(const QDateTime& stamp) {
    // Inactive means no request is out, so no answer count is raised.
    if (!active_) {
        // No unit was asked (the port is away, or the link reports an
        // unbroken silence again): none has good data of this cycle.
        for (auto& unit : units_)
            unit->lastSilent_ = true;
        return {};
    }
    PolledUnit& unit = *units_[current_];
    unit.sequence.OnSilence(stamp);
    ++unit.answers.noAnswer;
    unit.lastSilent_ = true;
    // A silent turn still gets an end time, which becomes its unit's data time.
    unit.MarkTurnEnded();
    if (NextPolled(current_ + 1) < units_.size()) {
        current_ = NextPolled(current_ + 1);
        return units_[current_]->sequence.StartCycle();
    }
    active_ = false;
    return {};
}

}  // namespace kelvra
