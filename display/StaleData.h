#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>

#include "ui/WallClock.h"

namespace kelvra {

// The age of the values on screen during a monitoring run. A silent cycle
// refreshes nothing, so after an unplug the displays keep the last values as
// if they were live; once no cycle has succeeded for more than two poll
// periods, this says how old they are. A cycle can take longer than the
// period (the journal at the specified timing takes about ten seconds): then
// the period counted is the last good cycle's own length, so that a healthy
// long cycle is not marked.
class StaleData {
public:
    explicit StaleData(WallClock clock) : clock_(std::move(clock)) {}

    // A new run with this poll period: nothing from it is on screen yet.
    void Start(std::chrono::milliseconds period) {
        period_ = period;
        cadence_ = period;
        dataTime_ = QDateTime();
        cycleStart_ = QDateTime();
    }
    // A poll cycle was started.
    void OnCycleStart() { cycleStart_ = clock_(); }
    // The displays were refreshed from a cycle that succeeded.
    void OnGoodCycle();
    // The run ended; no mark while nothing polls.
    void Stop() { dataTime_ = QDateTime(); }

    QDateTime dataTime() const { return dataTime_; }
    // Whether the values shown are older than two poll periods (or two
    // lengths of the last good cycle, when that was longer).
    bool IsStale() const;
    // "Данные от HH:MM:SS (N с назад)" while stale, else empty.
    QString MarkText() const;

private:
    WallClock clock_;
    std::chrono::milliseconds period_{1000};
    std::chrono::milliseconds cadence_{1000};  // the period, or the last good cycle's length
    QDateTime dataTime_;
    QDateTime cycleStart_;
};

}  // namespace kelvra
