// The real main window, offscreen, against the simulated unit on a
// pseudo-terminal; every message box goes through scripted dialogs.

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "display/Widgets.h"
#include "graph/TForm2.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"
#include "traffic/TrafficPage.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

using testing::WaitFor;

using testing::Texts;

// Test fixture that builds the whole form set on the system serial port factory with the fast link
// timings; the flag picks the diagnostic layout, which the diagnostic tests show to have the
// link-test page and the expert controls visible.
struct Window : testing::WindowForms {
    explicit Window(bool diagnostic = false)
        : WindowForms(MakeSystemSerialPort, testing::FastLinkTimings(), diagnostic) {
        // Create runs in the constructor, so every form and dialog already exists when a test or a
        // fixture's SetUp first touches them.
        Create();
    }
};

// Checks the window as it stands before any connection: tab captions and visibility, the initial
// enabled states, grid shapes and the defaults of the three dialogs.
TEST(MainWindow, StartUpState) {
    Window w;
    TForm1& f = w.form1;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Kelvra. Версия 2.0"));
    const QStringList captions = {QStringLiteral("Главная"),   QStringLiteral("Состояние"),
                                  QStringLiteral("Настройки"), QStringLiteral("Журнал"),
                                  QStringLiteral("График"),    QStringLiteral("Обновление"),
                                  QStringLiteral("Обмен"),     QStringLiteral("Тест связи")};
    // Asserted rather than expected so that the loop below never calls tabText past the last tab.
    ASSERT_EQ(f.PageControl_MAIN_->count(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.PageControl_MAIN_->tabText(i), captions[i]);
    EXPECT_EQ(f.PageControl_MAIN_->tabText(f.PageControl_MAIN_->currentIndex()),
              QStringLiteral("Главная"));
    EXPECT_EQ(f.PageControl_INFO_->tabText(f.PageControl_INFO_->currentIndex()),
              QStringLiteral("Элементы"));
    // The delivered build hides the link-test page and the expert controls.
    EXPECT_FALSE(f.PageControl_MAIN_->isTabVisible(7));
    EXPECT_TRUE(f.PageControl_MAIN_->isTabVisible(6));
    EXPECT_TRUE(f.Edit3->isHidden());
    EXPECT_TRUE(f.BitBtn_BOOTLOADERAUTOBOOT_->isHidden());
    EXPECT_FALSE(f.BitBtn_BOOTLOADERAUTO_->isHidden());
    EXPECT_EQ(f.StatusPanels[0]->width(), 200);
    for (QCheckBox* box : {f.CheckBox_LOGEN_, f.CheckBox_READSETTINGS_, f.CheckBox_READLOG_})
        EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(f.BitBtn_SETMODE_->isEnabled());
    EXPECT_TRUE(f.BitBtn_CALIBERCURR_->isEnabled());
    EXPECT_EQ(f.SpeedButton_PASSWORD_->text(), QStringLiteral("Войти"));
    EXPECT_TRUE(f.SpeedButton_CONNECT_->isCheckable());
    // The row count includes the grid's header row.
    EXPECT_EQ(f.StringGrid_INFOBASE_->RowCount(), 36);
    EXPECT_EQ(f.StringGrid_INFOBASE_->Cell(1, 1), QStringLiteral("Емкость АБ"));
    EXPECT_EQ(f.StringGrid_INFOBASE_->ColWidth(1), 300);
    EXPECT_EQ(f.StringGrid_SETALARM_->Cell(1, 1), QStringLiteral("COV_Threshold"));
    EXPECT_EQ(f.GraphSeries[0]->name(), QStringLiteral("Напряжение АБ"));
    EXPECT_EQ(f.UpDown_GRAPHBOTMAX_->value(), 300);
    EXPECT_EQ(f.Chart_GRAPH_->yAxis->range().upper, 300);
    EXPECT_EQ(f.Label15->text(), QStringLiteral("0"));
    // The dialogs.
    EXPECT_EQ(w.form4.ComboBox_BAUDRATE_->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(w.form4.ComboBox_FORMAT_->currentText(), QStringLiteral("8N1"));
    EXPECT_EQ(w.form4.Edit_ADDRESS_->text(), QStringLiteral("238"));
    EXPECT_EQ(w.form4.ComboBox_FREQ_->currentText(), QStringLiteral("1"));
    // At start-up the value group has no selected item (-1), while after a cancel (see the paging
    // test) it shows item 1, the option in force.
    EXPECT_EQ(w.form3.RadioGroup_VIEWNAME_->itemIndex(), 1);
    EXPECT_EQ(w.form3.RadioGroup_VIEWVALUE_->itemIndex(), -1);
    EXPECT_TRUE(w.form3.CheckBox_LOGSAVEERROR_->isChecked());
    EXPECT_EQ(w.form3.PageControl->currentIndex(), 1);
    EXPECT_EQ(w.form2.CheckListBox_FORM2_->count(), 17);
}

// For each malformed address the connect button must refuse with one error box and leave the link
// closed, and the dialog's OK button must refuse the same text with a second box.
TEST(MainWindow, AddressIsCheckedByTheConnectButtonAndTheDialog) {
    Window w;
    struct Case {
        const char* text;
        const char* message;
    };
    // "-1" gets the range message, not the format message, so a negative number counts as a
    // decimal number that is only out of range.
    for (const Case c : {Case{"abc", "Введите адрес десятичным числом от 0 до 255!"},
                         Case{"256", "Адрес должен быть в диапазоне от 0 до 255!"},
                         Case{"-1", "Адрес должен быть в диапазоне от 0 до 255!"}}) {
        // Cleared per case so that the counts below only see this case's boxes.
        w.dialogs.boxes.clear();
        w.form4.Edit_ADDRESS_->setText(QString::fromUtf8(c.text));
        w.form1.SpeedButton_CONNECT_->click();
        ASSERT_EQ(w.dialogs.boxes.size(), 1u) << c.text;
        EXPECT_EQ(w.dialogs.boxes[0].text, QString::fromUtf8(c.message));
        EXPECT_EQ(w.dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(w.dialogs.boxes[0].icon, DialogIcon::Error);
        EXPECT_FALSE(w.form1.SpeedButton_CONNECT_->isChecked());
        EXPECT_FALSE(w.form1.link().IsOpen());
        w.form4.Button_FORM4OK_->click();
        // Exactly one more box after OK: the dialog checks the address on its own, not only at
        // connect time.
        EXPECT_EQ(w.dialogs.boxes.size(), 2u);
        EXPECT_NE(w.form4.result(), QDialog::Accepted) << "the dialog stays open";
    }
}

// Fixture that runs the window against a simulated unit whose journal has wrapped; SetUp starts
// the transport, freezes the unit and points the connection dialog at it, TearDown closes the link
// and stops the transport.
class MonitoringRun : public ::testing::Test {
protected:
    void SetUp() override {
        sim::UnitConfig config;
        // 1068 records fill more than the 768 the journal holds, so it has wrapped.
        config.journalFill = 768 + 300;  // wrapped, first empty record 300
        transport = std::make_unique<sim::SimTransport>(config, sim::SimTransport::Options{});
        // The transport must be running before Unit, which reaches the unit through it.
        ASSERT_TRUE(transport->Start());
        Unit([](sim::SimulatedUnit& u) { u.Freeze(true); });
        w.form4.SelectPort(QString::fromStdString(transport->slavePath()));
        // The polling interval checked as 250 ms in the fill test comes from this choice.
        w.form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
    }
    void TearDown() override {
        // The application's link is closed first, while the simulated end still exists, and only
        // then is the transport stopped.
        w.form1.link().CloseLink();
        transport->Stop();
    }
    template <typename F>
    void Unit(F&& f) {
        testing::OnUnit(*transport, std::forward<F>(f));
    }
    // Copies the unit's register images into the fixture members under the transport's access, so
    // tests can read them afterwards, as the fill test does with monitor for the main-page
    // indicators.
    Images UnitImages() {
        Unit([this](sim::SimulatedUnit& u) {
            monitor = u.monitor();
            rs = u.rsSettings();
            charge = u.chargeSettings();
            alarm = u.alarmSettings();
            alarm[49] = 0;  // never polled
            journal = u.journal();
        });
        return Images{monitor, rs, charge, alarm, journal};
    }
    // Every grid as the unit's registers imply, the clock row aside.
    void ExpectGridsMatchUnit(NameMode names, ValueMode values) {
        // Fresh images are taken on every call, so the expectation follows the unit at the moment
        // of comparison, not at SetUp.
        const Images images = UnitImages();
        // Iteration goes in Grid order because std::map sorts by key; SCOPED_TRACE names the grid
        // in any failure.
        const std::map<Grid, StringGrid*> grids = {
            {Grid::InfoBase, w.form1.StringGrid_INFOBASE_},
            {Grid::InfoCell, w.form1.StringGrid_INFOCELL_},
            {Grid::InfoAlarm, w.form1.StringGrid_INFOALARM_},
            {Grid::InfoCharge, w.form1.StringGrid_INFOCHARGE_},
            {Grid::SetRs, w.form1.StringGrid_SETRS_},
            {Grid::SetAlarm, w.form1.StringGrid_SETALARM_},
            {Grid::SetCharge, w.form1.StringGrid_SETCHARGE_},
            {Grid::Log, w.form1.StringGrid_LOG_}};
        for (const auto& [id, grid] : grids) {
            SCOPED_TRACE(grid->objectName().toStdString());
            // The expected texts are computed by the shared formatter from the unit's images with
            // the chosen modes and the locale's decimal separator, the same inputs the window is
            // meant to use.
            auto expected = GridTexts(id, images, names, values, LocaleDecimalSeparator());
            auto shown = Texts(grid);
            // Sizes are asserted first, so pop_back below never runs on an empty list.
            ASSERT_EQ(shown.size(), expected.size());
            if (id == Grid::InfoBase) {
                // The last row of the base grid is dropped from both lists, leaving a row-for-row
                // comparison of everything else.
                expected.pop_back();
                shown.pop_back();
            }
            EXPECT_EQ(shown, expected);
        }
    }
    // Returns false if the three conditions never hold together within WaitFor's limit; callers
    // assert on it.
    bool WaitForRefresh() {
        // The first tick shows the images as they stand (all zero); wait for
        // a tick after a whole cycle with the journal.
        return WaitFor([this] {
            // Three signs of a full cycle: the cell count 16 reached the base grid, the log grid
            // no longer has 769 rows (768 plus the header) and the RS settings grid holds a value
            // other than 0.
            return w.form1.StringGrid_INFOBASE_->Cell(2, 2) == QStringLiteral("16") &&
                   w.form1.StringGrid_LOG_->RowCount() != 769 &&
                   w.form1.StringGrid_SETRS_->Cell(2, 1) != QStringLiteral("0");
        });
    }

    // Declared first, so the forms are built before SetUp runs and destroyed after transport.
    Window w;
    std::unique_ptr<sim::SimTransport> transport;
    // Value-initialised to zeros until UnitImages fills them.
    MonitorImage monitor{};
    RsSettingsImage rs{};
    ChargeSettingsImage charge{};
    AlarmSettingsImage alarm{};
    JournalImage journal{};
};

// One run with settings and journal reads on: checks the locked controls, every grid in converted,
// raw and mnemonic modes, the main page indicators, and then the stop.
TEST_F(MonitoringRun, FillsEveryDisplayInBothModesAndStops) {
    TForm1& f = w.form1;
    f.CheckBox_READSETTINGS_->setChecked(true);
    f.CheckBox_READLOG_->setChecked(true);
    f.SpeedButton_CONNECT_->click();
    // On failure the status panel's text is printed, which tells why the port did not open.
    ASSERT_TRUE(f.link().IsOpen()) << f.StatusPanels[0]->text().toStdString();
    EXPECT_EQ(f.Timer_POLLING_->interval(), 250);
    // Every control that opens the port itself is off during the run.
    for (QWidget* control : std::initializer_list<QWidget*>{
             f.CheckBox_LOGEN_, f.BitBtn_WRITESETRS_, f.BitBtn_BOOTLOADERAUTO_,
             f.SpeedButton_PASSWORD_, f.BitBtn_CALIBERCURR_, f.BitBtn_TIMEREAD_, f.BitBtn_CLEARLOG_,
             w.form4.ComboBox_PORT_, w.form4.Edit_ADDRESS_, w.form4.BitBtn_PORTSCAN_})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(f.BitBtn_TIMEWIN_->isEnabled());
    EXPECT_TRUE(f.CheckBox_READLOG_->isEnabled());

    // Asserted, since every comparison below would fail on the all-zero first tick.
    ASSERT_TRUE(WaitForRefresh());
    ExpectGridsMatchUnit(NameMode::Russian, ValueMode::Converted);
    // 768 - 512 = 256, plus 300 gives 556 journal rows, plus one header row gives 557.
    EXPECT_EQ(f.StringGrid_LOG_->RowCount(), 557) << "768 - 512 + 300 records and the header";

    // The main page.
    const MainIndicators expected = BuildMainIndicators(monitor, LocaleDecimalSeparator());
    EXPECT_EQ(f.LabeledEdit_VOLTDCU_->text(), expected.packVoltage);
    EXPECT_EQ(f.LabeledEdit_POWER_->text(), expected.power);
    EXPECT_EQ(f.LabeledEdit_CELLNUMBER_->text(), QStringLiteral("16"));
    EXPECT_EQ(f.LabeledEdit_VOLTCMAXCELL_->text(), expected.voltageMaxCell.value_or(QString()));
    EXPECT_EQ(f.ProgressBar_SOC_->value(), monitor[reg::Absolute_State_of_Charge]);
    // Each lamp is red where the built indicator flag is set and green where it is clear; 9
    // battery lamps and 20 safety lamps.
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_EQ(f.BatteryLamps[k]->color(),
                  expected.batteryLamps[k] ? QColor(255, 0, 0) : QColor(0, 255, 0));
    for (std::size_t b = 0; b < 20; ++b)
        EXPECT_EQ(f.SafetyLamps[b]->color(),
                  expected.safetyLamps[b] ? QColor(255, 0, 0) : QColor(0, 255, 0));
    EXPECT_EQ(f.Series_VOLTC_->data()->size(), 16);
    EXPECT_EQ(f.Series_TEMPC_->data()->size(), 16);
    EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral("Ответ принят корректно"));
    EXPECT_TRUE(f.StatusPanels[2]->text().startsWith(QStringLiteral("Всего принято ")));

    // Raw values, then mnemonic names, through the options dialog.
    w.form3.RadioGroup_VIEWVALUE_->setItemIndex(0);
    w.form3.RadioGroup_VIEWNAME_->setItemIndex(1);
    w.form3.Button_FORM3OK_->click();
    EXPECT_EQ(f.options().values, ValueMode::Raw);
    ExpectGridsMatchUnit(NameMode::Russian, ValueMode::Raw);
    // After switching to mnemonic names the name column changes at once, checked on the first base
    // row.
    w.form3.RadioGroup_VIEWNAME_->setItemIndex(0);
    w.form3.Button_FORM3OK_->click();
    EXPECT_EQ(f.StringGrid_INFOBASE_->Cell(1, 1), QStringLiteral("Design_Capacity"));
    // The test waits for a finished cycle and then 600 ms, more than two 250 ms ticks, so the
    // grids have been refilled from a whole cycle before the mnemonic comparison.
    ASSERT_TRUE(WaitFor([&] { return f.link().CycleDone.load(); }));
    QTest::qWait(600);
    ExpectGridsMatchUnit(NameMode::Mnemonic, ValueMode::Raw);

    // A second click on the checkable connect button stops the run: the link is closed, the timer
    // stopped and the locked controls enabled again.
    f.SpeedButton_CONNECT_->click();
    EXPECT_FALSE(f.link().IsOpen());
    EXPECT_FALSE(f.Timer_POLLING_->isActive());
    EXPECT_TRUE(f.BitBtn_CALIBERCURR_->isEnabled());
    EXPECT_TRUE(w.form4.Edit_ADDRESS_->isEnabled());
    EXPECT_EQ(f.Label15->text(), QStringLiteral("100"))
        << "no counted answers in the delivered build";
    // No message box may appear during the whole run.
    EXPECT_TRUE(w.dialogs.boxes.empty());
}

// With the unit silent, the displays keep their last values rather than being cleared; once the
// fault is lifted they change again.
TEST_F(MonitoringRun, SilenceKeepsTheDisplaysAsTheyWere) {
    TForm1& f = w.form1;
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(
        WaitFor([&] { return f.StringGrid_INFOBASE_->Cell(2, 2) == QStringLiteral("16"); }));
    sim::Faults silent;
    // The fault is set with period 1; the test then waits for the no-answer status before taking
    // its snapshot.
    silent.silentEvery = 1;
    Unit([&](sim::SimulatedUnit& u) { u.SetFaults(silent); });
    ASSERT_TRUE(
        WaitFor([&] { return f.StatusPanels[1]->text() == QStringLiteral("Нет ответа!"); }));
    const auto before = Texts(f.StringGrid_INFOBASE_);
    // Since the unit's clock keeps running, unchanged grid text shows that nothing from the unit
    // was written to the grid during the silence.
    QTest::qWait(1500);  // several ticks and silences; the unit's clock runs on meanwhile
    EXPECT_EQ(Texts(f.StringGrid_INFOBASE_), before);
    EXPECT_TRUE(f.link().NoAnswer);

    Unit([](sim::SimulatedUnit& u) { u.SetFaults({}); });
    // With the fault cleared, new answers carry the advanced clock, so the grid must differ from
    // the snapshot.
    ASSERT_TRUE(WaitFor([&] { return Texts(f.StringGrid_INFOBASE_) != before; }));
}

// With data logging on, connect first asks for a file; a cancelled dialog leaves the link closed
// and the button unchecked, a chosen path is created and kept as the log file.
TEST_F(MonitoringRun, DataLogFileIsChosenAndCreatedOrTheRunDoesNotStart) {
    TForm1& f = w.form1;
    f.CheckBox_LOGEN_->setChecked(true);
    f.SpeedButton_CONNECT_->click();  // the file dialog is cancelled
    EXPECT_FALSE(f.link().IsOpen());
    EXPECT_FALSE(f.SpeedButton_CONNECT_->isChecked());
    // The scripted dialogs record the name proposed to the user; exactly one dialog was opened.
    ASSERT_EQ(w.dialogs.proposedNames.size(), 1);
    // The proposed name is six digits, an underscore, three dash-separated two-digit groups and
    // "_log.csv".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{6}_\\d\\d-\\d\\d-\\d\\d_log\\.csv$"))
                    .match(w.dialogs.proposedNames[0])
                    .hasMatch())
        << w.dialogs.proposedNames[0].toStdString();

    // The temporary directory and its file are removed when dir goes out of scope at the end of
    // the test, after the file's existence has been checked.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_log.csv"));
    // Queues the answer the next file dialog returns, so the second click goes through.
    w.dialogs.files.push_back(path);
    f.SpeedButton_CONNECT_->click();
    EXPECT_TRUE(f.link().IsOpen());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(f.dataLogFileName(), path);
}

// The fast-poll box is off by default, is reflected by FastPoll, must be locked while the link is
// open and unlocked after; the run fills the grids as in normal timing.
TEST_F(MonitoringRun, FastPollFillsEveryDisplayAndItsBoxIsOffDuringTheRun) {
    TForm1& f = w.form1;
    QCheckBox* fast = w.form4.CheckBox_FASTPOLL_;
    EXPECT_EQ(fast->text(), QStringLiteral("Быстрый опрос"));
    EXPECT_FALSE(fast->isChecked()) << "the specified timing is the default";
    EXPECT_FALSE(w.form4.FastPoll());
    fast->setChecked(true);
    EXPECT_TRUE(w.form4.FastPoll());
    f.CheckBox_READSETTINGS_->setChecked(true);
    f.CheckBox_READLOG_->setChecked(true);
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(f.link().IsOpen());
    EXPECT_FALSE(fast->isEnabled());
    ASSERT_TRUE(WaitForRefresh());
    ExpectGridsMatchUnit(NameMode::Russian, ValueMode::Converted);
    f.SpeedButton_CONNECT_->click();
    EXPECT_TRUE(fast->isEnabled());
    EXPECT_TRUE(w.dialogs.boxes.empty());
}

// A line behind an Ethernet converter, typed into the port box: the baud
// rate and format boxes have nothing to set for it, and the run fills every
// display as over a serial port.
class NetworkRun : public MonitoringRun, public ::testing::WithParamInterface<const char*> {};

// Replaces the SetUp transport with one listening on the parameter's protocol, types its address
// into the editable port box, and checks that the baud and format boxes lock, the grids fill, and
// the traffic page decodes the frames per protocol.
TEST_P(NetworkRun, ATypedNetworkAddressIsPolledLikeASerialPort) {
    // The SetUp transport is stopped first; assigning the new one then destroys it.
    transport->Stop();
    sim::UnitConfig config;
    config.journalFill = 768 + 300;
    sim::SimTransport::Options options;
    // The listen spec is the protocol name with port 0; the test never assumes a port and reads
    // the real address back from slavePath.
    options.listen = std::string(GetParam()) + ":0";
    transport = std::make_unique<sim::SimTransport>(config, options);
    ASSERT_TRUE(transport->Start()) << transport->errorText();
    Unit([](sim::SimulatedUnit& u) { u.Freeze(true); });

    TForm1& f = w.form1;
    QComboBox* port = w.form4.ComboBox_PORT_;
    ASSERT_TRUE(port->isEditable());
    port->lineEdit()->clear();
    // keyClicks sends key events, so the box reacts as to user typing, not to a programmatic
    // setText.
    QTest::keyClicks(port->lineEdit(), QString::fromStdString(transport->slavePath()));
    EXPECT_EQ(w.form4.PortName(), QString::fromStdString(transport->slavePath()));
    EXPECT_FALSE(w.form4.ComboBox_BAUDRATE_->isEnabled());
    EXPECT_FALSE(w.form4.ComboBox_FORMAT_->isEnabled());
    f.CheckBox_READSETTINGS_->setChecked(true);
    f.CheckBox_READLOG_->setChecked(true);
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(f.link().IsOpen()) << f.StatusPanels[0]->text().toStdString();
    ASSERT_TRUE(WaitForRefresh());
    ExpectGridsMatchUnit(NameMode::Russian, ValueMode::Converted);
    f.SpeedButton_CONNECT_->click();
    // The page of the line shows what crossed the wire: a Modbus TCP
    // gateway's MBAP frames with their headers decoded, RTU over TCP's
    // frames as on a serial line.
    f.show();
    TrafficPage& page = f.traffic();
    f.PageControl_MAIN_->setCurrentWidget(&page);
    // Rows reach the traffic model through events, so the test waits until the request and its
    // answer are both there.
    ASSERT_TRUE(WaitFor([&] { return page.model().rowCount() >= 2; }));
    const QStringList request = page.model().Fields(0);
    const QStringList answer = page.model().Fields(1);
    const bool mbap = std::string(GetParam()) == "modbus-tcp";
    // Column 4 holds the frame bytes; the MBAP form carries six leading header bytes before the
    // same address and function bytes as the plain form.
    EXPECT_TRUE(request[4].startsWith(mbap ? QStringLiteral("00 01 00 00 00 06 EE 03 00 00")
                                           : QStringLiteral("EE 03 00 00")))
        << request[4].toStdString();
    EXPECT_EQ(request[5], mbap ? QStringLiteral("MBAP №1, ед. 238: Чтение 50 рег. с 0")
                               : QStringLiteral("Чтение 50 рег. с 0"));
    EXPECT_EQ(answer[5], mbap ? QStringLiteral("MBAP №1, ед. 238: Ответ: 50 рег.")
                              : QStringLiteral("Ответ: 50 рег."));
    EXPECT_EQ(answer[6], QStringLiteral("Норма"));
    // Back to a serial port: its boxes are there again.
    w.form4.SelectPort(QStringLiteral("ttyS0"));
    EXPECT_TRUE(w.form4.ComboBox_BAUDRATE_->isEnabled());
    EXPECT_TRUE(w.form4.ComboBox_FORMAT_->isEnabled());
    EXPECT_TRUE(w.dialogs.boxes.empty());
}

// Runs NetworkRun once as plain TCP and once as a Modbus TCP gateway; GetParam returns these
// strings.
INSTANTIATE_TEST_SUITE_P(Converters, NetworkRun, ::testing::Values("tcp", "modbus-tcp"));

// Starts the built program with DISPLAY removed and --list-controls, and looks for the exact
// tab-separated line of the fast-poll box: name, class, text, enabled and visible state.
TEST(KelvraProgram, ListControlsNamesTheFastPollBox) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVRA_APP_PATH), {QStringLiteral("--list-controls")});
    // Fails if the program is still running after 20 s.
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput())
                    .split(QLatin1Char('\n'))
                    .contains(QStringLiteral(
                        "CheckBox_FASTPOLL_\tQCheckBox\tБыстрый опрос\tenabled\tvisible")));
}

// In the diagnostic layout, CRC faults on the block at register 300 must show in the counters, the
// error percentage and the trace memo, and Button2 must reset all of them.
TEST(MainWindowDiagnostic, ShowsTheLinkTestPageCountsAndTraces) {
    Window w(true);
    TForm1& f = w.form1;
    EXPECT_TRUE(f.PageControl_MAIN_->isTabVisible(7));
    EXPECT_FALSE(f.Edit3->isHidden());
    EXPECT_FALSE(f.BitBtn_BOOTLOADERAUTOBOOT_->isHidden());

    sim::SimTransport transport(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    sim::Faults crc;
    crc.corruptCrcEvery = 1;
    // The fault is limited to answers for register 300, so the other blocks of each cycle count as
    // good answers.
    crc.onlyRegister = 300;
    transport.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(crc);
        return 0;
    });
    w.form4.SelectPort(QString::fromStdString(transport.slavePath()));
    w.form4.ComboBox_FREQ_->setCurrentIndex(0);
    f.SpeedButton_CONNECT_->click();
    // Two CRC errors mean the faulty block was polled in at least two cycles.
    ASSERT_TRUE(WaitFor([&] { return f.Label12->text().toInt() >= 2; }));
    f.SpeedButton_CONNECT_->click();
    QTest::qWait(50);  // the last queued reports
    const int ok = f.Label11->text().toInt();
    const int crcErrors = f.Label12->text().toInt();
    EXPECT_GE(ok, 5);
    EXPECT_EQ(f.Label13->text(), QStringLiteral("0"));
    // The percentage label must equal the shared formatter applied to the same two counts and zero
    // for the third.
    EXPECT_EQ(f.Label15->text(),
              ErrorPercentText(static_cast<std::uint32_t>(ok),
                               static_cast<std::uint32_t>(crcErrors), 0, LocaleDecimalSeparator()));
    const QString memo = f.Memo1->toPlainText();
    EXPECT_TRUE(memo.contains(QStringLiteral("Ответ получен. Адрес=0 Кол-во=50")));
    EXPECT_TRUE(memo.contains(QStringLiteral("Ошибка CRC ответа! Адрес=300 Кол-во=125")));

    // Button2 empties the memo and zeroes the labels and the counter object behind them.
    f.Button2->click();
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
    for (QLabel* label : {f.Label11, f.Label12, f.Label13, f.Label15})
        EXPECT_EQ(label->text(), QStringLiteral("0"));
    EXPECT_EQ(f.counters().ok, 0u);
    transport.Stop();
}

// An answer refused as of the wrong length or from another unit is said in
// status panel 1 in words of its own and counted with the CRC errors, never
// left under "Ответ принят корректно". The fault hits the last block of the
// cycle (100 registers from 550), whose text stands until the next tick.
TEST(MainWindowDiagnostic, ARefusedAnswerIsSaidAndCounted) {
    struct Case {
        const char* name;
        // Captureless lambdas in the table convert to this plain function pointer.
        void (*set)(sim::Faults&);
        const char* text;
    };
    const Case cases[] = {
        {"short", [](sim::Faults& f) { f.shortByteCountEvery = 1; }, "Неверная длина ответа"},
        {"long", [](sim::Faults& f) { f.wrongByteCountEvery = 1; }, "Неверная длина ответа"},
        {"other address", [](sim::Faults& f) { f.otherAddressEvery = 1; }, "Ответ другого модуля"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(true);
        TForm1& f = w.form1;
        sim::SimTransport transport(sim::UnitConfig{}, sim::SimTransport::Options{});
        ASSERT_TRUE(transport.Start());
        sim::Faults faults;
        // Limits the fault to the block at register 550, the last of the cycle, whose status text
        // then stands until the next tick.
        faults.onlyRegister = 550;
        c.set(faults);
        transport.WithUnit([&](sim::SimulatedUnit& u) {
            u.SetFaults(faults);
            return 0;
        });
        w.form4.SelectPort(QString::fromStdString(transport.slavePath()));
        w.form4.ComboBox_FREQ_->setCurrentIndex(0);
        f.SpeedButton_CONNECT_->click();
        EXPECT_TRUE(WaitFor([&] { return f.StatusPanels[1]->text() == QString::fromUtf8(c.text); }))
            << f.StatusPanels[1]->text().toStdString();
        EXPECT_TRUE(WaitFor([&] { return f.Label12->text().toInt() >= 1; }))
            << "counted with the CRC errors";
        f.SpeedButton_CONNECT_->click();
        transport.Stop();
    }
}

// Counter reports queued before a clear must not restore the old totals once they are delivered
// after it.
TEST(MainWindowDiagnostic, ReportsQueuedBeforeClearDoNotBringTheOldTotalsBack) {
    Window w(true);
    TForm1& f = w.form1;
    sim::SimTransport transport(sim::UnitConfig{}, sim::SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    w.form4.SelectPort(QString::fromStdString(transport.slavePath()));
    w.form4.ComboBox_FREQ_->setCurrentIndex(0);
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(f.link().IsOpen());
    // The first cycle counts its answers while the window handles no event:
    // their reports wait in the window's queue.
    f.Timer_POLLING_->stop();
    f.link().StartCycle();
    // WaitUntil stands here where the other tests use WaitFor, since the reports must stay queued
    // until after the clear.
    ASSERT_TRUE(WaitUntil([&] { return f.link().CycleDone.load(); }, 10s));
    // The cycle has been counted in the link's counters, though the labels may not show it yet.
    ASSERT_GE(f.counters().ok, 6u);
    f.SpeedButton_CONNECT_->click();

    f.Button2->click();
    // Delivers the reports queued during the cycle only now, after Button2 has cleared.
    QCoreApplication::processEvents();
    for (QLabel* label : {f.Label11, f.Label12, f.Label13, f.Label15})
        EXPECT_EQ(label->text(), QStringLiteral("0")) << label->objectName().toStdString();
    EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
    transport.Stop();
}

// Stores a monitor image directly and refills: 24 cells give 25 grid rows, the cell chart pages by
// the page box, a new points-per-page resets to page 1, and zero cells leave an empty chart; then
// the options dialog's cancel and a names-only switch.
TEST(MainWindowPages, CellChartPagingAndOptionsCancel) {
    Window w;
    TForm1& f = w.form1;
    MonitorImage m{};
    m[reg::Design_Cell_Number] = 24;
    for (int k = 0; k < 24; ++k)
        m[static_cast<std::size_t>(50 + k)] = static_cast<std::uint16_t>(3300 + k);
    f.images().Store(RegisterImages::Area::Monitor, 0,
                     std::vector<std::uint16_t>(m.begin(), m.end()));
    // Refills the displays from the stored images without any link.
    f.RefillForValueMode();
    EXPECT_EQ(f.StringGrid_INFOCELL_->RowCount(), 25);
    f.UpDown_INFOCELLPAGE_->setValue(2);
    EXPECT_EQ(f.Chart_INFOCELL_->yAxis->range().lower, 20);
    EXPECT_EQ(f.Chart_INFOCELL_->yAxis->range().upper, 31);
    f.UpDown_INFOCELLPT_->setValue(20);
    // Changing the points per page sets the page back to 1.
    EXPECT_EQ(f.UpDown_INFOCELLPAGE_->value(), 1);
    EXPECT_EQ(f.Chart_INFOCELL_->yAxis->range().upper, 41);

    m[reg::Design_Cell_Number] = 0;
    f.images().Store(RegisterImages::Area::Monitor, 0,
                     std::vector<std::uint16_t>(m.begin(), m.end()));
    f.RefillForValueMode();
    // With a cell count of 0 the grid keeps two rows and the chart has no points.
    EXPECT_EQ(f.StringGrid_INFOCELL_->RowCount(), 2);
    EXPECT_EQ(f.Series_VOLTC_->data()->size(), 0);

    // Cancel restores the dialog to the options in force.
    w.form3.RadioGroup_VIEWNAME_->setItemIndex(0);
    w.form3.RadioGroup_VIEWVALUE_->setItemIndex(0);
    w.form3.CheckBox_LOGSAVEERROR_->setChecked(false);
    w.form3.Button_FORM3CANCEL_->click();
    EXPECT_EQ(f.options().names, NameMode::Russian);
    EXPECT_EQ(f.options().values, ValueMode::Converted);
    EXPECT_TRUE(f.options().logErrors);
    EXPECT_EQ(w.form3.RadioGroup_VIEWNAME_->itemIndex(), 1);
    EXPECT_EQ(w.form3.RadioGroup_VIEWVALUE_->itemIndex(), 1);
    EXPECT_TRUE(w.form3.CheckBox_LOGSAVEERROR_->isChecked());
    // Switching only the names keeps the values until the next refill.
    f.StringGrid_INFOBASE_->SetCell(2, 1, QStringLiteral("kept"));
    w.form3.RadioGroup_VIEWNAME_->setItemIndex(0);
    w.form3.Button_FORM3OK_->click();
    EXPECT_EQ(f.StringGrid_INFOBASE_->Cell(1, 1), QStringLiteral("Design_Capacity"));
    EXPECT_EQ(f.StringGrid_INFOBASE_->Cell(2, 1), QStringLiteral("kept"));
}

}  // namespace
}  // namespace kelvra

#include <QProcess>

namespace kelvra {
namespace {

// Runs the program with --list-controls and no display variables, checks a few exact lines, that
// hidden controls end in "hidden", that both dialogs and a menu item are listed, and that every
// line has five tab-separated fields.
TEST(KelvraProgram, ListControlsPrintsEveryNamedComponent) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // listing needs no display
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVRA_APP_PATH), {QStringLiteral("--list-controls")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    // A trailing newline leaves an empty last element after split, which the field check below
    // skips.
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Matches on the name plus a tab, so a name that is a prefix of another does not pick the
    // wrong line; returns an empty string when the name is absent, which the isEmpty checks rely
    // on.
    auto line = [&](const QString& name) {
        for (const QString& l : lines)
            if (l.startsWith(name + QLatin1Char('\t')))
                return l;
        return QString();
    };
    EXPECT_EQ(line(QStringLiteral("SpeedButton_CONNECT_")),
              QStringLiteral(
                  "SpeedButton_CONNECT_\tQPushButton\tОпрос модуля контроллера\tenabled\tvisible"));
    EXPECT_EQ(line(QStringLiteral("BitBtn_SETMODE_")),
              QStringLiteral("BitBtn_SETMODE_\tQPushButton\tУстановить\tdisabled\tvisible"));
    EXPECT_TRUE(line(QStringLiteral("Edit3")).endsWith(QStringLiteral("\thidden")));
    EXPECT_TRUE(line(QStringLiteral("TabSheet2")).endsWith(QStringLiteral("\thidden")));
    EXPECT_EQ(line(QStringLiteral("Edit_ADDRESS_")),
              QStringLiteral("Edit_ADDRESS_\tQLineEdit\t238\tenabled\tvisible"));
    EXPECT_FALSE(line(QStringLiteral("Button_FORM3OK_")).isEmpty());
    EXPECT_FALSE(line(QStringLiteral("CheckListBox_FORM2_")).isEmpty());
    EXPECT_FALSE(line(QStringLiteral("N6")).isEmpty());
    for (const QString& l : lines) {
        if (!l.isEmpty()) {
            // Four tabs mean five fields: name, class, text, enabled state and visibility.
            EXPECT_EQ(l.count(QLatin1Char('\t')), 4) << l.toStdString();
        }
    }
}

// With every display variable and the platform override removed, --demo must fail with exit code 1
// and say on stderr that there is no graphical display.
TEST(KelvraProgram, SaysSoWhenThereIsNoDisplay) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KELVRA_APP_PATH), {QStringLiteral("--demo")});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("no graphical display"));
}

}  // namespace
}  // namespace kelvra
