#include "export/MetricsOutput.h"

#include "link/SerialLink.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QEventLoop>
#include <QTcpServer>
#include <algorithm>
#include <chrono>

namespace kelvra {

double LongestRoundSeconds(double periodSeconds, std::size_t units) {
    const double silence = std::chrono::duration<double>(LinkTimings{}.silence).count();
    return periodSeconds + silence * static_cast<double>(std::max<std::size_t>(1, units));
}

std::optional<ListenAddress> ParseListenAddress(const QString& text, QString& error) {
    const QString form = QStringLiteral("[ADDR:]PORT");
    ListenAddress out;
    QString host;
    QString port = text.trimmed();
    if (port.startsWith(QLatin1Char('['))) {
        const int close = port.indexOf(QLatin1String("]:"));
        if (close < 0) {
            error = QStringLiteral("--metrics: \"%1\" is not %2").arg(text, form);
            return std::nullopt;
        }
        host = port.mid(1, close - 1);
        port = port.mid(close + 2);
    } else if (port.count(QLatin1Char(':')) == 1) {
        const int colon = port.indexOf(QLatin1Char(':'));
        host = port.left(colon);
        port = port.mid(colon + 1);
    } else if (port.contains(QLatin1Char(':'))) {
        error = QStringLiteral("--metrics: \"%1\" is not %2 (an IPv6 address goes in brackets)")
                    .arg(text, form);
        return std::nullopt;
    }
    if (!host.isEmpty() || text.trimmed().startsWith(QLatin1Char(':'))) {
        // Four dotted numbers or an IPv6 address; the short IPv4 forms
        // ("1.2.3") are refused as the typing errors they usually are.
        const bool dotted = host.count(QLatin1Char('.')) == 3 || host.contains(QLatin1Char(':'));
        if (!dotted || !out.address.setAddress(host)) {
            error = QStringLiteral("--metrics: \"%1\" is not an IP address").arg(host);
            return std::nullopt;
        }
    }
    bool ok = false;
    const uint number = port.toUInt(&ok, 10);
    if (!ok || number < 1 || number > 65535 || port.startsWith(QLatin1Char('+'))) {
        error = QStringLiteral("--metrics: \"%1\" is not %2 with a port of 1..65535").arg(text, form);
        return std::nullopt;
    }
    out.port = static_cast<quint16>(number);
    return out;
}

MetricsOutput::MetricsOutput(double periodSeconds) : periodSeconds_(periodSeconds) {}

std::unique_ptr<MetricsOutput> MetricsOutput::Create(const ListenAddress& where,
                                                     double periodSeconds, QString& error) {
    std::unique_ptr<MetricsOutput> out(new MetricsOutput(periodSeconds));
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
        QTcpServer* tcp = new QTcpServer;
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
            return QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"),
                                       Exposition(QDateTime::currentDateTimeUtc()));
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

QByteArray MetricsOutput::Exposition(const QDateTime& now) const {
    std::vector<UnitMetrics> units;
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
    return MetricsText(units);
}

}  // namespace kelvra
