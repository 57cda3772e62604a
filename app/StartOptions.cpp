/*
 * Builds kelvra's option table on top of the connection options it shares with kelvra-cli, reads a
 * parsed command line into StartOptions, and carries the result into the windows. The calls go in
 * order: the parser takes WindowOptionTable, ReadStartOptions reads the parsed line, and
 * ApplyStartOptions runs once TForm1, TForm3 and TForm4 exist. ReadStartOptions writes into
 * `options` as it goes and stops at the first problem, so a failed read can leave the struct
 * partly filled.
 */
#include "app/StartOptions.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QPushButton>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "link/ConnectionOptions.h"

namespace kelvra {

// The shared connection options come first and the window's own are appended after them, so --help
// lists them in that order.
QList<QCommandLineOption> WindowOptionTable() {
    QList<QCommandLineOption> table = ConnectionOptions();
    // The default "1" makes a missing --period read like "--period 1"; ReadStartOptions checks the
    // text only after parsing.
    table << QCommandLineOption{QStringLiteral("period"),
                                QStringLiteral("Poll period in seconds, one of the connection "
                                               "dialog's: 0.25, 0.5, 1, 2, 5, 10, 20, 60, 120, "
                                               "300, 600 (default 1; 0,25 alike)."),
                                QStringLiteral("SECONDS"), QStringLiteral("1")}
          << QCommandLineOption{QStringLiteral("log"),
                                QStringLiteral("Tick \"Вести лог?\" and append the data log of "
                                               "the first run to FILE without asking."),
                                QStringLiteral("FILE")}
          << QCommandLineOption{QStringLiteral("log-errors"),
                                QStringLiteral("With --log: also log the communication errors "
                                               "(no answer, CRC error).")}
          << QCommandLineOption{QStringLiteral("poll"),
                                QStringLiteral("Start polling at once, as \"Опрос модуля "
                                               "контроллера\" does (needs --port or --demo). "
                                               "Without it the options only preset the "
                                               "connection dialog.")}
          << QCommandLineOption{QStringLiteral("demo"),
                                QStringLiteral("Start the simulated unit and select its port.")}
          << QCommandLineOption{QStringLiteral("list-controls"),
                                QStringLiteral("Print every named control, then exit.")}
          << QCommandLineOption{
                 QStringLiteral("screenshots"),
                 QStringLiteral("With --demo (or --port): poll for a while, save one PNG per "
                                "page into DIR, exit."),
                 QStringLiteral("DIR")};
    return table;
}

// Checks run in a fixed order: connection options, then period, then --poll, then --log, and the
// first problem is returned at once. Fields set before that problem are already in `options`;
// later ones keep their defaults.
QString ReadStartOptions(const QCommandLineParser& p, StartOptions& options) {
    // --address may name several units on one line, as kelvra-cli's does:
    // the connection dialog's address box then holds the list.
    std::vector<int> addresses;
    // Fills the connection settings and collects every address that --address names into
    // `addresses`.
    QString problem = ReadConnectionOptions(p, options.connection, &addresses);
    if (!problem.isEmpty())
        return problem;
    // The text is replaced only for more than one unit: addresses 1, 2 and 5 give "1,2,5". A
    // single address keeps the text that ReadConnectionOptions set.
    if (addresses.size() > 1) {
        QStringList list;
        for (int a : addresses)
            list << QString::number(a);
        options.connection.addressText = list.join(QLatin1Char(','));
    }
    const QString period = p.value(QStringLiteral("period"));
    // There are two checks with two messages: the text must first read as seconds, then match an
    // item of the dialog's list, so 3 passes the first check and fails the second.
    if (!PeriodSeconds(period))
        return QStringLiteral("--period: нужно число секунд");
    const std::optional<QString> item = DialogPeriodText(period);
    if (!item)
        return QStringLiteral(
            "--period: одно из 0.25, 0.5, 1, 2, 5, 10, 20, 60, 120, 300, 600");
    options.connection.periodText = *item;
    options.demo = p.isSet(QStringLiteral("demo"));
    options.poll = p.isSet(QStringLiteral("poll"));
    // --poll needs something to poll: either the simulated unit or a named port.
    if (options.poll && !options.demo && options.connection.portName.isEmpty())
        return QStringLiteral("Укажите порт (--port ПОРТ) или --demo для встроенного имитатора");
    if (p.isSet(QStringLiteral("log"))) {
        const QString file = p.value(QStringLiteral("log"));
        if (file.isEmpty())
            return QStringLiteral("--log: нужно имя файла");
        // The path is made absolute against the folder current when the line is read.
        options.logFile = QFileInfo(file).absoluteFilePath();
    }
    options.logErrors = p.isSet(QStringLiteral("log-errors"));
    options.listControls = p.isSet(QStringLiteral("list-controls"));
    // This is empty when --screenshots is not given, because the option has no default.
    options.screenshots = p.value(QStringLiteral("screenshots"));
    return QString();
}

// The dialog is preset first, because the click at the end starts a run that reads its port,
// address and period from form4.
void ApplyStartOptions(const StartOptions& options, TForm1& form1, TForm3& form3, TForm4& form4) {
    form4.Preset(options.connection);
    if (!options.logFile.isEmpty()) {
        // This ticks "Вести лог?" and stores the path, which the first start of a run takes in
        // place of asking for a file.
        form1.PresetDataLog(options.logFile);
        form1.options().logErrors = options.logErrors;
        // The options dialog's box mirrors the choice, so it shows the same setting as the window.
        form3.CheckBox_LOGSAVEERROR_->setChecked(options.logErrors);
    }
    if (options.poll) {
        // With this set, SpeedButton_CONNECT_Click opens the link with AtStart::KeepTrying rather
        // than FailIfClosed.
        form1.KeepTryingClosedPort(true);
        // click() toggles the checkable button on, so SpeedButton_CONNECT_Click finds it checked
        // and starts the run just as a user's press would.
        form1.SpeedButton_CONNECT_->click();
    }
}

}  // namespace kelvra
