// The exporters' texts as pure functions of a unit's snapshot: the snapshot
// itself (values as the window converts them), the MQTT state message, the
// Home Assistant discovery configs and the Prometheus exposition.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "display/Tables.h"
#include "export/ExportTexts.h"
#include "registers/Flags.h"
#include "support/QtPrinters.h"
#include "export/ExportFixtures.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// A fixed time with milliseconds and a UTC suffix, so the state message's "time" field can be
// compared as exact text.
const QDateTime kTime = QDateTime::fromString(QStringLiteral("2026-12-12T10:20:30.456Z"),
                                              Qt::ISODateWithMs);

// Stores a 32-bit value in two registers, low word first. Example: 123456 is 0x0001E240, so reg
// gets 0xE240 and reg+1 gets 0x0001.
void Set32(MonitorImage& m, int reg, std::uint32_t v) {
    m[static_cast<std::size_t>(reg)] = static_cast<std::uint16_t>(v & 0xFFFF);
    m[static_cast<std::size_t>(reg) + 1] = static_cast<std::uint16_t>(v >> 16);
}

// A parse failure is reported together with the raw bytes, and the object is still returned; it is
// empty when the bytes are not a JSON object.
QJsonObject Json(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return doc.object();
}

// Looks a flag up by its lamp name. A missing name fails the test and reads as false, so a renamed
// flag cannot pass unnoticed.
bool Flag(const std::vector<std::pair<QString, bool>>& flags, const QString& name) {
    for (const auto& f : flags)
        if (f.first == name)
            return f.second;
    ADD_FAILURE() << "no flag " << name.toStdString();
    return false;
}

}  // namespace

// Hand-made register fixtures and the values the window shows for them.
TEST(UnitSnapshot, ConvertsAsTheWindowShows) {
    // Each case fills a zeroed monitor image and checks the snapshot made from it at address 7;
    // any register a case leaves alone stays zero.
    struct Case {
        const char* what;
        std::function<void(MonitorImage&)> fill;
        std::function<void(const UnitSnapshot&)> check;
    };
    const std::vector<Case> cases = {
        {"pack values",
         [](MonitorImage& m) {
             // 53125 mV gives 53.125 V. The current pair holds a two's-complement value, so -2000
             // reads back as -2.0 A, and power is 53.125 × -2.0 = -106.25 W. The leakage pair gets
             // a different value, so the check tells the two registers apart.
             Set32(m, reg::Pack_Voltage_Sum, 53125);
             Set32(m, reg::Pack_Current, static_cast<std::uint32_t>(-2000));
             Set32(m, reg::Pack_Current_Leakage, static_cast<std::uint32_t>(-1990));
             Set32(m, reg::Remaining_Pack_Capacity, 123456);  // 4 digits: 123.5
             m[reg::Absolute_State_of_Charge] = 87;
             m[reg::Relative_State_of_Charge] = 91;
             // The firmware word 2013 is shown as "2.013".
             Set32(m, reg::Firmware_Version, 2013);
         },
         [](const UnitSnapshot& s) {
             EXPECT_DOUBLE_EQ(s.voltage, 53.125);
             EXPECT_DOUBLE_EQ(s.current, -2.0);  // the base grid's pack current
             EXPECT_DOUBLE_EQ(s.power, -106.25);
             EXPECT_DOUBLE_EQ(s.charge, 123.5);
             EXPECT_DOUBLE_EQ(s.soc, 87);
             EXPECT_EQ(s.firmware, QStringLiteral("2.013"));
         }},
        {"power to six digits as the main page shows it",
         [](MonitorImage& m) {
             // 660.123 V × 12.345 A is 8149.218435 W, which the snapshot keeps as 8149.22, the six
             // digits the main page shows.
             Set32(m, reg::Pack_Voltage_Sum, 660123);
             Set32(m, reg::Pack_Current, 12345);
         },
         [](const UnitSnapshot& s) {
             EXPECT_DOUBLE_EQ(s.voltage, 660.123);
             EXPECT_DOUBLE_EQ(s.power, 8149.22);  // 8149.218435
         }},
        {"cells: one entry per cell, volts and signed degrees",
         [](MonitorImage& m) {
             // Only the first Design_Cell_Number registers are read, so the fourth voltage is
             // ignored. Voltages are millivolts over 1000, and they follow the window's text:
             // 65535 gives 65.54, not 65.535, and 1 gives 0.001. Temperatures are signed 16-bit,
             // so -12 stored as a word reads -12, and a cell left at zero reads 0.
             m[reg::Design_Cell_Number] = 3;
             m[reg::CellVoltageBase] = 3300;
             m[reg::CellVoltageBase + 1] = 65535;
             m[reg::CellVoltageBase + 2] = 1;
             m[reg::CellVoltageBase + 3] = 4000;  // beyond the cell count
             m[reg::CellTemperatureBase] = static_cast<std::uint16_t>(-12);
             m[reg::CellTemperatureBase + 2] = 45;
         },
         [](const UnitSnapshot& s) {
             EXPECT_EQ(s.cellVoltages, (std::vector<double>{3.3, 65.54, 0.001}));
             EXPECT_EQ(s.cellTemperatures, (std::vector<double>{-12, 0, 45}));
         }},
        {"design capacity as the main page shows it; both allowed with the lamps off",
         [](MonitorImage& m) {
             // 123456 in the design-capacity pair gives 123.5, the four digits the main page
             // shows.
             Set32(m, reg::Design_Capacity, 123456);  // 4 digits: 123.5
             // Every other lamp on.
             m[reg::Battery_Status] = static_cast<std::uint16_t>(~((1u << 11) | (1u << 14)));
         },
         [](const UnitSnapshot& s) {
             EXPECT_DOUBLE_EQ(s.capacity, 123.5);
             // Both are allowed although every status bit except 11 and 14 is set, so only those
             // two bits decide; the next two cases set each one alone.
             EXPECT_TRUE(s.chargeAllowed);
             EXPECT_TRUE(s.dischargeAllowed);
         }},
        {"charge forbidden by \"Запрет заряда (DOUT1)\"",
         [](MonitorImage& m) { m[reg::Battery_Status] = 1u << 14; },
         [](const UnitSnapshot& s) {
             // Bit 14 alone forbids charge and leaves discharge allowed.
             EXPECT_FALSE(s.chargeAllowed);
             EXPECT_TRUE(s.dischargeAllowed);
         }},
        {"discharge forbidden by \"Запрет разряда (DOUT2)\"",
         [](MonitorImage& m) { m[reg::Battery_Status] = 1u << 11; },
         [](const UnitSnapshot& s) {
             // Bit 11 alone forbids discharge and leaves charge allowed.
             EXPECT_TRUE(s.chargeAllowed);
             EXPECT_FALSE(s.dischargeAllowed);
         }},
        {"a cell count beyond 200 is 200 cells",
         [](MonitorImage& m) { m[reg::Design_Cell_Number] = 250; },
         [](const UnitSnapshot& s) {
             // A cell count of 250 is clamped to 200 for both lists.
             EXPECT_EQ(s.cellVoltages.size(), 200u);
             EXPECT_EQ(s.cellTemperatures.size(), 200u);
         }},
        {"no cells", [](MonitorImage&) {},
         [](const UnitSnapshot& s) { EXPECT_TRUE(s.cellVoltages.empty()); }},
        {"alarm lamps from Safety_Status, warnings from Safety_Alert",
         [](MonitorImage& m) {
             // 0x00010000 goes to the pair's high word, so it is bit 16 of Safety_Status;
             // Safety_Alert gets bit 12. Both lists hold 20 entries in bit order, named by
             // SafetyFlags' lamp labels, so alarm 16 and warning 12 are the only flags on.
             Set32(m, reg::Safety_Status, 0x00010000);
             Set32(m, reg::Safety_Alert, 1u << 12);
         },
         [](const UnitSnapshot& s) {
             ASSERT_EQ(s.alarms.size(), 20u);
             ASSERT_EQ(s.warnings.size(), 20u);
             for (std::size_t b = 0; b < 20; ++b) {
                 EXPECT_EQ(s.alarms[b].first, QString::fromUtf8(SafetyFlags[b].lampLabel));
                 EXPECT_EQ(s.alarms[b].second, b == 16) << b;
                 EXPECT_EQ(s.warnings[b].second, b == 12) << b;
             }
             // Looking the flags up by name confirms the mapping: alarm bit 16 is "OVCF" and
             // warning bit 12 is "OCC".
             EXPECT_TRUE(Flag(s.alarms, QStringLiteral("OVCF")));
             EXPECT_TRUE(Flag(s.warnings, QStringLiteral("OCC")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Value-initialised, so every register is zero, Design_Cell_Number included; that is why
        // cases that do not set it have no cells.
        RegisterImages::Snapshot images{};
        c.fill(images.monitor);
        // Address and time must pass through unchanged, which is checked for every case.
        const UnitSnapshot s = MakeUnitSnapshot(7, images, kTime);
        EXPECT_EQ(s.address, 7);
        EXPECT_EQ(s.time, kTime);
        c.check(s);
    }
}

// Every register value of a cell gives the number of the window's text.
TEST(UnitSnapshot, EveryCellRegisterValueAsTheWindowText) {
    // One cell, with all 65536 register values tried for both its voltage and its temperature. The
    // snapshot's numbers must equal the window's texts read back as doubles, so rounding and sign
    // handling cannot drift apart; ASSERT stops at the first mismatch instead of printing
    // thousands.
    RegisterImages::Snapshot images{};
    images.monitor[reg::Design_Cell_Number] = 1;
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        images.monitor[reg::CellVoltageBase] = static_cast<std::uint16_t>(v);
        images.monitor[reg::CellTemperatureBase] = static_cast<std::uint16_t>(v);
        const UnitSnapshot s = MakeUnitSnapshot(1, images, kTime);
        ASSERT_EQ(s.cellVoltages[0],
                  CellVoltageText(images.monitor, 1, ValueMode::Converted, QLatin1Char('.'))
                      .toDouble())
            << v;
        ASSERT_EQ(s.cellTemperatures[0], CellTemperatureText(images.monitor, 1).toDouble()) << v;
    }
}

// Simulated units of 16, 24 and 200 cells: each value equals its register
// converted, and the window's grids show the same numbers.
TEST(UnitSnapshot, SimulatedUnitsMatchTheirRegisters) {
    // Address 5 has 200 cells, the largest count kept. Each unit runs 30 simulated seconds, so its
    // values are no longer the start values.
    for (const auto& [address, cells] : {std::pair{1, 16}, std::pair{2, 24}, std::pair{5, 200}}) {
        SCOPED_TRACE(cells);
        const sim::SimulatedUnit unit = RunUnit(address, cells, std::chrono::seconds(30));
        const MonitorImage& m = unit.monitor();
        const Words w(m);
        const UnitSnapshot s = SnapshotOf(unit, kTime);
        EXPECT_EQ(s.address, address);
        EXPECT_DOUBLE_EQ(s.voltage, w.pair(reg::Pack_Voltage_Sum) / 1000.0);
        // The current pair is read as signed 32-bit, so a negative current keeps its sign.
        EXPECT_DOUBLE_EQ(s.current,
                         static_cast<std::int32_t>(w.pair(reg::Pack_Current)) / 1000.0);
        EXPECT_DOUBLE_EQ(s.soc, m[reg::Absolute_State_of_Charge]);
        ASSERT_EQ(s.cellVoltages.size(), static_cast<std::size_t>(cells));
        ASSERT_EQ(s.cellTemperatures.size(), static_cast<std::size_t>(cells));
        // Column 1 of each row in the info cell table holds the voltage text; equality with the
        // snapshot ties the exporter to the window's numbers.
        const CellTable table = InfoCellValues(m, ValueMode::Converted, QLatin1Char('.'));
        for (int k = 1; k <= cells; ++k) {
            EXPECT_DOUBLE_EQ(s.cellVoltages[k - 1], m[reg::CellVoltageBase + k - 1] / 1000.0);
            EXPECT_DOUBLE_EQ(s.cellTemperatures[k - 1],
                             static_cast<std::int16_t>(m[reg::CellTemperatureBase + k - 1]));
            EXPECT_EQ(table.rows[k - 1][1].toDouble(), s.cellVoltages[k - 1]);
        }
        // Entries 3 and 17 of the base values are compared with firmware and charge, and power
        // with the main indicators' text.
        const auto base = InfoBaseValues(m, ValueMode::Converted, QLatin1Char('.'));
        EXPECT_EQ(s.firmware, base[3].value);
        EXPECT_EQ(s.firmware, QStringLiteral("2.013"));
        EXPECT_EQ(s.charge, base[17].value.toDouble());
        EXPECT_EQ(s.power, BuildMainIndicators(m, QLatin1Char('.')).power.toDouble());
    }
}

// Alarm 4 and warning 0 are switched on by hand, so the JSON carries one true flag of each kind.
TEST(StateJson, CarriesEveryValueOfTheSnapshot) {
    const sim::SimulatedUnit unit = RunUnit(3, 24, std::chrono::seconds(10));
    UnitSnapshot s = SnapshotOf(unit, kTime);
    s.alarms[4].second = true;
    s.warnings[0].second = true;
    const QJsonObject o = Json(StateJson(s));
    const QStringList keys{"address", "alarms", "cell_temperatures", "cell_voltages", "charge",
                           "current", "firmware", "power", "soc", "time", "voltage", "warnings"};
    // QJsonObject returns its keys sorted, so this alphabetical list also proves that no key is
    // missing or extra.
    EXPECT_EQ(o.keys(), keys);
    EXPECT_EQ(o.value("time").toString(), QStringLiteral("2026-12-12T10:20:30.456Z"));
    EXPECT_EQ(o.value("address").toInt(), 3);
    EXPECT_EQ(o.value("voltage").toDouble(), s.voltage);
    EXPECT_EQ(o.value("current").toDouble(), s.current);
    EXPECT_EQ(o.value("power").toDouble(), s.power);
    EXPECT_EQ(o.value("soc").toDouble(), s.soc);
    EXPECT_EQ(o.value("charge").toDouble(), s.charge);
    EXPECT_EQ(o.value("firmware").toString(), QStringLiteral("2.013"));
    const QJsonArray volts = o.value("cell_voltages").toArray();
    const QJsonArray temps = o.value("cell_temperatures").toArray();
    ASSERT_EQ(volts.size(), 24);
    ASSERT_EQ(temps.size(), 24);
    for (int k = 0; k < 24; ++k) {
        EXPECT_EQ(volts[k].toDouble(), s.cellVoltages[k]);
        EXPECT_EQ(temps[k].toDouble(), s.cellTemperatures[k]);
    }
    const QJsonObject alarms = o.value("alarms").toObject();
    const QJsonObject warnings = o.value("warnings").toObject();
    EXPECT_EQ(alarms.size(), 20);
    EXPECT_EQ(warnings.size(), 20);
    // Alarm 4 is "COT" and warning 0 is "COV"; alarm "COV" stays false, so alarms and warnings are
    // separate objects with the same names.
    EXPECT_TRUE(alarms.value("COT").toBool());
    EXPECT_FALSE(alarms.value("COV").toBool());
    EXPECT_TRUE(warnings.value("COV").toBool());
    // The numbers are written as the shortest text that reads back: a cell of
    // 3.3 V is "3.3", not 3.2999999999999998.
    const QByteArray text = StateJson(s);
    // A run of nines would mean a number was written at full precision instead of as its shortest
    // round-trip text.
    EXPECT_FALSE(text.contains("99999999")) << text.constData();
}

TEST(StateJson, TimeCarriesItsOffset) {
    // 12:00:00.005 at UTC+3 keeps both its milliseconds and its offset in the text; an invalid
    // QDateTime gives an empty string.
    const QDateTime local(QDate(2026, 6, 1), QTime(12, 0, 0, 5), Qt::OffsetFromUTC, 3 * 3600);
    EXPECT_EQ(DataTimeText(local), QStringLiteral("2026-06-01T12:00:00.005+03:00"));
    EXPECT_EQ(DataTimeText(QDateTime()), QString());
}

TEST(Discovery, EveryEntityOfAUnitOnceWithItsFields) {
    // A period of 2.5 s gives expire_after 3 × 2.5 = 7.5, rounded up to 8. The MQTT prefix, with
    // its slash made an underscore, starts every unique id and the device identifier.
    DiscoverySettings settings;
    settings.discoveryPrefix = QStringLiteral("ha");
    settings.mqttPrefix = QStringLiteral("site/kelvra");
    settings.periodSeconds = 2.5;
    for (int cells : {16, 24, 200}) {
        SCOPED_TRACE(cells);
        const UnitSnapshot s = SnapshotOf(RunUnit(9, cells, std::chrono::seconds(5)), kTime);
        const std::vector<Publication> configs = DiscoveryConfigs(s, settings);
        // Five unit-level entities, a voltage and a temperature sensor per cell, and 40 binary
        // sensors for the flags. For 16 cells that is 5 + 32 + 40 = 77 configs; for 200 cells it
        // is 445.
        ASSERT_EQ(configs.size(), static_cast<std::size_t>(5 + 2 * cells + 40));
        QSet<QString> ids, topics, templates;
        int voltageCells = 0, temperatureCells = 0, binaries = 0;
        for (const Publication& p : configs) {
            const QJsonObject o = Json(p.payload);
            const QString id = o.value("unique_id").toString();
            ids.insert(id);
            topics.insert(p.topic);
            templates.insert(o.value("value_template").toString());
            // The prefix, made an id, is part of the identity.
            EXPECT_TRUE(id.startsWith(QStringLiteral("site_kelvra_9_"))) << id.toStdString();
            EXPECT_FALSE(o.contains("object_id"));
            // default_entity_id is the component from the topic's second segment (such as
            // "sensor"), a dot and the unique id; object_id must not appear at all.
            EXPECT_EQ(o.value("default_entity_id").toString(),
                      p.topic.section(QLatin1Char('/'), 1, 1) + QLatin1Char('.') + id);
            EXPECT_EQ(o.value("state_topic").toString(), QStringLiteral("site/kelvra/9/state"));
            EXPECT_EQ(o.value("expire_after").toInt(), 8);  // three periods, rounded up
            EXPECT_EQ(o.value("availability_mode").toString(), QStringLiteral("all"));
            const QJsonArray availability = o.value("availability").toArray();
            ASSERT_EQ(availability.size(), 2);
            EXPECT_EQ(availability[0].toObject().value("topic").toString(),
                      QStringLiteral("site/kelvra/9/status"));
            EXPECT_EQ(availability[1].toObject().value("topic").toString(),
                      QStringLiteral("site/kelvra/gateway/status"));
            const QJsonObject device = o.value("device").toObject();
            EXPECT_EQ(device.value("identifiers").toArray(), QJsonArray{"site_kelvra_9"});
            EXPECT_EQ(device.value("name").toString(), QStringLiteral("Battery 9"));
            EXPECT_EQ(device.value("sw_version").toString(), QStringLiteral("2.013"));
            EXPECT_FALSE(device.value("name").toString().isEmpty());
            EXPECT_FALSE(device.value("model").toString().isEmpty());
            // Every entity has a device class except those whose id ends in "charge".
            EXPECT_FALSE(o.value("device_class").toString().isEmpty() &&
                         !id.endsWith(QStringLiteral("charge")));
            // Binary sensors are problem indicators with no unit and no state class; every other
            // config must be a sensor with a unit and a measurement state class.
            if (p.topic.startsWith(QStringLiteral("ha/binary_sensor/site_kelvra_9/"))) {
                ++binaries;
                EXPECT_FALSE(o.contains("unit_of_measurement"));
                EXPECT_FALSE(o.contains("state_class"));
                EXPECT_EQ(o.value("device_class").toString(), QStringLiteral("problem"));
            } else {
                ASSERT_TRUE(p.topic.startsWith(QStringLiteral("ha/sensor/site_kelvra_9/")));
                EXPECT_EQ(o.value("state_class").toString(), QStringLiteral("measurement"));
                EXPECT_FALSE(o.value("unit_of_measurement").toString().isEmpty());
            }
            EXPECT_TRUE(p.topic.endsWith(QStringLiteral("/config")));
            // Cell voltage ids contain "cell_" and end in "_voltage", which leaves out the pack
            // voltage. Every id ending in "_temperature" is counted as a cell, so no unit-level
            // entity may use that ending.
            if (id.endsWith(QStringLiteral("_voltage")) && id.contains(QStringLiteral("cell_"))) {
                ++voltageCells;
                EXPECT_EQ(o.value("unit_of_measurement").toString(), QStringLiteral("V"));
            }
            if (id.endsWith(QStringLiteral("_temperature"))) {
                ++temperatureCells;
                EXPECT_EQ(o.value("unit_of_measurement").toString(), QStringLiteral("°C"));
                EXPECT_EQ(o.value("device_class").toString(), QStringLiteral("temperature"));
            }
        }
        // Sets as large as the config list prove that every id, topic and template is unique.
        EXPECT_EQ(ids.size(), static_cast<int>(configs.size()));
        EXPECT_EQ(topics.size(), static_cast<int>(configs.size()));
        EXPECT_EQ(templates.size(), static_cast<int>(configs.size()));
        EXPECT_EQ(voltageCells, cells);
        EXPECT_EQ(temperatureCells, cells);
        EXPECT_EQ(binaries, 40);
        // The last cell is announced and the one after it is not.
        const QString last = QStringLiteral("{{ value_json.cell_voltages[%1] }}").arg(cells - 1);
        const QString beyond = QStringLiteral("{{ value_json.cell_voltages[%1] }}").arg(cells);
        EXPECT_TRUE(templates.contains(last));
        EXPECT_FALSE(templates.contains(beyond));
        EXPECT_TRUE(templates.contains(
            QStringLiteral("{{ 'ON' if value_json.alarms.COV else 'OFF' }}")));
        EXPECT_TRUE(templates.contains(
            QStringLiteral("{{ 'ON' if value_json.warnings.DCNT else 'OFF' }}")));
    }
}

TEST(Discovery, RemovalsAreEmptyConfigsOfTheCellsGone) {
    // Unit 4 shrinking to 16 cells: cells 17 to 24 are gone, two configs each, 8 × 2 = 16, from
    // cell 17's voltage to cell 24's temperature, with the default settings' prefixes. An empty
    // payload removes a config. A first cell past the last gives no removals.
    const std::vector<Publication> removals = DiscoveryRemovals(4, 17, 24, DiscoverySettings{});
    ASSERT_EQ(removals.size(), 16u);
    EXPECT_EQ(removals.front().topic,
              QStringLiteral("homeassistant/sensor/kelvra_4/cell_17_voltage/config"));
    EXPECT_EQ(removals.back().topic,
              QStringLiteral("homeassistant/sensor/kelvra_4/cell_24_temperature/config"));
    for (const Publication& p : removals)
        EXPECT_TRUE(p.payload.isEmpty());
    EXPECT_TRUE(DiscoveryRemovals(4, 25, 24, DiscoverySettings{}).empty());
}

TEST(MetricsText, FreshUnitsWithValuesStaleUnitsWithoutGauges) {
    // Alarm 0 ("COV", per the lines below) is on for the fresh unit. Three units: one up with data
    // and answers, one down with old data, and one that never answered.
    UnitSnapshot fresh = SnapshotOf(RunUnit(1, 16, std::chrono::seconds(5)), kTime);
    fresh.alarms[0].second = true;
    UnitSnapshot old = SnapshotOf(RunUnit(2, 24, std::chrono::seconds(5)), kTime);
    std::vector<UnitMetrics> units(3);
    units[0].address = 1;
    units[0].up = true;
    units[0].data = fresh;
    units[0].ageSeconds = 0.5;
    units[0].answers = {{QStringLiteral("accepted"), 120}, {QStringLiteral("crc_error"), 2}};
    units[1].address = 2;
    units[1].up = false;
    units[1].data = old;
    units[1].ageSeconds = 30;
    // Every field but the address keeps its default: not up, no data, no answers.
    units[2].address = 5;  // never answered
    const QString text = QString::fromUtf8(MetricsText(units));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    const QStringList families{
        "kelvra_up",           "kelvra_data_age_seconds",        "kelvra_pack_voltage_volts",
        "kelvra_pack_current_amperes", "kelvra_pack_power_watts", "kelvra_state_of_charge_percent",
        "kelvra_cell_voltage_volts",   "kelvra_cell_temperature_celsius", "kelvra_alarm"};
    // Each family has a gauge TYPE line and exactly one HELP line, written once for all units;
    // poll answers are a counter.
    for (const QString& f : families) {
        EXPECT_TRUE(lines.contains(QStringLiteral("# TYPE %1 gauge").arg(f))) << f.toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("# HELP %1 ").arg(f)).size(), 1) << f.toStdString();
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("# TYPE kelvra_poll_answers_total counter")));

    struct Expect {
        QString line;
        bool present;
    };
    // Expected numbers use the same shortest formatting, so 0.5 and 30 have no trailing zeros. A
    // result that was never counted still appears as 0 ("no_answer"), and the unit that never
    // answered reports 0 accepted.
    const std::vector<Expect> table = {
        {"kelvra_up{address=\"1\"} 1", true},
        {"kelvra_up{address=\"2\"} 0", true},
        {"kelvra_up{address=\"5\"} 0", true},
        {"kelvra_data_age_seconds{address=\"1\"} 0.5", true},
        {"kelvra_data_age_seconds{address=\"2\"} 30", true},
        {QStringLiteral("kelvra_pack_voltage_volts{address=\"1\"} %1")
             .arg(QString::number(fresh.voltage, 'g', QLocale::FloatingPointShortest)),
         true},
        {QStringLiteral("kelvra_cell_voltage_volts{address=\"1\",cell=\"16\"} %1")
             .arg(QString::number(fresh.cellVoltages[15], 'g', QLocale::FloatingPointShortest)),
         true},
        {QStringLiteral("kelvra_cell_temperature_celsius{address=\"1\",cell=\"1\"} %1")
             .arg(fresh.cellTemperatures[0]),
         true},
        {"kelvra_alarm{address=\"1\",name=\"COV\",level=\"alarm\"} 1", true},
        {"kelvra_alarm{address=\"1\",name=\"COV\",level=\"warning\"} 0", true},
        {"kelvra_poll_answers_total{address=\"1\",result=\"accepted\"} 120", true},
        {"kelvra_poll_answers_total{address=\"1\",result=\"crc_error\"} 2", true},
        {"kelvra_poll_answers_total{address=\"1\",result=\"no_answer\"} 0", true},
        {"kelvra_poll_answers_total{address=\"5\",result=\"accepted\"} 0", true},
    };
    for (const Expect& e : table)
        EXPECT_EQ(lines.contains(e.line), e.present) << e.line.toStdString();
    // Unit 1 has 16 cells and gets exactly 16 cell voltage series.
    EXPECT_EQ(lines.filter(QStringLiteral("kelvra_cell_voltage_volts{address=\"1\",")).size(), 16);
    // Nothing but kelvra_up and the age and answer counters of a stale unit.
    for (const QString& l : lines) {
        // The unit that is down keeps its up, age and answer series but no value gauges, even
        // though its snapshot is filled.
        if (l.startsWith(QLatin1Char('#')) || !l.contains(QStringLiteral("address=\"2\"")))
            continue;
        EXPECT_TRUE(l.startsWith(QStringLiteral("kelvra_up{")) ||
                    l.startsWith(QStringLiteral("kelvra_data_age_seconds{")) ||
                    l.startsWith(QStringLiteral("kelvra_poll_answers_total{")))
            << l.toStdString();
    }
    // The exposition must end with a newline.
    EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
}
