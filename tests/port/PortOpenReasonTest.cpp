// Why a port would not open: QSerialPort's errors sorted into what an
// engineer can act on, and the real cases this machine can produce.

#include "port/PortOpenReason.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>

#include "link/SerialLink.h"
#include "port/SerialPort.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

const QString kDialoutHint = QStringLiteral(
    ": добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите в "
    "систему заново");

TEST(PortOpenReason, QtErrorsSortIntoReasons) {
    struct Case {
        const char* name;
        QSerialPort::SerialPortError error;
        bool exists, accessible;
        PortOpenProblem expected;
    };
    const Case cases[] = {
        {"device not found", QSerialPort::DeviceNotFoundError, false, false,
         PortOpenProblem::NotFound},
        {"permission, node missing", QSerialPort::PermissionError, false, false,
         PortOpenProblem::NotFound},
        {"permission, node usable: held elsewhere", QSerialPort::PermissionError, true, true,
         PortOpenProblem::Busy},
        {"permission, node not usable: access denied", QSerialPort::PermissionError, true, false,
         PortOpenProblem::AccessDenied},
        {"already open in this program", QSerialPort::OpenError, true, true, PortOpenProblem::Busy},
        {"other error on an existing node", QSerialPort::UnknownError, true, true,
         PortOpenProblem::Other},
        {"other error, node missing", QSerialPort::ResourceError, false, false,
         PortOpenProblem::NotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyPortOpenError(c.error, c.exists, c.accessible), c.expected) << c.name;
}

TEST(PortOpenReason, TextsNameThePortAndTheFix) {
    const QString port = QStringLiteral("/dev/ttyUSB0");
    EXPECT_EQ(PortOpenReasonText(PortOpenProblem::NotFound, port, {}),
              QStringLiteral("Порт /dev/ttyUSB0 не существует"));
    EXPECT_EQ(PortOpenReasonText(PortOpenProblem::Busy, port, {}),
              QStringLiteral("Порт /dev/ttyUSB0 занят"));
    EXPECT_EQ(PortOpenReasonText(PortOpenProblem::AccessDenied, port, {}),
              QStringLiteral("Нет доступа к порту /dev/ttyUSB0") + kDialoutHint);
    EXPECT_EQ(PortOpenReasonText(PortOpenProblem::Other, port, QStringLiteral("I/O error")),
              QStringLiteral("Порт /dev/ttyUSB0: I/O error"));
}

// The production port, opened for real.
QString OpenFailure(const QString& name) {
    std::unique_ptr<SerialPort> port = MakeSystemSerialPort();
    PortSettings settings;
    settings.name = name;
    if (port->Open(settings) == SerialPort::OpenResult::Opened)
        return QStringLiteral("opened");
    return port->ErrorText();
}

TEST(PortOpenReason, RealCasesOfThisMachine) {
    EXPECT_EQ(OpenFailure(QStringLiteral("/dev/kelvra-no-such-port")),
              QStringLiteral("Порт /dev/kelvra-no-such-port не существует"));
    EXPECT_EQ(OpenFailure(QStringLiteral("kelvra-no-such-port")),
              QStringLiteral("Порт kelvra-no-such-port не существует"));

    sim::SimTransport unit(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(unit.Start());
    const QString pty = QString::fromStdString(unit.slavePath());
    ASSERT_TRUE(pty.startsWith(QStringLiteral("/dev/")));
    // A name without a leading folder is a device in /dev, as QSerialPort
    // opens it, wherever the program was started: "pts/3" is /dev/pts/3.
    for (const QString& name : {pty, pty.mid(5)}) {
        SCOPED_TRACE(name.toStdString());
        QSerialPort other;
        other.setPortName(pty);
        ASSERT_TRUE(other.open(QIODevice::ReadWrite));
        // Qt's lock file, found where Qt put it: the holder is named.
        const std::optional<PortLockFile> lock = FindPortLockFile(name);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lock->path.endsWith(QStringLiteral("/LCK..") + pty.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'))));
        EXPECT_EQ(OpenFailure(name),
                  QStringLiteral("Порт %1 занят: его держит программа с PID %2 (файл блокировки "
                                 "%3)")
                      .arg(name)
                      .arg(::getpid())
                      .arg(lock->path));
        other.close();
        EXPECT_EQ(OpenFailure(name), QStringLiteral("opened"));
    }
    unit.Stop();
}

// What a lock file tells: the holder that runs, or a file left over by a
// program that has ended (its process id no longer in use).
TEST(PortOpenReason, ALockFileNamesItsHolderOrSaysItIsLeftOver) {
    QTemporaryDir dir;
    const QStringList dirs{dir.filePath(QStringLiteral("none")), dir.path()};
    // Above any process id Linux hands out (pid_max is at most 2^22). No
    // process is started for a real ended one: this binary also runs under
    // ThreadSanitizer, and a QProcess started here made the sanitizer lose
    // track of the link's lock in the tests after it (false data races on
    // fields only ever touched under that lock).
    const qint64 endedPid = 999999999;
    struct Case {
        const char* name;
        QString port;
        QByteArray content;  // null: no lock file
        QString note;
    };
    const QString path = dir.filePath(QStringLiteral("LCK..ttyUSB0"));
    const Case cases[] = {
        {"no lock file", QStringLiteral("/dev/ttyUSB0"), QByteArray(), QString()},
        {"held by a program that runs", QStringLiteral("/dev/ttyUSB0"),
         QByteArray::number(::getpid()) + "\nkelvra\nhost\n",
         QStringLiteral(": его держит программа с PID %1 (файл блокировки %2)")
             .arg(::getpid())
             .arg(path)},
        {"left by a program that ended", QStringLiteral("ttyUSB0"),
         "      " + QByteArray::number(endedPid) + "\n",
         QStringLiteral(": файл блокировки %1 оставлен программой, которая уже не работает (PID "
                        "999999999), и этому пользователю его не удалить; удалите его (sudo rm "
                        "%1)")
             .arg(path)},
        {"a file naming nobody", QStringLiteral("/dev/ttyUSB0"), QByteArray("\x01\x02"),
         QStringLiteral(": файл блокировки %1 оставлен программой, которая уже не работает, и "
                        "этому пользователю его не удалить; удалите его (sudo rm %1)")
             .arg(path)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (!c.content.isNull()) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        EXPECT_EQ(PortLockNote(c.port, dirs), c.note);
    }
    // A port outside /dev keeps its path in the name.
    const QString pathPort = dir.filePath(QStringLiteral("LCK.._tmp_x_tty"));
    QFile file(pathPort);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(endedPid) + "\n");
    file.close();
    const std::optional<PortLockFile> lock = FindPortLockFile(QStringLiteral("/tmp/x/tty"), dirs);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->path, pathPort);
    EXPECT_EQ(lock->pid, endedPid);
    EXPECT_FALSE(lock->holderRuns);
}

TEST(PortOpenReason, AccessDeniedForRealWhenNotRoot) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, who may open any device node; the command-line test "
                        "covers access denied by running kelvra-cli as another user";
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("ttyLOCKED"));
    QFile file(node);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
    EXPECT_EQ(OpenFailure(node), QStringLiteral("Нет доступа к порту %1").arg(node) + kDialoutHint);
}

TEST(PortOpenReason, TheLinkKeepsItsTextAndAddsTheReason) {
    RecordingEvents events;
    LinkCounters counters;
    LinkReporter reporter(events, counters, true, QLatin1Char(','));
    RegisterImages images;
    PollOptions options;
    PollSequence sequence(images, options, reporter);
    SerialLink link(sequence, reporter, MakeSystemSerialPort);
    FixedConnectionSettings settings;
    settings.portName = QStringLiteral("/dev/kelvra-no-such-port");
    EXPECT_FALSE(link.OpenLink(settings));
    const QString reason = QStringLiteral("Порт /dev/kelvra-no-such-port не существует");
    EXPECT_EQ(events.lastPanel(0), QStringLiteral("Не удалось открыть порт"));
    EXPECT_TRUE(events.trace().contains(reason))
        << events.trace().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(events.portProblems(), QStringList{reason});
}

}  // namespace
}  // namespace kelvra
