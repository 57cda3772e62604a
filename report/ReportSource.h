#pragma once

#include <QDateTime>
#include <QString>

#include "link/RegisterImages.h"
#include "report/ReportTrend.h"

namespace kelvra {

// What a service report is made of: the register images of the last good
// cycle, when it ended, whether the settings and the journal were read, and
// the trend of the polling run.
struct ReportSource {
    RegisterImages::Snapshot images;
    QDateTime dataTime;  // invalid while no cycle has been good
    bool settingsRead = false;
    bool journalRead = false;
    std::vector<TrendSample> trend;
};

// Collects a report's source while the unit is polled: the window's run and
// the command-line tool's report command feed it every good cycle. The
// settings and the journal count as read once a good cycle brought them; the
// images keep them after that, as the window's grids do.
class ReportRecorder {
public:
    // A new polling run: its trend starts empty; the last values stay.
    void StartRun() { trend_.Clear(); }
    void AtGoodCycle(const RegisterImages::Snapshot& images, const QDateTime& when,
                     bool settingsRead, bool journalRead);
    bool HasGoodCycle() const { return source_.dataTime.isValid(); }
    // The source as it stands, with the run's trend.
    ReportSource Source() const;

private:
    ReportSource source_;
    ReportTrend trend_;
};

}  // namespace kelvra
