// kelvra-cli monitor: every unit on the line, watched unattended. It polls
// the units of --address in turn through the one link until SIGINT or
// SIGTERM, keeps a data log for each unit, prints a summary line a minute and
// every change of a unit's state, and hands each good cycle to the exporters;
// with --bank also the units' bank each period, to the exporters and its own
// data log.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "bank/Bank.h"
#include "cli/CliCommon.h"
#include "cli/UnitLine.h"
#include "gateway/ModbusServer.h"
#include "gateway/SharedLinePoll.h"
#include "export/Alerts.h"
#include "export/Energy.h"
#include "export/ExportOptions.h"
#include "export/MonitorOutput.h"
#include "export/NotifyOutput.h"
#include "export/SiteTexts.h"
#include "export/UnitSnapshot.h"
#include "link/ConnectionOptions.h"
#include "port/NetworkPort.h"
#include "link/SerialLink.h"
#include "packaging/ManualPage.h"
#include "platform/ExamplePort.h"
#include "registers/MonitorMap.h"

namespace kelvra::cli {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// The longest a unit's turn takes when it does not answer: the link's
// silence limit.
const Clock::duration kLongestTurn = LinkTimings{}.silence;

namespace {

// What the monitor's parser knows of a key: not an option, a flag, or an
// option that takes a value. Asked of a parser with the monitor's own
// options, so the config file takes exactly what the command line takes.
enum class KeyKind { Unknown, Flag, Valued };

KeyKind KindOfKey(const QString& key) {
    static const QString kProbe = QStringLiteral("\x01probe");
    QCommandLineParser parser;
    AddCommonOptions(parser, true);
    for (const Command& c : MonitorCommands())
        c.options(parser);
    parser.parse({QStringLiteral("kelvra-cli"), QStringLiteral("--") + key, kProbe});
    if (!parser.unknownOptionNames().isEmpty() || !parser.isSet(key))
        return KeyKind::Unknown;
    return parser.positionalArguments().contains(kProbe) ? KeyKind::Flag : KeyKind::Valued;
}

// A value without its trailing comment: " # ..." or " ; ..." after the
// value (outside quotes) is a comment, as on a line of its own.
QString WithoutComment(const QString& value) {
    QChar quote;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if ((c == QLatin1Char('#') || c == QLatin1Char(';')) &&
                   (i == 0 || value.at(i - 1).isSpace())) {
            return value.left(i).trimmed();
        }
    }
    return value;
}

}  // namespace

bool ExpandConfigFile(QStringList& args, QString* problem) {
    QString path;
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QStringLiteral("--"))
            break;
        if (a == QStringLiteral("--config") || a == QStringLiteral("-config")) {
            if (i + 1 >= args.size())
                return true;  // the parser says the value is missing
            path = args.at(i + 1);
        } else if (a.startsWith(QStringLiteral("--config="))) {
            path = a.mid(9);
        }
    }
    if (path.isNull())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *problem = QStringLiteral("Не удалось прочитать файл настроек %1: %2")
                       .arg(Shown(path), file.errorString());
        return false;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QStringList options;
    for (int n = 0; n < lines.size(); ++n) {
        // Every problem of a line is said with the file and the line.
        const QString where = QStringLiteral("%1:%2: ").arg(Shown(path)).arg(n + 1);
        const QString line = lines.at(n).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        QString key = (eq < 0 ? line : line.left(eq)).trimmed();
        QString value = eq < 0 ? QString() : WithoutComment(line.mid(eq + 1).trimmed());
        if (value.size() >= 2 &&
            ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) ||
             (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))))
            value = value.mid(1, value.size() - 2);
        while (key.startsWith(QLatin1Char('-')))
            key.remove(0, 1);
        static const QRegularExpression kKey(QStringLiteral("^[a-z][a-z0-9-]*$"));
        if (!kKey.match(key).hasMatch()) {
            *problem = where + QStringLiteral("строка не вида \"ключ = значение\": %1").arg(line);
            return false;
        }
        if (key == QStringLiteral("config")) {
            *problem = where + QStringLiteral("файл настроек не может ссылаться на другой");
            return false;
        }
        const KeyKind kind = KindOfKey(key);
        if (kind == KeyKind::Unknown) {
            *problem = where + QStringLiteral(
                                   "неизвестный ключ \"%1\" (ключи: параметры "
                                   "из kelvra-cli monitor --help)")
                                   .arg(key);
            return false;
        }
        const QString lower = value.toLower();
        if (kind == KeyKind::Valued) {
            if (value.isEmpty()) {
                *problem = where + QStringLiteral("у %1 нет значения").arg(key);
                return false;
            }
            options << QStringLiteral("--%1=%2").arg(key, value);
        } else if (eq < 0 || value.isEmpty() || lower == QStringLiteral("true") ||
                   lower == QStringLiteral("yes") || lower == QStringLiteral("on")) {
            options << QStringLiteral("--") + key;
        } else if (key == QStringLiteral("ha-discovery") && lower != QStringLiteral("false") &&
                   lower != QStringLiteral("no") && lower != QStringLiteral("off")) {
            // The switch with its prefix: "ha-discovery = PREFIX".
            options << QStringLiteral("--%1=%2").arg(key, value);
        } else if (lower != QStringLiteral("false") && lower != QStringLiteral("no") &&
                   lower != QStringLiteral("off")) {
            *problem =
                where + QStringLiteral("%1: нужно true или false, а не \"%2\"").arg(key, value);
            return false;
        }
    }
    // After the program and the command, before the line's own options.
    for (int i = 0; i < options.size(); ++i)
        args.insert(2 + i, options.at(i));
    return true;
}

namespace {

QString Now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A line of the monitor's account, with the time it was written. One write
// a line: the notify receivers' news comes from a thread of its own.
void Say(const QString& text) {
    const QByteArray line = (Now() + QLatin1Char(' ') + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// The link's news as the monitor takes it: as a terminal command's, but a
// failed write (the converter pulled out, its device taken away) is only
// noted here, on the link's thread, and said once by the monitor with the
// time and the reason, and its return once.
class MonitorEvents : public TerminalEvents {
public:
    void StatusText(int panel, const QString& text) override {
        if (panel == 0 && text == QStringLiteral("Ошибка передачи")) {
            writeFailing = true;
            return;
        }
        if (panel == 0 && text == QStringLiteral("Передача прошла успешно"))
            writeFailing = false;
        TerminalEvents::StatusText(panel, text);
    }
    // The port lost during the run: noted here, said by the monitor with
    // the port's own words, once, and its return once.
    void PortLost(const QString& reason) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lossReason_ = QString(reason.constData(), reason.size());
        }
        lost = true;
    }
    void PortBack() override { lost = false; }
    // Another master on the line: a line of the monitor's account.
    void LineShared(const QString& text) override { Say(text); }
    QString LossReason() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return QString(lossReason_.constData(), lossReason_.size());
    }
    std::atomic<bool> writeFailing{false};
    std::atomic<bool> lost{false};

private:
    mutable std::mutex mutex_;
    QString lossReason_;
};

// Why writing to the port failed, as far as its device file tells.
QString PortFailure(const QString& port) {
    const QByteArray path = QFile::encodeName(port);
    if (::access(path.constData(), F_OK) != 0)
        return QStringLiteral("gone (%1 no longer exists)").arg(port);
    if (::access(path.constData(), R_OK | W_OK) != 0)
        return QStringLiteral("permission denied (this user may not open %1)").arg(port);
    return QStringLiteral("failing (a write to it failed)");
}

// The monitor's side of a unit: its data log, the age of its data, its state
// and the counts of the summary line.
struct WatchedUnit {
    enum class State { Waiting, Online, Stale };
    PolledUnit* unit = nullptr;
    std::unique_ptr<DataLog> log;
    std::optional<UnitSnapshot> last;  // the last good cycle's values, for the bank
    std::optional<EnergyCounter> energy;
    Clock::time_point lastGood{};      // when the last good cycle ended
    bool everGood = false;
    bool hadBeenOnline = false;
    bool goodSinceStale = false;  // a unit comes back only with a good cycle
    bool published = false;       // what the outputs were last told: online
    State state = State::Waiting;
    // Since the last summary line; `portDown`: cycles in which the unit was
    // not asked at all (the port could not be opened or written).
    std::uint64_t cycles = 0, good = 0, errorsBefore = 0, portDown = 0;
    std::uint64_t outcomesSeen = 0;  // answers and errors counted up to the last cycle
};

AnswerTotals TotalsOf(const AnswerCounts& counts) {
    AnswerTotals totals;
    totals.insert(QStringLiteral("accepted"), counts.accepted);
    totals.insert(QStringLiteral("exception"), counts.exception);
    totals.insert(QStringLiteral("crc_error"), counts.crcError);
    totals.insert(QStringLiteral("no_answer"), counts.noAnswer);
    totals.insert(QStringLiteral("bad_answer"), counts.badAnswer);
    return totals;
}

class Monitor {
public:
    Monitor(Common& common, double periodSeconds, double summarySeconds,
            std::optional<BankJoin> bank, AlertOptions alerting)
        : common_(common),
          bank_(bank),
          period_(std::chrono::milliseconds(static_cast<long long>(periodSeconds * 1000))),
          summaryEvery_(std::chrono::milliseconds(static_cast<long long>(summarySeconds * 1000))),
          line_(common.addresses, counters_, true),
          reporter_(events_, counters_, false, LocaleDecimalSeparator()),
          link_(shared_, reporter_, MakeSystemSerialPort),
          alerts_(alerting.alerts),
          notifySettings_(std::move(alerting.notify)) {
        for (const auto& unit : line_.round->units()) {
            WatchedUnit w;
            w.unit = unit.get();
            w.energy.emplace(std::chrono::duration_cast<std::chrono::milliseconds>(3 * period_));
            units_.push_back(std::move(w));
        }
    }

    // Starts one data log a unit, DIR/<address>.csv; false, said on
    // standard error, when one cannot be created.
    bool StartLogs(const QString& dir) {
        for (WatchedUnit& w : units_) {
            const int address = w.unit->address();
            DataLogReports reports;
            reports.trace = [address](const QString& line) {
                Err(QStringLiteral("Адрес %1: %2").arg(address).arg(line));
            };
            w.log = std::make_unique<DataLog>(reports);
            QString problem;
            const QString path = QDir(dir).filePath(QStringLiteral("%1.csv").arg(address));
            if (!w.log->Start(path, &problem)) {
                Err(QStringLiteral("kelvra-cli: не удалось создать лог %1: %2")
                        .arg(Shown(path), problem));
                return false;
            }
        }
        if (bank_) {
            // The bank's log beside the units', written as theirs are.
            DataLogReports reports;
            reports.trace = [](const QString& line) { Err(QStringLiteral("bank: %1").arg(line)); };
            bankLog_ = std::make_unique<DataLog>(reports);
            QString problem;
            const QString path = QDir(dir).filePath(QStringLiteral("bank.csv"));
            if (!bankLog_->Start(path, &problem)) {
                Err(QStringLiteral("kelvra-cli: не удалось создать лог %1: %2")
                        .arg(Shown(path), problem));
                return false;
            }
        }
        return true;
    }

    // Keeps the energy counters in DIR/energy.json, starting from what an
    // earlier run kept there; a file that cannot be read is said and the
    // counters start from zero.
    void KeepEnergyIn(const QString& dir) {
        energyFile_ = QDir(dir).filePath(QStringLiteral("energy.json"));
        QFile file(energyFile_);
        if (!file.exists())
            return;
        std::map<int, EnergyTotals> kept;
        QString problem;
        if (!file.open(QIODevice::ReadOnly))
            problem = file.errorString();
        else
            ParseEnergyState(file.readAll(), kept, problem);
        if (!problem.isEmpty()) {
            Say(QStringLiteral("energy counters: cannot read %1 (%2); they start from zero")
                    .arg(energyFile_, problem));
            return;
        }
        for (WatchedUnit& w : units_) {
            const auto it = kept.find(w.unit->address());
            if (it != kept.end())
                w.energy->SetTotals(it->second);
        }
        // Units no longer on the line keep what they had.
        for (const auto& [address, totals] : kept)
            if (std::none_of(units_.begin(), units_.end(), [a = address](const WatchedUnit& w) {
                    return w.unit->address() == a;
                }))
                otherEnergy_[address] = totals;
    }

    // Starts the Modbus TCP server for the units of this line; false, said,
    // when it cannot listen.
    bool StartServer(ModbusServerSettings settings) {
        std::set<int> addresses;
        for (const WatchedUnit& w : units_)
            addresses.insert(w.unit->address());
        server_ = std::make_unique<ModbusServer>(
            std::move(settings), [addresses](int a) { return addresses.count(a) > 0; },
            [](const QString& line) { Say(line); });
        return server_->Start();
    }

    int Run(std::vector<std::unique_ptr<MonitorOutput>>& outputs) {
        outputs_ = &outputs;
        common_.settings.periodText =
            QString::number(std::chrono::duration<double>(period_).count());
        // A converter not up yet is one lost before the start: the monitor
        // runs on, its units offline, and the port is tried at each period.
        if (!link_.OpenLink(common_.settings, SerialLink::AtStart::KeepTrying)) {
            for (auto& out : outputs)
                out->Stop();
            return kUnitFailed;
        }
        // The receivers of alerts, only when there are any; their news goes
        // into the monitor's account.
        if (!notifySettings_.targets.empty()) {
            notifySettings_.log = [](const QString& text) { Say(text); };
            notify_ = std::make_unique<NotifyOutput>(notifySettings_);
        }
        QStringList addresses;
        for (const WatchedUnit& w : units_) {
            addresses << QString::number(w.unit->address());
            for (auto& out : outputs)
                out->Availability(w.unit->address(), false);
            // A unit that never answers is silent from the start.
            Emit(alerts_.Online(w.unit->address(), false, AlertNow()));
            const EnergyTotals& kept = w.energy->totals();
            if (kept.chargedJoules > 0 || kept.dischargedJoules > 0)
                for (auto& out : outputs)
                    out->Energy(w.unit->address(), kept);
        }
        Say(QStringLiteral("monitor: units %1 on %2, every %3 s")
                .arg(addresses.join(QStringLiteral(", ")), common_.settings.portName,
                     common_.settings.periodText));
        // The exporters may work on this thread's event loop: it runs while
        // the monitor waits, woken at least this often.
        QTimer pump;
        pump.start(10);
        const Clock::time_point started = Clock::now();
        started_ = started;
        Clock::time_point nextSummary = started + summaryEvery_;
        cycleTime_ = period_;
        while (!interrupted) {
            const Clock::time_point tick = Clock::now();
            // A period that client requests stretched (a bootloader's erase
            // on the line) counts as a long round until this round ends.
            if (cycleStart_ != Clock::time_point{})
                cycleTime_ = std::max<Clock::duration>(cycleTime_, tick - cycleStart_);
            cycleStart_ = tick;
            if (PauseUpdatedUnits())
                link_.StartCycle();
            WaitFor([this] { return link_.CycleDone.load(); });
            if (interrupted)
                break;
            const Clock::duration round = Clock::now() - tick;
            cycleTime_ = std::max<Clock::duration>(period_, round);
            if (round > period_ && !roundSaid_) {
                // Said once: the period is then the round's length, and the
                // operator may lengthen the period or take the fast poll.
                roundSaid_ = true;
                Say(QStringLiteral("a round of the units takes %1 s, longer than the period of "
                                   "%2 s")
                        .arg(std::chrono::duration<double>(round).count(), 0, 'f', 1)
                        .arg(common_.settings.periodText));
            }
            AfterCycle();
            if (Clock::now() >= nextSummary) {
                Summary();
                nextSummary += summaryEvery_;
                if (nextSummary < Clock::now())
                    nextSummary = Clock::now() + summaryEvery_;
            }
            // Until the next round, client requests of the server take the
            // line one at a time; one on the line when the period is over
            // ends first.
            WaitFor([&] {
                Serve();
                return Clock::now() - tick >= period_ && !serving_;
            });
        }
        server_.reset();
        link_.CloseLink();
        for (auto& out : outputs)
            out->Stop();
        if (notify_)
            notify_->Stop();
        SaveEnergy();
        int result = kOk;
        for (WatchedUnit& w : units_)
            if (w.log && !FinishDataLog(*w.log))
                result = kUnitFailed;
        if (bankLog_ && !FinishDataLog(*bankLog_))
            result = kUnitFailed;
        Say(QStringLiteral("monitor: stopped"));
        return result;
    }

private:
    // Now for the alerts: on the clock that only goes forward, and the wall
    // time they say.
    static AlertTime AlertNow() {
        return {std::chrono::duration_cast<std::chrono::milliseconds>(
                    Clock::now().time_since_epoch()),
                QDateTime::currentDateTime()};
    }

    // Alert transitions to the account, the receivers and the outputs.
    void Emit(const std::vector<AlertEvent>& events) {
        for (const AlertEvent& e : events) {
            Say(AlertText(e));
            if (notify_)
                notify_->Send(e);
            const std::vector<AlertEvent>& active = active_.Apply(e);
            for (auto& out : *outputs_)
                out->Alert(e, active);
        }
    }

    // Runs the event loop until `done` or an interrupt, keeping the units'
    // states up to date meanwhile.
    template <typename F>
    void WaitFor(F done) {
        while (!interrupted && !done()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            UpdateStates();
        }
    }

    // Puts the server's next client request on the line while no cycle runs
    // and the period has time left, and hands the answer of the one that
    // was on it back.
    void Serve() {
        if (!server_)
            return;
        if (serving_) {
            if (!link_.CycleDone)
                return;
            const auto answer = shared_.TakeForeignAnswer();
            if (answer)
                server_->Answer(*serving_, *answer);
            else
                server_->Fail(*serving_, ServerException::TargetFailed);
            serving_.reset();
        }
        if (Clock::now() - cycleStart_ >= period_ || !link_.CycleDone)
            return;
        std::optional<ModbusServer::Request> next = server_->Next();
        if (!next)
            return;
        if (events_.lost) {
            server_->Fail(*next, ServerException::PathUnavailable);
            return;
        }
        shared_.SetForeign(next->rtu);
        serving_ = std::move(next);
        link_.StartCycle();
    }

    // A unit a client is updating through the server sits out the rounds
    // and keeps its last state meanwhile; back in them, it has two rounds
    // from its return to give a good cycle. False when every unit sits out.
    bool PauseUpdatedUnits() {
        bool any = false;
        for (WatchedUnit& w : units_) {
            const bool paused = server_ && server_->Updating(w.unit->address());
            if (w.unit->paused() && !paused)
                w.lastGood = Clock::now();
            w.unit->SetPaused(paused);
            any = any || !paused;
        }
        return any;
    }

    void AfterCycle() {
        for (WatchedUnit& w : units_) {
            PolledUnit& unit = *w.unit;
            if (unit.paused())
                continue;
            ++w.cycles;
            const std::uint64_t outcomes = unit.answers.accepted + unit.answers.Errors();
            if (!unit.LastGood() && outcomes == w.outcomesSeen)
                ++w.portDown;
            w.outcomesSeen = outcomes;
            if (unit.LastGood()) {
                ++w.good;
                // The end of the unit's own turn, not of the round.
                w.lastGood = unit.TurnEndedSteady();
                w.everGood = true;
                w.goodSinceStale = true;
                const QDateTime dataTime = unit.TurnEnded();
                const RegisterImages::Snapshot images = unit.images.Take();
                if (w.log)
                    w.log->WriteAtGoodCycle(images.monitor, ValueMode::Converted, dataTime,
                                            format_);
                // The alerts look at every good cycle, outputs or not.
                UnitSnapshot snapshot = MakeUnitSnapshot(unit.address(), images, dataTime);
                for (auto& out : *outputs_)
                    out->GoodCycle(snapshot);
                std::vector<std::uint16_t> status;
                status.reserve(snapshot.cellVoltages.size());
                for (int k = 1; k <= static_cast<int>(snapshot.cellVoltages.size()); ++k)
                    status.push_back(CellStatusWord(images.monitor, k));
                Emit(alerts_.GoodCycle(
                    snapshot,
                    {std::chrono::duration_cast<std::chrono::milliseconds>(
                         w.lastGood.time_since_epoch()),
                     dataTime},
                    status));
                // The energy between this good cycle and the last one.
                w.energy->SetLongestGap(
                    std::chrono::duration_cast<std::chrono::milliseconds>(3 * cycleTime_));
                w.energy->Sample(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     w.lastGood.time_since_epoch()),
                                 snapshot.power);
                for (auto& out : *outputs_)
                    out->Energy(unit.address(), w.energy->totals());
                if (bank_)
                    w.last = std::move(snapshot);
            }
            const AnswerTotals totals = TotalsOf(unit.answers);
            for (auto& out : *outputs_)
                out->Answers(unit.address(), totals);
        }
        UpdateStates();
        if (bank_)
            PublishBank();
        // The counters on disk at most a minute behind.
        if (!energyFile_.isEmpty() && Clock::now() - energySaved_ >= std::chrono::minutes(1))
            SaveEnergy();
    }

    // Writes the energy counters whole (a new file renamed over the old, so
    // that a power cut leaves one or the other); a failure is said once
    // until a write works again.
    void SaveEnergy() {
        if (energyFile_.isEmpty())
            return;
        energySaved_ = Clock::now();
        std::map<int, EnergyTotals> all = otherEnergy_;
        for (const WatchedUnit& w : units_)
            all[w.unit->address()] = w.energy->totals();
        QSaveFile file(energyFile_);
        const bool ok = file.open(QIODevice::WriteOnly) &&
                        file.write(EnergyStateJson(all)) >= 0 && file.commit();
        if (!ok && !energySaveFailed_)
            Say(QStringLiteral("energy counters: cannot write %1 (%2)")
                    .arg(energyFile_, file.errorString()));
        energySaveFailed_ = !ok;
    }

    // The bank of the units whose data is fresh, as the outputs were last
    // told, out of all the units of the line: to each output and the bank's
    // data log.
    void PublishBank() {
        std::vector<UnitSnapshot> present;
        for (const WatchedUnit& w : units_)
            if (w.published && w.last)
                present.push_back(*w.last);
        const Bank bank = MakeBank(present, common_.addresses, *bank_);
        for (auto& out : *outputs_)
            out->BankState(bank);
        if (bankLog_) {
            const QDateTime time = bank.time.isValid() ? bank.time : QDateTime::currentDateTime();
            bankLog_->WriteHeaderOrRow([] { return BankLogHeader(); },
                                       [&] { return BankLogRow(bank, time, format_); });
        }
    }

    // A unit is online while its data is no older than two periods, the
    // period being the time a cycle of all the units takes when that is
    // longer (a silent unit stretches every cycle by its silence limit, and
    // the others must not seem stale for it). A stale unit comes back with
    // its next good cycle.
    void UpdateStates() {
        // A network port has no device file to look at: its going is said
        // with the port's own words, and it is back once an answer came
        // through it (a peer may take each connection and close it again).
        const QString& port = common_.settings.portName;
        const bool network = NetworkKindOf(port) != NetworkKind::None;
        const bool failing = network ? events_.lost || (events_.writeFailing && portFailureSaid_)
                                     : events_.writeFailing.load();
        if (failing != portFailureSaid_) {
            portFailureSaid_ = failing;
            const QString reason = events_.LossReason();
            Say(!portFailureSaid_ ? QStringLiteral("port %1 back").arg(port)
                : network && !reason.isEmpty()
                    ? QStringLiteral("port %1 gone (%2)").arg(port, reason)
                    : QStringLiteral("port %1 %2").arg(port, PortFailure(port)));
        }
        const Clock::time_point now = Clock::now();
        // A cycle that has not ended yet counts for as long as it has run,
        // but never longer than the longest round the period and the
        // silence limit allow (each unit silent for the whole limit): a
        // port that keeps a cycle from ending must not keep the units fresh.
        // Client requests that stretch the period hold the next round back
        // as a long cycle would.
        const Clock::duration longestRound =
            period_ + static_cast<long>(units_.size()) * kLongestTurn;
        const Clock::duration running = std::min<Clock::duration>(now - cycleStart_, longestRound);
        const Clock::duration limit = 2 * std::max(cycleTime_, running);
        for (WatchedUnit& w : units_) {
            if (w.unit->paused())
                continue;  // keeps its last state while a client updates it
            const bool fresh = w.everGood && now - w.lastGood <= limit &&
                               (w.state == WatchedUnit::State::Online || w.goodSinceStale);
            const int address = w.unit->address();
            using State = WatchedUnit::State;
            if (fresh && w.state != State::Online) {
                Say(w.state == State::Stale && w.everGood && w.hadBeenOnline
                        ? QStringLiteral("unit %1: back").arg(address)
                        : QStringLiteral("unit %1: online").arg(address));
                w.state = State::Online;
                w.hadBeenOnline = true;
            } else if (!fresh && w.state == State::Online) {
                Say(QStringLiteral("unit %1: stale, no good cycle for %2 s")
                        .arg(address)
                        .arg(std::chrono::duration<double>(now - w.lastGood).count(), 0, 'f', 1));
                w.state = State::Stale;
                w.goodSinceStale = false;
            } else if (!fresh && w.state == State::Waiting && now - started_ > limit) {
                Say(QStringLiteral("unit %1: stale, no good cycle since the start").arg(address));
                w.state = State::Stale;
            }
            if (fresh != w.published) {
                w.published = fresh;
                for (auto& out : *outputs_)
                    out->Availability(address, fresh);
                Emit(alerts_.Online(address, fresh, AlertNow()));
            }
        }
        // Time alone raises a silence, repeats and clears: looked at once a
        // second.
        if (now - lastAlertTick_ >= std::chrono::seconds(1)) {
            lastAlertTick_ = now;
            Emit(alerts_.Tick(AlertNow()));
        }
    }

    void Summary() {
        QStringList parts;
        for (WatchedUnit& w : units_) {
            const std::uint64_t errors = w.unit->answers.Errors();
            QString part = QStringLiteral("unit %1: cycles %2, good %3, errors %4")
                               .arg(w.unit->address())
                               .arg(w.cycles)
                               .arg(w.good)
                               .arg(errors - w.errorsBefore);
            // Only when there were any, so that a healthy line's summary
            // reads as it always has.
            if (w.portDown > 0)
                part += QStringLiteral(", port down %1").arg(w.portDown);
            parts << part;
            w.cycles = w.good = w.portDown = 0;
            w.errorsBefore = errors;
        }
        QString line = parts.join(QStringLiteral("; "));
        if (server_) {
            const auto [served, clients] = server_->TakeServed();
            if (served > 0)
                line += QStringLiteral(", served %1 requests for %2 client%3")
                            .arg(served)
                            .arg(clients)
                            .arg(clients == 1 ? QString() : QStringLiteral("s"));
        }
        Say(line);
    }

    Common& common_;
    std::optional<BankJoin> bank_;
    std::unique_ptr<DataLog> bankLog_;
    Clock::duration period_;
    Clock::duration summaryEvery_;
    Clock::duration cycleTime_{};
    Clock::time_point started_{};
    Clock::time_point cycleStart_{};
    bool roundSaid_ = false;  // a round longer than the period has been said
    LinkCounters counters_;
    MonitorEvents events_;
    bool portFailureSaid_ = false;  // the port's failure said, its return not yet
    UnitLine line_;
    // The round of the units, with a client request of the Modbus TCP
    // server between rounds.
    SharedLinePoll shared_{*line_.round};
    LinkReporter reporter_;
    SerialLink link_;
    std::unique_ptr<ModbusServer> server_;
    std::optional<ModbusServer::Request> serving_;  // the client request on the line
    std::vector<WatchedUnit> units_;
    std::vector<std::unique_ptr<MonitorOutput>>* outputs_ = nullptr;
    LogTextFormat format_ = LogTextFormat::System();
    Alerts alerts_;
    ActiveAlerts active_;
    NotifySettings notifySettings_;
    std::unique_ptr<NotifyOutput> notify_;  // with at least one notify URL
    Clock::time_point lastAlertTick_{};
    QString energyFile_;  // empty: the counters are not kept
    std::map<int, EnergyTotals> otherEnergy_;  // kept for units not on the line now
    Clock::time_point energySaved_{};
    bool energySaveFailed_ = false;
};

int RunMonitor(const QCommandLineParser& p, Common& common) {
    for (int address : common.addresses)
        if (const QString bad = UnitAddressProblem(QString::number(address)); !bad.isEmpty())
            return Usage(p, bad);
    const std::optional<double> period = PeriodSeconds(p.value(QStringLiteral("period")));
    if (!period)
        return Usage(p, QStringLiteral("--period: нужно число секунд"));
    const std::optional<double> summary = PeriodSeconds(p.value(QStringLiteral("summary")));
    if (!summary)
        return Usage(p, QStringLiteral("--summary: нужно число секунд"));
    std::optional<BankJoin> bank;
    if (p.isSet(QStringLiteral("bank"))) {
        bank = BankJoinFromText(p.value(QStringLiteral("bank")));
        if (!bank)
            return Usage(p, QStringLiteral("--bank: parallel или series"));
    }
    std::optional<ModbusServerSettings> server;
    if (p.isSet(QStringLiteral("modbus-server"))) {
        QString problem;
        const auto where = ParseServerAddress(p.value(QStringLiteral("modbus-server")), &problem);
        if (!where)
            return Usage(p, problem);
        ModbusServerSettings settings;
        settings.address = where->first;
        settings.port = where->second;
        settings.writes = p.isSet(QStringLiteral("modbus-server-writes"));
        if (p.isSet(QStringLiteral("modbus-server-allow"))) {
            const auto allow =
                ParseAllowList(p.value(QStringLiteral("modbus-server-allow")), &problem);
            if (!allow)
                return Usage(p, problem);
            settings.allow = *allow;
        }
        server = settings;
    } else if (p.isSet(QStringLiteral("modbus-server-writes")) ||
               p.isSet(QStringLiteral("modbus-server-allow"))) {
        return Usage(p, QStringLiteral("--modbus-server-writes и --modbus-server-allow "
                                       "действуют только с --modbus-server"));
    }
    // The exporters' options are checked (and nothing made) before the log
    // folder is; a folder that cannot be written stops the outputs again.
    AlertOptions alerting;
    QString error;
    if (!ParseAlertOptions(p, alerting, error))
        return Usage(p, error);
    ExportSettings settings;
    settings.periodSeconds = *period;
    settings.units = static_cast<int>(common.addresses.size());
    std::vector<std::unique_ptr<MonitorOutput>> outputs;
    if (!MakeExportOutputs(p, settings, outputs, error))
        return Usage(p, error);
    QString logDir;
    if (p.isSet(QStringLiteral("log"))) {
        logDir = p.value(QStringLiteral("log"));
        if (!QDir().mkpath(logDir) || !QFileInfo(logDir).isDir() ||
            !QFileInfo(logDir).isWritable()) {
            for (auto& out : outputs)
                out->Stop();
            return Usage(p, QStringLiteral("--log: в папку %1 нельзя записать").arg(Shown(logDir)));
        }
    }

    // The energy counters are kept in the state folder, when there is one.
    const QString stateDir = p.value(QStringLiteral("state"));
    if (p.isSet(QStringLiteral("state")) &&
        (!QDir().mkpath(stateDir) || !QFileInfo(stateDir).isDir() ||
         !QFileInfo(stateDir).isWritable())) {
        for (auto& out : outputs)
            out->Stop();
        return Usage(p, QStringLiteral("--state: в папку %1 нельзя записать").arg(Shown(stateDir)));
    }
    Monitor monitor(common, *period, *summary, bank, std::move(alerting));
    if (!logDir.isEmpty() && !monitor.StartLogs(logDir)) {
        for (auto& out : outputs)
            out->Stop();
        return kUsage;
    }
    if (!stateDir.isEmpty())
        monitor.KeepEnergyIn(stateDir);
    if (server && !monitor.StartServer(*server)) {
        for (auto& out : outputs)
            out->Stop();
        return kUsage;
    }
    return monitor.Run(outputs);
}

}  // namespace

bool MonitorArguments(QStringList& args, QString* problem) {
    if (!ExpandConfigFile(args, problem))
        return false;
    // "--ha-discovery PREFIX" (also "ha-discovery = PREFIX" in the file)
    // as the parser takes it.
    args = ExportArguments(args);
    return true;
}

QStringList MonitorManual() {
    // Lines shown as they are, one a line.
    auto Example = [](const QStringList& lines) {
        QStringList out{QStringLiteral(".PP"), QStringLiteral(".nf"), QStringLiteral(".RS")};
        for (const QString& line : lines)
            out << Roff(line);
        out << QStringLiteral(".RE") << QStringLiteral(".fi");
        return out;
    };
    QStringList page;
    page << ManualSection(
        QStringLiteral("THE MONITOR"),
        QStringLiteral(
            "kelvra-cli monitor polls every unit of --address (1..247, a list such as 1,2,5) in "
            "turn through one link until SIGINT or SIGTERM, keeps one data log a unit "
            "(--log DIR: DIR/<address>.csv, as the window writes its data log) and hands each "
            "good cycle to the exporters. With --bank parallel or --bank series it also joins "
            "the units whose data is fresh into one bank each period (as poll --bank does), "
            "hands it to the exporters and keeps its data log DIR/bank.csv beside the units'. "
            "On standard output it writes, each with its time: "
            "\"monitor: units 1, 2, 5 on PORT, every N s\" at the start; \"unit N: online\", "
            "\"unit N: stale, no good cycle for T s\" and \"unit N: back\" when a unit's data "
            "becomes fresh or older than two rounds; a summary line every --summary seconds "
            "(\"unit N: cycles C, good G, errors E\", and \", port down D\" when cycles went "
            "by with the port unopened or unwritable); \"port PORT gone (...)\" or \"port PORT "
            "permission denied (...)\" once when the converter goes, \"port PORT back\" when it "
            "returns; \"a round of the units takes T s, longer than the period of P s\" once; "
            "and \"monitor: stopped\" at the end. Lines of the exporters start with \"MQTT:\".\n\n"
            "SIGINT and SIGTERM end it cleanly: the data logs are closed, every unit's and the "
            "gateway's MQTT status go offline, and the exit status is 0. A configuration it "
            "refuses exits with status 2 before anything starts."));
    page << ManualSection(
        QStringLiteral("CONFIGURATION FILE"),
        QStringLiteral(
            "--config FILE reads the monitor's options from an INI file: one \"key = value\" a "
            "line, the key named as the option without its dashes (port, baud, format, address, "
            "fast, period, log, summary, bank, state, mqtt, mqtt-password-file, mqtt-ca, "
            "mqtt-prefix, site, ha-discovery, metrics, influx, influx-buffer, notify (one line a "
            "receiver), "
            "alert-offline, alert-repeat, alert-clear, alert-cell-spread, alert-cell-high, "
            "alert-cell-low, alert-temp-high); a flag takes true or false (yes/no, on/off); a value may be "
            "quoted. Lines starting with # or ; are comments, and so is \" # ...\" after a "
            "value; section headers such as [monitor] are ignored. Options on the command line "
            "win over the file. A key that is no option, a key without its value or a flag that "
            "is neither true nor false is said as FILE:LINE: and refused."));
    page << Example({QStringLiteral("port = %1").arg(ExamplePort()),
                     QStringLiteral("address = 1,2,3"), QStringLiteral("period = 5"),
                     QStringLiteral("fast = true"), QStringLiteral("log = /var/lib/kelvra/site"),
                     QStringLiteral("mqtt = mqtt://kelvra@127.0.0.1:1883"),
                     QStringLiteral("mqtt-password-file = /etc/kelvra/broker-password"),
                     QStringLiteral("ha-discovery = homeassistant"),
                     QStringLiteral("metrics = 127.0.0.1:9851  # for Prometheus")});
    page << ManualSection(
        QStringLiteral("SERVICE"),
        QStringLiteral(
            "The package installs the systemd template kelvra-monitor@.service: the instance "
            "SITE runs kelvra-cli monitor --config /etc/kelvra/SITE.conf as the system user "
            "kelvra (group dialout), restarted on failure but not after a refused "
            "configuration. An example configuration with every key is "
            "/usr/share/doc/kelvra/examples/site.conf; install it readable by the group kelvra "
            "only (it may hold the broker's password), then start the instance of its name:"));
    page << Example({QStringLiteral("sudo install -m 0640 -g kelvra "
                                    "/usr/share/doc/kelvra/examples/site.conf "
                                    "/etc/kelvra/site.conf"),
                     QStringLiteral("sudo systemctl enable --now kelvra-monitor@site"),
                     QStringLiteral("journalctl -u kelvra-monitor@site -f")});
    page << QStringLiteral(".PP")
         << Roff(QStringLiteral(
                "The data logs go under /var/lib/kelvra, made by the package. The service is "
                "sandboxed: of the devices only serial terminals (ttyS, ttyUSB, ttyACM, ttyAMA and "
                "RS-485 boards' tty devices) and pseudo-terminals (/dev/pts, for socat or ser2net "
                "bridges and kelvra-sim) may be opened; it may hold at most 1024 open files."));
    page << ManualSection(
        QStringLiteral("MQTT TOPICS"),
        QStringLiteral(
            "With --mqtt URL (mqtt://[user@]host[:port] or mqtts://...; the password best in "
            "--mqtt-password-file, whose first line it is), under --mqtt-prefix PREFIX "
            "(default kelvra; each gateway on a shared broker needs its own), QoS 1:"));
    page << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/<address>/state")
         << Roff(QStringLiteral("After each good cycle, one JSON object: time, address, "
                                "voltage, current, power, soc, charge, cell_voltages, "
                                "cell_temperatures, alarms, warnings, firmware."))
         << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/<address>/status")
         << Roff(QStringLiteral("Retained: online, or offline once the unit's data is stale "
                                "and on a clean stop."))
         << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/bank/state")
         << Roff(QStringLiteral(
                "With --bank, each period, one JSON object: voltage, current, power, soc, "
                "charge, capacity, units_present, units_expected, units_absent, cells, "
                "cell_min and cell_max ({voltage, unit, cell}), temp_min and temp_max "
                "({temperature, unit, cell}), cell_spread, voltage_spread, current_spread, "
                "charge_allowed, discharge_allowed, alarms and warnings ([{unit, name}]), join "
                "and time, as poll --json --bank prints it."))
         << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/<address>/problem")
         << Roff(QStringLiteral("Retained: the unit's active alerts, {problem, count, alerts: "
                                "[{unit, alert, level, cells, value, limit, unit_of_value, "
                                "since, text}]}; with --bank also PREFIX/bank/problem, every "
                                "unit's."))
         << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/<address>/energy")
         << Roff(QStringLiteral("Retained: the unit's energy counters in kWh, {charged, "
                                "discharged}."))
         << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/bank/status, PREFIX/bank/attributes")
         << Roff(QStringLiteral("With --bank, retained: online while at least one unit is "
                                "present; the weakest cells of the units present ({weakest_cells, "
                                "cells, units_present, units_expected, units_absent})."))
         << QStringLiteral(".TP") << QStringLiteral(".B PREFIX/gateway/status")
         << Roff(QStringLiteral("Retained: online while connected; offline on a clean stop "
                                "and as the connection's last will."));
    page << QStringLiteral(".PP")
         << Roff(QStringLiteral(
                "With --ha-discovery each unit is a Home Assistant device with retained configs "
                "under homeassistant/sensor/ID/OBJECT/config and "
                "homeassistant/binary_sensor/ID/OBJECT/config, ID being kelvra_<address> under the "
                "prefix kelvra and PREFIX_<address> under another; --site NAME names the devices "
                "\"Battery <address> (NAME)\". Each unit also has a problem sensor (device class "
                "problem, its attributes the active alerts) and the sensors Energy charged and "
                "Energy discharged (kWh, for the energy dashboard); with --bank the bank is a "
                "device of its own, \"Bank (NAME)\", available while a unit is present, with its "
                "values, its lowest cell's attributes naming the weakest cells, and its problem "
                "sensor."));
    page << ManualSection(
        QStringLiteral("METRICS"),
        QStringLiteral(
            "With --metrics [ADDR:]PORT the monitor answers GET /metrics (Prometheus text "
            "format) with kelvra_up, kelvra_data_age_seconds, kelvra_pack_voltage_volts, "
            "kelvra_pack_current_amperes, kelvra_pack_power_watts, "
            "kelvra_state_of_charge_percent, kelvra_cell_voltage_volts and "
            "kelvra_cell_temperature_celsius (label cell), kelvra_alarm (labels name, level) "
            "and kelvra_poll_answers_total (label result), each with the label address; a "
            "stale unit has only kelvra_up 0, its age and its answers. With --bank: "
            "kelvra_bank_units_present and kelvra_bank_units_expected, and while a unit is "
            "present kelvra_bank_voltage_volts, kelvra_bank_current_amperes, "
            "kelvra_bank_power_watts, kelvra_bank_state_of_charge_percent, "
            "kelvra_bank_charge_ampere_hours, kelvra_bank_capacity_ampere_hours, "
            "kelvra_bank_cells, kelvra_bank_cell_spread_volts, kelvra_bank_charge_allowed, "
            "kelvra_bank_discharge_allowed, kelvra_bank_alarms, kelvra_bank_warnings and the "
            "lowest and highest cell voltage and temperature with their unit and cell "
            "(kelvra_bank_cell_voltage_min_volts, _unit, _cell and so on), each with the label "
            "site (--site). Each unit's energy counters: kelvra_unit_energy_charged_joules_total "
            "and kelvra_unit_energy_discharged_joules_total. At most 16 connections "
            "are served at once, a request must be complete within 10 s and 8 KiB, and "
            "anything but GET /metrics or GET / is answered 404 or 405 and closed."));
    page << ManualSection(
        QStringLiteral("INFLUXDB"),
        QStringLiteral(
            "With --influx http://HOST[:PORT]/write?db=NAME every good cycle of every unit is "
            "one point of line protocol: measurement kelvra, tags address and site, the fields "
            "voltage, current, power, soc, charge, cell_<k>_voltage and cell_<k>_temperature, "
            "alarms and warnings (how many are active), at the data's time; a batch each "
            "period. While the database is away the points are kept, at most --influx-buffer "
            "(default one day of every unit at the period), and written in their order when it "
            "is back; what a full buffer dropped is said once with its count. Lines of the "
            "exporter start with \"influx:\"."));
    page << ManualSection(
        QStringLiteral("ALERTS"),
        QStringLiteral(
            "Every good cycle and every unit's silence go through the alerts: each alarm and "
            "warning the unit reports (named by its lamp, with the cells whose status words "
            "flag it), a unit silent for --alert-offline seconds (default 60, \"offline\"), and "
            "the limits --alert-cell-spread MV, --alert-cell-high V, --alert-cell-low V and "
            "--alert-temp-high C when set. An alert is raised once, repeated every "
            "--alert-repeat hours while it lasts (default 6, 0 never) and cleared once its "
            "cause has been gone for --alert-clear seconds (default 60). Each transition is a "
            "line of the account (\"unit 3: alarm COV raised, cells 5, 7, 3.912 V\"), sets the "
            "problem sensors, and with --notify URL (repeatable) is posted to each receiver: "
            "one JSON object {site, unit, alert, level, cells, value, limit, time, state} to an "
            "http:// or https:// webhook, ntfy's form (a title, a priority and tags) to "
            "ntfy://host/topic. A receiver that is away or slow never holds up the poll: each "
            "has a bounded queue, is retried with a growing delay, and its trouble is said "
            "once.\n\n"
            "With --state DIR each unit's energy counters (the pack power integrated between "
            "good cycles, a gap longer than three rounds not counted) are kept in "
            "DIR/energy.json, written at most a minute apart and at the stop, and go on from "
            "there at the next start."));
    return page;
}

std::vector<Command> MonitorCommands() {
    std::vector<Command> commands;
    commands.push_back(
        {QStringLiteral("monitor"),
         QStringLiteral("watch every unit on the line until stopped: data logs, state lines, "
                        "exporters (Linux only)"),
         QStringLiteral("kelvra-cli monitor --port %1 --address 1,2,5 --log "
                        "/var/lib/kelvra")
             .arg(ExamplePort()),
         true,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("config"),
                          QStringLiteral("Read options from an INI file: \"key = value\" lines "
                                         "named as the options (fast = true for a flag); the "
                                         "command line's own options win."),
                          QStringLiteral("FILE")});
             p.addOption({QStringLiteral("period"),
                          QStringLiteral("Poll period in seconds (default 1)."),
                          QStringLiteral("SECONDS"), QStringLiteral("1")});
             p.addOption({QStringLiteral("log"),
                          QStringLiteral("Keep one data log a unit, DIR/<address>.csv, as the "
                                         "window does (Windows-1251, \";\"-separated)."),
                          QStringLiteral("DIR")});
             p.addOption({QStringLiteral("summary"),
                          QStringLiteral("Seconds between the summary lines (default 60)."),
                          QStringLiteral("SECONDS"), QStringLiteral("60")});
             p.addOption({QStringLiteral("bank"),
                          QStringLiteral("Join the units into one bank each period, strings in "
                                         "parallel or modules in series (as poll --bank): "
                                         "published on PREFIX/bank/state, as the kelvra_bank_* "
                                         "metrics and in the data log DIR/bank.csv."),
                          QStringLiteral("parallel|series")});
             p.addOption({QStringLiteral("modbus-server"),
                          QStringLiteral("Serve Modbus TCP on ADDRESS:PORT (e.g. 127.0.0.1:1502): "
                                         "a client's requests to the units of this line go on "
                                         "the line between the monitor's rounds, one at a "
                                         "time. Off by default."),
                          QStringLiteral("ADDRESS:PORT")});
             p.addOption({QStringLiteral("modbus-server-writes"),
                          QStringLiteral("Let the server's clients write (every function but the "
                                         "reads 3 and 4); without it a write is refused with "
                                         "exception 1 and never reaches the line.")});
             p.addOption({QStringLiteral("modbus-server-allow"),
                          QStringLiteral("The clients the server takes: addresses or networks, "
                                         "e.g. 127.0.0.1,10.0.0.0/24 (default: the loopback "
                                         "only); any other is closed at once."),
                          QStringLiteral("LIST")});
             p.addOption({QStringLiteral("state"),
                          QStringLiteral("Keep what must outlive a restart (each unit's energy "
                                         "counters, DIR/energy.json) in DIR; without it they "
                                         "start from zero at each start."),
                          QStringLiteral("DIR")});
             AddExportOptions(p);
         },
         RunMonitor});
    return commands;
}

}  // namespace kelvra::cli
