// poll --bank against kelvra-sim with three units of 16, 24 and 200 cells,
// of unequal capacities, one of them forbidding charge: each cycle's bank
// record is the bank of the same cycle's unit records, worked out here from
// the records' own tables.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <cmath>
#include <csignal>
#include <map>
#include <optional>
#include <thread>

#include "registers/Flags.h"
#include "support/CliProcess.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// kelvra-sim playing units 1, 2 and 3 on one pseudo-terminal, its battery
// models running (a fault set in a unit takes effect).
class SimLineProcess {
public:
    // The first line the simulator prints is taken as the path of its pseudo-terminal. If it does
    // not start or prints nothing within 5 s, path_ stays empty, and each test asserts on that
    // before using it.
    SimLineProcess() {
        process_.start(QStringLiteral(KELVRA_SIM_PATH),
                       {QStringLiteral("--address"), QStringLiteral("1,2,3"),
                        QStringLiteral("--cells"), QStringLiteral("16,24,200")});
        if (process_.waitForStarted() && process_.waitForReadyRead(5000))
            path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~SimLineProcess() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(5000);
    }
    const QString& path() const { return path_; }

private:
    QProcess process_;
    QString path_;
};

double Number(QString text) {
    // Record values may use a decimal comma, so it becomes a point before parsing; text that does
    // not parse gives 0.
    return text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
}

double Round(double v, double unit) {
    // Rounds to a multiple of unit: Round(12.34567, 0.001) gives 12.346, the same rounding the
    // bank record's values are checked against.
    return std::round(v / unit) * unit;
}

// What a unit record's tables say, as the bank needs it.
struct UnitRecord {
    int address = 0;
    double voltage = 0, current = 0, soc = 0, capacity = 0, charge = 0;
    unsigned status = 0;  // Battery_Status
    // One entry per cell row, in row order, so cell k sits at index k - 1.
    std::vector<double> cellVoltages, cellTemperatures;
    QStringList alarms, warnings;  // lamp labels
};

UnitRecord ReadRecord(const QJsonObject& o) {
    UnitRecord r;
    r.address = o.value(QStringLiteral("address")).toInt();
    // Maps the name in column 1 of each INFOBASE row to the text in column 2; a missing name reads
    // as empty text, so its number comes out 0.
    std::map<QString, QString> base;
    for (const QJsonValue& row : o.value(QStringLiteral("StringGrid_INFOBASE_")).toArray()) {
        const QJsonArray cells = row.toArray();
        base[cells[1].toString()] = cells[2].toString();
    }
    r.voltage = Number(base[QStringLiteral("Pack_Voltage_Sum")]);
    r.current = Number(base[QStringLiteral("Pack_Current")]);
    r.soc = Number(base[QStringLiteral("Absolute_State_of_Charge")]);
    r.capacity = Number(base[QStringLiteral("Design_Capacity")]);
    r.charge = Number(base[QStringLiteral("Remaining_Pack_Capacity")]);
    r.status = base[QStringLiteral("Battery_Status")].toUInt();
    const QJsonArray cells = o.value(QStringLiteral("StringGrid_INFOCELL_")).toArray();
    // Row 0 of the cell grid is skipped; each later row has the voltage in column 1 and the
    // temperature in column 2.
    for (qsizetype i = 1; i < cells.size(); ++i) {
        const QJsonArray row = cells[i].toArray();
        r.cellVoltages.push_back(Number(row[1].toString()));
        r.cellTemperatures.push_back(Number(row[2].toString()));
    }
    for (const QJsonValue& row : o.value(QStringLiteral("StringGrid_INFOALARM_")).toArray()) {
        const QJsonArray f = row.toArray();
        // A row counts only if its mnemonic matches a SafetyFlags entry. A "1" in column 2 adds
        // the flag's lamp label as a warning, and a "1" in column 3 adds it as an alarm.
        for (const SafetyFlag& flag : SafetyFlags) {
            if (f[1].toString() != QLatin1String(flag.mnemonic))
                continue;
            if (f[2].toString() == QLatin1String("1"))
                r.warnings << QString::fromUtf8(flag.lampLabel);
            if (f[3].toString() == QLatin1String("1"))
                r.alarms << QString::fromUtf8(flag.lampLabel);
        }
    }
    return r;
}

// The extreme cell of the records: {value, unit, cell}, the first one found
// on a tie.
QJsonObject Extreme(const std::vector<UnitRecord>& units, bool voltages, bool highest) {
    std::optional<QJsonObject> best;
    double bestValue = 0;
    for (const UnitRecord& u : units) {
        const std::vector<double>& values = voltages ? u.cellVoltages : u.cellTemperatures;
        for (std::size_t k = 0; k < values.size(); ++k) {
            // The comparison is strict, so an equal value later does not replace the first one
            // found. The first value always sets best, and cell numbers are 1-based.
            if (best && !(highest ? values[k] > bestValue : values[k] < bestValue))
                continue;
            bestValue = values[k];
            best = QJsonObject{
                {voltages ? QStringLiteral("voltage") : QStringLiteral("temperature"), values[k]},
                {QStringLiteral("unit"), u.address},
                {QStringLiteral("cell"), static_cast<int>(k) + 1}};
        }
    }
    // With no cells at all the result is an empty object.
    return best.value_or(QJsonObject());
}

QJsonArray Flags(const std::vector<UnitRecord>& units, bool alarms) {
    // Entries come in unit order, then in the order of each unit's labels, so the bank's lists
    // must keep the same order.
    QJsonArray a;
    for (const UnitRecord& u : units)
        for (const QString& name : alarms ? u.alarms : u.warnings)
            a.append(
                QJsonObject{{QStringLiteral("unit"), u.address}, {QStringLiteral("name"), name}});
    return a;
}

// Compares the bank record with the bank of the unit records, worked out
// here; `expected` is the number of units asked.
void ExpectBankOf(const QJsonObject& bank, const std::vector<UnitRecord>& units, bool parallel,
                  int expected) {
    double voltage = 0, current = 0, capacity = 0, charge = 0, weighted = 0;
    // The starting minima and maxima are beyond any real value, so the first unit always replaces
    // them.
    double vLow = 1e9, vHigh = -1e9, leastSoc = 1e9, leastCapacity = 1e9, leastCharge = 1e9;
    bool chargeAllowed = true, dischargeAllowed = true;
    int cells = 0;
    for (const UnitRecord& u : units) {
        voltage += u.voltage;
        current += u.current;
        capacity += u.capacity;
        charge += u.charge;
        weighted += u.soc * u.capacity;
        vLow = std::min(vLow, u.voltage);
        vHigh = std::max(vHigh, u.voltage);
        leastSoc = std::min(leastSoc, u.soc);
        leastCapacity = std::min(leastCapacity, u.capacity);
        leastCharge = std::min(leastCharge, u.charge);
        // "Запрет заряда (DOUT1)" is bit 14, "Запрет разряда (DOUT2)" bit 11.
        chargeAllowed = chargeAllowed && !(u.status & (1u << 14));
        dischargeAllowed = dischargeAllowed && !(u.status & (1u << 11));
        cells += static_cast<int>(u.cellVoltages.size());
    }
    const double n = static_cast<double>(units.size());
    auto number = [&](const char* key) { return bank.value(QLatin1String(key)).toDouble(); };
    if (parallel) {
        // Parallel: the voltage is the mean, and current, capacity and charge are sums. The state
        // of charge is weighted by capacity, e.g. 80, 40 and 60 % over 100, 250 and 100 A·h give
        // 24000 / 450 = 53.33, checked as 53.3.
        EXPECT_DOUBLE_EQ(number("voltage"), Round(voltage / n, 0.001));
        EXPECT_DOUBLE_EQ(number("current"), Round(current, 0.001));
        EXPECT_DOUBLE_EQ(number("capacity"), Round(capacity, 0.001));
        EXPECT_DOUBLE_EQ(number("charge"), Round(charge, 0.001));
        EXPECT_DOUBLE_EQ(number("soc"), Round(weighted / capacity, 0.1));
    } else {
        // Series: the voltage is the sum and the current the mean. Capacity, charge and state of
        // charge are the least of the units, compared unrounded.
        EXPECT_DOUBLE_EQ(number("voltage"), Round(voltage, 0.001));
        EXPECT_DOUBLE_EQ(number("current"), Round(current / n, 0.001));
        EXPECT_DOUBLE_EQ(number("capacity"), leastCapacity);
        EXPECT_DOUBLE_EQ(number("charge"), leastCharge);
        EXPECT_DOUBLE_EQ(number("soc"), leastSoc);
    }
    EXPECT_DOUBLE_EQ(number("voltage_spread"), Round(vHigh - vLow, 0.001));
    // units_present counts the records that arrived, and units_expected the addresses asked.
    EXPECT_EQ(bank.value(QStringLiteral("units_present")).toInt(), static_cast<int>(units.size()));
    EXPECT_EQ(bank.value(QStringLiteral("units_expected")).toInt(), expected);
    EXPECT_EQ(bank.value(QStringLiteral("cells")).toInt(), cells);
    const QJsonObject cellMin = Extreme(units, true, false);
    const QJsonObject cellMax = Extreme(units, true, true);
    EXPECT_EQ(bank.value(QStringLiteral("cell_min")).toObject(), cellMin);
    EXPECT_EQ(bank.value(QStringLiteral("cell_max")).toObject(), cellMax);
    EXPECT_EQ(bank.value(QStringLiteral("temp_min")).toObject(), Extreme(units, false, false));
    EXPECT_EQ(bank.value(QStringLiteral("temp_max")).toObject(), Extreme(units, false, true));
    EXPECT_DOUBLE_EQ(number("cell_spread"),
                     Round(cellMax.value(QStringLiteral("voltage")).toDouble() -
                               cellMin.value(QStringLiteral("voltage")).toDouble(),
                           0.001));
    EXPECT_EQ(bank.value(QStringLiteral("charge_allowed")).toBool(), chargeAllowed);
    EXPECT_EQ(bank.value(QStringLiteral("discharge_allowed")).toBool(), dischargeAllowed);
    EXPECT_EQ(bank.value(QStringLiteral("alarms")).toArray(), Flags(units, true));
    EXPECT_EQ(bank.value(QStringLiteral("warnings")).toArray(), Flags(units, false));
    // Only the presence of a time is checked, since its value differs on every run.
    EXPECT_FALSE(bank.value(QStringLiteral("time")).toString().isEmpty());
}

// The records of a poll --json --bank: each cycle's unit records, then its
// bank record.
struct Cycle {
    std::vector<UnitRecord> units;
    QJsonObject bank;
};

std::vector<Cycle> Cycles(const QString& out) {
    std::vector<Cycle> cycles;
    Cycle current;
    // Each output line is one JSON object. A line holding "bank" closes the cycle with the unit
    // records gathered before it, and unit records after the last bank line are dropped. A line
    // that is not JSON parses as an empty object and counts as a unit with all zeros.
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.contains(QStringLiteral("bank"))) {
            current.bank = o.value(QStringLiteral("bank")).toObject();
            cycles.push_back(std::move(current));
            current = Cycle();
        } else {
            current.units.push_back(ReadRecord(o));
        }
    }
    return cycles;
}

TEST(KelvraCliBank, EachCyclesBankIsTheBankOfItsUnitRecords) {
    SimLineProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    auto write = [&](int address, int start, const QStringList& values) {
        // Runs the CLI's write command on one unit, starting at a register; the values follow
        // "--".
        const CliRun run = RunCli(QStringList{QStringLiteral("write"), QStringLiteral("--port"),
                                              sim.path(), QStringLiteral("--address"),
                                              QString::number(address), QStringLiteral("--start"),
                                              QString::number(start), QStringLiteral("--")} +
                                  values);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    };
    // Unit 2 of 250 A·h beside two of 100; unit 3's cell over-voltage limit
    // at 1 V, so that it raises the alarm and forbids charging.
    write(2, 0, {QStringLiteral("53392"), QStringLiteral("3")});
    write(3, 0x7000, {QStringLiteral("1000"), QStringLiteral("900"), QStringLiteral("0")});
    // Waits before polling, so the simulator's models have taken up the new settings when the
    // records are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const CliRun run = RunCli(
        {QStringLiteral("poll"), QStringLiteral("--port"), sim.path(), QStringLiteral("--address"),
         QStringLiteral("1,2,3"), QStringLiteral("--bank"), QStringLiteral("parallel"),
         QStringLiteral("--cycles"), QStringLiteral("2"), QStringLiteral("--period"),
         QStringLiteral("0.5"), QStringLiteral("--json"), QStringLiteral("--mnemonic")},
        40000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const std::vector<Cycle> cycles = Cycles(run.out);
    ASSERT_EQ(cycles.size(), 2u) << run.out.toStdString();
    // Both cycles must hold all three unit records, and each bank must agree with those same
    // records.
    for (const Cycle& c : cycles) {
        ASSERT_EQ(c.units.size(), 3u);
        ExpectBankOf(c.bank, c.units, true, 3);
    }
    // The fault shows through: not the plain mean of the states of charge,
    // and unit 3 forbids charging.
    const QJsonObject& bank = cycles.back().bank;
    // 450 A·h is the sum of 100 + 250 + 100; 240 cells below is the sum of 16 + 24 + 200.
    EXPECT_DOUBLE_EQ(bank.value(QStringLiteral("capacity")).toDouble(), 450);
    EXPECT_FALSE(bank.value(QStringLiteral("charge_allowed")).toBool());
    EXPECT_TRUE(bank.value(QStringLiteral("alarms"))
                    .toArray()
                    .contains(QJsonObject{{QStringLiteral("unit"), 3},
                                          {QStringLiteral("name"), QStringLiteral("COV")}}));
    EXPECT_EQ(bank.value(QStringLiteral("cells")).toInt(), 240);

    // In series, with a fourth address nothing answers: the bank of the
    // three present, 3 of 4.
    const CliRun series =
        RunCli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
                QStringLiteral("--address"), QStringLiteral("1,2,3,4"), QStringLiteral("--bank"),
                QStringLiteral("series"), QStringLiteral("--once"), QStringLiteral("--json"),
                QStringLiteral("--mnemonic"), QStringLiteral("--fast")},
               40000);
    // A silent unit makes the run end with exit code 1, yet the three units present still get
    // records and a bank record.
    EXPECT_EQ(series.exitCode, 1) << "unit 4 is silent";
    const std::vector<Cycle> once = Cycles(series.out);
    ASSERT_EQ(once.size(), 1u) << series.out.toStdString();
    ASSERT_EQ(once[0].units.size(), 3u);
    ExpectBankOf(once[0].bank, once[0].units, false, 4);
    // The bank names the silent address in units_absent.
    EXPECT_EQ(once[0].bank.value(QStringLiteral("units_absent")).toArray(), QJsonArray{4});
}

// The text tables: "## bank" after the units' tables, once a cycle.
TEST(KelvraCliBank, TextTableFollowsTheUnitsTables) {
    SimLineProcess sim;
    ASSERT_FALSE(sim.path().isEmpty());
    const CliRun run =
        RunCli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
                QStringLiteral("--address"), QStringLiteral("1,2,3"), QStringLiteral("--bank"),
                QStringLiteral("parallel"), QStringLiteral("--once")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // The bank heading must come after the last unit's heading, and the units line is
    // tab-separated as "units\t3 of 3".
    const qsizetype bank = lines.indexOf(QStringLiteral("## bank"));
    ASSERT_GE(bank, 0) << run.out.toStdString();
    EXPECT_GT(bank, lines.indexOf(QStringLiteral("## address 3")));
    EXPECT_TRUE(lines.contains(QStringLiteral("units\t3 of 3"))) << run.out.toStdString();
    bool cellMin = false;
    // Scans from the bank heading to the end for a cell_min line: a value with a decimal point or
    // comma, then "V", a unit from 1 to 3 and a cell number.
    for (qsizetype i = bank; i < lines.size(); ++i)
        cellMin =
            cellMin ||
            QRegularExpression(QStringLiteral("^cell_min\t\\d+[.,]\\d+ V, unit [123], cell \\d+$"))
                .match(lines[i])
                .hasMatch();
    EXPECT_TRUE(cellMin) << run.out.toStdString();

    // A way of joining that is not one is a usage error.
    const CliRun wrong =
        RunCli({QStringLiteral("poll"), QStringLiteral("--port"), sim.path(),
                QStringLiteral("--address"), QStringLiteral("1,2,3"), QStringLiteral("--bank"),
                QStringLiteral("mixed"), QStringLiteral("--once")});
    // An unknown way of joining ends with exit code 2, and the error text must name the --bank
    // option.
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("--bank"))) << wrong.err.toStdString();
}

}  // namespace
}  // namespace kelvra
