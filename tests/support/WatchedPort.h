#pragma once

// A serial port that watches the master's side of the line for a second
// request sent while the first is still outstanding. A request is finished
// when the master has read bytes after it (it judged an answer) or when the
// silence limit has passed since it went out; a request written before
// either happened is counted as an overlap.

#include <chrono>
#include <memory>
#include <mutex>

#include "link/SerialLink.h"

namespace kelvra::testing {

class RequestWatch {
public:
    explicit RequestWatch(std::chrono::milliseconds silence) : silence_(silence) {}

    void Wrote() {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        if (outstanding_ && now - lastWrite_ < silence_)
            ++overlaps_;
        outstanding_ = true;
        lastWrite_ = now;
        ++requests_;
    }
    void Read() {
        std::lock_guard<std::mutex> lock(mutex_);
        outstanding_ = false;
    }
    int overlaps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return overlaps_;
    }
    int requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds silence_;
    mutable std::mutex mutex_;
    bool outstanding_ = false;
    Clock::time_point lastWrite_{};
    int overlaps_ = 0;
    int requests_ = 0;
};

class WatchedPort final : public SerialPort {
public:
    WatchedPort(std::unique_ptr<SerialPort> port, std::shared_ptr<RequestWatch> watch)
        : port_(std::move(port)), watch_(std::move(watch)) {}

    OpenResult Open(const PortSettings& settings) override { return port_->Open(settings); }
    void Close() override { port_->Close(); }
    bool IsOpen() const override { return port_->IsOpen(); }
    QString ErrorText() const override { return port_->ErrorText(); }
    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds timeout) override {
        watch_->Wrote();
        return port_->Write(data, length, timeout);
    }
    std::size_t InQueue() override { return port_->InQueue(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        const std::size_t n = port_->Read(buffer, length);
        if (n > 0)
            watch_->Read();
        return n;
    }
    void PurgeInput() override { port_->PurgeInput(); }
    void PurgeOutput() override { port_->PurgeOutput(); }
    bool WaitForInput(std::chrono::milliseconds timeout) override {
        return port_->WaitForInput(timeout);
    }
    bool Gone() const override { return port_->Gone(); }
    bool LineError() override { return port_->LineError(); }

private:
    std::unique_ptr<SerialPort> port_;
    std::shared_ptr<RequestWatch> watch_;
};

// System ports, each watched by `watch`.
inline PortFactory WatchedPorts(std::shared_ptr<RequestWatch> watch) {
    return [watch] { return std::make_unique<WatchedPort>(MakeSystemSerialPort(), watch); };
}

}  // namespace kelvra::testing
