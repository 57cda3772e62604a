#pragma once

// What every kelvra-cli command shares: printing, the terminal's stand-ins for
// message boxes and link events, the connection options and the command table.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "display/Tables.h"
#include "files/Csv.h"
#include "files/DataLog.h"
#include "link/ConnectionSettings.h"
#include "link/LinkEvents.h"
#include "link/PollSequence.h"
#include "registers/RegisterValue.h"
#include "sim/SimTransport.h"
#include "ui/UserDialogs.h"

namespace kelvra::cli {

enum Exit { kOk = 0, kUnitFailed = 1, kUsage = 2 };

// Set by SIGINT and SIGTERM; long commands end cleanly when they see it.
extern std::atomic<bool> interrupted;

// One line on standard output (flushed at once) or standard error.
void Out(const QString& text);
void Err(const QString& text);

// A path as the platform writes it (backslashes on Windows), for printing
// only: what is stored, compared or passed on keeps Qt's own form.
QString Shown(const QString& path);
// `text` (a problem made elsewhere) with `path` in it as Shown() prints it.
QString WithShownPath(QString text, const QString& path);

// Message boxes become lines: the success caption's text on standard output,
// every other box as "caption: text" on standard error. `failed` tells
// whether any box other than a success was shown.
class TerminalDialogs : public UserDialogs {
public:
    void Message(const QString& text, const QString& caption, DialogIcon icon) override;
    QString lastCaption, lastText;
    bool failed = false;
    // The port would not open: a request never sent is not said as
    // unanswered after it.
    bool portFailed = false;
    // "Нет ответа", unless the port would not open.
    void SayNoAnswer() const;
};

// The link's reports: answers that went wrong go to standard error.
class TerminalEvents : public LinkEvents {
public:
    void StatusText(int panel, const QString& text) override;
    void TraceLines(const QStringList&) override {}
    void CountersChanged(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ErrorPercentChanged(const QString&) override {}
    void DataLogError(const QDateTime& stamp, const QString& text) override {
        if (dataLogError)
            dataLogError(stamp, text);
    }
    void PortProblem(const QString& reason) override { Err(reason); }
    void PortLost(const QString& reason) override { Err(reason); }
    void LineShared(const QString& text) override { Err(text); }
    // The record of --trace, when the command line asks for one.
    TrafficRecord* Traffic() override;
    std::atomic<int> failures{0};
    // A failed write is said once, until an answer comes again: a port that
    // keeps failing must not fill the terminal with the same line.
    std::atomic<bool> writeFailureSaid{false};
    // Where the poll's data-log error lines go (poll --log-errors); set
    // before the link opens.
    std::function<void(const QDateTime&, const QString&)> dataLogError;
};

// The connection the common options describe, and the in-process simulated
// unit of --demo.
struct TraceOutput;
struct Common {
    FixedConnectionSettings settings;
    std::unique_ptr<sim::SimTransport> demo;
    // The units of --address in order: one, or (poll and monitor) several
    // on one line; the settings hold the first.
    std::vector<int> addresses;
    // --trace FILE|-: every frame on the line, one line each as it happens.
    std::shared_ptr<TraceOutput> trace;
};

// Prints the problem and where to read more ("Подробнее: kelvra-cli COMMAND
// --help", the program's own help when no command is known) on standard
// error; returns kUsage.
int Usage(const QString& command, const QString& problem);
// The same for the command the parsed line names.
int Usage(const QCommandLineParser& parser, const QString& problem);

// The connection options both programs share, and --demo.
void AddCommonOptions(QCommandLineParser& p, bool unitList = false);
// Whether a command takes a list of units on one line (--address 1,2,5).
bool TakesUnitList(const QString& command);
// Reads the common options into `common` (starting the simulated unit for
// --demo); an empty text when they are fine, else the problem.
QString ReadCommon(const QCommandLineParser& p, Common& common);

// A decimal integer within [low, high], or nothing.
std::optional<int> Number(const QString& text, int low, int high);

// One command of kelvra-cli. `options` adds the command's own options (the
// common ones too when `usesUnit`); `run` gets the parsed line (positional
// argument 0 is the command's name) and, when `usesUnit`, the connection.
struct Command {
    QString name;
    QString summary;  // one line for the command list
    QString example;  // one example invocation, shown in --help
    bool usesUnit = true;
    std::function<void(QCommandLineParser&)> options;
    std::function<int(const QCommandLineParser&, Common&)> run;
};

// The command groups, one per file of cli/.
std::vector<Command> PollCommands();  // ports, poll, read, write
// command, clock, settings write
std::vector<Command> ConfigCommands();
std::vector<Command> FileCommands();  // tables save (settings diff: see ConfigCommands)

// Whether a settings table read from `path` holds values of `mode`, as its
// unit column tells; when it does not, says so on standard error, naming the
// mode it was saved in and the one it is read in.
bool TableFitsValueMode(const QString& path, Grid grid, const CsvRows& rows, ValueMode mode);

// settings diff FILE: prints "name<TAB>unit value<TAB>file value" for every
// row of the settings table in FILE whose value differs from the unit's;
// 0 when none does, 1 when some do (or the unit did not answer).
int SettingsDiff(const QCommandLineParser& p, Common& common);

// The data log of `poll --log FILE [--log-errors]`: the window's data log,
// lines that cannot be written wait in memory until the file is back.
// At the end of a run: a few more tries for the lines that still wait;
// false, said on standard error, when some could not be written.
bool FinishDataLog(DataLog& log);

class PollDataLog {
public:
    static void AddOptions(QCommandLineParser& p);
    // Starts the log of --log (routing the poll's error lines into it with
    // --log-errors); nothing, with the problem, when the file cannot be
    // created.
    static std::unique_ptr<PollDataLog> Open(const QCommandLineParser& p, TerminalEvents& events,
                                             PollOptions& options, QString* problem);
    ~PollDataLog();
    // After a cycle that ended normally: the header or a data line.
    void AtGoodCycle(const RegisterImages& images);
    // At the end of the run: writes what waits; false, said on standard
    // error, when lines could not be written.
    bool Finish();

private:
    PollDataLog() = default;
    std::unique_ptr<DataLog> log_;
    ValueMode mode_ = ValueMode::Converted;
    LogTextFormat format_;
};
// flash, boot-info, crc32
std::vector<Command> FirmwareCommands();
// monitor: every unit on the line, unattended, with logs and exporters
std::vector<Command> MonitorCommands();
// The arguments of `monitor --config FILE`: each "key = value" line of the
// INI file as "--key=value" (a flag's "true"/"yes"/"on" as "--key", its
// "false"/"no"/"off" left out; numbers are values, "address = 1" included),
// put before the command line's own options so
// that those win. False, with the problem, when the file cannot be read or
// a line is not "key = value".
bool ExpandConfigFile(QStringList& args, QString* problem);
// The monitor's command line as its parser takes it: the config file's
// options expanded, "--ha-discovery PREFIX" made one option. False, with the
// problem, when the config file cannot be read.
bool MonitorArguments(QStringList& args, QString* problem);
// The monitor's part of kelvra-cli's manual page (roff sections): the config
// file, the service, the topics, the metrics, the state lines and the
// signals; nothing where the build has no monitor.
QStringList MonitorManual();

}  // namespace kelvra::cli
