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
#include "support/FreePort.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool WaitFor(F&& done, int timeoutMs = 10000) {
    return testing::WaitFor(std::forward<F>(done), timeoutMs);
}

// The window with its dialogs, polling the port `path` every 0,25 s.
struct Window : testing::WindowForms {
    explicit Window(const std::string& path) {
        Create();
        form4.SelectPort(QString::fromStdString(path));
        form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
    }
    TForm1& f = form1;
};

TEST(WindowReplug, OldValuesAreMarkedAndTheRunGoesOnByItself) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
    std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(path, false);
    ASSERT_TRUE(unit);

    Window w(path);
    TForm1& f = w.f;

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

    f.SpeedButton_CONNECT_->click();  // the run ends on fresh values: no mark yet
    EXPECT_TRUE(fresh());
    f.link().CloseLink();
    unit->Stop();
}

// A port that will not open: the status bar says why after "Не удалось
// открыть порт", and the answer panel no longer shows the last run's text.
// A run started by hand then stops; a run started from the command line
// (--poll) keeps trying, as with a port lost during a run, and polls once
// the converter is up.
TEST(WindowReplug, APortThatWillNotOpenIsSaidWithItsReasonAndAStartedRunWaitsForIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int free = FreeLoopbackPort();  // nobody listens on it yet
    struct Case {
        const char* name;
        QString port;
        QString reason;
    };
    const QString missing = dir.filePath(QStringLiteral("ttyMISSING"));
    const Case cases[] = {
        {"refused", QStringLiteral("tcp://127.0.0.1:%1").arg(free),
         QStringLiteral("Соединение с 127.0.0.1:%1 отклонено").arg(free)},
        {"Modbus TCP refused", QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(free),
         QStringLiteral("Соединение с 127.0.0.1:%1 отклонено").arg(free)},
        {"missing device", missing, missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.port.toStdString());
        w.f.StatusPanels[1]->setText(QStringLiteral("Ответ принят корректно"));
        w.f.SpeedButton_CONNECT_->click();
        EXPECT_TRUE(WaitFor([&] {
            return w.f.StatusPanels[0]->text().startsWith(
                QStringLiteral("Не удалось открыть порт: "));
        })) << w.f.StatusPanels[0]->text().toStdString();
        EXPECT_TRUE(w.f.StatusPanels[0]->text().contains(c.reason))
            << w.f.StatusPanels[0]->text().toStdString();
        EXPECT_TRUE(w.f.StatusPanels[1]->text().isEmpty());
        EXPECT_FALSE(w.f.SpeedButton_CONNECT_->isChecked());
    }

    // Started from the command line before the converter is up.
    const std::string port = QStringLiteral("tcp://127.0.0.1:%1").arg(free).toStdString();
    Window w(port);
    w.f.KeepTryingClosedPort(true);
    w.f.SpeedButton_CONNECT_->click();
    EXPECT_TRUE(w.f.SpeedButton_CONNECT_->isChecked());
    EXPECT_TRUE(WaitFor(
        [&] { return w.f.StatusPanels[1]->text() == QStringLiteral("Нет ответа!"); }, 8000));
    std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(port, true);
    ASSERT_TRUE(unit);
    EXPECT_TRUE(WaitFor(
        [&] { return w.f.StringGrid_INFOBASE_->Cell(2, 2) == QStringLiteral("16"); }, 10000));
    EXPECT_EQ(w.f.StatusPanels[1]->text(), QStringLiteral("Ответ принят корректно"));
    w.f.SpeedButton_CONNECT_->click();
    w.f.link().CloseLink();
    unit->Stop();
}

// The age mark of every page that shows the unit's values, by object name.
const char* const kMarks[] = {"Label_STALEMAIN_",  "Label_STALE_",       "Label_STALECELL_",
                              "Label_STALEALARM_", "Label_STALECHARGE_", "Label_STALEGRAPH_"};

// The text every mark shows, or "(differs)"; empty when all are hidden.
QString MarkShown(TForm1& f) {
    QString shown;
    for (const char* name : kMarks) {
        auto* label = f.findChild<QLabel*>(QString::fromLatin1(name));
        if (!label)
            return QStringLiteral("(no %1)").arg(QString::fromLatin1(name));
        const QString text = label->isHidden() ? QString() : label->text();
        if (name != kMarks[0] && text != shown)
            return QStringLiteral("(differs)");
        shown = text;
    }
    return shown;
}

void SetFaults(sim::SimTransport& unit, const sim::Faults& faults) {
    unit.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(faults);
        return 0;
    });
}

// A unit that answers, but with every block refused (a wrong baud rate gives
// CRC errors, an address clash or a unit in trouble exceptions): the values
// on screen are not the unit's of this moment. Every page says how old they
// are, the values are greyed, the graph takes no points; the first good
// cycle clears it all.
TEST(WindowAgeMark, EveryBlockRefusedMarksEveryPageAndAddsNoGraphPoints) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
    std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(path, false);
    ASSERT_TRUE(unit);
    struct Case {
        const char* name;
        sim::Faults faults;
    };
    Case cases[2];
    cases[0].name = "every answer with a CRC error";
    cases[0].faults.corruptCrcEvery = 1;
    cases[1].name = "every answer an exception";
    cases[1].faults.exceptionEvery = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(path);
        TForm1& f = w.f;
        f.graph().SetActive(0, true);
        auto ticks = [&] { return f.graph().history().Ticks(); };
        f.SpeedButton_CONNECT_->click();
        ASSERT_TRUE(WaitFor([&] { return ticks() >= 3; }));
        EXPECT_EQ(MarkShown(f), QString());

        SetFaults(*unit, c.faults);
        EXPECT_TRUE(
            WaitFor([&] { return MarkShown(f).startsWith(QStringLiteral("Данные от ")); }, 5000))
            << MarkShown(f).toStdString();
        EXPECT_TRUE(f.staleMark().greyed());
        EXPECT_NE(f.findChild<QWidget*>(QStringLiteral("GroupBox_VOLTDCU_"))->graphicsEffect(),
                  nullptr);
        EXPECT_NE(f.findChild<QWidget*>(QStringLiteral("GroupBox_SAFETY_"))->graphicsEffect(),
                  nullptr);
        EXPECT_EQ(f.StringGrid_INFOALARM_->palette().color(QPalette::Text), QColor(Qt::gray));
        const auto refused = ticks();
        QTest::qWait(1000);  // four periods of refused cycles
        EXPECT_EQ(ticks(), refused) << "no graph point from a cycle that was not good";
        EXPECT_TRUE(f.StatusPanels[1]->text() == QStringLiteral("Ошибка CRC ответа!") ||
                    f.StatusPanels[1]->text().startsWith(QStringLiteral("Ответ с ошибкой: ")))
            << f.StatusPanels[1]->text().toStdString();

        SetFaults(*unit, {});
        EXPECT_TRUE(WaitFor([&] { return MarkShown(f).isEmpty() && ticks() > refused; }, 5000));
        EXPECT_FALSE(f.staleMark().greyed());
        f.SpeedButton_CONNECT_->click();
        f.link().CloseLink();
    }
    unit->Stop();
}

// Stopping a run leaves its values on screen, and they age like any others;
// starting the next run does not make them fresh either, and a run that has
// had no good cycle for two periods says that nothing shown comes from it.
TEST(WindowAgeMark, StoppingAndStartingDoNotMakeOldValuesFresh) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
    std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(path, false);
    ASSERT_TRUE(unit);
    Window w(path);
    TForm1& f = w.f;
    f.graph().SetActive(0, true);
    auto ticks = [&] { return f.graph().history().Ticks(); };

    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(WaitFor([&] { return ticks() >= 3; }));
    f.SpeedButton_CONNECT_->click();  // stopped
    EXPECT_EQ(MarkShown(f), QString()) << "just read";
    EXPECT_TRUE(
        WaitFor([&] { return MarkShown(f).startsWith(QStringLiteral("Данные от ")); }, 5000))
        << MarkShown(f).toStdString();

    SetFaults(*unit, [] {
        sim::Faults faults;
        faults.corruptCrcEvery = 1;
        return faults;
    }());
    const auto before = ticks();
    f.SpeedButton_CONNECT_->click();  // a new run that gets nothing good
    EXPECT_TRUE(f.SpeedButton_CONNECT_->isChecked());
    EXPECT_TRUE(MarkShown(f).startsWith(QStringLiteral("Данные от "))) << "still old";
    EXPECT_TRUE(
        WaitFor([&] { return MarkShown(f) == QStringLiteral("Нет данных с начала опроса"); }, 5000))
        << MarkShown(f).toStdString();
    EXPECT_TRUE(f.staleMark().greyed());
    EXPECT_EQ(ticks(), before) << "the run's first tick shows old values, not new points";
    f.SpeedButton_CONNECT_->click();
    EXPECT_EQ(MarkShown(f), QStringLiteral("Нет данных с начала опроса")) << "stopped";
    f.link().CloseLink();
    unit->Stop();
}

}  // namespace
}  // namespace kelvra
