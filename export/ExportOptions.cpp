/*
 * Registers the exporters' and alerts' command-line options, checks their values and builds the
 * outputs they ask for. AddExportOptions must run on the parser first. ExportArguments rewrites
 * the raw arguments beforehand so that --ha-discovery can carry a prefix even though it is
 * registered as a switch. ParseAlertOptions fills AlertOptions from the parsed values.
 * MakeExportOutputs validates every MQTT, metrics and InfluxDB setting before creating any output,
 * and appends the outputs to the caller's list only when all of them have been made.
 */
#include "export/ExportOptions.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "export/InfluxOutput.h"
#include "export/MetricsOutput.h"
#include "export/MqttOutput.h"

namespace kelvra {

namespace {
// Option names without the leading dashes; messages put "--" in front when they name one.
const QString kMqtt = QStringLiteral("mqtt");
const QString kMqttCa = QStringLiteral("mqtt-ca");
const QString kMqttPrefix = QStringLiteral("mqtt-prefix");
const QString kVictronTopic = QStringLiteral("victron-topic");
const QString kDiscovery = QStringLiteral("ha-discovery");
const QString kDiscoveryPrefix = QStringLiteral("ha-discovery-prefix");
const QString kMetrics = QStringLiteral("metrics");
const QString kMqttPasswordFile = QStringLiteral("mqtt-password-file");
const QString kSite = QStringLiteral("site");
const QString kNotify = QStringLiteral("notify");
const QString kInflux = QStringLiteral("influx");
const QString kInfluxBuffer = QStringLiteral("influx-buffer");
const QString kAlertOffline = QStringLiteral("alert-offline");
const QString kAlertRepeat = QStringLiteral("alert-repeat");
const QString kAlertClear = QStringLiteral("alert-clear");
const QString kAlertSpread = QStringLiteral("alert-cell-spread");
const QString kAlertHigh = QStringLiteral("alert-cell-high");
const QString kAlertLow = QStringLiteral("alert-cell-low");
const QString kAlertTemp = QStringLiteral("alert-temp-high");

// An MQTT topic level sequence we publish under: no wildcards, no empty
// level at either end.
bool GoodPrefix(const QString& p) {
    // Refuses an empty text, the MQTT wildcards + and #, a slash at either end and a NUL
    // character; a slash inside, as in "site/a", is allowed and makes several topic levels.
    return !p.isEmpty() && !p.contains(QLatin1Char('+')) && !p.contains(QLatin1Char('#')) &&
           !p.startsWith(QLatin1Char('/')) && !p.endsWith(QLatin1Char('/')) &&
           !p.contains(QChar(0));
}
}  // namespace

// Every option takes a value except --ha-discovery; the defaults given here (kelvra,
// homeassistant, 60, 6, 60) are what parser.value returns when the option is absent.
void AddExportOptions(QCommandLineParser& parser) {
    parser.addOption({kMqtt,
                      QStringLiteral("Publish each unit's state to an MQTT broker: "
                                     "mqtt://[user[:password]@]host[:port] or mqtts://... "
                                     "(the password better in --mqtt-password-file)."),
                      QStringLiteral("URL")});
    parser.addOption({kMqttPasswordFile,
                      QStringLiteral("The broker's password: the first line of FILE (for the "
                                     "user of --mqtt)."),
                      QStringLiteral("FILE")});
    parser.addOption({kMqttCa,
                      QStringLiteral("The CA certificate (PEM) that signed an mqtts:// broker's "
                                     "certificate (default: the system's)."),
                      QStringLiteral("FILE")});
    parser.addOption({kMqttPrefix,
                      QStringLiteral("The first topic level (default: kelvra); each gateway on "
                                     "a shared broker needs its own."),
                      QStringLiteral("PREFIX"), QStringLiteral("kelvra")});
    parser.addOption({kVictronTopic,
                      QStringLiteral("With --bank: publish the bank each period, not retained, "
                                     "on TOPIC as the battery message the Venus OS driver "
                                     "dbus-mqtt-battery reads (its [MQTT] topic), so that a "
                                     "Victron GX sees the bank as one battery."),
                      QStringLiteral("TOPIC")});
    parser.addOption({kSite,
                      QStringLiteral("The site's name, in the Home Assistant devices' names: "
                                     "\"Battery <address> (<site>)\", and the label site of "
                                     "the bank's metrics."),
                      QStringLiteral("NAME")});
    // Registered as a plain switch; a prefix written after it reaches the parser only through
    // ExportArguments, which turns it into --ha-discovery-prefix.
    parser.addOption(
        {kDiscovery, QStringLiteral("Announce every unit's sensors to Home Assistant over MQTT "
                                    "(--ha-discovery PREFIX: under PREFIX instead of "
                                    "homeassistant).")});
    QCommandLineOption prefix(kDiscoveryPrefix,
                              QStringLiteral("The Home Assistant discovery prefix "
                                             "(default: homeassistant)."),
                              QStringLiteral("PREFIX"), QStringLiteral("homeassistant"));
    parser.addOption(prefix);
    parser.addOption({kMetrics,
                      QStringLiteral("Serve Prometheus metrics on http://[ADDR:]PORT/metrics "
                                     "(ADDR defaults to 127.0.0.1)."),
                      QStringLiteral("[ADDR:]PORT")});
    parser.addOption({kInflux,
                      QStringLiteral("Write every good cycle to InfluxDB as line protocol, a "
                                     "batch each period: http://HOST[:PORT]/write?db=NAME."),
                      QStringLiteral("URL")});
    parser.addOption({kInfluxBuffer,
                      QStringLiteral("Points kept while InfluxDB is away, sent in order when it "
                                     "is back (default: one day of every unit at the period)."),
                      QStringLiteral("POINTS")});
    parser.addOption({kNotify,
                      QStringLiteral("Send each alert raised, repeated and cleared to URL: an "
                                     "http:// or https:// webhook (a POST of one JSON object), "
                                     "or ntfy://host[:port]/topic (ntfys:// over https). May be "
                                     "given more than once."),
                      QStringLiteral("URL")});
    // The defaults of these three are strings that ParseAlertOptions reads, so they pass the same
    // number checks as values the user gives.
    parser.addOption({kAlertOffline,
                      QStringLiteral("Raise the alarm \"offline\" for a unit silent this long "
                                     "(default 60)."),
                      QStringLiteral("SECONDS"), QStringLiteral("60")});
    parser.addOption({kAlertRepeat,
                      QStringLiteral("Repeat an alert every HOURS while it lasts (default 6; 0: "
                                     "never)."),
                      QStringLiteral("HOURS"), QStringLiteral("6")});
    parser.addOption({kAlertClear,
                      QStringLiteral("Clear an alert once its cause has been gone this long "
                                     "(default 60), so that a value hovering on a limit does "
                                     "not raise it again and again."),
                      QStringLiteral("SECONDS"), QStringLiteral("60")});
    parser.addOption({kAlertSpread,
                      QStringLiteral("Warn when a unit's cell voltages spread wider than MV "
                                     "millivolts."),
                      QStringLiteral("MV")});
    parser.addOption({kAlertHigh, QStringLiteral("Warn when a cell is above V volts."),
                      QStringLiteral("V")});
    parser.addOption({kAlertLow, QStringLiteral("Warn when a cell is below V volts."),
                      QStringLiteral("V")});
    parser.addOption({kAlertTemp, QStringLiteral("Warn when a cell is warmer than C °C."),
                      QStringLiteral("C")});
}

namespace {
// A number of the option; either decimal mark. Nothing for another text, a
// negative number, or zero unless `zeroAllowed`.
std::optional<double> PositiveNumber(const QString& text, bool zeroAllowed) {
    // The text is trimmed and a comma is read as a decimal point: " 2,5 " gives 2.5.
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // Infinity, NaN and text that is not a number are refused, as are negatives.
    if (!ok || !std::isfinite(v) || v < 0 || (v == 0 && !zeroAllowed))
        return std::nullopt;
    return v;
}
}  // namespace

// Reads the durations first, then the optional limits, then the notify URLs; the first bad value
// stops the call with its message and leaves the fields that come after it unchanged.
bool ParseAlertOptions(const QCommandLineParser& parser, AlertOptions& options, QString& error) {
    AlertSettings& a = options.alerts;
    a.site = parser.value(kSite);
    using Ms = std::chrono::milliseconds;
    auto duration = [&](const QString& option, double unitMs, bool zeroAllowed,
                        const char* what) -> std::optional<Ms> {
        const std::optional<double> v = PositiveNumber(parser.value(option), zeroAllowed);
        if (!v) {
            error = QStringLiteral("--%1 must be %2").arg(option, QLatin1String(what));
            return std::nullopt;
        }
        // The number is scaled to milliseconds and rounded: --alert-offline 1,5 gives 1500 ms, and
        // --alert-repeat 6 gives 21 600 000 ms.
        return Ms(static_cast<long long>(std::llround(*v * unitMs)));
    };
    const auto offline = duration(kAlertOffline, 1000, false, "a positive number of seconds");
    if (!offline)
        return false;
    // Zero is allowed only here; the option's help gives 0 as never.
    const auto repeat = duration(kAlertRepeat, 3600 * 1000.0, true, "a number of hours (0: never)");
    if (!repeat)
        return false;
    const auto clear = duration(kAlertClear, 1000, false, "a positive number of seconds");
    if (!clear)
        return false;
    // Assigned only after all three durations have passed, so a failure leaves the previous
    // durations in place.
    a.offlineAfter = *offline;
    a.repeatEvery = *repeat;
    a.clearAfter = *clear;
    // An option that is not given returns true and leaves its limit as it was; a given one must be
    // a positive number, and on failure the limit is left empty.
    auto limit = [&](const QString& option, std::optional<double>& out, const char* what) {
        if (!parser.isSet(option))
            return true;
        out = PositiveNumber(parser.value(option), false);
        if (!out)
            error = QStringLiteral("--%1 must be a positive number of %2")
                        .arg(option, QString::fromUtf8(what));
        return out.has_value();
    };
    if (!limit(kAlertSpread, a.cellSpreadMv, "millivolts") ||
        !limit(kAlertHigh, a.cellHighV, "volts") || !limit(kAlertLow, a.cellLowV, "volts") ||
        !limit(kAlertTemp, a.tempHighC, "°C"))
        return false;
    const QStringList urls = parser.values(kNotify);
    // The old targets are dropped first, so a second call does not pile up receivers; a bad URL
    // returns with the targets parsed so far.
    options.notify.targets.clear();
    for (int i = 0; i < urls.size(); ++i) {
        // The second argument is the URL's 1-based position among the --notify options.
        const std::optional<NotifyTarget> target = ParseNotifyUrl(urls.at(i), i + 1, error);
        if (!target)
            return false;
        options.notify.targets.push_back(*target);
    }
    return true;
}

// Examples: "--ha-discovery=ha" and "--ha-discovery ha" both become "--ha-discovery
// --ha-discovery-prefix ha". In "--ha-discovery --mqtt ..." the switch is kept alone, because the
// next argument starts with a dash. Any word after a bare --ha-discovery that does not start with
// a dash is taken as the prefix.
QStringList ExportArguments(const QStringList& arguments) {
    QStringList out;
    const QString flag = QStringLiteral("--") + kDiscovery;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.startsWith(flag + QLatin1Char('='))) {
            // An empty prefix, from "--ha-discovery=", is passed on too, and GoodPrefix refuses it
            // when discovery is checked.
            out << flag << QStringLiteral("--") + kDiscoveryPrefix << a.mid(flag.size() + 1);
        } else if (a == flag && i + 1 < arguments.size() &&
                   !arguments[i + 1].startsWith(QLatin1Char('-'))) {
            out << flag << QStringLiteral("--") + kDiscoveryPrefix << arguments[++i];
        } else {
            out << a;
        }
    }
    return out;
}

// Checks run in the order MQTT, metrics address, InfluxDB; the outputs are then created metrics
// first, MQTT second and InfluxDB last.
bool MakeExportOutputs(const QCommandLineParser& parser, const ExportSettings& settings,
                       std::vector<std::unique_ptr<MonitorOutput>>& outputs, QString& error) {
    // Everything is checked before anything starts.
    std::optional<MqttSettings> mqtt;
    if (parser.isSet(kMqtt)) {
        const std::optional<MqttEndpoint> endpoint = ParseMqttUrl(parser.value(kMqtt), error);
        if (!endpoint)
            return false;
        mqtt.emplace();
        mqtt->endpoint = *endpoint;
        // The round length below counts at least one unit, even when settings.units is zero or
        // negative.
        mqtt->prefix = parser.value(kMqttPrefix);
        // Home Assistant lets a value expire after three of these (a round
        // longer than the period delays every unit's next state).
        mqtt->periodSeconds = LongestRoundSeconds(
            settings.periodSeconds, static_cast<std::size_t>(std::max(1, settings.units)));
        mqtt->discovery = parser.isSet(kDiscovery);
        mqtt->site = parser.value(kSite);
        if (parser.isSet(kMqttPasswordFile)) {
            const QString path = parser.value(kMqttPasswordFile);
            QFile file(path);
            // The file must be a regular file that opens for reading; this is checked before the
            // user in the URL.
            if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
                error = QStringLiteral("--%1: cannot read \"%2\"").arg(kMqttPasswordFile, path);
                return false;
            }
            if (endpoint->user.isEmpty()) {
                error = QStringLiteral(
                            "--%1: в адресе --mqtt не указан пользователь "
                            "(mqtt://ПОЛЬЗОВАТЕЛЬ@узел)")
                            .arg(kMqttPasswordFile);
                return false;
            }
            // The first line, without its line end.
            QByteArray line = file.readLine(4096);
            // Only the first line counts. Trailing CR and LF are both removed, so a file with
            // Windows line ends gives the same password, and an empty file gives an empty
            // password.
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            mqtt->endpoint.password = QString::fromUtf8(line);
        }
        mqtt->discoveryPrefix = parser.value(kDiscoveryPrefix);
        // The MQTT prefix is checked after the password file is read; the discovery prefix is
        // checked only when --ha-discovery is set.
        if (!GoodPrefix(mqtt->prefix)) {
            error = QStringLiteral(
                        "--mqtt-prefix: \"%1\" не годится как начало топика (без +, # "
                        "и без / в начале или в конце)")
                        .arg(mqtt->prefix);
            return false;
        }
        if (parser.isSet(kVictronTopic)) {
            mqtt->victronTopic = parser.value(kVictronTopic);
            // The --victron-topic value only has to be non-empty and free of wildcards; unlike the
            // prefixes, it may start or end with a slash.
            if (mqtt->victronTopic.isEmpty() || mqtt->victronTopic.contains(QLatin1Char('+')) ||
                mqtt->victronTopic.contains(QLatin1Char('#'))) {
                error = QStringLiteral("--victron-topic: в топик \"%1\" публиковать нельзя")
                            .arg(mqtt->victronTopic);
                return false;
            }
        }
        if (mqtt->discovery && !GoodPrefix(mqtt->discoveryPrefix)) {
            error = QStringLiteral(
                        "--ha-discovery: \"%1\" не годится как начало топика (без +, # "
                        "и без / в начале или в конце)")
                        .arg(mqtt->discoveryPrefix);
            return false;
        }
        if (parser.isSet(kMqttCa)) {
            const QString ca = parser.value(kMqttCa);
            if (!endpoint->tls) {
                error = QStringLiteral("--mqtt-ca: файл CA нужен только для брокера mqtts://");
                return false;
            }
            QFile file(ca);
            // The file is opened only to prove it can be read; its content is not read here.
            if (!QFileInfo(ca).isFile() || !file.open(QIODevice::ReadOnly)) {
                error = QStringLiteral("--mqtt-ca: cannot read \"%1\"").arg(ca);
                return false;
            }
            mqtt->caFile = ca;
        }
    } else {
        // Without --mqtt these three options are refused; the other MQTT options are not checked
        // in this case.
        for (const QString& option : {kDiscovery, kMqttCa, kMqttPasswordFile}) {
            if (parser.isSet(option)) {
                error = QStringLiteral("--%1 needs --mqtt").arg(option);
                return false;
            }
        }
    }
    std::optional<ListenAddress> metrics;
    if (parser.isSet(kMetrics)) {
        metrics = ParseListenAddress(parser.value(kMetrics), error);
        if (!metrics)
            return false;
    }

    std::optional<InfluxSettings> influx;
    if (parser.isSet(kInflux)) {
        const std::optional<QUrl> url = ParseInfluxUrl(parser.value(kInflux), error);
        if (!url)
            return false;
        influx.emplace();
        influx->url = *url;
        influx->site = parser.value(kSite);
        influx->periodSeconds = settings.periodSeconds;
        // The default buffer holds one day of points for every unit. Example: a 2 s period and 3
        // units give ceil(86400 / 2) × 3 = 129 600 points; a period of zero is taken as 0.001 s,
        // and a unit count below one as one.
        influx->bufferPoints = static_cast<std::size_t>(
            std::ceil(86400.0 / std::max(settings.periodSeconds, 0.001)) *
            std::max(1, settings.units));
        if (parser.isSet(kInfluxBuffer)) {
            bool ok = false;
            // Only a whole number of at least 1 is taken; "1e6" and "0" are both refused.
            const qlonglong points = parser.value(kInfluxBuffer).toLongLong(&ok);
            if (!ok || points < 1) {
                error = QStringLiteral("--%1: нужно число точек, не меньше 1").arg(kInfluxBuffer);
                return false;
            }
            influx->bufferPoints = static_cast<std::size_t>(points);
        }
        // One write a line on standard error, as the MQTT exporter's.
        influx->log = [](const QString& text) {
            // The text and its line end go out in a single fwrite call.
            const QByteArray line = (text + QLatin1Char('\n')).toUtf8();
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        };
    } else if (parser.isSet(kInfluxBuffer)) {
        // --influx-buffer alone is an error, just as the MQTT options above are without --mqtt.
        error = QStringLiteral("--%1 needs --%2").arg(kInfluxBuffer, kInflux);
        return false;
    }

    // Outputs are gathered locally and moved into the caller's list only when every one was made,
    // so a failure returns with outputs unchanged and destroys those already made.
    std::vector<std::unique_ptr<MonitorOutput>> made;
    if (metrics) {
        // A null result ends the call; the message is whatever Create left in error.
        auto server =
            MetricsOutput::Create(*metrics, settings.periodSeconds, error, parser.value(kSite));
        if (!server)
            return false;
        made.push_back(std::move(server));
    }
    if (mqtt) {
        auto client = MqttOutput::Create(*mqtt, error);
        if (!client)
            return false;
        made.push_back(std::move(client));
    }
    // Last: it cannot fail, and nothing of it starts when another one does.
    if (influx)
        made.push_back(std::make_unique<InfluxOutput>(*influx));
    // Appended after the outputs the caller already had, in the order metrics, MQTT, InfluxDB.
    for (auto& o : made)
        outputs.push_back(std::move(o));
    return true;
}

}  // namespace kelvra
