#pragma once

// What the window keeps between its runs: the connection dialog's settings
// (port or network address, baud rate, format, address, period, fast poll),
// the window's size, position and maximised state, and the bank's join, in
// QSettings (the registry on Windows, ~/.config/Kelvra/Kelvra.conf on
// Linux). The connection's settings are kept as the command-line options
// that set them and, at the next start, read before the command line's own:
// the same option table and the same reading as kelvra-cli's connection
// options apply to them, and an option given on the command line wins. A
// first start has the defaults.

#include <QByteArray>
#include <QCommandLineParser>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include "app/StartOptions.h"
#include "bank/Bank.h"
#include "link/ConnectionOptions.h"
#include "link/ConnectionSettings.h"

namespace kelvra {

inline QSettings RememberedSettings() {
    return QSettings(QStringLiteral("Kelvra"), QStringLiteral("Kelvra"));
}

// The options that set the connection dialog as `settings` are.
inline QStringList ConnectionArguments(const ConnectionSettings& settings) {
    QStringList args;
    if (!settings.PortName().isEmpty())
        args << QStringLiteral("--port") << settings.PortName();
    if (settings.BaudIndex() >= 0 && settings.BaudIndex() < BaudTexts().size())
        args << QStringLiteral("--baud") << BaudTexts().at(settings.BaudIndex());
    if (settings.FormatIndex() >= 0 && settings.FormatIndex() < FormatTexts().size())
        args << QStringLiteral("--format") << FormatTexts().at(settings.FormatIndex());
    args << QStringLiteral("--address") << settings.AddressText() << QStringLiteral("--period")
         << settings.PeriodText();
    if (settings.FastPoll())
        args << QStringLiteral("--fast");
    return args;
}

// Keeps the connection dialog's settings, the window's geometry and the
// join of the bank on the page "Объект".
inline void RememberWindow(const QWidget& window, const ConnectionSettings& connection,
                           BankJoin join) {
    QSettings kept = RememberedSettings();
    kept.setValue(QStringLiteral("start/connection"), ConnectionArguments(connection));
    kept.setValue(QStringLiteral("start/geometry"), window.saveGeometry());
    kept.setValue(QStringLiteral("start/bank"), BankJoinText(join));
}

// The bank's join kept at the last close; parallel strings at a first start.
inline BankJoin RememberedBankJoin() {
    return BankJoinFromText(
               RememberedSettings().value(QStringLiteral("start/bank")).toString())
        .value_or(BankJoin::Parallel);
}

// The command line to read: the program, the kept options when they still
// read well, then the given ones. `arguments` starts with the program.
inline QStringList WithRemembered(const QStringList& arguments) {
    const QStringList kept =
        RememberedSettings().value(QStringLiteral("start/connection")).toStringList();
    if (kept.isEmpty() || arguments.isEmpty())
        return arguments;
    QCommandLineParser check;
    check.addOptions(WindowOptionTable());
    StartOptions unused;
    if (!check.parse(QStringList{arguments.first()} + kept) ||
        !ReadStartOptions(check, unused).isEmpty())
        return arguments;
    return QStringList{arguments.first()} + kept + arguments.mid(1);
}

// Puts the window where it was, as large as it was, maximised if it was;
// Qt keeps it on a screen there is.
inline void RestoreWindowGeometry(QWidget& window) {
    const QByteArray geometry =
        RememberedSettings().value(QStringLiteral("start/geometry")).toByteArray();
    if (!geometry.isEmpty())
        window.restoreGeometry(geometry);
}

}  // namespace kelvra
