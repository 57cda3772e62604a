// Prints the fast poll's cycle of kelvra-cli.exe under wine beside the Linux
// kelvra-cli's, against the same simulated unit answering at the pace of a
// real line (115200 and 9600 baud, the six monitoring blocks), each cycle
// timed from the record of the line (--trace): from the first request to
// the last block's answer. Wine is not Windows: its serial layer runs over a
// pseudo-terminal here, so the figure says what wine adds, not what a
// laptop's USB converter does.
//
//   tools/windows      (the programs, in build/windows-dist)
//   cmake -S . -B build/bench -DKELVRA_BUILD_BENCH=ON && cmake --build build/bench
//   KELVRA_WINDOWS_DIST=build/windows-dist build/bench/bench/kelvra-bench-windows

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/AnswerEnd.h"
#include "sim/SimTransport.h"

using namespace kelvra;

namespace {

constexpr int kBlocks = 6;
constexpr int kCycles = 12;

// The cycles' times in ms from a --trace record: each cycle starts with the
// request for the first block and ends with the sixth answer.
std::vector<double> CycleTimes(const QString& trace) {
    std::vector<double> cycles;
    QTime start;
    int answers = 0;
    for (const QString& line : trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() < 7)
            continue;
        const QTime at = QTime::fromString(c[0], QStringLiteral("hh:mm:ss.zzz"));
        if (c[2] == QStringLiteral("→") && c[5] == QStringLiteral("Чтение 50 рег. с 0")) {
            start = at;
            answers = 0;
        } else if (c[2] == QStringLiteral("←") && start.isValid() &&
                   c[6] == QStringLiteral("Норма") && ++answers == kBlocks) {
            cycles.push_back(start.msecsTo(at));
            start = QTime();
        }
    }
    return cycles;
}

double WireMs(int baud) {
    const int counts[kBlocks] = {50, 125, 125, 125, 125, 100};
    const double characterMs = 10.0 / baud * 1000.0;
    double ms = 0;
    for (int count : counts)
        ms += (8 + 5 + 2 * count + 3.5) * characterMs + 2.0;  // the unit's 2 ms turnaround
    return ms;
}

void Print(const char* who, int baud, std::vector<double> times, double wire) {
    if (times.empty()) {
        std::printf("%-28s %6d baud: no good cycle\n", who, baud);
        return;
    }
    // The first cycle opens the port; the rest are the run's pace.
    if (times.size() > 1)
        times.erase(times.begin());
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-28s %6d baud: best %6.1f ms, median %6.1f ms, %4.2fx the wire (%zu cycles)\n",
                who, baud, times.front(), median, median / wire, times.size());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString dist = qEnvironmentVariable("KELVRA_WINDOWS_DIST");
    const QStringList versions =
        QDir(dist).entryList({QStringLiteral("kelvra-*-windows-x64")}, QDir::Dirs);
    const QString wine =
        QStandardPaths::findExecutable(QStringLiteral("wine64"), {QStringLiteral("/usr/lib/wine")});
    if (dist.isEmpty() || versions.isEmpty() || wine.isEmpty()) {
        std::fprintf(stderr, "needs wine64 and KELVRA_WINDOWS_DIST naming tools/windows' folder\n");
        return 2;
    }
    const QString exe = dist + QLatin1Char('/') + versions.first() + QStringLiteral("/kelvra-cli.exe");
    QTemporaryDir prefix;
    qputenv("WINEPREFIX", prefix.path().toLocal8Bit());
    qputenv("WINEDEBUG", "-all");
    QProcess::execute(wine, {QStringLiteral("wineboot"), QStringLiteral("-i")});

    QTemporaryDir dir;
    for (const int baud : {115200, 9600}) {
        sim::SimTransport::Options options;
        options.pace = true;
        options.baud = baud;
        options.linkPath = dir.filePath(QStringLiteral("ttyUNIT")).toStdString();
        sim::SimTransport unit(sim::UnitConfig{}, options);
        if (!unit.Start()) {
            std::fprintf(stderr, "cannot start the unit: %s\n", unit.errorText().c_str());
            return 1;
        }
        QFile::remove(prefix.filePath(QStringLiteral("dosdevices/com7")));
        QFile::link(QString::fromStdString(options.linkPath),
                    prefix.filePath(QStringLiteral("dosdevices/com7")));
        const QStringList poll{QStringLiteral("poll"),     QStringLiteral("--fast"),
                               QStringLiteral("--baud"),   QString::number(baud),
                               QStringLiteral("--cycles"), QString::number(kCycles),
                               QStringLiteral("--period"), QStringLiteral("2"),
                               QStringLiteral("--trace"),  QStringLiteral("-")};
        auto run = [&](const QString& program, const QStringList& args) {
            QProcess p;
            p.setStandardOutputFile(QProcess::nullDevice());
            p.start(program, args);
            p.waitForFinished(300000);
            return CycleTimes(QString::fromUtf8(p.readAllStandardError()));
        };
        const double wire = WireMs(baud);
        std::printf("wire time, six blocks         %6d baud: %6.1f ms\n", baud, wire);
        Print("kelvra-cli (Linux)", baud,
              run(QStringLiteral(KELVRA_CLI_PATH),
                  poll + QStringList{QStringLiteral("--port"),
                                     QString::fromStdString(options.linkPath)}),
              wire);
        Print("kelvra-cli.exe (wine)", baud,
              run(wine, QStringList{exe} + poll +
                            QStringList{QStringLiteral("--port"), QStringLiteral("COM7")}),
              wire);
    }
    QProcess::execute(QStandardPaths::findExecutable(QStringLiteral("wineserver"),
                                                     {QStringLiteral("/usr/lib/wine")}),
                      {QStringLiteral("-k")});
    return 0;
}
