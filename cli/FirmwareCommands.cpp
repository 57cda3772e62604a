// kelvra-cli's firmware commands: programming an image through the unit's
// bootloader, reading the bootloader's registers, and checking an image.

#include <unistd.h>

#include <cstdio>

#include "bootloader/BootloaderClient.h"
#include "bootloader/ImageCrc32.h"
#include "cli/CliCommon.h"
#include "link/Transactions.h"
#include "platform/ExamplePort.h"

namespace kelvra::cli {

namespace {

// The update page's log on a terminal: every line as it comes on standard
// output, the line a sequence stops with on standard error, and the progress
// as one updating line on a terminal or as plain percentage lines otherwise.
class TerminalBootView : public BootloaderView {
public:
    // tty_ is decided once, here: isatty gives 1 only when standard output is a terminal, so piped
    // or redirected output gets plain "N%" lines instead of the redrawn progress line.
    TerminalBootView() : tty_(::isatty(::fileno(stdout)) == 1) {}
    // Ends a progress line still drawn, so whatever is printed after the view goes starts on its
    // own line.
    ~TerminalBootView() override { EndProgress(); }

    // The progress text is erased before the log line and drawn again after it, so a log line
    // never shares a row with "[ 42%]".
    void AddLine(const QString& line) override {
        ClearProgress();
        Out(line);
        DrawProgress();
    }
    // EndProgress also resets percent_ to -1, so AddLine draws no progress after the stop until
    // SetProgress is called again.
    void Stopped(const QString& line) override {
        EndProgress();
        Err(line);
    }
    bool Cancelled() override { return interrupted; }
    void SetProgress(int percent) override {
        // A repeated percentage is dropped; on a pipe, the calls 3, 3, 4 print only "3%" and "4%".
        if (percent == percent_)
            return;
        percent_ = percent;
        if (!tty_) {
            Out(QStringLiteral("%1%").arg(percent));
            return;
        }
        ClearProgress();
        DrawProgress();
    }

private:
    void ClearProgress() {
        if (tty_ && drawn_) {
            // A carriage return, then the erase-to-end-of-line escape, clears the drawn progress
            // text; it runs only while something is drawn.
            std::fputs("\r\033[K", stdout);
            drawn_ = false;
        }
    }
    void DrawProgress() {
        // percent_ is -1 before the first SetProgress and after EndProgress; then nothing is
        // drawn. %3d pads the value, so 7 shows as "[  7%]".
        if (tty_ && percent_ >= 0) {
            std::fprintf(stdout, "[%3d%%]", percent_);
            // No newline follows the progress text, so it is flushed by hand to appear at once.
            std::fflush(stdout);
            drawn_ = true;
        }
    }
    void EndProgress() {
        if (tty_ && drawn_) {
            std::fputc('\n', stdout);
            std::fflush(stdout);
            drawn_ = false;
        }
        percent_ = -1;
    }

    bool tty_;
    bool drawn_ = false;
    int percent_ = -1;
};

// The bootloader client on the terminal, over the connection options.
struct Bootloader {
    // Members are built in declaration order, so dialogs and reporter are declared before
    // transactions, and transactions, view and busy before client; moving a field below its user
    // would hand a not-yet-built object to a constructor.
    Bootloader(const FixedConnectionSettings& settings, const TransactionTimings& timings,
               bool diagnostic)
        : transactions(settings, MakeSystemSerialPort, dialogs, reporter, timings),
          client(transactions, settings, dialogs, view, busy, diagnostic) {}
    TerminalDialogs dialogs;
    TerminalEvents events;
    LinkCounters counters;
    LinkReporter reporter{events, counters, false, QLatin1Char(',')};
    Transactions transactions;
    TerminalBootView view;
    PortBusy busy;
    BootloaderClient client;
};

void AddTimeoutOption(QCommandLineParser& p) {
    p.addOption({QStringLiteral("answer-timeout"),
                 QStringLiteral("How long to wait for the first byte of each answer, in "
                                "milliseconds (default 1000)."),
                 QStringLiteral("MS"), QStringLiteral("1000")});
    p.addOption({QStringLiteral("diagnostic"),
                 QStringLiteral("Also print the expert lines (bytes written per packet).")});
}

// Turns the millisecond timeout into a count of polls, rounding up. With a 20 ms poll interval,
// 1000 ms would give 50 polls and 1010 ms would give 51. The other fields keep their defaults.
std::optional<TransactionTimings> ReadTimings(const QCommandLineParser& p) {
    const auto ms = Number(p.value(QStringLiteral("answer-timeout")), 10, 600000);
    // A value that is not a number in 10..600000 gives nullopt, which the callers report as a
    // usage error.
    if (!ms)
        return std::nullopt;
    TransactionTimings t;
    t.polls = (*ms + t.pollInterval.count() - 1) / static_cast<int>(t.pollInterval.count());
    return t;
}

// Why the image cannot be read, on standard error; returns kUsage.
int CannotRead(const QString& image) {
    // When ImageFileProblem gives no reason, a generic line naming the path is printed instead.
    const QString problem = ImageFileProblem(image);
    Err(QStringLiteral("kelvra-cli: ") +
        (problem.isEmpty() ? QStringLiteral("Не удалось прочитать файл ") + image : problem));
    return kUsage;
}

int Flash(const QCommandLineParser& p, Common& common) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 2)
        return Usage(p, QStringLiteral("Укажите файл прошивки: flash ФАЙЛ"));
    const bool manual = p.isSet(QStringLiteral("manual"));
    const bool fromBootloader = p.isSet(QStringLiteral("from-bootloader"));
    // Manual skips initialisation, while from-bootloader only skips initialisation, so the two
    // switches contradict each other.
    if (manual && fromBootloader)
        return Usage(p, QStringLiteral("--manual и --from-bootloader вместе не задаются"));
    const std::optional<TransactionTimings> timings = ReadTimings(p);
    if (!timings)
        return Usage(p,
                     QStringLiteral("--answer-timeout: нужно число миллисекунд от 10 до 600000"));
    const QString image = args.at(1);
    // The image is checked before any link is built, so a bad path ends with kUsage without
    // touching the port.
    if (!ImageFileProblem(image).isEmpty())
        return CannotRead(image);

    Bootloader unit(common.settings, *timings, p.isSet(QStringLiteral("diagnostic")));
    BootloaderClient& client = unit.client;
    // Without either switch the full update sequence runs.
    const UpdateKind kind = manual           ? UpdateKind::Manual
                            : fromBootloader ? UpdateKind::FromBootloader
                                             : UpdateKind::Update;
    const UpdateResult r = RunFirmwareUpdate(client, image, kind);
    if (!r.opened)
        return CannotRead(image);  // gone or locked since the check above
    // A sequence whose restart the unit did not confirm has not proven that
    // the unit runs the new program.
    if (!r.completed || (kind != UpdateKind::Manual && !r.restarted))
        return kUnitFailed;
    return kOk;
}

int BootInfo(const QCommandLineParser& p, Common& common) {
    const std::optional<TransactionTimings> timings = ReadTimings(p);
    if (!timings)
        return Usage(p,
                     QStringLiteral("--answer-timeout: нужно число миллисекунд от 10 до 600000"));
    // The register lines are printed whatever the diagnostic switch.
    Bootloader unit(common.settings, *timings, true);
    BootloaderClient& client = unit.client;
    // With --init, a failed initialisation stops the command before any register is read.
    if (p.isSet(QStringLiteral("init")) && !client.BootloaderInit())
        return kUnitFailed;
    // Both reads run even when the first fails, so both blocks are printed as far as they go; the
    // exit is kOk only if both succeed.
    const bool registers = client.BootloaderReadRegisters(kBootRegistersStart, kBootRegistersCount);
    const bool appData = client.BootloaderReadRegisters(kAppDataStart, kAppDataCount);
    return registers && appData ? kOk : kUnitFailed;
}

int Crc32(const QCommandLineParser& p, Common&) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 2)
        return Usage(p, QStringLiteral("Укажите файл прошивки: crc32 ФАЙЛ"));
    // nullopt when the file cannot be read.
    const std::optional<std::uint32_t> crc = ImageCrc32(args.at(1));
    if (!crc)
        return CannotRead(args.at(1));
    // A valid image, ending with its own CRC word, gives zero; any other
    // value is said in words too, so that it is not taken for a checksum to
    // copy somewhere.
    const QString value = QStringLiteral("%1").arg(*crc, 8, 16, QLatin1Char('0')).toUpper();
    if (*crc == 0) {
        Out(value);
        return kOk;
    }
    Out(value + QStringLiteral(" (не ноль: контрольная сумма файла не верна)"));
    // A nonzero CRC gives the same exit status as a unit failure, so scripts can test the image by
    // its exit code.
    return kUnitFailed;
}

}  // namespace

// Each entry holds the name, the summary, the example, a flag, the lambda that adds the command's
// options and its handler. The flag is true for the two commands that talk to the unit and false
// for crc32.
std::vector<Command> FirmwareCommands() {
    return {
        {QStringLiteral("flash"),
         QStringLiteral("program a firmware image through the unit's bootloader"),
         QStringLiteral("kelvra-cli flash --port %1 firmware.bin").arg(ExamplePort()), true,
         [](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("IMAGE"),
                                     QStringLiteral("The .bin image, ending with its CRC."));
             p.addOption({QStringLiteral("from-bootloader"),
                          QStringLiteral("The unit is already in its bootloader: no "
                                         "initialisation.")});
             p.addOption({QStringLiteral("manual"),
                          QStringLiteral("Send the packets only (no initialisation, erase or "
                                         "restart).")});
             AddTimeoutOption(p);
         },
         Flash},
        {QStringLiteral("boot-info"),
         QStringLiteral("print the bootloader registers and the application data block"),
         QStringLiteral("kelvra-cli boot-info --port %1").arg(ExamplePort()), true,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("init"),
                          QStringLiteral("Start the bootloader first (initialisation command).")});
             AddTimeoutOption(p);
         },
         BootInfo},
        {QStringLiteral("crc32"),
         QStringLiteral("print the STM32 CRC-32 of an image; exit 0 when it is valid (zero)"),
         QStringLiteral("kelvra-cli crc32 firmware.bin"), false,
         [](QCommandLineParser& p) {
             // crc32 only reads a file, so it takes no timeout options.
             p.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("The file to check."));
         },
         Crc32},
    };
}

}  // namespace kelvra::cli
