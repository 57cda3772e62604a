#include "display/StaleData.h"

namespace kelvra {

bool StaleData::IsStale() const {
    return dataTime_.isValid() && dataTime_.msecsTo(clock_()) > 2 * period_.count();
}

QString StaleData::MarkText() const {
    if (!IsStale())
        return {};
    return QStringLiteral("Данные от %1 (%2 с назад)")
        .arg(dataTime_.toString(QStringLiteral("HH:mm:ss")))
        .arg(dataTime_.secsTo(clock_()));
}

}  // namespace kelvra
