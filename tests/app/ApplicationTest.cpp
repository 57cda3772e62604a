// The application object of the program: titles without an appended display
// name, the safety net for exceptions escaping an event handler, and the
// folder the file choosers open in.

#include "app/Application.h"

#include <gtest/gtest.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "app/QtUserDialogs.h"
#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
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

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kelvra::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
