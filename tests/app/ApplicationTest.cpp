// The application object of the program: titles without an appended display
// name, and the safety net for exceptions escaping an event handler.

#include "app/Application.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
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
    kelvra::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
