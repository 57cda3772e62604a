// Prints what the data log's waiting lines cost: the memory of a full queue
// of 100,000 data lines of a 200-cell unit, and the time of the one write
// that empties it once the file is back. Build with -DKELVRA_BUILD_BENCH=ON.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "files/Csv.h"
#include "files/DataLog.h"
#include "sim/SimulatedUnit.h"

using namespace kelvra;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sim::UnitConfig config;
    config.cells = 200;
    sim::SimulatedUnit unit(config);
    const MonitorImage image = unit.monitor();
    const LogTextFormat format;
    const QDateTime time = QDateTime::currentDateTime();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench_log.csv"));
    DataLog log;
    if (!log.Start(path)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        return 1;
    }
    log.WriteAtGoodCycle(image, ValueMode::Converted, time, format);  // the header
    // The file becomes a directory: every line now waits.
    QFile::remove(path);
    QDir().mkdir(path);
    const std::size_t lines = DataLog::kDefaultMaxQueued;
    const qsizetype lineBytes =
        EncodeWindows1251(LogRowLine(image, ValueMode::Converted, time, format)).size();
    QElapsedTimer timer;
    timer.start();
    for (std::size_t i = 0; i < lines; ++i)
        log.WriteLogRow(image, ValueMode::Converted, time.addSecs(static_cast<qint64>(i)), format);
    const qint64 queueMs = timer.elapsed();
    std::printf(
        "queued lines: %zu (dropped %zu), line bytes: %lld, queue: %.1f MiB, "
        "%lld ms to build and queue them (each a failed open)\n",
        log.queuedLines(), log.droppedLines(), static_cast<long long>(lineBytes),
        static_cast<double>(lineBytes) * static_cast<double>(lines) / (1024.0 * 1024.0),
        static_cast<long long>(queueMs));

    QDir().rmdir(path);
    timer.restart();
    const bool written = log.Retry();
    std::printf("one write of the whole queue: %s in %lld ms, file %.1f MiB\n",
                written ? "done" : "FAILED", static_cast<long long>(timer.elapsed()),
                static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0));
    return written ? 0 : 1;
}
