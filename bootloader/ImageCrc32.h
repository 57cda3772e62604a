#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelvra {

// One word step of the STM32 hardware CRC unit in its default configuration:
// polynomial 0x04C11DB7, no reflection, the word XORed into the register and
// then shifted out most significant bit first.
std::uint32_t Stm32CrcStep(std::uint32_t crc, std::uint32_t word);

// The STM32 CRC-32 of a byte image: little-endian 32-bit words (a last partial
// word completed with zero high-order bytes), register starting at
// 0xFFFFFFFF, no final XOR. An image that ends with its own CRC word gives 0.
std::uint32_t Stm32Crc32(const std::uint8_t* bytes, std::size_t length,
                         std::uint32_t crc = 0xFFFFFFFFu);

// The STM32 CRC-32 of the named file, read through a handle of its own in
// 512-byte blocks (the file is never held whole). Nothing when it cannot be
// read.
std::optional<std::uint32_t> ImageCrc32(const QString& path);

// Why the named image cannot be programmed, in words for the user: the file
// is missing, is a folder, may not be read, cannot be read, or is empty.
// Empty when it can be read and holds something.
QString ImageFileProblem(const QString& path);

}  // namespace kelvra
