// kelvra-cli's way back to the unit: the service commands, the unit's clock
// and writing a settings table saved by the window. They run the same core
// objects as the window's buttons and report the same outcome texts.

#include <QDateTime>
#include <QRegularExpression>
#include <QTextStream>
#include <cstdio>

#include "cli/CliCommon.h"
#include "config/CheckedSettingsWrite.h"
#include "config/ServiceCommands.h"
#include "config/SettingsTableFile.h"
#include "config/SettingsWriter.h"
#include "files/Csv.h"
#include "link/RegisterImages.h"
#include "link/Transactions.h"
#include "platform/Console.h"
#include "platform/ExamplePort.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "registers/RussianPlural.h"

namespace kelvra::cli {

namespace {

// The blocking exchanges of one command, reporting to the terminal.
struct Session {
    explicit Session(Common& common)
        : reporter(events, counters, false, LocaleDecimalSeparator()),
          transactions(common.settings, MakeSystemSerialPort, dialogs, reporter),
          commands(transactions, images, dialogs),
          writer(transactions, images, dialogs),
          checked(transactions, images, dialogs, SystemWallClock(), SettingsBackupFolder()) {}

    // 0 after a successful write, 1 when the unit did not take it.
    int WriteOutcome() const {
        return dialogs.lastCaption == QStringLiteral("Успешная запись") ? kOk : kUnitFailed;
    }
    // Reports a read the unit did not answer, as `read` does.
    int ReadFailed() const {
        if (transactions.LastRxCount == 0)
            dialogs.SayNoAnswer();
        return kUnitFailed;
    }

    TerminalDialogs dialogs;
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter;
    Transactions transactions;
    RegisterImages images;
    ServiceCommands commands;
    SettingsWriter writer;
    CheckedSettingsWrite checked;
};

// --- command -----------------------------------------------------------------------------

struct NamedCommand {
    const char* name;
    const char* value;  // the value's name, or nullptr when it takes none
};
const NamedCommand kCommands[] = {
    {"calibrate-zero", nullptr}, {"calibrate", "MA"}, {"clear-journal", nullptr},
    {"set-remaining", "MAH"},    {"set-full", "MAH"}, {"set-cycles", "N"},
    {"set-mode", nullptr},       {"login", "PASS"},   {"logout", nullptr},
    {"set-password", "PASS"},
};

int RunCommand(const QCommandLineParser& p, Common& common) {
    const QStringList args = p.positionalArguments().mid(1);
    const NamedCommand* command = nullptr;
    for (const NamedCommand& c : kCommands)
        if (!args.isEmpty() && args[0] == QLatin1String(c.name))
            command = &c;
    if (!command)
        return Usage(p, args.isEmpty() ? QStringLiteral("Укажите команду модулю: command ИМЯ")
                                       : QStringLiteral("Неизвестная команда: ") + args[0]);
    const int wanted = command->value ? 2 : 1;
    if (args.size() != wanted)
        return Usage(p, command->value
                            ? QStringLiteral("%1: нужно значение %2").arg(args[0], command->value)
                            : QStringLiteral("%1: значение не нужно").arg(args[0]));
    if (p.isSet(QStringLiteral("buzzer")) && args[0] != QStringLiteral("set-mode"))
        return Usage(p, QStringLiteral("--buzzer относится только к set-mode"));
    const QString name = args[0];
    const QString value = args.value(1);

    Session s(common);
    ServiceCommands& c = s.commands;
    bool accepted = true;  // false: the input was refused and nothing was sent
    if (name == QStringLiteral("calibrate-zero"))
        c.CalibrateZero();
    else if (name == QStringLiteral("calibrate"))
        accepted = c.Calibrate(value);
    else if (name == QStringLiteral("clear-journal"))
        c.ClearJournal();
    else if (name == QStringLiteral("set-remaining"))
        accepted = c.SetCounter(CommandCode::SetRemainingCharge, value);
    else if (name == QStringLiteral("set-full"))
        accepted = c.SetCounter(CommandCode::SetFullCharge, value);
    else if (name == QStringLiteral("set-cycles"))
        accepted = c.SetCounter(CommandCode::SetCycleCount, value);
    else if (name == QStringLiteral("set-mode"))
        c.SetMode(p.isSet(QStringLiteral("buzzer")));
    else if (name == QStringLiteral("set-password"))
        accepted = c.SetPasswordTo(value);
    if (name == QStringLiteral("login") || name == QStringLiteral("logout")) {
        std::optional<bool> loggedIn;
        if (name == QStringLiteral("login"))
            loggedIn = c.LogInWith(value);
        else
            loggedIn = c.LogOut();
        if (!loggedIn)
            return kUsage;
        if (!c.lastReadGood())
            return s.ReadFailed();
        Out(*loggedIn ? QStringLiteral("logged in") : QStringLiteral("logged out"));
        // A password the unit refused was reported as the window reports it,
        // "Пароль не принят" in place of the write's success: a failure for a
        // script, as a failed write is.
        return s.WriteOutcome();
    }
    if (!accepted)
        return kUsage;
    return s.WriteOutcome();
}

// --- clock ---------------------------------------------------------------------------------

int RunClock(const QCommandLineParser& p, Common& common) {
    const QStringList args = p.positionalArguments().mid(1);
    Session s(common);
    if (args.isEmpty()) {
        s.commands.ReadClock();
        if (!s.commands.lastReadGood())
            return s.ReadFailed();
        const RegisterImages::Snapshot image = s.images.Take();
        const BaseRow* row = BaseRowOfRegister(reg::RTC_Time_Value);
        Out(BaseValueText(*row, image.monitor, ValueMode::Converted, LocaleDecimalSeparator()));
        return kOk;
    }
    if (args[0] != QStringLiteral("set") || args.size() != 2)
        return Usage(p, QStringLiteral("clock без аргументов показывает часы модуля; set now или "
                                       "set \"ГГГГ-ММ-ДД ЧЧ:ММ:СС\" их устанавливает"));
    ClockTexts texts;
    if (args[1] == QStringLiteral("now")) {
        texts = ClockTextsOf(QDateTime::currentDateTime());
    } else {
        static const QRegularExpression pattern(
            QStringLiteral("^\\s*(\\d+)-(\\d+)-(\\d+)[ T]+(\\d+):(\\d+):(\\d+)\\s*$"));
        const QRegularExpressionMatch m = pattern.match(args[1]);
        if (!m.hasMatch())
            return Usage(p, QStringLiteral("Время задаётся так: \"ГГГГ-ММ-ДД ЧЧ:ММ:СС\""));
        texts = {m.captured(4), m.captured(5), m.captured(6),
                 m.captured(3), m.captured(2), m.captured(1)};
    }
    if (!s.commands.SetClock(texts))
        return kUsage;
    return s.WriteOutcome();
}

// --- settings write ------------------------------------------------------------------------

// The block whose grid a table is, known by the names in column 1 of its rows
// 1..n, in either naming mode.
const WriteBlock* BlockOfTable(const CsvRows& rows) {
    for (const WriteBlock* block : WriteBlocks())
        if (IsTableOf(block->grid, rows))
            return block;
    return nullptr;
}

// Asks on the terminal whether to write; true for y or yes (д, да). The
// question goes to standard error, so it is seen when the output is
// redirected.
bool Confirmed(int changes) {
    std::fflush(stdout);
    const QString question =
        QStringLiteral("Записать %1 %2? [y/N] ")
            .arg(changes)
            .arg(CountedWord(changes, QStringLiteral("изменение"), QStringLiteral("изменения"),
                             QStringLiteral("изменений")));
    std::fputs(question.toUtf8().constData(), stderr);
    std::fflush(stderr);
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QStringLiteral("y") || answer == QStringLiteral("yes") ||
           answer == QStringLiteral("д") || answer == QStringLiteral("да");
}

int ListBackups() {
    for (const QString& path : BackupFiles(SettingsBackupFolder()))
        Out(Shown(path));
    return kOk;
}

int RunSettings(const QCommandLineParser& p, Common& common) {
    const QStringList args = p.positionalArguments().mid(1);
    if (args.size() == 1 && args[0] == QStringLiteral("backups"))
        return ListBackups();
    // The other actions talk to the unit: the connection options count.
    if (const QString problem = ReadCommon(p, common); !problem.isEmpty())
        return Usage(p, problem);
    if (!args.isEmpty() && args[0] == QStringLiteral("diff"))
        return SettingsDiff(p, common);
    if (args.size() != 2 || args[0] != QStringLiteral("write"))
        return Usage(p, QStringLiteral("settings: укажите write ФАЙЛ, diff ФАЙЛ или backups"));
    QString problem;
    const std::optional<CsvRows> rows = ReadCsvFile(args[1], &problem);
    if (!rows) {
        Err(WithShownPath(problem, args[1]));
        return kUsage;
    }
    const WriteBlock* block = BlockOfTable(*rows);
    if (!block)
        return Usage(p, Shown(args[1]) + QStringLiteral(": имена строк не из таблицы настроек"));
    const ValueMode mode = p.isSet(QStringLiteral("raw")) ? ValueMode::Raw : ValueMode::Converted;
    if (!TableFitsValueMode(args[1], block->grid, *rows, mode))
        return kUsage;
    QStringList values;
    for (std::size_t r = 1; r < rows->size(); ++r)
        values << (*rows)[r].value(2);

    Session s(common);
    // The words no row covers go back as the unit holds them, and a value
    // whose text is what the window would show for the unit's words keeps
    // those words, as in the window after a poll.
    const auto polled = s.transactions.ReadRegisters(block->firstRegister, block->count);
    if (!polled)
        return s.ReadFailed();
    s.images.Store(block->area, 0, *polled);
    const BlockConversion c = s.writer.Convert(*block, values, mode, LocaleDecimalSeparator());
    if (c.error)
        return kUsage;
    if (p.isSet(QStringLiteral("dry-run"))) {
        for (std::size_t i = 0; i < c.words.size(); ++i)
            Out(QStringLiteral("%1\t%2").arg(block->firstRegister + i).arg(c.words[i]));
        return kOk;
    }
    // The rows that will change, then (on a terminal) the question; the
    // block as the unit held it is kept as a backup before anything is
    // sent, and the write is read back.
    const QChar separator = LocaleDecimalSeparator();
    const std::vector<RowChange> changes =
        ChangedRows(*block, *polled, c.words, mode, NameMode::Mnemonic, separator);
    for (const RowChange& r : changes)
        Out(QStringLiteral("%1: %2 → %3").arg(r.name, r.from, r.to));
    if (!p.isSet(QStringLiteral("yes")) && StandardInputIsConsole() &&
        !Confirmed(static_cast<int>(changes.size()))) {
        Err(QStringLiteral("Запись отменена"));
        return kUnitFailed;
    }
    const QString backup = s.checked.SaveBackup(*block, *polled, NameMode::Mnemonic, separator);
    if (backup.isEmpty())
        return kUnitFailed;
    const CheckedSettingsWrite::Outcome outcome =
        s.checked.SendAndVerify(*block, c.words, *polled, mode, NameMode::Mnemonic, separator);
    Out(QStringLiteral("Резервная копия: ") + Shown(backup));
    return outcome.accepted ? s.WriteOutcome() : kUnitFailed;
}

}  // namespace

std::vector<Command> ConfigCommands() {
    std::vector<Command> commands;
    QStringList names;
    for (const NamedCommand& c : kCommands)
        names << (c.value ? QStringLiteral("%1 %2").arg(c.name, c.value) : QString(c.name));
    commands.push_back(
        {QStringLiteral("command"), QStringLiteral("send a service command to the unit"),
         QStringLiteral("kelvra-cli command --port %1 set-full 100000").arg(ExamplePort()), true,
         [names](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("name"), names.join(QStringLiteral(", ")),
                                     QStringLiteral("NAME [VALUE]"));
             p.addOption({QStringLiteral("buzzer"),
                          QStringLiteral("set-mode: switch the buzzer bit on (all other mode "
                                         "bits are sent as 0).")});
         },
         RunCommand});
    commands.push_back(
        {QStringLiteral("clock"),
         QStringLiteral("print the unit's clock, or set it: clock set now | clock set \"YYYY-MM-DD "
                        "HH:MM:SS\""),
         QStringLiteral("kelvra-cli clock --port %1 set now").arg(ExamplePort()), true,
         [](QCommandLineParser& p) {
             p.addPositionalArgument(QStringLiteral("set"),
                                     QStringLiteral("set now, or set \"YYYY-MM-DD HH:MM:SS\""),
                                     QStringLiteral("[set TIME]"));
         },
         RunClock});
    commands.push_back(
        {QStringLiteral("settings"),
         QStringLiteral("settings write FILE: write a settings table saved by the window to the "
                        "unit, after a backup of what it held, and read it back; settings diff "
                        "FILE: the rows where the unit differs from it (exit 1 when any); "
                        "settings backups: the backups, newest first"),
         QStringLiteral("kelvra-cli settings --port %1 write 191211_09-41-07_alarm_set.csv")
             .arg(ExamplePort()),
         // Listing the backups needs no unit: the connection options are
         // read by the actions that do.
         false,
         [](QCommandLineParser& p) {
             AddCommonOptions(p);
             p.addPositionalArgument(QStringLiteral("action"),
                                     QStringLiteral("write FILE or diff FILE: FILE is a table "
                                                    "saved as CSV by the window; its row names "
                                                    "tell the block. backups: list the backups "
                                                    "taken before each write (a backup is "
                                                    "written back with --raw)"),
                                     QStringLiteral("write|diff FILE"));
             p.addOption({QStringLiteral("yes"),
                          QStringLiteral("write: do not ask before writing (asked only when "
                                         "standard input is a terminal).")});
             p.addOption({QStringLiteral("raw"),
                          QStringLiteral("The values are register integers (the window's Raw "
                                         "mode) instead of engineering units.")});
             p.addOption({QStringLiteral("dry-run"),
                          QStringLiteral("write: print register<TAB>value of the words that "
                                         "would be sent, and send nothing.")});
         },
         RunSettings});
    return commands;
}

}  // namespace kelvra::cli
