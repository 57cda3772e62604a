// The exporters' options: URLs and listen addresses parsed, bad input
// refused with one clear line and nothing started.

#include <gtest/gtest.h>

#include <QTcpServer>

#include "export/ExportFixtures.h"
#include "export/ExportOptions.h"
#include "export/MetricsOutput.h"
#include "export/MqttOutput.h"
#include "support/QtPrinters.h"

using namespace kelvra;

// Each case gives a URL and, when it parses, the fields expected. Worked examples from the table:
// a bare mqtt URL defaults to port 1883 and mqtts to 8883 with TLS on; "s%40cret" is
// percent-decoded to "s@cret"; a trailing slash and an uppercase scheme are accepted; a bracketed
// IPv6 host comes back without brackets. Refused: other schemes, no scheme, no host, port 0, ports
// above 65535 or not numeric, any path or query, and a password without a user.
TEST(ExportOptions, MqttUrls) {
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        int port;
        const char* user;
        const char* password;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"mqtt://127.0.0.1", true, false, "127.0.0.1", 1883, "", nullptr},
        {"mqtt://broker.lan:1884", true, false, "broker.lan", 1884, "", nullptr},
        {"mqtts://broker.lan", true, true, "broker.lan", 8883, "", nullptr},
        {"mqtt://kelvra@h", true, false, "h", 1883, "kelvra", nullptr},
        {"mqtt://kelvra:s%40cret@h:10", true, false, "h", 10, "kelvra", "s@cret"},
        {"mqtt://kelvra:@h", true, false, "h", 1883, "kelvra", nullptr},  // empty: none
        {"mqtt://h/", true, false, "h", 1883, "", nullptr},
        {"MQTT://h", true, false, "h", 1883, "", nullptr},
        {"mqtt://[::1]:1883", true, false, "::1", 1883, "", nullptr},
        {"http://h", false},
        {"h:1883", false},
        {"mqtt://", false},
        {"mqtt://h:0", false},
        {"mqtt://h:99999", false},
        {"mqtt://h:port", false},
        {"mqtt://h/topic", false},
        {"mqtt://h?x=1", false},
        {"mqtt://:pw@h", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const auto e = ParseMqttUrl(QString::fromUtf8(c.url), error);
        // ASSERT, not EXPECT: if the outcome is wrong, the code below would dereference an empty
        // optional, so the test stops here and prints the error that refused a good URL.
        ASSERT_EQ(e.has_value(), c.ok) << error.toStdString();
        if (!c.ok) {
            // A refusal must name the option and fit on one line, so it can be shown to the user
            // as it is.
            EXPECT_TRUE(error.startsWith(QStringLiteral("--mqtt: ")));
            EXPECT_FALSE(error.contains(QLatin1Char('\n')));
            continue;
        }
        EXPECT_EQ(e->tls, c.tls);
        EXPECT_EQ(e->host, QString::fromUtf8(c.host));
        EXPECT_EQ(e->port, c.port);
        EXPECT_EQ(e->user, QString::fromUtf8(c.user));
        // The table's nullptr means has_value() must be false; "kelvra:@h" checks that an empty
        // password after the colon yields no password at all rather than an empty one.
        EXPECT_EQ(e->password.has_value(), c.password != nullptr);
        if (c.password)
            EXPECT_EQ(*e->password, QString::fromUtf8(c.password));
    }
}

// A bare number is a port on 127.0.0.1. Otherwise the text must be a dotted IPv4 literal, or an
// IPv6 literal in brackets, then a colon and a port. Refused: port 0 or 65536, a sign, a host
// name, a short dotted form, an empty host, IPv6 without brackets (where "::1:9100" cannot be
// split into address and port) and a missing colon after the bracket.
TEST(ExportOptions, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    };
    const std::vector<Case> cases = {
        {"9100", true, "127.0.0.1", 9100},
        {"0.0.0.0:9100", true, "0.0.0.0", 9100},
        {"192.168.1.5:1", true, "192.168.1.5", 1},
        {"[::1]:65535", true, "::1", 65535},
        {"[::]:9100", true, "::", 9100},
        {"0", false},
        {"65536", false},
        {"-1", false},
        {"+80", false},
        {"port", false},
        {"localhost:9100", false},
        {"1.2.3:9100", false},
        {":9100", false},
        {"::1:9100", false},
        {"[::1]9100", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto a = ParseListenAddress(QString::fromUtf8(c.text), error);
        ASSERT_EQ(a.has_value(), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.startsWith(QStringLiteral("--metrics: ")));
            continue;
        }
        EXPECT_EQ(a->address, QHostAddress(QString::fromUtf8(c.address)));
        EXPECT_EQ(a->port, c.port);
    }
}

// ExportArguments turns a value given to --ha-discovery, either as the next word or after "=",
// into --ha-discovery-prefix with that value, and keeps --ha-discovery as a plain switch. Trace:
// "--ha-discovery ha" becomes "--ha-discovery --ha-discovery-prefix ha"; the last --ha-discovery,
// followed by --metrics, stays bare. Other arguments pass through in their order.
TEST(ExportOptions, DiscoveryPrefixAfterTheSwitch) {
    const QStringList in{"monitor", "--ha-discovery", "ha", "--mqtt", "mqtt://h",
                         "--ha-discovery=x/y", "--ha-discovery", "--metrics", "9100"};
    const QStringList out{"monitor", "--ha-discovery", "--ha-discovery-prefix", "ha", "--mqtt",
                          "mqtt://h", "--ha-discovery", "--ha-discovery-prefix", "x/y",
                          "--ha-discovery", "--metrics", "9100"};
    EXPECT_EQ(ExportArguments(in), out);
}

// Bad input: false, one line naming the option, and no output made.
TEST(ExportOptions, BadInputStartsNothing) {
    // This server keeps the port busy for the whole test, so the --metrics cases that name it must
    // fail to bind and report "cannot listen" with the address and port.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString takenPort = QString::number(taken.serverPort());
    struct Case {
        QStringList args;
        QString start;  // how the message begins
    };
    // The directory /tmp cannot be read as a CA file. A readable file given to --mqtt-ca with a
    // plain mqtt URL is still refused, as is a readable password file when the URL has no user. An
    // MQTT prefix with a wildcard and a discovery prefix with a leading slash are refused. The
    // case with a taken metrics port plus --mqtt shows that one bad output fails the whole call.
    const std::vector<Case> cases = {
        {{"--mqtt", "http://h"}, "--mqtt: "},
        {{"--mqtt", "mqtt://h:70000"}, "--mqtt: "},
        {{"--metrics", "127.0.0.1:" + takenPort}, "--metrics: cannot listen on 127.0.0.1:" + takenPort},
        {{"--metrics", takenPort, "--mqtt", "mqtt://127.0.0.1:1"}, "--metrics: cannot listen"},
        {{"--metrics", "abc"}, "--metrics: "},
        {{"--mqtt", "mqtts://h", "--mqtt-ca", "/nonexistent/ca.pem"}, "--mqtt-ca: cannot read"},
        {{"--mqtt", "mqtts://h", "--mqtt-ca", "/tmp"}, "--mqtt-ca: cannot read"},
        {{"--mqtt", "mqtt://h", "--mqtt-ca", "/etc/hostname"}, "--mqtt-ca: "},
        {{"--ha-discovery"}, "--ha-discovery needs --mqtt"},
        {{"--mqtt", "mqtt://h", "--mqtt-prefix", "a/#"}, "--mqtt-prefix: "},
        {{"--mqtt", "mqtt://h", "--ha-discovery", "--ha-discovery-prefix", "/ha"},
         "--ha-discovery: "},
        // The broker's password is never shown back.
        {{"--mqtt", "mqtt://kelvra:s3cret@h/path"}, "--mqtt: "},
        {{"--mqtt", "mqtt://kelvra:s3cret@h:99999"}, "--mqtt: "},
        {{"--mqtt", "http://kelvra:s3cret@h"}, "--mqtt: "},
        {{"--mqtt", "mqtt://kelvra:s3cret@"}, "--mqtt: "},
        {{"--mqtt", "mqtt://kelvra@h", "--mqtt-password-file", "/nonexistent/password"},
         "--mqtt-password-file: cannot read"},
        {{"--mqtt", "mqtt://h", "--mqtt-password-file", "/etc/hostname"}, "--mqtt-password-file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QCommandLineParser parser;
        AddExportOptions(parser);
        // Every case must get past QCommandLineParser, so each failure below comes from
        // MakeExportOutputs checking values, files and ports.
        ASSERT_TRUE(parser.parse(QStringList{"kelvra-cli"} + c.args)) << parser.errorText().toStdString();
        std::vector<std::unique_ptr<MonitorOutput>> outputs;
        QString error;
        // On failure the vector must be empty, even when an output was made before the failing
        // check, so the caller never keeps half of the outputs it asked for.
        EXPECT_FALSE(MakeExportOutputs(parser, ExportSettings{}, outputs, error));
        EXPECT_TRUE(outputs.empty());
        EXPECT_TRUE(error.startsWith(c.start)) << error.toStdString();
        EXPECT_FALSE(error.contains(QLatin1Char('\n')));
        // Each message is searched for the URL's password, including in URLs refused for a path, a
        // port, a scheme or a missing host.
        EXPECT_FALSE(error.contains(QStringLiteral("s3cret"))) << error.toStdString();
    }
}

// The broker's password from a file (its first line), not from the command
// line: a broker that admits only that user with that password accepts the
// exporter.
TEST(ExportOptions, PasswordFromAFile) {
    // Declared before the broker, so it is destroyed after the broker has stopped; it holds both
    // the broker's password file and the exporter's.
    QTemporaryDir dir;
    kelvra::testing::Broker broker;
    // The broker refuses anonymous clients and admits only this user with this password. The
    // password contains a space, so a login proves that the file's whole first line was read,
    // space included, and that the second line was ignored.
    ASSERT_TRUE(broker.Start(0, kelvra::testing::PasswordConfig(dir, QStringLiteral("kelvra"),
                                                                QStringLiteral("s3cret word"))));
    const QString file = dir.filePath(QStringLiteral("mqtt-password"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("s3cret word\nthe second line is not read\n");
    f.close();
    QCommandLineParser parser;
    AddExportOptions(parser);
    // The URL names the user but has no password; the password can only come from the file.
    ASSERT_TRUE(parser.parse(QStringList{
        "kelvra-cli", "--mqtt", QStringLiteral("mqtt://kelvra@127.0.0.1:%1").arg(broker.port()),
        "--mqtt-password-file", file}))
        << parser.errorText().toStdString();
    std::vector<std::unique_ptr<MonitorOutput>> outputs;
    QString error;
    ASSERT_TRUE(MakeExportOutputs(parser, ExportSettings{}, outputs, error)) << error.toStdString();
    ASSERT_EQ(outputs.size(), 1u);
    // Only --mqtt was given, so the one output must be the MQTT one.
    auto* mqtt = dynamic_cast<MqttOutput*>(outputs[0].get());
    ASSERT_NE(mqtt, nullptr);
    // WaitFor runs the event loop so the client's connection can proceed, for up to 20 seconds;
    // the broker admits no one without the right password.
    EXPECT_TRUE(kelvra::testing::WaitFor([&] { return mqtt->connected(); }));
}

// With no export options the call succeeds and makes nothing; no options is not an error.
TEST(ExportOptions, NoOptionNoOutputBothOptionsBothOutputs) {
    QCommandLineParser none;
    AddExportOptions(none);
    ASSERT_TRUE(none.parse({"kelvra-cli"}));
    std::vector<std::unique_ptr<MonitorOutput>> outputs;
    QString error;
    EXPECT_TRUE(MakeExportOutputs(none, ExportSettings{}, outputs, error));
    EXPECT_TRUE(outputs.empty());

    // Listening on port 0 lets the system choose a free port, which is then released for the
    // metrics output to take. Port 1 for the broker is a port nothing is expected to listen on.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 free = probe.serverPort();
    const QString port = QString::number(free);
    probe.close();
    QCommandLineParser both;
    AddExportOptions(both);
    // The broker is not there: the exporter starts anyway and keeps trying.
    ASSERT_TRUE(both.parse({"kelvra-cli", "--metrics", port, "--mqtt", "mqtt://127.0.0.1:1",
                            "--ha-discovery"}));
    // Outputs come metrics first, then MQTT, which the casts below rely on; the metrics output
    // reports the port it bound.
    EXPECT_TRUE(MakeExportOutputs(both, ExportSettings{}, outputs, error)) << error.toStdString();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_NE(dynamic_cast<MetricsOutput*>(outputs[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<MqttOutput*>(outputs[1].get()), nullptr);
    EXPECT_EQ(dynamic_cast<MetricsOutput*>(outputs[0].get())->port(), free);
}

// The alerts' options: the defaults, each number read with either decimal
// mark, and bad input refused naming the option.
TEST(ExportOptions, AlertOptions) {
    // An empty error means ParseAlertOptions must succeed; otherwise the message must contain the
    // given text, which names the option.
    struct Case {
        QStringList args;
        QString error;  // how the message begins; empty: taken
    };
    // The second case sets every option: "1,5" and "2,9" use a comma as the decimal mark and must
    // read as 1.5 s and 2.9 V, while "3.65" uses a point. Refused: an offline time of zero or
    // below, a repeat that is not a number, a clear time of zero, a spread of zero, a high cell
    // voltage that is not a number, a negative temperature, and an ftp notify target even after a
    // valid one.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"--alert-offline", "90", "--alert-repeat", "0", "--alert-clear", "1,5",
          "--alert-cell-spread", "40", "--alert-cell-high", "3.65", "--alert-cell-low", "2,9",
          "--alert-temp-high", "45", "--site", "North", "--notify", "http://h/hook", "--notify",
          "ntfy://ntfy.sh/battery"},
         {}},
        {{"--alert-offline", "0"}, "--alert-offline must be"},
        {{"--alert-offline", "-5"}, "--alert-offline must be"},
        {{"--alert-repeat", "six"}, "--alert-repeat must be"},
        {{"--alert-clear", "0"}, "--alert-clear must be"},
        {{"--alert-cell-spread", "0"}, "--alert-cell-spread must be"},
        {{"--alert-cell-high", "x"}, "--alert-cell-high must be"},
        {{"--alert-temp-high", "-1"}, "--alert-temp-high must be"},
        {{"--notify", "http://h/ok", "--notify", "ftp://h/x"}, "--notify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QCommandLineParser parser;
        AddExportOptions(parser);
        ASSERT_TRUE(parser.parse(QStringList{"kelvra-cli"} + c.args)) << parser.errorText().toStdString();
        AlertOptions options;
        QString error;
        const bool ok = ParseAlertOptions(parser, options, error);
        EXPECT_EQ(ok, c.error.isEmpty()) << error.toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
            continue;
        }
        const AlertSettings& a = options.alerts;
        if (c.args.isEmpty()) {
            // The defaults: offline after 60 s, repeat every 6 h, clear after 60 s; each threshold
            // converts to false, so none is set, and there are no notify targets.
            EXPECT_EQ(a.offlineAfter, std::chrono::seconds(60));
            EXPECT_EQ(a.repeatEvery, std::chrono::hours(6));
            EXPECT_EQ(a.clearAfter, std::chrono::seconds(60));
            EXPECT_FALSE(a.cellSpreadMv || a.cellHighV || a.cellLowV || a.tempHighC);
            EXPECT_TRUE(options.notify.targets.empty());
        } else {
            EXPECT_EQ(a.offlineAfter, std::chrono::seconds(90));
            // A repeat of 0 is accepted, unlike an offline time of 0; the clear time "1,5" seconds
            // becomes 1500 ms.
            EXPECT_EQ(a.repeatEvery, std::chrono::milliseconds(0));
            EXPECT_EQ(a.clearAfter, std::chrono::milliseconds(1500));
            EXPECT_EQ(a.cellSpreadMv, 40.0);
            EXPECT_EQ(a.cellHighV, 3.65);
            EXPECT_EQ(a.cellLowV, 2.9);
            EXPECT_EQ(a.tempHighC, 45.0);
            EXPECT_EQ(a.site, QStringLiteral("North"));
            ASSERT_EQ(options.notify.targets.size(), 2u);
            // The ntfy URL, given second, is recognised as the Ntfy form; the form of the http
            // target is not checked here.
            EXPECT_EQ(options.notify.targets[1].form, NotifyTarget::Form::Ntfy);
        }
    }
}
