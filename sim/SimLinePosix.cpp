#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/SimLine.h"

namespace kelvra::sim {

namespace {

speed_t BaudConstant(int baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        default:
            return B115200;
    }
}

bool MakeRaw(int fd, int baud, char parity) {
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    cfsetispeed(&t, BaudConstant(baud));
    cfsetospeed(&t, BaudConstant(baud));
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(PARENB | PARODD | CSTOPB);
    if (parity == 'E')
        t.c_cflag |= PARENB;
    if (parity == 'O')
        t.c_cflag |= PARENB | PARODD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The master side of a pseudo-terminal (the host opens the slave side), or
// a serial device. A pipe wakes the waiting thread.
class PosixLine final : public SimLine {
public:
    ~PosixLine() override {
        if (!linkPath_.empty())
            unlink(linkPath_.c_str());
        for (int fd : {master_, slaveKeeper_, wakePipe_[0], wakePipe_[1]})
            if (fd >= 0)
                close(fd);
    }

    std::string Open(const std::string& device, int baud, char parity, const std::string& linkPath,
                     std::string* hostPath) {
        if (pipe(wakePipe_) != 0)
            return SystemError("pipe");
        if (device.empty()) {
            master_ = posix_openpt(O_RDWR | O_NOCTTY);
            if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
                return SystemError("posix_openpt");
            const char* name = ptsname(master_);
            *hostPath = name ? name : "";
            // Holding the slave side keeps the line up while the host has it
            // closed.
            slaveKeeper_ = open(hostPath->c_str(), O_RDWR | O_NOCTTY);
            if (slaveKeeper_ < 0 || !MakeRaw(slaveKeeper_, baud, 'N'))
                return SystemError(*hostPath);
            if (!linkPath.empty()) {
                unlink(linkPath.c_str());  // left behind by an earlier unit
                if (symlink(hostPath->c_str(), linkPath.c_str()) != 0)
                    return SystemError(linkPath);
                linkPath_ = linkPath;
            }
        } else {
            *hostPath = device;
            master_ = open(device.c_str(), O_RDWR | O_NOCTTY);
            if (master_ < 0 || !MakeRaw(master_, baud, parity))
                return SystemError(device);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Programs started meanwhile (a kelvra-cli under test) must not
        // inherit the line: a copy of its far end held open elsewhere would
        // keep the line up after the unit stops, and the host would never
        // see it vanish.
        for (int fd : {master_, slaveKeeper_, wakePipe_[0], wakePipe_[1]})
            if (fd >= 0)
                fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        return std::string();
    }

    Ready Wait(std::chrono::milliseconds timeout) override {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(timeout.count()));
        if (ready < 0)
            return errno == EINTR ? Ready::Nothing : Ready::Failed;
        if (ready > 0 && (fds[0].revents & POLLIN))
            return Ready::Bytes;
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)))
            return Ready::NoHost;
        return Ready::Nothing;
    }

    std::size_t Read(std::vector<std::uint8_t>& into) override {
        std::uint8_t chunk[512];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n <= 0)
            return 0;
        into.insert(into.end(), chunk, chunk + n);
        return static_cast<std::size_t>(n);
    }

    bool Write(const std::uint8_t* data, std::size_t length,
               const std::atomic<bool>& stopping) override {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = write(master_, data + done, length - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 50);
                if (stopping)
                    return false;
            } else {
                return false;  // the line is gone; the next read finds out
            }
        }
        return true;
    }

    void Wake() override {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakePipe_[1], &byte, 1);
    }

private:
    int master_ = -1;
    int slaveKeeper_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string linkPath_;  // the link we made, removed when the line closes
};

}  // namespace

OpenedLine OpenSystemLine(const std::string& device, int baud, char parity,
                          const std::string& linkPath) {
    OpenedLine opened;
    auto line = std::make_unique<PosixLine>();
    opened.error = line->Open(device, baud, parity, linkPath, &opened.hostPath);
    if (opened.error.empty())
        opened.line = std::move(line);
    return opened;
}

}  // namespace kelvra::sim
