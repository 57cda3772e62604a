#pragma once

#include <QSerialPort>
#include <QString>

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

}  // namespace kelvra
