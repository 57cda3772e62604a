// The application object of the program: titles without an appended display
// name, the safety net for exceptions escaping an event handler, and the
// folder the file choosers open in, and the command line that starts the
// window polling.

#include "app/Application.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <stdexcept>

#include "app/QtUserDialogs.h"
#include "app/StartOptions.h"
#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "platform/QtRussian.h"
#include "sim/SimTransport.h"
#include "support/ProgramRun.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

Application* App() {
    return static_cast<Application*>(QCoreApplication::instance());
}

TEST(Application, AHandlerThatThrowsShowsTheErrorBoxAndTheProgramGoesOn) {
    ScriptedDialogs dialogs;
    App()->SetDialogs(&dialogs);
    // A timer's handler, as the window's polling tick is one. (Widget
    // handlers take the same path through notify; Qt's widget code, built
    // without unwinding cleanup, then loses a few bytes per exception, which
    // the leak checker would report here.)
    QTimer failing;
    int failures = 0;
    QObject::connect(&failing, &QTimer::timeout, [&] {
        if (++failures <= 2)
            throw std::runtime_error("Значение вне диапазона");
    });
    failing.start(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return failures >= 3; }, 5000));
    failing.stop();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Значение вне диапазона"));
    EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);

    int clicks = 0;
    QPushButton working(QStringLiteral("work"));
    QObject::connect(&working, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(&working, Qt::LeftButton);
    EXPECT_EQ(clicks, 1) << "the program goes on";
    App()->SetDialogs(nullptr);
}

// The folder a file chooser shows, read while it is up, then it is cancelled.
QString FolderOfChooser(const std::function<QString()>& show) {
    QString folder;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            folder = chooser->directory().absolutePath();
            chooser->reject();
        }
    });
    closer.start();
    EXPECT_TRUE(show().isEmpty());
    return folder;
}

TEST(Application, FileChoosersStartInTheProgramFolderUnlessNoFileCanBeMadeThere) {
    // A home of its own, so the documents folder is one the test may create.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("XDG_CONFIG_HOME");
    const QString documents =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).absolutePath();

    const QString program = QDir(QCoreApplication::applicationDirPath()).absolutePath();
    const struct {
        const char* name;
        QString folder;
        QString shown;
    } rows[] = {
        {"the program's folder can take a file", program, program},
        // Not even root may create a file here, as a user may not in /usr/bin.
        {"a folder no file can be made in", QStringLiteral("/proc"), documents},
        {"a folder that is not there", home.filePath(QStringLiteral("gone")), documents},
    };
    QtUserDialogs dialogs;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const FileChoice choice{row.folder, QStringLiteral("x.csv"),
                                QStringLiteral("Comma-Separated Values files (*.csv)")};
        EXPECT_EQ(FolderOfChooser([&] { return dialogs.SaveFileName(choice); }), row.shown);
        EXPECT_EQ(FolderOfChooser([&] { return dialogs.OpenFileName(choice); }), row.shown);
    }
    qputenv("HOME", oldHome);
    if (!oldConfig.isEmpty())
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

// The title a box shows, read while it is up, then the box is closed.
QString TitleOfBox(const std::function<void()>& show) {
    QString title;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            box->accept();
        }
    });
    closer.start();
    show();
    return title;
}

TEST(Application, TitlesAreTheCaptionsAlone) {
    // No display name of our own: Qt then appends nothing to window titles.
    const QString name = QCoreApplication::applicationName();
    EXPECT_EQ(name, QStringLiteral("Kelvra"));
    QCoreApplication::setApplicationName(QStringLiteral("other"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("other"));
    QCoreApplication::setApplicationName(name);

    QtUserDialogs dialogs;
    TForm1 form1(dialogs);
    TForm2 form2(&form1);
    TForm3 form3(
        form1.options(), [] {}, [] {}, &form1);
    TForm4 form4(dialogs, &form1);
    EXPECT_EQ(form1.windowTitle(), QStringLiteral("Kelvra. Версия 2.0"));
    EXPECT_EQ(form2.windowTitle(), QStringLiteral("Добавить график"));
    EXPECT_EQ(form3.windowTitle(), QStringLiteral("Настройки"));
    EXPECT_EQ(form4.windowTitle(), QStringLiteral("Настройки связи"));

    EXPECT_EQ(TitleOfBox([&] {
                  dialogs.Message(QStringLiteral("x"), QStringLiteral("Ошибка!"),
                                  DialogIcon::Error);
              }),
              QStringLiteral("Ошибка!"));
    // The application's own boxes (conversion errors, exceptions) carry its title.
    EXPECT_EQ(TitleOfBox([&] { dialogs.ConversionError(QStringLiteral("abc")); }),
              QStringLiteral("Kelvra"));
}

TEST(Application, APasswordIsTypedIntoAMaskedEditOtherInputIntoAPlainOne) {
    QtUserDialogs dialogs;
    struct Seen {
        QString title, prompt, shown;
        QLineEdit::EchoMode echo = QLineEdit::Normal;
    };
    // Types "ab12" into the input box while it is up and confirms it.
    auto typeInto = [](Seen& seen, const std::function<bool(QString&)>& ask) {
        QTimer typist;
        typist.setInterval(10);
        QObject::connect(&typist, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            auto* edit = box ? box->findChild<QLineEdit*>() : nullptr;
            if (!edit)
                return;
            QTest::keyClicks(edit, QStringLiteral("ab12"));
            seen = {box->windowTitle(), box->labelText(), edit->displayText(), edit->echoMode()};
            box->accept();
        });
        typist.start();
        QString value;
        EXPECT_TRUE(ask(value));
        return value;
    };
    Seen seen;
    EXPECT_EQ(typeInto(seen,
                       [&](QString& v) {
                           return dialogs.PasswordQuery(QStringLiteral("Окно ввода пароля"),
                                                        QStringLiteral("Введите пароль:"), v);
                       }),
              QStringLiteral("ab12"));
    EXPECT_EQ(seen.title, QStringLiteral("Окно ввода пароля"));
    EXPECT_EQ(seen.prompt, QStringLiteral("Введите пароль:"));
    EXPECT_EQ(seen.echo, QLineEdit::Password);
    EXPECT_FALSE(seen.shown.contains(QStringLiteral("ab12"))) << seen.shown.toStdString();

    EXPECT_EQ(typeInto(seen,
                       [&](QString& v) {
                           return dialogs.InputQuery(QStringLiteral("Окно ввода пароля"),
                                                     QStringLiteral("Введите новый пароль:"), v);
                       }),
              QStringLiteral("ab12"));
    EXPECT_EQ(seen.echo, QLineEdit::Normal);
    EXPECT_EQ(seen.shown, QStringLiteral("ab12"));
}

// --- the command line of the window --------------------------------------------------------

// The line of a program's standard error that starts with `prefix` (Qt may
// put warnings of its own before it).
QString LineOf(const QString& text, const QString& prefix) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(prefix))
            return line;
    return QString();
}

// A value the window cannot use is refused before any window opens, with the
// words kelvra-cli prints for the same option, and exit status 2.
TEST(WindowCommandLine, BadValuesAreRefusedWithTheCliTextsAndStatusTwo) {
    const QString port = QStringLiteral("/dev/kelvra-no-such-port");
    const struct {
        const char* name;
        QStringList args;
        QString problem;
        bool cliSays;  // kelvra-cli poll refuses the same option in the same words
        QString windowProblem = QString();
    } cases[] = {
        {"baud",
         {QStringLiteral("--baud"), QStringLiteral("1200")},
         QStringLiteral("--baud: одно из 9600, 19200, 38400, 57600, 115200"),
         true},
        {"format",
         {QStringLiteral("--format"), QStringLiteral("7N1")},
         QStringLiteral("--format: одно из 8N1, 8E1, 8O1"),
         true},
        {"address out of range",
         {QStringLiteral("--address"), QStringLiteral("256")},
         QStringLiteral("Адрес должен быть в диапазоне от 0 до 255!"),
         true},
        {"address not a number",
         {QStringLiteral("--address"), QStringLiteral("0x10")},
         QStringLiteral("Введите адрес десятичным числом от 0 до 255!"),
         true},
        {"period not a number",
         {QStringLiteral("--period"), QStringLiteral("soon")},
         QStringLiteral("--period: нужно число секунд"),
         true},
        {"period not in the dialog's list",
         {QStringLiteral("--period"), QStringLiteral("3")},
         QStringLiteral("--period: одно из 0.25, 0.5, 1, 2, 5, 10, 20, 60, 120, 300, 600"),
         false},
        // A network address typed wrong is a usage error, before anything
        // is opened (the later --port wins).
        {"unknown scheme",
         {QStringLiteral("--port"), QStringLiteral("tpc://127.0.0.1:502")},
         QStringLiteral("Схема «tpc://» не известна: нужен tcp://УЗЕЛ:ПОРТ или "
                        "modbus-tcp://УЗЕЛ:ПОРТ"),
         true},
        {"no port number",
         {QStringLiteral("--port"), QStringLiteral("modbus-tcp://gateway.site")},
         QStringLiteral("Адрес modbus-tcp://gateway.site не понят: нужен tcp://УЗЕЛ:ПОРТ или "
                        "modbus-tcp://УЗЕЛ:ПОРТ"),
         true},
        {"port number out of range",
         {QStringLiteral("--port"), QStringLiteral("tcp://127.0.0.1:70000")},
         QStringLiteral("Номер порта в адресе tcp://127.0.0.1:70000 должен быть от 1 до 65535"),
         true},
        {"port number not a number",
         {QStringLiteral("--port"), QStringLiteral("tcp://[::1]:50x")},
         QStringLiteral("Номер порта в адресе tcp://[::1]:50x должен быть от 1 до 65535"),
         true},
        // Qt's own parser texts come in Russian in both programs.
        {"unknown option",
         {QStringLiteral("--speed"), QStringLiteral("9600")},
         QStringLiteral("Неизвестный параметр «speed»."),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = QStringList{QStringLiteral("--port"), port} + c.args;
        const CliRun window =
            RunProgram(QStringLiteral(KELVRA_APP_PATH), args + QStringList{"--poll"});
        EXPECT_EQ(window.exitCode, 2) << window.err.toStdString();
        EXPECT_EQ(LineOf(window.err, QStringLiteral("kelvra: ")),
                  QStringLiteral("kelvra: ") +
                      (c.windowProblem.isEmpty() ? c.problem : c.windowProblem));
        EXPECT_TRUE(window.err.contains(QStringLiteral("--log-errors"))) << "the help follows";
        if (c.cliSays) {
            const CliRun cli = RunProgram(QStringLiteral(KELVRA_CLI_PATH),
                                          QStringList{QStringLiteral("poll")} + args);
            EXPECT_EQ(cli.exitCode, 2);
            EXPECT_EQ(LineOf(cli.err, QStringLiteral("kelvra-cli: ")),
                      QStringLiteral("kelvra-cli: ") + c.problem);
        }
    }
    const CliRun noPort = RunProgram(QStringLiteral(KELVRA_APP_PATH), {"--poll"});
    EXPECT_EQ(noPort.exitCode, 2);
    EXPECT_EQ(LineOf(noPort.err, QStringLiteral("kelvra: ")),
              QStringLiteral("kelvra: Укажите порт (--port ПОРТ) или --demo для встроенного имитатора"));

    const CliRun help = RunProgram(QStringLiteral(KELVRA_APP_PATH), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const QCommandLineOption& option : WindowOptionTable())
        EXPECT_TRUE(help.out.contains(QStringLiteral("--") + option.names().constFirst()))
            << option.names().constFirst().toStdString();
}

// The window of the program, built as at start-up.
struct StartedWindow {
    StartedWindow() {
        form1.SetDialogs(&form2, &form3, &form4);
        form1.FormCreate();
    }
    ~StartedWindow() { form1.link().CloseLink(); }
    // Parses `args` as kelvra's command line and applies them.
    QString Start(const QStringList& args) {
        QCommandLineParser parser;
        parser.addOptions(WindowOptionTable());
        if (!parser.parse(QStringList{QStringLiteral("kelvra")} + args))
            return parser.errorText();
        StartOptions options;
        const QString problem = ReadStartOptions(parser, options);
        if (problem.isEmpty()) {
            form1.show();
            ApplyStartOptions(options, form1, form3, form4);
        }
        return problem;
    }

    ScriptedDialogs dialogs;
    TForm1 form1{dialogs};
    TForm2 form2{&form1};
    TForm3 form3{form1.options(), [this] { form1.SetupGrids(); },
                 [this] { form1.RefillForValueMode(); }, &form1};
    TForm4 form4{dialogs, &form1};
};

QStringList LinesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

// Without --poll the options only preset the connection dialog, the port
// shown even though the system does not list it.
TEST(WindowCommandLine, WithoutPollTheOptionsPresetTheDialog) {
    StartedWindow w;
    ASSERT_EQ(w.Start({"--port", "pts/77", "--baud", "9600", "--format", "8e1", "--address", " 17",
                       "--period", "0.5", "--fast"}),
              QString());
    EXPECT_EQ(w.form4.ComboBox_PORT_->currentText(), QStringLiteral("pts/77"));
    EXPECT_EQ(w.form4.ComboBox_BAUDRATE_->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(w.form4.ComboBox_FORMAT_->currentText(), QStringLiteral("8E1"));
    EXPECT_EQ(w.form4.Edit_ADDRESS_->text(), QStringLiteral("17"));
    EXPECT_EQ(w.form4.ComboBox_FREQ_->currentText(), QStringLiteral("0,5"));
    EXPECT_TRUE(w.form4.CheckBox_FASTPOLL_->isChecked());
    EXPECT_FALSE(w.form1.SpeedButton_CONNECT_->isChecked());
    EXPECT_FALSE(w.form1.link().IsOpen());
    EXPECT_FALSE(w.form1.CheckBox_LOGEN_->isChecked());

    StartedWindow defaults;
    ASSERT_EQ(defaults.Start({}), QString());
    EXPECT_EQ(defaults.form4.ComboBox_BAUDRATE_->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(defaults.form4.Edit_ADDRESS_->text(), QStringLiteral("238"));
    EXPECT_EQ(defaults.form4.ComboBox_FREQ_->currentText(), QStringLiteral("1"));
    EXPECT_FALSE(defaults.form4.CheckBox_FASTPOLL_->isChecked());
}

// --poll with --log: the run starts against the simulated unit, the data log
// goes to FILE without a file dialog, and each good tick adds its line.
TEST(WindowCommandLine, PollStartsTheRunAndLogsToTheGivenFile) {
    sim::SimTransport unit(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(unit.Start());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    const QString pty = QString::fromStdString(unit.slavePath());
    StartedWindow w;
    ASSERT_EQ(w.Start({"--port", pty.mid(5), "--period", "0,25", "--log", log, "--poll"}),
              QString());
    EXPECT_EQ(w.form4.ComboBox_PORT_->currentText(), pty.mid(5));
    EXPECT_TRUE(w.form1.CheckBox_LOGEN_->isChecked());
    EXPECT_TRUE(w.form1.SpeedButton_CONNECT_->isChecked());
    ASSERT_TRUE(w.form1.link().IsOpen()) << w.form1.StatusPanels[0]->text().toStdString();
    EXPECT_EQ(w.form1.Timer_POLLING_->interval(), 250);
    EXPECT_FALSE(w.form4.ComboBox_PORT_->isEnabled()) << "the run's controls are off";
    EXPECT_TRUE(w.dialogs.choices.empty()) << "no file dialog";
    EXPECT_TRUE(QTest::qWaitFor([&] { return LinesOf(log).size() >= 3; }, 15000));
    const QStringList lines = LinesOf(log);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QChar(0xC4))) << "the header, in Windows-1251";
    EXPECT_FALSE(w.form3.CheckBox_LOGSAVEERROR_->isChecked()) << "errors only with --log-errors";
    EXPECT_FALSE(w.form1.options().logErrors);
    EXPECT_TRUE(w.dialogs.boxes.empty());

    // Stopped and started again by hand: this run asks for its file.
    w.form1.SpeedButton_CONNECT_->click();
    w.form1.SpeedButton_CONNECT_->click();
    EXPECT_EQ(w.dialogs.choices.size(), 1u);
    EXPECT_FALSE(w.form1.SpeedButton_CONNECT_->isChecked()) << "the dialog was cancelled";
    unit.Stop();
}

// The program itself, offscreen, started polling with a data log against
// the simulated unit: its lines arrive in the file while it runs.
TEST(WindowCommandLine, TheProgramStartsPollingAndLogging) {
    sim::SimTransport unit(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(unit.Start());
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("display.csv"));
    QProcess p;  // offscreen, as this test
    p.start(QStringLiteral(KELVRA_APP_PATH),
            {QStringLiteral("--port"), QString::fromStdString(unit.slavePath()),
             QStringLiteral("--period"), QStringLiteral("0.25"), QStringLiteral("--log"), log,
             QStringLiteral("--log-errors"), QStringLiteral("--poll")});
    ASSERT_TRUE(p.waitForStarted());
    const bool logged = QTest::qWaitFor([&] { return LinesOf(log).size() >= 3; }, 20000);
    p.terminate();
    p.waitForFinished(5000);
    EXPECT_TRUE(logged) << QString::fromUtf8(p.readAllStandardError()).toStdString();
    unit.Stop();
}

// Qt's own texts (standard buttons, file dialogs) speak Russian as the
// program's do: the question box of the window and a standard button box.
TEST(Application, StandardButtonsAndDialogsAreRussian) {
    QtUserDialogs dialogs;
    QStringList buttons;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            for (QAbstractButton* b : box->buttons())
                buttons << b->text().remove(QLatin1Char('&'));
            box->reject();
        }
    });
    closer.start();
    dialogs.Question(QStringLiteral("Продолжить?"), QStringLiteral("Вопрос"));
    closer.stop();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(box.button(QDialogButtonBox::Save)->text().remove(QLatin1Char('&')),
              QStringLiteral("Сохранить"));

    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    const auto* lookIn = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), QStringLiteral("Перейти к:"));  // "Look in:"
}

// Without an installed translation (the Windows programs have none) Qt's
// texts come from the copy built into the program; an installed one wins.
TEST(Application, QtsRussianTextsComeFromTheBuiltInCopyWhenNoneIsInstalled) {
    QTemporaryDir empty;
    const struct {
        const char* name;
        QString folder;
        QtRussianSource source;
    } cases[] = {
        {"an empty folder", empty.path(), QtRussianSource::BuiltIn},
        {"no folder", QString(), QtRussianSource::BuiltIn},
        {"Qt's translations folder", QLibraryInfo::path(QLibraryInfo::TranslationsPath),
         QtRussianSource::Installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTranslator translator;
        EXPECT_EQ(LoadQtRussian(translator, c.folder), c.source);
        EXPECT_EQ(translator.translate("QCommandLineParser", "Unknown option '%1'."),
                  QStringLiteral("Неизвестный параметр «%1»."));
        EXPECT_EQ(translator.translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    }
}

// The save chooser takes an existing file's name at once: the default names
// carry the time, so a clash is rare, and the table is simply written anew.
TEST(Application, SaveChooserReplacesAnExistingFileWithoutAsking) {
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("191211_09-41-07_alarm_set.csv"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    QtUserDialogs dialogs;
    QStringList asked;  // the texts of boxes shown on top of the chooser
    bool pressed = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->text();
            box->reject();
        } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
            if (!asked.isEmpty()) {
                chooser->reject();
            } else if (!pressed) {
                pressed = true;
                chooser->selectFile(existing);
                // As the Save button does; from the event loop, so that a
                // question it asks meets this timer again.
                QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            }
        }
    });
    driver.start();
    const QString chosen = dialogs.SaveFileName(
        {dir.path(), QFileInfo(existing).fileName(), QStringLiteral("CSV (*.csv)")});
    driver.stop();
    EXPECT_EQ(asked, QStringList());
    EXPECT_EQ(chosen, existing);
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program keeps backups, window choices and its last connection in
    // the user's data and configuration folders: the tests, and the
    // programs they start, use folders of their own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    kelvra::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
