// The window as an engineer first sees it: at its start-up size, offscreen,
// with the font the tests run with.

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "app/QtUserDialogs.h"
#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "display/Widgets.h"
#include "graph/TForm2.h"
#include "registers/MonitorMap.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

struct Window {
    Window() : form1(dialogs) {
        form1.SetDialogs(&form2, &form3, &form4);
        form1.FormCreate();
    }
    ~Window() { form1.link().CloseLink(); }
    // Shows the main window at its start-up size with the given pages up.
    void ShowAtStartSize() {
        form1.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form1));
        QApplication::processEvents();
    }
    void Bring(QTabWidget* tabs, const QString& caption) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == caption)
                tabs->setCurrentIndex(i);
        QApplication::processEvents();
    }

    ScriptedDialogs dialogs;
    TForm1 form1;
    TForm2 form2{&form1};
    TForm3 form3{form1.options(), [this] { form1.SetupGrids(); },
                 [this] { form1.RefillForValueMode(); }, &form1};
    TForm4 form4{dialogs, &form1};
};

// Every text control of the page that is smaller than its text needs:
// labels, check boxes and group titles. A wrapped label needs the height of
// its lines at the width it got.
QStringList ClippedTexts(QWidget* page) {
    QStringList clipped;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page))
            continue;
        QString text;
        QSize need;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
            need = l->wordWrap()
                       ? QSize(l->minimumSizeHint().width(), l->heightForWidth(l->width()))
                       : l->sizeHint();
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            text = c->text();
            need = c->sizeHint();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
            need = g->minimumSizeHint();
        } else {
            continue;
        }
        if (w->width() < need.width() || w->height() < need.height())
            clipped << QStringLiteral("\"%1\" %2x%3 < %4x%5")
                           .arg(text)
                           .arg(w->width())
                           .arg(w->height())
                           .arg(need.width())
                           .arg(need.height());
    }
    return clipped;
}

TEST(WindowAtStartSize, EveryTextFitsOnTheMainCalibrationAndClockPages) {
    Window w;
    w.ShowAtStartSize();
    EXPECT_LE(w.form1.width(), 800);
    EXPECT_LE(w.form1.height(), 600);
    w.Bring(w.form1.PageControl_MAIN_, QStringLiteral("Главная"));
    EXPECT_EQ(ClippedTexts(w.form1.PageControl_MAIN_->currentWidget()), QStringList());
    w.Bring(w.form1.PageControl_MAIN_, QStringLiteral("Настройки"));
    for (const QString& page : {QStringLiteral("Калибровка"), QStringLiteral("Время-Дата")}) {
        w.Bring(w.form1.PageControl_SET_, page);
        EXPECT_EQ(ClippedTexts(w.form1.PageControl_SET_->currentWidget()), QStringList())
            << page.toStdString();
    }
}

}  // namespace
}  // namespace kelvra
