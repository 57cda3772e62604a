#include "display/StaleData.h"

#include <algorithm>

namespace kelvra {

void StaleData::OnGoodCycle() {
    dataTime_ = clock_();
    cadence_ = period_;
    if (cycleStart_.isValid())
        cadence_ = std::max(period_, std::chrono::milliseconds(cycleStart_.msecsTo(dataTime_)));
}

bool StaleData::IsStale() const {
    return dataTime_.isValid() && dataTime_.msecsTo(clock_()) > 2 * cadence_.count();
}

QString StaleData::MarkText() const {
    if (!IsStale())
        return {};
    return QStringLiteral("Данные от %1 (%2 с назад)")
        .arg(dataTime_.toString(QStringLiteral("HH:mm:ss")))
        .arg(dataTime_.secsTo(clock_()));
}

}  // namespace kelvra
