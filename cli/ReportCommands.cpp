// kelvra-cli's report: polls the unit like the window (for a given time, or
// until one cycle is good), reads the settings and the journal when asked,
// and writes the service report that "Файл → Отчёт…" writes in the window.

#include "cli/ReportCommands.h"

#include <QDateTime>
#include <chrono>
#include <thread>

#include "link/ConnectionOptions.h"
#include "link/SerialLink.h"
#include "registers/FormatGeneral.h"
#include "report/ReportPdf.h"
#include "version/Version.h"

namespace kelvra::cli {

using namespace std::chrono_literals;

namespace {

// Without --minutes the report takes the first good cycle; a unit that gives
// none in this many tries gets no report.
constexpr int kCyclesForOneGood = 3;

int Report(const QCommandLineParser& p, Common& common) {
    const QString out = p.value(QStringLiteral("out"));
    if (out.isEmpty())
        return Usage(p, QStringLiteral("report needs --out FILE.pdf"));
    if (common.addresses.size() > 1)
        return Usage(p, QStringLiteral("a report is of one unit: give one --address"));
    std::optional<double> minutes;
    if (p.isSet(QStringLiteral("minutes"))) {
        minutes = PeriodSeconds(p.value(QStringLiteral("minutes")));
        if (!minutes || *minutes <= 0)
            return Usage(p, QStringLiteral("--minutes must be a positive number"));
    }
    const std::optional<double> period = PeriodSeconds(p.value(QStringLiteral("period")));
    if (!period)
        return Usage(p, QStringLiteral("--period must be a number of seconds"));

    RegisterImages images;
    PollOptions options;
    options.readSettings = p.isSet(QStringLiteral("settings"));
    options.readJournal = p.isSet(QStringLiteral("journal"));
    options.address = common.settings.addressText.toInt();
    LinkCounters counters;
    TerminalEvents events;
    LinkReporter reporter(events, counters, false, LocaleDecimalSeparator());
    PollSequence sequence(images, options, reporter);
    common.settings.periodText = QString::number(*period);
    SerialLink link(sequence, reporter, MakeSystemSerialPort);
    if (!link.OpenLink(common.settings))
        return kUnitFailed;

    ReportRecorder recorder;
    bool complete = false;  // a good cycle brought everything asked for
    const auto start = std::chrono::steady_clock::now();
    const auto span =
        std::chrono::milliseconds(static_cast<long long>(minutes.value_or(0) * 60000));
    const auto periodMs = std::chrono::milliseconds(static_cast<long long>(*period * 1000));
    for (int done = 0; !interrupted; ++done) {
        if (minutes ? std::chrono::steady_clock::now() - start >= span
                    : complete || done == kCyclesForOneGood)
            break;
        const auto tick = std::chrono::steady_clock::now();
        link.StartCycle();
        while (!link.CycleDone && !interrupted)
            std::this_thread::sleep_for(5ms);
        if (interrupted)
            break;
        if (!link.NoAnswer && sequence.MonitorGood()) {
            const bool all = sequence.AllAccepted();
            recorder.AtGoodCycle(images.Take(), QDateTime::currentDateTime(),
                                 options.readSettings && all, options.readJournal && all);
            complete = complete || all;
        }
        if (minutes || !complete)
            while (std::chrono::steady_clock::now() - tick < periodMs && !interrupted &&
                   !(minutes && std::chrono::steady_clock::now() - start >= span))
                std::this_thread::sleep_for(10ms);
    }
    link.CloseLink();
    if (!recorder.HasGoodCycle()) {
        Err(QStringLiteral("Ни один опрос не был удачным: отчёт не записан."));
        return kUnitFailed;
    }
    const ReportSource source = recorder.Source();
    int result = kOk;
    if (options.readSettings && !source.settingsRead) {
        Err(QStringLiteral("Настройки не прочитаны: в отчёте их нет."));
        result = kUnitFailed;
    }
    if (options.readJournal && !source.journalRead) {
        Err(QStringLiteral("Журнал не прочитан: в отчёте его нет."));
        result = kUnitFailed;
    }
    ReportHead head;
    head.made = QDateTime::currentDateTime();
    head.title = p.value(QStringLiteral("title"));
    head.address = options.address;
    head.port = common.settings.PortName();
    head.baudIndex = common.settings.BaudIndex();
    head.version = VersionText();
    head.separator = LocaleDecimalSeparator();
    QString reason;
    if (!WriteReportPdf(source, head, out, &reason)) {
        Err(ReportNotWrittenText(out, reason));
        return kUnitFailed;
    }
    Out(out);
    return result;
}

}  // namespace

std::vector<Command> ReportCommands() {
    std::vector<Command> commands;
    commands.push_back(
        {kReportCommand,
         QStringLiteral("poll the unit and write a PDF service report (pack, cells, trend, "
                        "settings, journal)"),
         QStringLiteral("kelvra-cli report --port /dev/ttyUSB0 --out visit.pdf --minutes 10 "
                        "--settings --journal"),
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
             p.addOption({QStringLiteral("title"),
                          QStringLiteral("A line under the heading: the site, the engineer."),
                          QStringLiteral("TEXT")});
             p.addOption({QStringLiteral("settings"),
                          QStringLiteral("Also read the settings and put them in the report.")});
             p.addOption({QStringLiteral("journal"),
                          QStringLiteral("Also read the journal and put it in the report.")});
         },
         Report});
    return commands;
}

}  // namespace kelvra::cli
