#pragma once

// The Modbus TCP application header (MBAP) and the conversion between a
// Modbus TCP frame and the RTU frame it stands for, in one place for every
// side that speaks it: a gateway's client port, the monitor's server and the
// simulated gateway.
//
// MBAP: transaction id (2 bytes), protocol id (2, always 0), length (2: the
// bytes that follow, unit id and PDU), unit id (1), then the PDU.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

constexpr std::size_t kMbapHeaderSize = 7;
// The longest PDU is 253 bytes; with the unit id, 254.
constexpr std::size_t kMaxMbapLength = 1 + 253;

struct MbapHeader {
    std::uint16_t transaction = 0;
    std::uint16_t protocol = 0;
    std::uint16_t length = 0;  // unit id and PDU
    std::uint8_t unit = 0;
};

enum class MbapTake {
    Incomplete,  // more bytes are needed
    Whole,       // a whole frame of 6 + length bytes is at the front
    Malformed,   // another protocol id, or a length no Modbus frame has
};

// Looks at the front of `data`: whether a whole frame is there, and its
// header once the first six bytes are in (the unit id once seven are).
MbapTake TakeMbapFrame(const std::uint8_t* data, std::size_t size, MbapHeader* header);

// The RTU frame (unit id, PDU, CRC) a whole MBAP frame at `frame` stands for.
std::vector<std::uint8_t> RtuOfMbap(const std::uint8_t* frame, const MbapHeader& header);

// The MBAP frame of an RTU frame's address and PDU (its CRC, the last two of
// `size` bytes, left out), under `transaction`.
std::vector<std::uint8_t> MbapOfRtu(std::uint16_t transaction, const std::uint8_t* rtu,
                                    std::size_t size);

// A Modbus TCP exception answer: unit, function | 0x80, code.
std::vector<std::uint8_t> MbapException(std::uint16_t transaction, std::uint8_t unit,
                                        std::uint8_t function, std::uint8_t code);

}  // namespace kelvra
