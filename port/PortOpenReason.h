#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvra {

// Why a serial port would not open, in the words an engineer can act on.
enum class PortOpenProblem { NotFound, Busy, AccessDenied, Other };

// Sorts QSerialPort's error after a failed open. Qt reports a port held by
// another program (or by this one) and a port the user may not open both as PermissionError
// (EBUSY, a held lock file and EACCES all end there), so whether the user may
// read and write the device node tells the two apart.
PortOpenProblem ClassifyPortOpenError(QSerialPort::SerialPortError error, bool nodeExists,
                                      bool nodeAccessible);

// The same for a port name on this machine: looks at the device node itself.
PortOpenProblem ClassifyPortOpenError(QSerialPort::SerialPortError error, const QString& portName);

// The reason as a line for the trace and the terminal, naming the port; for
// access denied on Linux it says how to fix it. `systemText` is Qt's own
// error text, shown for problems that have no sorting of their own.
QString PortOpenReasonText(PortOpenProblem problem, const QString& portName,
                           const QString& systemText);

// A lock file of a serial port, as Qt and the older serial programs of Unix
// write them: "LCK..ttyUSB0" in the first lock directory that is there (a
// port name outside /dev keeps its path, each "/" made "_"); its first line
// is the holder's process id.
struct PortLockFile {
    QString path;
    qint64 pid = 0;  // 0 when the file names none
    bool holderRuns = false;
};
// The directories Qt looks in, in its order.
QStringList PortLockDirectories();
// The lock file of `portName` when there is one.
std::optional<PortLockFile> FindPortLockFile(const QString& portName,
                                             const QStringList& directories = PortLockDirectories());
// What a busy port's lock file tells, to follow "Порт … занят": the program
// that holds it, or a file left by a program that no longer runs (which Qt
// removes itself unless this user may not: then only its removal helps).
// Empty without a lock file (the port is held by other means).
QString PortLockNote(const QString& portName,
                     const QStringList& directories = PortLockDirectories());

}  // namespace kelvra
