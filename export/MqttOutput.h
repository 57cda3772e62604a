#pragma once

// The MQTT exporter over libmosquitto: each good cycle's state message (QoS 1)
// on PREFIX/<address>/state, the units' and the gateway's retained status
// topics, the bank's state on PREFIX/bank/state each period when the monitor
// makes one, and, when asked, the Home Assistant discovery configs.
//
// Its own thread drives the library and reconnects with a growing delay; the
// monitor's calls only hand over bytes and return at once. While the broker
// is away, and while a unit's last state is not yet acknowledged (a slow
// uplink), only the newest state of each unit is kept; the ones it replaced
// are counted, and reported when a lost connection is back.

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "export/ExportTexts.h"
#include "export/MonitorOutput.h"

struct mosquitto;

namespace kelvra {

// Where to connect: parsed from mqtt://[user[:password]@]host[:port] or
// mqtts://...
struct MqttEndpoint {
    bool tls = false;
    QString host;
    int port = 1883;
    QString user;
    std::optional<QString> password;
};

// Parses an MQTT URL; on a bad one returns nothing with the reason in
// `error`, which shows the URL without its user info.
std::optional<MqttEndpoint> ParseMqttUrl(const QString& url, QString& error);

// The URL as it may be shown: the user info (user and password) replaced
// by "***".
QString UrlWithoutUserInfo(const QString& url);

struct MqttSettings {
    MqttEndpoint endpoint;
    QString caFile;  // mqtts only; empty: the system's certificates
    QString prefix = QStringLiteral("kelvra");
    bool discovery = false;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    double periodSeconds = 1.0;  // the longest round of the units: entities expire after three
    QString site;                // the gateway's site, in the devices' names
    // Where the bank goes as a Victron battery message; empty: nowhere.
    QString victronTopic;
    int maxRetrySeconds = 10;    // the reconnect delay doubles from 1 s up to this
    // Where the connection's news goes (lost, back, states dropped); stderr
    // when not set. Called on the exporter's thread.
    std::function<void(const QString&)> log;
};

class MqttOutput : public MonitorOutput {
public:
    // Sets the connection up; nothing, with the reason in `error`, when the
    // library refuses the settings (nothing is started then).
    static std::unique_ptr<MqttOutput> Create(const MqttSettings& settings, QString& error);
    ~MqttOutput() override;

    void GoodCycle(const UnitSnapshot& snapshot) override;
    void Availability(int address, bool online) override;
    void Answers(int address, const AnswerTotals& totals) override;
    void BankState(const Bank& bank) override;
    void Alert(const AlertEvent& event, const std::vector<AlertEvent>& active) override;
    void Energy(int address, const EnergyTotals& totals) override;
    void Stop() override;

    bool connected() const { return connected_; }
    // State messages replaced by a newer one of the same unit before they
    // could be sent (the broker away, or the unit's last state not yet
    // acknowledged), since the start.
    std::uint64_t dropped() const { return droppedTotal_; }
    // The connection's socket, for a test that cuts it as a network would.
    int SocketForTest();

private:
    explicit MqttOutput(const MqttSettings& settings);
    bool NewClient(QString& why);
    void DropClient();
    void Run();
    void Send(bool justConnected);
    void SayOffline();
    void Log(const QString& text) const;
    // Called by the library on the client's thread.
    void OnConnect(int rc);
    void OnDisconnect(int rc);
    void OnPublish(int mid);
    // Under the lock: a retained message to send unless the broker already
    // has this payload on the topic; all of them again after a reconnect.
    void Keep(const QString& topic, const QByteArray& payload);
    // Under the lock: the unit's problem sensor announced and its state kept.
    void KeepProblem(int address);
    // On the client's thread: the bank's retained messages made and kept.
    void KeepBank();
    // On the client's thread: hands a message to the library; its id, or -1.
    int Publish(const QString& topic, const QByteArray& payload, bool retain);

    MqttSettings settings_;
    DiscoverySettings discovery_;
    // Only the client's own thread calls the library; the monitor's calls
    // leave their news below, under the lock, and return.
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> droppedTotal_{0};
    bool justConnected_ = false;  // client's thread only
    int waitMid_ = -1;            // client's thread only: the goodbye's id
    // Client's thread only: the broker refused the current attempt, and the
    // last refusal said (with when), so that a refusal that lasts is said
    // once an hour, not at every attempt.
    bool refused_ = false;
    QString refusalSaid_;
    std::chrono::steady_clock::time_point refusalSaidAt_{};
    bool waitAcked_ = false;

    std::mutex mutex_;
    bool stopping_ = false;
    std::map<int, UnitSnapshot> pendingState_;  // newest unsent state by address
    // States handed to the library on a connection that was lost before the
    // broker acknowledged them, to be sent again (unless a newer one comes).
    std::map<int, QByteArray> resend_;
    // The newest state of each unit handed to the library and not yet
    // acknowledged, with its message id; and the units of those ids.
    std::map<int, std::pair<int, QByteArray>> inFlight_;
    std::map<int, int> midAddress_;
    // The bank's newest state not yet handed to the library, and the id of
    // the one handed over and not yet acknowledged (-1: none): one at a time,
    // as a unit's.
    std::optional<Bank> pendingBank_;
    int bankMid_ = -1;
    // The newest bank whose retained messages (its status and weakest cells)
    // are not made yet: the client's thread makes them, so that the
    // monitor's thread only hands the bank over.
    std::optional<Bank> bankToKeep_;
    std::vector<UnitSnapshot> bankCells_;  // its units' cell voltages, by unit
    std::map<int, bool> online_;  // last status by address
    std::set<int> statusToSend_;
    std::map<int, UnitSnapshot> announced_;  // what discovery last announced
    std::set<int> announceToSend_;
    // By unit, the highest cell to withdraw (an empty retained config for
    // each cell above the count announced, up to it): one number a unit
    // however long the broker is away.
    std::map<int, int> withdrawTo_;
    std::uint64_t droppedSinceReport_ = 0;
    // The retained messages of the site beyond each unit's status and
    // configs: problem sensors, the bank's device, energy counters. By
    // topic, the newest payload, and the topics not yet sent.
    std::map<QString, QByteArray> retained_;
    std::set<QString> retainedToSend_;
    std::map<int, std::vector<AlertEvent>> activeAlerts_;  // by unit
    std::set<int> problemKept_;
    std::set<int> energyAnnounced_;
    bool bankSeen_ = false;
    std::map<int, std::vector<double>> cellVoltages_;  // each unit's last good cycle's
};

}  // namespace kelvra
