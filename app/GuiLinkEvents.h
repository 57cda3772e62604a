#pragma once

#include <QObject>
#include <atomic>
#include <mutex>

#include "link/LinkEvents.h"

namespace kelvra {

// Carries the link's reports to the window's thread: each call from the I/O
// thread becomes a queued signal, so controls are only touched by the GUI.
class GuiLinkEvents : public QObject, public LinkEvents {
    Q_OBJECT
public:
    using QObject::QObject;

    void StatusText(int panel, const QString& text) override {
        if (panel == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            portText_ = QString(text.constData(), text.size());
        }
        Q_EMIT status(panel, text);
    }
    // Why the port would not open: after the port panel's text ("Не удалось
    // открыть порт: Соединение с … отклонено"); the answer panel's text of an
    // earlier run no longer stands.
    void PortProblem(const QString& reason) override {
        QString shown;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shown = portText_.isEmpty() ? reason : portText_ + QStringLiteral(": ") + reason;
        }
        Q_EMIT status(0, shown);
        Q_EMIT status(1, QString());
    }
    void TraceLines(const QStringList& lines) override { Q_EMIT trace(lines, clears_); }
    void CountersChanged(std::uint32_t ok, std::uint32_t crc, std::uint32_t none) override {
        Q_EMIT counters(ok, crc, none, clears_);
    }
    void ErrorPercentChanged(const QString& text) override { Q_EMIT percent(text, clears_); }

    // The link-test page was cleared: the trace lines and counter reports
    // still on their way to the window were made before, and are dropped
    // (each carries the number of clears at the time it was made).
    void Cleared() { ++clears_; }
    bool SinceLastClear(quint32 clears) const { return clears == clears_; }
    // A port lost during a run: its reason on the port's panel.
    void PortLost(const QString& reason) override { Q_EMIT status(0, reason); }
    void LineShared(const QString& text) override { Q_EMIT status(0, text); }
    void DataLogError(const QDateTime& stamp, const QString& text) override {
        Q_EMIT dataLogError(stamp, text);
    }
    // The record of the line the page "Обмен" shows; it takes the frames
    // directly, with no event per frame.
    TrafficRecord* Traffic() override { return &traffic_; }

Q_SIGNALS:
    void status(int panel, const QString& text);
    void trace(const QStringList& lines, quint32 clears);
    void counters(quint32 ok, quint32 crc, quint32 none, quint32 clears);
    void percent(const QString& text, quint32 clears);
    void dataLogError(const QDateTime& stamp, const QString& text);

private:
    std::atomic<quint32> clears_{0};
    std::mutex mutex_;
    QString portText_;  // the port panel's last text
    TrafficRecord traffic_;
};

}  // namespace kelvra
