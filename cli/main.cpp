// kelvra-cli: the unit from a terminal. It runs the same link, poll sequence,
// transactions and table builders as the window, and prints what the window
// would show. This file parses the command line and dispatches; each command
// group lives in a file of its own.

#include <QCoreApplication>
#include <csignal>

#include "cli/CliCommon.h"
#include "version/Version.h"

using namespace kelvra;
using namespace kelvra::cli;

namespace {

std::vector<Command> AllCommands() {
    std::vector<Command> all;
    for (auto group : {PollCommands, ConfigCommands, FileCommands, FirmwareCommands}) {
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
    const QString usage = QStringLiteral("Usage: ");
    const qsizetype end = help.indexOf(QStringLiteral(" [options]"));
    if (help.startsWith(usage) && end > 0)
        help.replace(usage.size(), end - usage.size(),
                     command.isEmpty() ? QStringLiteral("kelvra-cli")
                                       : QStringLiteral("kelvra-cli ") + command);
    return help;
}

// Text for a manual page: backslashes and hyphens escaped, and a line that
// would start with a control character made literal.
QString Roff(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    return lines.join(QLatin1Char('\n'));
}

// The options part of a parser's help text (after its "Options:" line).
QString OptionsHelp(const QCommandLineParser& p) {
    const QString help = p.helpText();
    const qsizetype at = help.indexOf(QStringLiteral("Options:\n"));
    QString options = at < 0 ? QString() : help.mid(at + 9);
    const qsizetype end = options.indexOf(QStringLiteral("\n\n"));
    options = end < 0 ? options : options.left(end);
    while (options.endsWith(QLatin1Char('\n')) || options.endsWith(QLatin1Char(' ')))
        options.chop(1);
    return options;
}

// The manual page, from the same command table as --help.
QString Manual(const std::vector<Command>& commands) {
    QStringList page;
    page << QStringLiteral(".TH KELVRA\\-CLI 1 \"\" \"Kelvra %1\" \"User Commands\"")
                .arg(Roff(VersionText()))
         << QStringLiteral(".SH NAME")
         << QStringLiteral("kelvra\\-cli \\- the Kelvra battery controller tool for terminals")
         << QStringLiteral(".SH SYNOPSIS") << QStringLiteral(".B kelvra\\-cli")
         << QStringLiteral(".I COMMAND") << QStringLiteral("[\\fIOPTIONS\\fR]")
         << QStringLiteral(".SH DESCRIPTION")
         << Roff(QStringLiteral(
                "kelvra-cli runs the same link, poll, transactions and table builders as the "
                "Kelvra window and prints what the window would show. Message boxes of the "
                "window become lines: a success on standard output, every other box as "
                "\"caption: text\" on standard error."))
         << QStringLiteral(".SH COMMANDS");
    for (const Command& c : commands) {
        QCommandLineParser p;
        if (c.usesUnit)
            AddCommonOptions(p);
        c.options(p);
        page << QStringLiteral(".TP") << QStringLiteral(".B ") + Roff(c.name) << Roff(c.summary)
             << QStringLiteral(".br") << QStringLiteral("Example: \\fB%1\\fR").arg(Roff(c.example));
        const QString options = OptionsHelp(p);
        if (!options.isEmpty())
            page << QStringLiteral(".br") << QStringLiteral("Options:") << QStringLiteral(".nf")
                 << Roff(options) << QStringLiteral(".fi");
    }
    page << QStringLiteral(".SH EXIT STATUS")
         << Roff(QStringLiteral("0 success, 1 the unit did not answer properly, 2 wrong usage."))
         << QStringLiteral(".SH SEE ALSO") << QStringLiteral("kelvra(1), kelvra\\-sim(1)");
    return page.join(QLatin1Char('\n'));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-cli"));
    QCoreApplication::setApplicationVersion(VersionText());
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
    QCommandLineOption manual(QStringLiteral("manual-page"), QStringLiteral("Print the manual page."));
    manual.setFlags(QCommandLineOption::HiddenFromHelp);
    if (command) {
        p.setApplicationDescription(
            QStringLiteral("%1\nExample: %2").arg(command->summary, command->example));
        version.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(version);
        if (command->usesUnit)
            AddCommonOptions(p);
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
    if (!p.parse(args))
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
        Out(Manual(commands));
        return kOk;
    }
    if (!command)
        return Usage(QString(), name.isEmpty() ? QStringLiteral("no command given")
                                               : QStringLiteral("unknown command: ") + name);
    Common common;
    if (command->usesUnit) {
        const QString problem = ReadCommon(p, common);
        if (!problem.isEmpty())
            return Usage(command->name, problem);
    }
    return command->run(p, common);
}
