#include "export/NotifyOutput.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "export/MqttOutput.h"

namespace kelvra {

namespace {

// A header value as it may go on the wire: ASCII as it is, anything else as
// one RFC 2047 encoded word, which ntfy decodes.
QByteArray HeaderText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    return ascii ? utf8 : "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

// "1 alert", "5 alerts".
QString AlertCount(std::uint64_t n) {
    return n == 1 ? QStringLiteral("1 alert") : QStringLiteral("%1 alerts").arg(n);
}

}  // namespace

std::optional<NotifyTarget> ParseNotifyUrl(const QString& text, int index, QString& error) {
    const QString shown = UrlWithoutUserInfo(text);
    const QUrl parsed(text, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool webhook = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    const bool ntfy = scheme == QLatin1String("ntfy") || scheme == QLatin1String("ntfys");
    if (!parsed.isValid() || (!webhook && !ntfy)) {
        error = QStringLiteral(
                    "--notify: \"%1\" is neither a webhook (http:// or https://) nor an ntfy "
                    "topic (ntfy://host/topic)")
                    .arg(shown);
        return std::nullopt;
    }
    if (parsed.host().isEmpty()) {
        error = QStringLiteral("--notify: \"%1\" names no host").arg(shown);
        return std::nullopt;
    }
    if (parsed.port() == 0) {
        error = QStringLiteral("--notify: в \"%1\" неверный порт (нужен 1..65535)").arg(shown);
        return std::nullopt;
    }
    NotifyTarget t;
    QUrl url = parsed;
    if (ntfy) {
        // One topic, and nothing else: ntfy takes its options from headers.
        const QString topic = parsed.path().mid(1);
        if (topic.isEmpty() || topic.contains(QLatin1Char('/')) || parsed.hasQuery() ||
            parsed.hasFragment()) {
            error = QStringLiteral(
                        "--notify: \"%1\" names no single ntfy topic "
                        "(ntfy://host[:port]/topic)")
                        .arg(shown);
            return std::nullopt;
        }
        t.form = NotifyTarget::Form::Ntfy;
        url.setScheme(scheme == QLatin1String("ntfys") ? QStringLiteral("https")
                                                       : QStringLiteral("http"));
    }
    if (!parsed.userName().isEmpty()) {
        t.authorization = "Basic " + (parsed.userName(QUrl::FullyDecoded) + QLatin1Char(':') +
                                      parsed.password(QUrl::FullyDecoded))
                                         .toUtf8()
                                         .toBase64();
    } else if (!parsed.password().isEmpty()) {
        error = QStringLiteral("--notify: в \"%1\" пароль указан без пользователя").arg(shown);
        return std::nullopt;
    }
    url.setUserInfo(QString());
    t.url = url;
    // Named without the path or the query: a webhook's path or an ntfy
    // topic often is its secret, and the journal is read by many.
    t.name = QStringLiteral("notify %1 (%2://%3)")
                 .arg(index)
                 .arg(scheme, url.authority(QUrl::FullyEncoded));
    return t;
}

QByteArray AlertJson(const AlertEvent& e) {
    QJsonObject o;
    o.insert(QStringLiteral("site"), e.site.isEmpty() ? QJsonValue() : QJsonValue(e.site));
    o.insert(QStringLiteral("unit"), e.unit);
    o.insert(QStringLiteral("alert"), e.alert);
    o.insert(QStringLiteral("level"), e.level);
    QJsonArray cells;
    for (int k : e.cells)
        cells.append(k);
    o.insert(QStringLiteral("cells"), cells);
    o.insert(QStringLiteral("value"), e.value ? QJsonValue(*e.value) : QJsonValue());
    o.insert(QStringLiteral("limit"), e.limit ? QJsonValue(*e.limit) : QJsonValue());
    o.insert(QStringLiteral("time"), DataTimeText(e.time));
    o.insert(QStringLiteral("state"), AlertStateName(e.state));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

NtfyMessage NtfyForm(const AlertEvent& e) {
    NtfyMessage m;
    // The unit as Home Assistant's device is named.
    const QString battery = e.site.isEmpty()
                                ? QStringLiteral("Battery %1").arg(e.unit)
                                : QStringLiteral("Battery %1 (%2)").arg(e.unit).arg(e.site);
    m.title = HeaderText(
        QStringLiteral("%1: %2 %3 %4").arg(battery, e.level, e.alert, AlertStateName(e.state)));
    const bool cleared = e.state == AlertState::Cleared;
    const bool alarm = e.level == QLatin1String("alarm");
    m.priority = cleared ? "low" : alarm ? "high" : "default";
    // ntfy shows a tag that is an emoji's short code as the emoji.
    m.tags = (cleared ? QByteArray("white_check_mark")
              : alarm ? QByteArray("rotating_light")
                      : QByteArray("warning")) +
             ',' + HeaderText(e.alert);
    m.body = AlertText(e).toUtf8();
    return m;
}

struct NotifyOutput::Receiver {
    NotifyTarget target;
    // Under the lock.
    std::deque<AlertEvent> queue;
    bool busy = false;  // the head of the queue is being sent
    std::uint64_t delivered = 0;
    std::uint64_t dropped = 0;
    std::uint64_t droppedFull = 0;  // dropped for a full queue since it was last said
    // The sender's thread only.
    bool fullSaid = false;  // the full queue said, the catching up not yet
    bool waiting = false;   // a retry is due later
    std::chrono::milliseconds delay{0};
    QString failureSaid;  // the failure said, until a delivery
    int refusalSaid = 0;  // the HTTP status of the refusal said, until a delivery
};

NotifyOutput::NotifyOutput(NotifySettings settings) : settings_(std::move(settings)) {
    settings_.queueLimit = std::max<std::size_t>(settings_.queueLimit, 1);
    for (const NotifyTarget& t : settings_.targets) {
        auto r = std::make_unique<Receiver>();
        r->target = t;
        r->delay = settings_.firstRetry;
        receivers_.push_back(std::move(r));
    }
    // Everything of the network is made, used and deleted on the sender's
    // own thread; this thread only waits until it is there.
    thread_ = QThread::create([this] {
        // The context goes before the manager: the replies the manager
        // aborts as it goes then call nothing of ours.
        QNetworkAccessManager nam;
        QObject context;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            nam_ = &nam;
            context_ = &context;
            setupFinished_ = true;
        }
        setupDone_.notify_all();
        QEventLoop loop;
        loop.exec();
        // What is left unsent is said, then the replies in flight are
        // aborted with the manager.
        for (const auto& r : receivers_) {
            std::size_t left = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                left = r->queue.size();
            }
            if (left > 0)
                Log(QStringLiteral("%1: %2 not delivered at the stop")
                        .arg(r->target.name, AlertCount(left)));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        context_ = nullptr;
        nam_ = nullptr;
    });
    thread_->setObjectName(QStringLiteral("kelvra-notify"));
    thread_->start();
    std::unique_lock<std::mutex> lock(mutex_);
    setupDone_.wait(lock, [this] { return setupFinished_; });
}

NotifyOutput::~NotifyOutput() {
    Stop();
    delete thread_;
}

void NotifyOutput::Log(const QString& text) const {
    if (settings_.log)
        settings_.log(text);
}

void NotifyOutput::Send(const AlertEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !context_)
        return;
    for (const auto& r : receivers_) {
        if (r->queue.size() >= settings_.queueLimit) {
            // The oldest alert waiting goes; one being sent stays.
            const std::size_t oldest = r->busy ? 1 : 0;
            if (oldest < r->queue.size()) {
                r->queue.erase(r->queue.begin() + static_cast<std::ptrdiff_t>(oldest));
                r->queue.push_back(event);
            }
            ++r->dropped;
            ++r->droppedFull;
        } else {
            r->queue.push_back(event);
        }
    }
    if (!wakePending_) {
        wakePending_ = true;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    wakePending_ = false;
                }
                Pump();
            },
            Qt::QueuedConnection);
    }
}

// Starts a POST for each receiver that has an alert waiting and is neither
// sending nor waiting to retry; says a full queue once.
void NotifyOutput::Pump() {
    for (std::size_t i = 0; i < receivers_.size(); ++i) {
        Receiver& r = *receivers_[i];
        bool post = false;
        bool sayFull = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sayFull = r.droppedFull > 0 && !r.fullSaid;
            post = !r.busy && !r.waiting && !r.queue.empty();
        }
        if (sayFull) {
            r.fullSaid = true;
            Log(QStringLiteral("%1: %2 alerts are waiting; the oldest are dropped for new ones")
                    .arg(r.target.name)
                    .arg(settings_.queueLimit));
        }
        if (post)
            Post(i);
    }
}

void NotifyOutput::Post(std::size_t index) {
    Receiver& r = *receivers_[index];
    AlertEvent event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        event = r.queue.front();
        r.busy = true;
    }
    QNetworkRequest request(r.target.url);
    request.setTransferTimeout(static_cast<int>(settings_.timeout.count()));
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("kelvra"));
    if (!r.target.authorization.isEmpty())
        request.setRawHeader("Authorization", r.target.authorization);
    QByteArray body;
    if (r.target.form == NotifyTarget::Form::Ntfy) {
        const NtfyMessage m = NtfyForm(event);
        request.setRawHeader("Title", m.title);
        request.setRawHeader("Priority", m.priority);
        request.setRawHeader("Tags", m.tags);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("text/plain; charset=utf-8"));
        body = m.body;
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        body = AlertJson(event);
    }
    QNetworkReply* reply = nam_->post(request, body);
    QObject::connect(reply, &QNetworkReply::finished, context_, [this, index, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString failure;
        if (status == 0) {
            failure = reply->error() == QNetworkReply::OperationCanceledError
                          ? QStringLiteral("no answer in %1 s")
                                .arg(std::chrono::duration<double>(settings_.timeout).count())
                          : reply->errorString();
        }
        Finished(index, status, failure);
    });
}

// A POST ended: with an HTTP status, or none and the reason.
void NotifyOutput::Finished(std::size_t index, int status, const QString& failure) {
    Receiver& r = *receivers_[index];
    const bool taken = status >= 200 && status < 300;
    // A refusal will be repeated however often the alert is sent again;
    // a timeout (408), too many requests (429) and a server's error will not.
    const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
    bool caughtUp = false;
    std::uint64_t droppedFull = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        r.busy = false;
        if (taken || refused) {
            r.queue.pop_front();
            ++(taken ? r.delivered : r.dropped);
        }
        if (taken && r.queue.empty() && r.fullSaid) {
            caughtUp = true;
            droppedFull = r.droppedFull;
            r.droppedFull = 0;
        }
    }
    if (taken) {
        if (!r.failureSaid.isEmpty())
            Log(QStringLiteral("%1: delivering again").arg(r.target.name));
        r.failureSaid.clear();
        r.refusalSaid = 0;
        r.delay = settings_.firstRetry;
        if (caughtUp) {
            r.fullSaid = false;
            Log(QStringLiteral("%1: caught up; %2 dropped")
                    .arg(r.target.name, AlertCount(droppedFull)));
        }
    } else if (refused) {
        if (status != r.refusalSaid)
            Log(QStringLiteral("%1: the receiver refused an alert (HTTP %2); it is dropped")
                    .arg(r.target.name)
                    .arg(status));
        r.refusalSaid = status;
    } else {
        const QString why = status != 0 ? QStringLiteral("HTTP %1").arg(status) : failure;
        if (r.failureSaid.isEmpty())
            Log(QStringLiteral("%1: cannot deliver (%2); retrying").arg(r.target.name, why));
        r.failureSaid = why;
        r.waiting = true;
        QTimer::singleShot(r.delay, context_, [this, index] {
            receivers_[index]->waiting = false;
            Pump();
        });
        r.delay = std::min(r.delay * 2, std::max(settings_.maxRetry, settings_.firstRetry));
    }
    bool stopping = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping = stopping_;
    }
    if (stopping && Drained())
        QThread::currentThread()->quit();
    else
        Pump();
}

bool NotifyOutput::Drained() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(receivers_.begin(), receivers_.end(),
                       [](const auto& r) { return r->queue.empty(); });
}

void NotifyOutput::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || !context_) {
            stopping_ = true;
        } else {
            stopping_ = true;
            // What is queued may still go for a while; the thread ends when
            // all is sent or the time is up.
            QMetaObject::invokeMethod(
                context_,
                [this] {
                    if (Drained()) {
                        QThread::currentThread()->quit();
                        return;
                    }
                    QTimer::singleShot(settings_.stopWait, context_,
                                       [] { QThread::currentThread()->quit(); });
                },
                Qt::QueuedConnection);
        }
    }
    if (thread_)
        thread_->wait();
}

std::size_t NotifyOutput::Queued(std::size_t target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivers_.at(target)->queue.size();
}

std::uint64_t NotifyOutput::Delivered(std::size_t target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivers_.at(target)->delivered;
}

std::uint64_t NotifyOutput::Dropped(std::size_t target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivers_.at(target)->dropped;
}

}  // namespace kelvra
