#include "report/ReportSource.h"

namespace kelvra {

void ReportRecorder::AtGoodCycle(const RegisterImages::Snapshot& images, const QDateTime& when,
                                 bool settingsRead, bool journalRead) {
    source_.images = images;
    source_.dataTime = when;
    source_.settingsRead = source_.settingsRead || settingsRead;
    source_.journalRead = source_.journalRead || journalRead;
    trend_.Add(when, images.monitor);
}

ReportSource ReportRecorder::Source() const {
    ReportSource source = source_;
    source.trend = trend_.samples();
    return source;
}

}  // namespace kelvra
