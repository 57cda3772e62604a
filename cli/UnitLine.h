#pragma once

// Several units of --address on one line, for poll and monitor: each unit's
// reports go to standard error under its address, and one round polls them
// in turn through the one link.

#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "cli/CliCommon.h"
#include "link/UnitRound.h"
#include "registers/FormatGeneral.h"

namespace kelvra::cli {

// A unit's answers that went wrong, counted, and said on standard error as
// "Адрес N: text" unless `quiet` (the monitor counts them in its summary
// line instead of a line each, which a unit that stays silent for days
// would make thousands of).
class UnitTerminalEvents : public TerminalEvents {
public:
    UnitTerminalEvents(int address, bool quiet) : address_(address), quiet_(quiet) {}
    void StatusText(int panel, const QString& text) override {
        if (panel == 1 && text != QStringLiteral("Ответ принят корректно")) {
            if (!quiet_)
                Err(QStringLiteral("Адрес %1: %2").arg(address_).arg(text));
            failures.fetch_add(1);
        }
    }

private:
    int address_;
    bool quiet_;
};

// The units, their events and reporters, and the round over them.
class UnitLine {
public:
    UnitLine(const std::vector<int>& addresses, LinkCounters& counters, bool quiet = false) {
        for (int address : addresses) {
            auto& slot = units_[address];
            slot.events = std::make_unique<UnitTerminalEvents>(address, quiet);
            slot.reporter = std::make_unique<LinkReporter>(*slot.events, counters, false,
                                                           LocaleDecimalSeparator());
        }
        round = std::make_unique<UnitRound>(
            addresses, [this](int address) -> LinkReporter& { return *units_[address].reporter; });
    }
    UnitTerminalEvents& events(int address) { return *units_[address].events; }

    std::unique_ptr<UnitRound> round;

private:
    struct Slot {
        std::unique_ptr<UnitTerminalEvents> events;
        std::unique_ptr<LinkReporter> reporter;
    };
    std::map<int, Slot> units_;
};

}  // namespace kelvra::cli
