#pragma once

// What the benchmarks read of a process they started, and a free loopback
// port for the listeners they start.

#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>

// A free loopback port: the one helper the tests use too.
#include "support/FreePort.h"

// The process's resident set, KiB (VmRSS of /proc/PID/status); -1 unknown.
inline long ResidentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB"))
                                          .match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// User + system time of a process, in clock ticks (/proc/PID/stat); -1 unknown.
inline long CpuTicks(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(stat.readAll());
    const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1;
}

