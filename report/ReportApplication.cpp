/*
 * Builds the report's widget application, setting the offscreen platform outside Windows when
 * QT_QPA_PLATFORM is empty or unset.
 */
#include "report/ReportApplication.h"

#include <QApplication>

namespace kelvra {

std::unique_ptr<QCoreApplication> MakeReportApplication(int& argc, char** argv) {
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    return std::make_unique<QApplication>(argc, argv);
}

}  // namespace kelvra
