#pragma once

// The MQTT exporter over libmosquitto: each good cycle's state message (QoS 1)
// on PREFIX/<address>/state, the units' and the gateway's retained status
// topics, and, when asked, the Home Assistant discovery configs.
//
// Its own thread drives the library and reconnects with a growing delay; the
// monitor's calls only hand over bytes and return at once. While the broker
// is away only the newest state of each unit is kept; the ones it replaced
// are counted and reported when the connection is back.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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

// Parses an MQTT URL; on a bad one returns nothing with the reason in `error`.
std::optional<MqttEndpoint> ParseMqttUrl(const QString& url, QString& error);

struct MqttSettings {
    MqttEndpoint endpoint;
    QString caFile;  // mqtts only; empty: the system's certificates
    QString prefix = QStringLiteral("kelvra");
    bool discovery = false;
    QString discoveryPrefix = QStringLiteral("homeassistant");
    double periodSeconds = 1.0;
    int maxRetrySeconds = 10;  // the reconnect delay doubles from 1 s up to this
    // Where the connection's news goes (lost, back, states dropped); stderr
    // when not set. Called on the exporter's thread.
    std::function<void(const QString&)> log;
};

class MqttOutput : public MonitorOutput {
public:
    // Sets the connection up; false with the reason in `error` when the
    // library refuses the settings (nothing is started then).
    static std::unique_ptr<MqttOutput> Create(const MqttSettings& settings, QString& error);
    ~MqttOutput() override;

    void GoodCycle(const UnitSnapshot& snapshot) override;
    void Availability(int address, bool online) override;
    void Answers(int address, const AnswerTotals& totals) override;
    void Stop() override;

    bool connected() const { return connected_; }
    // State messages replaced by a newer one of the same unit while the
    // broker was away, since the start.
    std::uint64_t dropped() const { return droppedTotal_; }
    // The connection's socket, for a test that cuts it as a network would.
    int SocketForTest();

private:
    explicit MqttOutput(const MqttSettings& settings);
    bool Setup(QString& error);
    bool NewClient(QString& error);
    bool RenewClient();
    void Run();
    void Log(const QString& text) const;
    // Called on the library's thread with the lock not held.
    void OnConnect(int rc);
    void OnDisconnect(int rc);
    void OnPublish(int mid);
    // With the lock held: hands a message to the library; its id, or -1.
    int PublishLocked(const QString& topic, const QByteArray& payload, bool retain);
    // With the lock held: a unit's state, remembered until acknowledged.
    void PublishStateLocked(int address, const QByteArray& payload);
    void AnnounceLocked(const UnitSnapshot& snapshot);

    MqttSettings settings_;
    DiscoverySettings discovery_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> droppedTotal_{0};

    std::mutex mutex_;
    std::condition_variable published_;
    int waitMid_ = -1;  // the message Stop waits for
    bool waitAcked_ = false;
    std::map<int, QByteArray> pendingState_;         // unsent newest state by address
    // The newest state of each unit handed to the library and not yet
    // acknowledged, with its message id; and the units of those ids.
    std::map<int, std::pair<int, QByteArray>> inFlight_;
    std::map<int, int> midAddress_;
    std::map<int, bool> online_;                     // last status by address
    std::map<int, UnitSnapshot> announced_;          // what discovery last announced
    std::uint64_t droppedSinceReport_ = 0;
    bool stopped_ = false;
};

}  // namespace kelvra
