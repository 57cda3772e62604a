/*
 * Connects a simulated unit and a host port inside one process through a MemoryLine. The unit
 * publishes a line under its name, and the host port finds it, attaches and then exchanges bytes.
 * A name registry holds weak pointers, so the unit and the attached port keep the line alive
 * through their shared pointers. Bytes travel in two deques guarded by one mutex, and one
 * condition variable serves the waits of both ends. Hangup marks the line down and frees the name,
 * while the destructor clears entries that have expired.
 */
#include "port/MemoryLine.h"

#include <QHash>
#include <algorithm>
#include <thread>

#include "port/PortOpenReason.h"

namespace kelvra {

namespace {

// Guards only the registry, since each line has its own mutex_; Hangup takes the two in turn and
// never one inside the other.
std::mutex registryMutex;

QHash<QString, std::weak_ptr<MemoryLine>>& Registry() {
    static QHash<QString, std::weak_ptr<MemoryLine>> lines;
    return lines;
}

}  // namespace

bool MemoryLine::IsMemoryPortName(const QString& portName) {
    return portName.startsWith(QLatin1String("sim://"));
}

// Inserting under a name in use replaces the older entry; the older line stays up for its attached
// host, but Find no longer returns it.
std::shared_ptr<MemoryLine> MemoryLine::Publish(const QString& portName) {
    std::shared_ptr<MemoryLine> line(new MemoryLine(portName));
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry().insert(portName, line);
    return line;
}

std::shared_ptr<MemoryLine> MemoryLine::Find(const QString& portName) {
    std::lock_guard<std::mutex> lock(registryMutex);
    return Registry().value(portName).lock();
}

// Only an expired entry is erased: if Publish has taken over the name, the entry points to a newer
// live line, which must stay findable.
MemoryLine::~MemoryLine() {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(name_);
    if (it != Registry().end() && it->expired())
        Registry().erase(it);
}

bool MemoryLine::WaitFromHost(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // woken_ is cleared however the wait ends, so one Wake ends one wait; a woken caller still
    // gets false when no bytes came.
    changed_.wait_for(lock, timeout, [this] { return !toUnit_.empty() || woken_; });
    woken_ = false;
    return !toUnit_.empty();
}

std::vector<std::uint8_t> MemoryLine::TakeFromHost() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> bytes(toUnit_.begin(), toUnit_.end());
    toUnit_.clear();
    return bytes;
}

void MemoryLine::SendToHost(const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nobody reads a line no host holds: the bytes are lost, as on a wire.
    if (!attached_)
        return;
    toHost_.insert(toHost_.end(), data, data + length);
    changed_.notify_all();
}

bool MemoryLine::HostAttached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attached_;
}

void MemoryLine::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
}

void MemoryLine::Hangup() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        up_ = false;
        woken_ = true;
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = Registry().find(name_);
    // The entry is erased only while it still holds this line, so a line published later under the
    // same name keeps its entry.
    if (it != Registry().end() && it->lock().get() == this)
        Registry().erase(it);
}

bool MemoryLine::Attach() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!up_ || attached_)
        return false;
    attached_ = true;
    // A new host starts with an empty inbound queue.
    toHost_.clear();
    return true;
}

void MemoryLine::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_ = false;
    toHost_.clear();
}

bool MemoryLine::Up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return up_;
}

void MemoryLine::SendToUnit(const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    toUnit_.insert(toUnit_.end(), data, data + length);
    changed_.notify_all();
}

std::size_t MemoryLine::HostQueued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return toHost_.size();
}

std::size_t MemoryLine::ReadToHost(std::uint8_t* buffer, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copies at most `length` bytes from the front; fewer, possibly none, when less is waiting.
    const std::size_t n = std::min(length, toHost_.size());
    std::copy_n(toHost_.begin(), n, buffer);
    toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

void MemoryLine::PurgeToHost() {
    std::lock_guard<std::mutex> lock(mutex_);
    toHost_.clear();
}

bool MemoryLine::WaitForHost(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Hangup ends the wait early, but Wake does not, because this predicate ignores woken_; the
    // result is false unless bytes are waiting.
    changed_.wait_for(lock, timeout, [this] { return !toHost_.empty() || !up_; });
    return !toHost_.empty();
}

namespace {

// The host's end; its shared pointer keeps the line object alive after the unit hangs up, so Gone
// can still report that.
class MemoryPort final : public SerialPort {
public:
    ~MemoryPort() override { Close(); }

    OpenResult Open(const PortSettings& settings) override {
        Close();
        name_ = settings.name;
        line_ = MemoryLine::Find(settings.name);
        // A line that is missing or already hung up counts as not found, and an Attach refused
        // after that counts as busy.
        if (!line_ || !line_->Up()) {
            line_.reset();
            error_ = PortOpenReasonText(PortOpenProblem::NotFound, name_, QString());
            return OpenResult::CannotOpen;
        }
        if (!line_->Attach()) {
            line_.reset();
            error_ = PortOpenReasonText(PortOpenProblem::Busy, name_, QString());
            return OpenResult::CannotOpen;
        }
        error_.clear();
        return OpenResult::Opened;
    }

    void Close() override {
        if (line_)
            line_->Detach();
        line_.reset();
    }
    bool IsOpen() const override { return line_ != nullptr; }
    QString ErrorText() const override { return error_; }

    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds) override {
        if (!line_ || Gone())
            return -1;
        line_->SendToUnit(data, length);
        return static_cast<std::int64_t>(length);
    }
    std::size_t InQueue() override { return line_ ? line_->HostQueued() : 0; }
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        return line_ ? line_->ReadToHost(buffer, length) : 0;
    }
    void PurgeInput() override {
        if (line_)
            line_->PurgeToHost();
    }
    // Nothing waits on the host's outgoing side, because SendToUnit hands bytes straight to the
    // unit's queue.
    void PurgeOutput() override {}

    bool WaitForInput(std::chrono::milliseconds timeout) override {
        if (!line_ || Gone()) {
            // Nothing to wait on: let the time pass so callers do not spin.
            std::this_thread::sleep_for(timeout);
            return false;
        }
        const bool ready = line_->WaitForHost(timeout);
        // A hangup ends WaitForHost early with false; sleeping out the timeout keeps a polling
        // caller from looping without pause.
        if (!ready && Gone()) {
            std::this_thread::sleep_for(timeout);
            return false;
        }
        return ready;
    }

    bool Gone() const override {
        if (line_ && !line_->Up()) {
            // Sets the error text as a side effect of the query, which is why error_ is mutable.
            error_ = QStringLiteral("Порт %1 пропал").arg(name_);
            return true;
        }
        return false;
    }

private:
    QString name_;
    std::shared_ptr<MemoryLine> line_;
    mutable QString error_;
};

}  // namespace

std::unique_ptr<SerialPort> MakeMemoryPort() {
    return std::make_unique<MemoryPort>();
}

}  // namespace kelvra
