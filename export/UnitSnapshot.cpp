#include "export/UnitSnapshot.h"

#include <algorithm>
#include <cstring>

#include "display/Tables.h"
#include "registers/Flags.h"
#include "registers/MonitorMap.h"

namespace kelvra {

namespace {

constexpr QChar kPoint = QLatin1Char('.');

// The number a converted text stands for. The texts come from the same
// functions that fill the window, so an exported value is the value the
// window shows, rounded the same way.
double Number(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

// A cell's voltage as the window shows it in Converted mode: the millivolts
// to four significant digits. Below 10 V that is every digit, the number
// mv / 1000 itself; only larger values take the text's rounding.
double CellVolts(const MonitorImage& image, int cell) {
    const std::uint16_t mv = image[static_cast<std::size_t>(reg::CellVoltageBase + cell - 1)];
    if (mv < 10000)
        return mv / 1000.0;
    return Number(CellVoltageText(image, cell, ValueMode::Converted, kPoint));
}

// A base-grid row's value in Converted mode, as a number.
double ConvertedRow(const MonitorImage& image, int reg) {
    const BaseRow* row = BaseRowOfRegister(reg);
    return row ? Number(BaseValueText(*row, image, ValueMode::Converted, kPoint)) : 0.0;
}

// Whether the main page's battery status lamp named `lamp` is lit.
bool LampLit(const MainIndicators& indicators, const char* lamp) {
    for (std::size_t k = 0; k < BatteryStatusLamps.size(); ++k)
        if (std::strcmp(BatteryStatusLamps[k].lamp, lamp) == 0)
            return indicators.batteryLamps[k];
    return false;
}

}  // namespace

QString DataTimeText(const QDateTime& time) {
    if (!time.isValid())
        return QString();
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

UnitSnapshot MakeUnitSnapshot(int address, const RegisterImages::Snapshot& images,
                              const QDateTime& dataTime) {
    const MonitorImage& m = images.monitor;
    const Words w(m);
    UnitSnapshot s;
    s.address = address;
    s.time = dataTime;
    s.voltage = ConvertedRow(m, reg::Pack_Voltage_Sum);
    s.current = ConvertedRow(m, reg::Pack_Current);
    s.soc = ConvertedRow(m, reg::Absolute_State_of_Charge);
    s.charge = ConvertedRow(m, reg::Remaining_Pack_Capacity);
    s.capacity = ConvertedRow(m, reg::Design_Capacity);
    const MainIndicators indicators = BuildMainIndicators(m, kPoint);
    // The power is not a register: the main page's product of pack current
    // and pack voltage.
    s.power = Number(indicators.power);
    // The unit forbids charging and discharging with the lamps the main page
    // shows.
    s.chargeAllowed = !LampLit(indicators, "Shape_TERMINATE_CHARGE_");
    s.dischargeAllowed = !LampLit(indicators, "Shape_TERMINATE_DISCHARGE_");

    const int cells = std::min<int>(m[reg::Design_Cell_Number], reg::kMaxCells);
    s.cellVoltages.reserve(static_cast<std::size_t>(cells));
    s.cellTemperatures.reserve(static_cast<std::size_t>(cells));
    for (int k = 1; k <= cells; ++k) {
        s.cellVoltages.push_back(CellVolts(m, k));
        // The window shows the signed register as it is.
        s.cellTemperatures.push_back(
            static_cast<std::int16_t>(m[static_cast<std::size_t>(reg::CellTemperatureBase + k - 1)]));
    }

    // The alarm lamps show Safety_Status; the same conditions at the warning
    // level are the bits of Safety_Alert.
    const std::uint32_t alarm = w.pair(reg::Safety_Status);
    const std::uint32_t warning = w.pair(reg::Safety_Alert);
    s.alarms.reserve(SafetyFlags.size());
    s.warnings.reserve(SafetyFlags.size());
    for (const SafetyFlag& f : SafetyFlags) {
        const QString name = QString::fromUtf8(f.lampLabel);
        s.alarms.emplace_back(name, BitSet(alarm, f.bit));
        s.warnings.emplace_back(name, BitSet(warning, f.bit));
    }

    if (const BaseRow* row = BaseRowOfRegister(reg::Firmware_Version))
        s.firmware = BaseValueText(*row, m, ValueMode::Converted, kPoint);
    return s;
}

}  // namespace kelvra
