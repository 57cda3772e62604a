// The page "Обмен" of the real window, offscreen, against the simulated unit
// on a pseudo-terminal with faults on the line: what the page shows is what
// went over the wire, byte for byte.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QScrollBar>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/UnitSide.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

using testing::HexStream;

struct PageRows {
    QStringList sent, received, results;
    std::vector<QStringList> rows;
};
PageRows Rows(TrafficModel& model) {
    PageRows r;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QStringList fields = model.Fields(i);
        r.rows.push_back(fields);
        (fields[2] == QStringLiteral("→") ? r.sent : r.received) << fields[4];
        r.results << fields[6];
    }
    return r;
}

TEST(TrafficPage, ShowsEveryByteTheUnitReceivedAndSentUnderFaults) {
    testing::WindowForms w;
    w.form1.SetTransactionTimings([] {
        TransactionTimings t;
        t.afterWrite = 0ms;
        t.polls = 20;
        t.extraWaitOverride = 20ms;
        return t;
    }());
    w.Create();
    TForm1& f = w.form1;
    sim::SimTransport transport(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    testing::UnitSide unit(transport);
    sim::Faults faults;
    faults.corruptCrcEvery = 3;
    faults.garbageEvery = 4;
    faults.exceptionEvery = 5;
    faults.exceptionCode = 2;
    faults.splitEvery = 2;
    faults.cutEvery = 7;
    faults.silentEvery = 11;
    testing::OnUnit(transport, [&](sim::SimulatedUnit& u) { u.SetFaults(faults); });

    f.show();
    TrafficPage& page = f.traffic();
    f.PageControl_MAIN_->setCurrentWidget(&page);
    ASSERT_TRUE(page.isVisible());
    w.form4.SelectPort(QString::fromStdString(transport.slavePath()));
    w.form4.ComboBox_FREQ_->setCurrentIndex(0);
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(f.link().IsOpen());
    ASSERT_TRUE(WaitFor([&] { return transport.received().size() >= 24; }, 30000));
    // Closed between cycles (the tick runs on this thread, so none starts
    // in between): every answer the unit gave has been taken in.
    ASSERT_TRUE(WaitFor([&] { return f.link().CycleDone.load(); }));
    f.SpeedButton_CONNECT_->click();
    // Blocking exchanges go into the same record: a read and a refused write.
    testing::OnUnit(transport, [&](sim::SimulatedUnit& u) { u.SetFaults({}); });
    EXPECT_TRUE(f.transactions().ReadRegisters(0, 3).has_value());
    EXPECT_FALSE(f.transactions().WriteRegisters(50, {1}));

    // The page takes the entries in on its timer.
    ASSERT_TRUE(WaitFor([&] {
        return page.model().rowCount() > 0 &&
               static_cast<std::uint64_t>(page.model().rowCount()) ==
                   f.traffic().record().Newest();
    }));
    const PageRows rows = Rows(page.model());
    EXPECT_EQ(HexStream(rows.sent), unit.ReceivedStream());
    EXPECT_EQ(HexStream(rows.received), unit.SentStream());
    for (const char* result : {"Норма", "Ошибка CRC", "Лишние байты", "Исключение",
                               "Неполный кадр", "Нет ответа"})
        EXPECT_TRUE(rows.results.contains(QString::fromUtf8(result))) << result;
    EXPECT_EQ(rows.rows.back()[5],
              QStringLiteral("Исключение (запись): Недоступный адрес регистра (0x02)"));
    EXPECT_EQ(rows.rows[rows.rows.size() - 2][5], QStringLiteral("Запись 1 рег. с 50"));

    // Only the errors, then all again.
    page.CheckBox_ONLYERRORS_->setChecked(true);
    const PageRows errors = Rows(page.model());
    ASSERT_GT(errors.rows.size(), 0u);
    EXPECT_LT(errors.rows.size(), rows.rows.size());
    EXPECT_FALSE(errors.results.contains(QStringLiteral("Норма")));
    const QModelIndex first = page.model().index(0, 0);
    EXPECT_TRUE(page.model().data(first, Qt::BackgroundRole).isValid()) << "errors are marked";
    page.CheckBox_ONLYERRORS_->setChecked(false);
    EXPECT_EQ(page.model().rowCount(), static_cast<int>(rows.rows.size()));

    // Saved: the same lines the terminal's --trace writes for the record.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line.txt"));
    w.dialogs.saveFiles.push_back(path);
    page.Button_SAVE_->click();
    ASSERT_EQ(w.dialogs.choices.size(), 1u);
    EXPECT_TRUE(w.dialogs.choices[0].name.endsWith(QStringLiteral("_traffic.txt")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList saved = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QStringList expected;
    for (const TrafficEntry& e : f.traffic().record().Since(0))
        expected << TrafficLine(e);
    expected << QString();
    EXPECT_EQ(saved, expected);

    // Paused, the view stands still while recording goes on; cleared, it
    // starts from what comes next.
    page.Button_PAUSE_->click();
    const int shown = page.model().rowCount();
    EXPECT_TRUE(f.transactions().ReadRegisters(0, 3).has_value());
    page.Refresh();
    EXPECT_EQ(page.model().rowCount(), shown);
    page.Button_PAUSE_->click();
    EXPECT_EQ(page.model().rowCount(), shown + 2);
    page.Button_CLEAR_->click();
    EXPECT_EQ(page.model().rowCount(), 0);
    EXPECT_TRUE(f.transactions().ReadRegisters(0, 3).has_value());
    ASSERT_TRUE(WaitFor([&] { return page.model().rowCount() == 2; }));
    EXPECT_EQ(Rows(page.model()).rows[0][5], QStringLiteral("Чтение 3 рег. с 0"));
    transport.Stop();
}

// The view follows the newest entry, unless the user scrolled up to read.
TEST(TrafficPage, FollowsTheNewestEntryUnlessScrolledUp) {
    testing::WindowForms w;
    w.Create();
    TForm1& f = w.form1;
    f.resize(900, 600);
    f.show();
    TrafficPage& page = f.traffic();
    f.PageControl_MAIN_->setCurrentWidget(&page);
    TrafficRecord& record = f.traffic().record();
    const sim::Bytes frame{0xEE, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i)
            record.Add(TrafficKind::Request, frame.data(), frame.size());
        page.Refresh();
        QApplication::processEvents();
    };
    QScrollBar* bar = page.Table_TRAFFIC_->verticalScrollBar();
    add(300);
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    add(50);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(10);
    add(50);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(page.model().rowCount(), 400);
}

// On a full page the oldest rows leave at the top; the rows being read stay
// in view instead of sliding away under the reader.
TEST(TrafficPage, AFullPageKeepsTheRowsBeingReadInView) {
    testing::WindowForms w;
    w.Create();
    TForm1& f = w.form1;
    f.resize(900, 600);
    f.show();
    TrafficPage& page = f.traffic();
    f.PageControl_MAIN_->setCurrentWidget(&page);
    TrafficRecord& record = f.traffic().record();
    int n = 0;
    auto add = [&](int count) {
        for (int i = 0; i < count; ++i, ++n) {
            // Requests told apart by their first register.
            const sim::Bytes frame{0xEE, 0x03, static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n), 0x00, 0x01, 0x00, 0x00};
            record.Add(TrafficKind::Request, frame.data(), frame.size());
        }
        page.Refresh();
        QApplication::processEvents();
    };
    add(static_cast<int>(TrafficRecord::kCapacity));
    QScrollBar* bar = page.Table_TRAFFIC_->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    QApplication::processEvents();
    const int top = page.Table_TRAFFIC_->rowAt(0);
    const QStringList read = page.model().Fields(top);
    add(60);
    EXPECT_EQ(page.model().rowCount(), static_cast<int>(TrafficRecord::kCapacity));
    EXPECT_EQ(page.model().Fields(page.Table_TRAFFIC_->rowAt(0)).value(4), read.value(4));
}

}  // namespace
}  // namespace kelvra
