/*
 * Converts between Modbus TCP (MBAP) frames and the RTU frames they carry. TakeMbapFrame checks
 * the front of a byte stream for a whole frame. RtuOfMbap turns such a frame into an RTU frame
 * with a fresh CRC. MbapOfRtu wraps an RTU answer back under the client's transaction id.
 * MbapException builds a fixed nine-byte exception answer.
 */
#include "link/MbapFrame.h"

#include "link/Crc16.h"

namespace kelvra {

MbapTake TakeMbapFrame(const std::uint8_t* data, std::size_t size, MbapHeader* header) {
    // The protocol id and the length tell a malformed frame as soon as they
    // are in, before its unit id.
    if (size < kMbapHeaderSize - 1)
        return MbapTake::Incomplete;
    MbapHeader h;
    h.transaction = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    h.protocol = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    h.length = static_cast<std::uint16_t>(data[4] << 8 | data[5]);
    // With six bytes in, the header can already be judged; the unit id stays 0 until the seventh
    // byte arrives.
    h.unit = size >= kMbapHeaderSize ? data[6] : 0;
    *header = h;
    // A unit id and a function code at least.
    if (h.protocol != 0 || h.length < 2 || h.length > kMaxMbapLength)
        return MbapTake::Malformed;
    // The length counts from the unit id, so a frame is 6 + length bytes: a length of 6 (unit,
    // function, four bytes) needs 12.
    return size >= 6u + h.length ? MbapTake::Whole : MbapTake::Incomplete;
}

std::vector<std::uint8_t> RtuOfMbap(const std::uint8_t* frame, const MbapHeader& header) {
    // Needs a frame TakeMbapFrame called Whole; copies the unit id and PDU that follow the
    // six-byte prefix.
    std::vector<std::uint8_t> rtu(frame + 6, frame + 6 + header.length);
    rtu.resize(rtu.size() + 2);
    // The two spare bytes receive the CRC of everything before them.
    AppendCrc16(rtu.data(), rtu.size() - 2);
    return rtu;
}

std::vector<std::uint8_t> MbapOfRtu(std::uint16_t transaction, const std::uint8_t* rtu,
                                    std::size_t size) {
    // Drops the two CRC bytes; fewer than two bytes give an empty body. A 7-byte read answer
    // (address, 0x03, byte count, two data bytes, CRC) gives a body of 5.
    const std::size_t body = size >= 2 ? size - 2 : 0;  // address and PDU
    std::vector<std::uint8_t> frame;
    frame.reserve(6 + body);
    frame.push_back(static_cast<std::uint8_t>(transaction >> 8));
    frame.push_back(static_cast<std::uint8_t>(transaction & 0xFF));
    frame.push_back(0);
    frame.push_back(0);
    frame.push_back(static_cast<std::uint8_t>(body >> 8));
    frame.push_back(static_cast<std::uint8_t>(body & 0xFF));
    frame.insert(frame.end(), rtu, rtu + body);
    return frame;
}

std::vector<std::uint8_t> MbapException(std::uint16_t transaction, std::uint8_t unit,
                                        std::uint8_t function, std::uint8_t code) {
    // The length field is 3: unit, function and code.
    return {static_cast<std::uint8_t>(transaction >> 8),
            static_cast<std::uint8_t>(transaction & 0xFF),
            0,
            0,
            0,
            3,
            unit,
            static_cast<std::uint8_t>(function | 0x80),
            code};
}

}  // namespace kelvra
