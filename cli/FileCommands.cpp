// kelvra-cli's file commands: the six tables saved as the window's save
// buttons would, a settings table file compared with the unit, and the data
// log of `poll --log`.

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "cli/CliCommon.h"
#include "config/CheckedSettingsWrite.h"
#include "config/SettingsTableFile.h"
#include "config/SettingsWriter.h"
#include "display/Tables.h"
#include "files/Csv.h"
#include "files/DataLog.h"
#include "files/TableFiles.h"
#include "link/SerialLink.h"
#include "link/Transactions.h"
#include "platform/ExamplePort.h"
#include "registers/FormatGeneral.h"
#include "report/ReportSource.h"
#include "ui/WallClock.h"

namespace kelvra::cli {

using namespace std::chrono_literals;

namespace {

NameMode NamesOf(const QCommandLineParser& p) {
    return p.isSet(QStringLiteral("mnemonic")) ? NameMode::Mnemonic : NameMode::Russian;
}
ValueMode ValuesOf(const QCommandLineParser& p) {
    return p.isSet(QStringLiteral("raw")) ? ValueMode::Raw : ValueMode::Converted;
}

// A unit's six tables read for saving: the monitoring area of a good cycle,
// and each settings block and the journal, each taken whole in this cycle or
// an earlier one. One refused or silent block costs only its own table.
struct TablesRead {
    bool monitorGood = false;
    std::array<bool, kReportSections> read{};
    std::array<QString, kReportSections> reasons;  // why a section was not read
};

// Polls the unit with the settings and the journal: a first cycle, then up
// to three more while a section is missing. Nothing read when the port does
// not open (said on standard error).
TablesRead PollForTables(Common& common, RegisterImages& images) {
    constexpr int kMoreCycles = 3;
    // A cycle that has not ended after this long never will (a connection
    // that keeps being taken and dropped restarts it).
    constexpr auto kCycleLimit = std::chrono::minutes(2);
    TablesRead result;
    PollOptions options;
    options.readSettings = true;
    options.readJournal = true;
    options.address = common.settings.addressText.toInt();
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    PollSequence sequence(images, options, reporter);
    SectionWatch watch(sequence);
    SerialLink link(watch, reporter, MakeSystemSerialPort);
    if (!link.OpenLink(common.settings))
        return result;
    for (int cycle = 0; cycle <= kMoreCycles && !interrupted; ++cycle) {
        link.StartCycle();
        const auto start = std::chrono::steady_clock::now();
        while (!link.CycleDone && !interrupted &&
               std::chrono::steady_clock::now() - start < kCycleLimit)
            std::this_thread::sleep_for(5ms);
        if (!link.CycleDone)
            break;
        result.monitorGood = result.monitorGood || (!link.NoAnswer && sequence.MonitorGood());
        bool all = result.monitorGood;
        for (int i = 0; i < kReportSections; ++i) {
            const auto section = static_cast<ReportSection>(i);
            result.read[static_cast<std::size_t>(i)] = SectionEverRead(sequence, section);
            all = all && result.read[static_cast<std::size_t>(i)];
        }
        if (all)
            break;
        // The next cycle asks again only for what is missing (the monitoring
        // area is always asked: a good cycle needs it).
        options.readJournal = !result.read[static_cast<std::size_t>(ReportSection::Journal)];
        options.readSettings = !(result.read[static_cast<std::size_t>(ReportSection::Rs)] &&
                                 result.read[static_cast<std::size_t>(ReportSection::Charge)] &&
                                 result.read[static_cast<std::size_t>(ReportSection::Alarm)]);
    }
    link.CloseLink();
    for (int i = 0; i < kReportSections; ++i)
        if (!result.read[static_cast<std::size_t>(i)])
            result.reasons[static_cast<std::size_t>(i)] =
                watch.Reason(static_cast<ReportSection>(i));
    return result;
}

// Which section a table is made of; nothing for the tables of the
// monitoring area.
std::optional<ReportSection> SectionOfTable(Grid grid) {
    switch (grid) {
        case Grid::SetRs:
            return ReportSection::Rs;
        case Grid::SetAlarm:
            return ReportSection::Alarm;
        case Grid::SetCharge:
            return ReportSection::Charge;
        case Grid::Log:
            return ReportSection::Journal;
        default:
            return std::nullopt;
    }
}

int TablesSave(const QCommandLineParser& p, Common& common) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 3 || args[1] != QStringLiteral("save"))
        return Usage(p, QStringLiteral("Укажите папку: tables save ПАПКА"));
    const QString folder = args[2];
    if (!QFileInfo(folder).isDir())
        return Usage(p, QStringLiteral("Нет такой папки: ") + Shown(folder));

    RegisterImages images;
    const TablesRead read = PollForTables(common, images);
    if (!read.monitorGood)
        return kUnitFailed;
    const RegisterImages::Snapshot s = images.Take();
    const Images view{s.monitor, s.rs, s.charge, s.alarm, s.journal};
    const QDateTime now = SystemWallClock()();
    int result = kOk;
    for (const TableFileKind& kind : TableFileKinds) {
        if (const auto section = SectionOfTable(kind.grid)) {
            const auto i = static_cast<std::size_t>(*section);
            if (!read.read[i]) {
                const QString reason = read.reasons[i].isEmpty()
                                           ? QStringLiteral("блоки не приняты")
                                           : read.reasons[i];
                Err(QStringLiteral("Не прочитано: %1 (%2); таблица не сохранена.")
                        .arg(TableNameText(kind.grid), reason));
                result = kUnitFailed;
                continue;
            }
        }
        const QString path =
            QDir(folder).filePath(DefaultFileName(now, QString::fromLatin1(kind.suffix)));
        const auto rows =
            GridTexts(kind.grid, view, NamesOf(p), ValuesOf(p), LocaleDecimalSeparator());
        QString error;
        if (WriteCsvFile(path, rows, &error)) {
            Out(Shown(path));
        } else {
            Err(CannotCreateText(Shown(path), error.mid(path.size() + 2)));
            result = kUnitFailed;
        }
    }
    return result;
}

// The settings block whose row names the file holds (column 1), or nothing.
const WriteBlock* BlockOfFile(const CsvRows& rows) {
    const WriteBlock* blocks[] = {&RsWriteBlock(), &AlarmWriteBlock(), &ChargeWriteBlock()};
    const WriteBlock* best = nullptr;
    int bestMatches = 0;
    for (const WriteBlock* b : blocks) {
        const QStringList names = LayoutOf(b->grid, NameMode::Mnemonic).rowNames;
        int matches = 0;
        for (const QStringList& row : rows)
            matches += row.size() > 1 && names.contains(row[1].trimmed());
        if (matches > bestMatches) {
            bestMatches = matches;
            best = b;
        }
    }
    return best;
}

}  // namespace

int SettingsDiff(const QCommandLineParser& p, Common& common) {
    const QStringList args = p.positionalArguments();
    if (args.size() != 3 || args[1] != QStringLiteral("diff"))
        return Usage(p, QStringLiteral("Укажите файл: settings diff ФАЙЛ"));
    const QString path = args[2];
    QString error;
    const auto rows = ReadCsvFile(path, &error);
    if (!rows) {
        Err(CannotOpenText(Shown(path), error.mid(path.size() + 2)));
        return kUsage;
    }
    const WriteBlock* block = BlockOfFile(*rows);
    if (!block) {
        Err(Shown(path) +
            QStringLiteral(": в файле нет строк таблицы настроек (соединения, аварий или заряда)"));
        return kUsage;
    }
    if (!TableFitsValueMode(path, block->grid, *rows, ValuesOf(p)))
        return kUsage;

    TerminalDialogs dialogs;
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    Transactions transactions(common.settings, MakeSystemSerialPort, dialogs, reporter);
    const auto words = transactions.ReadRegisters(block->firstRegister, block->count);
    if (!words) {
        if (transactions.LastRxCount == 0)
            dialogs.SayNoAnswer();
        return kUnitFailed;
    }
    // What the file would write, compared word for word with what the unit
    // holds: a file saved under other regional settings, or a number written
    // otherwise ("6.4E4" for "64000"), is no difference.
    const std::vector<RowChange> changes = TableDifferences(
        *block, *words, *rows, ValuesOf(p), NameMode::Mnemonic, LocaleDecimalSeparator());
    for (const RowChange& r : changes)
        Out(r.name + QLatin1Char('\t') + r.from + QLatin1Char('\t') + r.to);
    return changes.empty() ? kOk : kUnitFailed;
}

// --- the data log of poll --log -------------------------------------------------------

void PollDataLog::AddOptions(QCommandLineParser& p) {
    p.addOption({QStringLiteral("log"),
                 QStringLiteral("Append the data log of the run to FILE, as the window does "
                                "(Windows-1251, \";\"-separated)."),
                 QStringLiteral("FILE")});
    p.addOption({QStringLiteral("log-errors"),
                 QStringLiteral("Also log the communication errors (no answer, CRC error).")});
}

std::unique_ptr<PollDataLog> PollDataLog::Open(const QCommandLineParser& p, TerminalEvents& events,
                                               PollOptions& options, QString* problem) {
    std::unique_ptr<PollDataLog> log(new PollDataLog);
    DataLogReports reports;
    // Each change of the file's state once on standard error.
    reports.trace = [path = p.value(QStringLiteral("log"))](const QString& line) {
        Err(WithShownPath(line, path));
    };
    log->log_ = std::make_unique<DataLog>(reports);
    log->mode_ = ValuesOf(p);
    log->format_ = LogTextFormat::System();
    if (!log->log_->Start(p.value(QStringLiteral("log")), problem))
        return nullptr;
    if (p.isSet(QStringLiteral("log-errors"))) {
        options.logErrors = true;
        DataLog* raw = log->log_.get();
        const LogTextFormat format = log->format_;
        events.dataLogError = [raw, format](const QDateTime& stamp, const QString& text) {
            raw->WriteLogError(stamp, text, format);
        };
    }
    return log;
}

PollDataLog::~PollDataLog() = default;

void PollDataLog::AtGoodCycle(const RegisterImages& images) {
    log_->WriteAtGoodCycle(images.Take().monitor, mode_, QDateTime::currentDateTime(), format_);
}

bool FinishDataLog(DataLog& log) {
    // A few more tries for lines that still wait, then say what is left.
    for (int i = 0; i < 10 && !log.Retry(); ++i)
        std::this_thread::sleep_for(100ms);
    const std::size_t left = log.queuedLines();
    if (left == 0)
        return true;
    Err(QStringLiteral("Лог недоступен: строк не записано: %1 (%2)")
            .arg(left)
            .arg(Shown(log.path())));
    return false;
}

bool PollDataLog::Finish() {
    return FinishDataLog(*log_);
}

std::vector<Command> FileCommands() {
    std::vector<Command> commands;
    auto modes = [](QCommandLineParser& p) {
        p.addOption({QStringLiteral("raw"),
                     QStringLiteral("Register values instead of engineering units.")});
        p.addOption({QStringLiteral("mnemonic"),
                     QStringLiteral("Modbus mnemonics instead of Russian names.")});
    };
    commands.push_back(
        {QStringLiteral("tables"),
         QStringLiteral("poll once and save the six tables as CSV files, as the window does"),
         QStringLiteral("kelvra-cli tables save /tmp/unit1 --port %1").arg(ExamplePort()), true,
         [modes](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("save"), QStringLiteral("The action."),
                                     QStringLiteral("save"));
             p.addPositionalArgument(QStringLiteral("DIR"),
                                     QStringLiteral("The folder the files go into."));
             modes(p);
         },
         TablesSave});
    return commands;
}

}  // namespace kelvra::cli
