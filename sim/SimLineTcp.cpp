// The simulated unit behind an Ethernet converter: a TCP listener that takes
// one client at a time (a new client replaces the old one, as a converter
// does) and carries the line's bytes as they are (RTU over TCP) or as a
// Modbus TCP gateway does: each MBAP request becomes the RTU frame the unit
// hears, and each answer the unit gives goes back in an MBAP header with the
// request's transaction id and without its CRC. An answer whose CRC is bad,
// or that never comes, a gateway does not pass on.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "link/AnswerEnd.h"
#include "link/Crc16.h"
#include "link/MbapFrame.h"
#include "sim/SimLine.h"

namespace kelvra::sim {

namespace {

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

class TcpLine final : public SimLine {
public:
    explicit TcpLine(bool mbap) : mbap_(mbap) {}
    ~TcpLine() override {
        for (int fd : {client_, listener_, wakePipe_[0], wakePipe_[1]})
            if (fd >= 0)
                close(fd);
    }

    std::string Listen(const std::string& address, int port, int* boundPort) {
        if (pipe(wakePipe_) != 0)
            return SystemError("pipe");
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0)
            return SystemError("socket");
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
            return "not an IPv4 address: " + address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return SystemError(address + ":" + std::to_string(port));
        if (listen(listener_, 4) != 0)
            return SystemError("listen");
        socklen_t size = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        *boundPort = ntohs(a.sin_port);
        for (int fd : {wakePipe_[0], wakePipe_[1]})
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        return std::string();
    }

    Ready Wait(std::chrono::milliseconds timeout) override {
        if (!pending_.empty())
            return Ready::Bytes;
        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}, {client_, POLLIN, 0}};
        const int ready = poll(fds, client_ >= 0 ? 3 : 2, static_cast<int>(timeout.count()));
        if (ready < 0)
            return errno == EINTR ? Ready::Nothing : Ready::Failed;
        if (fds[1].revents & POLLIN)
            Accept();
        if (client_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            return Ready::Bytes;
        return Ready::Nothing;
    }

    std::size_t Read(std::vector<std::uint8_t>& into) override {
        if (client_ >= 0) {
            std::uint8_t chunk[512];
            const ssize_t n = recv(client_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                if (mbap_)
                    Unwrap(chunk, static_cast<std::size_t>(n));
                else
                    pending_.insert(pending_.end(), chunk, chunk + n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                Drop();  // the client went away; the next one may come
            }
        }
        const std::size_t n = pending_.size();
        into.insert(into.end(), pending_.begin(), pending_.end());
        pending_.clear();
        return n;
    }

    bool Write(const std::uint8_t* data, std::size_t length,
               const std::atomic<bool>& stopping) override {
        if (stopping)
            return false;
        if (client_ < 0)
            return true;  // nobody listens: the bytes are lost, as on a wire
        if (!mbap_)
            return Send(data, length);
        answer_.insert(answer_.end(), data, data + length);
        return true;
    }

    void EndOfAnswer() override {
        if (!mbap_ || answer_.empty())
            return;
        std::vector<std::uint8_t> rtu;
        rtu.swap(answer_);
        if (transactions_.empty() || client_ < 0)
            return;
        const std::uint16_t transaction = transactions_.front();
        transactions_.pop_front();
        // A gateway reads the unit's answer as long as its function code
        // (and a read's byte count) says, and passes it on only when the
        // CRC at that length checks; what follows it (garbage on the line)
        // it drops, as it drops a frame whose CRC is bad. An answer of a
        // function it cannot measure (the bootloader's) ends with the line's
        // silence: the whole answer, if its CRC checks.
        std::size_t frame = ModbusAnswerLength(rtu.data(), rtu.size());
        if (frame == 0)
            frame = rtu.size();
        if (frame < 4 || frame > rtu.size() || !CheckCrc16(rtu.data(), frame))
            return;
        const std::vector<std::uint8_t> out = MbapOfRtu(transaction, rtu.data(), frame);
        Send(out.data(), out.size());
    }

    void NoAnswer() override {
        // The unit stays silent: the gateway sends nothing for that request.
        if (mbap_ && !transactions_.empty())
            transactions_.pop_front();
        answer_.clear();
    }

    void DroppedRequests(std::size_t count) override {
        // Theirs are the newest ids: the one of the request being answered
        // stays at the front.
        for (; count > 0 && transactions_.size() > 1; --count)
            transactions_.pop_back();
    }

    void Wake() override {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakePipe_[1], &byte, 1);
    }

private:
    void Accept() {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Drop();  // one client at a time: the newest wins
        const int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        client_ = fd;
    }

    void Drop() {
        if (client_ >= 0)
            close(client_);
        client_ = -1;
        mbapIn_.clear();
        answer_.clear();
        transactions_.clear();
    }

    bool Send(const std::uint8_t* data, std::size_t length) {
        // A client that does not read its answers fills its socket's buffers
        // and would hold the unit (and the program's end) for as long as it
        // stays: after this long without taking a byte it is dropped, as a
        // converter drops a stuck connection.
        constexpr std::chrono::milliseconds kStuckClient{2000};
        auto lastProgress = std::chrono::steady_clock::now();
        std::size_t done = 0;
        while (done < length && client_ >= 0) {
            const ssize_t n = send(client_, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                lastProgress = std::chrono::steady_clock::now();
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (std::chrono::steady_clock::now() - lastProgress >= kStuckClient) {
                    Drop();
                    break;
                }
                pollfd p{client_, POLLOUT, 0};
                poll(&p, 1, 50);
            } else {
                Drop();
            }
        }
        return true;
    }

    // Whole MBAP requests become RTU frames; a frame with another protocol
    // id or an impossible length ends the connection, as a gateway would.
    void Unwrap(const std::uint8_t* data, std::size_t length) {
        mbapIn_.insert(mbapIn_.end(), data, data + length);
        for (;;) {
            const std::vector<std::uint8_t> in(mbapIn_.begin(), mbapIn_.end());
            MbapHeader header;
            const MbapTake take = TakeMbapFrame(in.data(), in.size(), &header);
            if (take == MbapTake::Malformed) {
                Drop();
                return;
            }
            if (take == MbapTake::Incomplete)
                return;
            const std::vector<std::uint8_t> rtu = RtuOfMbap(in.data(), header);
            pending_.insert(pending_.end(), rtu.begin(), rtu.end());
            transactions_.push_back(header.transaction);
            mbapIn_.erase(mbapIn_.begin(),
                          mbapIn_.begin() + 6 + static_cast<std::ptrdiff_t>(header.length));
        }
    }

    bool mbap_;
    int listener_ = -1;
    int client_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::vector<std::uint8_t> pending_;       // bytes for the unit
    std::deque<std::uint8_t> mbapIn_;         // MBAP bytes not yet a whole request
    std::vector<std::uint8_t> answer_;        // the unit's answer being sent
    std::deque<std::uint16_t> transactions_;  // of the requests not yet answered
};

}  // namespace

OpenedLine OpenTcpLine(const std::string& listen, const std::string& address) {
    OpenedLine opened;
    const std::size_t colon = listen.rfind(':');
    const std::string kind = colon == std::string::npos ? std::string() : listen.substr(0, colon);
    const int port = colon == std::string::npos ? -1 : std::atoi(listen.c_str() + colon + 1);
    if ((kind != "tcp" && kind != "modbus-tcp") || port < 0 || port > 65535) {
        opened.error = "listen on tcp:PORT or modbus-tcp:PORT, not " + listen;
        return opened;
    }
    auto line = std::make_unique<TcpLine>(kind == "modbus-tcp");
    int bound = 0;
    opened.error = line->Listen(address, port, &bound);
    if (!opened.error.empty())
        return opened;
    opened.hostPath = kind + "://" + address + ":" + std::to_string(bound);
    opened.line = std::move(line);
    return opened;
}

}  // namespace kelvra::sim
