// The window with three units on one line: the page "Объект" lists the bank
// (of parallel strings or in series, as its list says) and every unit from
// the units' own registers, a double-click on a unit's row makes the other
// pages show that unit, a silenced unit leaves the bank until it answers
// again, and the page fits the window at 800 x 600. One address keeps the
// window as it was, without the page.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTabWidget>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "bank/Bank.h"
#include "display/Widgets.h"
#include "export/UnitSnapshot.h"
#include "files/DataLogLines.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "site/ObjectPage.h"
#include "support/QtPrinters.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

QTableWidget* SiteGrid(TForm1& f) {
    return f.findChild<QTableWidget*>(QStringLiteral("Grid_SITE_"));
}

int PageIndex(QTabWidget* tabs, const QString& caption) {
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == caption)
            return i;
    return -1;
}

QString Cell(QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// The row of the unit at `address`, or -1.
int RowOf(QTableWidget* grid, int address) {
    for (int r = 1; r < grid->rowCount(); ++r)
        if (Cell(grid, r, 0) == QString::number(address))
            return r;
    return -1;
}

void DoubleClickRow(QTableWidget* grid, int row) {
    const QRect rect = grid->visualItemRect(grid->item(row, 1));
    // A press first: the view takes a double-click only on the index pressed.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

// Three units of 16, 24 and 200 cells on one pseudo-terminal, their models
// held still, polled by the window every 0,25 s.
struct ThreeUnits : testing::WindowForms {
    ThreeUnits()
        : line(sim::UnitsOnALine({{1, 16}, {2, 24}, {3, 200}}), sim::SimTransport::Options{}) {
        started = line.Start();
        for (std::size_t k = 0; k < line.unitCount(); ++k)
            line.WithUnitAt(k, [](sim::SimulatedUnit& u) {
                u.Freeze(true);
                return 0;
            });
        Create();
        form4.SelectPort(QString::fromStdString(line.slavePath()));
        form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
        form4.Edit_ADDRESS_->setText(QStringLiteral("1,2,3"));
        form1.resize(800, 600);
        form1.show();
        exposed = QTest::qWaitForWindowExposed(&form1);
    }
    ~ThreeUnits() { form1.link().CloseLink(); }
    MonitorImage Monitor(std::size_t index) {
        return line.WithUnitAt(index, [](sim::SimulatedUnit& u) { return u.monitor(); });
    }
    sim::SimTransport line;
    bool started = false;
    bool exposed = false;
};

// The lowest and highest cell voltage of an image, as the page writes them.
QString CellText(const MonitorImage& m, bool highest) {
    const int cells = m[reg::Design_Cell_Number];
    int best = 1;
    for (int k = 2; k <= cells; ++k) {
        const auto v = m[static_cast<std::size_t>(reg::CellVoltageBase + k - 1)];
        const auto b = m[static_cast<std::size_t>(reg::CellVoltageBase + best - 1)];
        if (highest ? v > b : v < b)
            best = k;
    }
    return QStringLiteral("%1 (№%2)")
        .arg(FormatGeneral(m[static_cast<std::size_t>(reg::CellVoltageBase + best - 1)] / 1000.0,
                           6, LocaleDecimalSeparator()))
        .arg(best);
}

TEST(ObjectPage, ListsTheBankAndEachUnitFromItsOwnRegisters) {
    ThreeUnits w;
    ASSERT_TRUE(w.started);
    ASSERT_TRUE(w.exposed);
    TForm1& f = w.form1;
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("site_log.csv"));
    f.PresetDataLog(logPath);
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(f.SpeedButton_CONNECT_->isChecked());
    QTableWidget* grid = SiteGrid(f);
    ASSERT_NE(grid, nullptr);
    ASSERT_GE(PageIndex(f.PageControl_MAIN_, QStringLiteral("Объект")), 0);
    ASSERT_TRUE(testing::WaitFor([&] {
        return grid->rowCount() == 4 && Cell(grid, 0, 1) == QStringLiteral("3 из 3");
    })) << Cell(grid, 0, 1).toStdString();

    // The bank's row on top, then the units in the list's order.
    EXPECT_EQ(Cell(grid, 0, 0), QStringLiteral("Батарея"));
    const QChar sep = LocaleDecimalSeparator();
    double currents = 0;
    std::vector<UnitSnapshot> units;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const MonitorImage m = w.Monitor(static_cast<std::size_t>(k));
        const UnitSnapshot s = MakeUnitSnapshot(k + 1, RegisterImages::Snapshot{m}, {});
        units.push_back(s);
        currents += s.current;
        const int row = k + 1;
        EXPECT_EQ(Cell(grid, row, 0), QString::number(k + 1));
        EXPECT_EQ(Cell(grid, row, 1), QStringLiteral("на связи"));
        EXPECT_EQ(Cell(grid, row, 2), FormatGeneral(s.voltage, 6, sep));
        EXPECT_EQ(Cell(grid, row, 3), FormatGeneral(s.current, 6, sep));
        EXPECT_EQ(Cell(grid, row, 4), FormatGeneral(s.soc, 6, sep));
        EXPECT_EQ(Cell(grid, row, 5), CellText(m, false));
        EXPECT_EQ(Cell(grid, row, 6), CellText(m, true));
    }
    // Parallel strings: the bank's current is the units' sum.
    EXPECT_EQ(Cell(grid, 0, 3), FormatGeneral(std::round(currents * 1000) / 1000, 6, sep));

    // Strings in series, chosen in the page's list: the voltages add up and
    // the current is their mean, at once and with the next cycles; back to
    // parallel, the sum again.
    QComboBox* join = f.objectPage().ComboBox_BANKJOIN_;
    EXPECT_EQ(join->currentText(), QStringLiteral("параллельно"));
    const Bank series = MakeBank(units, {1, 2, 3}, BankJoin::Series);
    join->setFocus();
    QTest::keyClick(join, Qt::Key_Down);
    EXPECT_EQ(join->currentText(), QStringLiteral("последовательно"));
    EXPECT_EQ(f.bankJoin(), BankJoin::Series);
    EXPECT_EQ(Cell(grid, 0, 2), FormatGeneral(series.voltage, 6, sep));
    EXPECT_EQ(Cell(grid, 0, 3), FormatGeneral(series.current, 6, sep));
    QTest::qWait(600);
    EXPECT_EQ(Cell(grid, 0, 2), FormatGeneral(series.voltage, 6, sep));
    QTest::keyClick(join, Qt::Key_Up);
    EXPECT_EQ(f.bankJoin(), BankJoin::Parallel);
    EXPECT_EQ(Cell(grid, 0, 3), FormatGeneral(std::round(currents * 1000) / 1000, 6, sep));

    f.PageControl_MAIN_->setCurrentIndex(PageIndex(f.PageControl_MAIN_, QStringLiteral("Объект")));
    QApplication::processEvents();
    // The other pages show the list's first unit until another is chosen.
    EXPECT_EQ(w.form4.AddressText(), QStringLiteral("1"));
    ASSERT_TRUE(testing::WaitFor([&] { return f.LabeledEdit_CELLNUMBER_->text() == "16"; }));
    for (const auto& [address, cells] : {std::pair{2, "24"}, std::pair{3, "200"}}) {
        DoubleClickRow(grid, RowOf(grid, address));
        EXPECT_EQ(w.form4.AddressText(), QString::number(address));
        EXPECT_TRUE(testing::WaitFor(
            [&, cells = cells] { return f.LabeledEdit_CELLNUMBER_->text() == cells; }))
            << address;
        EXPECT_TRUE(grid->item(RowOf(grid, address), 0)->font().bold());
        EXPECT_FALSE(grid->item(RowOf(grid, 1), 0)->font().bold());
    }
    // The data log keeps to the unit shown when the run started: every line
    // has unit 1's 16 cells, as its header has, though units of 24 and 200
    // cells were shown meanwhile.
    auto logLines = [&] {
        QFile log(logPath);
        QList<QByteArray> lines;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray& line : log.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    lines << line;
        return lines;
    };
    const int before = static_cast<int>(logLines().size());
    ASSERT_TRUE(testing::WaitFor([&] { return logLines().size() >= before + 3; }));
    const QList<QByteArray> lines = logLines();
    // Unit 1's header (its 16 cells), and every row as long.
    const int columns = static_cast<int>(lines[0].count(';'));
    for (const QByteArray& line : lines)
        EXPECT_EQ(line.count(';'), columns) << line.left(40).toStdString();
    EXPECT_EQ(columns, LogHeaderLine(w.Monitor(0)).count(QLatin1Char(';')));

    // The bank's row is no unit.
    DoubleClickRow(grid, 0);
    EXPECT_EQ(w.form4.AddressText(), QStringLiteral("3"));

    // A unit that stops answering goes stale, then absent, and leaves the
    // bank; it comes back with its next answer.
    sim::Faults silent;
    silent.silentEvery = 1;
    w.line.WithUnitAt(1, [&](sim::SimulatedUnit& u) {
        u.SetFaults(silent);
        return 0;
    });
    EXPECT_TRUE(testing::WaitFor([&] {
        return Cell(grid, RowOf(grid, 2), 1) == QStringLiteral("нет связи") &&
               Cell(grid, 0, 1) == QStringLiteral("2 из 3");
    })) << Cell(grid, 0, 1).toStdString();
    w.line.WithUnitAt(1, [&](sim::SimulatedUnit& u) {
        u.SetFaults({});
        return 0;
    });
    EXPECT_TRUE(testing::WaitFor([&] {
        return Cell(grid, RowOf(grid, 2), 1) == QStringLiteral("на связи") &&
               Cell(grid, 0, 1) == QStringLiteral("3 из 3");
    }));

    // The page at 800 x 600, as a screenshot for the manual when asked.
    f.PageControl_MAIN_->setCurrentIndex(PageIndex(f.PageControl_MAIN_, QStringLiteral("Объект")));
    QApplication::processEvents();
    EXPECT_LE(f.width(), 800);
    EXPECT_LE(f.height(), 600);
    EXPECT_LE(f.minimumSizeHint().width(), 800);
    EXPECT_LE(f.minimumSizeHint().height(), 600);
    // Every heading whole.
    QHeaderView* header = grid->horizontalHeader();
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QString text = grid->horizontalHeaderItem(c)->text();
        EXPECT_GE(header->sectionSize(c), header->fontMetrics().horizontalAdvance(text))
            << text.toStdString();
    }
    // Every column within the page's width: nothing to scroll to.
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    if (const QByteArray dir = qgetenv("KELVRA_SCREENSHOTS"); !dir.isEmpty())
        f.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/page-site-three-units.png"));
    f.SpeedButton_CONNECT_->click();
}

TEST(ObjectPage, OneAddressKeepsTheWindowWithoutThePage) {
    ThreeUnits w;
    ASSERT_TRUE(w.started);
    TForm1& f = w.form1;
    const int pages = f.PageControl_MAIN_->count();
    // Several units first, then one: the page comes and goes with the list.
    f.SpeedButton_CONNECT_->click();
    EXPECT_EQ(f.PageControl_MAIN_->count(), pages + 1);
    f.SpeedButton_CONNECT_->click();
    w.form4.Edit_ADDRESS_->setText(QStringLiteral("2"));
    f.SpeedButton_CONNECT_->click();
    EXPECT_EQ(f.PageControl_MAIN_->count(), pages);
    EXPECT_LT(PageIndex(f.PageControl_MAIN_, QStringLiteral("Объект")), 0);
    EXPECT_TRUE(testing::WaitFor([&] { return f.LabeledEdit_CELLNUMBER_->text() == "24"; }));
    f.SpeedButton_CONNECT_->click();
}

// A list typed wrong is refused at the connect button with the dialog's box.
TEST(ObjectPage, AListTypedWrongIsRefused) {
    ThreeUnits w;
    for (const char* text : {"1,2,2", "1,,3", "1,248", "0,1"}) {
        SCOPED_TRACE(text);
        w.dialogs.boxes.clear();
        w.form4.Edit_ADDRESS_->setText(QString::fromLatin1(text));
        w.form1.SpeedButton_CONNECT_->click();
        EXPECT_FALSE(w.form1.SpeedButton_CONNECT_->isChecked());
        ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    }
}

}  // namespace
}  // namespace kelvra
