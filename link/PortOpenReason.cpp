#include "link/PortOpenReason.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kelvra {

PortOpenProblem ClassifyPortOpenError(QSerialPort::SerialPortError error, bool nodeExists,
                                      bool nodeAccessible) {
    switch (error) {
        case QSerialPort::DeviceNotFoundError:
            return PortOpenProblem::NotFound;
        case QSerialPort::PermissionError:
            if (!nodeExists)
                return PortOpenProblem::NotFound;
            return nodeAccessible ? PortOpenProblem::Busy : PortOpenProblem::AccessDenied;
        case QSerialPort::OpenError:  // already open in this program
            return PortOpenProblem::Busy;
        default:
            return nodeExists ? PortOpenProblem::Other : PortOpenProblem::NotFound;
    }
}

PortOpenProblem ClassifyPortOpenError(QSerialPort::SerialPortError error,
                                      [[maybe_unused]] const QString& portName) {
#ifdef Q_OS_UNIX
    // The node QSerialPort opens: a path when the name starts with "/", "./"
    // or "../", otherwise a name under /dev ("ttyUSB0", "pts/3"), wherever
    // the program was started.
    const bool isPath = portName.startsWith(QLatin1Char('/')) ||
                        portName.startsWith(QLatin1String("./")) ||
                        portName.startsWith(QLatin1String("../"));
    const QString path = isPath ? portName : QStringLiteral("/dev/") + portName;
    const QByteArray native = QFile::encodeName(path);
    const bool exists = QFileInfo::exists(path);
    const bool accessible = exists && ::access(native.constData(), R_OK | W_OK) == 0;
    return ClassifyPortOpenError(error, exists, accessible);
#else
    // Windows tells the cases apart itself: a missing port is
    // DeviceNotFoundError, a port held elsewhere is PermissionError (access
    // to a COM port is refused only when another program holds it).
    return error == QSerialPort::PermissionError
               ? PortOpenProblem::Busy
               : ClassifyPortOpenError(error, error != QSerialPort::DeviceNotFoundError, true);
#endif
}

QString PortOpenReasonText(PortOpenProblem problem, const QString& portName,
                           const QString& systemText) {
    switch (problem) {
        case PortOpenProblem::NotFound:
            return QStringLiteral("Порт %1 не существует").arg(portName);
        case PortOpenProblem::Busy:
            // Held by another program or by this one (the window's run, a
            // second kelvra-cli): either way the port is taken.
            return QStringLiteral("Порт %1 занят").arg(portName);
        case PortOpenProblem::AccessDenied: {
            QString text = QStringLiteral("Нет доступа к порту %1").arg(portName);
#ifdef Q_OS_LINUX
            text += QStringLiteral(
                ": добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) и "
                "войдите в систему заново");
#endif
            return text;
        }
        case PortOpenProblem::Other:
            break;
    }
    return QStringLiteral("Порт %1: %2").arg(portName, systemText);
}

}  // namespace kelvra
