#pragma once

// The InfluxDB exporter: every good cycle of every unit as one point of line
// protocol, posted in batches (what came in a period) to InfluxDB 1.x's write
// API, http://HOST:PORT/write?db=NAME, which InfluxDB 2 and later also serve.
//
// Its own thread sends; the monitor's calls only add a line and return. While
// the database cannot be reached the points are kept, at most `bufferPoints`
// of them (the oldest dropped for new ones), and sent in their order once it
// is back; what was dropped is said once with its count. A batch the database
// refuses (a 4xx answer: bad points, no such database) would be refused
// again: it is dropped and said.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "export/MonitorOutput.h"

namespace kelvra {

// One unit's good cycle as a line of InfluxDB's line protocol: measurement
// "kelvra", tags address and site (when set), the fields voltage, current,
// power, soc and charge, cell_<k>_voltage and cell_<k>_temperature for each
// cell, alarms and warnings as integers (how many are active), and the data
// time in nanoseconds.
QByteArray InfluxLine(const UnitSnapshot& snapshot, const QString& site);

// Parses http://HOST[:PORT]/write?db=NAME (other query items kept); nothing,
// with the reason in `error`, for another scheme, no host or no database.
std::optional<QUrl> ParseInfluxUrl(const QString& text, QString& error);

struct InfluxSettings {
    QUrl url;
    QString site;
    double periodSeconds = 1.0;  // a batch each period
    std::size_t bufferPoints = 86400;
    std::chrono::milliseconds maxRetry = std::chrono::seconds(30);
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // Where the exporter's news goes (failing, back, dropped); called on its
    // thread. Nothing is said when not set.
    std::function<void(const QString&)> log;
};

class InfluxOutput : public MonitorOutput {
public:
    explicit InfluxOutput(InfluxSettings settings);
    ~InfluxOutput() override;

    void GoodCycle(const UnitSnapshot& snapshot) override;
    void Availability(int /*address*/, bool /*online*/) override {}
    void Answers(int /*address*/, const AnswerTotals& /*totals*/) override {}
    // Sends what is kept for up to two seconds, then ends the thread.
    void Stop() override;

    std::size_t Buffered() const;
    std::uint64_t Written() const;
    std::uint64_t Dropped() const;

private:
    void Run();
    // One POST of `body`: the HTTP status, or 0 with the reason.
    int Post(const QByteArray& body, QString& failure) const;
    void Log(const QString& text) const;

    InfluxSettings settings_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> lines_;
    bool stopping_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t dropped_ = 0;         // since the start
    std::uint64_t droppedUnsaid_ = 0;   // not yet said
    std::thread thread_;
};

}  // namespace kelvra
