// kelvra-cli poll with a data log while the converter is pulled out and
// plugged in again: the simulated unit's process ends (its link name goes)
// and a new one starts under the same name. The poll keeps running, logs the
// silence and records again once the unit is back. (The fast poll keeps a
// cycle well inside the 250 ms period; the fixed wait's 250 ms per block
// would stretch each cycle to over a second.)

#include <gtest/gtest.h>
#include <modbus.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "registers/Windows1251.h"
#include "support/QtPrinters.h"

namespace {

// kelvra-sim under the name `link`, held still.
std::unique_ptr<QProcess> StartUnit(const QString& link) {
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral(KELVRA_SIM_PATH),
             {QStringLiteral("--freeze"), QStringLiteral("--link"), link});
    if (!p->waitForStarted() || !p->waitForReadyRead(5000))
        return nullptr;
    return p;
}

void StopUnit(QProcess& p) {
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    p.waitForFinished(5000);
}

TEST(KelvraCliReplug, PollKeepsRecordingAcrossAnUnplug) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyKELVRA"));
    const QString log = dir.filePath(QStringLiteral("log.csv"));
    std::unique_ptr<QProcess> unit = StartUnit(link);
    ASSERT_TRUE(unit);

    QProcess cli;
    cli.start(QStringLiteral(KELVRA_CLI_PATH),
              {QStringLiteral("poll"), QStringLiteral("--port"), link, QStringLiteral("--period"),
               QStringLiteral("0,25"), QStringLiteral("--json"), QStringLiteral("--log"), log,
               QStringLiteral("--log-errors"), QStringLiteral("--fast")});
    ASSERT_TRUE(cli.waitForStarted());
    // Waits while reading what the poll prints, so that it never blocks on
    // a full pipe.
    QByteArray out;
    auto pass = [&](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            cli.waitForReadyRead(50);
            out += cli.readAllStandardOutput();
        }
    };
    pass(2000);
    StopUnit(*unit);  // pulled out
    unit.reset();
    pass(5000);
    unit = StartUnit(link);  // plugged in again
    ASSERT_TRUE(unit);
    pass(2000);
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    ASSERT_TRUE(cli.waitForFinished(10000));
    StopUnit(*unit);

    out += cli.readAllStandardOutput();
    const QStringList records = QString::fromUtf8(out).trimmed().split(QLatin1Char('\n'));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = kelvra::DecodeWindows1251(file.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();

    // Data lines (the header first), then the gap's error lines, then data
    // lines again; one header or data line per printed record.
    int before = 0, errors = 0, after = 0;
    for (const QString& line : lines) {
        if (line.endsWith(QStringLiteral(" Нет ответа")) ||
            line.endsWith(QStringLiteral(" Ошибка CRC ответа"))) {
            EXPECT_EQ(after, 0) << "an error line after the unit came back";
            ++errors;
        } else {
            (errors == 0 ? before : after) += 1;
        }
    }
    std::printf(
        "[ kelvra-cli ] %lld records; log: %d lines before the gap, %d error lines, %d "
        "after\n",
        static_cast<long long>(records.size()), before, errors, after);
    EXPECT_GE(before, 4);
    EXPECT_GE(errors, 1);
    EXPECT_EQ(before + after, records.size());
    for (const QString& r : records)
        EXPECT_TRUE(
            QJsonDocument::fromJson(r.toUtf8()).object().contains(QStringLiteral("dataTime")));
    EXPECT_TRUE(
        QString::fromUtf8(cli.readAllStandardError()).contains(QStringLiteral("Нет ответа")));
}

}  // namespace
