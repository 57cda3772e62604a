// The window as an engineer first sees it: at its start-up size, offscreen,
// with the font the tests run with.

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "app/QtUserDialogs.h"
#include "app/RememberedStart.h"
#include "app/StartOptions.h"
#include "app/TForm1.h"
#include "app/WindowFit.h"
#include "connection/TForm4.h"
#include "display/CellBars.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "display/Widgets.h"
#include "graph/TForm2.h"
#include "registers/MonitorMap.h"
#include "site/ObjectPage.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

// The window as the delivered build makes it, with its own link waits.
struct Window : testing::WindowForms {
    Window() : WindowForms(MakeSystemSerialPort, LinkTimings{}, kDiagnosticMode) { Create(); }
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
};

// The application's style for the life of a test: the styles a Windows
// build has besides its native one, measured here with the same fonts.
class StyleForTest {
public:
    explicit StyleForTest(const QString& name) : before_(QApplication::style()->name()) {
        QApplication::setStyle(QStyleFactory::create(name));
    }
    ~StyleForTest() { QApplication::setStyle(QStyleFactory::create(before_)); }

private:
    QString before_;
};

// The window fits a laptop's screen at 800 x 600 in every style, and no
// caption on its pages is cut short.
TEST(WindowAtStartSize, EveryTextFitsOnTheMainCalibrationAndClockPages) {
    for (const QString& style : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
        SCOPED_TRACE(style.toStdString());
        ASSERT_TRUE(QStyleFactory::keys().contains(style, Qt::CaseInsensitive));
        StyleForTest styled(style);
        Window w;
        w.ShowAtStartSize();
        EXPECT_LE(w.form1.minimumWidth(), 800);
        EXPECT_LE(w.form1.minimumHeight(), 600);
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
        // The record of the line: every column's heading whole.
        w.Bring(w.form1.PageControl_MAIN_, QStringLiteral("Обмен"));
        auto* traffic = w.form1.findChild<QTableView*>(QStringLiteral("Table_TRAFFIC_"));
        ASSERT_NE(traffic, nullptr);
        EXPECT_EQ(ClippedHeadings(traffic->horizontalHeader()), QStringList());
    }
}

}  // namespace
}  // namespace kelvra

namespace kelvra {
namespace {

// The window started as the program starts it: the kept options before the
// given ones, its place restored, the options applied.
struct StartedAgain : Window {
    explicit StartedAgain(const QStringList& given) {
        QCommandLineParser parser;
        parser.addOptions(WindowOptionTable());
        EXPECT_TRUE(parser.parse(WithRemembered(QStringList{QStringLiteral("kelvra")} + given)))
            << parser.errorText().toStdString();
        StartOptions options;
        EXPECT_EQ(ReadStartOptions(parser, options), QString());
        RestoreWindowGeometry(form1);
        form1.SetBankJoin(RememberedBankJoin());
        ShowAtStartSize();
        ApplyStartOptions(options, form1, form3, form4);
    }
    QString Join() { return form1.objectPage().ComboBox_BANKJOIN_->currentText(); }
    // Port, baud rate, format, address and period as the dialog shows them.
    QStringList Connection() const {
        return {form4.PortName(), form4.ComboBox_BAUDRATE_->currentText(),
                form4.ComboBox_FORMAT_->currentText(), form4.AddressText(), form4.PeriodText()};
    }
};

// A closed window's connection, place and bank's join are there at the next
// start (the tests' own settings folder); an option given wins; a first
// start, and kept settings that no longer read well, give the defaults.
TEST(WindowRemembers, TheConnectionAndPlaceOfTheLastRun) {
    RememberedSettings().remove(QStringLiteral("start"));
    // The port of a first start is the first the system lists, if any.
    const QStringList defaults{Window().form4.PortName(), QStringLiteral("115200"),
                               QStringLiteral("8N1"), QStringLiteral("238"), QStringLiteral("1")};
    {
        StartedAgain first({});
        EXPECT_EQ(first.Connection(), defaults);
        EXPECT_EQ(first.Join(), QStringLiteral("параллельно"));
    }
    QByteArray geometry;
    {
        StartedAgain used({QStringLiteral("--port"), QStringLiteral("tcp://192.0.2.7:4001"),
                           QStringLiteral("--baud"), QStringLiteral("9600"),
                           QStringLiteral("--format"), QStringLiteral("8E1"),
                           QStringLiteral("--address"), QStringLiteral("17"),
                           QStringLiteral("--period"), QStringLiteral("5")});
        used.form1.move(used.form1.pos() + QPoint(40, 30));
        used.form1.resize(used.form1.size() + QSize(60, 50));
        QApplication::processEvents();
        geometry = used.form1.saveGeometry();
        used.form1.SetBankJoin(BankJoin::Series);
        RememberWindow(used.form1, used.form4, used.form1.bankJoin());
    }
    const QStringList kept{QStringLiteral("tcp://192.0.2.7:4001"), QStringLiteral("9600"),
                           QStringLiteral("8E1"), QStringLiteral("17"), QStringLiteral("5")};
    {
        StartedAgain again({});
        EXPECT_EQ(again.Connection(), kept);
        EXPECT_EQ(again.form1.saveGeometry(), geometry);
        EXPECT_EQ(again.form1.bankJoin(), BankJoin::Series);
        EXPECT_EQ(again.Join(), QStringLiteral("последовательно"));
    }
    {
        StartedAgain given({QStringLiteral("--address"), QStringLiteral("3"),
                            QStringLiteral("--port"), QStringLiteral("ttyKELVRA-TEST")});
        QStringList expected = kept;
        expected[0] = QStringLiteral("ttyKELVRA-TEST");
        expected[3] = QStringLiteral("3");
        EXPECT_EQ(given.Connection(), expected);
    }
    // Kept options that no longer read well are left aside as a whole.
    RememberedSettings().setValue(QStringLiteral("start/connection"),
                                  QStringList{QStringLiteral("--port"), QStringLiteral("COM3"),
                                              QStringLiteral("--address"), QStringLiteral("x")});
    {
        StartedAgain spoilt({});
        EXPECT_EQ(spoilt.Connection(), defaults);
    }
    RememberedSettings().remove(QStringLiteral("start"));
}

TEST(WindowAtStartSize, ByteCountPanelShowsItsWholeText) {
    Window w;
    w.ShowAtStartSize();
    QLabel* panel = w.form1.StatusPanels[2];
    panel->setText(QStringLiteral("Всего принято 1234567 байт"));
    QApplication::processEvents();
    EXPECT_GE(panel->width(), panel->sizeHint().width());
    EXPECT_EQ(w.form1.StatusPanels[0]->width(), 200);
    EXPECT_EQ(w.form1.StatusPanels[1]->width(), 200);
}

TEST(ConnectionDialog, EnterInTheAddressPressesOkAndKeepsThePort) {
    Window w;
    w.form4.SelectPort(QStringLiteral("ttyKELVRA-TEST"));
    w.form4.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.form4));
    w.form4.Edit_ADDRESS_->setFocus();
    w.form4.Edit_ADDRESS_->setText(QStringLiteral("17"));
    QTest::keyClick(w.form4.Edit_ADDRESS_, Qt::Key_Return);
    EXPECT_EQ(w.form4.result(), QDialog::Accepted);
    EXPECT_FALSE(w.form4.isVisible());
    EXPECT_EQ(w.form4.PortName(), QStringLiteral("ttyKELVRA-TEST"));
    EXPECT_TRUE(w.dialogs.boxes.empty());
}

// A network address typed wrong keeps the dialog open with the reason; a good
// one and a serial port's name are taken.
TEST(ConnectionDialog, ANetworkAddressTypedWrongIsRefusedWithItsReason) {
    const struct {
        const char* port;
        const char* box;  // empty: accepted
    } cases[] = {
        {"tpc://127.0.0.1:502",
         "Схема «tpc://» не известна: нужен tcp://УЗЕЛ:ПОРТ или modbus-tcp://УЗЕЛ:ПОРТ"},
        {"tcp://127.0.0.1", "Адрес tcp://127.0.0.1 не понят: нужен tcp://УЗЕЛ:ПОРТ или "
                            "modbus-tcp://УЗЕЛ:ПОРТ"},
        {"modbus-tcp://127.0.0.1:0",
         "Номер порта в адресе modbus-tcp://127.0.0.1:0 должен быть от 1 до 65535"},
        {"modbus-tcp://127.0.0.1:1502", ""},
        {"ttyKELVRA-TEST", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        Window w;
        w.form4.SelectPort(QString::fromUtf8(c.port));
        w.form4.Edit_ADDRESS_->setText(QStringLiteral("1"));
        w.form4.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.form4));
        w.form4.Button_FORM4OK_->click();
        if (*c.box) {
            EXPECT_TRUE(w.form4.isVisible());
            ASSERT_EQ(w.dialogs.boxes.size(), 1u);
            EXPECT_EQ(w.dialogs.boxes[0].text, QString::fromUtf8(c.box));
            EXPECT_EQ(w.dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
        } else {
            EXPECT_EQ(w.form4.result(), QDialog::Accepted);
            EXPECT_TRUE(w.dialogs.boxes.empty());
        }
    }
}

// A monitoring image of a pack of `cells` cells.
void StoreCells(TForm1& f, int cells) {
    std::vector<std::uint16_t> words(650, 0);
    words[reg::Design_Cell_Number] = static_cast<std::uint16_t>(cells);
    for (int k = 1; k <= cells; ++k)
        words[static_cast<std::size_t>(reg::CellVoltageBase + k - 1)] =
            static_cast<std::uint16_t>(3000 + k);
    f.images().Store(RegisterImages::Area::Monitor, 0, words);
}

TEST(CellGrid, HeaderStaysInViewAndATickKeepsTheCurrentCell) {
    Window w;
    StoreCells(w.form1, 200);
    w.form1.RefreshDisplays();
    w.form1.PageControl_MAIN_->setCurrentIndex(1);
    w.Bring(w.form1.PageControl_INFO_, QStringLiteral("Элементы"));
    w.ShowAtStartSize();
    StringGrid* grid = w.form1.StringGrid_INFOCELL_;
    ASSERT_EQ(grid->RowCount(), 201);

    // Cell 150, voltage column.
    const QModelIndex cell150 = grid->model()->index(149, 0);
    ASSERT_EQ(cell150.data().toString(), grid->Cell(1, 150));
    grid->scrollTo(cell150);
    grid->setCurrentIndex(cell150);
    QApplication::processEvents();
    QHeaderView* header = grid->horizontalHeader();
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Напр."));
    EXPECT_EQ(grid->verticalHeader()->model()->headerData(149, Qt::Vertical).toString(),
              QStringLiteral("150"));
    EXPECT_EQ(grid->Cell(1, 0), QStringLiteral("Напр.")) << "the grid's texts keep row 0";
    const int scrolled = grid->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);

    QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
    w.form1.RefreshDisplays();
    QApplication::processEvents();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(grid->currentIndex(), cell150);
    EXPECT_TRUE(grid->selectionModel()->isSelected(cell150));
    EXPECT_EQ(grid->verticalScrollBar()->value(), scrolled);
}

TEST(CellGrid, NarrowHeadersGetTheirWidthAndColumnsCanBeWidened) {
    Window w;
    w.ShowAtStartSize();
    for (StringGrid* grid : {w.form1.StringGrid_INFOCELL_, w.form1.StringGrid_INFOALARM_,
                             w.form1.StringGrid_SETALARM_}) {
        QHeaderView* header = grid->horizontalHeader();
        for (int s = 0; s < header->count(); ++s) {
            EXPECT_GE(header->sectionSize(s), header->sectionSizeHint(s))
                << grid->objectName().toStdString() << " "
                << header->model()->headerData(s, Qt::Horizontal).toString().toStdString();
            EXPECT_EQ(header->sectionResizeMode(s), QHeaderView::Interactive);
        }
    }
    // The specified widths stay where the header fits them.
    EXPECT_EQ(w.form1.StringGrid_INFOBASE_->ColWidth(1), 300);
}

TEST(MainPage, SafetyLampLabelsKeepTheNormalTextColour) {
    Window w;
    QGroupBox* safety = w.form1.findChild<QGroupBox*>(QStringLiteral("GroupBox_SAFETY_"));
    ASSERT_NE(safety, nullptr);
    EXPECT_FALSE(safety->isEnabled());
    const QColor normal = w.form1.palette().color(QPalette::Active, QPalette::WindowText);
    const QList<QLabel*> labels = safety->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 20);
    for (QLabel* label : labels)
        EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::WindowText), normal)
            << label->text().toStdString();
}

TEST(CellChart, LegendBelowMarksEveryCellAndAVisibleThirdDimension) {
    Window w;
    StoreCells(w.form1, 10);
    w.form1.PageControl_MAIN_->setCurrentIndex(1);
    w.Bring(w.form1.PageControl_INFO_, QStringLiteral("Элементы"));
    w.ShowAtStartSize();
    w.form1.RefreshDisplays();
    QCustomPlot* chart = w.form1.Chart_INFOCELL_;
    QCPAxisRect* rect = chart->axisRect();
    // The legend sits outside the plot, below it.
    EXPECT_NE(chart->legend->layout(), rect->insetLayout());
    EXPECT_GE(chart->legend->outerRect().top(), rect->outerRect().bottom());
    // Temperature bars start at the axis start.
    EXPECT_EQ(w.form1.Series_TEMPC_->baseValue(), rect->axis(QCPAxis::atTop)->range().lower);
    // Every one of the ten cells has its number on the left axis.
    chart->replot();
    const QVector<QString> labels = rect->axis(QCPAxis::atLeft)->tickVectorLabels();
    for (int k = 1; k <= 10; ++k)
        EXPECT_TRUE(labels.contains(QString::number(k))) << k;
    // Marks with each value are drawn, and 3D changes the picture.
    EXPECT_TRUE(static_cast<CellBars*>(w.form1.Series_VOLTC_)->marksVisible());
    const QImage flat = chart->toPixmap().toImage();
    w.form1.CheckBox_INFOCELL3D_->click();
    const QImage deep = chart->toPixmap().toImage();
    EXPECT_NE(flat, deep);
    w.form1.CheckBox_INFOCELL3D_->click();
    EXPECT_EQ(chart->toPixmap().toImage(), flat);
}

}  // namespace
}  // namespace kelvra
