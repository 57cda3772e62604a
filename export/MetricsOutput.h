#pragma once

// The Prometheus exporter: GET /metrics answers the text exposition of every
// unit from a Qt HTTP server on its own thread, so a scrape never waits for
// the poll and the poll never waits for a scrape.

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QThread>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "export/ExportTexts.h"
#include "export/MonitorOutput.h"


namespace kelvra {

struct ListenAddress {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;
};

// Parses [ADDR:]PORT (an IPv6 address in brackets); the address defaults to
// 127.0.0.1. On bad input returns nothing with the reason in `error`.
std::optional<ListenAddress> ParseListenAddress(const QString& text, QString& error);

// The longest a round of `units` units may take with the monitor's period:
// the period and, at worst, every unit silent for its silence limit. Home
// Assistant's expiry and the metrics' own staleness are reckoned from it.
double LongestRoundSeconds(double periodSeconds, std::size_t units);

class MetricsOutput : public MonitorOutput {
public:
    // Listens on `where`; nothing, with a one-line reason in `error`, when it
    // cannot (a port in use, an address not of this host). `site` labels the
    // bank's gauges.
    static std::unique_ptr<MetricsOutput> Create(const ListenAddress& where, double periodSeconds,
                                                 QString& error, const QString& site = QString());
    ~MetricsOutput() override;

    void GoodCycle(const UnitSnapshot& snapshot) override;
    void Availability(int address, bool online) override;
    void Answers(int address, const AnswerTotals& totals) override;
    void BankState(const Bank& bank) override;
    void Energy(int address, const EnergyTotals& totals) override;

    // The exposition as a scrape at `now` gets it.
    QByteArray Exposition(const QDateTime& now) const;
    quint16 port() const { return port_; }

private:
    MetricsOutput(double periodSeconds, const QString& site);
    bool Listen(const ListenAddress& where, QString& error);

    struct Unit {
        bool online = false;
        std::optional<UnitSnapshot> data;
        AnswerTotals answers;
    };
    double periodSeconds_;
    QString site_;
    mutable std::mutex mutex_;
    std::map<int, Unit> units_;
    std::optional<Bank> bank_;  // the newest, once the monitor made one
    std::map<int, EnergyTotals> energy_;  // by unit, once it has counters

    // The server's thread: it makes the server, says how listening went,
    // serves until quit, and deletes the server.
    std::unique_ptr<QThread> thread_;
    std::mutex setupMutex_;
    std::condition_variable setupDone_;
    bool setupFinished_ = false;
    quint16 port_ = 0;
};

}  // namespace kelvra
