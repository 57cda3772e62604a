/*
 * Turns a monitoring image, a value mode, a time and a text format into the text lines of the data
 * log. One fixed table of 35 base columns drives both the header, which writes each column's
 * mnemonic, and the data line, which reads each column's registers in the mode's type and may
 * scale them. The per-cell fields follow, and their count comes from the image. LogTextFormat
 * carries the locale, the date and time formats and the decimal separator that the stamp and the
 * scaled numbers use.
 */
#include "files/DataLogLines.h"

#include <algorithm>

#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"

namespace kelvra {

namespace {

// One base column of the log. Columns: mnemonic, first register, the type
// the Raw mode reads (every pair signed 32-bit), the type the Converted mode
// reads, and the Converted divisor (0: the integer itself; otherwise
// FormatGeneral(value / divisor, 4)). The log's conversions differ from the
// screen's: leakage, charging current and voltage stay unscaled, the firmware
// version and the clock are plain integers, the ambient temperature has no
// "not connected" text.
struct LogColumn {
    const char* mnemonic;
    int reg;
    RegType raw;
    RegType converted;
    int divisor;
};

constexpr auto U16 = RegType::U16;
constexpr auto S16 = RegType::S16;
constexpr auto U32 = RegType::U32;
constexpr auto S32 = RegType::S32;

// The order of this table is the column order of both header and data lines, so adding, moving or
// removing an entry changes both together. The declared size 35 equals the number of entries
// below.
constexpr std::array<LogColumn, 35> kColumns = {{
    {"Design_Capacity", reg::Design_Capacity, S32, U32, 1000},
    {"Design_Cell_Number", reg::Design_Cell_Number, U16, U16, 0},
    {"RESERVED", reg::RESERVED, S32, S32, 0},
    {"Firmware_Version", reg::Firmware_Version, S32, S32, 0},
    {"Pack_Voltage_Sum", reg::Pack_Voltage_Sum, S32, U32, 1000},
    {"Pack_Current", reg::Pack_Current, S32, S32, 1000},
    {"Pack_Current_Leakage", reg::Pack_Current_Leakage, S32, S32, 0},
    {"Pack_Current_Average", reg::Pack_Current_Average, S32, S32, 1000},
    {"Cell_Voltage_Average", reg::Cell_Voltage_Average, U16, U16, 1000},
    {"Cell_Voltage_Max", reg::Cell_Voltage_Max, U16, U16, 1000},
    {"Cell_Voltage_Min", reg::Cell_Voltage_Min, U16, U16, 1000},
    {"Cell_Temp_Average", reg::Cell_Temp_Average, S16, S16, 0},
    {"Cell_Temp_Max", reg::Cell_Temp_Max, S16, S16, 0},
    {"Cell_Temp_Min", reg::Cell_Temp_Min, S16, S16, 0},
    {"Temperature_Ambient", reg::Temperature_Ambient, S16, S16, 10},
    {"Relative_State_of_Charge", reg::Relative_State_of_Charge, U16, U16, 0},
    {"Absolute_State_of_Charge", reg::Absolute_State_of_Charge, U16, U16, 0},
    {"Remaining_Pack_Capacity", reg::Remaining_Pack_Capacity, S32, S32, 1000},
    {"Full_Charge_Capacity", reg::Full_Charge_Capacity, S32, U32, 1000},
    {"Run_Time_to_Empty", reg::Run_Time_to_Empty, U16, U16, 60},
    {"Average_Time_to_Empty", reg::Average_Time_to_Empty, U16, U16, 60},
    {"Average_Time_to_Full", reg::Average_Time_to_Full, U16, U16, 60},
    {"Battery_Mode", reg::Battery_Mode, U16, U16, 0},
    {"Battery_Status", reg::Battery_Status, U16, U16, 0},
    {"Cycle_Count", reg::Cycle_Count, U16, U16, 0},
    {"Safety_Alert", reg::Safety_Alert, S32, S32, 0},
    {"Safety_Status", reg::Safety_Status, S32, S32, 0},
    {"Charge_Alert", reg::Charge_Alert, U16, U16, 0},
    {"Charge_Status", reg::Charge_Status, U16, U16, 0},
    {"DinDout_Status", reg::DinDout_Status, U16, U16, 0},
    {"Charging_Current", reg::Charging_Current, U16, U16, 0},
    {"Charging_Voltage", reg::Charging_Voltage, U16, U16, 0},
    {"Command", reg::Command, U16, U16, 0},
    {"Command_Value", reg::Command_Value, S32, S32, 0},
    {"RTC_Time_Value", reg::RTC_Time_Value, S32, S32, 0},
}};

constexpr int kLogDigits = 4;

// Raw mode ignores the divisor and writes the column's raw type as an integer. Converted mode
// reads the converted type and writes it as an integer when the divisor is 0. Otherwise it divides
// as a double first: Run_Time_to_Empty 90 with divisor 60 gives 1.5, which is formatted to four
// digits with the locale's separator.
QString ColumnText(const LogColumn& column, const MonitorImage& image, ValueMode mode,
                   QChar separator) {
    const auto word = static_cast<std::size_t>(column.reg);
    if (mode == ValueMode::Raw)
        return IntegerText(TypedValue(image, word, column.raw));
    // The converted type can differ from the raw one. Design_Capacity is read as S32 in Raw but as
    // U32 here, so a pair with its top bit set is negative in Raw and a large positive value in
    // Converted.
    const std::int64_t value = TypedValue(image, word, column.converted);
    if (column.divisor == 0)
        return IntegerText(value);
    return FormatGeneral(static_cast<double>(value) / column.divisor, kLogDigits, separator);
}

}  // namespace

LogTextFormat LogTextFormat::Of(const QLocale& locale) {
    LogTextFormat f;
    f.locale = locale;
    f.dateFormat = locale.dateFormat(QLocale::ShortFormat);
    f.timeFormat = TimeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat));
    const QString point = locale.decimalPoint();
    // decimalPoint is a string. An empty one falls back to '.', and otherwise only its first
    // character is kept.
    f.decimalSeparator = point.isEmpty() ? QLatin1Char('.') : point.at(0);
    return f;
}

LogTextFormat LogTextFormat::System() {
    return Of(QLocale::system());
}

// Copies the format character by character. An apostrophe toggles quoting and is kept, so a 't'
// inside quotes survives. An unquoted run of 't' is skipped and the blanks already copied before
// it are chopped: "HH:mm:ss t" copies "HH:mm:ss " and then chops it to "HH:mm:ss".
QString TimeFormatWithoutZone(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == u't') {
            while (i + 1 < format.size() && format[i + 1] == u't')
                ++i;
            while (out.endsWith(QLatin1Char(' ')))
                out.chop(1);
            // Blanks after a zone field are skipped only while nothing has been copied yet, so "t
            // HH:mm" gives "HH:mm". A zone in the middle keeps the blanks that follow it: "H t mm"
            // gives "H mm".
            while (i + 1 < format.size() && format[i + 1] == u' ' && out.isEmpty())
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString LogStampText(const QDateTime& time, const LogTextFormat& format) {
    return format.locale.toString(time.date(), format.dateFormat) + QLatin1Char(' ') +
           format.locale.toString(time.time(), format.timeFormat);
}

int LogCellCount(const MonitorImage& image) {
    // Design_Cell_Number is capped at reg::kMaxCells, so the per-cell reads below stay within the
    // image's cell arrays. A value of 0 gives no per-cell columns at all.
    return std::min<int>(image[reg::Design_Cell_Number], reg::kMaxCells);
}

QString LogHeaderLine(const MonitorImage& image) {
    // The header and the data lines both take N from LogCellCount of their image, so their
    // per-cell columns line up only while Design_Cell_Number stays the same.
    const int n = LogCellCount(image);
    QString line = QStringLiteral("Дата-Время") + LogSeparator;
    for (const LogColumn& c : kColumns)
        line += QLatin1String(c.mnemonic) + LogSeparator;
    // "U" and "T" are Latin letters, the rest Cyrillic.
    for (int k = 1; k <= n; ++k)
        line += QStringLiteral("Uэл.№") + QString::number(k) + LogSeparator;
    for (int k = 1; k <= n; ++k)
        line += QStringLiteral("Tэл.№") + QString::number(k) + LogSeparator;
    for (int k = 1; k <= n; ++k)
        line += QStringLiteral("Статус№") + QString::number(k) + LogSeparator;
    return line + QStringLiteral("\r\n");
}

QString LogRowLine(const MonitorImage& image, ValueMode mode, const QDateTime& time,
                   const LogTextFormat& format) {
    const int n = LogCellCount(image);
    QString line = LogStampText(time, format) + LogSeparator;
    for (const LogColumn& c : kColumns)
        line += ColumnText(c, image, mode, format.decimalSeparator) + LogSeparator;
    for (int k = 1; k <= n; ++k) {
        // Raw mode writes the word as it is. Converted mode divides it by 1000.0, so 3650 becomes
        // 3.65 before it is formatted.
        const std::uint16_t mv = image[static_cast<std::size_t>(reg::CellVoltageBase + k - 1)];
        line += (mode == ValueMode::Raw
                     ? IntegerText(mv)
                     : FormatGeneral(mv / 1000.0, kLogDigits, format.decimalSeparator)) +
                LogSeparator;
    }
    // Cell temperatures are reinterpreted as signed 16-bit in both modes, so the word 0xFFF6 is
    // written as -10.
    for (int k = 1; k <= n; ++k)
        line += IntegerText(static_cast<std::int16_t>(
                    image[static_cast<std::size_t>(reg::CellTemperatureBase + k - 1)])) +
                LogSeparator;
    for (int k = 1; k <= n; ++k)
        line += IntegerText(image[static_cast<std::size_t>(reg::CellStatusBase + k - 1)]) +
                LogSeparator;
    return line + QStringLiteral("\r\n");
}

QString LogErrorLine(const QDateTime& stamp, const QString& text, const LogTextFormat& format) {
    // No separator is put between the stamp and the text. The text brings its own leading blank.
    return LogStampText(stamp, format) + text + QStringLiteral("\r\n");
}

}  // namespace kelvra
