// The window polling a unit whose answers come early, late, cut short, in
// pieces or after the silence limit: after every tick the cell grid shows, in
// each cell, the text of the unit's own register or what it showed before,
// and the link never has two requests outstanding.

#include <gtest/gtest.h>
#include <qcustomplot.h>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/TForm1.h"
#include "link/TrafficRecord.h"
#include "traffic/TrafficPage.h"

#include <iostream>
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "registers/FormatGeneral.h"
#include "sim/SimTransport.h"
#include "support/PollRun.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WatchedPort.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

LinkTimings ShortTimings() {
    LinkTimings t;
    t.silence = 400ms;
    // Room for a late answer after a refused stray byte on a loaded machine:
    // the fast poll keeps the line quiet this much longer after a refusal.
    t.extraWait = 100ms;
    t.frameDelayOverride = 25ms;
    return t;
}

TEST(WindowOneRequest, EveryTickShowsTheUnitsOwnWordsInTheirPlace) {
    struct Policy {
        const char* name;
        bool fast;
    };
    for (const Policy p : {Policy{"fixed wait", false}, Policy{"fast poll", true}}) {
        SCOPED_TRACE(p.name);
        sim::UnitConfig config;
        config.cells = 200;  // every monitoring block holds words of its own
        sim::SimTransport unit(config, sim::SimTransport::Options{});
        ASSERT_TRUE(unit.Start());
        sim::Faults faults;
        faults.lateEvery = 7;  // a stray byte 30 ms before a 40 ms answer
        faults.lateBy = 40ms;
        faults.strayEvery = 7;
        faults.byteCountCutEvery = 5;  // cut by 10
        faults.splitEvery = 11;
        faults.splitPieces = 2;
        faults.splitGap = 60ms;
        faults.lateBeyondSilenceEvery = 13;
        faults.lateBeyondSilenceBy = ShortTimings().silence + 200ms;
        const MonitorImage unitImage = unit.WithUnit([&](sim::SimulatedUnit& u) {
            u.Freeze(true);
            u.SetFaults(faults);
            return u.monitor();
        });

        auto watch = std::make_shared<testing::RequestWatch>(ShortTimings().silence);
        testing::WindowForms w(testing::WatchedPorts(watch), ShortTimings(), false);
        TForm1& f = w.form1;
        TForm4& form4 = w.form4;
        w.Create();
        form4.SelectPort(QString::fromStdString(unit.slavePath()));
        form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
        form4.CheckBox_FASTPOLL_->setChecked(p.fast);

        const CellTable expected =
            InfoCellValues(unitImage, f.options().values, LocaleDecimalSeparator());
        // A block never read holds zeros: the texts before its first answer.
        MonitorImage unread = unitImage;
        std::fill(unread.begin() + 50, unread.end(), 0);
        const CellTable zeros =
            InfoCellValues(unread, f.options().values, LocaleDecimalSeparator());
        StringGrid* grid = f.StringGrid_INFOCELL_;
        std::vector<std::vector<QString>> before(201, std::vector<QString>(17));
        int ticks = 0, wrong = 0, complete = 0;
        // Runs after the window's own tick handler.
        auto* timer = f.findChild<QTimer*>(QStringLiteral("Timer_POLLING_"));
        ASSERT_TRUE(timer);
        QObject::connect(timer, &QTimer::timeout, &f, [&] {
            ++ticks;
            bool all = grid->RowCount() == 201;
            for (int r = 1; r < grid->RowCount() && r <= 200; ++r) {
                for (int c = 0; c < 17; ++c) {
                    const QString shown = grid->Cell(c, r);
                    const QString& own = expected.rows[static_cast<std::size_t>(r - 1)][c];
                    const QString& zero = zeros.rows[static_cast<std::size_t>(r - 1)][c];
                    all = all && shown == own;
                    if (shown != own && shown != before[r][c] && shown != zero) {
                        if (++wrong <= 5)
                            ADD_FAILURE()
                                << "cell " << r << ", column " << c << ": " << shown.toStdString()
                                << ", the unit's " << own.toStdString() << ", before "
                                << before[r][c].toStdString();
                    }
                    before[r][c] = shown;
                }
            }
            complete += all;
        });

        f.SpeedButton_CONNECT_->click();
        QElapsedTimer elapsed;
        elapsed.start();
        while (ticks < 16 && elapsed.elapsed() < 20000)
            QTest::qWait(20);
        f.SpeedButton_CONNECT_->click();
        f.link().CloseLink();
        const sim::FaultCounts injected =
            unit.WithUnit([](sim::SimulatedUnit& u) { return u.injected(); });
        unit.Stop();

        if (wrong > 0) {
            // What was on the line, for the one who reads the failure.
            const std::vector<TrafficEntry> entries = f.traffic().record().Since(0);
            const std::size_t from = entries.size() > 300 ? entries.size() - 300 : 0;
            for (std::size_t i = from; i < entries.size(); ++i)
                std::cerr << TrafficLine(entries[i]).toStdString() << '\n';
        }
        EXPECT_GE(ticks, 16);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(watch->overlaps(), 0);
        EXPECT_GT(complete, 0) << "the whole grid came through at some tick";
        EXPECT_GT(injected.stray, 0);
        EXPECT_GT(injected.byteCountCut, 0);
        EXPECT_GT(injected.split, 0);
        EXPECT_GT(injected.lateBeyondSilence, 0);
    }
}

template <typename F>
bool WaitFor(F&& done, int timeoutMs = 10000) {
    return testing::WaitFor(std::forward<F>(done), timeoutMs, 5);
}

TEST(WindowOneRequest, AUnitBackBetweenTheSilenceReportAndTheNextTickWaitsForTheTick) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast poll" : "fixed wait");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string path = dir.filePath(QStringLiteral("ttyKELVRA")).toStdString();
        std::unique_ptr<sim::SimTransport> unit = testing::PlugIn(path, true);
        ASSERT_TRUE(unit);

        LinkTimings timings = ShortTimings();
        timings.reopenOverride = 50ms;
        auto watch = std::make_shared<testing::RequestWatch>(timings.silence);
        testing::WindowForms w(testing::WatchedPorts(watch), timings, false);
        TForm1& f = w.form1;
        TForm4& form4 = w.form4;
        w.Create();
        form4.SelectPort(QString::fromStdString(path));
        form4.ComboBox_FREQ_->setCurrentIndex(2);  // 1 s: room between silence and tick
        form4.CheckBox_FASTPOLL_->setChecked(fast);

        f.SpeedButton_CONNECT_->click();
        ASSERT_TRUE(
            WaitFor([&] { return f.StringGrid_INFOBASE_->Cell(2, 2) == QStringLiteral("16"); }));
        unit->Stop();  // pulled out
        unit.reset();
        ASSERT_TRUE(
            WaitFor([&] { return f.StatusPanels[1]->text() == QStringLiteral("Нет ответа!"); }));
        unit = testing::PlugIn(path, true);  // back before the next tick
        ASSERT_TRUE(unit);
        ASSERT_TRUE(WaitFor(
            [&] { return f.StatusPanels[0]->text() == QStringLiteral("Порт открыт заново."); }));
        QTest::qWait(100);
        EXPECT_TRUE(unit->received().empty()) << "sent without a tick";
        EXPECT_TRUE(f.link().CycleDone);
        EXPECT_TRUE(WaitFor([&] { return unit->received().size() >= 6; }));
        EXPECT_TRUE(WaitFor(
            [&] { return f.StatusPanels[1]->text() == QStringLiteral("Ответ принят корректно"); }));
        f.SpeedButton_CONNECT_->click();
        f.link().CloseLink();
        EXPECT_EQ(watch->overlaps(), 0);
        unit->Stop();
    }
}

}  // namespace
}  // namespace kelvra
