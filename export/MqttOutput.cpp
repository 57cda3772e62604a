#include "export/MqttOutput.h"

#include "bank/BankVictron.h"
#include "export/SiteTexts.h"

#include <mosquitto.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kelvra {

namespace {

constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// How long the client's loop waits on the network before it looks for news
// from the monitor: the most a state message waits before it is sent.
constexpr int kLoopMs = 20;
// The most cells a unit has.
constexpr int kMaxCells = 200;
// The bank names this many of its weakest cells.
constexpr std::size_t kWeakestCells = 5;

QByteArray Status(bool online) {
    return online ? QByteArrayLiteral("online") : QByteArrayLiteral("offline");
}

// libmosquitto keeps global state (the TLS library) set up once a process.
void InitLibrary() {
    static const int once = [] {
        mosquitto_lib_init();
        return 0;
    }();
    (void)once;
}

}  // namespace

QString UrlWithoutUserInfo(const QString& url) {
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return url;
    const qsizetype scheme = url.indexOf(QLatin1String("://"));
    const qsizetype start = scheme >= 0 && scheme < at ? scheme + 3 : 0;
    return url.left(start) + QStringLiteral("***") + url.mid(at);
}

std::optional<MqttEndpoint> ParseMqttUrl(const QString& url, QString& error) {
    // Every message shows the URL without its user info: no password in a
    // terminal's scroll-back or the journal.
    const QString text = UrlWithoutUserInfo(url);
    const QString form =
        QStringLiteral("mqtt://[пользователь[:пароль]@]узел[:порт] или mqtts://...");
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() ||
        (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts"))) {
        error = QStringLiteral("--mqtt: \"%1\" — не адрес MQTT (%2)").arg(text, form);
        return std::nullopt;
    }
    if (parsed.host().isEmpty()) {
        error = QStringLiteral("--mqtt: в \"%1\" не указан узел (%2)").arg(text, form);
        return std::nullopt;
    }
    if ((!parsed.path().isEmpty() && parsed.path() != QLatin1String("/")) || parsed.hasQuery() ||
        parsed.hasFragment()) {
        error =
            QStringLiteral("--mqtt: в \"%1\" есть что-то кроме узла и порта (%2)").arg(text, form);
        return std::nullopt;
    }
    MqttEndpoint e;
    e.tls = scheme == QLatin1String("mqtts");
    e.host = parsed.host();
    e.port = parsed.port(e.tls ? 8883 : 1883);
    if (e.port < 1 || e.port > 65535) {
        error = QStringLiteral("--mqtt: в \"%1\" неверный порт (нужен 1..65535)").arg(text);
        return std::nullopt;
    }
    e.user = parsed.userName(QUrl::FullyDecoded);
    if (!parsed.password().isNull())
        e.password = parsed.password(QUrl::FullyDecoded);
    if (e.password && e.user.isEmpty()) {
        error = QStringLiteral("--mqtt: в \"%1\" пароль указан без пользователя").arg(text);
        return std::nullopt;
    }
    return e;
}

MqttOutput::MqttOutput(const MqttSettings& settings) : settings_(settings) {
    discovery_.discoveryPrefix = settings.discoveryPrefix;
    discovery_.mqttPrefix = settings.prefix;
    discovery_.periodSeconds = settings.periodSeconds;
    discovery_.site = settings.site;
}

std::unique_ptr<MqttOutput> MqttOutput::Create(const MqttSettings& settings, QString& error) {
    InitLibrary();
    std::unique_ptr<MqttOutput> out(new MqttOutput(settings));
    QString why;
    if (!out->NewClient(why)) {
        error = QStringLiteral("--mqtt: ") + why;
        return nullptr;
    }
    out->thread_ = std::thread([o = out.get()] { o->Run(); });
    return out;
}

// A client with the settings, not yet connected; false with the reason in
// `why` when the library or the CA file refuses.
bool MqttOutput::NewClient(QString& why) {
    const QByteArray id = QStringLiteral("kelvra-%1-%2")
                              .arg(QSysInfo::machineHostName())
                              .arg(QCoreApplication::applicationPid())
                              .toUtf8()
                              .left(64);
    mosquitto* m = mosquitto_new(id.constData(), true, this);
    if (!m) {
        why = QStringLiteral("the MQTT library cannot start a client");
        return false;
    }
    mosquitto_connect_callback_set(
        m, [](mosquitto*, void* self, int rc) { static_cast<MqttOutput*>(self)->OnConnect(rc); });
    mosquitto_disconnect_callback_set(m, [](mosquitto*, void* self, int rc) {
        static_cast<MqttOutput*>(self)->OnDisconnect(rc);
    });
    mosquitto_publish_callback_set(
        m, [](mosquitto*, void* self, int mid) { static_cast<MqttOutput*>(self)->OnPublish(mid); });

    const MqttEndpoint& e = settings_.endpoint;
    int rc = MOSQ_ERR_SUCCESS;
    if (!e.user.isEmpty()) {
        const QByteArray user = e.user.toUtf8();
        const QByteArray password = e.password.value_or(QString()).toUtf8();
        rc = mosquitto_username_pw_set(m, user.constData(),
                                       e.password ? password.constData() : nullptr);
    }
    const QByteArray will = GatewayStatusTopic(settings_.prefix).toUtf8();
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(m, will.constData(), 7, "offline", kQos, true);
    if (rc == MOSQ_ERR_SUCCESS && e.tls) {
        if (settings_.caFile.isEmpty()) {
            rc = mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            // The library refuses a CA file it cannot open without saying
            // why; the file is tried here first for the reason (a renewal
            // of the certificates may leave it away or unreadable a while).
            QFile file(settings_.caFile);
            if (!file.open(QIODevice::ReadOnly)) {
                why = QStringLiteral("cannot read the CA file \"%1\" (%2)")
                          .arg(settings_.caFile, file.errorString());
                mosquitto_destroy(m);
                return false;
            }
            file.close();
            const QByteArray ca = settings_.caFile.toLocal8Bit();
            rc = mosquitto_tls_set(m, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        why = QStringLiteral("cannot set the client up (%1)")
                  .arg(QString::fromUtf8(mosquitto_strerror(rc)));
        mosquitto_destroy(m);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    mosq_ = m;
    return true;
}

// After a connection is lost: the library would send the messages it still
// held after the ones sent on the new connection, so an old state could
// arrive after the newest. The client is dropped, to be made anew before the
// next attempt, and the unit states not yet acknowledged go back to the kept
// ones (unless a newer one is kept already).
void MqttOutput::DropClient() {
    mosquitto* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        for (auto& [address, sent] : inFlight_)
            if (pendingState_.count(address) == 0)
                resend_.try_emplace(address, std::move(sent.second));
        inFlight_.clear();
        midAddress_.clear();
        bankMid_ = -1;  // the next period brings a newer one
        old = mosq_;
        mosq_ = nullptr;
    }
    mosquitto_destroy(old);
}

MqttOutput::~MqttOutput() {
    Stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

int MqttOutput::SocketForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return mosq_ ? mosquitto_socket(mosq_) : -1;
}

void MqttOutput::Log(const QString& text) const {
    const QString line = QStringLiteral("MQTT: ") + text;
    if (settings_.log) {
        settings_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

// The client's own loop: connect, serve the connection and send the
// monitor's news, and after a failure wait 1, 2, 4 ... seconds (up to the
// limit) before the next attempt. Only this thread calls the library and
// waits on the network.
void MqttOutput::Run() {
    using Clock = std::chrono::steady_clock;
    const MqttEndpoint& e = settings_.endpoint;
    const QByteArray host = e.host.toUtf8();
    const QString where = QStringLiteral("%1:%2").arg(e.host).arg(e.port);
    bool linked = false;   // a socket is open (connected or connecting)
    bool reached = false;  // the broker accepted this socket's connection
    int delay = 1;
    Clock::time_point nextAttempt = Clock::now();
    QString lastFailure;
    auto stopping = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    };
    auto later = [&] {
        nextAttempt = Clock::now() + std::chrono::seconds(delay);
        delay = std::min(delay * 2, std::max(settings_.maxRetrySeconds, 1));
    };
    while (!stopping()) {
        if (!linked) {
            if (Clock::now() < nextAttempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kLoopMs));
                continue;
            }
            // A client that cannot be made (the CA file away for a moment
            // while the certificates are renewed) is one more failed
            // attempt: said once, and tried again after the delay.
            QString why;
            if (!mosq_ && !NewClient(why)) {
                if (why != lastFailure)
                    Log(why + QStringLiteral("; retrying"));
                lastFailure = why;
                later();
                continue;
            }
            // The asynchronous connect does not wait for the broker here, so
            // a stop is never held up by a host that does not answer.
            const int rc =
                mosquitto_connect_async(mosq_, host.constData(), e.port, kKeepAliveSeconds);
            if (rc != MOSQ_ERR_SUCCESS) {
                const QString why = rc == MOSQ_ERR_ERRNO
                                        ? QString::fromLocal8Bit(std::strerror(errno))
                                        : QString::fromUtf8(mosquitto_strerror(rc));
                if (why != lastFailure)
                    Log(QStringLiteral("cannot connect to %1 (%2); retrying").arg(where, why));
                lastFailure = why;
                later();
                continue;
            }
            linked = true;
            refused_ = false;
        }
        const int rc = mosquitto_loop(mosq_, kLoopMs, 1);
        if (rc == MOSQ_ERR_SUCCESS && connected_) {
            delay = 1;
            reached = true;
            lastFailure.clear();
            Send(justConnected_);
            justConnected_ = false;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            // The connection is gone (the disconnect callback said so), or
            // it never came.
            // A broker that refused the connection was reached; the
            // refusal has been said.
            if (!reached && !refused_ && lastFailure != QLatin1String("unreachable")) {
                Log(QStringLiteral("cannot reach %1; retrying").arg(where));
                lastFailure = QStringLiteral("unreachable");
            }
            reached = false;
            linked = false;
            DropClient();
            later();
        }
    }
    if (linked && connected_) {
        Send(justConnected_);  // what the monitor said last goes out first
        SayOffline();
    }
}

// Each unit and then the gateway say they are going (a subscriber may read
// a unit's status alone), and the broker has it before the connection closes
// (or two seconds have passed); then the DISCONNECT goes out, so the broker
// does not send the last will.
void MqttOutput::SayOffline() {
    std::vector<int> units;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [address, online] : online_)
            units.push_back(address);
    }
    for (int address : units)
        Publish(StatusTopic(settings_.prefix, address), Status(false), true);
    waitAcked_ = false;
    waitMid_ = Publish(GatewayStatusTopic(settings_.prefix), Status(false), true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (waitMid_ >= 0 && !waitAcked_ && connected_ && std::chrono::steady_clock::now() < until)
        if (mosquitto_loop(mosq_, kLoopMs, 1) != MOSQ_ERR_SUCCESS)
            break;
    mosquitto_disconnect(mosq_);
    for (int i = 0; i < 20 && mosquitto_loop(mosq_, kLoopMs, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
}

// Sends what the monitor left: on a new connection first everything retained
// (a broker restarted without persistence has forgotten it), then the kept
// states.
void MqttOutput::Send(bool justConnected) {
    KeepBank();
    std::vector<Publication> retained;
    std::map<int, QByteArray> states;
    std::vector<UnitSnapshot> toRender;
    std::optional<Bank> bank;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (justConnected) {
            retained.push_back({GatewayStatusTopic(settings_.prefix), Status(true)});
            for (const auto& [address, snapshot] : announced_)
                announceToSend_.insert(address);
            for (const auto& [address, online] : online_)
                statusToSend_.insert(address);
            if (droppedSinceReport_ > 0)
                Log(QStringLiteral("%1 state messages were dropped while away (the newest of "
                                   "each unit is sent now)")
                        .arg(droppedSinceReport_));
            droppedSinceReport_ = 0;
        }
        // The cells withdrawn are made here, against the count announced
        // now: however often a count went down and up again while away,
        // each cell above it is withdrawn once.
        for (const auto& [address, lastCell] : withdrawTo_) {
            const int cells = static_cast<int>(announced_.at(address).cellVoltages.size());
            for (Publication& p : DiscoveryRemovals(address, cells + 1, lastCell, discovery_))
                retained.push_back(std::move(p));
        }
        withdrawTo_.clear();
        for (int address : announceToSend_)
            for (Publication& p : DiscoveryConfigs(announced_.at(address), discovery_))
                retained.push_back(std::move(p));
        announceToSend_.clear();
        if (justConnected)
            for (const auto& [topic, payload] : retained_)
                retainedToSend_.insert(topic);
        for (const QString& topic : retainedToSend_)
            retained.push_back({topic, retained_.at(topic)});
        retainedToSend_.clear();
        for (int address : statusToSend_)
            retained.push_back(
                {StatusTopic(settings_.prefix, address), Status(online_.at(address))});
        statusToSend_.clear();
        states.swap(resend_);
        // At most one state of a unit in flight: a newer one waits for the
        // broker's acknowledgement of the last, so the library's queue does
        // not grow on a slow uplink.
        for (auto it = pendingState_.begin(); it != pendingState_.end();) {
            if (inFlight_.count(it->first) > 0) {
                ++it;
                continue;
            }
            toRender.push_back(std::move(it->second));
            it = pendingState_.erase(it);
        }
        if (bankMid_ < 0 && pendingBank_) {
            bank = std::move(pendingBank_);
            pendingBank_.reset();
        }
    }
    // The state messages are made here, not on the monitor's thread.
    for (const UnitSnapshot& snapshot : toRender)
        states.insert_or_assign(snapshot.address, StateJson(snapshot));
    for (const Publication& p : retained)
        Publish(p.topic, p.payload, true);
    for (auto& [address, payload] : states) {
        const int mid = Publish(StateTopic(settings_.prefix, address), payload, false);
        std::lock_guard<std::mutex> lock(mutex_);
        if (mid < 0) {
            if (pendingState_.count(address) == 0)
                resend_.try_emplace(address, std::move(payload));
            continue;
        }
        midAddress_[mid] = address;
        inFlight_.insert_or_assign(address, std::make_pair(mid, std::move(payload)));
    }
    if (bank && !settings_.victronTopic.isEmpty()) {
        // Not retained: a GX must not show a battery that is no longer
        // watched; with no unit present nothing goes, and the driver drops
        // the battery after its own time-out.
        const QByteArray victron = BankVictronJson(*bank);
        if (!victron.isEmpty())
            Publish(settings_.victronTopic, victron, false);
    }
    if (bank) {
        const int mid = Publish(BankStateTopic(settings_.prefix), BankJson(*bank), false);
        std::lock_guard<std::mutex> lock(mutex_);
        if (mid >= 0)
            bankMid_ = mid;
        else if (!pendingBank_)
            pendingBank_ = std::move(bank);  // tried again unless a newer one came
    }
}

void MqttOutput::OnConnect(int rc) {
    const QString where =
        QStringLiteral("%1:%2").arg(settings_.endpoint.host).arg(settings_.endpoint.port);
    if (rc != 0) {
        // Said once, and again once an hour while it lasts: a wrong
        // password does not mend itself, and the journal is not filled
        // with it. 4 and 5 are MQTT's "bad user name or password" and
        // "not authorised".
        refused_ = true;
        const QString why = rc == 4 || rc == 5
                                ? QStringLiteral("the broker refused the user (not authorised)")
                                : QStringLiteral("%1 refused the connection (%2)")
                                      .arg(where, QString::fromUtf8(mosquitto_connack_string(rc)));
        const auto now = std::chrono::steady_clock::now();
        if (why != refusalSaid_ || now - refusalSaidAt_ >= std::chrono::hours(1)) {
            Log(why);
            refusalSaid_ = why;
            refusalSaidAt_ = now;
        }
        return;
    }
    refusalSaid_.clear();
    Log(QStringLiteral("connected to %1").arg(where));
    connected_ = true;
    justConnected_ = true;
}

void MqttOutput::OnDisconnect(int rc) {
    const bool was = connected_.exchange(false);
    if (was && rc != 0)
        Log(QStringLiteral("connection to %1:%2 lost; reconnecting")
                .arg(settings_.endpoint.host)
                .arg(settings_.endpoint.port));
}

void MqttOutput::OnPublish(int mid) {
    if (mid == waitMid_)
        waitAcked_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (mid == bankMid_)
        bankMid_ = -1;
    const auto it = midAddress_.find(mid);
    if (it != midAddress_.end()) {
        const auto state = inFlight_.find(it->second);
        if (state != inFlight_.end() && state->second.first == mid)
            inFlight_.erase(state);
        midAddress_.erase(it);
    }
}

int MqttOutput::Publish(const QString& topic, const QByteArray& payload, bool retain) {
    const QByteArray t = topic.toUtf8();
    int mid = -1;
    if (mosquitto_publish(mosq_, &mid, t.constData(), static_cast<int>(payload.size()),
                          payload.constData(), kQos, retain) != MOSQ_ERR_SUCCESS)
        return -1;
    return mid;
}

void MqttOutput::GoodCycle(const UnitSnapshot& snapshot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    if (settings_.discovery) {
        // A unit is announced at its first good cycle and again when its
        // cell count or firmware changes; the cells it no longer has are
        // withdrawn.
        const auto it = announced_.find(snapshot.address);
        const int cells = static_cast<int>(snapshot.cellVoltages.size());
        if (it == announced_.end() ||
            it->second.cellVoltages.size() != snapshot.cellVoltages.size() ||
            it->second.firmware != snapshot.firmware) {
            // The first announcement of a run also clears every cell above
            // the count that an earlier run may have announced (the count
            // lowered between runs).
            const int before = it != announced_.end()
                                   ? static_cast<int>(it->second.cellVoltages.size())
                                   : kMaxCells;
            if (before > cells) {
                int& lastCell = withdrawTo_[snapshot.address];
                lastCell = std::max(lastCell, before);
            }
            announced_.insert_or_assign(snapshot.address, snapshot);
            announceToSend_.insert(snapshot.address);
        }
    }
    cellVoltages_[snapshot.address] = snapshot.cellVoltages;
    const auto [it, inserted] = pendingState_.insert_or_assign(snapshot.address, snapshot);
    (void)it;
    if (!inserted || resend_.erase(snapshot.address) > 0) {
        if (!connected_)
            ++droppedSinceReport_;  // said when the connection is back
        ++droppedTotal_;
    }
}

void MqttOutput::Availability(int address, bool online) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    online_[address] = online;
    statusToSend_.insert(address);
    // Every unit has its problem sensor from the start, with no alerts.
    if (problemKept_.insert(address).second)
        KeepProblem(address);
}

void MqttOutput::Keep(const QString& topic, const QByteArray& payload) {
    auto [it, inserted] = retained_.try_emplace(topic, payload);
    if (!inserted) {
        if (it->second == payload)
            return;
        it->second = payload;
    }
    retainedToSend_.insert(topic);
}

void MqttOutput::KeepProblem(int address) {
    if (settings_.discovery) {
        const Publication config = UnitProblemDiscovery(address, discovery_);
        Keep(config.topic, config.payload);
    }
    Keep(ProblemTopic(settings_.prefix, address), ProblemJson(activeAlerts_[address]));
}

void MqttOutput::Alert(const AlertEvent& event, const std::vector<AlertEvent>& active) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    activeAlerts_[event.unit] = active;
    problemKept_.insert(event.unit);
    KeepProblem(event.unit);
    if (bankSeen_) {
        std::vector<AlertEvent> all;
        for (const auto& [address, list] : activeAlerts_)
            all.insert(all.end(), list.begin(), list.end());
        Keep(BankProblemTopic(settings_.prefix), ProblemJson(all));
    }
}

void MqttOutput::Energy(int address, const EnergyTotals& totals) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    if (settings_.discovery && energyAnnounced_.insert(address).second)
        for (const Publication& p : EnergyDiscovery(address, discovery_))
            Keep(p.topic, p.payload);
    Keep(EnergyTopic(settings_.prefix, address), EnergyJson(totals));
}

void MqttOutput::Answers(int /*address*/, const AnswerTotals& /*totals*/) {}

void MqttOutput::BankState(const Bank& bank) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return;
    pendingBank_ = bank;  // only the newest is kept
    bankToKeep_ = bank;
    if (!bankSeen_) {
        bankSeen_ = true;
        if (settings_.discovery)
            for (const Publication& p : BankDiscoveryConfigs(discovery_))
                Keep(p.topic, p.payload);
        // Later changes are kept as the alerts come.
        std::vector<AlertEvent> all;
        for (const auto& [address, list] : activeAlerts_)
            all.insert(all.end(), list.begin(), list.end());
        Keep(BankProblemTopic(settings_.prefix), ProblemJson(all));
    }
    // The cells of the units present, as the bank counts them: those online,
    // by their last good cycle. Only copied here; the weakest are found on
    // the client's thread.
    bankCells_.clear();
    for (const auto& [address, online] : online_) {
        const auto cells = cellVoltages_.find(address);
        if (!online || cells == cellVoltages_.end())
            continue;
        UnitSnapshot s;
        s.address = address;
        s.cellVoltages = cells->second;
        bankCells_.push_back(std::move(s));
    }
}

// The bank's retained messages made from the newest bank handed over,
// outside the lock, and kept to be sent.
void MqttOutput::KeepBank() {
    std::optional<Bank> bank;
    std::vector<UnitSnapshot> present;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!bankToKeep_)
            return;
        bank = std::move(bankToKeep_);
        bankToKeep_.reset();
        present.swap(bankCells_);
    }
    const QByteArray status = BankStatus(*bank);
    const QByteArray attributes = BankAttributesJson(*bank, WeakestCells(present, kWeakestCells));
    std::lock_guard<std::mutex> lock(mutex_);
    Keep(BankStatusTopic(settings_.prefix), status);
    Keep(BankAttributesTopic(settings_.prefix), attributes);
}

void MqttOutput::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable())
        thread_.join();
}

}  // namespace kelvra
