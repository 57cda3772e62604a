#pragma once

#include "cli/CliCommon.h"

namespace kelvra::cli {

// report: the unit polled for a while, then a PDF service report.
std::vector<Command> ReportCommands();
// The report command draws charts, so kelvra-cli starts it with a graphics
// application (see report/ReportApplication.h); every other command stays on
// QtCore.
inline const QString kReportCommand = QStringLiteral("report");

}  // namespace kelvra::cli
