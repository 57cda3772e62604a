/*
 * Builds roff manual pages for the window program and the simulator. Roff escapes plain text.
 * ManualHead writes the .TH line and the NAME and SYNOPSIS sections. ManualSection turns
 * blank-line-separated text into paragraphs. ManualOptions reparses the options part of a Qt
 * parser's help text into .TP entries, with names in bold and <value> placeholders in italics.
 * Each page function joins these line lists with newlines into one page.
 */
#include "packaging/ManualPage.h"

#include <QRegularExpression>

#include "version/Version.h"

namespace kelvra {

QString Roff(QString text) {
    // Backslashes are escaped first, so the backslashes added for hyphens and \& below are not
    // escaped again.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\e"));
    text.replace(QLatin1Char('-'), QStringLiteral("\\-"));
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    return lines.join(QLatin1Char('\n'));
}

QStringList ManualHead(const QString& name, const QString& purpose, const QString& synopsis) {
    // Gives the .TH line the upper-case name, section 1, an empty date, "Kelvra" with the version
    // as source, and "User Commands" as the manual title.
    return {QStringLiteral(".TH %1 1 \"\" \"Kelvra %2\" \"User Commands\"")
                .arg(Roff(name.toUpper()), Roff(VersionText())),
            QStringLiteral(".SH NAME"),
            Roff(name) + QStringLiteral(" \\- ") + Roff(purpose),
            QStringLiteral(".SH SYNOPSIS"),
            QStringLiteral(".B ") + Roff(name),
            synopsis};
}

QStringList ManualSection(const QString& title, const QString& text) {
    QStringList lines{QStringLiteral(".SH ") + title};
    // Example: "a\n\nb" gives ".SH title", "a", ".PP", "b". Paragraphs are separated by .PP but
    // none comes before the first.
    const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            lines << QStringLiteral(".PP");
        lines << Roff(paragraphs[i]);
    }
    return lines;
}

namespace {

// The options part of a parser's help text (after its "Options:" line), as
// --help prints it.
QString OptionsHelp(const QCommandLineParser& parser) {
    const QString help = parser.helpText();
    const qsizetype at = help.indexOf(QStringLiteral("Options:\n"));
    // Skips the 9 characters of "Options:\n". Help without that line gives an empty options text.
    QString options = at < 0 ? QString() : help.mid(at + 9);
    // Cuts at the first blank line, dropping any section that follows the options.
    const qsizetype end = options.indexOf(QStringLiteral("\n\n"));
    options = end < 0 ? options : options.left(end);
    while (options.endsWith(QLatin1Char('\n')) || options.endsWith(QLatin1Char(' ')))
        options.chop(1);
    return options;
}

}  // namespace

QStringList ManualOptions(const QCommandLineParser& parser) {
    // Qt lays the help out in two columns: "  NAMES  DESCRIPTION", a long
    // description wrapped onto lines that are blank up to its column.
    const QStringList help = OptionsHelp(parser).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The names must start and end with a non-space, and two or more spaces must follow before a
    // non-space. Example: "  -h, --help  Displays help." puts 'D' at index 14, so the whole match
    // ends at 15 and column is 14.
    static const QRegularExpression first(QStringLiteral("^  (\\S(?:.*?\\S)?)  +\\S"));
    // One column, found on the first matching line, splits every line, since the descriptions are
    // aligned.
    qsizetype column = -1;
    for (const QString& line : help)
        if (const QRegularExpressionMatch m = first.match(line); m.hasMatch()) {
            column = m.capturedEnd() - 1;
            break;
        }
    struct Option {
        QString names, description;
    };
    QList<Option> options;
    for (const QString& line : help) {
        // With no column found, each line is taken whole as names with no description.
        const QString names = column < 0 ? line.trimmed() : line.left(column).trimmed();
        const QString description = column < 0 ? QString() : line.mid(column).trimmed();
        // A wrapped line is blank up to the column, so its text continues the last option's
        // description. A continuation before any option is dropped.
        if (!names.isEmpty())
            options.append({names, description});
        else if (!options.isEmpty())
            options.last().description += QLatin1Char(' ') + description;
    }

    static const QRegularExpression value(QStringLiteral("<([^>]*)>"));
    QStringList lines;
    for (const Option& o : options) {
        QString names = Roff(o.names);
        // The names sit inside \fB...\fR, so \fB after the italic value returns to bold.
        names.replace(value, QStringLiteral("\\fI\\1\\fB"));
        lines << QStringLiteral(".TP") << QStringLiteral("\\fB%1\\fR").arg(names)
              << Roff(o.description.trimmed());
    }
    return lines;
}

QString WindowManualPage(const QCommandLineParser& parser) {
    QStringList page = ManualHead(
        QStringLiteral("kelvra"),
        QStringLiteral("service and monitoring tool for a stationary battery controller"),
        QStringLiteral("[\\fIOPTIONS\\fR]"));
    page << ManualSection(
                QStringLiteral("DESCRIPTION"),
                QStringLiteral(
                    "Kelvra is the Modbus RTU master on the RS-485 line of a battery controller "
                    "of up to 200 cells. Its window (in Russian) polls the unit and shows the "
                    "pack, every cell, the alarms and the state of charge live; reads, edits and "
                    "writes the unit's settings; sends service commands (current-sensor "
                    "calibration, charge counters, clock, password); reads and clears the event "
                    "journal; records a CSV data log and plots trends; saves and loads every "
                    "table as CSV; and updates the unit's firmware through its bootloader.\n\n"
                    "The serial port, baud rate, format, address and poll period are chosen in "
                    "the connection dialog. On Linux a USB-RS-485 converter belongs to the "
                    "dialout group: a user outside it cannot open the port.\n\n"
                    "Without a graphical display (DISPLAY and WAYLAND_DISPLAY unset) kelvra says "
                    "so and exits; run it under xvfb-run, or use kelvra-cli."))
         << QStringLiteral(".SH OPTIONS") << ManualOptions(parser)
         << ManualSection(QStringLiteral("EXAMPLES"),
                          QStringLiteral("kelvra --demo\n\nThe window with the simulated unit "
                                         "already selected as its port."))
         << QStringLiteral(".SH SEE ALSO") << QStringLiteral("kelvra\\-cli(1), kelvra\\-sim(1)");
    // The sections go in the usual man page order: NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXAMPLES,
    // SEE ALSO.
    return page.join(QLatin1Char('\n'));
}

QString SimManualPage(const QCommandLineParser& parser) {
    QStringList page =
        ManualHead(QStringLiteral("kelvra-sim"),
                   QStringLiteral("a simulated battery controller on a pseudo-terminal"),
                   QStringLiteral("[\\fIOPTIONS\\fR]"));
    // Hyphens in the description text are escaped by Roff. The SEE ALSO line is escaped by hand
    // because it does not go through Roff.
    page << ManualSection(
                QStringLiteral("DESCRIPTION"),
                QStringLiteral(
                    "kelvra-sim plays the battery controller on the far end of a serial line: a "
                    "Modbus RTU slave (address 238) with a live battery model, its settings, "
                    "event journal, command mailbox and bootloader. It opens a pseudo-terminal "
                    "pair, prints the path to connect to as its first line, and answers until "
                    "SIGINT or SIGTERM. With --device it answers on a real serial port "
                    "instead.\n\n"
                    "A fault option with period K applies to every K-th answer (1: every "
                    "answer; 0: never). The same --seed gives the same values."))
         << QStringLiteral(".SH OPTIONS") << ManualOptions(parser)
         << ManualSection(
                QStringLiteral("EXAMPLES"),
                QStringLiteral("kelvra-sim --link /tmp/kelvra-unit --cells 24 --journal 900\n\n"
                               "mbpoll -m rtu -a 238 -b 115200 -P none -t 4 -0 -r 0 -c 10 -1 "
                               "/tmp/kelvra-unit\n\n"
                               "The simulated unit under a fixed name, and the first ten "
                               "monitoring registers read from it with mbpoll."))
         << QStringLiteral(".SH SEE ALSO")
         << QStringLiteral("kelvra(1), kelvra\\-cli(1), mbpoll(1)");
    return page.join(QLatin1Char('\n'));
}

}  // namespace kelvra
