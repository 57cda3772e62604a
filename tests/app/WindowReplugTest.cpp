// The window when the converter is pulled out during a run and plugged in
// again: the values on screen are marked with their age while nothing new
// comes, the status bar says the port is being opened again, and the run
// polls again by itself once the unit is back.

#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "sim/SimTransport.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool WaitFor(F&& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

LinkTimings Fast() {
    LinkTimings t;
    t.silence = 400ms;
    t.extraWait = 0ms;
    t.frameDelayOverride = 20ms;
    return t;
}

TEST(WindowReplug, OldValuesAreMarkedAndTheRunGoesOnByItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
    std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(path, false);
    ASSERT_TRUE(unit);

    ScriptedDialogs dialogs;
    TForm1 f(dialogs, MakeSystemSerialPort, Fast(), false);
    TForm2 form2{&f};
    TForm3 form3{f.options(), [&] { f.SetupGrids(); }, [&] { f.RefillForValueMode(); }, &f};
    TForm4 form4{dialogs, &f};
    f.SetDialogs(&form2, &form3, &form4);
    f.FormCreate();
    form4.SelectPort(QString::fromStdString(path));
    form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s

    auto* mark = f.findChild<QLabel*>(QStringLiteral("Label_STALE_"));
    ASSERT_TRUE(mark);
    auto greyed = [&] {
        return f.staleMark().greyed() && f.Chart_INFOCELL_->graphicsEffect() != nullptr &&
               f.StringGrid_INFOCELL_->palette().color(QPalette::Text) == QColor(Qt::gray);
    };
    auto fresh = [&] { return mark->isHidden() && !greyed(); };

    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(
        WaitFor([&] { return f.StringGrid_INFOBASE_->Cell(2, 2) == QStringLiteral("16"); }));
    QTest::qWait(1200);  // good cycles go on: no mark
    EXPECT_TRUE(fresh());

    unit->Stop();  // pulled out
    unit.reset();
    ASSERT_TRUE(WaitFor([&] { return !mark->isHidden() && greyed(); }));
    EXPECT_TRUE(mark->text().startsWith(QStringLiteral("Данные от ")))
        << mark->text().toStdString();
    EXPECT_TRUE(mark->text().endsWith(QStringLiteral(" с назад)"))) << mark->text().toStdString();
    EXPECT_EQ(mark->text().size(), QStringLiteral("Данные от 12:00:00 (1 с назад)").size());
    EXPECT_TRUE(
        WaitFor([&] { return f.StatusPanels[1]->text() == QStringLiteral("Нет ответа!"); }));
    EXPECT_TRUE(WaitFor([&] {
        return f.StatusPanels[0]->text() ==
               QStringLiteral("Порт пропал, повторное открытие при каждом опросе");
    }));
    QTest::qWait(2000);  // the age grows while the unit stays away
    EXPECT_FALSE(mark->isHidden());
    EXPECT_GE(f.staleMark().data().dataTime().secsTo(QDateTime::currentDateTime()), 2);

    unit = testing::PlugIn(path, false);  // plugged in again, under the same name
    ASSERT_TRUE(unit);
    EXPECT_TRUE(WaitFor(fresh, 3000)) << "the mark goes with the first good cycle";
    EXPECT_TRUE(f.SpeedButton_CONNECT_->isChecked());
    EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral("Ответ принят корректно"));

    f.SpeedButton_CONNECT_->click();  // the run ends: no mark
    EXPECT_TRUE(fresh());
    f.link().CloseLink();
    unit->Stop();
}

}  // namespace
}  // namespace kelvra
