// The monitor's metrics server against hostile clients: the real monitor
// process, polling a simulated unit, with --metrics on a loopback port. After
// each client the process's open descriptors and memory are back within
// bounds, and GET /metrics still answers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>

#include "export/ExportFixtures.h"
#include "support/QtPrinters.h"
#include "support/SimLine.h"

using namespace kelvra;
using namespace kelvra::testing;

namespace {

// A client of plain blocking sockets, so that it does exactly what a case
// says and nothing more.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Sends what the socket takes now; false once the server has closed.
    bool Send(const QByteArray& bytes, qsizetype* sent = nullptr) {
        const ssize_t n = ::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        if (sent)
            *sent = n;
        return true;
    }
    // Whether the server has closed its side (waits up to `ms` for a sign).
    bool Closed(int ms) {
        QElapsedTimer t;
        t.start();
        char buffer[4096];
        do {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            if (n > 0) {
                answer_.append(buffer, n);
                continue;
            }
            QThread::msleep(10);
        } while (t.elapsed() < ms);
        return false;
    }
    const QByteArray& answer() const { return answer_; }

private:
    int fd_ = -1;
    QByteArray answer_;
};

QByteArray RandomBytes(int size) {
    QByteArray b(size, '\0');
    for (char& c : b)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return b;
}

// A TLS 1.2 client hello as a browser opening https://127.0.0.1 sends it.
QByteArray TlsClientHello() {
    QByteArray hello = QByteArray::fromHex("0303") + RandomBytes(32) + QByteArray::fromHex("00") +
                       QByteArray::fromHex("0004c02fc030") + QByteArray::fromHex("0100") +
                       QByteArray::fromHex("0000");
    QByteArray handshake = QByteArray::fromHex("01") + QByteArray::fromHex("00") +
                           QByteArray(1, static_cast<char>(hello.size() >> 8)) +
                           QByteArray(1, static_cast<char>(hello.size() & 0xff)) + hello;
    return QByteArray::fromHex("160301") + QByteArray(1, static_cast<char>(handshake.size() >> 8)) +
           QByteArray(1, static_cast<char>(handshake.size() & 0xff)) + handshake;
}

int OpenDescriptors(qint64 pid) {
    return static_cast<int>(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                                .entryList(QDir::NoDotAndDotDot | QDir::System)
                                .size());
}

// Resident memory in KiB.
qint64 ResidentKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Hostile {
    const char* name;
    // Does its harm; what it returns is held open while the process is
    // measured, then closed.
    std::function<std::vector<std::unique_ptr<RawClient>>(quint16 port)> act;
};

}  // namespace

TEST(MetricsGuard, HostileClientsLeaveTheMonitorAsTheyFoundIt) {
    SimLine line(true);
    ASSERT_TRUE(line.started);
    const quint16 port = FreePort();
    QProcess monitor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The sanitizer keeps freed memory back for a while (its quarantine);
    // a small one lets the resident size show what the monitor keeps.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=4"));
    monitor.setProcessEnvironment(env);
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(QStringLiteral(KELVRA_CLI_PATH),
                  {QStringLiteral("monitor"), QStringLiteral("--port"), line.path(),
                   QStringLiteral("--address"), QStringLiteral("1"), QStringLiteral("--fast"),
                   QStringLiteral("--period"), QStringLiteral("0.5"), QStringLiteral("--metrics"),
                   QStringLiteral("127.0.0.1:%1").arg(port)});
    ASSERT_TRUE(monitor.waitForStarted());
    const qint64 pid = monitor.processId();
    const QString url = QStringLiteral("http://127.0.0.1:%1/metrics").arg(port);
    auto answers = [&] {
        int status = 0;
        const QByteArray body = HttpGet(url, &status);
        return status == 200 && body.contains("kelvra_up{address=\"1\"} 1\n");
    };
    ASSERT_TRUE(WaitFor(answers, 30000));
    // A few scrapes first, so that what a scrape needs is counted in.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(answers());
    const int baseFds = OpenDescriptors(pid);
    const qint64 baseKiB = ResidentKiB(pid);
    std::printf("metrics guard: at the start %d descriptors, %lld KiB resident\n", baseFds,
                static_cast<long long>(baseKiB));

    constexpr int kHeldLimit = 16;  // connections the server keeps at once
    constexpr qint64 kMemorySlackKiB = 24 * 1024;
    using Held = std::vector<std::unique_ptr<RawClient>>;
    const Hostile cases[] = {
        {"garbage bytes",
         [](quint16 p) {
             Held held;
             held.push_back(std::make_unique<RawClient>(p));
             for (int i = 0; i < 64 && held.back()->Send(RandomBytes(1024)); ++i) {
             }
             return held;
         }},
        {"a TLS client hello",
         [](quint16 p) {
             Held held;
             held.push_back(std::make_unique<RawClient>(p));
             held.back()->Send(TlsClientHello());
             return held;
         }},
        {"a 100 KB request line",
         [](quint16 p) {
             Held held;
             held.push_back(std::make_unique<RawClient>(p));
             const QByteArray line = "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n";
             qsizetype at = 0;
             for (int i = 0; i < 500 && at < line.size(); ++i) {
                 qsizetype sent = 0;
                 if (!held.back()->Send(line.mid(at), &sent))
                     break;
                 at += sent;
                 QThread::msleep(2);
             }
             return held;
         }},
        {"Content-Length: 99999999999 and an endless body",
         [](quint16 p) {
             Held held;
             held.push_back(std::make_unique<RawClient>(p));
             RawClient& c = *held.back();
             c.Send("GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n");
             const QByteArray chunk(64 * 1024, 'x');
             qint64 total = 0;
             QElapsedTimer t;
             t.start();
             // Up to 64 MB, for as long as the server takes it.
             while (total < 64 * 1024 * 1024 && t.elapsed() < 10000) {
                 qsizetype sent = 0;
                 if (!c.Send(chunk, &sent))
                     break;
                 total += sent;
                 if (sent == 0)
                     QThread::msleep(5);
             }
             std::printf("metrics guard: the endless body: %lld bytes taken\n",
                         static_cast<long long>(total));
             return held;
         }},
        {"a byte a second",
         [](quint16 p) {
             Held held;
             held.push_back(std::make_unique<RawClient>(p));
             RawClient& c = *held.back();
             const QByteArray request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
             int i = 0;
             // The server closes it long before the request could end.
             while (!c.Closed(1000) && i < 40) {
                 c.Send(QByteArray(1, i < request.size() ? request[i] : 'a'));
                 ++i;
             }
             EXPECT_TRUE(c.Closed(0)) << "still open after " << i << " bytes";
             return held;
         }},
        {"2,000 junk connections in a row",
         [](quint16 p) {
             for (int i = 0; i < 2000; ++i) {
                 RawClient c(p);
                 c.Send(i % 2 ? QByteArray("junk\r\n\r\n") : RandomBytes(200));
             }
             return Held();
         }},
        {"200 idle connections held open",
         [&](quint16 p) {
             Held held;
             for (int i = 0; i < 200; ++i)
                 held.push_back(std::make_unique<RawClient>(p));
             // While they are held, a scrape still gets its answer, and the
             // server keeps no more than its limit of them.
             EXPECT_TRUE(answers());
             EXPECT_TRUE(
                 WaitFor([&] { return OpenDescriptors(pid) <= baseFds + kHeldLimit + 2; }, 5000))
                 << OpenDescriptors(pid) << " descriptors while 200 connections are held";
             return held;
         }},
    };
    for (const Hostile& h : cases) {
        SCOPED_TRACE(h.name);
        Held held = h.act(port);
        const int fdsHeld = OpenDescriptors(pid);
        const qint64 kibHeld = ResidentKiB(pid);
        EXPECT_LE(fdsHeld, baseFds + kHeldLimit + 2) << "while held";
        held.clear();
        const bool fdsBack = WaitFor([&] { return OpenDescriptors(pid) <= baseFds + 1; }, 30000);
        const int fds = OpenDescriptors(pid);
        const qint64 kib = ResidentKiB(pid);
        std::printf(
            "metrics guard: %s: %d descriptors while held, %d after; %lld KiB resident "
            "while held, %lld after\n",
            h.name, fdsHeld, fds, static_cast<long long>(kibHeld), static_cast<long long>(kib));
        EXPECT_TRUE(fdsBack) << fds << " descriptors, " << baseFds << " at the start";
        EXPECT_LE(kibHeld, baseKiB + kMemorySlackKiB) << "while held";
        EXPECT_LE(kib, baseKiB + kMemorySlackKiB);
        EXPECT_TRUE(answers());
    }

    // What is not GET /metrics or GET / is answered and closed.
    struct Wrong {
        QByteArray request;
        QByteArray status;
    };
    const Wrong wrong[] = {
        {"POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", "405"},
        {"DELETE / HTTP/1.1\r\n\r\n", "405"},
        {"GET /other HTTP/1.1\r\n\r\n", "404"},
        {"GET / HTTP/1.1\r\n\r\n", "200"},
    };
    for (const Wrong& w : wrong) {
        SCOPED_TRACE(w.request.constData());
        RawClient c(port);
        ASSERT_TRUE(c.ok());
        c.Send(w.request);
        EXPECT_TRUE(c.Closed(5000));
        EXPECT_TRUE(c.answer().startsWith("HTTP/1.1 " + w.status)) << c.answer().constData();
    }

    ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(monitor.waitForFinished(15000));
    EXPECT_EQ(monitor.exitCode(), 0);
}
