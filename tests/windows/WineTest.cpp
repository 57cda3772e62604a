// The Windows programs, cross-built by tools/windows, run under wine with a
// private prefix: kelvra-cli.exe and kelvra.exe against the Linux kelvra-sim
// on a pseudo-terminal that the prefix maps onto COM5, their output compared
// with the Linux programs' for the same unit; the installer installed and
// removed. KELVRA_WINDOWS_DIST names tools/windows' folder; without it every
// test is skipped.
//
// What wine cannot show: a real COM port driver (wine maps COM5 onto the
// pseudo-terminal; overlapped waits and ClearCommError's queue count do not
// work there, which is why the Win32 port does not rely on them), and the
// console's code page (the output goes to pipes here).

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>

#include "bootloader/ImageCrc32.h"
#include "registers/Windows1251.h"
#include "support/ProgramRun.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// The prefix, the display and the programs, shared by every test.
struct WineSetup {
    QString wine, wineserver;
    QString dist, programs, setup;
    std::unique_ptr<QTemporaryDir> prefix;
    QProcess xvfb;
    QString artifacts;  // where the screenshots are kept
    bool ready = false;
    QString problem;

    QString ComLink(int n) const {
        return prefix->filePath(QStringLiteral("dosdevices/com%1").arg(n));
    }
    QString Exe(const QString& name) const { return programs + QLatin1Char('/') + name; }
};

WineSetup* wine = nullptr;

QString Found(const QStringList& names, const QStringList& extra) {
    for (const QString& n : names) {
        const QString p = QStandardPaths::findExecutable(n);
        if (!p.isEmpty())
            return p;
        const QString q = QStandardPaths::findExecutable(n, extra);
        if (!q.isEmpty())
            return q;
    }
    return QString();
}

class WineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        wine = new WineSetup;
        WineSetup& w = *wine;
        w.dist = qEnvironmentVariable("KELVRA_WINDOWS_DIST");
        if (w.dist.isEmpty()) {
            w.problem = QStringLiteral("KELVRA_WINDOWS_DIST is not set (tools/windows makes it)");
            return;
        }
        const QStringList versions =
            QDir(w.dist).entryList({QStringLiteral("kelvra-*-windows-x64")}, QDir::Dirs);
        const QStringList setups = QDir(w.dist).entryList({QStringLiteral("kelvra-*-setup.exe")});
        if (versions.isEmpty() || setups.isEmpty()) {
            w.problem = QStringLiteral("no programs in ") + w.dist;
            return;
        }
        w.programs = w.dist + QLatin1Char('/') + versions.first();
        w.setup = w.dist + QLatin1Char('/') + setups.first();
        w.artifacts = w.dist + QStringLiteral("/screenshots");
        QDir().mkpath(w.artifacts);
        const QStringList wineDirs{QStringLiteral("/usr/lib/wine")};
        w.wine = Found({QStringLiteral("wine64"), QStringLiteral("wine")}, wineDirs);
        w.wineserver =
            Found({QStringLiteral("wineserver64"), QStringLiteral("wineserver")}, wineDirs);
        if (w.wine.isEmpty() || w.wineserver.isEmpty()) {
            w.problem = QStringLiteral("wine64 is not installed");
            return;
        }
        // A display of our own for the window: the first free one from :91.
        int display = 91;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) ||
               QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)))
            ++display;
        w.xvfb.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)) &&
               t.elapsed() < 10000)
            QThread::msleep(50);
        qputenv("DISPLAY", QStringLiteral(":%1").arg(display).toLatin1());

        w.prefix = std::make_unique<QTemporaryDir>();
        qputenv("WINEPREFIX", w.prefix->path().toLocal8Bit());
        qputenv("WINEDEBUG", "-all");
        // Both platforms in the Russian locale: a decimal comma in every
        // table and file, as an engineer's machine has.
        qputenv("LC_ALL", "ru_RU.UTF-8");
        // The wine server stays up between the programs; the prefix is made
        // once (about 10 s).
        QProcess server;
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(w.wineserver, {QStringLiteral("-p")});
        server.waitForFinished(10000);
        QProcess boot;
        boot.start(w.wine, {QStringLiteral("wineboot"), QStringLiteral("-i")});
        if (!boot.waitForFinished(120000)) {
            w.problem = QStringLiteral("wineboot did not finish");
            return;
        }
        w.ready = true;
    }
    void TearDown() override {
        if (!wine)
            return;
        if (!wine->wineserver.isEmpty() && wine->prefix)
            QProcess::execute(wine->wineserver, {QStringLiteral("-k")});
        if (wine->xvfb.state() != QProcess::NotRunning) {
            wine->xvfb.terminate();
            wine->xvfb.waitForFinished(5000);
        }
        delete wine;
        wine = nullptr;
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new WineEnvironment);

#define NEED_WINE()                                                            \
    do {                                                                       \
        if (!wine || !wine->ready)                                             \
            GTEST_SKIP() << (wine ? wine->problem.toStdString() : "no setup"); \
    } while (0)

CliRun Wine(const QString& exe, const QStringList& args, int timeoutMs = 60000) {
    return RunProgram(wine->wine, QStringList{wine->Exe(exe)} + args, timeoutMs);
}

CliRun Linux(const QStringList& args, int timeoutMs = 60000) {
    return RunProgram(QStringLiteral(KELVRA_CLI_PATH), args, timeoutMs);
}

// A Linux path as the Windows programs name it (wine's drive Z: is /).
QString WindowsPath(const QString& path) {
    return QStringLiteral("Z:") +
           QDir::toNativeSeparators(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// kelvra-sim on a pseudo-terminal under a link path, the model held still,
// mapped onto COM5 of the prefix; stopped (and the link gone) with Unplug().
class SimOnCom5 {
public:
    explicit SimOnCom5(QStringList extra = {}) : extra_(std::move(extra)) {
        link_ = dir_.filePath(QStringLiteral("ttyUNIT"));
        QFile::remove(wine->ComLink(5));
        QFile::link(link_, wine->ComLink(5));
        PlugIn();
    }
    ~SimOnCom5() { Unplug(); }
    bool PlugIn() {
        process_.start(QStringLiteral(KELVRA_SIM_PATH),
                       QStringList{QStringLiteral("--freeze"), QStringLiteral("--journal"),
                                   QStringLiteral("60"), QStringLiteral("--link"), link_} +
                           extra_);
        return process_.waitForStarted() && process_.waitForReadyRead(5000);
    }
    void Unplug() {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(5000);
    }
    const QString& link() const { return link_; }

private:
    QTemporaryDir dir_;
    QString link_;
    QStringList extra_;
    QProcess process_;
};

// The unit's clock runs while its model stands still: the row that shows it
// (and the time a record was taken) differ from run to run.
const QString kClockRow = QStringLiteral("Текущее время BMS");

QJsonObject WithoutTime(const QString& line) {
    QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
    o.remove(QStringLiteral("dataTime"));
    QJsonArray base;
    for (const QJsonValue& row : o.value(QStringLiteral("StringGrid_INFOBASE_")).toArray())
        if (row.toArray().at(1).toString() != kClockRow)
            base.append(row);
    o.insert(QStringLiteral("StringGrid_INFOBASE_"), base);
    return o;
}

// The record of the line without its two time columns (time, gap in ms),
// and without the bytes of the answer that carries the clock (registers 48
// and 49 of the first block).
QStringList TraceWithoutTimes(const QString& err) {
    QStringList rows;
    bool clockAnswer = false;
    for (const QString& line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QStringList columns = line.split(QLatin1Char('\t')).mid(2);
        if (columns.size() >= 3 && clockAnswer && columns[0] == QStringLiteral("←"))
            columns[2] = QStringLiteral("(clock)");
        clockAnswer = line.contains(QStringLiteral("Чтение 50 рег. с 0\t"));
        rows << columns.join(QLatin1Char('\t'));
    }
    return rows;
}

// A file's lines (CR LF kept), without the line of the unit's clock.
QList<QByteArray> LinesWithoutClock(const QByteArray& bytes) {
    QList<QByteArray> lines;
    for (const QByteArray& line : bytes.split('\n'))
        if (!DecodeWindows1251(line).contains(kClockRow))
            lines << line;
    return lines;
}

struct Policy {
    const char* name;
    QStringList flags;
};
const Policy kPolicies[] = {{"fixed wait", {}}, {"fast poll", {QStringLiteral("--fast")}}};

TEST(WindowsCli, PollSettingsAndJournalAreTheLinuxRecordAndTheLineCarriesTheSameFrames) {
    NEED_WINE();
    SimOnCom5 sim;
    for (const Policy& policy : kPolicies) {
        SCOPED_TRACE(policy.name);
        const QStringList args =
            QStringList{QStringLiteral("poll"),      QStringLiteral("--once"),
                        QStringLiteral("--json"),    QStringLiteral("--settings"),
                        QStringLiteral("--journal"), QStringLiteral("--trace"),
                        QStringLiteral("-")} +
            policy.flags;
        const CliRun onLinux = Linux(args + QStringList{QStringLiteral("--port"), sim.link()});
        const CliRun onWindows =
            Wine(QStringLiteral("kelvra-cli.exe"),
                 args + QStringList{QStringLiteral("--port"), QStringLiteral("COM5")});
        ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err.toStdString();
        ASSERT_EQ(onWindows.exitCode, 0) << onWindows.err.toStdString();
        const QJsonObject linux = WithoutTime(onLinux.out);
        EXPECT_TRUE(linux.value(QStringLiteral("good")).toBool());
        EXPECT_TRUE(linux.contains(QStringLiteral("StringGrid_LOG_")));
        EXPECT_EQ(WithoutTime(onWindows.out), linux) << onWindows.out.toStdString();
        EXPECT_EQ(TraceWithoutTimes(onWindows.err), TraceWithoutTimes(onLinux.err));
    }
}

TEST(WindowsCli, SavedTablesAreTheLinuxFilesByteForByteAndASettingsWriteIsReadBack) {
    NEED_WINE();
    SimOnCom5 sim;
    QTemporaryDir linuxDir, windowsDir;
    const CliRun onLinux = Linux({QStringLiteral("tables"), QStringLiteral("save"), linuxDir.path(),
                                  QStringLiteral("--port"), sim.link()});
    const CliRun onWindows =
        Wine(QStringLiteral("kelvra-cli.exe"),
             {QStringLiteral("tables"), QStringLiteral("save"), WindowsPath(windowsDir.path()),
              QStringLiteral("--port"), QStringLiteral("COM5")});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err.toStdString();
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.err.toStdString();
    const QStringList linuxFiles = QDir(linuxDir.path()).entryList(QDir::Files, QDir::Name);
    const QStringList windowsFiles = QDir(windowsDir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(windowsFiles.size(), 6) << windowsFiles.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(linuxFiles.size(), 6);
    QString alarmSettings;
    for (int i = 0; i < 6; ++i) {
        // "yymmdd_hh-nn-ss_" and the table's kind.
        const QString kind = windowsFiles[i].mid(16);
        SCOPED_TRACE(kind.toStdString());
        ASSERT_EQ(linuxFiles[i].mid(16), kind);
        QFile a(linuxDir.filePath(linuxFiles[i])), b(windowsDir.filePath(windowsFiles[i]));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray bytes = b.readAll();
        EXPECT_EQ(LinesWithoutClock(bytes), LinesWithoutClock(a.readAll()));
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        if (kind == QStringLiteral("alarm_set.csv"))
            alarmSettings = b.fileName();
    }

    // The first threshold changed in the file, written from Windows and read
    // back by the write itself; the unit holds it.
    QFile file(alarmSettings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray table = file.readAll();
    file.close();
    ASSERT_TRUE(table.contains("COV_Threshold,\"3,65\",")) << table.left(200).toStdString();
    table.replace("COV_Threshold,\"3,65\",", "COV_Threshold,\"3,7\",");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(table);
    file.close();
    const CliRun write =
        Wine(QStringLiteral("kelvra-cli.exe"),
             {QStringLiteral("settings"), QStringLiteral("write"), WindowsPath(alarmSettings),
              QStringLiteral("--yes"), QStringLiteral("--port"), QStringLiteral("COM5")});
    EXPECT_EQ(write.exitCode, 0) << write.err.toStdString();
    EXPECT_TRUE(
        write.out.startsWith(QStringLiteral("COV_Threshold: 3,65 → 3,7\nНастройки изменены\n")))
        << write.out.toStdString();
    const CliRun read = Linux({QStringLiteral("read"), QStringLiteral("--start"),
                               QStringLiteral("28672"), QStringLiteral("--count"),
                               QStringLiteral("1"), QStringLiteral("--port"), sim.link()});
    EXPECT_EQ(read.out, QStringLiteral("28672\t3700\n")) << read.err.toStdString();
}

QString ImageWithCrc(const QTemporaryDir& dir, int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(static_cast<char>((i * 29 + 3) & 0xFF));
    const std::uint32_t crc = Stm32Crc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size()));
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    QFile f(dir.filePath(QStringLiteral("firmware.bin")));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
}

TEST(WindowsCli, FlashesAnImageThroughTheBootloader) {
    NEED_WINE();
    QTemporaryDir dir;
    const QString image = ImageWithCrc(dir, 2044);
    for (const Policy& policy : kPolicies) {
        SCOPED_TRACE(policy.name);
        SimOnCom5 sim;
        const CliRun run = Wine(QStringLiteral("kelvra-cli.exe"),
                                QStringList{QStringLiteral("flash"), QStringLiteral("--port"),
                                            QStringLiteral("COM5"), WindowsPath(image)} +
                                    policy.flags,
                                120000);
        EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        // The unit runs its new program and answers the poll again.
        const CliRun poll = Linux({QStringLiteral("poll"), QStringLiteral("--once"),
                                   QStringLiteral("--json"), QStringLiteral("--port"), sim.link()});
        EXPECT_EQ(poll.exitCode, 0) << poll.err.toStdString();
    }
}

TEST(WindowsCli, APollGoesOnAcrossAnUnpluggedConverter) {
    NEED_WINE();
    for (const Policy& policy : kPolicies) {
        SCOPED_TRACE(policy.name);
        SimOnCom5 sim;
        QProcess cli;
        cli.start(wine->wine, QStringList{wine->Exe(QStringLiteral("kelvra-cli.exe")),
                                          QStringLiteral("poll"), QStringLiteral("--port"),
                                          QStringLiteral("COM5"), QStringLiteral("--period"),
                                          QStringLiteral("0,5"), QStringLiteral("--json")} +
                                  policy.flags);
        ASSERT_TRUE(cli.waitForStarted());
        QByteArray out;
        // Reads what the poll prints until `records` good ones came, at most `ms`.
        auto goodRecords = [&](int records, int ms) {
            QElapsedTimer timer;
            timer.start();
            int good = 0;
            while (timer.elapsed() < ms && good < records) {
                cli.waitForReadyRead(100);
                out += cli.readAllStandardOutput();
                while (out.contains('\n')) {
                    const qsizetype end = out.indexOf('\n');
                    good += QJsonDocument::fromJson(out.left(end))
                                .object()
                                .value(QStringLiteral("good"))
                                .toBool();
                    out.remove(0, end + 1);
                }
            }
            return good;
        };
        EXPECT_GE(goodRecords(2, 20000), 2);
        sim.Unplug();
        ASSERT_FALSE(QFile::exists(sim.link()));
        QThread::msleep(3000);
        cli.readAllStandardOutput();
        out.clear();
        ASSERT_TRUE(sim.PlugIn());
        EXPECT_GE(goodRecords(2, 30000), 2) << cli.readAllStandardError().toStdString();
        cli.terminate();
        if (!cli.waitForFinished(5000)) {
            cli.kill();
            cli.waitForFinished();
        }
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("Нет ответа!"))) << err.toStdString();
    }
}

// Port names as Windows writes them, the port list from the system and the
// reason a port will not open. (A port held by another program is refused
// by Windows with "access denied", said as "Порт COM5 занят"; wine opens a
// COM port twice, so only real Windows can show that case.)
TEST(WindowsCli, PortNamesTheListAndTheReasonsAreWindows) {
    NEED_WINE();
    SimOnCom5 sim;
    QFile::remove(wine->ComLink(12));
    ASSERT_TRUE(QFile::link(sim.link(), wine->ComLink(12)));
    const QStringList read{QStringLiteral("read"), QStringLiteral("--start"), QStringLiteral("0"),
                           QStringLiteral("--count"), QStringLiteral("4")};
    const CliRun onLinux = Linux(read + QStringList{QStringLiteral("--port"), sim.link()});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err.toStdString();
    struct Case {
        const char* name;
        QString port;
        int exitCode;
        QString out, err;
    };
    const Case cases[] = {
        {"COM5", QStringLiteral("COM5"), 0, onLinux.out, QString()},
        {"COM12 by its device name", QStringLiteral("\\\\.\\COM12"), 0, onLinux.out, QString()},
        {"a port that is not there", QStringLiteral("COM9"), 1, QString(),
         QStringLiteral("Порт COM9 не существует")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = Wine(QStringLiteral("kelvra-cli.exe"),
                                read + QStringList{QStringLiteral("--port"), c.port});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    }

    // The list is the system's (the SERIALCOMM key that drivers fill; wine
    // fills it only for the ports it found at the prefix's start, so the
    // test enters COM5 as a driver would).
    RunProgram(wine->wine, {QStringLiteral("reg"), QStringLiteral("add"),
                            QStringLiteral("HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                            QStringLiteral("/v"), QStringLiteral("\\Device\\KelvraTest5"),
                            QStringLiteral("/d"), QStringLiteral("COM5"), QStringLiteral("/f")});
    const CliRun ports = Wine(QStringLiteral("kelvra-cli.exe"), {QStringLiteral("ports")});
    EXPECT_EQ(ports.exitCode, 0);
    // Each line names its port first; the device's description may follow.
    QStringList names;
    for (const QString& line : ports.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        names << line.section(QLatin1Char(' '), 0, 0);
    EXPECT_TRUE(names.contains(QStringLiteral("COM5"))) << ports.out.toStdString();
}

// The help's examples name a Windows port, and the paths kelvra-cli prints
// are written as Windows writes them, whichever way they were typed.
TEST(WindowsCli, HelpNamesACOMPortAndPrintedPathsHaveBackslashes) {
    NEED_WINE();
    const CliRun help = Wine(QStringLiteral("kelvra-cli.exe"), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("kelvra-cli poll --port COM3 --once")))
        << help.out.toStdString();
    // Only the monitor, which runs on a Linux gateway, names a Linux port.
    for (const QString& line : help.out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("/dev/"))) {
            EXPECT_TRUE(line.contains(QStringLiteral("(on Linux)"))) << line.toStdString();
        }
    }
    const CliRun poll =
        Wine(QStringLiteral("kelvra-cli.exe"), {QStringLiteral("poll"), QStringLiteral("--help")});
    EXPECT_TRUE(poll.out.contains(QStringLiteral("Example: kelvra-cli poll --port COM3 --once")))
        << poll.out.toStdString();

    QTemporaryDir dir;
    const QString typed = QStringLiteral("Z:") + dir.path();  // forward slashes
    const CliRun saved = Wine(QStringLiteral("kelvra-cli.exe"),
                              {QStringLiteral("tables"), QStringLiteral("save"), typed,
                               QStringLiteral("--demo"), QStringLiteral("--fast")});
    EXPECT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    const QStringList files = saved.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(files.size(), 6) << saved.out.toStdString();
    for (const QString& file : files)
        EXPECT_TRUE(file.startsWith(WindowsPath(dir.path()) + QLatin1Char('\\')))
            << file.toStdString();
    const CliRun missing = Wine(QStringLiteral("kelvra-cli.exe"),
                                {QStringLiteral("tables"), QStringLiteral("save"),
                                 typed + QStringLiteral("/none"), QStringLiteral("--demo")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("kelvra-cli: Нет такой папки: ") +
                                     WindowsPath(dir.path()) + QStringLiteral("\\none\n")))
        << missing.err.toStdString();
}

// settings write asks "Записать …?" only at a console: with its input from
// NUL (a character device, which the C runtime takes for a terminal) it
// writes without asking, as with input from a file.
TEST(WindowsCli, ASettingsWriteWithInputFromNulAsksNothing) {
    NEED_WINE();
    QTemporaryDir dir;
    const CliRun saved =
        Wine(QStringLiteral("kelvra-cli.exe"),
             {QStringLiteral("tables"), QStringLiteral("save"), WindowsPath(dir.path()),
              QStringLiteral("--demo"), QStringLiteral("--fast")});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    const QStringList alarm =
        QDir(dir.path()).entryList({QStringLiteral("*_alarm_set.csv")}, QDir::Files);
    ASSERT_EQ(alarm.size(), 1);
    QFile file(dir.filePath(alarm.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray table = file.readAll();
    file.close();
    ASSERT_TRUE(table.contains("COV_Threshold,\"3,65\",")) << table.left(200).toStdString();
    table.replace("COV_Threshold,\"3,65\",", "COV_Threshold,\"3,7\",");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(table);
    file.close();
    const CliRun write = RunProgram(
        wine->wine,
        {QStringLiteral("cmd"), QStringLiteral("/c"),
         WindowsPath(wine->Exe(QStringLiteral("kelvra-cli.exe"))), QStringLiteral("settings"),
         QStringLiteral("write"), WindowsPath(file.fileName()), QStringLiteral("--demo"),
         QStringLiteral("<"), QStringLiteral("NUL")},
        60000);
    EXPECT_EQ(write.exitCode, 0) << write.err.toStdString();
    EXPECT_FALSE(write.err.contains(QStringLiteral("Записать"))) << write.err.toStdString();
    EXPECT_TRUE(
        write.out.contains(QStringLiteral("COV_Threshold: 3,65 → 3,7\nНастройки изменены\n")))
        << write.out.toStdString();
}

// Qt's own texts (here the command-line parser's) in Russian from the copy
// built into each program, with no word of where a build machine kept Qt.
TEST(WindowsPrograms, QtsOwnTextsAreRussian) {
    NEED_WINE();
    const struct {
        const char* name;
        QString exe;
        QStringList args;
        QString says;
    } cases[] = {
        {"kelvra-cli.exe",
         QStringLiteral("kelvra-cli.exe"),
         {QStringLiteral("poll"), QStringLiteral("--prot"), QStringLiteral("COM5")},
         QStringLiteral("kelvra-cli: Неизвестный параметр «prot».")},
        {"kelvra.exe",
         QStringLiteral("kelvra.exe"),
         {QStringLiteral("--prot"), QStringLiteral("COM5")},
         QStringLiteral("kelvra: Неизвестный параметр «prot».")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = Wine(c.exe, c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.split(QLatin1Char('\n')).contains(c.says)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("qtbase_ru"))) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("Debian"))) << run.err.toStdString();
    }
}

// --- the window -------------------------------------------------------------------------

TEST(WindowsWindow, ListsTheSameControlsAsOnLinux) {
    NEED_WINE();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const CliRun onLinux =
        RunProgram(QStringLiteral(KELVRA_APP_PATH), {QStringLiteral("--list-controls")});
    qunsetenv("QT_QPA_PLATFORM");
    const CliRun onWindows =
        Wine(QStringLiteral("kelvra.exe"), {QStringLiteral("--list-controls")});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err.toStdString();
    ASSERT_EQ(onWindows.exitCode, 0) << onWindows.err.toStdString();
    QStringList linux = onLinux.out.split(QLatin1Char('\n'));
    QStringList windows = onWindows.out.split(QLatin1Char('\n'));
    // The port box shows the first port the system lists: a COM port here,
    // a tty there. The tab bars' scroll buttons are Qt's own, enabled as
    // the style lays the tabs out.
    for (QStringList* lines : {&linux, &windows}) {
        for (QString& line : *lines)
            if (line.startsWith(QStringLiteral("ComboBox_PORT_\t")))
                line = line.section(QLatin1Char('\t'), 0, 1) + QStringLiteral("\t…");
        lines->removeIf([](const QString& line) {
            return line.startsWith(QStringLiteral("ScrollLeftButton\t")) ||
                   line.startsWith(QStringLiteral("ScrollRightButton\t"));
        });
    }
    EXPECT_GT(linux.size(), 100);
    EXPECT_EQ(windows, linux);
}

// The window at its start-up size fits a laptop's 800 x 600 in Windows' own
// style and in the two others the build has, with every caption and column
// heading whole (the program's own check, as the Linux tests make it).
TEST(WindowsWindow, FitsALaptopScreenInEveryStyle) {
    NEED_WINE();
    for (const char* style : {"windowsvista", "windows", "fusion"}) {
        SCOPED_TRACE(style);
        const CliRun run = Wine(
            QStringLiteral("kelvra.exe"),
            {QStringLiteral("--fit-check"), QStringLiteral("-style"), QString::fromLatin1(style)});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        QStringList clipped;
        QSize least;
        for (const QString& line : run.out.split(QLatin1Char('\n'))) {
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.first() == QStringLiteral("clipped"))
                clipped << line;
            if (fields.first() == QStringLiteral("minimum") && fields.size() == 2)
                least = QSize(fields[1].section(QLatin1Char('x'), 0, 0).toInt(),
                              fields[1].section(QLatin1Char('x'), 1, 1).toInt());
        }
        ASSERT_TRUE(least.isValid()) << run.out.toStdString();
        EXPECT_LE(least.width(), 800);
        EXPECT_LE(least.height(), 600);
        EXPECT_EQ(clipped, QStringList());
    }
}

// The window program's help goes to where its output is redirected (Qt's
// own would open a message box there and wait for a click).
TEST(WindowsWindow, HelpGoesToTheRedirectedOutput) {
    NEED_WINE();
    const CliRun help = Wine(QStringLiteral("kelvra.exe"), {QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("Использование: kelvra [параметры]\n")))
        << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--log-errors")));
}

// True when the image holds more than a few colours: a drawn window.
bool Drawn(const QImage& image) {
    if (image.isNull())
        return false;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return colours.size() > 8;
}

TEST(WindowsWindow, TheDemoShowsItsPagesInAScreenshot) {
    NEED_WINE();
    QTemporaryDir dir;
    const CliRun run =
        Wine(QStringLiteral("kelvra.exe"),
             {QStringLiteral("--demo"), QStringLiteral("--screenshots"), WindowsPath(dir.path())},
             120000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString main = dir.filePath(QStringLiteral("page-0-TabSheet_MAIN_.png"));
    const QImage image(main);
    EXPECT_TRUE(Drawn(image)) << main.toStdString();
    const QImage cells(dir.filePath(QStringLiteral("page-1-TabSheet_INFOCELL_.png")));
    EXPECT_TRUE(Drawn(cells));
    // Kept beside the programs for the README and the run's artifacts.
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("*.png")})) {
        QFile::remove(wine->artifacts + QLatin1Char('/') + name);
        QFile::copy(dir.filePath(name), wine->artifacts + QLatin1Char('/') + name);
    }
}

QStringList CsvLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    return lines;
}

TEST(WindowsWindow, PollsTheUnitOnACOMPortAndLogsItsCellsAsLinuxDoes) {
    NEED_WINE();
    SimOnCom5 sim;
    QTemporaryDir dir;
    const QString windowsLog = dir.filePath(QStringLiteral("window.csv"));
    const QString linuxLog = dir.filePath(QStringLiteral("linux.csv"));
    // The log's header comes with the first good cycle, a data line with
    // each one after it.
    const CliRun onLinux =
        Linux({QStringLiteral("poll"), QStringLiteral("--cycles"), QStringLiteral("2"),
               QStringLiteral("--period"), QStringLiteral("0,5"), QStringLiteral("--log"), linuxLog,
               QStringLiteral("--port"), sim.link()});
    ASSERT_EQ(onLinux.exitCode, 0) << onLinux.err.toStdString();

    // The window polls COM5 for a while, saves its pages and ends.
    QTemporaryDir pages;
    const CliRun window =
        Wine(QStringLiteral("kelvra.exe"),
             {QStringLiteral("--port"), QStringLiteral("COM5"), QStringLiteral("--fast"),
              QStringLiteral("--period"), QStringLiteral("0,5"), QStringLiteral("--log"),
              WindowsPath(windowsLog), QStringLiteral("--poll"), QStringLiteral("--screenshots"),
              WindowsPath(pages.path())},
             120000);
    ASSERT_EQ(window.exitCode, 0) << window.err.toStdString();
    const QString cells = pages.filePath(QStringLiteral("page-1-TabSheet_INFOCELL_.png"));
    EXPECT_TRUE(Drawn(QImage(cells)));
    QFile::remove(wine->artifacts + QStringLiteral("/com5-cells.png"));
    QFile::copy(cells, wine->artifacts + QStringLiteral("/com5-cells.png"));

    // The header and the data (every value of the unit, cells included)
    // as the Linux poll logs them; only the time stamp and the unit's clock
    // differ.
    const QStringList expected = CsvLines(linuxLog);
    const QStringList got = CsvLines(windowsLog);
    ASSERT_GE(expected.size(), 2);
    ASSERT_GE(got.size(), 3);
    EXPECT_EQ(got[0], expected[0]);
    const QStringList header = expected[0].split(QLatin1Char(';'));
    const qsizetype clock = header.indexOf(QStringLiteral("RTC_Time_Value"));
    ASSERT_GT(clock, 0);
    auto values = [&](const QString& line) {
        QStringList fields = line.split(QLatin1Char(';'));
        fields.removeAt(clock);
        fields.removeFirst();
        return fields;
    };
    EXPECT_GT(header.size(), 30);
    EXPECT_EQ(values(got[2]), values(expected[1]));
}

// --- the installer ------------------------------------------------------------------

// The installer as a Windows user meets it, silently: the programs for the
// machine, the Start-menu folder (the window, a console in the install
// folder, the README), the desktop shortcut and the folder in the user's
// PATH; installed again into another folder, one folder and one entry are
// left; the uninstaller keeps a running program's installation whole (exit
// code 2) and, once it has ended, removes everything it made.
TEST(WindowsInstaller, InstallsReinstallsElsewhereAndUninstallsLeavingNothing) {
    NEED_WINE();
    // Wine makes the console link's Cyrillic name only in a UTF-8 locale
    // that the machine has (the Russian one of the other tests may not be
    // there); the installer needs no decimal comma.
    const QByteArray locale = qgetenv("LC_ALL");
    qputenv("LC_ALL", "C.UTF-8");
    struct Restore {
        QByteArray locale;
        ~Restore() { qputenv("LC_ALL", locale); }
    } restore{locale};
    const QString drive = wine->prefix->filePath(QStringLiteral("drive_c"));
    const QString programFiles = drive + QStringLiteral("/Program Files/Kelvra");
    const QString other = drive + QStringLiteral("/Other/Kelvra");
    const QString menu =
        drive + QStringLiteral("/ProgramData/Microsoft/Windows/Start Menu/Programs/Kelvra");
    const QString desktop = drive + QStringLiteral("/users/Public/Desktop/Kelvra.lnk");
    const QString key =
        QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvra");
    auto query = [&](const QString& k, const QString& value) {
        const CliRun q = RunProgram(wine->wine, {QStringLiteral("reg"), QStringLiteral("query"), k,
                                                 QStringLiteral("/v"), value});
        for (const QString& line : q.out.split(QLatin1Char('\n')))
            if (line.trimmed().startsWith(value + QLatin1Char(' ')))
                return line.section(QStringLiteral("    "), 3).trimmed();
        return QString();
    };
    auto userPath = [&] {
        return query(QStringLiteral("HKCU\\Environment"), QStringLiteral("Path"));
    };
    auto files = [](const QString& folder) {
        QStringList all = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
        all.sort();
        return all;
    };
    const QStringList installed{QStringLiteral("LICENSE.txt"), QStringLiteral("README.txt"),
                                QStringLiteral("kelvra-cli.exe"), QStringLiteral("kelvra.exe"),
                                QStringLiteral("uninstall.exe")};
    const QStringList entries{QStringLiteral("Kelvra — командная строка.lnk"),
                              QStringLiteral("Kelvra.lnk"), QStringLiteral("README.lnk")};

    const CliRun install = RunProgram(wine->wine, {wine->setup, QStringLiteral("/S")}, 120000);
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    EXPECT_EQ(files(programFiles), installed);
    EXPECT_EQ(files(menu), entries);
    EXPECT_TRUE(QFile::exists(desktop));
    EXPECT_EQ(query(key, QStringLiteral("InstallLocation")),
              QStringLiteral("C:\\Program Files\\Kelvra"));
    EXPECT_TRUE(
        userPath().split(QLatin1Char(';')).contains(QStringLiteral("C:\\Program Files\\Kelvra")))
        << userPath().toStdString();
    EXPECT_FALSE(query(key, QStringLiteral("QuietUninstallString")).isEmpty());
    // The installed command-line tool runs and tells its version.
    const CliRun version = RunProgram(
        wine->wine,
        {QStringLiteral("C:\\Program Files\\Kelvra\\kelvra-cli.exe"), QStringLiteral("--version")});
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("kelvra-cli "))) << version.err.toStdString();

    // Again, into another folder: the first installation is gone with its
    // PATH entry, one entry names the new folder.
    const CliRun again = RunProgram(
        wine->wine, {wine->setup, QStringLiteral("/S"), QStringLiteral("/D=C:\\Other\\Kelvra")},
        120000);
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_FALSE(QFile::exists(programFiles))
        << files(programFiles).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(files(other), installed);
    EXPECT_EQ(files(menu), entries);
    EXPECT_EQ(query(key, QStringLiteral("InstallLocation")), QStringLiteral("C:\\Other\\Kelvra"));
    EXPECT_EQ(userPath().split(QLatin1Char(';')).filter(QStringLiteral("Kelvra")),
              QStringList{QStringLiteral("C:\\Other\\Kelvra")});

    // Uninstalling while a program runs (here kelvra-cli polling its
    // simulated unit): refused, the installation whole.
    QProcess running;
    running.start(wine->wine, {QStringLiteral("C:\\Other\\Kelvra\\kelvra-cli.exe"),
                               QStringLiteral("poll"), QStringLiteral("--demo")});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(running.waitForReadyRead(60000)) << "the poll's first record";
    // In place (_?=), so that the uninstaller's own exit code comes back.
    const CliRun refused =
        RunProgram(wine->wine,
                   {QStringLiteral("C:\\Other\\Kelvra\\uninstall.exe"), QStringLiteral("/S"),
                    QStringLiteral("_?=C:\\Other\\Kelvra")},
                   60000);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(files(other), installed);
    EXPECT_EQ(files(menu), entries);
    EXPECT_FALSE(query(key, QStringLiteral("InstallLocation")).isEmpty());
    RunProgram(wine->wine, {QStringLiteral("taskkill"), QStringLiteral("/f"), QStringLiteral("/im"),
                            QStringLiteral("kelvra-cli.exe")});
    if (!running.waitForFinished(10000)) {
        running.kill();
        running.waitForFinished(5000);
    }

    // The uninstaller runs from a copy of itself in the temporary folder, so
    // that it can remove itself; it ends after the command has returned.
    RunProgram(wine->wine,
               {QStringLiteral("C:\\Other\\Kelvra\\uninstall.exe"), QStringLiteral("/S")});
    // Its folder, its shortcuts and its entry go one after another: waited
    // for all of them.
    QElapsedTimer timer;
    timer.start();
    while ((QFile::exists(other) || QFile::exists(menu) || QFile::exists(desktop)) &&
           timer.elapsed() < 30000)
        QThread::msleep(200);
    while (!query(key, QStringLiteral("InstallLocation")).isEmpty() && timer.elapsed() < 30000)
        QThread::msleep(200);
    EXPECT_FALSE(QFile::exists(other)) << files(other).join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(QFile::exists(menu));
    EXPECT_FALSE(QFile::exists(desktop));
    EXPECT_TRUE(query(key, QStringLiteral("InstallLocation")).isEmpty());
    EXPECT_FALSE(userPath().contains(QStringLiteral("Kelvra"))) << userPath().toStdString();
}

}  // namespace
}  // namespace kelvra
