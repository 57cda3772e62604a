#include "export/MetricsOutput.h"

#include "export/SiteTexts.h"

#include "link/SerialLink.h"

#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <list>

#include <unistd.h>

namespace kelvra {

namespace {

// The guard in front of the HTTP server: every connection is accepted here
// and held until its request is complete and known good; only then is it
// handed to Qt's server, which answers it. The server then never buffers
// more than a small request, and junk never reaches it:
// - at most kMaxConnections at once; a new one closes the oldest idle one
//   (one that has sent nothing yet), or the oldest of all when none is idle;
// - a connection that has not completed a request, or has not taken its
//   answer, kIdleMs after it opened (or after its last progress) is closed;
// - a request larger than kMaxRequest bytes is closed;
// - anything but GET /metrics or GET / is answered 404, 405 or 400 here
//   and closed;
// - after its answer a connection is closed (one request a connection).
constexpr int kMaxConnections = 16;
constexpr int kIdleMs = 10000;
constexpr qsizetype kMaxRequest = 8 * 1024;

class GuardedServer : public QTcpServer {
public:
    explicit GuardedServer(QObject* parent = nullptr) : QTcpServer(parent) {}
    ~GuardedServer() override {
        for (Connection& c : connections_)
            if (c.socket)
                c.socket->disconnect(this);
    }

protected:
    void incomingConnection(qintptr handle) override {
        Forget();
        if (static_cast<int>(connections_.size()) >= kMaxConnections) {
            auto victim = std::find_if(connections_.begin(), connections_.end(),
                                       [](const Connection& c) { return c.idle(); });
            if (victim == connections_.end())
                victim = connections_.begin();  // the oldest
            QTcpSocket* old = victim->socket;
            connections_.erase(victim);
            Close(old);
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            ::close(static_cast<int>(handle));  // not taken over: still ours
            return;
        }
        // Qt reads no more from the network than one request and a byte.
        socket->setReadBufferSize(kMaxRequest + 1);
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        deadline->start(kIdleMs);
        connect(deadline, &QTimer::timeout, socket, [this, socket] { Drop(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] { Drop(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connections_.push_back({socket, deadline});
    }

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QTimer* deadline = nullptr;
        bool handedOver = false;
        bool idle() const { return !handedOver && socket && socket->bytesAvailable() == 0; }
    };

    Connection* Find(QTcpSocket* socket) {
        for (Connection& c : connections_)
            if (c.socket == socket)
                return &c;
        return nullptr;
    }

    void Forget() {
        connections_.remove_if([](const Connection& c) { return c.socket.isNull(); });
    }

    // Closes a connection at once and forgets it.
    void Drop(QTcpSocket* socket) {
        connections_.remove_if([socket](const Connection& c) { return c.socket == socket; });
        Close(socket);
    }

    void Close(QTcpSocket* socket) {
        if (!socket)
            return;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    // Answers a refused request itself: the status line, no body to speak
    // of, and the connection closed once the answer is out.
    void Refuse(QTcpSocket* socket, const QByteArray& status, const QByteArray& extra = {}) {
        Connection* c = Find(socket);
        if (!c || c->handedOver)
            return;
        c->handedOver = true;  // no more reading of its request
        socket->disconnect(this);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        c->deadline->start(kIdleMs);
        const QByteArray body = status + '\n';
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\n" + extra +
                      "Content-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    // Looks at what has come of a request (without taking it from the
    // socket): refuses it, waits for more, or hands it to the HTTP server.
    void Read(QTcpSocket* socket) {
        Connection* c = Find(socket);
        if (!c || c->handedOver)
            return;
        const QByteArray seen = socket->peek(kMaxRequest + 1);
        const qsizetype lineEnd = seen.indexOf('\n');
        if (lineEnd < 0) {
            if (seen.size() > kMaxRequest)
                Drop(socket);
            return;
        }
        // The request line: METHOD SP TARGET SP HTTP/1.x.
        const QList<QByteArray> parts = seen.left(lineEnd).trimmed().split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/')) {
            Refuse(socket, "400 Bad Request");
            return;
        }
        const qsizetype query = parts[1].indexOf('?');
        const QByteArray path = query < 0 ? parts[1] : parts[1].left(query);
        if (path != "/metrics" && path != "/") {
            Refuse(socket, "404 Not Found");
            return;
        }
        if (parts[0] != "GET") {
            Refuse(socket, "405 Method Not Allowed", "Allow: GET\r\n");
            return;
        }
        qsizetype headEnd = seen.indexOf("\r\n\r\n");
        qsizetype headSize = headEnd + 4;
        if (headEnd < 0) {
            headEnd = seen.indexOf("\n\n");
            headSize = headEnd + 2;
        }
        if (headEnd < 0) {
            if (seen.size() > kMaxRequest)
                Drop(socket);
            return;
        }
        // A body announced with the request counts towards its size; one
        // sent in chunks is not taken.
        qint64 body = 0;
        for (const QByteArray& line : seen.left(headEnd).split('\n')) {
            const QByteArray l = line.trimmed().toLower();
            if (l.startsWith("content-length:")) {
                bool ok = false;
                body = l.mid(15).trimmed().toLongLong(&ok);
                if (!ok || body < 0)
                    body = kMaxRequest + 1;
            } else if (l.startsWith("transfer-encoding:")) {
                body = kMaxRequest + 1;
            }
        }
        if (headSize + body > kMaxRequest) {
            Drop(socket);
            return;
        }
        if (seen.size() < headSize + body)
            return;  // the rest of the body is on its way
        // A good request: Qt's server reads and answers it; the connection
        // closes once the answer is out, or when the client stops taking it.
        c->handedOver = true;
        socket->disconnect(this);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        c->deadline->start(kIdleMs);
        connect(socket, &QTcpSocket::bytesWritten, this, [socket, deadline = c->deadline] {
            deadline->start(kIdleMs);
            if (socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        });
        addPendingConnection(socket);  // the HTTP server takes it from the pending ones
        // The server reads on readyRead; the request is here already.
        emit socket->readyRead();
    }

    std::list<Connection> connections_;
};

}  // namespace

double LongestRoundSeconds(double periodSeconds, std::size_t units) {
    const double silence = std::chrono::duration<double>(LinkTimings{}.silence).count();
    return periodSeconds + silence * static_cast<double>(std::max<std::size_t>(1, units));
}

std::optional<ListenAddress> ParseListenAddress(const QString& text, QString& error) {
    const QString form = QStringLiteral("[АДРЕС:]ПОРТ");
    ListenAddress out;
    QString host;
    QString port = text.trimmed();
    if (port.startsWith(QLatin1Char('['))) {
        const int close = port.indexOf(QLatin1String("]:"));
        if (close < 0) {
            error = QStringLiteral("--metrics: \"%1\" — не %2").arg(text, form);
            return std::nullopt;
        }
        host = port.mid(1, close - 1);
        port = port.mid(close + 2);
    } else if (port.count(QLatin1Char(':')) == 1) {
        const int colon = port.indexOf(QLatin1Char(':'));
        host = port.left(colon);
        port = port.mid(colon + 1);
    } else if (port.contains(QLatin1Char(':'))) {
        error =
            QStringLiteral("--metrics: \"%1\" — не %2 (адрес IPv6 пишется в квадратных скобках)")
                .arg(text, form);
        return std::nullopt;
    }
    if (!host.isEmpty() || text.trimmed().startsWith(QLatin1Char(':'))) {
        // Four dotted numbers or an IPv6 address; the short IPv4 forms
        // ("1.2.3") are refused as the typing errors they usually are.
        const bool dotted = host.count(QLatin1Char('.')) == 3 || host.contains(QLatin1Char(':'));
        if (!dotted || !out.address.setAddress(host)) {
            error = QStringLiteral("--metrics: \"%1\" — не IP-адрес").arg(host);
            return std::nullopt;
        }
    }
    bool ok = false;
    const uint number = port.toUInt(&ok, 10);
    if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+'))) {
        error = QStringLiteral("--metrics: \"%1\" — не %2 с портом 1..65535").arg(text, form);
        return std::nullopt;
    }
    out.port = static_cast<quint16>(number);
    return out;
}

MetricsOutput::MetricsOutput(double periodSeconds, const QString& site)
    : periodSeconds_(periodSeconds), site_(site) {}

std::unique_ptr<MetricsOutput> MetricsOutput::Create(const ListenAddress& where,
                                                     double periodSeconds, QString& error,
                                                     const QString& site) {
    std::unique_ptr<MetricsOutput> out(new MetricsOutput(periodSeconds, site));
    if (!out->Listen(where, error))
        return nullptr;
    return out;
}

bool MetricsOutput::Listen(const ListenAddress& where, QString& error) {
    // A port in use or an address not of this host is found here, before
    // any thread is started, so a refused option leaves nothing running.
    {
        QTcpServer probe;
        if (!probe.listen(where.address, where.port)) {
            error = QStringLiteral("--metrics: cannot listen on %1:%2: %3")
                        .arg(where.address.toString())
                        .arg(where.port)
                        .arg(probe.errorString());
            return false;
        }
    }
    bool ok = false;
    QString failure;
    // Everything of the server is made, used and deleted on its own thread;
    // this thread only waits for the word on listening.
    thread_.reset(QThread::create([this, where, &ok, &failure] {
        QTcpServer* tcp = new GuardedServer;
        QHttpServer http;
        const bool listening = tcp->listen(where.address, where.port);
        {
            std::lock_guard<std::mutex> lock(setupMutex_);
            if (listening) {
                port_ = tcp->serverPort();
                ok = true;
            } else {
                failure = QStringLiteral("--metrics: cannot listen on %1:%2: %3")
                              .arg(where.address.toString())
                              .arg(where.port)
                              .arg(tcp->errorString());
            }
            setupFinished_ = true;
        }
        setupDone_.notify_all();
        if (!listening) {
            delete tcp;
            return;
        }
        http.route(QStringLiteral("/metrics"), [this] {
            return QHttpServerResponse(
                QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                Exposition(QDateTime::currentDateTimeUtc()));
        });
        http.route(QStringLiteral("/"), [] {
            return QHttpServerResponse(
                QByteArrayLiteral("text/plain; charset=utf-8"),
                QByteArrayLiteral("Kelvra monitor: the metrics are at /metrics\n"));
        });
        http.bind(tcp);  // the HTTP server takes the listening socket over
        // Serves until the thread is told to quit (QThread::quit ends every
        // event loop of the thread, also one that has not started yet).
        QEventLoop loop;
        loop.exec();
        // The end of the thread's work, told through a lock the destructor
        // takes too (Qt's own waiting is invisible to ThreadSanitizer).
        std::lock_guard<std::mutex> lock(setupMutex_);
    }));
    thread_->setObjectName(QStringLiteral("kelvra-metrics"));
    thread_->start();
    std::unique_lock<std::mutex> lock(setupMutex_);
    setupDone_.wait(lock, [this] { return setupFinished_; });
    if (!ok)
        error = failure;
    return ok;
}

MetricsOutput::~MetricsOutput() {
    if (thread_) {
        thread_->quit();
        thread_->wait();
        std::lock_guard<std::mutex> lock(setupMutex_);
        thread_.reset();
    }
}

void MetricsOutput::GoodCycle(const UnitSnapshot& snapshot) {
    std::lock_guard<std::mutex> lock(mutex_);
    units_[snapshot.address].data = snapshot;
}

void MetricsOutput::Availability(int address, bool online) {
    std::lock_guard<std::mutex> lock(mutex_);
    units_[address].online = online;
}

void MetricsOutput::Answers(int address, const AnswerTotals& totals) {
    std::lock_guard<std::mutex> lock(mutex_);
    units_[address].answers = totals;
}

void MetricsOutput::BankState(const Bank& bank) {
    std::lock_guard<std::mutex> lock(mutex_);
    bank_ = bank;
}

void MetricsOutput::Energy(int address, const EnergyTotals& totals) {
    std::lock_guard<std::mutex> lock(mutex_);
    energy_[address] = totals;
}

QByteArray MetricsOutput::Exposition(const QDateTime& now) const {
    std::vector<UnitMetrics> units;
    std::optional<Bank> bank;
    std::map<int, EnergyTotals> energy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bank = bank_;
        energy = energy_;
        units.reserve(units_.size());
        for (const auto& [address, u] : units_) {
            UnitMetrics m;
            m.address = address;
            m.data = u.data;
            m.answers = u.answers;
            if (u.data) {
                m.ageSeconds = std::max<qint64>(0, u.data->time.msecsTo(now)) / 1000.0;
                // The monitor says when a unit goes stale (it knows how long
                // a round of the units takes; a silent unit stretches it by
                // its silence limit). Data older than any round could make
                // it is stale even if no one said so (a monitor that stopped
                // calling): a dashboard never shows old values as current.
                m.up = u.online &&
                       m.ageSeconds <= 2 * LongestRoundSeconds(periodSeconds_, units_.size());
            }
            units.push_back(std::move(m));
        }
    }
    QByteArray text = MetricsText(units);
    if (bank)
        text += BankMetricsText(*bank, site_);
    // Counters: a unit gone stale keeps its totals.
    text += EnergyMetricsText(energy);
    return text;
}

}  // namespace kelvra
