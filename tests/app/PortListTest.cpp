// The connection dialog's port list, offscreen: the list that drops down
// shows each port with the device's description and maker, the box and the
// connection settings hold the port's name alone.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "connection/TForm4.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

TEST(ConnectionDialog, ListsPortsWithTheirDevicesAndHoldsThePortName) {
    ScriptedDialogs dialogs;
    TForm4 form(dialogs);
    QComboBox* box = form.ComboBox_PORT_;
    form.ShowPorts(
        {{QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340"), QStringLiteral("wch.cn")},
         {QStringLiteral("COM1"), QStringLiteral("Последовательный порт"), QString()},
         {QStringLiteral("COM7"), QString(), QString()}});

    QStringList shown;
    for (int i = 0; i < box->view()->model()->rowCount(); ++i)
        shown << box->view()->model()->index(i, 0).data(Qt::DisplayRole).toString();
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("COM3  USB-SERIAL CH340 (wch.cn)"),
                           QStringLiteral("COM1  Последовательный порт"), QStringLiteral("COM7")}));

    // The first port is chosen: the box shows its name and the settings
    // read it.
    EXPECT_EQ(box->lineEdit()->text(), QStringLiteral("COM3"));
    EXPECT_EQ(form.PortName(), QStringLiteral("COM3"));
    // Another one chosen with the keyboard, as from the list.
    form.show();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(box->currentIndex(), 1);
    EXPECT_EQ(form.PortName(), QStringLiteral("COM1"));

    // A port chosen by name (the command line's, the remembered one) is the
    // listed one, not a copy added to the list.
    for (const QString& name : {QStringLiteral("COM7"), QStringLiteral("COM3")}) {
        form.SelectPort(name);
        EXPECT_EQ(box->count(), 3);
        EXPECT_EQ(form.PortName(), name);
    }
    // A port the scan did not find is added under its name.
    form.SelectPort(QStringLiteral("pts/4"));
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(form.PortName(), QStringLiteral("pts/4"));

    // The list that drops down shows the longest line whole.
    box->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }));
    EXPECT_GE(box->view()->viewport()->width(),
              box->view()->fontMetrics().horizontalAdvance(shown.first()));
    box->hidePopup();
}

}  // namespace
}  // namespace kelvra
