// Modbus TCP frames as a client sends them to the monitor's server (or a
// gateway to the client port): arbitrary bytes taken frame by frame from the
// front of a buffer, as the server takes them.
//
// Invariants: a whole frame is never longer than the bytes there, its length
// is 2..254 and its protocol id 0; the RTU frame made of it carries a good
// CRC and turns back into the very same MBAP frame; a malformed header is
// said as such, never taken; the loop always ends.

#include <cstdlib>
#include <vector>

#include "link/Crc16.h"
#include "link/MbapFrame.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> buffer(data, data + size);
    std::size_t at = 0;
    while (at < buffer.size()) {
        MbapHeader header;
        const MbapTake take = TakeMbapFrame(buffer.data() + at, buffer.size() - at, &header);
        if (take != MbapTake::Whole)
            break;
        const std::size_t frame = 6u + header.length;
        if (frame > buffer.size() - at || header.length < 2 || header.length > kMaxMbapLength ||
            header.protocol != 0)
            std::abort();
        const std::vector<std::uint8_t> rtu = RtuOfMbap(buffer.data() + at, header);
        if (rtu.size() != header.length + 2u || !CheckCrc16(rtu.data(), rtu.size()))
            std::abort();
        const std::vector<std::uint8_t> back = MbapOfRtu(header.transaction, rtu.data(), rtu.size());
        if (back != std::vector<std::uint8_t>(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                                              buffer.begin() + static_cast<std::ptrdiff_t>(at + frame)))
            std::abort();
        at += frame;
    }
    return 0;
}
