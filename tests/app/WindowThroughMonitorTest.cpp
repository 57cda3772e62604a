// The window on the engineer's laptop connected to a running monitor with
// modbus-tcp://: kelvra-cli monitor holds the simulated line (units 1, 2
// and 5) and serves Modbus TCP; the real window, offscreen, polls unit 2
// through it and reads its settings page, and shows the unit's own
// registers.

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/Tables.h"
#include "gateway/ServingMonitor.h"
#include "registers/FormatGeneral.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

TEST(WindowThroughMonitor, APollCycleAndTheSettingsPageReadThroughTheMonitor) {
    testing::SimLine line(true);
    ASSERT_TRUE(line.started);
    testing::ServingMonitor monitor(line);
    ASSERT_TRUE(monitor.started()) << monitor.out().toStdString();

    // The link's own waits: a request through the monitor waits for the
    // monitor's round of the units before it goes on the line.
    testing::WindowForms w(MakeSystemSerialPort, LinkTimings{});
    TForm1& f = w.form1;
    w.Create();
    w.form4.SelectPort(QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(monitor.port()));
    w.form4.Edit_ADDRESS_->setText(QStringLiteral("2"));
    w.form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
    f.CheckBox_READSETTINGS_->setChecked(true);

    f.SpeedButton_CONNECT_->click();
    // A whole cycle: the cell count of unit 2 (24 cells) on the main page
    // and the settings read.
    const bool cycle = testing::WaitFor(
        [&] {
            return f.StringGrid_INFOBASE_->Cell(2, 2) == QStringLiteral("24") &&
                   f.StringGrid_SETRS_->Cell(2, 1) != QStringLiteral("0") &&
                   f.StringGrid_SETALARM_->Cell(2, 1) != QStringLiteral("0") &&
                   f.StringGrid_SETCHARGE_->Cell(2, 1) != QStringLiteral("0");
        },
        30000);
    f.SpeedButton_CONNECT_->click();
    testing::WaitFor([&] { return !f.link().IsOpen(); }, 10000);
    ASSERT_TRUE(cycle) << f.StatusPanels[0]->text().toStdString() << " / "
                       << f.StatusPanels[1]->text().toStdString() << '\n'
                       << monitor.out().toStdString();
    EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral("Ответ принят корректно"));

    // The grids show unit 2's own registers (the clock row of the main page
    // aside, the unit's clock running on).
    const MonitorImage monitorImage = line.Registers(1);
    RsSettingsImage rs{};
    ChargeSettingsImage charge{};
    AlarmSettingsImage alarm{};
    JournalImage journal{};
    line.transport->WithUnitAt(1, [&](sim::SimulatedUnit& u) {
        rs = u.rsSettings();
        charge = u.chargeSettings();
        alarm = u.alarmSettings();
        alarm[49] = 0;  // never polled
        return 0;
    });
    const Images images{monitorImage, rs, charge, alarm, journal};
    const std::pair<Grid, StringGrid*> grids[] = {{Grid::InfoBase, f.StringGrid_INFOBASE_},
                                                  {Grid::InfoCell, f.StringGrid_INFOCELL_},
                                                  {Grid::SetRs, f.StringGrid_SETRS_},
                                                  {Grid::SetAlarm, f.StringGrid_SETALARM_},
                                                  {Grid::SetCharge, f.StringGrid_SETCHARGE_}};
    for (const auto& [id, grid] : grids) {
        SCOPED_TRACE(grid->objectName().toStdString());
        auto expected = GridTexts(id, images, NameMode::Russian, ValueMode::Converted,
                                  LocaleDecimalSeparator());
        auto shown = testing::Texts(grid);
        ASSERT_EQ(shown.size(), expected.size());
        if (id == Grid::InfoBase) {
            expected.pop_back();
            shown.pop_back();
        }
        EXPECT_EQ(shown, expected);
    }
    // The monitor served the window between its rounds.
    EXPECT_TRUE(monitor.WaitFor("requests for 1 client")) << monitor.out().toStdString();
}

}  // namespace
}  // namespace kelvra
