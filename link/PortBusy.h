#pragma once

#include <QObject>

namespace kelvra {

// The one "port busy" state of the window: set while a blocking exchange (a
// settings write, a command, the clock, the bootloader) owns the port. Long
// exchanges let the window process events while they wait, so a click can
// arrive in the middle of one; every handler that uses the port takes a
// Scope first and does nothing when the port is already taken. The window
// follows `changed` to enable or disable the buttons that use the port.
class PortBusy : public QObject {
    Q_OBJECT
public:
    bool busy() const { return busy_; }

    // Holds the port for its lifetime when it could take it; `held()` tells.
    class Scope {
    public:
        explicit Scope(PortBusy& state) : state_(state), held_(state.TryAcquire()) {}
        ~Scope() {
            if (held_)
                state_.Release();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        bool held() const { return held_; }

    private:
        PortBusy& state_;
        bool held_;
    };

    bool TryAcquire() {
        if (busy_)
            return false;
        busy_ = true;
        Q_EMIT changed(true);
        return true;
    }
    void Release() {
        busy_ = false;
        Q_EMIT changed(false);
    }

Q_SIGNALS:
    void changed(bool busy);

private:
    bool busy_ = false;
};

}  // namespace kelvra
