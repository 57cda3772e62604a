/*
 * Tracks a poll run's timing from clock readings and turns the age of the last good data into the
 * mark text.
 */
#include "display/StaleData.h"

#include <algorithm>

namespace kelvra {

void StaleData::Start(std::chrono::milliseconds period) {
    period_ = period;
    cadence_ = period;
    cycleStart_ = QDateTime();
    runStart_ = clock_();
    goodInRun_ = false;
}

void StaleData::OnGoodCycle() {
    dataTime_ = clock_();
    goodInRun_ = true;
    cadence_ = period_;
    if (cycleStart_.isValid())
        cadence_ = std::max(period_, std::chrono::milliseconds(cycleStart_.msecsTo(dataTime_)));
}

QString StaleData::MarkText() const {
    const QDateTime now = clock_();
    if (runStart_.isValid() && !goodInRun_ && runStart_.msecsTo(now) > 2 * period_.count())
        return QStringLiteral("Нет данных с начала опроса");
    if (!dataTime_.isValid() || dataTime_.msecsTo(now) <= 2 * cadence_.count())
        return {};
    return QStringLiteral("Данные от %1 (%2 с назад)")
        .arg(dataTime_.toString(QStringLiteral("HH:mm:ss")))
        .arg(dataTime_.secsTo(now));
}

}  // namespace kelvra
