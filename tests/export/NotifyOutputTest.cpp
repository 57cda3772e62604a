// The alerts' webhook and ntfy transport against a small HTTP receiver on a
// loopback port: one POST per transition with the documented body or ntfy's
// headers, retries of a failing receiver, a refusal dropped, and a receiver
// that never answers holding neither the caller nor another receiver while
// its queue stays bounded.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <mutex>

#include "export/Alerts.h"
#include "export/ExportFixtures.h"
#include "export/NotifyOutput.h"
#include "support/FreePort.h"

using namespace kelvra;
using namespace kelvra::testing;
using namespace std::chrono_literals;

namespace {

const QDateTime kStart(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

// An HTTP/1.1 receiver on the test's thread: it records each request and
// answers it with the next scripted status (200 when the script is done),
// or never answers at all.
class Receiver {
public:
    struct Request {
        QByteArray method, path;
        std::map<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    bool Listen(quint16 port) {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { Read(s); });
        });
        return server_.listen(QHostAddress::LocalHost, port);
    }

    // Answers every request left unanswered, and those to come.
    void AnswerAtLast() {
        answers = true;
        for (auto& [socket, count] : unanswered_)
            for (; count > 0; --count)
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }

    std::vector<Request> requests;
    std::deque<int> statuses;
    bool answers = true;

private:
    void Read(QTcpSocket* s) {
        QByteArray& buffer = buffers_[s];
        buffer += s->readAll();
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request r;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers[lines[i].left(colon).trimmed().toLower()] =
                        lines[i].mid(colon + 1).trimmed();
            }
            const qsizetype length = r.headers["content-length"].toLongLong();
            if (buffer.size() < end + 4 + length)
                return;
            r.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            requests.push_back(r);
            if (!answers) {
                ++unanswered_[s];
                continue;
            }
            const int status = statuses.empty() ? 200 : statuses.front();
            if (!statuses.empty())
                statuses.pop_front();
            s->write(QStringLiteral("HTTP/1.1 %1 Status\r\nContent-Length: 0\r\n\r\n")
                         .arg(status)
                         .toLatin1());
        }
    }

    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::map<QTcpSocket*, int> unanswered_;
};

// The receivers' news, said on the sender's thread.
struct Said {
    std::mutex mutex;
    QStringList lines;
    std::function<void(const QString&)> Log() {
        return [this](const QString& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines << line;
        };
    }
    int Count(const QString& part) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(lines.filter(part).size());
    }
    qsizetype Size() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.size();
    }
    QString All() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.join(QLatin1Char('\n'));
    }
};

NotifyTarget Target(const QString& url, int index = 1) {
    QString error;
    const std::optional<NotifyTarget> t = ParseNotifyUrl(url, index, error);
    EXPECT_TRUE(t) << error.toStdString();
    return t.value_or(NotifyTarget{});
}

// A cell above the operator's limit, raised at the start and cleared after
// it has been back under the limit for a minute.
std::vector<AlertEvent> RaiseAndClear() {
    AlertSettings settings;
    settings.site = QStringLiteral("Подстанция 7");
    settings.cellHighV = 3.65;
    Alerts alerts(settings);
    UnitSnapshot s;
    s.address = 3;
    s.cellVoltages = {3.3, 3.7, 3.4};
    s.cellTemperatures = {25, 25, 25};
    auto at = [](int seconds) {
        return AlertTime{std::chrono::seconds(seconds), kStart.addSecs(seconds)};
    };
    std::vector<AlertEvent> events = alerts.GoodCycle(s, at(0));
    s.cellVoltages[1] = 3.5;
    alerts.GoodCycle(s, at(10));
    for (AlertEvent& e : alerts.GoodCycle(s, at(70)))
        events.push_back(e);
    EXPECT_EQ(events.size(), 2u);
    return events;
}

AlertEvent Numbered(int n) {
    AlertEvent e;
    e.unit = n;
    e.alert = QStringLiteral("DWDG");
    e.level = QStringLiteral("alarm");
    e.time = kStart.addSecs(n);
    return e;
}

QString DecodedHeader(const QByteArray& value) {
    if (value.startsWith("=?UTF-8?B?") && value.endsWith("?="))
        return QString::fromUtf8(QByteArray::fromBase64(value.mid(10, value.size() - 12)));
    return QString::fromUtf8(value);
}

}  // namespace

TEST(NotifyOutput, WebhookGetsOnePostOnRaiseAndOneOnClear) {
    const quint16 port = static_cast<quint16>(FreeLoopbackPort());
    Receiver receiver;
    ASSERT_TRUE(receiver.Listen(port));
    NotifySettings settings;
    settings.targets = {
        Target(QStringLiteral("http://kelvra:s%40cret@127.0.0.1:%1/hook").arg(port))};
    NotifyOutput out(settings);
    for (const AlertEvent& e : RaiseAndClear())
        out.Send(e);
    ASSERT_TRUE(WaitFor([&] { return out.Delivered(0) == 2; }));
    ASSERT_EQ(receiver.requests.size(), 2u);

    const char* states[] = {"raised", "cleared"};
    const double values[] = {3.7, 3.5};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(states[i]);
        const Receiver::Request& r = receiver.requests[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/hook");
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        EXPECT_EQ(r.headers.at("authorization"), "Basic " + QByteArray("kelvra:s@cret").toBase64());
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        EXPECT_EQ(o.keys(), (QStringList{"alert", "cells", "level", "limit", "site", "state",
                                         "time", "unit", "value"}));
        EXPECT_EQ(o.value("site").toString(), QStringLiteral("Подстанция 7"));
        EXPECT_EQ(o.value("unit").toInt(), 3);
        EXPECT_EQ(o.value("alert").toString(), "cell-high");
        EXPECT_EQ(o.value("level").toString(), "warning");
        EXPECT_EQ(o.value("cells").toArray(), QJsonArray({2}));
        EXPECT_EQ(o.value("value").toDouble(), values[i]);
        EXPECT_EQ(o.value("limit").toDouble(), 3.65);
        EXPECT_EQ(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs),
                  kStart.addSecs(i == 0 ? 0 : 70));
        EXPECT_EQ(o.value("state").toString(), states[i]);
    }
}

TEST(NotifyOutput, NtfyTopicGetsItsPublishForm) {
    const quint16 port = static_cast<quint16>(FreeLoopbackPort());
    Receiver receiver;
    ASSERT_TRUE(receiver.Listen(port));
    NotifySettings settings;
    settings.targets = {Target(QStringLiteral("ntfy://127.0.0.1:%1/kelvra-site7").arg(port))};
    NotifyOutput out(settings);
    const std::vector<AlertEvent> events = RaiseAndClear();
    for (const AlertEvent& e : events)
        out.Send(e);
    ASSERT_TRUE(WaitFor([&] { return out.Delivered(0) == 2; }));
    ASSERT_EQ(receiver.requests.size(), 2u);

    struct Expected {
        const char* title;
        QByteArray priority, tags;
    };
    const Expected expected[] = {
        {"Battery 3 (Подстанция 7): warning cell-high raised", "default", "warning,cell-high"},
        {"Battery 3 (Подстанция 7): warning cell-high cleared", "low",
         "white_check_mark,cell-high"},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const Receiver::Request& r = receiver.requests[i];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/kelvra-site7");
        EXPECT_EQ(DecodedHeader(r.headers.at("title")), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(r.headers.at("priority"), expected[i].priority);
        EXPECT_EQ(r.headers.at("tags"), expected[i].tags);
        EXPECT_EQ(QString::fromUtf8(r.body), AlertText(events[i]));
    }
    EXPECT_EQ(receiver.requests[0].body,
              "unit 3: warning cell-high raised, cell 2, 3.700 V, limit 3.650 V");
}

TEST(NotifyOutput, ReceiverThatNeverAnswersHoldsNoOne) {
    const quint16 silentPort = static_cast<quint16>(FreeLoopbackPort());
    Receiver silent;
    silent.answers = false;
    ASSERT_TRUE(silent.Listen(silentPort));
    const quint16 goodPort = static_cast<quint16>(FreeLoopbackPort());
    Receiver good;
    ASSERT_TRUE(good.Listen(goodPort));

    Said said;
    NotifySettings settings;
    settings.targets = {Target(QStringLiteral("http://127.0.0.1:%1/").arg(silentPort), 1),
                        Target(QStringLiteral("http://127.0.0.1:%1/").arg(goodPort), 2)};
    settings.queueLimit = 5;
    settings.timeout = 120s;  // the silent receiver's one request stays open
    settings.stopWait = 100ms;
    settings.log = said.Log();
    {
        NotifyOutput out(settings);
        // The caller is never held: each alert is handed over while the
        // silent receiver keeps its first request unanswered, and the good
        // one takes each in turn.
        for (int n = 1; n <= 50; ++n) {
            out.Send(Numbered(n));
            ASSERT_TRUE(
                WaitFor([&] { return good.requests.size() == static_cast<std::size_t>(n); }));
        }
        ASSERT_TRUE(WaitFor([&] { return said.Count("the oldest are dropped") > 0; }));
        EXPECT_EQ(silent.requests.size(), 1u);
        EXPECT_EQ(out.Queued(0), 5u);
        EXPECT_EQ(out.Dropped(0), 45u);
        EXPECT_EQ(out.Delivered(1), 50u);
        EXPECT_EQ(out.Dropped(1), 0u);
        for (int n = 1; n <= 50; ++n)
            EXPECT_EQ(QJsonDocument::fromJson(good.requests[static_cast<std::size_t>(n - 1)].body)
                          .object()
                          .value("unit")
                          .toInt(),
                      n);

        // Answered at last, it gets the alert it held and the newest four.
        silent.AnswerAtLast();
        ASSERT_TRUE(WaitFor([&] { return out.Queued(0) == 0; }));
        std::vector<int> units;
        for (const Receiver::Request& r : silent.requests)
            units.push_back(QJsonDocument::fromJson(r.body).object().value("unit").toInt());
        EXPECT_EQ(units, (std::vector<int>{1, 47, 48, 49, 50}));
        EXPECT_TRUE(WaitFor([&] { return said.Count("caught up; 45 alerts dropped") == 1; }, 5000));
        // At the stop the receivers, on this thread, cannot answer.
        out.Send(Numbered(51));
    }
    EXPECT_EQ(said.Count("the oldest are dropped"), 1) << said.All().toStdString();
    EXPECT_EQ(said.Count("notify 1 (http://127.0.0.1:" + QString::number(silentPort) + ")"), 3)
        << said.All().toStdString();
    EXPECT_EQ(said.Count("notify 2 (http://127.0.0.1:" + QString::number(goodPort) +
                         "): 1 alert not delivered at the stop"),
              1)
        << said.All().toStdString();
    EXPECT_EQ(said.Size(), 4) << said.All().toStdString();
}

TEST(NotifyOutput, FailingReceivers) {
    struct Case {
        const char* name;
        std::deque<int> statuses;  // the receiver's answers, then 200
        bool lateStart;            // not listening until the first failure is said
        int alerts;
        std::size_t requests;
        std::uint64_t delivered, dropped;
        QStringList said;  // parts of the lines said, each once
    };
    const std::vector<Case> cases = {
        {"a server error is retried until the alert is taken",
         {503, 503},
         false,
         1,
         3,
         1,
         0,
         {"cannot deliver (HTTP 503); retrying", "delivering again"}},
        {"too many requests is retried",
         {429},
         false,
         1,
         2,
         1,
         0,
         {"cannot deliver (HTTP 429); retrying", "delivering again"}},
        {"a refusal drops that alert only",
         {400},
         false,
         2,
         2,
         1,
         1,
         {"refused an alert (HTTP 400); it is dropped"}},
        {"a receiver not yet listening is tried again",
         {},
         true,
         2,
         2,
         2,
         0,
         {"cannot deliver (", "delivering again"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const quint16 port = static_cast<quint16>(FreeLoopbackPort());
        Receiver receiver;
        receiver.statuses = c.statuses;
        if (!c.lateStart) {
            ASSERT_TRUE(receiver.Listen(port));
        }
        Said said;
        NotifySettings settings;
        settings.targets = {Target(QStringLiteral("http://127.0.0.1:%1/hook").arg(port))};
        settings.firstRetry = 50ms;
        settings.maxRetry = 200ms;
        settings.log = said.Log();
        NotifyOutput out(settings);
        for (int n = 1; n <= c.alerts; ++n)
            out.Send(Numbered(n));
        if (c.lateStart) {
            ASSERT_TRUE(WaitFor([&] { return said.Count("cannot deliver") > 0; }));
            ASSERT_TRUE(receiver.Listen(port));
        }
        ASSERT_TRUE(WaitFor([&] { return out.Queued(0) == 0; })) << said.All().toStdString();
        EXPECT_EQ(receiver.requests.size(), c.requests);
        EXPECT_EQ(out.Delivered(0), c.delivered);
        EXPECT_EQ(out.Dropped(0), c.dropped);
        // The alert tried again is the same alert.
        if (c.alerts == 1) {
            for (const Receiver::Request& r : receiver.requests)
                EXPECT_EQ(r.body, receiver.requests.front().body);
        }
        // The last line may be said just after the queue emptied.
        EXPECT_TRUE(WaitFor([&] { return said.Size() >= c.said.size(); }, 5000));
        for (const QString& part : c.said)
            EXPECT_EQ(said.Count(part), 1) << part.toStdString() << "\n"
                                           << said.All().toStdString();
        EXPECT_EQ(said.Size(), c.said.size()) << said.All().toStdString();
    }
}

TEST(NotifyOutput, UrlsItTakesAndRefuses) {
    struct Case {
        const char* url;
        const char* post;  // where the POST goes; empty: refused
        NotifyTarget::Form form;
        const char* nameOrError;
    };
    const std::vector<Case> cases = {
        {"https://hooks.example.com/services/T0/B0/secret",
         "https://hooks.example.com/services/T0/B0/secret", NotifyTarget::Form::Webhook,
         "notify 1 (https://hooks.example.com)"},
        {"ntfy://ntfy.example.com:8080/site7", "http://ntfy.example.com:8080/site7",
         NotifyTarget::Form::Ntfy, "notify 1 (ntfy://ntfy.example.com:8080)"},
        {"ntfys://user:pw@ntfy.sh/site7", "https://ntfy.sh/site7", NotifyTarget::Form::Ntfy,
         "notify 1 (ntfys://ntfy.sh)"},
        {"ntfy://ntfy.sh/", "", {}, "names no single ntfy topic"},
        {"ntfy://ntfy.sh/a/b", "", {}, "names no single ntfy topic"},
        {"mqtt://user:pw@host/x", "", {}, "\"mqtt://***@host/x\" is neither a webhook"},
        {"http:///hook", "", {}, "names no host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        QString error;
        const std::optional<NotifyTarget> t = ParseNotifyUrl(QString::fromUtf8(c.url), 1, error);
        if (*c.post == 0) {
            EXPECT_FALSE(t);
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.nameOrError))) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(t) << error.toStdString();
        EXPECT_EQ(t->url.toString(), QString::fromUtf8(c.post));
        EXPECT_EQ(t->form, c.form);
        EXPECT_EQ(t->name, QString::fromUtf8(c.nameOrError));
    }
}
