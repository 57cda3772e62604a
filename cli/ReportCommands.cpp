// kelvra-cli's report: polls the unit like the window (for a given time, or
// until one cycle is good), reads the settings and the journal when asked,
// and writes the service report that "Файл → Отчёт…" writes in the window.

#include "cli/ReportCommands.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <chrono>
#include <thread>

#include "link/ConnectionOptions.h"
#include "link/SerialLink.h"
#include "platform/ExamplePort.h"
#include "registers/FormatGeneral.h"
#include "report/ReportPdf.h"
#include "version/Version.h"

namespace kelvra::cli {

using namespace std::chrono_literals;

namespace {

// Without --minutes the report takes the first good cycle; a unit that gives
// none in this many tries gets no report. A section (a settings table, the
// journal) that a good cycle did not bring whole is asked again in as many
// more cycles.
constexpr int kCyclesForOneGood = 3;
constexpr int kSectionRetries = 3;
// However long a unit may take with each of a cycle's blocks, a cycle that
// has not ended after this long never will (a connection that keeps being
// taken and dropped restarts it): the report stops trying.
constexpr auto kCycleLimit = std::chrono::minutes(2);

// The report's file can be written where it is named: its folder exists and
// takes a new file. Otherwise the problem, in the user's words.
QString OutputProblem(const QString& out) {
    const QFileInfo file(out);
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("Папка «%1» не существует: отчёт «%2» не может быть записан.")
            .arg(Shown(folder), Shown(out));
    if (file.isDir())
        return QStringLiteral("«%1» — папка, а не файл отчёта.").arg(Shown(out));
    // A probe file tells what the folder's permissions alone do not (a
    // read-only file system, an administrator who may write anywhere).
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kelvra-report-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("В папку «%1» нельзя записать файл: %2.")
            .arg(QDir::toNativeSeparators(folder), probe.errorString());
    if (file.exists() && !file.isWritable())
        return QStringLiteral("Файл «%1» нельзя перезаписать.").arg(Shown(out));
    return QString();
}

QString SectionName(ReportSection section) {
    switch (section) {
        case ReportSection::Rs:
            return QStringLiteral("настройки связи");
        case ReportSection::Charge:
            return QStringLiteral("настройки заряда");
        case ReportSection::Alarm:
            return QStringLiteral("настройки аварий");
        case ReportSection::Journal:
            break;
    }
    return QStringLiteral("журнал");
}

int Report(const QCommandLineParser& p, Common& common) {
    const QString out = p.value(QStringLiteral("out"));
    if (out.isEmpty())
        return Usage(p, QStringLiteral("Укажите файл отчёта: --out ФАЙЛ.pdf"));
    if (common.addresses.size() > 1)
        return Usage(p, QStringLiteral("Отчёт составляется по одному блоку: укажите в --address "
                                       "один адрес"));
    std::optional<double> minutes;
    if (p.isSet(QStringLiteral("minutes"))) {
        minutes = PeriodSeconds(p.value(QStringLiteral("minutes")));
        if (!minutes || *minutes <= 0)
            return Usage(p, QStringLiteral("--minutes: нужно число больше нуля"));
    }
    const std::optional<double> period = PeriodSeconds(p.value(QStringLiteral("period")));
    if (!period)
        return Usage(p, QStringLiteral("--period: нужно число секунд"));
    const std::optional<int> journalEvents =
        Number(p.value(QStringLiteral("journal-events")), 1, 768);
    if (!journalEvents)
        return Usage(p, QStringLiteral("--journal-events: нужно число от 1 до 768"));
    // Before the minutes of polling, not after them.
    const QString outputProblem = OutputProblem(out);
    if (!outputProblem.isEmpty()) {
        Err(outputProblem);
        return kUsage;
    }

    RegisterImages images;
    PollOptions options;
    options.readSettings = p.isSet(QStringLiteral("settings"));
    options.readJournal = p.isSet(QStringLiteral("journal"));
    options.address = common.settings.addressText.toInt();
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    PollSequence sequence(images, options, reporter);
    SectionWatch watch(sequence);
    common.settings.periodText = QString::number(*period);
    SerialLink link(watch, reporter, MakeSystemSerialPort);
    if (!link.OpenLink(common.settings))
        return kUnitFailed;

    ReportRecorder recorder;
    int cycles = 0;     // cycles run
    int afterGood = 0;  // cycles run after the first good one
    const auto start = std::chrono::steady_clock::now();
    const auto span =
        std::chrono::milliseconds(static_cast<long long>(minutes.value_or(0) * 60000));
    const auto periodMs = std::chrono::milliseconds(static_cast<long long>(*period * 1000));
    const auto spanOver = [&] { return std::chrono::steady_clock::now() - start >= span; };
    while (!interrupted) {
        if (minutes) {
            if (spanOver())
                break;
        } else if (recorder.HasGoodCycle()
                       ? recorder.Source().Complete() || afterGood == kSectionRetries
                       : cycles == kCyclesForOneGood) {
            break;
        }
        if (cycles > 0) {
            const auto tick = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - tick < periodMs && !interrupted &&
                   !(minutes && spanOver()))
                std::this_thread::sleep_for(10ms);
            if (interrupted || (minutes && spanOver()))
                break;
        }
        const bool hadGood = recorder.HasGoodCycle();
        link.StartCycle();
        const auto cycleStart = std::chrono::steady_clock::now();
        while (!link.CycleDone && !interrupted &&
               std::chrono::steady_clock::now() - cycleStart < kCycleLimit)
            std::this_thread::sleep_for(5ms);
        if (interrupted)
            break;
        if (!link.CycleDone) {
            Err(QStringLiteral("Опрос не заканчивается: связь с модулем всё время прерывается."));
            break;
        }
        ++cycles;
        afterGood += hadGood;
        if (!link.NoAnswer && sequence.MonitorGood())
            recorder.AtGoodCycle(images.Take(), QDateTime::currentDateTime(), sequence,
                                 options.readSettings, options.readJournal, &watch);
    }
    link.CloseLink();
    if (!recorder.HasGoodCycle()) {
        Err(QStringLiteral("Ни один опрос не был удачным: отчёт не записан."));
        return kUnitFailed;
    }
    const ReportSource source = recorder.Source();
    int result = kOk;
    for (int i = 0; i < kReportSections; ++i) {
        const auto section = static_cast<ReportSection>(i);
        const SectionState& state = source.section(section);
        if (state.asked && !state.read) {
            Err(QStringLiteral("Не прочитано: %1 (%2); в отчёте это отмечено.")
                    .arg(SectionName(section), state.reason));
            result = kUnitFailed;
        }
    }
    ReportHead head;
    head.made = QDateTime::currentDateTime();
    head.title = p.value(QStringLiteral("title"));
    head.site = p.value(QStringLiteral("site"));
    head.technician = p.value(QStringLiteral("technician"));
    head.address = options.address;
    head.port = common.settings.PortName();
    head.baudIndex = common.settings.BaudIndex();
    head.version = VersionText();
    head.separator = LocaleDecimalSeparator();
    head.journalEvents = *journalEvents;
    QString reason;
    if (!WriteReportPdf(source, head, out, &reason)) {
        Err(ReportNotWrittenText(Shown(out), WithShownPath(reason, out)));
        return kUnitFailed;
    }
    Out(Shown(out));
    return result;
}

}  // namespace

std::vector<Command> ReportCommands() {
    std::vector<Command> commands;
    commands.push_back(
        {kReportCommand,
         QStringLiteral("poll the unit and write a PDF service report (pack, cells, trend, "
                        "settings, journal)"),
         QStringLiteral("kelvra-cli report --port %1 --out visit.pdf --minutes 10 "
                        "--site \"ПС Северная\" --technician Петров --settings --journal")
             .arg(ExamplePort()),
         true,
         [](QCommandLineParser& p) {
             p.addOption({QStringLiteral("out"), QStringLiteral("The report's file (PDF)."),
                          QStringLiteral("FILE.pdf")});
             p.addOption({QStringLiteral("minutes"),
                          QStringLiteral("Poll this long and plot the trend (default: until "
                                         "one cycle is good)."),
                          QStringLiteral("N")});
             p.addOption({QStringLiteral("period"),
                          QStringLiteral("Poll period in seconds (default 1)."),
                          QStringLiteral("SECONDS"), QStringLiteral("1")});
             p.addOption({QStringLiteral("title"), QStringLiteral("A free line under the heading."),
                          QStringLiteral("TEXT")});
             p.addOption({QStringLiteral("site"),
                          QStringLiteral("Where the unit stands (\"Объект\")."),
                          QStringLiteral("TEXT")});
             p.addOption({QStringLiteral("technician"),
                          QStringLiteral("Who makes the report (\"Инженер\")."),
                          QStringLiteral("NAME")});
             p.addOption({QStringLiteral("journal-events"),
                          QStringLiteral("The journal's newest events printed (default 100); "
                                         "the total is said."),
                          QStringLiteral("N"), QStringLiteral("100")});
             p.addOption({QStringLiteral("settings"),
                          QStringLiteral("Also read the settings and put them in the report.")});
             p.addOption({QStringLiteral("journal"),
                          QStringLiteral("Also read the journal and put it in the report.")});
         },
         Report});
    return commands;
}

}  // namespace kelvra::cli
