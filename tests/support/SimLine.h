#pragma once

// Simulated units 1, 2 and 5 (16, 24 and 200 cells) on one line, run in the
// test's own process so that a test can silence one of them, set its faults
// or read its registers.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "link/RegisterImages.h"
#include "sim/SimTransport.h"

namespace kelvra::testing {

struct LineUnit {
    int address;
    int cells;
};
inline const std::vector<LineUnit> kLineUnits = {{1, 16}, {2, 24}, {5, 200}};

class SimLine {
public:
    // `frozen`: the battery models held still, so that registers read now
    // are those the programs under test read. `linkPath`: a stable name of
    // the line (a symbolic link), for a line unplugged and plugged in again.
    explicit SimLine(bool frozen, const std::string& linkPath = {}) {
        std::vector<std::pair<int, int>> units;
        for (const LineUnit& u : kLineUnits)
            units.emplace_back(u.address, u.cells);
        sim::SimTransport::Options options;
        options.linkPath = linkPath;
        transport = std::make_unique<sim::SimTransport>(sim::UnitsOnALine(units), options);
        started = transport->Start();
        for (std::size_t i = 0; i < transport->unitCount(); ++i)
            transport->WithUnitAt(i, [frozen](sim::SimulatedUnit& u) {
                u.Freeze(frozen);
                return 0;
            });
    }
    QString path() const { return QString::fromStdString(transport->portPath()); }
    void SetFaults(std::size_t unit, const sim::Faults& faults) {
        transport->WithUnitAt(unit, [&](sim::SimulatedUnit& u) {
            u.SetFaults(faults);
            return 0;
        });
    }
    void Silence(std::size_t unit, bool silent) {
        sim::Faults f;
        f.silentEvery = silent ? 1 : 0;
        SetFaults(unit, f);
    }
    MonitorImage Registers(std::size_t unit) {
        return transport->WithUnitAt(unit, [](sim::SimulatedUnit& u) { return u.monitor(); });
    }

    std::unique_ptr<sim::SimTransport> transport;
    bool started = false;
};

}  // namespace kelvra::testing
