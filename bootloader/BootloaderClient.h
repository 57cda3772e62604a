#pragma once

// The bootloader commands as the service engineer runs them: each one a
// blocking exchange through Transactions, reported line by line to a view
// (the window's firmware page, or the terminal), and the update sequences
// built from them.

#include <QString>
#include <cstdint>
#include <functional>

#include "bootloader/BootloaderProtocol.h"
#include "link/ConnectionSettings.h"
#include "link/PortBusy.h"
#include "link/Transactions.h"
#include "ui/UserDialogs.h"

class QIODevice;

namespace kelvra {

// Where the commands report: the log lines, the three diagnostic fields, the
// progress bar, the busy appearance and the window's event processing.
class BootloaderView {
public:
    virtual ~BootloaderView() = default;
    // One line of the log (the window's Memo2).
    virtual void AddLine(const QString& line) = 0;
    // The line a sequence stops with; a log line like any other by default.
    virtual void Stopped(const QString& line) { AddLine(line); }
    // The request as "EE 30 ..." (Edit3), the answer in the same form (Edit4)
    // and the request as " $EE $30 ..." (Edit_ReqCode).
    virtual void ShowRequest(const QString&) {}
    virtual void ShowAnswer(const QString&) {}
    virtual void ShowReqCode(const QString&) {}
    virtual void SetProgress(int /*percent*/) {}
    // The hourglass while a command runs.
    virtual void SetBusy(bool) {}
    // Lets the window handle its pending events (during the erase wait and
    // once per write frame).
    virtual void ProcessEvents() {}
    // The user asked to stop (a terminal's Ctrl-C). A sequence looks at this
    // only before it erases anything: once erasing has begun, stopping would
    // leave the unit without a program, so it runs to its end.
    virtual bool Cancelled() { return false; }
    // The window is being closed and the user agreed to stop: the command in
    // progress ends after its current exchange (the erase wait at once), and
    // a sequence stops with it, erasing or not.
    virtual bool Aborted() { return false; }
};

class BootloaderClient {
public:
    // `diagnostic` adds the expert lines (the register block, the bytes
    // written per packet).
    BootloaderClient(Transactions& transactions, const ConnectionSettings& settings,
                     UserDialogs& dialogs, BootloaderView& view, PortBusy& busy, bool diagnostic);

    // Each command returns true when the unit accepted it. While one runs the
    // port is busy: a command started meanwhile does nothing and gives false.
    bool BootloaderInit();
    bool BootloaderReadRegisters(std::uint16_t start, std::uint16_t count);
    bool BootloaderErase(std::uint8_t area);  // 0 program area, 1 settings area
    // Sends `size` bytes of `image` (open, at its start) as write packets,
    // reading one packet at a time. False too when the image ends before
    // `size` (it changed since its size was taken): imageUnreadable() then
    // tells, and the caller says so instead of blaming the line.
    bool BootloaderWriteImage(QIODevice& image, std::uint64_t size);
    bool imageUnreadable() const { return imageUnreadable_; }
    bool BootloaderRestart();

    // The block the last successful read from register 0 gave.
    const BootloaderRegisters& registers() const { return registers_; }
    bool diagnostic() const { return diagnostic_; }
    BootloaderView& view() { return view_; }

private:
    bool SetBootloaderBusy(bool busy);
    // Init, read, erase and restart: busy, fields cleared, the request built
    // for the unit's address, one exchange, the answer evaluated.
    bool Command(BootCommand command, const std::function<BootFrame(std::uint8_t)>& build);
    bool RunCommand(BootCommand command, const BootFrame& request);
    bool Evaluate(BootCommand command, const BootFrame& request);
    void ReportException(std::uint8_t code);
    void WrongAnswer();
    std::optional<std::uint8_t> Address();
    void ClearFields();
    void ShowExchange(const BootFrame& request, std::uint32_t received);

    Transactions& tx_;
    const ConnectionSettings& settings_;
    UserDialogs& dialogs_;
    BootloaderView& view_;
    PortBusy& busy_;
    bool diagnostic_;
    bool holdsPort_ = false;
    bool imageUnreadable_ = false;
    BootloaderRegisters registers_;
};

// The three ways of programming an image.
enum class UpdateKind {
    Manual,          // the packets only
    Update,          // initialise, read, check size, erase, write, restart
    FromBootloader,  // the same for a unit already in its bootloader
};

struct UpdateResult {
    bool opened = false;     // the image could be read; nothing happened otherwise
    bool completed = false;  // every step up to the restart went through
    bool restarted = false;  // the unit confirmed the restart (sequences only)
    QString stopLine;        // the line the sequence stopped with
};

// Programs the image at `path`. Refuses an image whose STM32 CRC-32 is not
// zero before anything is sent, whichever the kind.
UpdateResult RunFirmwareUpdate(BootloaderClient& client, const QString& path, UpdateKind kind);

}  // namespace kelvra
