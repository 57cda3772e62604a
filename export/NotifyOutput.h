#pragma once

// The alerts' way to a person: for each notify URL an HTTP POST per alert
// transition, either one JSON object to a webhook (http:// or https://) or
// ntfy's publish form (ntfy://host[:port]/topic, posted to
// http://host[:port]/topic; ntfys:// posts over https) with a title, a
// priority and tags in its headers and the alert's line as the message.
//
// Its own thread sends, with Qt's network access manager; Send() only puts
// the alert in the receiver's queue and returns at once. Each receiver has
// its queue, bounded (the oldest alert waiting is dropped for a new one), and
// its retries: a receiver that cannot be reached, times out or answers with
// a server error is tried again after 1, 2, 4 ... seconds up to the limit,
// the alert kept at the head of its queue; one that refuses an alert (a
// 4xx other than 408 and 429) will refuse it again, and that alert is
// dropped. What goes wrong is said once, and its end once, through `log`.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "export/Alerts.h"

class QThread;
class QObject;
class QNetworkAccessManager;

namespace kelvra {

struct NotifyTarget {
    enum class Form { Webhook, Ntfy };
    Form form = Form::Webhook;
    QUrl url;                  // where the POST goes, without user info
    QByteArray authorization;  // "Basic ..." when the URL named a user; else empty
    QString name;              // how the journal names it: "notify 1 (http://host:port)"
};

// Parses one notify URL, the `index`-th (1-based) of the command: an
// http:// or https:// webhook, or ntfy://host[:port]/topic (ntfys:// for
// https). A user and password in the URL are sent as HTTP basic
// authorization. On a bad one returns nothing with the reason in `error`,
// which shows the URL without its user info.
std::optional<NotifyTarget> ParseNotifyUrl(const QString& text, int index, QString& error);

// A webhook's body: one JSON object with site (null when not set), unit,
// alert, level, cells, value and limit (null when not known), time (ISO 8601
// with the offset from UTC) and state ("raised", "repeated", "cleared").
QByteArray AlertJson(const AlertEvent& event);

// ntfy's publish form of an alert: the headers' values and the message.
struct NtfyMessage {
    QByteArray title;     // "Battery 3 (Site): alarm COV raised"; RFC 2047 when not ASCII
    QByteArray priority;  // "high" (an alarm), "default" (a warning), "low" (cleared)
    QByteArray tags;      // an emoji's short code, and the alert's name
    QByteArray body;      // the alert's line, UTF-8
};
NtfyMessage NtfyForm(const AlertEvent& event);

struct NotifySettings {
    std::vector<NotifyTarget> targets;
    std::size_t queueLimit = 1000;                                   // alerts waiting per receiver
    std::chrono::milliseconds firstRetry = std::chrono::seconds(1);  // doubled after each failure
    std::chrono::milliseconds maxRetry = std::chrono::seconds(60);
    std::chrono::milliseconds timeout =
        std::chrono::seconds(10);  // a POST not answered by then failed
    // At Stop(), how long what is queued may still be sent.
    std::chrono::milliseconds stopWait = std::chrono::seconds(2);
    // Where the receivers' news goes (failing, back, dropped); called on the
    // sender's thread. Nothing is said when not set.
    std::function<void(const QString&)> log;
};

class NotifyOutput {
public:
    explicit NotifyOutput(NotifySettings settings);
    ~NotifyOutput();
    NotifyOutput(const NotifyOutput&) = delete;
    NotifyOutput& operator=(const NotifyOutput&) = delete;

    // Queues the alert for every receiver and returns.
    void Send(const AlertEvent& event);
    // Sends what is queued for up to `stopWait`, says what is left, and ends
    // the thread. Nothing is sent after it.
    void Stop();

    // By receiver (0-based): alerts waiting (the one being sent included),
    // taken by the receiver, and dropped (queue full, or refused).
    std::size_t Queued(std::size_t target) const;
    std::uint64_t Delivered(std::size_t target) const;
    std::uint64_t Dropped(std::size_t target) const;

private:
    struct Receiver;
    void Wake();
    // On the sender's thread.
    void Pump();
    void Post(std::size_t index);
    void Finished(std::size_t index, int status, const QString& failure);
    bool Drained() const;
    void Log(const QString& text) const;

    NotifySettings settings_;
    std::vector<std::unique_ptr<Receiver>> receivers_;

    mutable std::mutex mutex_;
    bool stopping_ = false;
    bool wakePending_ = false;

    // The thread and what lives on it; made and deleted by the thread.
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    QNetworkAccessManager* nam_ = nullptr;
    std::condition_variable setupDone_;
    bool setupFinished_ = false;
};

}  // namespace kelvra
