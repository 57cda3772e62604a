#include "port/NetworkPort.h"

#include <QTcpSocket>
#include <QThread>
#include <deque>
#include <utility>
#include <vector>

#include "link/Crc16.h"

namespace kelvra {

namespace {

const QLatin1String kRtuScheme("tcp://");
const QLatin1String kMbapScheme("modbus-tcp://");

// MBAP header: transaction id, protocol id, length (of what follows: the
// unit id and the PDU), unit id.
constexpr int kMbapHeader = 7;
// The longest Modbus PDU is 253 bytes.
constexpr int kMaxMbapLength = 1 + 253;

}  // namespace

NetworkKind NetworkKindOf(const QString& portName) {
    if (portName.startsWith(kRtuScheme, Qt::CaseInsensitive))
        return NetworkKind::RtuOverTcp;
    if (portName.startsWith(kMbapScheme, Qt::CaseInsensitive))
        return NetworkKind::ModbusTcp;
    return NetworkKind::None;
}

bool SplitNetworkAddress(const QString& portName, QString* host, quint16* port) {
    const NetworkKind kind = NetworkKindOf(portName);
    if (kind == NetworkKind::None)
        return false;
    const QString rest =
        portName.mid(kind == NetworkKind::RtuOverTcp ? kRtuScheme.size() : kMbapScheme.size());
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString h = rest.left(colon);
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);  // [::1]:502
    bool ok = false;
    const uint p = rest.mid(colon + 1).toUInt(&ok);
    if (!ok || p == 0 || p > 65535 || h.isEmpty())
        return false;
    *host = h;
    *port = static_cast<quint16>(p);
    return true;
}

QString NetworkAddressProblem(const QString& portName) {
    const QString hint = QStringLiteral("нужен tcp://УЗЕЛ:ПОРТ или modbus-tcp://УЗЕЛ:ПОРТ");
    const qsizetype schemeEnd = portName.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return QString();
    if (NetworkKindOf(portName) == NetworkKind::None)
        return QStringLiteral("Схема «%1» не известна: %2").arg(portName.left(schemeEnd + 3), hint);
    QString host;
    quint16 port = 0;
    if (SplitNetworkAddress(portName, &host, &port))
        return QString();
    const QString rest = portName.mid(schemeEnd + 3);
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    // "[::1]" alone: the colons are the host's, not a port's.
    const bool bracketed = rest.startsWith(QLatin1Char('[')) && rest.endsWith(QLatin1Char(']'));
    if (colon > 0 && !bracketed && !rest.mid(colon + 1).isEmpty())
        return QStringLiteral("Номер порта в адресе %1 должен быть от 1 до 65535").arg(portName);
    return QStringLiteral("Адрес %1 не понят: %2").arg(portName, hint);
}

namespace {

class NetworkPort final : public SerialPort {
public:
    explicit NetworkPort(NetworkKind kind) : kind_(kind) {}
    ~NetworkPort() override { Close(); }

    OpenResult Open(const PortSettings& settings) override {
        Close();
        name_ = settings.name;
        gone_ = false;
        if (!SplitNetworkAddress(settings.name, &host_, &port_)) {
            error_ = NetworkAddressProblem(settings.name);
            return OpenResult::CannotOpen;
        }
        socket_ = std::make_unique<QTcpSocket>();
        socket_->connectToHost(host_, port_);
        if (!socket_->waitForConnected(kConnectMs)) {
            error_ = ConnectError();
            socket_.reset();
            return OpenResult::CannotOpen;
        }
        // Requests are small and go out one at a time: no waiting to
        // gather them into larger segments.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A path that died without a word (a converter switched off, a
        // cable pulled between two switches) is noticed by the keep-alive
        // probes, not only by the kernel's retransmissions a quarter of an
        // hour later.
        socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        receivedAny_ = false;
        error_.clear();
        return OpenResult::Opened;
    }

    void Close() override {
        if (socket_) {
            socket_->abort();
            socket_.reset();
        }
        raw_.clear();
        answers_.clear();
        sentWire_.clear();
        receivedWire_.clear();
    }
    bool IsOpen() const override { return socket_ != nullptr; }
    QString ErrorText() const override { return error_; }

    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds timeout) override {
        if (!socket_ || gone_)
            return -1;
        QByteArray bytes;
        if (kind_ == NetworkKind::ModbusTcp) {
            // The RTU request without its CRC, in an MBAP header.
            if (length < 4)
                return static_cast<std::int64_t>(length);  // nothing a gateway could carry
            const std::size_t pdu = length - 3;
            ++transaction_;
            bytes.append(static_cast<char>(transaction_ >> 8));
            bytes.append(static_cast<char>(transaction_ & 0xFF));
            bytes.append('\0').append('\0');
            bytes.append(static_cast<char>((pdu + 1) >> 8));
            bytes.append(static_cast<char>((pdu + 1) & 0xFF));
            bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length - 2));
            // A new request: what was left of an earlier answer is not its.
            raw_.clear();
            sentWire_ = bytes;
            receivedWire_.clear();
        } else {
            bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
        }
        if (socket_->write(bytes) != bytes.size()) {
            Lost();
            return -1;
        }
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (socket_->bytesToWrite() > 0) {
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            socket_->waitForBytesWritten(10);
            if (socket_->state() != QAbstractSocket::ConnectedState) {
                Lost();
                return -1;
            }
        }
        return static_cast<std::int64_t>(length);
    }

    std::size_t InQueue() override {
        Pull(0);
        return answers_.size();
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        if (answers_.size() < length)
            Pull(0);
        const std::size_t n = std::min(length, answers_.size());
        std::copy_n(answers_.begin(), n, buffer);
        answers_.erase(answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

    void PurgeInput() override {
        Pull(0);
        answers_.clear();
        raw_.clear();
    }
    void PurgeOutput() override {}

    bool WaitForInput(std::chrono::milliseconds timeout) override {
        if (!socket_ || gone_) {
            QThread::msleep(static_cast<unsigned long>(timeout.count()));
            return false;
        }
        if (!answers_.empty())
            return true;
        Pull(timeout.count());
        if (gone_) {
            QThread::msleep(static_cast<unsigned long>(timeout.count()));
            return false;
        }
        return !answers_.empty();
    }

    bool Gone() const override { return gone_; }

    QByteArray TakeSentWire() override { return std::exchange(sentWire_, QByteArray()); }
    QByteArray TakeReceivedWire() override { return std::exchange(receivedWire_, QByteArray()); }

private:
    static constexpr int kConnectMs = 3000;
    // How far back a transaction id is taken for a late answer of ours.
    static constexpr unsigned kLateAnswers = 64;

    QString Where() const { return QStringLiteral("%1:%2").arg(host_).arg(port_); }

    QString ConnectError() const {
        switch (socket_->error()) {
            case QAbstractSocket::ConnectionRefusedError:
                return QStringLiteral("Соединение с %1 отклонено").arg(Where());
            case QAbstractSocket::HostNotFoundError:
                return QStringLiteral("Узел %1 не найден").arg(host_);
            case QAbstractSocket::SocketTimeoutError:
                return QStringLiteral("Нет соединения с %1: узел не ответил за %2 с")
                    .arg(Where())
                    .arg(kConnectMs / 1000);
            default:
                return QStringLiteral("Нет соединения с %1: %2")
                    .arg(Where(), socket_->errorString());
        }
    }

    void Lost() {
        if (gone_)
            return;
        gone_ = true;
        // A peer that closes a connection before anything came through it
        // takes connections it cannot serve (a serial server whose serial
        // side another client holds does that).
        error_ = receivedAny_
                     ? QStringLiteral("Соединение с %1 потеряно").arg(Where())
                     : QStringLiteral("Соединение с %1 закрыто сразу после установки").arg(Where());
    }

    // Takes what the socket holds (waiting up to `waitMs` when it holds
    // nothing) and turns it into the link's bytes.
    void Pull(qint64 waitMs) {
        if (!socket_ || gone_)
            return;
        if (socket_->bytesAvailable() == 0)
            socket_->waitForReadyRead(static_cast<int>(waitMs));
        const QByteArray got = socket_->readAll();
        if (socket_->state() != QAbstractSocket::ConnectedState && got.isEmpty()) {
            Lost();
            return;
        }
        if (!got.isEmpty())
            receivedAny_ = true;
        if (kind_ == NetworkKind::RtuOverTcp) {
            answers_.insert(answers_.end(), got.begin(), got.end());
            return;
        }
        raw_.insert(raw_.end(), got.begin(), got.end());
        Unwrap();
    }

    // Each whole MBAP frame becomes the RTU frame it stands for.
    void Unwrap() {
        while (raw_.size() >= kMbapHeader) {
            const unsigned transaction = raw_[0] << 8 | raw_[1];
            const unsigned protocol = raw_[2] << 8 | raw_[3];
            const std::size_t length = raw_[4] << 8 | raw_[5];
            if (length < 2 || length > kMaxMbapLength) {
                // No frame can start here: the bytes go to the link as they
                // are, which refuses them.
                answers_.insert(answers_.end(), raw_.begin(), raw_.end());
                KeepReceived(raw_.begin(), raw_.end());
                raw_.clear();
                return;
            }
            if (raw_.size() < 6 + length)
                return;  // the rest is on its way
            // The answer to a request the link has already given up on
            // (it came after the silence limit): no answer to anything now.
            const unsigned behind = (transaction_ - transaction) & 0xFFFF;
            if (protocol == 0 && behind > 0 && behind <= kLateAnswers) {
                raw_.erase(raw_.begin(), raw_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
                continue;
            }
            // A gateway's own exceptions (0x0A: no path to the unit, 0x0B:
            // the unit did not answer) say that the unit was silent: no
            // answer of the unit's, which the link then finds silent.
            if (transaction == transaction_ && protocol == 0 && length == 3 &&
                (raw_[7] & 0x80) != 0 && (raw_[8] == 0x0A || raw_[8] == 0x0B)) {
                KeepReceived(raw_.begin(), raw_.begin() + 9);
                raw_.erase(raw_.begin(), raw_.begin() + 9);
                continue;
            }
            std::vector<std::uint8_t> rtu(raw_.begin() + 6,
                                          raw_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
            if (transaction != transaction_ || protocol != 0)
                rtu[0] = 0;  // not the answer to our request
            const std::uint16_t crc = Crc16(rtu.data(), rtu.size());
            // Crc16 holds the wire's first byte in its high half.
            rtu.push_back(static_cast<std::uint8_t>(crc >> 8));
            rtu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            answers_.insert(answers_.end(), rtu.begin(), rtu.end());
            KeepReceived(raw_.begin(), raw_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
            raw_.erase(raw_.begin(), raw_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
        }
    }

    // The MBAP bytes of the frames handed to the link, for the record of the
    // line; bounded, since nobody may ask for them.
    template <typename It>
    void KeepReceived(It from, It to) {
        constexpr qsizetype kMostKept = 4096;
        for (It i = from; i != to && receivedWire_.size() < kMostKept; ++i)
            receivedWire_.append(static_cast<char>(*i));
    }

    NetworkKind kind_;
    QString name_, host_, error_;
    quint16 port_ = 0;
    std::unique_ptr<QTcpSocket> socket_;
    std::deque<std::uint8_t> raw_;      // MBAP bytes not yet a whole frame
    std::deque<std::uint8_t> answers_;  // what the link reads
    QByteArray sentWire_, receivedWire_;  // see TakeSentWire, TakeReceivedWire
    std::uint16_t transaction_ = 0;
    bool gone_ = false;
    bool receivedAny_ = false;  // since the connection was made
};

}  // namespace

std::unique_ptr<SerialPort> MakeNetworkPort(NetworkKind kind) {
    return std::make_unique<NetworkPort>(kind);
}

}  // namespace kelvra
