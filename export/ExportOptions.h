#pragma once

// The exporters' command-line options (kelvra-cli monitor): --mqtt,
// --mqtt-password-file, --mqtt-ca, --mqtt-prefix, --site, --ha-discovery,
// --metrics, --influx, --influx-buffer. Parsed here so the
// monitor command only passes them on.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "export/Alerts.h"
#include "export/MonitorOutput.h"
#include "export/NotifyOutput.h"

namespace kelvra {

// Adds the exporters' options to a command's parser. --ha-discovery is a
// switch; its prefix is the option --ha-discovery-prefix PREFIX.
void AddExportOptions(QCommandLineParser& parser);

// The command line with "--ha-discovery PREFIX" and "--ha-discovery=PREFIX"
// written as "--ha-discovery --ha-discovery-prefix PREFIX", for a parser
// that has no options with an optional value. Other arguments are kept.
QStringList ExportArguments(const QStringList& arguments);

struct ExportSettings {
    double periodSeconds = 1.0;  // the monitor's period (for expiry and staleness)
    int units = 1;               // how many units the monitor polls
};

// Starts the outputs the options ask for (none when no option is set).
// On bad input (a bad URL, a port in use for --metrics, an unreadable CA
// file) returns false with a one-line message in `error` and starts nothing.
bool MakeExportOutputs(const QCommandLineParser& parser, const ExportSettings& settings,
                       std::vector<std::unique_ptr<MonitorOutput>>& outputs, QString& error);

// The alerts' options: --alert-offline SECONDS, --alert-repeat HOURS,
// --alert-clear SECONDS, the operator's limits --alert-cell-spread MV,
// --alert-cell-high V, --alert-cell-low V, --alert-temp-high C, and the
// receivers --notify URL (repeatable); the site is --site.
struct AlertOptions {
    AlertSettings alerts;
    NotifySettings notify;  // no targets: nothing to notify
};

// Reads the alerts' options (added by AddExportOptions); false, with a
// one-line message in `error`, on a bad number or notify URL.
bool ParseAlertOptions(const QCommandLineParser& parser, AlertOptions& options, QString& error);

}  // namespace kelvra
