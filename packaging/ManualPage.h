#pragma once

// The manual pages of the three programs, written by each program from its
// own command-line parser (--manual-page), so that a page and --help cannot
// drift apart. The pages are roff for man(7), in English like the options.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace kelvra {

// Text for a manual page: backslashes and hyphens escaped, and a line that
// would start with a control character made literal.
QString Roff(QString text);

// The head of a page in section 1: the title line (with the program's
// version), NAME with `purpose`, and SYNOPSIS, the bold name followed by
// `synopsis` (roff, e.g. "[\\fIOPTIONS\\fR]").
QStringList ManualHead(const QString& name, const QString& purpose, const QString& synopsis);

// A section of plain text; a blank line starts a new paragraph.
QStringList ManualSection(const QString& title, const QString& text);

// One tagged paragraph per option that the parser's help shows (hidden
// options stay hidden): the option's names in bold, its description below.
// Read from the parser's help text, so every option added to the parser
// appears without being listed twice.
QStringList ManualOptions(const QCommandLineParser& parser);

// The whole pages of the window and of the simulated unit, with the options
// of their parsers.
QString WindowManualPage(const QCommandLineParser& parser);
QString SimManualPage(const QCommandLineParser& parser);

}  // namespace kelvra
