// kelvra-cli monitor on Windows: the unattended monitor and its exporters
// (MQTT, Prometheus) run on a Linux gateway; here the command only says so.

#include "cli/CliCommon.h"

namespace kelvra::cli {

bool ExpandConfigFile(QStringList&, QString*) {
    return true;
}

bool MonitorArguments(QStringList&, QString* problem) {
    *problem = QStringLiteral(
        "monitor работает только в Linux: в сборке для Windows нет монитора и его экспорта");
    return false;
}

QStringList MonitorManual() {
    return {};
}

std::vector<Command> MonitorCommands() {
    return {{QStringLiteral("monitor"),
             QStringLiteral("Linux only: the unattended monitor with its exporters runs on a "
                            "Linux gateway, not in the Windows build"),
             QStringLiteral("kelvra-cli monitor --port /dev/ttyUSB0 --address 1,2,5 (on Linux)"),
             false, [](QCommandLineParser&) {},
             [](const QCommandLineParser& p, Common&) {
                 QString problem;
                 QStringList none;
                 MonitorArguments(none, &problem);
                 return Usage(p, problem);
             }}};
}

}  // namespace kelvra::cli
