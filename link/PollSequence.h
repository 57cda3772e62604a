#pragma once

#include <QDateTime>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "link/LinkEvents.h"
#include "link/ModbusFrame.h"
#include "link/RegisterImages.h"

namespace kelvra {

// The switches the poll reads while it runs. The window keeps them in step
// with its controls; the poll reads them at the moment of each decision.
struct PollOptions {
    std::atomic<bool> readSettings{false};  // "Читать настройки"
    std::atomic<bool> readJournal{false};   // "Читать журнал"
    // Communication errors go into the data log: the data log is on and the
    // option "Сохранять информацию о ошибках связи" is set.
    std::atomic<bool> logErrors{false};
    std::atomic<int> address{238};  // the unit address, 0..255
};

// One step of a poll: the outcome of the answer just taken and what to send
// next.
struct PollStep {
    bool cycleEnded = false;
    // The answer was neither accepted nor an exception: what came may not
    // have been all of it, so the line is let go quiet before the next
    // request.
    bool refused = false;
    ModbusFrame next;  // the request to send; empty at the end of a cycle
    ReadAnswerOutcome outcome = ReadAnswerOutcome::CrcError;  // of the answer taken
};

// What the link's I/O thread drives: a state machine without I/O that names
// each request of a cycle and takes each answer or silence. One unit's poll
// sequence is one; several units on one line polled in turn are another.
class LinkPoll {
public:
    virtual ~LinkPoll() = default;
    // Starts a cycle and returns its first request.
    virtual ModbusFrame StartCycle() = 0;
    // An answer of `count` bytes arrived (at most 255 are looked at).
    virtual PollStep OnAnswer(const std::uint8_t* answer, std::size_t count,
                              std::uint32_t bytesReceived, const QDateTime& stamp) = 0;
    // The line stayed silent for the whole wait. Returns the request to send
    // next (another unit's turn), or an empty frame when the cycle has ended.
    virtual ModbusFrame OnSilence(const QDateTime& stamp) = 0;
};

// The monitoring poll cycle as a state machine without I/O: it says which
// request to send, checks each answer, stores its words into the register
// images and reports every outcome. The link's I/O thread drives it.
//
// Schedule: blocks 1..6 read the monitoring area 0..649; with "Читать
// настройки" blocks 7..9 read the three settings areas; with "Читать журнал"
// block 10 reads the journal 125 registers at a time and block 11 its last 72.
class PollSequence : public LinkPoll {
public:
    struct Block {
        int step;
        std::uint16_t start;
        std::uint16_t count;
        RegisterImages::Area area;
        std::size_t firstWord;
    };

    using StepResult = PollStep;

    PollSequence(RegisterImages& images, PollOptions& options, LinkReporter& reporter);

    // Starts a cycle at block 1 and returns its request.
    ModbusFrame StartCycle() override;

    // An answer of `count` bytes arrived (at most 255 are looked at).
    // `bytesReceived` is the run's total for the status bar; `stamp` the time
    // for a data-log error line.
    StepResult OnAnswer(const std::uint8_t* answer, std::size_t count, std::uint32_t bytesReceived,
                        const QDateTime& stamp) override;

    // The line stayed silent for the whole wait; the cycle ends (the frame
    // returned is empty).
    ModbusFrame OnSilence(const QDateTime& stamp) override;

    const Block& current() const { return block_; }

    // How the last cycle that ended went. A cycle is good when every block
    // of the monitoring area (blocks 1..6) was accepted: only then do the
    // displays show the unit's values of that moment. False while a cycle is
    // under way, after a cycle that ended in silence, and before the first.
    // Read by the tick once CycleDone is set.
    bool MonitorGood() const { return monitorGood_; }
    // Every block the last cycle read was accepted, the settings and the
    // journal blocks included.
    bool AllAccepted() const { return allAccepted_; }
    // How old a word of the images is after the last cycle that ended: its
    // block accepted in that cycle, accepted only in an earlier one, or
    // never. Read once CycleDone is set.
    WordAge AgeOf(RegisterImages::Area area, std::size_t word) const;

private:
    ModbusFrame Send();
    ReadAnswerOutcome Receive(const std::uint8_t* answer, std::size_t count,
                              const QDateTime& stamp);
    bool Advance();  // false at the end of the cycle
    // Notes whether the block of the answer just taken was accepted.
    void NoteBlock(bool accepted);
    // The cycle ended (by its last answer or by silence): its blocks'
    // outcomes become what AgeOf tells.
    void PublishAges();
    // An answer refused as of the wrong length or from another unit: said in
    // status panel 1 and counted as a failure.
    void Refused(const QString& status);

    RegisterImages& images_;
    PollOptions& options_;
    LinkReporter& reporter_;
    Block block_;
    // Blocks of the cycle under way, all and those accepted; I/O thread only.
    int blocks_ = 0;
    std::uint8_t askedAddress_ = 0;  // the address of the request out
    int accepted_ = 0;
    int monitorAccepted_ = 0;
    std::atomic<bool> monitorGood_{false};
    std::atomic<bool> allAccepted_{false};
    // Every block ever asked for, with its outcomes; the lock keeps a reader
    // between cycles apart from the I/O thread.
    struct BlockAge {
        RegisterImages::Area area;
        std::size_t firstWord;
        std::size_t count;
        bool everAccepted = false;
        bool acceptedInCycle = false;  // in the cycle under way
        bool acceptedLast = false;     // in the last cycle that ended
    };
    mutable std::mutex agesMutex_;
    std::vector<BlockAge> ages_;
};

}  // namespace kelvra
