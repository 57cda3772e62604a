#pragma once

// A test's own MQTT client (libmosquitto): subscribes to a filter and keeps
// every message it gets, retained flag included.

#include <mosquitto.h>

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace kelvra::testing {

struct Message {
    QString topic;
    QByteArray payload;
    bool retained = false;
};

class Subscriber {
public:
    // With a client id the broker keeps the subscription and queues its
    // messages while this client (or the broker, if it saves its state) is
    // away.
    Subscriber(int port, const QString& filter, const QString& persistentId = QString())
        : filter_(filter.toUtf8()) {
        mosquitto_lib_init();
        const QByteArray id = persistentId.toUtf8();
        mosq_ = persistentId.isEmpty() ? mosquitto_new(nullptr, true, this)
                                       : mosquitto_new(id.constData(), false, this);
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto* s = static_cast<Subscriber*>(self);
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, s->filter_.constData(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mutex_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* s = static_cast<Subscriber*>(self);
                std::lock_guard<std::mutex> lock(s->mutex_);
                s->messages_.push_back(
                    {QString::fromUtf8(m->topic),
                     QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
                s->changed_.notify_all();
            });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
        WaitUntil([&] { return subscribed_; });
    }
    ~Subscriber() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

    // Waits (up to the timeout) until `done`, called with the lock held.
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        // A deadline on the system clock: ThreadSanitizer follows that wait
        // (the steady clock's wait is a call it does not see).
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_until(
            lock, std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs), done);
    }
    bool subscribed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return subscribed_;
    }
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    // Messages so far on one topic; call with the lock held (inside WaitUntil).
    std::vector<Message> OnLocked(const QString& topic) const {
        std::vector<Message> out;
        for (const Message& m : messages_)
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    std::vector<Message> On(const QString& topic) {
        std::lock_guard<std::mutex> lock(mutex_);
        return OnLocked(topic);
    }
    const std::vector<Message>& OnLockedAll() const { return messages_; }
    std::size_t messages_count_locked() const { return messages_.size(); }
    std::size_t CountWithPrefixLocked(const QString& prefix) const {
        std::size_t n = 0;
        for (const Message& m : messages_)
            n += m.topic.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    QByteArray filter_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
};

}  // namespace kelvra::testing
