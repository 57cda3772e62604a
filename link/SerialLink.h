#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "link/AnswerEnd.h"
#include "link/ConnectionSettings.h"
#include "link/LinkEvents.h"
#include "link/PollSequence.h"
#include "port/SerialPort.h"

namespace kelvra {

// The waits of the monitoring link. Production values by default; tests
// shorten them.
struct LinkTimings {
    // Silence after which the awaited answer counts as missing; reported again
    // every such period while the line stays silent.
    std::chrono::milliseconds silence{3000};
    // Added to the frame delay before the answer is read in one piece.
    std::chrono::milliseconds extraWait{250};
    // When set, used instead of the baud rate's frame delay.
    std::chrono::milliseconds frameDelayOverride{-1};
    // How often a wait looks for a close or a release.
    std::chrono::milliseconds slice{10};
    // Fast poll: when set, used instead of the silence that ends an answer cut
    // short of its announced length.
    std::chrono::milliseconds quietOverride{-1};
    // How often a port whose device vanished (a converter unplugged) is
    // opened again while it stays away; when not set, the poll period of the
    // settings (one second if that cannot be read).
    std::chrono::milliseconds reopenOverride{-1};
};

// The time 255 ten-bit characters take on the line, to the nearest
// millisecond: 266, 133, 66, 44 and 22 ms for 9600 .. 115200 baud.
int FrameDelayMs(int baudIndex);

// The serial link of a monitoring run: one port held for the whole run and
// one I/O thread in the roles of reader and writer. The thread is a QThread
// from a pool kept for the links (QSerialPort needs a thread with Qt's event
// dispatcher); the link waits for its own loop to end, so closing never
// depends on when Qt tears a thread down. The thread sends each request of
// the poll sequence, waits for the first character of the answer (or for the
// silence limit), waits the fixed frame delay, reads the whole answer in one
// piece and hands it to the sequence, which names the next request. With the
// fast poll of the settings the answer ends instead when its announced length
// is in (or after a short silence).
//
// One request is on the line at a time, and only a tick starts a cycle. At
// the end of a cycle the thread sets CycleDone and waits to be released by
// the next tick; after a silence it sets NoAnswer and CycleDone, sends
// nothing more by itself, and reports the silence again each period while
// the line stays silent. With several units on the line the poll names the
// next unit's request after a silence, and the cycle goes on with it: a
// silent unit costs the cycle only its own silence limit. Bytes that come while no request is out
// (an answer later than the silence limit, the rest of a refused answer) are dropped and reported,
// never taken as an answer. Before each request of the fast poll the line must have been quiet for
// the time that ends an answer, and after an accepted answer for the Modbus frame gap only; after a
// refused answer, with either policy, for the frame delay as well.
//
// When the device goes away under an open port (a USB converter unplugged),
// the thread opens it again at each poll period until it is back; a cycle
// still waiting for its answer then starts afresh, so a run survives an
// unplug without the button being pressed.
class SerialLink {
public:
    SerialLink(LinkPoll& sequence, LinkReporter& reporter, PortFactory factory,
               LinkTimings timings = {});
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // What a run does with a port that will not open when it starts: the
    // run fails (a single exchange, `poll --once`), or it goes on as with a
    // port lost during a run (said once, tried again at each period, its
    // return said once; its cycles silent meanwhile).
    enum class AtStart { FailIfClosed, KeepTrying };
    // Opens the port named in the settings and starts the I/O thread, which
    // waits for the first release. Reports the outcome in status panel 0.
    bool OpenLink(const ConnectionSettings& settings, AtStart atStart = AtStart::FailIfClosed);
    // Stops the thread and closes the port; harmless when closed. Sets
    // CycleDone so that no tick waits for a cycle of a closed link.
    void CloseLink();
    bool IsOpen() const { return ioRunning_; }

    // The tick's start of a cycle: clears CycleDone and has the thread send
    // the request of block 1.
    void StartCycle();

    std::atomic<bool> CycleDone{true};
    std::atomic<bool> NoAnswer{false};
    // Bytes received since the start of the run; the connect handler resets it.
    std::atomic<std::uint32_t> BytesReceived{0};

private:
    // How answers end and how long the line must be quiet before a request.
    struct LineRules {
        std::shared_ptr<const AnswerEnd> answerEnd;
        // Before every request; zero for the fixed wait, whose own wait
        // after the first byte keeps the line clear.
        std::chrono::milliseconds quietBeforeRequest{0};
        // After an answer that was accepted (or a clean exception): complete
        // by its own length, from the unit asked, CRC good. Nothing of it
        // can still be on its way, so the Modbus frame gap is enough; a
        // stray byte that comes later spoils the next answer, which is then
        // refused and followed by the long quiet.
        std::chrono::microseconds quietAfterAccepted{0};
        // After a refused answer, and after bytes nobody asked for.
        std::chrono::milliseconds quietAfterRefused{0};
    };
    void Run(PortSettings settings, LineRules rules, std::chrono::milliseconds reopenEvery,
             bool keepTrying);
    // Drops whatever comes until no byte has come for `quiet` since
    // *lastByte (moved on by every byte dropped), and reports what was
    // dropped. False when the link closes meanwhile.
    bool DropUntilQuiet(SerialPort& port, std::chrono::steady_clock::time_point* lastByte,
                        std::chrono::microseconds quiet);
    bool Closing();
    // Closes a port whose device vanished and opens it again; says how that
    // went in status panel 0 when it differs from the last attempt.
    bool Reopen(SerialPort& port, const PortSettings& settings, bool* lastFailed);
    bool Pause(std::chrono::milliseconds duration);  // false when closing
    void Transmit(SerialPort& port, const ModbusFrame& frame);
    void MarkCycleDone(bool silent);

    LinkPoll& sequence_;
    LinkReporter& reporter_;
    PortFactory factory_;
    LinkTimings timings_;

    std::atomic<bool> ioRunning_{false};  // the I/O thread runs this link
    std::mutex mutex_;
    std::condition_variable wake_;
    bool startRequested_ = false;
    bool closing_ = false;
    // Set by the thread once it knows whether the port opened.
    int openState_ = 0;  // 0 pending, 1 opened, -1 failed, 2 failed but kept trying
    SerialPort::OpenResult openResult_ = SerialPort::OpenResult::CannotOpen;
    QString openError_;  // why the port would not open
};

}  // namespace kelvra
