// kelvra-cli over an Ethernet converter: kelvra-sim listening on the
// loopback as an RTU-over-TCP converter or a Modbus TCP gateway, the tool
// run as a process with the converter's address for its port.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "bootloader/ImageCrc32.h"
#include "support/CliProcess.h"
#include "support/FreePort.h"
#include "support/MisbehavingPeer.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// kelvra-sim listening as a converter of `kind` on a free port; its address.
class ConverterProcess {
public:
    explicit ConverterProcess(const QString& kind) {
        process_.start(
            QStringLiteral(KELVRA_SIM_PATH),
            {QStringLiteral("--freeze"), QStringLiteral("--listen"), kind + QStringLiteral(":0")});
        if (process_.waitForStarted() && process_.waitForReadyRead(5000))
            address_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~ConverterProcess() { Stop(); }
    void Stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

TEST(KelvraCliNetwork, PollFlashAndARefusedConnectionThroughEitherConverter) {
    QTemporaryDir dir;
    QByteArray image;
    for (int i = 0; i < 1020; ++i)
        image.append(static_cast<char>((i * 13 + 5) & 0xFF));
    const std::uint32_t crc = Stm32Crc32(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                         static_cast<std::size_t>(image.size()));
    for (int i = 0; i < 4; ++i)
        image.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    QFile file(dir.filePath(QStringLiteral("firmware.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image);
    file.close();

    for (const char* kind : {"tcp", "modbus-tcp"}) {
        SCOPED_TRACE(kind);
        ConverterProcess converter(QString::fromLatin1(kind));
        ASSERT_TRUE(converter.address().startsWith(QString::fromLatin1(kind) +
                                                   QStringLiteral("://127.0.0.1:")))
            << converter.address().toStdString();
        for (const QStringList& policy : {QStringList{}, QStringList{QStringLiteral("--fast")}}) {
            const CliRun poll =
                RunCli(QStringList{QStringLiteral("poll"), QStringLiteral("--once"),
                                   QStringLiteral("--json"), QStringLiteral("--journal"),
                                   QStringLiteral("--port"), converter.address()} +
                       policy);
            EXPECT_EQ(poll.exitCode, 0) << poll.err.toStdString();
            EXPECT_TRUE(QJsonDocument::fromJson(poll.out.toUtf8())
                            .object()
                            .value(QStringLiteral("good"))
                            .toBool());
        }
        const CliRun flash =
            RunCli({QStringLiteral("flash"), QStringLiteral("--fast"), QStringLiteral("--port"),
                    converter.address(), file.fileName()},
                   60000);
        EXPECT_EQ(flash.exitCode, 0) << flash.out.toStdString() << flash.err.toStdString();

        // The converter switched off: said in plain words, exit status 1.
        converter.Stop();
        const CliRun refused = RunCli({QStringLiteral("poll"), QStringLiteral("--once"),
                                       QStringLiteral("--port"), converter.address()});
        EXPECT_EQ(refused.exitCode, 1);
        const QString where = converter.address().section(QStringLiteral("://"), 1);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("Соединение с %1 отклонено").arg(where)))
            << refused.err.toStdString();
    }
}

// A converter that takes each connection and closes it at once: poll --once
// ends within the silence limit and a period, says so once in plain words,
// and exits 1; it does not print a transmission error again and again.
TEST(KelvraCliNetwork, APeerThatClosesEveryConnectionEndsTheCycle) {
    for (const char* kind : {"tcp", "modbus-tcp"}) {
        SCOPED_TRACE(kind);
        testing::MisbehavingPeer peer;
        QElapsedTimer timer;
        timer.start();
        const CliRun poll =
            RunCli({QStringLiteral("poll"), QStringLiteral("--once"), QStringLiteral("--period"),
                    QStringLiteral("0.5"), QStringLiteral("--port"), peer.Name(kind)});
        const qint64 took = timer.elapsed();
        EXPECT_EQ(poll.exitCode, 1) << poll.err.toStdString();
        EXPECT_LT(took, 3000 + 500 + 2500) << "ms";
        const QString closed =
            QStringLiteral("Соединение с %1 закрыто сразу после установки").arg(peer.Where());
        EXPECT_EQ(poll.err.count(closed), 1) << poll.err.toStdString();
        EXPECT_LE(poll.err.count(QStringLiteral("Ошибка передачи")), 1) << poll.err.toStdString();
        EXPECT_TRUE(poll.err.contains(QStringLiteral("Нет ответа!"))) << poll.err.toStdString();
    }
}

// A converter not up yet when a poll of several cycles starts: the port's
// failure is said once, each cycle is silent meanwhile, and the poll goes
// on; --once still fails at once.
TEST(KelvraCliNetwork, APollWaitsForAConverterThatIsNotUpYet) {
    const int free = FreeLoopbackPort();
    const QString port = QStringLiteral("tcp://127.0.0.1:%1").arg(free);
    const QString refused = QStringLiteral("Соединение с 127.0.0.1:%1 отклонено").arg(free);
    const CliRun once = RunCli({QStringLiteral("poll"), QStringLiteral("--once"),
                                QStringLiteral("--port"), port});
    EXPECT_EQ(once.exitCode, 1);
    EXPECT_TRUE(once.err.contains(refused)) << once.err.toStdString();
    EXPECT_FALSE(once.err.contains(QStringLiteral("Нет ответа!"))) << once.err.toStdString();

    const CliRun cycles =
        RunCli({QStringLiteral("poll"), QStringLiteral("--cycles"), QStringLiteral("2"),
                QStringLiteral("--period"), QStringLiteral("0.5"), QStringLiteral("--port"), port});
    EXPECT_EQ(cycles.exitCode, 1);
    EXPECT_EQ(cycles.err.count(refused), 1) << cycles.err.toStdString();
    EXPECT_EQ(cycles.err.count(QStringLiteral("Не удалось открыть порт")), 1)
        << cycles.err.toStdString();
    EXPECT_EQ(cycles.err.count(QStringLiteral("Нет ответа!")), 2) << cycles.err.toStdString();
}

}  // namespace
}  // namespace kelvra
