#include "export/ExportOptions.h"

namespace kelvra {

void AddExportOptions(QCommandLineParser& /*parser*/) {}

bool MakeExportOutputs(const QCommandLineParser& /*parser*/, const ExportSettings& /*settings*/,
                       std::vector<std::unique_ptr<MonitorOutput>>& /*outputs*/,
                       QString& /*error*/) {
    // Placeholder until the exporters are built: no outputs.
    return true;
}

}  // namespace kelvra
