// kelvra-cli's own messages are Russian: each usage error says its problem in
// Russian after the program's name, then where to read more, and ends with
// status 2 before anything is opened.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "support/CliProcess.h"
#include "support/QtPrinters.h"

namespace {

// The test runs kelvra-cli once per case and checks that every usage error is refused in the same
// way: exit status 2, nothing on standard output, and standard error ending in the problem line
// followed by the line naming the help to read.
TEST(KelvraCliMessages, UsageErrorsAreSaidInRussian) {
    // The directory is freshly created and empty, so a path inside it named "нет" does not exist;
    // the "tables save" case relies on that to get the missing-folder message, with the path in
    // native separators.
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("нет"));
    // Each case pairs the arguments with the text expected after "kelvra-cli: " and the command
    // whose help the second line points to; an empty command stands for the program's own help.
    const struct {
        QStringList args;
        QString problem;
        QString command;  // whose help is named after the problem
    } cases[] = {
        {{QStringLiteral("poll"), QStringLiteral("--once")},
         QStringLiteral("Укажите порт (--port ПОРТ) или --demo для встроенного имитатора"),
         QStringLiteral("poll")},
        {{QStringLiteral("tables"), QStringLiteral("save"), missing, QStringLiteral("--demo")},
         QStringLiteral("Нет такой папки: ") + QDir::toNativeSeparators(missing),
         QStringLiteral("tables")},
        {{QStringLiteral("tables"), QStringLiteral("--demo")},
         QStringLiteral("Укажите папку: tables save ПАПКА"),
         QStringLiteral("tables")},
        {{QStringLiteral("read"), QStringLiteral("--demo"), QStringLiteral("--start"),
          QStringLiteral("0")},
         QStringLiteral("read: нужны --start 0..65535 и --count 1..125"),
         QStringLiteral("read")},
        {{QStringLiteral("write"), QStringLiteral("--demo"), QStringLiteral("--start"),
          QStringLiteral("45"), QStringLiteral("70000")},
         QStringLiteral("Значение должно быть числом от -32768 до 65535: 70000"),
         QStringLiteral("write")},
        {{QStringLiteral("poll"), QStringLiteral("--demo"), QStringLiteral("--cycles"),
          QStringLiteral("0")},
         QStringLiteral("--cycles: нужно целое число больше нуля"),
         QStringLiteral("poll")},
        {{QStringLiteral("poll"), QStringLiteral("--demo"), QStringLiteral("--bank"),
          QStringLiteral("mixed")},
         QStringLiteral("--bank: parallel или series"),
         QStringLiteral("poll")},
        {{QStringLiteral("read"), QStringLiteral("--demo"), QStringLiteral("--address"),
          QStringLiteral("1,2"), QStringLiteral("--start"), QStringLiteral("0"),
          QStringLiteral("--count"), QStringLiteral("1")},
         QStringLiteral(
             "--address: здесь нужен один блок; список блоков принимают только poll и monitor"),
         QStringLiteral("read")},
        {{QStringLiteral("command"), QStringLiteral("--demo")},
         QStringLiteral("Укажите команду модулю: command ИМЯ"),
         QStringLiteral("command")},
        {{QStringLiteral("command"), QStringLiteral("--demo"), QStringLiteral("frob")},
         QStringLiteral("Неизвестная команда: frob"),
         QStringLiteral("command")},
        {{QStringLiteral("command"), QStringLiteral("--demo"), QStringLiteral("set-full")},
         QStringLiteral("set-full: нужно значение MAH"),
         QStringLiteral("command")},
        {{QStringLiteral("command"), QStringLiteral("--demo"), QStringLiteral("logout"),
          QStringLiteral("1")},
         QStringLiteral("logout: значение не нужно"),
         QStringLiteral("command")},
        {{QStringLiteral("clock"), QStringLiteral("--demo"), QStringLiteral("set"),
          QStringLiteral("tomorrow")},
         QStringLiteral("Время задаётся так: \"ГГГГ-ММ-ДД ЧЧ:ММ:СС\""),
         QStringLiteral("clock")},
        {{QStringLiteral("flash"), QStringLiteral("--demo")},
         QStringLiteral("Укажите файл прошивки: flash ФАЙЛ"),
         QStringLiteral("flash")},
        {{QStringLiteral("report"), QStringLiteral("--demo")},
         QStringLiteral("Укажите файл отчёта: --out ФАЙЛ.pdf"),
         QStringLiteral("report")},
        {{}, QStringLiteral("Не указана команда"), QString()},
    };
    for (const auto& c : cases) {
        // The trace labels each failure with the arguments joined by spaces, so a failing case is
        // identifiable among the sixteen.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const CliRun run = RunCli(c.args);
        // Status 2 is the usage-error status; it is expected even for the case with no arguments
        // at all.
        EXPECT_EQ(run.exitCode, 2);
        // Standard output stays empty because the error is reported before any work is done.
        EXPECT_EQ(run.out, QString());
        // (The report's GUI platform may say a word of its own before.)
        const QString says =
            QStringLiteral("kelvra-cli: %1\nПодробнее: kelvra-cli %2--help\n")
                .arg(c.problem, c.command.isEmpty() ? QString() : c.command + QLatin1Char(' '));
        // For the "poll" case the expected tail is "kelvra-cli: Укажите порт ...\nПодробнее:
        // kelvra-cli poll --help\n"; for the case with no arguments the command is empty and the
        // second line reads "Подробнее: kelvra-cli --help".
        EXPECT_TRUE(run.err.endsWith(says)) << run.err.toStdString();
        // Counting the prefix makes sure the program speaks in its own name exactly once, so the
        // problem is neither repeated nor preceded by a second kelvra-cli message.
        EXPECT_EQ(run.err.count(QStringLiteral("kelvra-cli: ")), 1) << run.err.toStdString();
    }
}

}  // namespace
