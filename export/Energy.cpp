/*
 * Turns a unit's sampled pack power into two running energy totals, and keeps those totals per
 * unit address as JSON between runs. Sample integrates the straight line between the last good
 * point and the new one, and splits it where it crosses zero. EnergyStateJson writes a map of
 * totals keyed by address, and ParseEnergyState reads that map back.
 */
#include "export/Energy.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace kelvra {

void EnergyCounter::Sample(std::chrono::milliseconds at, double watts) {
    // A non-finite reading forgets the last point, so nothing is integrated across it.
    if (!std::isfinite(watts)) {
        last_.reset();
        return;
    }
    const Point now{at, watts};
    // The first point, a time that does not move forward, or a gap beyond longestGap_ only becomes
    // the new start.
    if (!last_ || at <= last_->at || at - last_->at > longestGap_) {
        last_ = now;
        return;
    }
    const double seconds = std::chrono::duration<double>(at - last_->at).count();
    const double p0 = last_->watts;
    const double p1 = watts;
    auto add = [&](double joules) {
        if (joules > 0)
            totals_.chargedJoules += joules;
        else
            totals_.dischargedJoules -= joules;
    };
    if ((p0 >= 0) == (p1 >= 0) || p0 == 0 || p1 == 0) {
        // One side of zero: the trapezoid.
        add((p0 + p1) / 2 * seconds);
    } else {
        // Crosses zero at t0 = seconds * p0 / (p0 - p1): two triangles.
        const double t0 = seconds * p0 / (p0 - p1);
        // Example: 10 s from +100 W to −100 W gives t0 = 5 s, then 250 J charged and 250 J
        // discharged.
        add(p0 / 2 * t0);
        add(p1 / 2 * (seconds - t0));
    }
    last_ = now;
}

QByteArray EnergyStateJson(const std::map<int, EnergyTotals>& units) {
    QJsonObject o;
    for (const auto& [address, t] : units)
        o.insert(QString::number(address),
                 QJsonObject{{QStringLiteral("charged_joules"), t.chargedJoules},
                             {QStringLiteral("discharged_joules"), t.dischargedJoules}});
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool ParseEnergyState(const QByteArray& json, std::map<int, EnergyTotals>& units, QString& error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject()) {
        error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                             : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool ok = false;
        const int address = it.key().toInt(&ok);
        const QJsonObject u = it.value().toObject();
        const QJsonValue c = u.value(QStringLiteral("charged_joules"));
        const QJsonValue d = u.value(QStringLiteral("discharged_joules"));
        // A key that is not an integer, or a missing, non-numeric or negative counter, skips that
        // unit; the call still returns true.
        if (!ok || !c.isDouble() || !d.isDouble() || c.toDouble() < 0 || d.toDouble() < 0)
            continue;
        units[address] = EnergyTotals{c.toDouble(), d.toDouble()};
    }
    return true;
}

}  // namespace kelvra
