#pragma once

#include <QCoreApplication>
#include <memory>

namespace kelvra {

// The application object of a program that writes a report without a
// window of its own (kelvra-cli report). The report's charts are drawn by
// QCustomPlot, which is a widget, and its text needs Qt's fonts, so this is a
// widget application; nothing is ever shown, so on Linux it runs on Qt's
// offscreen platform unless QT_QPA_PLATFORM names another one, and needs no
// display. Windows draws with its own platform, which needs none either.
std::unique_ptr<QCoreApplication> MakeReportApplication(int& argc, char** argv);

}  // namespace kelvra
