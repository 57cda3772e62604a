#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>

#include "ui/WallClock.h"

namespace kelvra {

// The age of the values on screen. A cycle that is not good (silent, or with
// a block of the monitoring area refused) leaves old values on the displays
// as if they were live; once no cycle has succeeded for more than two poll
// periods, this says how old they are. A cycle can take longer than the
// period (the journal at the specified timing takes about ten seconds): then
// the period counted is the last good cycle's own length, so that a healthy
// long cycle is not marked.
//
// The time of the last good cycle outlives a run: stopping a run does not
// make its last values fresh, and neither does starting the next one. A run
// that has had no good cycle for two periods says that nothing on screen
// comes from it.
class StaleData {
public:
    explicit StaleData(WallClock clock) : clock_(std::move(clock)) {}

    // A new run with this poll period.
    void Start(std::chrono::milliseconds period);
    // A poll cycle was started.
    void OnCycleStart() { cycleStart_ = clock_(); }
    // The displays were refreshed from a good cycle.
    void OnGoodCycle();
    // The run ended: its values age on from here.
    void Stop() { cycleStart_ = QDateTime(); }

    // When the values on screen were read; invalid while none came.
    QDateTime dataTime() const { return dataTime_; }
    // Whether the values shown are older than two poll periods (or two
    // lengths of the last good cycle, when that was longer), or the run has
    // had no good cycle for two periods.
    bool IsStale() const { return !MarkText().isEmpty(); }
    // "Нет данных с начала опроса" for a run without a good cycle for two
    // periods; else "Данные от HH:MM:SS (N с назад)" while the values are
    // old; else empty.
    QString MarkText() const;

private:
    WallClock clock_;
    std::chrono::milliseconds period_{1000};
    std::chrono::milliseconds cadence_{1000};  // the period, or the last good cycle's length
    QDateTime dataTime_;
    QDateTime cycleStart_;
    QDateTime runStart_;      // invalid before the first run
    bool goodInRun_ = false;  // the run has had a good cycle
};

}  // namespace kelvra
