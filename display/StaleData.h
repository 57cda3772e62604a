#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>

#include "ui/WallClock.h"

namespace kelvra {

// The age of the values on screen during a monitoring run. A silent cycle
// refreshes nothing, so after an unplug the displays keep the last values as
// if they were live; once no cycle has succeeded for more than two poll
// periods, this says how old they are.
class StaleData {
public:
    explicit StaleData(WallClock clock) : clock_(std::move(clock)) {}

    // A new run with this poll period: nothing from it is on screen yet.
    void Start(std::chrono::milliseconds period) {
        period_ = period;
        dataTime_ = QDateTime();
    }
    // The displays were refreshed from a cycle that succeeded.
    void OnGoodCycle() { dataTime_ = clock_(); }
    // The run ended; no mark while nothing polls.
    void Stop() { dataTime_ = QDateTime(); }

    QDateTime dataTime() const { return dataTime_; }
    // Whether the values shown are older than two poll periods.
    bool IsStale() const;
    // "Данные от HH:MM:SS (N с назад)" while stale, else empty.
    QString MarkText() const;

private:
    WallClock clock_;
    std::chrono::milliseconds period_{1000};
    QDateTime dataTime_;
};

}  // namespace kelvra
