#include "cli/CliCommon.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>

#include "config/SettingsTableFile.h"
#include "registers/ClockValue.h"

namespace kelvra::cli {

std::atomic<bool> interrupted{false};

void Out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

void TerminalDialogs::Message(const QString& text, const QString& caption, DialogIcon) {
    lastCaption = caption;
    lastText = text;
    if (caption == QStringLiteral("Успешная запись")) {
        Out(text);
    } else {
        failed = true;
        Err(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
    }
}

void TerminalEvents::StatusText(int panel, const QString& text) {
    if (panel == 0 && (text == QStringLiteral("Не удалось открыть порт") ||
                       text == QStringLiteral("Не удалось установить DCB") ||
                       text == QStringLiteral("Ошибка передачи")))
        Err(text);
    if (panel == 1 && text != QStringLiteral("Ответ принят корректно")) {
        Err(text);
        failures.fetch_add(1);
    }
}

namespace {
const QStringList kBauds = {QStringLiteral("9600"), QStringLiteral("19200"),
                            QStringLiteral("38400"), QStringLiteral("57600"),
                            QStringLiteral("115200")};
const QStringList kFormats = {QStringLiteral("8N1"), QStringLiteral("8E1"), QStringLiteral("8O1")};
}  // namespace

bool TableFitsValueMode(const QString& path, Grid grid, const CsvRows& rows, ValueMode mode) {
    const ValueMode other = mode == ValueMode::Raw ? ValueMode::Converted : ValueMode::Raw;
    switch (ValueModeFit(grid, rows, mode)) {
        case TableFit::Fits:
        case TableFit::OtherTable:
            return true;
        case TableFit::OtherValueMode:
            Err(QStringLiteral("%1: the table was saved in the value mode \"%2\", not \"%3\": "
                               "run again %4 --raw")
                    .arg(path, ValueModeName(other), ValueModeName(mode),
                         other == ValueMode::Raw ? QStringLiteral("with")
                                                 : QStringLiteral("without")));
            return false;
        case TableFit::UnknownValueMode:
            Err(QStringLiteral("%1: its unit column mixes the value modes \"%2\" and \"%3\"")
                    .arg(path, ValueModeName(ValueMode::Raw), ValueModeName(ValueMode::Converted)));
            return false;
    }
    return false;
}

int Usage(const QCommandLineParser& parser, const QString& problem) {
    Err(QStringLiteral("kelvra-cli: ") + problem);
    Err(parser.helpText());
    return kUsage;
}

void AddCommonOptions(QCommandLineParser& p) {
    p.addOption({QStringLiteral("port"), QStringLiteral("Serial port (name or path)."),
                 QStringLiteral("PATH")});
    p.addOption({QStringLiteral("baud"),
                 QStringLiteral("9600|19200|38400|57600|115200 (default 115200)."),
                 QStringLiteral("RATE"), QStringLiteral("115200")});
    p.addOption({QStringLiteral("format"), QStringLiteral("8N1|8E1|8O1 (default 8N1)."),
                 QStringLiteral("FORMAT"), QStringLiteral("8N1")});
    p.addOption({QStringLiteral("address"),
                 QStringLiteral("Modbus address of the unit, 0..255 (default 238)."),
                 QStringLiteral("N"), QStringLiteral("238")});
    p.addOption({QStringLiteral("demo"),
                 QStringLiteral("Start the simulated unit in-process and use it.")});
    p.addOption({QStringLiteral("fast"),
                 QStringLiteral("Fast poll: take each answer as soon as it is complete instead "
                                "of after the fixed wait.")});
}

QString ReadCommon(const QCommandLineParser& p, Common& common) {
    const int baud = static_cast<int>(kBauds.indexOf(p.value(QStringLiteral("baud"))));
    if (baud < 0)
        return QStringLiteral("--baud must be one of 9600, 19200, 38400, 57600, 115200");
    const int format =
        static_cast<int>(kFormats.indexOf(p.value(QStringLiteral("format")).toUpper()));
    if (format < 0)
        return QStringLiteral("--format must be one of 8N1, 8E1, 8O1");
    const QString address = p.value(QStringLiteral("address"));
    const QString problem = AddressProblem(address);
    if (!problem.isEmpty())
        return problem;
    const int a = *ParseDecimalInt(address);
    common.settings.baudIndex = baud;
    common.settings.formatIndex = format;
    common.settings.addressText = QString::number(a);
    common.settings.fastPoll = p.isSet(QStringLiteral("fast"));
    if (p.isSet(QStringLiteral("demo"))) {
        sim::UnitConfig unit;
        unit.address = static_cast<std::uint8_t>(std::clamp(a, 1, 247));
        unit.journalFill = 40;
        unit.clockStart = EncodeClockValue(ClockFieldsOf(QDateTime::currentDateTime()));
        common.demo = std::make_unique<sim::SimTransport>(unit, sim::SimTransport::Options{});
        if (!common.demo->Start())
            return QStringLiteral("cannot start the simulated unit: ") +
                   QString::fromStdString(common.demo->errorText());
        common.settings.portName = QString::fromStdString(common.demo->slavePath());
    } else if (p.isSet(QStringLiteral("port"))) {
        common.settings.portName = p.value(QStringLiteral("port"));
    } else {
        return QStringLiteral("give --port PATH or --demo");
    }
    return QString();
}

std::optional<int> Number(const QString& text, int low, int high) {
    const std::optional<int> v = ParseDecimalInt(text);
    if (!v || *v < low || *v > high)
        return std::nullopt;
    return v;
}

}  // namespace kelvra::cli
