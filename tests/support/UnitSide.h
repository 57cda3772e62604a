#pragma once

// The simulated unit's side of the line as hex, to set against the record of
// the line: every request it heard and every answer it put out, each joined
// into one stream (how the line cut the bytes into frames does not matter,
// the bytes do).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>

#include "link/TrafficRecord.h"
#include "sim/SimTransport.h"

namespace kelvra::testing {

inline QString Hex(const sim::Bytes& b) {
    return TrafficHex(
        QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
}

// Frames' hex joined with blanks, empty frames left out.
inline QString HexStream(const QStringList& frames) {
    QStringList nonEmpty;
    for (const QString& f : frames)
        if (!f.isEmpty())
            nonEmpty << f;
    return nonEmpty.join(QLatin1Char(' '));
}

class UnitSide {
public:
    explicit UnitSide(sim::SimTransport& transport) : transport_(transport) {
        transport.SetTrace([this](const sim::Bytes&, const sim::Reply& reply) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!reply.silent())
                sent_ << Hex(reply.bytes());
        });
    }
    ~UnitSide() { transport_.SetTrace({}); }
    UnitSide(const UnitSide&) = delete;
    UnitSide& operator=(const UnitSide&) = delete;

    // Every request the unit heard, those it ignored while answering too.
    QString ReceivedStream() const {
        QStringList frames;
        for (const sim::SimTransport::Received& r : transport_.received())
            frames << Hex(r.frame);
        return HexStream(frames);
    }
    QString SentStream() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return HexStream(sent_);
    }

private:
    sim::SimTransport& transport_;
    mutable std::mutex mutex_;
    QStringList sent_;
};

}  // namespace kelvra::testing
