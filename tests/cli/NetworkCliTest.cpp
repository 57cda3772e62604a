// kelvra-cli over an Ethernet converter: kelvra-sim listening on the
// loopback as an RTU-over-TCP converter or a Modbus TCP gateway, the tool
// run as a process with the converter's address for its port.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "bootloader/ImageCrc32.h"
#include "support/CliProcess.h"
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

}  // namespace
}  // namespace kelvra
