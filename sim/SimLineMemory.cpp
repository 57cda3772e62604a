/*
 * Adapts a shared MemoryLine to the SimLine interface that the transport's thread drives.
 * OpenMemoryLine checks the port name, publishes a line under it and wraps it. Each SimLine call
 * forwards to the matching host-facing MemoryLine call, and destroying the wrapper hangs the line
 * up.
 */
#include <QString>

#include "port/MemoryLine.h"
#include "sim/SimLine.h"

namespace kelvra::sim {

namespace {

class MemorySimLine final : public SimLine {
public:
    explicit MemorySimLine(std::shared_ptr<MemoryLine> line) : line_(std::move(line)) {}
    // The host sees its port vanish, as when a converter is unplugged.
    ~MemorySimLine() override { line_->Hangup(); }

    Ready Wait(std::chrono::milliseconds timeout) override {
        // Only Bytes or Nothing comes back: this line never reports NoHost or Failed, so Run never
        // takes its 50 ms no-host pause here.
        return line_->WaitFromHost(timeout) ? Ready::Bytes : Ready::Nothing;
    }
    std::size_t Read(std::vector<std::uint8_t>& into) override {
        const std::vector<std::uint8_t> bytes = line_->TakeFromHost();
        into.insert(into.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }
    bool Write(const std::uint8_t* data, std::size_t length,
               const std::atomic<bool>& stopping) override {
        // Stopping is checked once, before the whole buffer goes over in a single call.
        if (stopping)
            return false;
        line_->SendToHost(data, length);
        return true;
    }
    void Wake() override { line_->Wake(); }

private:
    std::shared_ptr<MemoryLine> line_;
};

}  // namespace

OpenedLine OpenMemoryLine(const std::string& portName) {
    OpenedLine opened;
    const QString name = QString::fromStdString(portName);
    // A name of another form yields only an error: opened.line stays null, which Start treats as
    // failure.
    if (!MemoryLine::IsMemoryPortName(name)) {
        opened.error = "an in-process line is named sim://NAME, not " + portName;
        return opened;
    }
    opened.line = std::make_unique<MemorySimLine>(MemoryLine::Publish(name));
    opened.hostPath = portName;
    return opened;
}

}  // namespace kelvra::sim
