#pragma once

// kelvra's command line: its option table (the one source of --help and of
// the manual page), what the options ask for, and how the window takes them.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include "link/ConnectionSettings.h"

namespace kelvra {

class TForm1;
class TForm3;
class TForm4;

// Every option of kelvra in the order --help lists them (besides --help and
// --version): the connection options shared with kelvra-cli, the poll
// period, the data log, --poll, and the demo and listing options.
QList<QCommandLineOption> WindowOptionTable();

// What the command line asks of the window.
struct StartOptions {
    // The connection dialog's settings; an empty port name: none given. The
    // period is the text of the dialog's list ("0,25").
    FixedConnectionSettings connection;
    bool poll = false;  // press "Опрос модуля контроллера" at start
    QString logFile;    // --log, as an absolute path; empty without it
    bool logErrors = false;
    bool demo = false;
    bool listControls = false;
    QString screenshots;  // --screenshots DIR
};

// Reads a parsed command line into `options`. Empty when it is fine, else the
// problem in the words kelvra-cli uses for the same option.
QString ReadStartOptions(const QCommandLineParser& p, StartOptions& options);

// Sets the connection dialog and the data log as asked and, with --poll,
// presses "Опрос модуля контроллера". With --log, "Вести лог?" is ticked, the
// first run logs to that file without asking, and communication errors are
// logged when --log-errors is given (as in kelvra-cli), not otherwise.
void ApplyStartOptions(const StartOptions& options, TForm1& form1, TForm3& form3, TForm4& form4);

}  // namespace kelvra
