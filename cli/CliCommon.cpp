/*
 * Shared plumbing for the kelvra-cli commands. It covers output lines, terminal versions of the
 * dialog and event sinks that turn the window's messages into stdout and stderr lines and failure
 * flags, and the common options with their reading. ReadCommon runs after parsing: it fills the
 * settings and addresses, opens --trace, and for --demo starts an in-process simulator whose port
 * replaces the port name. While the TraceOutput kept in Common lives, its record is the one
 * TerminalEvents::Traffic hands to every link.
 */
#include "cli/CliCommon.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/SettingsTableFile.h"
#include "link/ConnectionOptions.h"
#include "registers/ClockValue.h"

namespace kelvra::cli {

std::atomic<bool> interrupted{false};

void Out(const QString& text) {
    // Out flushes every line, so output appears at once even when stdout goes to a pipe; stderr is
    // not fully buffered by default.
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString WithShownPath(QString text, const QString& path) {
    // Every occurrence of the path in the text is shown with native separators; an empty path
    // leaves the text as it is.
    return path.isEmpty() ? text : text.replace(path, Shown(path));
}

void TerminalDialogs::Message(const QString& text, const QString& caption, DialogIcon) {
    lastCaption = caption;
    lastText = text;
    // Remembered, so that the no-answer message that follows a port failure is not printed as a
    // second error.
    if (text == QStringLiteral("Ошибка открытия порта") ||
        text == QStringLiteral("Ошибка записи настроек порта"))
        portFailed = true;
    // The suppressed message still marks the command as failed.
    if (portFailed && text == QStringLiteral("Нет ответа")) {
        failed = true;  // said already: the port would not open
        return;
    }
    // Only the successful-write caption goes to stdout without counting as a failure; every other
    // message is an error on stderr.
    if (caption == QStringLiteral("Успешная запись")) {
        Out(text);
    } else {
        failed = true;
        Err(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
    }
}

void TerminalDialogs::SayNoAnswer() const {
    if (!portFailed)
        Err(QStringLiteral("Нет ответа"));
}

void TerminalEvents::StatusText(int panel, const QString& text) {
    // Failures to open or set up the port are printed each time they come.
    if (panel == 0 && (text == QStringLiteral("Не удалось открыть порт") ||
                       text == QStringLiteral("Не удалось установить DCB")))
        Err(text);
    // exchange returns the old flag, so only the first transmission error is printed; after a
    // correctly received answer, the next error prints again.
    if (panel == 0 && text == QStringLiteral("Ошибка передачи") && !writeFailureSaid.exchange(true))
        Err(text);
    if (panel == 1 && text == QStringLiteral("Ответ принят корректно"))
        writeFailureSaid = false;
    // Any other panel 1 text counts as one failure.
    if (panel == 1 && text != QStringLiteral("Ответ принят корректно")) {
        Err(text);
        failures.fetch_add(1);
    }
}

bool TableFitsValueMode(const QString& path, Grid grid, const CsvRows& rows, ValueMode mode) {
    const ValueMode other = mode == ValueMode::Raw ? ValueMode::Converted : ValueMode::Raw;
    switch (ValueModeFit(grid, rows, mode)) {
        case TableFit::Fits:
        // OtherTable passes here: only a value mode mismatch, known or mixed, ends the command.
        case TableFit::OtherTable:
            return true;
        case TableFit::OtherValueMode:
            // The hint says to rerun with or without --raw, depending on the mode the table was
            // saved in.
            Err(QStringLiteral("%1: таблица сохранена в режиме значений «%2», а не «%3»: "
                               "запустите команду снова %4 --raw")
                    .arg(Shown(path), ValueModeName(other), ValueModeName(mode),
                         other == ValueMode::Raw ? QStringLiteral("с") : QStringLiteral("без")));
            return false;
        case TableFit::UnknownValueMode:
            Err(QStringLiteral("%1: в столбце единиц смешаны режимы значений «%2» и «%3»")
                    .arg(Shown(path), ValueModeName(ValueMode::Raw),
                         ValueModeName(ValueMode::Converted)));
            return false;
    }
    // Reached only for a value outside the enumerators handled above.
    return false;
}

int Usage(const QString& command, const QString& problem) {
    Err(QStringLiteral("kelvra-cli: ") + problem);
    // Without a command the hint points to the general help.
    Err(QStringLiteral("Подробнее: kelvra-cli ") +
        (command.isEmpty() ? QString() : command + QLatin1Char(' ')) + QStringLiteral("--help"));
    return kUsage;
}

int Usage(const QCommandLineParser& parser, const QString& problem) {
    // The first positional argument is the command; value(0) gives an empty string when there is
    // none.
    return Usage(parser.positionalArguments().value(0), problem);
}

// The line's record of --trace and where its lines go. While it exists, every
// link of the command records into it.
struct TraceOutput {
    TrafficRecord record;
    // own is true only for a file this code opened; stderr is flushed, never closed.
    std::FILE* file = nullptr;
    bool own = false;
    ~TraceOutput();
};

namespace {
// An atomic pointer, since Traffic may read it on a thread other than the one that sets it.
std::atomic<TrafficRecord*> traceRecord{nullptr};
}  // namespace

TraceOutput::~TraceOutput() {
    // Cleared first, so Traffic stops handing out the record before the record and its file go
    // away.
    traceRecord = nullptr;
    if (own && file)
        std::fclose(file);
    else if (file)
        std::fflush(file);
}

TrafficRecord* TerminalEvents::Traffic() {
    return traceRecord;
}

// Opens the trace of --trace: "-" is standard error, anything else a file
// created afresh. An empty text when it is open, else the problem.
static QString OpenTrace(const QString& path, Common& common) {
    // The shared pointer ends up in common.trace, so the trace lasts as long as Common.
    auto trace = std::make_shared<TraceOutput>();
    if (path == QStringLiteral("-")) {
        trace->file = stderr;
    } else {
        // "wb" empties an existing file.
        trace->file = std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!trace->file)
            return QStringLiteral("Не удалось записать трассировку в %1: %2")
                .arg(Shown(path), QString::fromLocal8Bit(std::strerror(errno)));
        trace->own = true;
    }
    // The sink captures the bare FILE*; capturing the shared pointer would keep the TraceOutput
    // alive from inside its own record.
    std::FILE* file = trace->file;
    // Called on the recording thread, under the record's lock: the lines
    // come out in the order of the line.
    trace->record.SetSink([file](const TrafficEntry& entry) {
        const QByteArray line = TrafficLine(entry).toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), file);
        std::fflush(file);
    });
    // Set only after a successful open; on failure no record becomes global.
    traceRecord = &trace->record;
    common.trace = std::move(trace);
    return QString();
}

bool TakesUnitList(const QString& command) {
    return command == QStringLiteral("poll") || command == QStringLiteral("monitor");
}

void AddCommonOptions(QCommandLineParser& p, bool unitList) {
    // Each option is a copy, so its description can change without touching the list
    // ConnectionOptions returns.
    for (QCommandLineOption option : ConnectionOptions()) {
        // poll and monitor also take several units on one line, each a
        // unit's own address (1..247, not the broadcast 0 or the reserved
        // ones above).
        if (option.names().contains(QStringLiteral("address")))
            option.setDescription(
                unitList ? QStringLiteral("Modbus address of the unit, 1..247, or a list of "
                                          "the units on one line, 1,2,5 (default 238).")
                         : option.description() +
                               QStringLiteral(" poll and monitor take a list of units on one "
                                              "line, 1,2,5 (each 1..247)."));
        p.addOption(option);
    }
    p.addOption({QStringLiteral("demo"),
                 QStringLiteral("Start the simulated unit in-process and use it.")});
    p.addOption({QStringLiteral("trace"),
                 QStringLiteral("Write every frame on the line to FILE (\"-\": standard error), "
                                "one tab-separated line each as it happens: time, gap in ms, "
                                "direction, length, bytes, meaning, result."),
                 QStringLiteral("FILE")});
}

QString ReadCommon(const QCommandLineParser& p, Common& common) {
    const QString problem = ReadConnectionOptions(p, common.settings, &common.addresses);
    if (!problem.isEmpty())
        return problem;
    const QString command = p.positionalArguments().value(0);
    // Several addresses are refused for every command except poll and monitor.
    if (common.addresses.size() > 1 && !TakesUnitList(command))
        return QStringLiteral(
            "--address: здесь нужен один блок; список блоков принимают только poll и monitor");
    if (p.isSet(QStringLiteral("trace"))) {
        // The trace opens before any simulator exists; a trace failure returns before one is made.
        const QString traceProblem = OpenTrace(p.value(QStringLiteral("trace")), common);
        if (!traceProblem.isEmpty())
            return traceProblem;
    }
    if (p.isSet(QStringLiteral("demo"))) {
        // One simulated unit for each address, all on the one line.
        std::vector<sim::UnitConfig> units;
        for (int address : common.addresses) {
            sim::UnitConfig unit;
            // Example: address 0 becomes 1 and 250 becomes 247; seeds run 1, 2, 3 in address
            // order.
            unit.address = static_cast<std::uint8_t>(std::clamp(address, 1, 247));
            unit.journalFill = 40;
            unit.seed = static_cast<std::uint32_t>(units.size() + 1);
            // Each simulated clock starts at the current local time.
            unit.clockStart = EncodeClockValue(ClockFieldsOf(QDateTime::currentDateTime()));
            units.push_back(unit);
        }
        // In-process, so that the demo needs no pseudo-terminal (and runs on
        // Windows as on Linux).
        sim::SimTransport::Options line;
        line.inProcess = sim::kDemoPort;
        common.demo = std::make_unique<sim::SimTransport>(units, line);
        if (!common.demo->Start())
            return QStringLiteral("Не удалось запустить имитатор модуля: ") +
                   QString::fromStdString(common.demo->errorText());
        // Under --demo the simulator's port replaces any --port given.
        common.settings.portName = QString::fromStdString(common.demo->slavePath());
    } else if (!p.isSet(QStringLiteral("port"))) {
        // Without --demo, --port is required.
        return QStringLiteral("Укажите порт (--port ПОРТ) или --demo для встроенного имитатора");
    }
    return QString();
}

std::optional<int> Number(const QString& text, int low, int high) {
    const std::optional<int> v = ParseDecimalInt(text);
    // Example: Number("300", 1, 247) gives nothing, as does text that does not parse.
    if (!v || *v < low || *v > high)
        return std::nullopt;
    return v;
}

}  // namespace kelvra::cli
