// kelvra-cli: the unit from a terminal. It runs the same link, poll sequence,
// transactions and table builders as the window, and prints what the window
// would show. This file parses the command line and dispatches; each command
// group lives in a file of its own.

#include <QCoreApplication>
#include <csignal>

#include "cli/CliCommon.h"

using namespace kelvra;
using namespace kelvra::cli;

namespace {

std::vector<Command> AllCommands() {
    std::vector<Command> all;
    for (auto group : {PollCommands, FirmwareCommands}) {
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra-cli"));
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });

    const QStringList args = app.arguments();
    const QString name = args.size() > 1 ? args.at(1) : QString();
    const std::vector<Command> commands = AllCommands();
    const Command* command = nullptr;
    for (const Command& c : commands)
        if (c.name == name)
            command = &c;

    QCommandLineParser p;
    p.setApplicationDescription(Description(commands));
    p.addHelpOption();
    QStringList names;
    for (const Command& c : commands)
        names << c.name;
    p.addPositionalArgument(QStringLiteral("command"), names.join(QStringLiteral(", ")));
    if (command) {
        if (command->usesUnit)
            AddCommonOptions(p);
        command->options(p);
    }
    if (!p.parse(args))
        return Usage(p, p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        Out(p.helpText());
        return kOk;
    }
    if (!command)
        return Usage(p, name.isEmpty() ? QStringLiteral("no command given")
                                       : QStringLiteral("unknown command: ") + name);
    Common common;
    if (command->usesUnit) {
        const QString problem = ReadCommon(p, common);
        if (!problem.isEmpty())
            return Usage(p, problem);
    }
    return command->run(p, common);
}
