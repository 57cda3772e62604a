#pragma once

// A converter on the loopback that misbehaves in one chosen way, for the
// tests that show the link never hangs on a broken peer: it takes every
// connection and then closes it at once, or answers each Modbus TCP request
// with what the test's script makes of it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace kelvra::testing {

class MisbehavingPeer {
public:
    // What the peer answers to one whole MBAP request (nothing: no answer).
    using Script = std::function<QByteArray(const QByteArray& request)>;

    // A peer that accepts each connection and closes it at once (what a
    // serial server does while another client holds its serial side).
    MisbehavingPeer() : MisbehavingPeer(Script{}, true) {}
    // A Modbus TCP peer that keeps its connections and answers by `script`.
    explicit MisbehavingPeer(Script script) : MisbehavingPeer(std::move(script), false) {}

    ~MisbehavingPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : clients_)
            close(fd);
        close(listener_);
    }

    QString Name(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port_);
    }
    QString Where() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    int accepted() const { return accepted_; }

    // The answer to `request` as a Modbus TCP exception `code` of its unit
    // and function, with the request's transaction id (`idDelta` added).
    static QByteArray Exception(const QByteArray& request, int code, int idDelta = 0) {
        const int id =
            ((static_cast<quint8>(request[0]) << 8 | static_cast<quint8>(request[1])) + idDelta) &
            0xFFFF;
        QByteArray a;
        a.append(static_cast<char>(id >> 8)).append(static_cast<char>(id & 0xFF));
        a.append('\0').append('\0').append('\0').append('\3');
        a.append(request[6]).append(static_cast<char>(static_cast<quint8>(request[7]) | 0x80));
        a.append(static_cast<char>(code));
        return a;
    }

private:
    MisbehavingPeer(Script script, bool closeAtOnce)
        : script_(std::move(script)), closeAtOnce_(closeAtOnce) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 8);
        socklen_t size = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    void Serve() {
        std::vector<QByteArray> pending;
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (int fd : clients_)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd >= 0) {
                    ++accepted_;
                    if (closeAtOnce_) {
                        close(fd);
                    } else {
                        clients_.push_back(fd);
                        pending.emplace_back();
                    }
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char chunk[300];
                const ssize_t n = recv(fds[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    continue;
                QByteArray& in = pending[i - 1];
                in.append(chunk, n);
                while (in.size() >= 7) {
                    const int length =
                        6 + (static_cast<quint8>(in[4]) << 8 | static_cast<quint8>(in[5]));
                    if (in.size() < length)
                        break;
                    const QByteArray answer = script_(in.left(length));
                    in.remove(0, length);
                    if (!answer.isEmpty())
                        send(fds[i].fd, answer.constData(), static_cast<std::size_t>(answer.size()),
                             MSG_NOSIGNAL);
                }
            }
        }
    }

    Script script_;
    bool closeAtOnce_;
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The number of descriptors this process has open.
inline int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            ++n;
    return n;
}

}  // namespace kelvra::testing
