// The simulated unit's request parser: any bytes as a request, at any time.
// The unit must answer within the host's buffer sizes and never crash; an
// Modbus answer it gives carries a good CRC (no faults are asked for here).

#include "fuzz/FuzzInput.h"
#include "link/Crc16.h"
#include "sim/SimulatedUnit.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static sim::SimulatedUnit* unit = [] {
        sim::UnitConfig config;
        config.journalFill = 900;
        return new sim::SimulatedUnit(config);
    }();
    static std::int64_t clock = 0;
    fuzz::Input in(data, size);
    // A few requests per input, each preceded by its length and a time step.
    for (int n = 0; n < 8 && !in.empty(); ++n) {
        clock += in.Byte() * 10;
        const std::vector<std::uint8_t> request = in.Bytes(in.Byte() + 1u);
        const sim::Reply reply = unit->handle(request, std::chrono::milliseconds{clock});
        if (reply.silent())
            continue;
        const sim::Bytes answer = reply.bytes();
        KELVRA_FUZZ_CHECK(answer.size() >= 4 && answer.size() <= 528);
        // Modbus answers carry the CRC of the whole frame (the bootloader's
        // own commands have fixed spans of their own).
        if (request.size() > 1 && (request[1] == 0x03 || request[1] == 0x10))
            KELVRA_FUZZ_CHECK(CheckCrc16(answer.data(), answer.size()));
    }
    return 0;
}
