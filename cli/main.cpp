// kelvra-cli: the unit from a terminal. It runs the same link, poll sequence,
// transactions and table builders as the window, and prints what the window
// would show. This file parses the command line and dispatches; each command
// group lives in a file of its own.

#include <QCoreApplication>
#include <csignal>

#include "cli/CliCommon.h"
#include "cli/ReportCommands.h"
#include "packaging/ManualPage.h"
#include "platform/Console.h"
#include "platform/QtRussian.h"
#include "report/ReportApplication.h"
#include "version/Version.h"

using namespace kelvra;
using namespace kelvra::cli;

namespace {

std::vector<Command> AllCommands() {
    std::vector<Command> all;
    for (auto group : {PollCommands, ConfigCommands, FileCommands, FirmwareCommands,
                       MonitorCommands, ReportCommands}) {
        auto commands = group();
        all.insert(all.end(), commands.begin(), commands.end());
    }
    return all;
}

QString Description(const std::vector<Command>& commands) {
    QString text = QStringLiteral(
        "Kelvra from a terminal: monitor a battery controller, change its settings and send it "
        "commands.\n\nCommands:\n");
    int width = 0;
    for (const Command& c : commands)
        width = std::max(width, static_cast<int>(c.name.size()));
    for (const Command& c : commands)
        text += QStringLiteral("  %1  %2\n      e.g. %3\n")
                    .arg(c.name.leftJustified(width), c.summary, c.example);
    text += QStringLiteral(
        "\nExit status: 0 success, 1 the unit did not answer properly, 2 wrong usage.\n"
        "Use 'kelvra-cli COMMAND --help' for a command's options.");
    return text;
}

// A parser's help text with the program's name in place of the path it was
// started by, and the command after it: "Usage: kelvra-cli flash [options] IMAGE".
QString HelpText(const QCommandLineParser& p, const QString& command) {
    QString help = p.helpText();
    // The parser's own words, in Russian when Qt's translation is installed.
    const QString usage = QCoreApplication::translate("QCommandLineParser", "Usage: %1");
    const QString started = usage.arg(QCoreApplication::arguments().constFirst());
    if (help.startsWith(started))
        help.replace(0, started.size(),
                     usage.arg(command.isEmpty() ? QStringLiteral("kelvra-cli")
                                                 : QStringLiteral("kelvra-cli ") + command));
    return help;
}

// The manual page, from the same command table and options as --help.
QString Manual(const std::vector<Command>& commands, const QCommandLineParser& program) {
    QStringList page =
        ManualHead(QStringLiteral("kelvra-cli"),
                   QStringLiteral("the Kelvra battery controller tool for terminals"),
                   QStringLiteral(".I COMMAND\n[\\fIOPTIONS\\fR]"));
    page << ManualSection(
                QStringLiteral("DESCRIPTION"),
                QStringLiteral(
                    "kelvra-cli runs the same link, poll, transactions and table builders as the "
                    "Kelvra window and prints what the window would show. Message boxes of the "
                    "window become lines: a success on standard output, every other box as "
                    "\"caption: text\" on standard error.\n\n"
                    "A usage error prints its one line and where to read more; "
                    "kelvra-cli COMMAND --help shows the command's arguments and options."))
         << QStringLiteral(".SH OPTIONS") << ManualOptions(program)
         << QStringLiteral(".SH COMMANDS");
    for (const Command& c : commands) {
        QCommandLineParser p;
        if (c.usesUnit)
            AddCommonOptions(p, TakesUnitList(c.name));
        c.options(p);
        const QString usage = HelpText(p, c.name).section(QLatin1Char('\n'), 0, 0);
        page << QStringLiteral(".TP") << QStringLiteral(".B ") + Roff(c.name) << Roff(c.summary)
             << QStringLiteral(".br") << Roff(usage) << QStringLiteral(".br")
             << QStringLiteral("Example: \\fB%1\\fR").arg(Roff(c.example));
        const QStringList options = ManualOptions(p);
        if (!options.isEmpty())
            page << QStringLiteral(".RS") << options << QStringLiteral(".RE");
    }
    page << MonitorManual();
    page << ManualSection(QStringLiteral("EXIT STATUS"),
                          QStringLiteral("0 success, 1 the unit did not answer properly, 2 wrong "
                                         "usage."))
         << QStringLiteral(".SH SEE ALSO") << QStringLiteral("kelvra(1), kelvra\\-sim(1)");
    return page.join(QLatin1Char('\n'));
}

}  // namespace

int main(int argc, char** argv) {
    PrepareConsole();
    // Only the report draws (its charts and fonts need a GUI platform, the
    // offscreen one); every other command runs on QtCore alone.
    const bool report = argc > 1 && QString::fromLocal8Bit(argv[1]) == kReportCommand;
    const std::unique_ptr<QCoreApplication> application =
        report ? MakeReportApplication(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-cli"));
    QCoreApplication::setApplicationVersion(VersionText());
    // Qt's own texts (the parser's messages and help) in Russian, as the
    // program's are; the manual page stays English, as its option texts.
    bool manualPage = false;
    for (int i = 1; i < argc; ++i)
        manualPage = manualPage || QByteArray(argv[i]) == "--manual-page";
    if (!manualPage)
        InstallQtRussian();
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });

    const QStringList args = app.arguments();
    const QString name = args.size() > 1 ? args.at(1) : QString();
    const std::vector<Command> commands = AllCommands();
    const Command* command = nullptr;
    for (const Command& c : commands)
        if (c.name == name)
            command = &c;

    // The program's line lists the commands; a command's line is its own:
    // its summary, example, arguments and options.
    QCommandLineParser p;
    p.addHelpOption();
    QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Displays version information."));
    QCommandLineOption manual(QStringLiteral("manual-page"),
                              QStringLiteral("Print the manual page."));
    manual.setFlags(QCommandLineOption::HiddenFromHelp);
    if (command) {
        p.setApplicationDescription(
            QStringLiteral("%1\nExample: %2").arg(command->summary, command->example));
        version.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(version);
        if (command->usesUnit)
            AddCommonOptions(p, TakesUnitList(command->name));
        command->options(p);
    } else {
        p.setApplicationDescription(Description(commands));
        p.addOption(version);
        p.addOption(manual);
        QStringList names;
        for (const Command& c : commands)
            names << c.name;
        p.addPositionalArgument(QStringLiteral("command"), names.join(QStringLiteral(", ")));
    }
    // monitor --config FILE: the file's options first, the line's own after
    // them; a file that cannot be read is a usage error.
    QStringList line = args;
    if (command && command->name == QStringLiteral("monitor")) {
        QString problem;
        if (!MonitorArguments(line, &problem))
            return Usage(command->name, problem);
    }
    if (!p.parse(line))
        return Usage(command ? command->name : QString(), p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        Out(HelpText(p, command ? command->name : QString()));
        return kOk;
    }
    if (p.isSet(QStringLiteral("version"))) {
        Out(QStringLiteral("kelvra-cli ") + VersionText());
        return kOk;
    }
    if (!command && p.isSet(manual)) {
        Out(Manual(commands, p));
        return kOk;
    }
    if (!command)
        return Usage(QString(), name.isEmpty() ? QStringLiteral("Не указана команда")
                                               : QStringLiteral("Неизвестная команда: ") + name);
    Common common;
    if (command->usesUnit) {
        const QString problem = ReadCommon(p, common);
        if (!problem.isEmpty())
            return Usage(command->name, problem);
    }
    return command->run(p, common);
}
