// The application object of the program: titles without an appended display
// name, and the safety net for exceptions escaping an event handler.

#include "app/Application.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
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

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kelvra::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
