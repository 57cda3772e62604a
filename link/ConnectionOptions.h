#pragma once

// The connection on a command line: the options kelvra-cli and the window
// share (--port, --baud, --format, --address, --fast), the texts of the
// connection dialog's lists, and the poll period rule.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "link/ConnectionSettings.h"

namespace kelvra {

// The items of the connection dialog's lists, in index order.
const QStringList& BaudTexts();    // "9600" .. "115200"
const QStringList& FormatTexts();  // "8N1", "8E1", "8O1"
const QStringList& PeriodTexts();  // "0,25" .. "600", seconds with a comma

// --port, --baud, --format, --address, --fast, with their defaults.
QList<QCommandLineOption> ConnectionOptions();

// Reads the options of ConnectionOptions into `settings` (the port only when
// --port is given). Empty when they are fine, else the problem, in the words
// both programs print.
// With `addresses`, --address may also be a list of units on one line
// ("1,2,5", see AddressList); the addresses go there in order, and the
// settings get the first.
QString ReadConnectionOptions(const QCommandLineParser& p, FixedConnectionSettings& settings,
                              std::vector<int>* addresses = nullptr);

// Why a text is not the address of a unit on a line of several (1..247);
// empty when it is one.
QString UnitAddressProblem(const QString& text);
// Several units' addresses, "1,2,5": each a decimal number from 1 to 247
// (the unit addresses of a Modbus line), none twice. Empty, with the
// problem, when the list is not so.
std::vector<int> AddressList(const QString& text, QString* problem);

// A poll period in seconds, "0.25" and "0,25" alike: a number above 0 and at
// most an hour, or nothing.
std::optional<double> PeriodSeconds(const QString& text);
// The text of the dialog's list that means the same period ("0.5" -> "0,5"),
// or nothing when the list has no such period.
std::optional<QString> DialogPeriodText(const QString& text);

}  // namespace kelvra
