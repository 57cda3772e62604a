/*
 * Serves Modbus TCP clients on behalf of the monitor's RS-485 line. Accept admits sockets from
 * allowed addresses and caps how many there are, and Read cuts each client's byte stream into MBAP
 * frames, then either refuses a frame at once with an exception or queues it. The monitor takes
 * queued requests with Next and hands each back through Answer or Fail, which keep the per-client
 * queue counts and the served tally before Send writes the MBAP reply. Firmware updates are
 * tracked per unit from the first bootloader command taken off the queue until its restart or a
 * quiet time. A one-second timer checks that quiet time and also closes idle clients.
 */
#include "gateway/ModbusServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "link/AnswerEnd.h"
#include "link/Crc16.h"
#include "link/MbapFrame.h"

namespace kelvra {

namespace {

using Clock = std::chrono::steady_clock;

// Gives "host:port" for logs and for refusal bookkeeping. An IPv4-mapped IPv6 peer
// (::ffff:a.b.c.d) is shown as plain IPv4, and a true IPv6 host is bracketed, e.g. "[::1]:50312".
// Accept relies on the last colon separating the port.
QString Where(const QTcpSocket& socket) {
    QHostAddress peer = socket.peerAddress();
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(v4);
    return peer.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(peer.toString()).arg(socket.peerPort())
               : QStringLiteral("%1:%2").arg(peer.toString()).arg(socket.peerPort());
}

// Reads (functions 3 and 4) pass always; every other function changes the
// unit (a write, a command, the bootloader's requests).
bool IsRead(std::uint8_t function) {
    return function == 3 || function == 4;
}

// The unit's bootloader commands, by function byte: the command that sends
// the unit from its program to its bootloader, the erase, the packet write
// and the restart into the new program. (The bootloader's register read is
// function 3, as any read.)
constexpr std::uint8_t kBootInit = 0x30;
constexpr std::uint8_t kBootErase = 0x20;
constexpr std::uint8_t kBootWrite = 0x21;
constexpr std::uint8_t kBootRestart = 0x31;

// UpdateTaken begins an update only on one of these four. A function 3 read to a bootloader does
// not begin one, but it keeps an existing one alive.
bool IsBootCommand(std::uint8_t function) {
    return function == kBootInit || function == kBootErase || function == kBootWrite ||
           function == kBootRestart;
}

// Gives 0 for a frame too short to have a function byte, and 0 is neither a read nor a boot
// command.
std::uint8_t FunctionOf(const std::vector<std::uint8_t>& rtu) {
    return rtu.size() > 1 ? rtu[1] : 0;
}

// What a forwarded write changes: "registers 0x7000..0x7001".
QString WrittenText(const std::vector<std::uint8_t>& rtu) {
    const std::uint8_t function = rtu.size() > 1 ? rtu[1] : 0;
    // Upper-cases the digits and then restores the lower-case prefix, e.g. 0x7a0f becomes
    // "0x7A0F". For function 16 the range ends at first + count - 1, so first 0x7000 with count 2
    // gives "registers 0x7000..0x7001".
    const auto hex = [](int value) {
        return QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0')).toUpper().replace(
            QStringLiteral("0X"), QStringLiteral("0x"));
    };
    if (rtu.size() >= 6 && function == 6)
        return QStringLiteral("register ") + hex(rtu[2] << 8 | rtu[3]);
    if (rtu.size() >= 6 && function == 16) {
        const int first = rtu[2] << 8 | rtu[3];
        const int count = rtu[4] << 8 | rtu[5];
        return QStringLiteral("registers %1..%2").arg(hex(first), hex(first + count - 1));
    }
    return QStringLiteral("function %1").arg(function);
}

}  // namespace

// Splits at the last colon so that IPv6 colons stay in the host, and strips brackets, e.g.
// "[::1]:1502" gives ::1 and port 1502. No colon, or a colon in first place, leaves an empty host,
// which fails. Port 0 and ports above 65535 are refused. `problem` is written on failure, so it
// must not be null.
std::optional<QPair<QHostAddress, quint16>> ParseServerAddress(const QString& text,
                                                               QString* problem) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = colon > 0 ? text.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = colon > 0 ? text.mid(colon + 1).toUInt(&ok) : 0;
    const QHostAddress address(host);
    if (address.isNull() || !ok || port == 0 || port > 65535) {
        *problem = QStringLiteral(
                       "--modbus-server: нужен АДРЕС:ПОРТ (например, 127.0.0.1:1502), а не \"%1\"")
                       .arg(text);
        return std::nullopt;
    }
    return QPair<QHostAddress, quint16>(address, static_cast<quint16>(port));
}

// Each comma-separated item is a subnet. If an item fails to parse as it stands and has no slash,
// it is retried as a single host with /128 (when it contains a colon) or /32 appended. One bad
// item rejects the whole list, and so does a list with no items.
std::optional<QList<QPair<QHostAddress, int>>> ParseAllowList(const QString& text,
                                                              QString* problem) {
    QList<QPair<QHostAddress, int>> list;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = part.trimmed();
        QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(item);
        if (subnet.first.isNull() && !item.contains(QLatin1Char('/')))
            subnet = QHostAddress::parseSubnet(
                item + (item.contains(QLatin1Char(':')) ? QStringLiteral("/128")
                                                        : QStringLiteral("/32")));
        if (subnet.first.isNull()) {
            *problem = QStringLiteral(
                           "--modbus-server-allow: нужны адреса или сети, например "
                           "127.0.0.1,10.0.0.0/24; \"%1\" — ни то, ни другое")
                           .arg(item);
            return std::nullopt;
        }
        list.append(subnet);
    }
    if (list.isEmpty()) {
        *problem = QStringLiteral("--modbus-server-allow: не указан ни один клиент");
        return std::nullopt;
    }
    return list;
}

ModbusServer::ModbusServer(ModbusServerSettings settings, std::function<bool(int)> onLine,
                           std::function<void(const QString&)> say)
    : settings_(std::move(settings)), onLine_(std::move(onLine)), say_(std::move(say)) {}

// Client sockets have no Qt parent (Accept clears it), so they are deleted here directly. The
// listening server and the timer are children of this object.
ModbusServer::~ModbusServer() {
    for (auto& [id, client] : clients_) {
        // Aborting a connected socket says it left at once: not to this
        // server any more, whose list of clients is being walked.
        client.socket->disconnect(this);
        client.socket->abort();
        delete client.socket;
    }
}

// The accept connection and the idle timer are set up only after listening succeeds. The log
// reports serverPort(), so a configured port 0 shows the port actually chosen.
bool ModbusServer::Start() {
    server_ = new QTcpServer(this);
    if (!server_->listen(settings_.address, settings_.port)) {
        say_(QStringLiteral("modbus-server: cannot listen on %1:%2 (%3)")
                 .arg(settings_.address.toString())
                 .arg(settings_.port)
                 .arg(server_->errorString()));
        return false;
    }
    connect(server_, &QTcpServer::newConnection, this, &ModbusServer::Accept);
    idleTimer_ = new QTimer(this);
    connect(idleTimer_, &QTimer::timeout, this, &ModbusServer::CloseIdle);
    idleTimer_->start(1000);
    say_(QStringLiteral("modbus-server: listening on %1:%2, %3")
             .arg(settings_.address.toString())
             .arg(server_->serverPort())
             .arg(settings_.writes ? QStringLiteral("reads and writes")
                                   : QStringLiteral("reads only")));
    return true;
}

// Gives 0 before a successful Start.
quint16 ModbusServer::port() const {
    return server_ ? server_->serverPort() : 0;
}

bool ModbusServer::Allowed(const QHostAddress& peer) const {
    QHostAddress address = peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return std::any_of(settings_.allow.begin(), settings_.allow.end(), [&](const auto& subnet) {
        return address.isInSubnet(subnet.first, subnet.second);
    });
}

// Drains every pending connection on each signal. A refused host is logged only the first time,
// because refusedSaid_ keeps each host ever refused with the port stripped.
void ModbusServer::Accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        const QString from = Where(*socket);
        if (!Allowed(socket->peerAddress())) {
            const QString host = from.left(from.lastIndexOf(QLatin1Char(':')));
            if (refusedSaid_.insert(host).second)
                say_(QStringLiteral("modbus-server: %1 is not an allowed client; closed").arg(from));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        if (static_cast<int>(clients_.size()) >= settings_.maxClients) {
            // The client idle longest makes room; one waiting for its answer
            // only when every client is.
            auto oldest = clients_.end();
            // Idle clients (nothing queued) are chosen before busy ones, and among the same kind
            // the one with the earliest lastActive is chosen. Example: A is idle and last active
            // 10 s ago, B is busy and last active 60 s ago; A is taken first and B does not
            // replace it, so A is closed.
            for (auto it = clients_.begin(); it != clients_.end(); ++it) {
                const bool idle = it->second.queued == 0;
                if (oldest == clients_.end() ||
                    (idle && oldest->second.queued > 0) ||
                    (idle == (oldest->second.queued == 0) &&
                     it->second.lastActive < oldest->second.lastActive))
                    oldest = it;
            }
            // Closing also drops that client's requests still waiting in queue_.
            Close(oldest->first, QStringLiteral("closed for a new client"));
        }
        // Ids are never reused, so a late signal or answer for a closed client cannot reach a
        // newer one.
        const quint64 id = nextId_++;
        Client& client = clients_[id];
        client.socket = socket;
        client.lastActive = Clock::now();
        client.from = from;
        // Detached from the listening server so that only Close (deleteLater) and the destructor
        // end the socket's life.
        socket->setParent(nullptr);
        // The lambdas capture the id, not the Client, because entries can be erased. Read and
        // Close look the id up and do nothing once it is gone.
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { Read(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { Close(id, QString()); });
        say_(QStringLiteral("modbus-server: client %1 connected").arg(from));
    }
}

// Appends all available bytes, then takes complete frames one after another. An incomplete tail
// waits for the next readyRead, and a malformed one closes the client.
void ModbusServer::Read(quint64 id) {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    Client& client = it->second;
    client.in.append(client.socket->readAll());
    client.lastActive = Clock::now();
    for (;;) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(client.in.constData());
        MbapHeader header;
        const MbapTake take =
            TakeMbapFrame(data, static_cast<std::size_t>(client.in.size()), &header);
        if (take == MbapTake::Malformed) {
            Close(id, QStringLiteral("not a Modbus TCP frame"));
            return;
        }
        if (take == MbapTake::Incomplete)
            return;
        // The function byte follows the 7-byte MBAP header (transaction, protocol, length, unit).
        const std::uint8_t function = data[7];
        Request request;
        request.client = id;
        request.transaction = header.transaction;
        request.unit = header.unit;
        request.rtu = RtuOfMbap(data, header);
        request.from = client.from;
        request.write = !IsRead(function);
        // The frame occupies 6 bytes plus the MBAP length, which covers the unit byte and the PDU.
        // Removing the frame invalidates `data`, which is why everything needed is copied out
        // above.
        client.in.remove(0, 6 + header.length);
        // Refusals are checked in order: unit not polled (0x0B), write while writes are off
        // (0x01), client at its queue limit (0x06). With the default limit of 16, a client's 17th
        // outstanding request is answered Busy.
        if (!onLine_(header.unit)) {
            Fail(request, ServerException::TargetFailed);
        } else if (request.write && !settings_.writes) {
            Fail(request, ServerException::IllegalFunction);
        } else if (client.queued >= settings_.maxQueuedPerClient) {
            Fail(request, ServerException::Busy);
        } else {
            ++client.queued;
            request.queued = true;
            queue_.push_back(std::move(request));
        }
        // Fail's Send may have closed the client, which leaves `client` dangling.
        if (clients_.find(id) == clients_.end())
            return;  // closed by a send it did not read
    }
}

// Serves one queue in arrival order across all clients. An update begins as its first boot command
// leaves the queue, not when it arrives.
std::optional<ModbusServer::Request> ModbusServer::Next() {
    if (queue_.empty())
        return std::nullopt;
    Request request = std::move(queue_.front());
    queue_.pop_front();
    UpdateTaken(request);
    return request;
}

// Once a unit is updating, any request to it, reads included, refreshes lastRequest and marks one
// on the line. This keeps the quiet check from ending the update while a request is out.
void ModbusServer::UpdateTaken(const Request& request) {
    auto it = updates_.find(request.unit);
    if (it == updates_.end()) {
        if (!IsBootCommand(FunctionOf(request.rtu)))
            return;
        it = updates_.emplace(request.unit, Update{}).first;
        say_(QStringLiteral("unit %1: polling paused for a firmware update through the gateway "
                            "by client %2")
                 .arg(request.unit)
                 .arg(request.from));
    }
    it->second.lastRequest = Clock::now();
    it->second.onLine = true;
}

// Requests refused in Read never touch an update. A finished request restarts the quiet time from
// now, and the restart command ends the update.
void ModbusServer::UpdateDone(const Request& request) {
    if (!request.queued)
        return;  // refused without going on the line
    auto it = updates_.find(request.unit);
    if (it == updates_.end())
        return;
    it->second.lastRequest = Clock::now();
    it->second.onLine = false;
    if (FunctionOf(request.rtu) == kBootRestart)
        EndUpdate(request.unit, QStringLiteral("the update has restarted it"));
}

// Reports only when an update was actually there to erase.
void ModbusServer::EndUpdate(int unit, const QString& why) {
    if (updates_.erase(unit) > 0)
        say_(QStringLiteral("unit %1: polling resumed, %2").arg(unit).arg(why));
}

// The CRC is checked over the measured answer length, or over all received bytes when the length
// is unknown or longer than what came. A good answer has at least 4 bytes, the request's unit
// address and the request's function with the 0x80 exception bit ignored, so 0x83 answers a
// function 3 request. Bytes past the measured length are not sent back.
void ModbusServer::Answer(const Request& request, const std::vector<std::uint8_t>& rtu) {
    const std::uint8_t function = FunctionOf(request.rtu);
    std::size_t length = ModbusAnswerLength(rtu.data(), rtu.size());
    if (length == 0 || length > rtu.size())
        length = rtu.size();  // a function whose answer is not measured
    const bool good = length >= 4 && CheckCrc16(rtu.data(), length) &&
                      rtu[0] == request.unit && (rtu[1] & 0x7F) == function;
    if (!good) {
        Fail(request, ServerException::TargetFailed);
        return;
    }
    if (request.write)
        say_(QStringLiteral("modbus-server: %1 wrote unit %2, %3%4")
                 .arg(request.from)
                 .arg(request.unit)
                 .arg(WrittenText(request.rtu),
                      (rtu[1] & 0x80) ? QStringLiteral(": refused by the unit (exception %1)")
                                            .arg(rtu.size() > 2 ? rtu[2] : 0)
                                      : QString()));
    // Runs before the client lookup, so update state and the served tally advance even when the
    // client has gone.
    UpdateDone(request);
    auto it = clients_.find(request.client);
    ++served_;
    servedClients_.insert(request.client);
    if (it == clients_.end())
        return;
    if (request.queued)
        --it->second.queued;
    Send(request.client, MbapOfRtu(request.transaction, rtu.data(), length));
}

// Serves both Read's immediate refusals (not queued, so the count is untouched) and the monitor's
// failures for requests it took.
void ModbusServer::Fail(const Request& request, ServerException code) {
    UpdateDone(request);
    ++served_;
    servedClients_.insert(request.client);
    auto it = clients_.find(request.client);
    if (it == clients_.end())
        return;
    if (request.queued)
        --it->second.queued;
    const std::uint8_t function = request.rtu.size() > 1 ? request.rtu[1] : 0;
    Send(request.client, MbapException(request.transaction, request.unit, function,
                                       static_cast<std::uint8_t>(code)));
}

// May close the client when more than maxUnsent bytes (64 KiB by default) remain unwritten, so
// callers must look the client up again afterwards.
void ModbusServer::Send(quint64 id, const std::vector<std::uint8_t>& frame) {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    QTcpSocket* socket = it->second.socket;
    socket->write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<qint64>(frame.size()));
    if (socket->bytesToWrite() > settings_.maxUnsent)
        Close(id, QStringLiteral("does not read its answers"));
}

// Returns the requests answered and the number of distinct clients behind them since the last
// call, then resets both.
QPair<quint64, int> ModbusServer::TakeServed() {
    const QPair<quint64, int> served(served_, static_cast<int>(servedClients_.size()));
    served_ = 0;
    servedClients_.clear();
    return served;
}

// Ids are collected first because Close erases from clients_. A client with requests outstanding
// is never closed as idle. An update with a request on the line is never ended here.
void ModbusServer::CloseIdle() {
    const auto now = Clock::now();
    std::vector<quint64> idle;
    for (const auto& [id, client] : clients_)
        if (client.queued == 0 && now - client.lastActive >= settings_.idle)
            idle.push_back(id);
    for (quint64 id : idle)
        Close(id, QStringLiteral("idle"));
    // An update given up (its client gone, or stopped before the restart)
    // ends once no request has gone to its unit for the quiet time.
    std::vector<int> quiet;
    for (const auto& [unit, update] : updates_)
        if (!update.onLine && now - update.lastRequest >= settings_.bootQuiet)
            quiet.push_back(unit);
    for (int unit : quiet)
        EndUpdate(unit, QStringLiteral("no request to it for %1 s")
                            .arg(std::chrono::duration<double>(settings_.bootQuiet).count()));
}

// Requests already taken by Next stay in flight, and their Answer or Fail finds no client and
// sends nothing. Disconnecting first keeps abort's disconnected signal from calling back into
// Close. deleteLater is used because the socket may be the sender of the signal being handled.
void ModbusServer::Close(quint64 id, const QString& why) {
    auto it = clients_.find(id);
    if (it == clients_.end())
        return;
    QTcpSocket* socket = it->second.socket;
    const QString from = it->second.from;
    clients_.erase(it);
    // Its requests still waiting never go on the line.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [id](const Request& r) { return r.client == id; }),
                 queue_.end());
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    say_(why.isEmpty() ? QStringLiteral("modbus-server: client %1 left").arg(from)
                       : QStringLiteral("modbus-server: client %1 %2").arg(from, why));
}

}  // namespace kelvra
