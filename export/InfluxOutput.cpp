/*
 * Turns each good cycle of a unit into one line of InfluxDB line protocol and posts the queued
 * lines from a worker thread over a hand-written HTTP/1.1 request. GoodCycle appends to a deque
 * under the mutex, trimming the oldest lines past bufferPoints and counting them as dropped. Run
 * wakes each period, or on Stop, copies up to kBatch lines from the head, posts them without the
 * lock, and removes them only after a 2xx answer or a 4xx other than 408 and 429. Other failures
 * keep the lines and back off before the next try.
 */
#include "export/InfluxOutput.h"

#include <QTcpSocket>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

// A tag value of line protocol: commas, equals signs and spaces escaped.
QByteArray TagValue(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == ',' || c == '=' || c == ' ')
            out += '\\';
        out += c;
    }
    return out;
}

QByteArray Float(double v) {
    // A field is a float unless it says otherwise: "1" would be taken as
    // one, and the field keeps its type, so whole numbers are written as
    // they read back.
    return QByteArray::number(v, 'g', 15);
}

// Most a batch carries: InfluxDB takes 5000 to 10000 points a request best.
constexpr std::size_t kBatch = 5000;

}  // namespace

QByteArray InfluxLine(const UnitSnapshot& s, const QString& site) {
    // The measurement and the address tag always lead; the site tag follows only when a site is
    // set, and tags must come before the first space.
    QByteArray line = "kelvra,address=" + QByteArray::number(s.address);
    if (!site.isEmpty())
        line += ",site=" + TagValue(site);
    line += " voltage=" + Float(s.voltage);
    line += ",current=" + Float(s.current);
    line += ",power=" + Float(s.power);
    line += ",soc=" + Float(s.soc);
    line += ",charge=" + Float(s.charge);
    // Cell numbers are 1-based: cellVoltages[0] becomes the field cell_1_voltage.
    for (std::size_t k = 0; k < s.cellVoltages.size(); ++k)
        line += ",cell_" + QByteArray::number(qulonglong(k + 1)) + "_voltage=" +
                Float(s.cellVoltages[k]);
    for (std::size_t k = 0; k < s.cellTemperatures.size(); ++k)
        line += ",cell_" + QByteArray::number(qulonglong(k + 1)) + "_temperature=" +
                Float(s.cellTemperatures[k]);
    // Counts only the flags whose bool is true; the 'i' suffix below makes the two counts integer
    // fields.
    auto count = [](const std::vector<std::pair<QString, bool>>& flags) {
        return static_cast<long long>(
            std::count_if(flags.begin(), flags.end(), [](const auto& f) { return f.second; }));
    };
    line += ",alarms=" + QByteArray::number(count(s.alarms)) + 'i';
    line += ",warnings=" + QByteArray::number(count(s.warnings)) + 'i';
    // Milliseconds followed by six zeros are nanoseconds: 1500 ms is written as 1500000000.
    line += ' ' + QByteArray::number(s.time.toMSecsSinceEpoch()) + "000000";
    return line;
}

std::optional<QUrl> ParseInfluxUrl(const QString& text, QString& error) {
    const QUrl url(text, QUrl::StrictMode);
    // For a valid URL the error shows it without user info, so a password given in it is not
    // repeated in the message.
    const QString shown = url.isValid() ? url.toString(QUrl::RemoveUserInfo) : text;
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty()) {
        error = QStringLiteral("--influx: \"%1\" — не адрес вида http://УЗЕЛ[:ПОРТ]/write?db=ИМЯ")
                    .arg(shown);
        return std::nullopt;
    }
    if (QUrlQuery(url).queryItemValue(QStringLiteral("db")).isEmpty()) {
        error = QStringLiteral("--influx: в \"%1\" не указана база (?db=ИМЯ)").arg(shown);
        return std::nullopt;
    }
    QUrl out = url;
    if (out.path().isEmpty() || out.path() == QLatin1String("/"))
        out.setPath(QStringLiteral("/write"));
    if (out.port() < 0)
        out.setPort(8086);
    return out;
}

InfluxOutput::InfluxOutput(InfluxSettings settings) : settings_(std::move(settings)) {
    // A limit of zero would make GoodCycle drop every line the moment it is added, so at least one
    // line is kept.
    settings_.bufferPoints = std::max<std::size_t>(1, settings_.bufferPoints);
    // The thread starts last because Run reads settings_ without the lock, so settings_ must be
    // final first.
    thread_ = std::thread([this] { Run(); });
}

InfluxOutput::~InfluxOutput() {
    Stop();
}

void InfluxOutput::GoodCycle(const UnitSnapshot& snapshot) {
    QByteArray line = InfluxLine(snapshot, settings_.site);
    std::lock_guard<std::mutex> lock(mutex_);
    // Once Stop is called no new lines are queued; the thread only drains what is already there.
    if (stopping_)
        return;
    lines_.push_back(std::move(line));
    // Drops from the head, so the newest points survive an outage; droppedUnsaid_ carries the
    // count to the next log line.
    while (lines_.size() > settings_.bufferPoints) {
        lines_.pop_front();
        ++dropped_;
        ++droppedUnsaid_;
    }
}

void InfluxOutput::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The destructor calls Stop again; after the first join this returns at once.
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::size_t InfluxOutput::Buffered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

std::uint64_t InfluxOutput::Written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

std::uint64_t InfluxOutput::Dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void InfluxOutput::Log(const QString& text) const {
    if (settings_.log)
        settings_.log(text);
}

int InfluxOutput::Post(const QByteArray& body, QString& failure) const {
    const QUrl& url = settings_.url;
    // The timeout applies to each wait on its own, so one Post can last several timeouts.
    const int timeout = static_cast<int>(settings_.timeout.count());
    QTcpSocket socket;
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(8086)));
    if (!socket.waitForConnected(timeout)) {
        failure = socket.errorString();
        return 0;
    }
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + ':' +
                         QByteArray::number(url.port(8086)) +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
    if (!url.userName().isEmpty())
        request += "Authorization: Basic " +
                   (url.userName() + QLatin1Char(':') + url.password()).toUtf8().toBase64() +
                   "\r\n";
    request += "\r\n" + body;
    socket.write(request);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(timeout)) {
            failure = socket.errorString();
            return 0;
        }
    // The status line is all we need.
    QByteArray answer;
    // Reads only until the first line ending; "HTTP/1.1 204 No Content" splits into words and the
    // second, 204, is the status.
    while (!answer.contains("\r\n")) {
        if (!socket.waitForReadyRead(timeout)) {
            failure = answer.isEmpty() ? QStringLiteral("no answer") : QStringLiteral("a broken answer");
            return 0;
        }
        answer += socket.readAll();
    }
    const QList<QByteArray> parts = answer.left(answer.indexOf("\r\n")).split(' ');
    const int status = parts.size() >= 2 ? parts.at(1).toInt() : 0;
    if (status == 0)
        failure = QStringLiteral("not an HTTP answer");
    return status;
}

void InfluxOutput::Run() {
    using Clock = std::chrono::steady_clock;
    // The period is at least 50 ms: 0.01 s is raised to 50 ms, so the thread never spins.
    const auto period = std::chrono::milliseconds(
        static_cast<long long>(std::max(0.05, settings_.periodSeconds) * 1000));
    const QString where = settings_.url.toString(QUrl::RemoveUserInfo);
    std::chrono::milliseconds retry{0};
    Clock::time_point nextTry = Clock::now();
    bool failing = false;
    std::optional<Clock::time_point> stopBy;
    bool hurry = false;  // more than a batch was waiting: the next goes at once
    for (;;) {
        std::vector<QByteArray> batch;
        std::uint64_t droppedNow = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The thread sleeps until the later of the retry time and one period from now, or
            // until Stop; a hurry skips the wait so the next full batch goes at once.
            if (!hurry)
                wake_.wait_until(lock, std::max(nextTry, Clock::now() + period),
                                 [&] { return stopping_; });
            hurry = false;
            // The drain deadline is set once, two seconds after the stop is first seen.
            if (stopping_ && !stopBy)
                stopBy = Clock::now() + std::chrono::seconds(2);
            // The thread exits when the buffer is empty, the deadline has passed or the last post
            // failed; while the database is failing, the drain does not wait out the back-off.
            if (stopping_ && (lines_.empty() || Clock::now() >= *stopBy || failing)) {
                if (!lines_.empty())
                    Log(QStringLiteral("influx: %1 points not written at the stop")
                            .arg(lines_.size()));
                return;
            }
            if (Clock::now() < nextTry)
                continue;
            // The lines are copied, not moved, so they stay in the buffer during the post and
            // survive a failure.
            const std::size_t n = std::min(lines_.size(), kBatch);
            batch.assign(lines_.begin(), lines_.begin() + static_cast<long>(n));
            // The drop count is taken here, so lines dropped while the post is running are
            // reported after a later post.
            droppedNow = droppedUnsaid_;
        }
        if (batch.empty())
            continue;
        QByteArray body;
        for (const QByteArray& line : batch)
            body += line + '\n';
        QString failure;
        const int status = Post(body, failure);
        const bool taken = status >= 200 && status < 300;
        // 408 and 429 mean the server timed out or is limiting the rate, so they are retried like
        // 5xx answers and connection failures, which give status 0.
        const bool refused = status >= 400 && status < 500 && status != 408 && status != 429;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (taken || refused) {
                // The batch is still at the head: lines only leave the
                // front here, or for new ones while the buffer is full.
                const std::size_t sent = std::min(batch.size(), lines_.size());
                for (std::size_t i = 0; i < sent; ++i)
                    lines_.pop_front();
                if (taken)
                    written_ += sent;
                // With 12000 lines queued, batches of 5000, 5000 and 2000 go out back to back.
                hurry = !lines_.empty() && batch.size() == kBatch;
                // Subtracts only the count that was taken before the post, keeping drops made
                // during the post for the next report.
                droppedUnsaid_ -= std::min(droppedUnsaid_, droppedNow);
            }
        }
        if (taken) {
            if (failing)
                Log(droppedNow > 0
                        ? QStringLiteral("influx: writing to %1 again; %2 points were dropped "
                                         "while it was away (the buffer was full)")
                              .arg(where)
                              .arg(droppedNow)
                        : QStringLiteral("influx: writing to %1 again").arg(where));
            else if (droppedNow > 0)
                Log(QStringLiteral("influx: %1 points dropped (the buffer was full)").arg(droppedNow));
            failing = false;
            // A success resets the back-off, so the next failure starts again at one second.
            retry = std::chrono::milliseconds(0);
            nextTry = Clock::now();
        } else if (refused) {
            Log(QStringLiteral("influx: %1 refused %2 points (HTTP %3); they are dropped")
                    .arg(where)
                    .arg(batch.size())
                    .arg(status));
        } else {
            if (!failing)
                Log(QStringLiteral("influx: cannot write to %1 (%2); keeping the points")
                        .arg(where, status ? QStringLiteral("HTTP %1").arg(status) : failure));
            failing = true;
            // The back-off doubles from one second: 1, 2, 4, 8 and 16 seconds, then maxRetry (30 s
            // by default).
            retry = std::min(settings_.maxRetry,
                             std::max(std::chrono::milliseconds(1000), retry * 2));
            nextTry = Clock::now() + retry;
        }
    }
}

}  // namespace kelvra
