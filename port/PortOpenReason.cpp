#include "port/PortOpenReason.h"

#include <QFileInfo>

#include <QFile>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

QStringList PortLockDirectories() {
#ifdef Q_OS_UNIX
    return {QStringLiteral("/var/lock"),        QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
            QStringLiteral("/tmp"),             QStringLiteral("/var/tmp"),
            QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock")};
#else
    return {};
#endif
}

std::optional<PortLockFile> FindPortLockFile(const QString& portName,
                                             const QStringList& directories) {
#ifdef Q_OS_UNIX
    QString name = portName;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const QString& dir : directories) {
        const QString path = dir + QStringLiteral("/LCK..") + name;
        QFile file(path);
        if (!file.exists())
            continue;
        PortLockFile lock;
        lock.path = path;
        if (file.open(QIODevice::ReadOnly)) {
            // The first line: the process id, as text (a binary id, as some
            // old programs wrote it, is not read).
            bool ok = false;
            const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
            if (ok && pid > 0) {
                lock.pid = pid;
                lock.holderRuns = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
            }
        }
        return lock;
    }
#else
    Q_UNUSED(portName);
    Q_UNUSED(directories);
#endif
    return std::nullopt;
}

QString PortLockNote(const QString& portName, const QStringList& directories) {
    const std::optional<PortLockFile> lock = FindPortLockFile(portName, directories);
    if (!lock)
        return QString();
    if (lock->holderRuns)
        return QStringLiteral(": его держит программа с PID %1 (файл блокировки %2)")
            .arg(lock->pid)
            .arg(lock->path);
    const QString who = lock->pid > 0
                            ? QStringLiteral("программой, которая уже не работает (PID %1)")
                                  .arg(lock->pid)
                            : QStringLiteral("программой, которая уже не работает");
    return QStringLiteral(
               ": файл блокировки %1 оставлен %2, и этому пользователю его не удалить; "
               "удалите его (sudo rm %1)")
        .arg(lock->path, who);
}

}  // namespace kelvra
