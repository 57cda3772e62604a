#pragma once

// The monitor's Modbus TCP server: an engineer's laptop reads (and, when the
// operator allows it, writes) a unit through the monitor that holds the
// RS-485 line, so that nobody has to stop the watch or put a second master
// on the bus. Each client request is queued here; the monitor puts it on its
// line between its own rounds and hands the unit's answer back.
//
// Policy sits here, not in the link: which clients may connect (by address),
// which functions may pass (reads always, writes only when allowed), how
// many clients, how long a client may idle, how much a client may queue.
// Runs on the thread of the monitor's event loop.

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace kelvra {

// Modbus exception codes the server answers with by itself.
enum class ServerException : std::uint8_t {
    IllegalFunction = 0x01,  // a write while writes are not allowed
    Busy = 0x06,             // the client has too many requests waiting
    PathUnavailable = 0x0A,  // the monitor's port is down
    TargetFailed = 0x0B,     // the unit did not answer, or is not on this line
};

// A firmware update through the server holds its unit out of the monitor's
// rounds until the update's restart has been on the line, or until no
// client has asked that unit anything for this long (an update given up).
constexpr std::chrono::seconds kBootQuiet{30};

struct ModbusServerSettings {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0;  // 0: any free port (tests)
    bool writes = false;
    // Who may connect: address and prefix length pairs; the loopback only
    // by default.
    QList<QPair<QHostAddress, int>> allow = {{QHostAddress(QStringLiteral("127.0.0.0")), 8},
                                             {QHostAddress::LocalHostIPv6, 128}};
    int maxClients = 4;
    std::chrono::milliseconds idle{60000};
    int maxQueuedPerClient = 16;
    // A client whose answers pile up unread beyond this is closed.
    qint64 maxUnsent = 64 * 1024;
    std::chrono::milliseconds bootQuiet = kBootQuiet;
};

// "127.0.0.1:1502", "[::1]:1502": the server's address, or the problem.
std::optional<QPair<QHostAddress, quint16>> ParseServerAddress(const QString& text,
                                                               QString* problem);
// "127.0.0.0/8,10.0.0.0/24": the allowed clients, or the problem.
std::optional<QList<QPair<QHostAddress, int>>> ParseAllowList(const QString& text,
                                                              QString* problem);

class ModbusServer : public QObject {
    Q_OBJECT
public:
    // One client request on its way to the line.
    struct Request {
        quint64 client = 0;
        std::uint16_t transaction = 0;
        std::uint8_t unit = 0;
        std::vector<std::uint8_t> rtu;  // the RTU frame, CRC included
        QString from;                   // the client's address and port
        bool write = false;
        bool queued = false;  // it waited for the line (counted against its client)
    };

    // `onLine`: whether a unit address is polled on the monitor's line;
    // `say`: a line of the monitor's account.
    ModbusServer(ModbusServerSettings settings, std::function<bool(int)> onLine,
                 std::function<void(const QString&)> say);
    ~ModbusServer() override;

    // Listens; false with the reason said.
    bool Start();
    quint16 port() const;

    // The oldest request waiting for the line, taken off the queue.
    std::optional<Request> Next();
    bool HasWaiting() const { return !queue_.empty(); }
    // The unit's answer (RTU bytes as they came) goes back to the request's
    // client, checked: a frame of another unit or with a bad CRC is as no
    // answer (exception 0x0B).
    void Answer(const Request& request, const std::vector<std::uint8_t>& rtu);
    void Fail(const Request& request, ServerException code);

    // Requests answered (by the unit or with an exception) and the clients
    // they came from, since the last call.
    QPair<quint64, int> TakeServed();
    int clients() const { return static_cast<int>(clients_.size()); }

    // Whether a client is updating the unit's firmware through the server:
    // from the first bootloader request put on the line for it (the command
    // that sends it to its bootloader, or any of the bootloader's own) to the
    // update's restart, or to a quiet time without any request for it. Each
    // beginning and end is said.
    bool Updating(int unit) const { return updates_.count(unit) > 0; }

private:
    struct Client {
        QTcpSocket* socket = nullptr;
        QByteArray in;
        std::chrono::steady_clock::time_point lastActive;
        int queued = 0;  // requests waiting or on the line
        QString from;
    };
    void Accept();
    void Read(quint64 id);
    void Close(quint64 id, const QString& why);
    void CloseIdle();
    void Send(quint64 id, const std::vector<std::uint8_t>& frame);
    bool Allowed(const QHostAddress& peer) const;
    // A request taken for the line, and one done with (answered or failed):
    // the firmware updates begun, kept alive and ended by them.
    void UpdateTaken(const Request& request);
    void UpdateDone(const Request& request);
    void EndUpdate(int unit, const QString& why);

    ModbusServerSettings settings_;
    std::function<bool(int)> onLine_;
    std::function<void(const QString&)> say_;
    QTcpServer* server_ = nullptr;
    QTimer* idleTimer_ = nullptr;
    std::map<quint64, Client> clients_;
    quint64 nextId_ = 1;
    std::deque<Request> queue_;
    std::set<QString> refusedSaid_;  // client addresses refused, said once each
    quint64 served_ = 0;
    std::set<quint64> servedClients_;
    struct Update {
        std::chrono::steady_clock::time_point lastRequest;
        bool onLine = false;  // a request for the unit is on the line
    };
    std::map<int, Update> updates_;  // by unit address
};

}  // namespace kelvra
