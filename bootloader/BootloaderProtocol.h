#pragma once

// The unit's resident bootloader on the wire: its five request frames, how
// its answers are checked, the two register blocks it serves and the loop
// that sends an image packet by packet. No I/O in here: the caller sends the
// frames and feeds back what came (or did not come) back.

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kelvra {

using BootFrame = std::vector<std::uint8_t>;

// The function byte of each bootloader command.
enum class BootCommand : std::uint8_t {
    Init = 0x30,
    Read = 0x03,
    Erase = 0x20,
    Write = 0x21,
    Restart = 0x31,
};

// Flash address of the first image byte, and the image bytes one write
// frame carries.
constexpr std::uint32_t AppFlashBase = 0x08002000;
constexpr std::size_t BootPacketSize = 240;

// The two blocks the read command is used for.
constexpr std::uint16_t kBootRegistersStart = 0;
constexpr std::uint16_t kBootRegistersCount = 11;
constexpr std::uint16_t kAppDataStart = 4248;
constexpr std::uint16_t kAppDataCount = 18;

// Request frames, CRC-16 last (low byte first on the wire).
BootFrame BuildBootInit(std::uint8_t address);
BootFrame BuildBootRead(std::uint8_t address, std::uint16_t start, std::uint16_t count);
BootFrame BuildBootErase(std::uint8_t address, std::uint8_t area);  // 0 program, 1 settings
BootFrame BuildBootWrite(std::uint8_t address, std::uint32_t flashAddress, const std::uint8_t* data,
                         std::size_t length);  // length <= 255
BootFrame BuildBootRestart(std::uint8_t address);

// The length of the answer the bootloader gives to `request` when all goes
// well, and the length of its exception answer: where an answer ends for a
// reader that does not want to wait for silence. 0 for a request that is not
// a bootloader command.
std::size_t BootAnswerLength(const std::uint8_t* request, std::size_t length);
std::size_t BootExceptionLength(BootCommand command);
// Where the answer to `request` ends, for the fast poll: the exception length
// once its function byte shows bit 7, else the command's answer length.
std::function<std::size_t(const std::uint8_t*, std::size_t)> BootAnswerEnd(
    const BootFrame& request);

// What an answer to a bootloader command turned out to be.
enum class BootOutcome {
    NoAnswer,    // nothing arrived
    CrcError,    // the command's CRC span did not match (or was not all there)
    Answer,      // the command's own function byte
    Exception,   // function byte with bit 7 set; `exceptionCode` tells which
    Unexpected,  // any other function byte
};
struct BootAnswer {
    BootOutcome outcome = BootOutcome::NoAnswer;
    std::uint8_t exceptionCode = 0;
};

// Checks the first `received` bytes of an answer to `command`. The CRC covers
// a fixed span per command (for a read, the span the byte count announces);
// bytes the span needs that did not arrive count as a CRC error. The answer's
// address byte is not compared with the request's.
BootAnswer CheckBootAnswer(BootCommand command, const std::uint8_t* answer, std::size_t received);

// The bootloader register block (first register 0, 11 registers).
struct BootloaderRegisters {
    std::uint16_t IDREG0 = 0;
    std::uint16_t IDREG1 = 0;
    std::uint32_t IDREG2 = 0;
    std::uint32_t IDREG3 = 0;
    std::uint16_t REVISION = 0;
    std::uint16_t DEVICE_ID = 0;
    std::uint16_t FLASH_SIZE = 0;
    std::uint16_t FLASH_FREE = 0;  // KiB free for the application
    std::uint16_t AppIntegrityFalse = 0;
};

// Decodes the block from the data bytes of a read answer; fields beyond the
// bytes given read as zero.
BootloaderRegisters DecodeBootloaderRegisters(const std::uint8_t* data, std::size_t length);
// "IDREG0 = 0x1234" ... "AppIntegrityFalse = 0x0000": the nine lines.
QStringList BootloaderRegisterLines(const BootloaderRegisters& r);

// The five lines of the application data block (first register 4248, 18
// registers) from the data bytes of a read answer; missing bytes read as zero.
QStringList AppDataLines(const std::uint8_t* data, std::size_t length);
// The compile-date text from the 20 data bytes of registers 8..17 (a blank
// in place of the high byte of register 13, the high byte of register 17
// unused, cut at the first zero byte), in the Windows-1251 code page.
QString CompileDateText(const std::array<std::uint8_t, 20>& bytes);

// "EE 30 01 C4 35 ": each byte as two upper-case hex digits and a blank.
QString HexBytes(const std::uint8_t* bytes, std::size_t length);
// " $EE $30 $01 $C4 $35": each byte as a blank, "$" and two hex digits.
QString DollarBytes(const std::uint8_t* bytes, std::size_t length);
// "$EE$20...": "$" and two hex digits per byte, without blanks.
QString PackedDollarBytes(const std::uint8_t* bytes, std::size_t length);

// The image sent packet by packet: 240-byte packets from AppFlashBase, then a
// last frame with the remaining 0..239 bytes (none when the size is a
// multiple of 240). A packet whose answer is missing or damaged is sent
// again, three tries in all; an accepted packet restores three tries for the
// next one. An exception or a foreign answer ends the loop at once.
class BootWriteLoop {
public:
    static constexpr int kTries = 3;

    explicit BootWriteLoop(std::uint64_t imageSize);

    // The frame to send next: packet `number` of `length` bytes to `flashAddress`;
    // `resend` when it is the same frame again (its bytes are already read).
    struct Packet {
        std::uint64_t number = 0;
        std::uint32_t flashAddress = 0;
        std::size_t length = 0;
        bool resend = false;
    };
    // Nothing when the loop has ended; a loop that ran out of tries ends here.
    std::optional<Packet> Next();

    // What the answer to the last frame meant.
    struct Step {
        BootOutcome outcome = BootOutcome::NoAnswer;
        std::uint8_t exceptionCode = 0;
        std::uint64_t number = 0;        // the packet answered
        std::uint32_t flashAddress = 0;  // where it went
        std::uint8_t bytesWritten = 0;   // byte 2 of an accepted answer
        int progress = -1;               // 0..100 after an accepted packet, else -1
    };
    Step Feed(const std::uint8_t* answer, std::size_t received);

    bool finished() const { return finished_; }
    bool succeeded() const { return succeeded_; }
    std::uint64_t packets() const { return whole_ + 1; }  // frames in all

private:
    std::uint64_t size_;
    std::uint64_t whole_;  // full packets
    std::uint64_t k_ = 0;
    std::uint32_t address_ = AppFlashBase;
    int tries_ = kTries;
    bool resend_ = false;
    bool finished_ = false;
    bool succeeded_ = false;
};

}  // namespace kelvra
