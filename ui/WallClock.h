#pragma once

#include <QDateTime>
#include <functional>

namespace kelvra {

// The wall clock as the program reads it: default file names
// ("yymmdd_hh-nn-ss"), data-log time stamps, graph time stamps and the PC's
// time copied to the unit. Tests put a fixed time here.
using WallClock = std::function<QDateTime()>;

inline WallClock SystemWallClock() {
    return [] { return QDateTime::currentDateTime(); };
}

// The default name of a file the program proposes: the time formatted
// "yymmdd_hh-nn-ss" followed by `suffix` ("_log.csv", "_pic.bmp" ...).
inline QString DefaultFileName(const QDateTime& time, const QString& suffix) {
    return time.toString(QStringLiteral("yyMMdd_hh-mm-ss")) + suffix;
}

}  // namespace kelvra
