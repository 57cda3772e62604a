// kelvra-cli's monitoring commands: the ports, the poll with its tables, and
// raw register reads and writes.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <chrono>
#include <map>
#include <thread>

#include "bank/Bank.h"
#include "cli/CliCommon.h"
#include "cli/UnitLine.h"
#include "display/Tables.h"
#include "link/ConnectionOptions.h"
#include "link/SerialLink.h"
#include "link/Transactions.h"
#include "platform/ExamplePort.h"
#include "platform/PortLabel.h"
#include "registers/FormatGeneral.h"

namespace kelvra::cli {

using namespace std::chrono_literals;

namespace {

// Follows a value of the text tables that is not from this cycle.
const QString kOldMark = QStringLiteral("*");

// Each port on a line of its own: its name first (what --port takes), then
// what the system says of the device and its maker, so that the converter is
// told from the other ports.
int Ports() {
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        Out(PortLabel(info.portName(), info.description(), info.manufacturer()));
    return kOk;
}

// One cycle's tables of the unit at `address`. In JSON, `good` says whether
// every block of this cycle was accepted, and `dataTime` is when the last
// such cycle ended (null while there was none): a block that failed keeps its
// older words in the tables. With several units, the tables of each begin
// with a line "## address N".
//
// A value whose block was not accepted in this cycle is followed by "*" in
// the text tables (its words are from an earlier cycle), and a value never
// read at all is left empty, in the text and in JSON alike, rather than shown
// as the zero the images start with. The first marked cycle explains the mark
// on standard error.
void PrintCycle(const RegisterImages& images, const PollSequence& sequence,
                const QList<Grid>& grids, NameMode names, ValueMode mode, bool json,
                const QDateTime& dataTime, bool good, int address, bool several) {
    const RegisterImages::Snapshot s = images.Take();
    const Images view{s.monitor, s.rs, s.charge, s.alarm, s.journal};
    const QChar separator = LocaleDecimalSeparator();
    QJsonObject object;
    if (json)
        object.insert(QStringLiteral("address"), address);
    else if (several)
        Out(QStringLiteral("## address %1").arg(address));
    for (Grid grid : grids) {
        const auto rows = AgedGridTexts(
            grid, view, names, mode, separator,
            [&](RegisterImages::Area area, std::size_t word) { return sequence.AgeOf(area, word); },
            json ? QString() : kOldMark);
        const QString name = QString::fromLatin1(LayoutOf(grid, names).objectName);
        if (json) {
            QJsonArray table;
            for (const QStringList& row : rows)
                table.append(QJsonArray::fromStringList(row));
            object.insert(name, table);
        } else {
            Out(QStringLiteral("# ") + name);
            for (const QStringList& row : rows)
                Out(row.join(QLatin1Char('\t')));
        }
    }
    static bool explained = false;
    if (!json && !good && !explained) {
        explained = true;
        Err(QStringLiteral("%1 — значение прошлого цикла: его блок в этом цикле не принят; "
                           "пусто — значение ещё не считано")
                .arg(kOldMark));
    }
    if (json) {
        object.insert(
            QStringLiteral("dataTime"),
            dataTime.isValid() ? QJsonValue(dataTime.toString(Qt::ISODateWithMs)) : QJsonValue());
        object.insert(QStringLiteral("good"), good);
        Out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
}

// The bank of the units after a cycle: its table "## bank", or with --json
// one record {"bank": {...}}.
void PrintBank(const Bank& bank, bool json) {
    if (json) {
        const QJsonObject record{{QStringLiteral("bank"), BankJsonObject(bank)}};
        Out(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
        return;
    }
    Out(QStringLiteral("## bank"));
    for (const QStringList& row : BankRows(bank, LocaleDecimalSeparator()))
        Out(row.join(QLatin1Char('\t')));
}

// The tables a poll prints, from its options.
QList<Grid> PollGrids(bool settings, bool journal) {
    QList<Grid> grids = {Grid::InfoBase, Grid::InfoCell, Grid::InfoAlarm, Grid::InfoCharge};
    if (settings)
        grids << Grid::SetRs << Grid::SetAlarm << Grid::SetCharge;
    if (journal)
        grids << Grid::Log;
    return grids;
}

// poll with several units on the line: each cycle asks every unit in turn
// and prints the tables of each unit that answered, then, with --bank, the
// units' bank. The status is 1 when a unit stayed silent or an answer went
// wrong.
int PollUnits(const QCommandLineParser& p, Common& common, int cycles, double period,
              std::optional<BankJoin> bank) {
    if (p.isSet(QStringLiteral("log")))
        return Usage(p, QStringLiteral("--log ведёт лог одного блока; для нескольких блоков: "
                                       "kelvra-cli monitor --log ПАПКА"));
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    UnitLine line(common.addresses, counters);
    for (const auto& unit : line.round->units()) {
        unit->options.readSettings = p.isSet(QStringLiteral("settings"));
        unit->options.readJournal = p.isSet(QStringLiteral("journal"));
    }
    common.settings.periodText = QString::number(period);
    SerialLink link(*line.round, reporter, MakeSystemSerialPort);
    // A port that will not open yet is tried again at each period, as one
    // lost during the run; a single cycle fails at once.
    if (!link.OpenLink(common.settings, cycles == 1 ? SerialLink::AtStart::FailIfClosed
                                                    : SerialLink::AtStart::KeepTrying))
        return kUnitFailed;

    const QList<Grid> grids =
        PollGrids(p.isSet(QStringLiteral("settings")), p.isSet(QStringLiteral("journal")));
    const NameMode names =
        p.isSet(QStringLiteral("mnemonic")) ? NameMode::Mnemonic : NameMode::Russian;
    const ValueMode mode = p.isSet(QStringLiteral("raw")) ? ValueMode::Raw : ValueMode::Converted;
    const bool json = p.isSet(QStringLiteral("json"));
    int result = kOk;
    std::map<int, QDateTime> lastGood;
    // For the bank: each unit's values of its last good cycle, and when that
    // cycle's turn ended.
    std::map<int, UnitSnapshot> lastSnapshot;
    std::map<int, std::chrono::steady_clock::time_point> lastGoodSteady;
    const auto periodMs = std::chrono::milliseconds(static_cast<long long>(period * 1000));
    for (int done = 0; (cycles < 0 || done < cycles) && !interrupted; ++done) {
        const auto tick = std::chrono::steady_clock::now();
        for (const auto& unit : line.round->units())
            line.events(unit->address()).failures = 0;
        link.StartCycle();
        while (!link.CycleDone && !interrupted)
            std::this_thread::sleep_for(5ms);
        if (interrupted)
            break;
        for (const auto& unit : line.round->units()) {
            if (unit->LastSilent() || line.events(unit->address()).failures > 0)
                result = kUnitFailed;
            if (unit->LastSilent())
                continue;
            const bool good = unit->sequence.AllAccepted();
            if (good) {
                lastGood[unit->address()] = unit->TurnEnded();  // its own turn's end
                if (bank) {
                    lastSnapshot[unit->address()] = MakeUnitSnapshot(
                        unit->address(), unit->images.Take(), lastGood[unit->address()]);
                    lastGoodSteady[unit->address()] = unit->TurnEndedSteady();
                }
            }
            PrintCycle(unit->images, unit->sequence, grids, names, mode, json,
                       lastGood[unit->address()], good, unit->address(), true);
        }
        if (bank) {
            // A unit without a good cycle for two periods is absent, the
            // period being this round's length when that is longer (a silent
            // unit stretches the round for the others).
            const auto now = std::chrono::steady_clock::now();
            const auto limit =
                2 * std::max<std::chrono::steady_clock::duration>(periodMs, now - tick);
            std::vector<UnitSnapshot> present;
            for (int address : common.addresses) {
                const auto at = lastGoodSteady.find(address);
                if (at != lastGoodSteady.end() && now - at->second <= limit)
                    present.push_back(lastSnapshot.at(address));
            }
            PrintBank(MakeBank(present, common.addresses, *bank), json);
        }
        if (cycles < 0 || done + 1 < cycles)
            while (std::chrono::steady_clock::now() - tick < periodMs && !interrupted)
                std::this_thread::sleep_for(10ms);
    }
    link.CloseLink();
    return result;
}

int Poll(const QCommandLineParser& p, Common& common) {
    int cycles = -1;  // until interrupted
    if (p.isSet(QStringLiteral("once")))
        cycles = 1;
    if (p.isSet(QStringLiteral("cycles"))) {
        const auto n = Number(p.value(QStringLiteral("cycles")), 1, 1 << 30);
        if (!n)
            return Usage(p, QStringLiteral("--cycles: нужно целое число больше нуля"));
        cycles = *n;
    }
    const std::optional<double> seconds = PeriodSeconds(p.value(QStringLiteral("period")));
    if (!seconds)
        return Usage(p, QStringLiteral("--period: нужно число секунд"));
    const double period = *seconds;
    std::optional<BankJoin> bank;
    if (p.isSet(QStringLiteral("bank"))) {
        bank = BankJoinFromText(p.value(QStringLiteral("bank")));
        if (!bank)
            return Usage(p, QStringLiteral("--bank: parallel или series"));
    }
    // A bank, even of one unit, is the several units' poll.
    if (common.addresses.size() > 1 || bank)
        return PollUnits(p, common, cycles, period, bank);

    RegisterImages images;
    PollOptions options;
    options.readSettings = p.isSet(QStringLiteral("settings"));
    options.readJournal = p.isSet(QStringLiteral("journal"));
    options.address = common.settings.addressText.toInt();
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    std::unique_ptr<PollDataLog> log;
    if (p.isSet(QStringLiteral("log"))) {
        QString problem;
        log = PollDataLog::Open(p, events, options, &problem);
        if (!log) {
            Err(WithShownPath(problem, p.value(QStringLiteral("log"))));
            return kUnitFailed;
        }
    }
    PollSequence sequence(images, options, reporter);
    // A converter pulled out is opened again at each period until it is back.
    common.settings.periodText = QString::number(period);
    SerialLink link(sequence, reporter, MakeSystemSerialPort);
    // A port that will not open yet is tried again at each period, as one
    // lost during the run; a single cycle fails at once.
    if (!link.OpenLink(common.settings, cycles == 1 ? SerialLink::AtStart::FailIfClosed
                                                    : SerialLink::AtStart::KeepTrying))
        return kUnitFailed;

    const QList<Grid> grids = PollGrids(options.readSettings, options.readJournal);
    const NameMode names =
        p.isSet(QStringLiteral("mnemonic")) ? NameMode::Mnemonic : NameMode::Russian;
    const ValueMode mode = p.isSet(QStringLiteral("raw")) ? ValueMode::Raw : ValueMode::Converted;
    const bool json = p.isSet(QStringLiteral("json"));

    int result = kOk;
    QDateTime lastGood;  // the end of the last cycle whose blocks were all accepted
    const auto periodMs = std::chrono::milliseconds(static_cast<long long>(period * 1000));
    for (int done = 0; (cycles < 0 || done < cycles) && !interrupted; ++done) {
        const auto tick = std::chrono::steady_clock::now();
        events.failures = 0;
        link.StartCycle();
        while (!link.CycleDone && !interrupted)
            std::this_thread::sleep_for(5ms);
        if (interrupted)
            break;
        if (link.NoAnswer || events.failures > 0) {
            result = kUnitFailed;
            if (link.NoAnswer) {
                if (cycles == 1)
                    break;  // the silence was reported on standard error
                continue;
            }
        }
        if (log)
            log->AtGoodCycle(images);
        const bool good = sequence.AllAccepted();
        if (good)
            lastGood = QDateTime::currentDateTime();
        PrintCycle(images, sequence, grids, names, mode, json, lastGood, good, options.address,
                   false);
        if (cycles < 0 || done + 1 < cycles)
            while (std::chrono::steady_clock::now() - tick < periodMs && !interrupted)
                std::this_thread::sleep_for(10ms);
    }
    link.CloseLink();
    if (log && !log->Finish())
        result = kUnitFailed;
    return result;
}

int Read(const QCommandLineParser& p, Common& common) {
    const auto start = Number(p.value(QStringLiteral("start")), 0, 65535);
    const auto count = Number(p.value(QStringLiteral("count")), 1, 125);
    if (!start || !count)
        return Usage(p, QStringLiteral("read: нужны --start 0..65535 и --count 1..125"));
    TerminalDialogs dialogs;
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    Transactions transactions(common.settings, MakeSystemSerialPort, dialogs, reporter);
    const auto words = transactions.ReadRegisters(static_cast<std::uint16_t>(*start),
                                                  static_cast<std::uint16_t>(*count));
    if (!words) {
        if (transactions.LastRxCount == 0)
            dialogs.SayNoAnswer();
        return kUnitFailed;
    }
    for (int i = 0; i < *count; ++i)
        Out(QStringLiteral("%1\t%2").arg(*start + i).arg((*words)[static_cast<std::size_t>(i)]));
    return kOk;
}

int Write(const QCommandLineParser& p, Common& common, const QStringList& valueTexts) {
    const auto start = Number(p.value(QStringLiteral("start")), 0, 65535);
    if (!start || valueTexts.isEmpty() || valueTexts.size() > 123)
        return Usage(p, QStringLiteral("write: нужны --start 0..65535 и от 1 до 123 значений"));
    std::vector<std::uint16_t> values;
    for (const QString& t : valueTexts) {
        const auto v = Number(t, -32768, 65535);
        if (!v)
            return Usage(p, QStringLiteral("Значение должно быть числом от -32768 до 65535: ") + t);
        values.push_back(static_cast<std::uint16_t>(*v));
    }
    TerminalDialogs dialogs;
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    Transactions transactions(common.settings, MakeSystemSerialPort, dialogs, reporter);
    transactions.WriteRegisters(static_cast<std::uint16_t>(*start), values);
    return dialogs.lastCaption == QStringLiteral("Успешная запись") ? kOk : kUnitFailed;
}

}  // namespace

std::vector<Command> PollCommands() {
    std::vector<Command> commands;
    commands.push_back(
        {QStringLiteral("ports"),
         QStringLiteral("the serial ports found, one per line: the name, then the device's "
                        "description and maker when the system knows them"),
         QStringLiteral("kelvra-cli ports"), false, [](QCommandLineParser&) {},
         [](const QCommandLineParser&, Common&) { return Ports(); }});
    commands.push_back(
        {QStringLiteral("poll"),
         QStringLiteral("poll the unit (or each of --address 1,2,5 in turn, with --bank their "
                        "bank) like the window and print its tables"),
         QStringLiteral("kelvra-cli poll --port %1 --once").arg(ExamplePort()), true,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("once"),
                          QStringLiteral("One cycle, then exit (1 if it ended in silence).")});
             p.addOption({QStringLiteral("cycles"), QStringLiteral("Stop after N cycles."),
                          QStringLiteral("N")});
             p.addOption({QStringLiteral("period"),
                          QStringLiteral("Poll period in seconds (default 1)."),
                          QStringLiteral("SECONDS"), QStringLiteral("1")});
             p.addOption({QStringLiteral("settings"),
                          QStringLiteral("Also read the three settings blocks.")});
             p.addOption(
                 {QStringLiteral("journal"), QStringLiteral("Also read the event journal.")});
             p.addOption({QStringLiteral("raw"),
                          QStringLiteral("Register values instead of engineering units.")});
             p.addOption({QStringLiteral("mnemonic"),
                          QStringLiteral("Modbus mnemonics instead of Russian names.")});
             p.addOption({QStringLiteral("json"),
                          QStringLiteral("One JSON object per cycle instead of tables.")});
             p.addOption(
                 {QStringLiteral("bank"),
                  QStringLiteral(
                      "After each cycle's units, the units as one bank: strings in parallel "
                      "(currents, charge and capacity summed, the mean voltage, the state of "
                      "charge weighed by capacity) or modules in series (voltages summed, the "
                      "mean current, the least capacity, charge and state of charge). Printed "
                      "as a table \"## bank\", or with --json as a record {\"bank\": {...}} with "
                      "voltage, current, power, soc, charge, capacity, units_present, "
                      "units_expected, units_absent, cells, cell_min and cell_max {voltage, "
                      "unit, cell}, temp_min and temp_max {temperature, unit, cell}, "
                      "cell_spread, voltage_spread, current_spread, charge_allowed and "
                      "discharge_allowed (only when every present unit allows it), alarms and "
                      "warnings [{unit, name}], join and time. A unit without a good cycle for "
                      "two periods is left out and counted absent."),
                  QStringLiteral("parallel|series")});
             PollDataLog::AddOptions(p);
         },
         Poll});
    commands.push_back(
        {QStringLiteral("read"), QStringLiteral("read holding registers: register<TAB>value lines"),
         QStringLiteral("kelvra-cli read --port %1 --start 0 --count 10").arg(ExamplePort()), true,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("start"), QStringLiteral("First register, 0..65535."),
                          QStringLiteral("N")});
             p.addOption({QStringLiteral("count"), QStringLiteral("Number of registers, 1..125."),
                          QStringLiteral("N")});
         },
         Read});
    commands.push_back(
        {QStringLiteral("write"), QStringLiteral("write holding registers"),
         QStringLiteral("kelvra-cli write --port %1 --start 45 -- 6 0 0").arg(ExamplePort()), true,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("start"), QStringLiteral("First register, 0..65535."),
                          QStringLiteral("N")});
             p.addPositionalArgument(
                 QStringLiteral("values"),
                 QStringLiteral("Register values, -32768..65535 (put -- before a negative one)."),
                 QStringLiteral("VALUE..."));
         },
         [](const QCommandLineParser& p, Common& common) {
             return Write(p, common, p.positionalArguments().mid(1));
         }});
    return commands;
}

}  // namespace kelvra::cli
