// The README and the guides in docs/ stay true: every command they show in a
// `sh` block runs against the built programs and the simulated unit as the
// guide says (or says what it needs that is not here), every link between
// them resolves, and the developer's guide names the source's folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <map>
#include <memory>

#include "docs/GuideText.h"
#include "support/FreePort.h"

namespace {

// The source folder, fixed by the build as a compile-time definition. The guides, the links'
// targets, the folder table and the room includes are all found under it.
const QString kSource = QStringLiteral(KELVRA_SOURCE_DIR);

// How a command of the guides is run.
enum class Kind {
    ToEnd,       // run to its end; its exit status and output checked
    Background,  // "… &": started, awaited until it prints `ready`, stopped when the guide ends
    UntilShown,  // runs until stopped (the monitor): awaited until it prints `ready`, then Ctrl-C
    StopLast,    // "kill %1": the last command started in the background is stopped
};

// A command the guides show, with what running it must give. `out` and
// `err` are regular expressions the standard output and error must contain
// (empty: not checked); `ready` is what a background or long-running command
// prints once it is up.
struct Expected {
    // The command exactly as the guide shows it. Find compares it whole against
    // ShownCommand::text, so a single changed space, either in the guide or here, breaks the
    // match.
    const char* command;
    Kind kind;
    // Read only for ToEnd and UntilShown. Every builder but Run sets it to 0, so an UntilShown
    // command must exit with 0 after its Ctrl-C.
    int exit;
    // A regular expression that is matched with MultilineOption against the standard output
    // gathered so far. Its ^ and $ therefore bind to single lines; kPty, for example, must match a
    // whole line.
    const char* ready;
    const char* out;
    const char* err;
};

// A ToEnd entry with no ready pattern. An out or err left at its default "" is not checked,
// because Contains accepts an empty pattern without compiling it.
Expected Run(const char* command, int exit, const char* out = "", const char* err = "") {
    return {command, Kind::ToEnd, exit, "", out, err};
}
// Only the ready line is awaited. The exit status and output are never checked, because the
// process is kept running until a StopLast entry or the end of the guide stops it.
Expected Background(const char* command, const char* ready) {
    return {command, Kind::Background, 0, ready, "", ""};
}
// Standard error is never checked for these. Check instead requires `out` and kMonitorStopped in
// the standard output, both before and after the Ctrl-C.
Expected UntilShown(const char* command, const char* ready, const char* out = "") {
    return {command, Kind::UntilShown, 0, ready, out, ""};
}
// Only the command text matters here. The rest is filled in so that the entry still matches the
// shown command through Find.
Expected StopLast(const char* command) { return {command, Kind::StopLast, 0, "", "", ""}; }

// The ready line awaited from each simulator started with --link: a line that is only a
// pseudo-terminal path, such as /dev/pts/3.
const char* const kPty = R"(^/dev/pts/\d+$)";
const char* const kBaseTable =
    "# StringGrid_INFOBASE_\n№\tРегистр\tЗначение\tЕд.изм.\n1\tDesign_Capacity\t100\tА\\*ч\n";
// The standard output of reading three registers from 0. The --trace entry checks it on standard
// output while its own err pattern checks the trace on standard error.
const char* const kFirstRegisters = "^0\t34464\n1\t1\n2\t16\n";
// Every UntilShown run must print this in its standard output once stopped, besides its own out
// pattern.
const char* const kMonitorStopped = "monitor: stopped";

// Every runnable command of the guides, as the guide shows it.
const std::vector<Expected>& Table() {
    // Built once on the first call. The order of the entries does not matter to Find. At run time,
    // RunAsShown walks each guide's commands in the guide's order, so a Background entry takes
    // effect before the commands that use it only because the guide shows them in that order. The
    // ports 1502, 4001, 4002 and 9851 written here are swapped for free ones by Translate.
    static const std::vector<Expected> table{
        // README.md
        Run("build/release/kelvra-cli poll --demo --fast --once --mnemonic | head -8", 0,
            "^# StringGrid_INFOBASE_\n№\tРегистр\tЗначение\tЕд.изм.\n1\tDesign_Capacity\t100\t"
            "А\\*ч\n2\tDesign_Cell_Number\t16\tшт.\n(.*\n){3}6\tPack_Current\t-?[0-9.]+\tА\n$"),
        Background("build/release/kelvra-sim --link /tmp/kelvra-unit --cells 24 &", kPty),
        Run("build/release/kelvra-cli poll --port /tmp/kelvra-unit --fast --once --json", 0,
            R"(^\{"StringGrid_INFOALARM_".*"good":true\}$)"),
        StopLast("kill %1"),
        UntilShown("build/release/kelvra-cli monitor --demo --address 1,2,5 --fast",
                   "unit 5: online",
                   "monitor: units 1, 2, 5 on sim://demo, every 1 s\n[\\s\\S]*unit 1: online"),

        // docs/command-line.md
        Run("kelvra-cli --help", 0,
            "ports[\\s\\S]*poll[\\s\\S]*read[\\s\\S]*write[\\s\\S]*command[\\s\\S]*clock[\\s\\S]*"
            "settings[\\s\\S]*tables[\\s\\S]*flash[\\s\\S]*boot-info[\\s\\S]*crc32[\\s\\S]*"
            "monitor[\\s\\S]*report[\\s\\S]*Exit status: 0 success, 1 the unit did not answer "
            "properly, 2 wrong usage."),
        Run("kelvra-cli poll --help", 0,
            "--once[\\s\\S]*--cycles[\\s\\S]*--period[\\s\\S]*--settings[\\s\\S]*--journal"
            "[\\s\\S]*--raw[\\s\\S]*--mnemonic[\\s\\S]*--json[\\s\\S]*--bank[\\s\\S]*--log"
            "[\\s\\S]*--log-errors"),
        Run("kelvra-cli frob", 2, "", "^kelvra-cli: Неизвестная команда: frob\nПодробнее: kelvra-cli --help$"),
        Run("kelvra-cli ports", 0),
        Run("kelvra-cli poll --demo --fast --once --mnemonic", 0,
            "^# StringGrid_INFOBASE_\n[\\s\\S]*\n35\tRTC_Time_Value\t[0-9:]+ [0-9-]+\tc\n"
            "# StringGrid_INFOCELL_\n№\tНапр.\tТемп.\tOV\tUV\tOVA\tUVA\tOT\tUT\tOTA\tFAIL\tTmax\t"
            "Tmin\tVmax\tVmin\tBAL\tPCH\n1\t3.256\t28[\\s\\S]*\n16\t[\\s\\S]*"
            "# StringGrid_INFOALARM_\n[\\s\\S]*# StringGrid_INFOCHARGE_\n"),
        Run("kelvra-cli poll --demo --fast --cycles 2 --period 0.5 --json", 0,
            "^\\{\"StringGrid_INFOALARM_\":\\[\\[\"№\",\"Тип\",\"Предупреждение\",\"Авария\"\\]"
            ".*\"address\":238,\"dataTime\":\"[0-9T:.-]+Z?\",\"good\":true\\}\n"
            "\\{\"StringGrid_INFOALARM_\".*\"good\":true\\}\n$"),
        Run("kelvra-cli poll --demo --fast --once --mnemonic | awk -F '\\t' '$2 == "
            "\"Relative_State_of_Charge\" { print $3 }'",
            0, "^\\d+\n$"),
        Run("kelvra-cli poll --demo --fast --once --json | grep -o '\"good\":[a-z]*'", 0,
            "^\"good\":true\n$"),
        Run("kelvra-cli poll --demo --fast --address 1,2,3 --bank parallel --once", 0,
            "## address 1\n[\\s\\S]*## address 3\n[\\s\\S]*## bank\ntime\t[^\n]+\njoin\tparallel\n"
            "units\t3 of 3\nvoltage\t[0-9.]+ V \\(spread [0-9.]+ V\\)\ncurrent\t-?[0-9.]+ A "
            "\\(spread [0-9.]+ A\\)\npower\t[^\n]+\nsoc\t\\d+ %\ncharge\t[^\n]+\ncapacity\t300 "
            "A·h\ncells\t48\ncell_min\t[0-9.]+ V, unit \\d, cell \\d+\n[\\s\\S]*"
            "charge_allowed\tyes\ndischarge_allowed\tyes\nalarms\t[^\n]*\nwarnings\t"),
        Run("kelvra-cli poll --demo --fast --cycles 3 --period 0.5 --log run_log.csv --log-errors", 0,
            "# StringGrid_INFOBASE_"),
        Run("kelvra-cli read --demo --start 0 --count 3", 0, "^0\t34464\n1\t1\n2\t16\n$"),
        Run("kelvra-cli write --demo --start 28672 3650", 0, "^Настройки изменены\n$"),
        Run("kelvra-cli command --demo set-full 100000", 0, "^Настройки изменены\n$"),
        Run("kelvra-cli command --demo login 0000", 0, "^logged in\n$"),
        Run("kelvra-cli command --demo login 1234", 1, "^logged out\n$", "Пароль не принят"),
        Run("kelvra-cli clock --demo", 0, "^\\d{1,2}:\\d{1,2}:\\d{1,2} \\d{1,2}-\\d{1,2}-\\d{4}\n$"),
        Run("kelvra-cli clock --demo set now", 0, "^Настройки изменены\n$"),
        Run("kelvra-cli clock --demo set \"2019-12-11 09:05:03\"", 0, "^Настройки изменены\n$"),
        Run("mkdir -p /tmp/unit1", 0),
        Run("kelvra-cli tables save /tmp/unit1 --demo --fast", 0),
        Run("sed -i 's/^1,COV_Threshold,3.65,/1,COV_Threshold,3.70,/' /tmp/unit1/*_alarm_set.csv", 0),
        Run("kelvra-cli settings diff /tmp/unit1/*_alarm_set.csv --demo", 1,
            "^COV_Threshold\t3.65\t3.70\n$"),
        Run("kelvra-cli settings --demo write --dry-run /tmp/unit1/*_alarm_set.csv", 0,
            "^28672\t3700\n28673\t3550\n"),
        Run("kelvra-cli settings --demo write /tmp/unit1/*_alarm_set.csv", 0,
            "^COV_Threshold: 3.65 → 3.7\nНастройки изменены\nРезервная копия: /.*/Kelvra/"
            "backups/\\d{6}_\\d\\d-\\d\\d-\\d\\d(-\\d+)?_alarm_set.csv\n$"),
        Run("kelvra-cli settings backups", 0, "/Kelvra/backups/\\d{6}_[0-9-]+_alarm_set.csv\n"),
        Run("kelvra-cli report --demo --fast --out visit.pdf --minutes 0.05 --period 0.5 --site "
            "\"ПС «Северная»\" --technician Петров --settings --journal",
            0, "^visit.pdf\n$"),
        Run("kelvra-cli boot-info --demo --init", 0,
            "^Команда принята!\nРегистры загрузчика:\nIDREG0 = 0x[0-9A-F]{4}\nIDREG1 = 0x[0-9A-F]{4}\n"),
        Run("head -c 1000 /dev/zero > /tmp/zero.bin", 0),
        Run("kelvra-cli crc32 /tmp/zero.bin", 1,
            "^FE172F9F \\(не ноль: контрольная сумма файла не верна\\)\n$"),
        UntilShown("kelvra-cli monitor --demo --fast --summary 5", "unit 238: online",
                   "^[0-9-]+ [0-9:]+ monitor: units 238 on sim://demo, every 1 s\n"),
        Run("kelvra-cli read --demo --start 0 --count 3 --trace -", 0, kFirstRegisters,
            "^[0-9:.]+\t\\d+\t→\t8\tEE 03 00 00 00 03 13 54\tЧтение 3 рег. с 0\tНорма\n"
            "[0-9:.]+\t\\d+\t←\t11\tEE 03 06 86 A0 00 01 00 10 66 F2\tОтвет: 3 рег.\tНорма\n"),

        // docs/gateway.md
        Background("kelvra-sim --address 1,2,5 --cells 16,24,200 --link /tmp/kelvra-line &", kPty),
        Run("kelvra-cli poll --port /tmp/kelvra-line --fast --address 1,2,5 --once --json", 0,
            "^\\{.*\"address\":1,.*\"good\":true\\}\n\\{.*\"address\":2,.*\"good\":true\\}\n"
            "\\{.*\"address\":5,.*\"good\":true\\}\n$"),
        UntilShown("kelvra-cli monitor --demo --address 1,2,5 --fast --summary 10", "unit 5: online",
                   "monitor: units 1, 2, 5 on sim://demo, every 1 s\n[\\s\\S]*unit 1: online"),
        Run("mkdir -p /tmp/kelvra-site", 0),
        UntilShown("kelvra-cli monitor --config packaging/systemd/site.conf --demo --log "
                   "/tmp/kelvra-site --state /tmp/kelvra-site",
                   "unit 3: online", "monitor: units 1, 2, 3 on sim://demo, every 5 s"),
        Run("kelvra-cli monitor --demo --address 1,1", 2, "",
            "^kelvra-cli: --address: 1 указан дважды\nПодробнее: kelvra-cli monitor --help$"),
        Background("kelvra-sim --address 1,2,5 --listen tcp:4002 &", R"(^tcp://127\.0\.0\.1:\d+$)"),
        UntilShown("kelvra-cli monitor --port tcp://127.0.0.1:4002 --address 1,2,5 --fast",
                   "unit 5: online", "monitor: units 1, 2, 5 on tcp://127.0.0.1:\\d+, every 1 s"),
        Run("kelvra-cli poll --demo --fast --address 1,2,3 --bank parallel --once --json", 0,
            "\"address\":3,[^\n]*\n\\{\"bank\":\\{[^\n]*\"units_expected\":3"),
        Background("kelvra-cli monitor --demo --address 1,2,5 --fast --modbus-server 127.0.0.1:1502 &",
                   "unit 5: online"),
        Run("kelvra-cli read --port modbus-tcp://127.0.0.1:1502 --address 2 --start 0 --count 3", 0,
            "^0\t34464\n1\t1\n2\t16\n$"),
        Background("kelvra-cli monitor --demo --address 1,2,5 --fast --metrics 127.0.0.1:9851 &",
                   "unit 5: online"),
        Run("bash -c 'exec 3<>/dev/tcp/127.0.0.1/9851; printf \"GET /metrics HTTP/1.0\\r\\n\\r\\n\" "
            ">&3; cat <&3' | grep '^kelvra_up'",
            0,
            "^kelvra_up\\{address=\"1\"\\} 1\nkelvra_up\\{address=\"2\"\\} 1\n"
            "kelvra_up\\{address=\"5\"\\} 1\n$"),

        // docs/service-engineer.md
        Run("kelvra-cli --version", 0, "^kelvra-cli \\d+\\.\\d+"),
        Run("kelvra-sim --version", 0, "^kelvra-sim \\d+\\.\\d+"),
        Run("kelvra --help", 0, "--port[\\s\\S]*--period[\\s\\S]*--log[\\s\\S]*--poll[\\s\\S]*--demo"),
        Run("kelvra --period 7", 2, "",
            "^kelvra: --period: одно из 0.25, 0.5, 1, 2, 5, 10, 20, 60, 120, 300, 600\n"),
        Run("kelvra-cli poll --port /dev/ttyUSB9 --once", 1, "",
            "^Не удалось открыть порт\nПорт /dev/ttyUSB9 не существует\n"),
        Background("kelvra-sim --listen tcp:4001 &", R"(^tcp://127\.0\.0\.1:\d+$)"),
        Run("kelvra-cli poll --port tcp://127.0.0.1:4001 --fast --once", 0, "# StringGrid_INFOCELL_"),
        Run("kelvra-cli command --demo calibrate-zero", 0, "^Настройки изменены\n$"),
        Run("kelvra-cli command --demo set-cycles 12", 0, "^Настройки изменены\n$"),
        Run("kelvra-cli poll --demo --fast --once --journal --mnemonic", 0, "\n# StringGrid_LOG_\n"),
        Background("kelvra-sim --address 1,2,3 --link /tmp/kelvra-rack &", kPty),
        Background("kelvra-sim --bootloader --link /tmp/kelvra-rescue &", kPty),
        Run("kelvra-cli boot-info --port /tmp/kelvra-rescue", 0, "^Регистры загрузчика:\nIDREG0 = 0x"),

        // docs/simulated-unit.md
        Background("kelvra-sim --link /tmp/kelvra-unit --cells 24 --journal 900 &", kPty),
        Run("mbpoll -m rtu -a 238 -b 115200 -P none -t 4 -0 -r 0 -c 10 -1 /tmp/kelvra-unit", 0,
            "\\[0\\]: \t34464 \\(-31072\\)\n\\[1\\]: \t1\n\\[2\\]: \t24\n"),
        Run("kelvra-cli poll --port /tmp/kelvra-unit --fast --once", 0,
            "\n2\tЧисло элементов АБ\t24\tшт.\n[\\s\\S]*# StringGrid_INFOCELL_\n[\\s\\S]*\n24\t[0-9.]+\t"),
        Background("kelvra-sim --link /tmp/kelvra-noisy --corrupt-crc-every 4 --silent-every 7 &", kPty),
        Run("kelvra-cli poll --port /tmp/kelvra-noisy --fast --cycles 3", 1, "\\d\\*", "Ошибка CRC ответа!"),
        Background("kelvra-sim --bootloader --link /tmp/kelvra-boot &", kPty),
        Run("kelvra-cli boot-info --port /tmp/kelvra-boot", 0, "^Регистры загрузчика:\nIDREG0 = 0x"),
        Background("kelvra-sim --listen modbus-tcp:1502 &", R"(^modbus-tcp://127\.0\.0\.1:\d+$)"),
        Run("mbpoll -m tcp -a 238 -p 1502 -t 4 -0 -r 0 -c 4 -1 127.0.0.1", 0,
            "\\[0\\]: \t34464 \\(-31072\\)\n\\[1\\]: \t1\n\\[2\\]: \t16\n\\[3\\]: \t0\n"),
        Run("kelvra-cli read --port modbus-tcp://127.0.0.1:1502 --start 0 --count 4", 0,
            "^0\t34464\n1\t1\n2\t16\n3\t0\n$"),
    };
    return table;
}

// A linear search by exact text that returns the first entry found. A command shown in several
// guides therefore shares one entry and one expectation. A null result is reported by
// EveryShownCommandIsRunOrMarked and skipped by RunAsShown.
const Expected* Find(const QString& command) {
    for (const Expected& e : Table())
        if (QString::fromUtf8(e.command) == command)
            return &e;
    return nullptr;
}

// The "file:line: command" head of each failure message about a shown command, for example
// "README.md:12: mkdir -p /tmp/unit1".
QString Where(const ShownCommand& c) {
    return QStringLiteral("%1:%2: %3").arg(c.file).arg(c.line).arg(c.text);
}

// A search rather than a full match, so an unanchored pattern may match anywhere in the text. With
// MultilineOption, "^" and "$" bind to line starts and ends, so "^0\t34464\n…\n$" must start at a
// line start and the text must end right after its last newline. An invalid pattern records a
// non-fatal failure and then matches nothing.
bool Contains(const QString& text, const char* pattern) {
    if (!*pattern)
        return true;
    const QRegularExpression re(QString::fromUtf8(pattern), QRegularExpression::MultilineOption);
    EXPECT_TRUE(re.isValid()) << pattern;
    return re.match(text).hasMatch();
}

// The folder, programs and environment the commands of one guide run in.
class GuideRun {
public:
    // Lays out the run's folder. bin holds links to the built programs under the names the guides
    // use, tmp takes the place of /tmp, and run serves as the runtime folder. The packaging link
    // lets the gateway guide's relative config path resolve from the working folder.
    GuideRun() {
        // QTemporaryDir removes the folder, along with everything the commands wrote into it, when
        // the GuideRun is destroyed.
        work_ = dir_.path();
        QDir(work_).mkpath(QStringLiteral("bin"));
        QDir(work_).mkpath(QStringLiteral("tmp"));
        QDir(work_).mkpath(QStringLiteral("run"));
        // Owner-only access, the mode the XDG Base Directory specification requires of
        // XDG_RUNTIME_DIR.
        QFile::setPermissions(work_ + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Symbolic links rather than copies, so that each run uses the programs exactly as they
        // were just built.
        QFile::link(QStringLiteral(KELVRA_CLI_PATH), work_ + QStringLiteral("/bin/kelvra-cli"));
        QFile::link(QStringLiteral(KELVRA_SIM_PATH), work_ + QStringLiteral("/bin/kelvra-sim"));
        QFile::link(QStringLiteral(KELVRA_APP_PATH), work_ + QStringLiteral("/bin/kelvra"));
        // The example configuration the gateway guide names by its path in
        // the source.
        QFile::link(kSource + QStringLiteral("/packaging"), work_ + QStringLiteral("/packaging"));
        // Inherits the caller's environment but puts bin first on PATH. A bare program name in a
        // guide then resolves to the built program rather than to any installed one.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("PATH"),
                    work_ + QStringLiteral("/bin:") + env_.value(QStringLiteral("PATH")));
        // The runtime folder points inside the run's folder, so runtime files of parallel test
        // runs do not meet.
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), work_ + QStringLiteral("/run"));
        // The offscreen Qt platform plugin lets the GUI program answer --help and --version
        // without a display.
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The data and config homes also point inside the run's folder. Files the commands write
        // there, such as the settings backups that the "settings write" and "settings backups"
        // entries expect, then neither touch the user's home nor outlive the run.
        env_.insert(QStringLiteral("XDG_DATA_HOME"), work_ + QStringLiteral("/data"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), work_ + QStringLiteral("/config"));
    }
    // Stops whatever the guide left in the background, newest first, with SIGTERM. This runs
    // before any member is destroyed, so the processes are gone before dir_ deletes their folder.
    ~GuideRun() {
        while (!background_.empty())
            StopLast();
    }

    // The command as it runs here: the programs as built, /tmp/ inside the
    // run's folder, the guides' TCP ports replaced by free ones.
    QString Translate(QString command) {
        // The README's build/release/ prefix is dropped, so "build/release/kelvra-sim" becomes
        // "kelvra-sim" and is found in bin through PATH.
        command.replace(QStringLiteral("build/release/kelvra-"), QStringLiteral("kelvra-"));
        // For example, "mkdir -p /tmp/unit1" becomes "mkdir -p <run folder>/tmp/unit1". Every
        // later command that names /tmp/unit1 is rewritten the same way and finds what the earlier
        // one made.
        command.replace(QStringLiteral("/tmp/"), work_ + QStringLiteral("/tmp/"));
        // The word boundaries keep a longer number such as 15020 from matching. A port after ":"
        // or "tcp:" still matches, because those characters are not word characters.
        static const QRegularExpression port(QStringLiteral(R"(\b(1502|4001|4002|9851)\b)"));
        QString out;
        int at = 0;
        // Rebuilds the command piece by piece: the text between matches is copied unchanged and
        // each match is replaced by its port.
        for (auto it = port.globalMatch(command); it.hasNext();) {
            const auto m = it.next();
            out += command.mid(at, m.capturedStart() - at);
            int& free = ports_[m.captured(1)];
            if (free == 0)
                free = FreeLoopbackPort();
            out += QString::number(free);
            at = m.capturedEnd();
        }
        // Appends whatever follows the last match; with no match at all this is the whole command.
        return out + command.mid(at);
    }

    // Translates the command, then handles it by kind. Background processes started here stay in
    // background_ and persist across later Check calls within the same GuideRun.
    void Check(const ShownCommand& shown, const Expected& e) {
        QString command = Translate(QString::fromUtf8(e.command));
        switch (e.kind) {
        case Kind::ToEnd: {
            QProcess p;
            Start(p, command);
            // A command still running after 60 s is killed and waited for, so no process outlives
            // the check. Its output is not judged.
            if (!p.waitForFinished(60000)) {
                p.kill();
                p.waitForFinished();
                ADD_FAILURE() << Where(shown).toStdString() << "\ndid not end within 60 s";
                return;
            }
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            const QString err = QString::fromUtf8(p.readAllStandardError());
            // NormalExit rules out a death by signal. The exit code, the standard output and the
            // standard error must all agree with the entry.
            const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == e.exit &&
                            Contains(out, e.out) && Contains(err, e.err);
            // Each output is cut to its first 3000 characters to keep failure messages readable.
            EXPECT_TRUE(ok) << Where(shown).toStdString() << "\nexit status " << p.exitCode()
                            << " (the guide's " << e.exit << ")\n--- standard output:\n"
                            << out.left(3000).toStdString() << "\n--- standard error:\n"
                            << err.left(3000).toStdString();
            return;
        }
        case Kind::Background:
        case Kind::UntilShown: {
            // The trailing "&" is dropped because the test keeps the process in the background
            // itself. Run through sh -c with the "&", the shell would return at once while the
            // program ran on, out of reach of QProcess. chop(0) leaves a command without "&"
            // unchanged.
            command.chop(command.endsWith(QLatin1Char('&')) ? 1 : 0);
            auto p = std::make_unique<QProcess>();
            // "exec" replaces the shell with the program, so the process id that QProcess holds is
            // the program's own. Stop's SIGINT and SIGTERM then reach the program rather than the
            // shell.
            Start(*p, QStringLiteral("exec ") + command.trimmed());
            QString out;
            // `out` keeps everything read while waiting. An UntilShown run checks its out pattern
            // against this together with whatever follows the stop, so lines printed before the
            // ready line count.
            const bool up = AwaitOutput(*p, e.ready, out);
            if (!up) {
                ADD_FAILURE() << Where(shown).toStdString() << "\nnever printed " << e.ready
                              << "\n--- standard output:\n" << out.left(3000).toStdString()
                              << "\n--- standard error:\n"
                              << QString::fromUtf8(p->readAllStandardError()).left(3000).toStdString();
                // A process that never got ready is stopped at once and not kept. A later StopLast
                // in the same guide then finds background_ empty or stops an older process.
                Stop(*p, SIGTERM);
                return;
            }
            // A Background process is kept until a StopLast entry or the GuideRun's destructor
            // stops it.
            if (e.kind == Kind::Background) {
                background_.push_back(std::move(p));
                return;
            }
            // Stopped as the guide stops it, with Ctrl-C.
            Stop(*p, SIGINT);
            // Appends what was printed during shutdown, where kMonitorStopped is expected to
            // appear.
            out += QString::fromUtf8(p->readAllStandardOutput());
            const QString err = QString::fromUtf8(p->readAllStandardError());
            // The exit code must equal the entry's exit, 0 for every UntilShown builder, with a
            // normal exit, so the program must catch Ctrl-C and end by itself. A death by SIGINT
            // would be a CrashExit.
            const bool ok = p->exitStatus() == QProcess::NormalExit && p->exitCode() == e.exit &&
                            Contains(out, e.out) && Contains(out, kMonitorStopped);
            EXPECT_TRUE(ok) << Where(shown).toStdString() << "\nexit status " << p->exitCode()
                            << " after Ctrl-C\n--- standard output:\n" << out.left(3000).toStdString()
                            << "\n--- standard error:\n" << err.left(3000).toStdString();
            return;
        }
        // A StopLast with nothing in the background means the guide stops a process it never
        // started, or one whose start failed above.
        case Kind::StopLast:
            if (background_.empty()) {
                ADD_FAILURE() << Where(shown).toStdString() << "\nnothing runs in the background";
                return;
            }
            // Stops the newest background process, as the destructor does.
            StopLast();
            return;
        }
    }

private:
    void Start(QProcess& p, const QString& command) {
        p.setWorkingDirectory(work_);
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        p.waitForStarted();
    }
    // Checks the pattern before each read, then waits up to 1 s for more output and appends it. It
    // gives up after 30 s or once the process has ended. The caller's `out` receives all output
    // read, whether or not the wait succeeded.
    static bool AwaitOutput(QProcess& p, const char* ready, QString& out) {
        const QRegularExpression re(QString::fromUtf8(ready), QRegularExpression::MultilineOption);
        QElapsedTimer t;
        t.start();
        while (!re.match(out).hasMatch()) {
            if (t.elapsed() > 30000 || p.state() == QProcess::NotRunning)
                return false;
            p.waitForReadyRead(1000);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        return true;
    }
    // Signals only a running process, then allows it 15 s to end. A process that outlasts that is
    // killed and waited for, so no child survives a Stop.
    static void Stop(QProcess& p, int signal) {
        if (p.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(p.processId()), signal);
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
        }
    }
    // Newest first; pop_back destroys the QProcess after it has ended.
    void StopLast() {
        Stop(*background_.back(), SIGTERM);
        background_.pop_back();
    }

    // Declared first, so it is destroyed last, after background_ and the other members that refer
    // to its folder.
    QTemporaryDir dir_;
    // The temporary folder's path, copied in the constructor and used by Translate and Start.
    QString work_;
    // Built once per run; every process of the run is started with it.
    QProcessEnvironment env_;
    // Maps a port as written in the guides, such as "4002", to the free port chosen for it in this
    // run.
    std::map<QString, int> ports_;
    // Held by pointer because QProcess cannot be copied or moved. Kept in start order, so back()
    // is always the newest.
    std::vector<std::unique_ptr<QProcess>> background_;
};

// The shown commands of all guides, in ReadGuides' order and each guide's own order.
std::vector<ShownCommand> AllShownCommands() {
    std::vector<ShownCommand> all;
    for (const GuideFile& f : ReadGuides(kSource)) {
        const auto commands = ShownCommands(f);
        all.insert(all.end(), commands.begin(), commands.end());
    }
    return all;
}

}  // namespace

// Every command a guide shows is either in the table above, and so run, or
// marked with what it needs; every table entry is still shown somewhere.
TEST(Guides, EveryShownCommandIsRunOrMarked) {
    // An empty result most likely means the guides were not found. It is asserted so that every
    // check below cannot pass vacuously.
    const auto shown = AllShownCommands();
    ASSERT_FALSE(shown.empty());
    QSet<QString> seen;
    for (const ShownCommand& c : shown) {
        // A marked command needs an agreed marker and no table entry, so a command can never be
        // both skipped and expected.
        if (!c.marker.isEmpty()) {
            EXPECT_TRUE(IsAgreedMarker(c.marker))
                << Where(c).toStdString() << "\nmarked \"" << c.marker.toStdString()
                << "\", which is none of the agreed markers";
            EXPECT_EQ(Find(c.text), nullptr)
                << Where(c).toStdString() << "\nis marked as not runnable but has a table entry";
            continue;
        }
        // Only unmarked commands count as seen, so a table entry whose command is now shown only
        // with a marker is reported as stale below.
        seen.insert(c.text);
        EXPECT_NE(Find(c.text), nullptr)
            << Where(c).toStdString()
            << "\nis neither in the docs test's table nor marked with what it needs";
    }
    // The reverse check: each table entry must still appear, unmarked, in some guide.
    for (const Expected& e : Table())
        EXPECT_TRUE(seen.contains(QString::fromUtf8(e.command)))
            << "the docs test's table has \"" << e.command << "\", which no guide shows any more";
}

// The commands of each guide, run in the guide's order.
class GuideCommands : public ::testing::TestWithParam<const char*> {};

// Each guide gets its own GuideRun, so its temporary folder, ports and background processes do not
// leak into another guide. Within one guide, state carries over: "mkdir -p /tmp/unit1" comes
// before "tables save /tmp/unit1", and each Background entry comes before the commands that talk
// to it.
TEST_P(GuideCommands, RunAsShown) {
    const QString path = QString::fromUtf8(GetParam());
    std::vector<ShownCommand> commands;
    for (const GuideFile& f : ReadGuides(kSource))
        if (f.path == path)
            commands = ShownCommands(f);
    // Created after the commands are picked. Its destructor at the end of the test stops any
    // process the guide left running.
    GuideRun run;
    for (const ShownCommand& c : commands) {
        if (!c.marker.isEmpty())
            continue;
        const Expected* e = Find(c.text);
        if (e)  // a command not in the table fails EveryShownCommandIsRunOrMarked
            run.Check(c, *e);
    }
}

// The list must name the same guides as EveryGuideHasItsCommandsRun's list, which checks that no
// guide is missing here.
INSTANTIATE_TEST_SUITE_P(Docs, GuideCommands,
                         ::testing::Values("README.md", "docs/command-line.md", "docs/gateway.md",
                                           "docs/service-engineer.md", "docs/simulated-unit.md",
                                           "docs/development.md", "docs/measurements.md"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name. baseName drops the folder and the extension, and
                             // the hyphens are then removed: "docs/command-line.md" becomes
                             // "commandline".
                             QString name = QFileInfo(QString::fromUtf8(info.param)).baseName();
                             name.remove(QLatin1Char('-'));
                             return name.toStdString();
                         });

// Every guide is one of those whose commands run above.
TEST(Guides, EveryGuideHasItsCommandsRun) {
    // A copy of the INSTANTIATE_TEST_SUITE_P list; a new guide must be added to both.
    const QStringList run{QStringLiteral("README.md"),
                          QStringLiteral("docs/command-line.md"),
                          QStringLiteral("docs/gateway.md"),
                          QStringLiteral("docs/service-engineer.md"),
                          QStringLiteral("docs/simulated-unit.md"),
                          QStringLiteral("docs/development.md"),
                          QStringLiteral("docs/measurements.md")};
    for (const GuideFile& f : ReadGuides(kSource))
        EXPECT_TRUE(run.contains(f.path)) << f.path.toStdString() << " is not in GuideCommands";
}

// Relative links between the README and the guides reach a file, and an
// #anchor a heading of it.
TEST(Guides, LinksResolve) {
    const auto files = ReadGuides(kSource);
    // At least as many guides as the seven listed for GuideCommands, so a ReadGuides that finds
    // too few fails here.
    ASSERT_GE(files.size(), 7u);
    std::map<QString, QStringList> anchors;
    for (const GuideFile& f : files)
        anchors[f.path] = Anchors(f);
    int checked = 0;
    for (const GuideFile& f : files) {
        for (const ShownLink& link : Links(f)) {
            // Links with a scheme, and mailto links, are not checked; only relative links are
            // counted.
            if (link.target.contains(QStringLiteral("://")) ||
                link.target.startsWith(QStringLiteral("mailto:")))
                continue;
            ++checked;
            const QString where = QStringLiteral("%1:%2: %3").arg(link.file).arg(link.line).arg(link.target);
            const int hash = link.target.indexOf(QLatin1Char('#'));
            // Split at the first "#": the part before it is the file and the part after it is the
            // anchor.
            const QString file = hash < 0 ? link.target : link.target.left(hash);
            const QString anchor = hash < 0 ? QString() : link.target.mid(hash + 1);
            const QString dir = QFileInfo(f.path).path();
            // Resolved against the linking file's folder. From docs/gateway.md,
            // "../README.md#build" gives cleanPath("docs/../README.md") = "README.md" with anchor
            // "build". For README.md, whose folder is ".", the link is used as it stands. A bare
            // "#usage" points into the linking file itself.
            const QString target =
                file.isEmpty() ? f.path
                               : QDir::cleanPath((dir == QStringLiteral(".") ? QString() : dir + QLatin1Char('/')) + file);
            // The target is looked up under the source folder, where any existing path counts.
            if (!QFileInfo::exists(kSource + QLatin1Char('/') + target)) {
                ADD_FAILURE() << where.toStdString() << "\nno file " << target.toStdString();
                continue;
            }
            if (anchor.isEmpty())
                continue;
            // Anchors were collected only for guides, so an anchor into a source file or any other
            // file fails.
            const auto it = anchors.find(target);
            if (it == anchors.end()) {
                ADD_FAILURE() << where.toStdString() << "\nan anchor into a file that is not a guide";
                continue;
            }
            EXPECT_TRUE(it->second.contains(anchor))
                << where.toStdString() << "\nno heading of " << target.toStdString()
                << " has the anchor #" << anchor.toStdString();
        }
    }
    // More than 20 relative links must be checked, which guards against a Links that quietly finds
    // none.
    EXPECT_GT(checked, 20);
}

// The cases cover backquotes, colons, commas, an apostrophe and double quotes being dropped, and
// Cyrillic letters being kept lower-cased.
TEST(Guides, GithubAnchorsAreMadeAsGithubMakesThem) {
    const struct {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"The window page by page", "the-window-page-by-page"},
        {"`settings`: write, diff, backups", "settings-write-diff-backups"},
        {"A site's gateway", "a-sites-gateway"},
        {"From `apt install` to cells on a dashboard", "from-apt-install-to-cells-on-a-dashboard"},
        {"The page \"Обмен\"", "the-page-обмен"},
        {"Firmware: `flash`, `boot-info`, `crc32`", "firmware-flash-boot-info-crc32"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GithubAnchor(QString::fromUtf8(c.heading)).toStdString(), c.anchor) << c.heading;
}

// The developer's guide's table of folders names exactly the top-level
// folders that hold sources (.cpp or .h), apart from tests/ and build trees.
TEST(Guides, FolderMapIsTheSourcesFolders) {
    QStringList actual;
    const QDir source(kSource);
    // The top-level folders in name order. tests and any folder whose name starts with "build" are
    // left out.
    for (const QString& name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (name == QStringLiteral("tests") || name.startsWith(QStringLiteral("build")))
            continue;
        // Recursive, so a single .cpp or .h file anywhere beneath a folder makes it a source
        // folder.
        QDirIterator it(source.filePath(name), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        if (it.hasNext())
            actual << name;
    }
    QStringList documented;
    for (const GuideFile& f : ReadGuides(kSource))
        if (f.path == QStringLiteral("docs/development.md"))
            documented = TableFolders(f, QStringLiteral("The folders"));
    // Sorted to match entryList's name order, then compared as space-joined strings so that a
    // failure shows both lists whole.
    documented.sort();
    ASSERT_FALSE(actual.isEmpty());
    EXPECT_EQ(documented.join(QLatin1Char(' ')).toStdString(), actual.join(QLatin1Char(' ')).toStdString())
        << "docs/development.md's \"The folders\" table against the source's top-level folders";
}

// Every #include of one room of another follows the developer's picture: a
// room includes the rooms of lower rows, or its partner of a "<->" pair.
TEST(Guides, RoomsIncludeOnlyTheRoomsBelowThem) {
    // Reads both the rows of the rooms and the folder table from the developer's guide. Each
    // documented folder must have a row, and each of its quoted includes of another room must go
    // to a lower row, to a "<->" partner, or to a header listed in `also`.
    RoomRows rows;
    QStringList folders;
    for (const GuideFile& f : ReadGuides(kSource))
        if (f.path == QStringLiteral("docs/development.md")) {
            rows = ReadRoomRows(f, QStringLiteral("Which room may include which"));
            folders = TableFolders(f, QStringLiteral("The folders"));
        }
    ASSERT_FALSE(rows.rooms.empty());
    // If a room were listed twice, the map would keep its first row, since a map's range insert
    // skips keys already present.
    std::map<QString, int> rowOf(rows.rooms.begin(), rows.rooms.end());
    for (const QString& folder : folders)
        EXPECT_TRUE(rowOf.count(folder)) << "the picture of the rooms has no row for " << folder.toStdString();
    const auto paired = [&](const QString& a, const QString& b) {
        for (const auto& p : rows.pairs)
            if ((p.first == a && p.second == b) || (p.first == b && p.second == a))
                return true;
        return false;
    };
    // Matches the header exactly as written in the include, for example room "port" with
    // "link/Crc16.h".
    const auto allowed = [&](const QString& room, const QString& header) {
        for (const auto& a : rows.also)
            if (a.first == room && a.second == header)
                return true;
        return false;
    };
    // Matches only quoted includes of the form "folder/File.h" with a lower-case folder.
    // captured(1) is "link/Crc16.h" and captured(2) is "link". Angle-bracket includes and deeper
    // paths such as "a/b/c.h" do not match.
    static const QRegularExpression include(
        QStringLiteral(R"(^\s*#\s*include\s+"(([a-z_]+)/[A-Za-z0-9_]+\.h))"));
    // A header allowed beyond the rows includes nothing of Kelvra's, or it
    // would bring its room's includes along.
    for (const auto& a : rows.also) {
        // The header is read from the source folder by its path. If it cannot be opened, the test
        // stops here.
        QFile f(kSource + QLatin1Char('/') + a.second);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << a.second.toStdString();
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
            EXPECT_FALSE(include.match(line).hasMatch())
                << a.second.toStdString() << " includes " << line.toStdString();
    }
    int checked = 0;
    // Walks each room recursively. .in files are included alongside .cpp and .h, so templates are
    // held to the same rows.
    for (const auto& [room, row] : rowOf) {
        QDirIterator it(kSource + QLatin1Char('/') + room,
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.in")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
            for (int i = 0; i < lines.size(); ++i) {
                const auto m = include.match(lines.at(i));
                if (!m.hasMatch())
                    continue;
                const QString other = m.captured(2);
                const auto found = rowOf.find(other);
                // Folders with no row, and includes within the room itself, are not judged and not
                // counted.
                if (found == rowOf.end() || other == room)
                    continue;  // not a room (tests/support, a generated header) or its own
                ++checked;
                // A room in row 3 may include one in row 2. Including another room in row 3 or
                // higher passes only through a "<->" pair or an `also` entry for that exact
                // header.
                EXPECT_TRUE(found->second < row || paired(room, other) ||
                            allowed(room, m.captured(1)))
                    << QDir(kSource).relativeFilePath(path).toStdString() << ":" << i + 1 << ": "
                    << room.toStdString() << "/ (row " << row << ") includes " << other.toStdString()
                    << "/ (row " << found->second << "), which docs/development.md does not allow";
            }
        }
    }
    // More than 100 cross-room includes must be judged, so an include pattern or a room list that
    // matches nothing fails.
    EXPECT_GT(checked, 100);
}
