#pragma once

// The exporters' command-line options (kelvra-cli monitor): --mqtt,
// --mqtt-ca, --mqtt-prefix, --ha-discovery, --metrics. Parsed here so the
// monitor command only passes them on.

#include <QCommandLineParser>
#include <QString>
#include <memory>
#include <vector>

#include "export/MonitorOutput.h"

namespace kelvra {

// Adds the exporters' options to a command's parser.
void AddExportOptions(QCommandLineParser& parser);

struct ExportSettings {
    double periodSeconds = 1.0;  // the monitor's period (for expiry and staleness)
};

// Starts the outputs the options ask for (none when no option is set).
// On bad input (a bad URL, a port in use for --metrics, an unreadable CA
// file) returns false with a one-line message in `error` and starts nothing.
bool MakeExportOutputs(const QCommandLineParser& parser, const ExportSettings& settings,
                       std::vector<std::unique_ptr<MonitorOutput>>& outputs, QString& error);

}  // namespace kelvra
