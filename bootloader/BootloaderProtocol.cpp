/*
 * Builds and checks the bootloader's frames and turns their payloads into display text. Each
 * request is address, command byte and arguments with a CRC-16 appended by WithCrc.
 * BootAnswerLength and BootAnswerEnd tell the exchange how long the answer will be, switching to
 * the exception length when the function byte has kExceptionBit set, and CheckBootAnswer
 * classifies what arrived. The decoders read register blocks as big-endian words and treat missing
 * bytes as zero. BootWriteLoop walks the image packet by packet: Next says what to send, and Feed
 * takes the answer and then advances, retries or finishes.
 */
#include "bootloader/BootloaderProtocol.h"

#include <algorithm>

#include "link/Crc16.h"
#include "link/ModbusFrame.h"
#include "registers/Windows1251.h"

namespace kelvra {

namespace {

// Resizes by two to make room for the CRC that AppendCrc16 computes over the first n bytes.
BootFrame WithCrc(BootFrame frame) {
    const std::size_t n = frame.size();
    frame.resize(n + 2);
    AppendCrc16(frame.data(), n);
    return frame;
}

// Upper-case hex, zero-padded to `digits`: Hex(0xA, 2) gives "0A".
QString Hex(std::uint64_t value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// Register r of a block: the big-endian word of data bytes 2r and 2r+1.
std::uint16_t Word(const std::uint8_t* data, std::size_t length, std::size_t r) {
    // Bytes past `length` read as zero: with length 5 and r = 2, hi is data[4] and lo is 0.
    const std::uint8_t hi = 2 * r < length ? data[2 * r] : 0;
    const std::uint8_t lo = 2 * r + 1 < length ? data[2 * r + 1] : 0;
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

// Two registers, the lower-numbered one the low half.
std::uint32_t Long(const std::uint8_t* data, std::size_t length, std::size_t r) {
    // Words 0x1234 at r and 0x0001 at r+1 give 0x00011234.
    return Word(data, length, r) | (std::uint32_t{Word(data, length, r + 1)} << 16);
}

// The CRC of bytes 0..last matches the two bytes after them (sent low byte
// first), and all of those bytes arrived.
bool SpanMatches(const std::uint8_t* answer, std::size_t received, std::size_t last) {
    // last + 3 counts the bytes up to `last` plus the two CRC bytes: last = 2 needs 5 received
    // bytes, and the CRC is checked over those 5.
    return received >= last + 3 && CheckCrc16(answer, last + 3);
}

}  // namespace

// Address, command, 0x01 and the CRC: five bytes.
BootFrame BuildBootInit(std::uint8_t address) {
    return WithCrc({address, static_cast<std::uint8_t>(BootCommand::Init), 0x01});
}

// Start and count are sent big-endian, making an eight-byte frame with the CRC.
BootFrame BuildBootRead(std::uint8_t address, std::uint16_t start, std::uint16_t count) {
    return WithCrc({address, static_cast<std::uint8_t>(BootCommand::Read),
                    static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
                    static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)});
}

BootFrame BuildBootErase(std::uint8_t address, std::uint8_t area) {
    return WithCrc({address, static_cast<std::uint8_t>(BootCommand::Erase), area});
}

BootFrame BuildBootWrite(std::uint8_t address, std::uint32_t flashAddress, const std::uint8_t* data,
                         std::size_t length) {
    // The length travels in one byte, so at most 255 data bytes are sent and any beyond are
    // dropped.
    length = std::min<std::size_t>(length, 255);
    BootFrame frame{address,
                    static_cast<std::uint8_t>(BootCommand::Write),
                    static_cast<std::uint8_t>(flashAddress >> 24),
                    static_cast<std::uint8_t>(flashAddress >> 16),
                    static_cast<std::uint8_t>(flashAddress >> 8),
                    static_cast<std::uint8_t>(flashAddress),
                    static_cast<std::uint8_t>(length)};
    // An empty packet carries no data bytes, only the header and CRC.
    if (length > 0)
        frame.insert(frame.end(), data, data + length);
    return WithCrc(std::move(frame));
}

BootFrame BuildBootRestart(std::uint8_t address) {
    return WithCrc({address, static_cast<std::uint8_t>(BootCommand::Restart), 0x01});
}

// Erase and restart exceptions carry one byte more than the others, matching their six-byte
// answers.
std::size_t BootExceptionLength(BootCommand command) {
    return command == BootCommand::Erase || command == BootCommand::Restart ? 6 : 5;
}

// A read of count 11 expects 5 + 22 = 27 bytes. A request too short to name its command or count
// gives 0.
std::size_t BootAnswerLength(const std::uint8_t* request, std::size_t length) {
    if (length < 2)
        return 0;
    switch (static_cast<BootCommand>(request[1])) {
        case BootCommand::Init:
        case BootCommand::Write:
            return 5;
        case BootCommand::Erase:
        case BootCommand::Restart:
            return 6;
        case BootCommand::Read:
            if (length < 6)
                return 0;
            return 5 + 2 * std::size_t{static_cast<std::uint16_t>((request[4] << 8) | request[5])};
    }
    // An unknown command byte gives 0.
    return 0;
}

std::function<std::size_t(const std::uint8_t*, std::size_t)> BootAnswerEnd(
    const BootFrame& request) {
    const std::size_t answer = BootAnswerLength(request.data(), request.size());
    // With no known length the exchange is told 0 whatever arrives.
    if (answer == 0)
        return [](const std::uint8_t*, std::size_t) { return std::size_t{0}; };
    const std::size_t exception = BootExceptionLength(static_cast<BootCommand>(request[1]));
    return [answer, exception](const std::uint8_t* bytes, std::size_t size) {
        if (size < 2)
            return std::size_t{0};
        // The length is decided from the function byte; until two bytes are in, it stays 0.
        return (bytes[1] & kExceptionBit) ? exception : answer;
    };
}

// Checks in order: nothing received, one byte, the CRC over the expected span, a matching function
// byte, an exception bit, and otherwise an unexpected answer.
BootAnswer CheckBootAnswer(BootCommand command, const std::uint8_t* answer, std::size_t received) {
    if (received == 0)
        return {BootOutcome::NoAnswer, 0};
    if (received < 2)
        return {BootOutcome::CrcError, 0};
    const std::uint8_t function = answer[1];
    const bool exception = (function & kExceptionBit) != 0;
    std::size_t last = 2;  // Init, Write, and the 5-byte exceptions
    switch (command) {
        case BootCommand::Erase:
        case BootCommand::Restart:
            last = 3;
            break;
        case BootCommand::Read:
            if (!exception)
                last = received >= 3 ? std::size_t{answer[2]} + 2 : 2 + 3;
            break;
        case BootCommand::Init:
        case BootCommand::Write:
            break;
    }
    if (!SpanMatches(answer, received, last))
        return {BootOutcome::CrcError, 0};
    if (function == static_cast<std::uint8_t>(command))
        return {BootOutcome::Answer, 0};
    // The exception code is the third byte.
    if (exception)
        return {BootOutcome::Exception, answer[2]};
    return {BootOutcome::Unexpected, 0};
}

// Registers 2–3 and 4–5 form 32-bit values, low word first; a short block leaves later fields
// zero.
BootloaderRegisters DecodeBootloaderRegisters(const std::uint8_t* data, std::size_t length) {
    BootloaderRegisters r;
    r.IDREG0 = Word(data, length, 0);
    r.IDREG1 = Word(data, length, 1);
    r.IDREG2 = Long(data, length, 2);
    r.IDREG3 = Long(data, length, 4);
    r.REVISION = Word(data, length, 6);
    r.DEVICE_ID = Word(data, length, 7);
    r.FLASH_SIZE = Word(data, length, 8);
    r.FLASH_FREE = Word(data, length, 9);
    r.AppIntegrityFalse = Word(data, length, 10);
    return r;
}

QStringList BootloaderRegisterLines(const BootloaderRegisters& r) {
    return {QStringLiteral("IDREG0 = 0x") + Hex(r.IDREG0, 4),
            QStringLiteral("IDREG1 = 0x") + Hex(r.IDREG1, 4),
            QStringLiteral("IDREG2 = 0x") + Hex(r.IDREG2, 8),
            QStringLiteral("IDREG3 = 0x") + Hex(r.IDREG3, 8),
            QStringLiteral("REVISION    = 0x") + Hex(r.REVISION, 4),
            QStringLiteral("DEVICE_ID   = 0x") + Hex(r.DEVICE_ID, 4),
            QStringLiteral("FLASH_SIZE  = 0x") + Hex(r.FLASH_SIZE, 4),
            QStringLiteral("FLASH_FREE = 0x") + Hex(r.FLASH_FREE, 4),
            QStringLiteral("AppIntegrityFalse = 0x") + Hex(r.AppIntegrityFalse, 4)};
}

QString CompileDateText(const std::array<std::uint8_t, 20>& bytes) {
    // Registers 8..17 give 20 bytes, low byte first; the high byte of the
    // sixth register (13) becomes a blank and the very last byte is unused.
    QByteArray text;
    for (std::size_t i = 0; i < 19; ++i) {
        const std::uint8_t c = i == 11 ? 0x20 : bytes[i];
        // A zero byte ends the text early, but index 11 is forced to a blank first, so the text
        // never ends there.
        if (c == 0)
            break;
        text.append(static_cast<char>(c));
    }
    return DecodeWindows1251(text);
}

QStringList AppDataLines(const std::uint8_t* data, std::size_t length) {
    // Size, version, status and compiler are register pairs 0–1, 2–3, 4–5 and 6–7.
    const std::uint32_t size = Long(data, length, 0);
    const std::uint32_t version = Long(data, length, 2);
    const std::uint32_t status = Long(data, length, 4);
    const std::uint32_t compiler = Long(data, length, 6);
    std::array<std::uint8_t, 20> date{};
    // Registers 8 to 17 are unpacked low byte first into the 20 date bytes.
    for (std::size_t r = 0; r < 10; ++r) {
        const std::uint16_t w = Word(data, length, 8 + r);
        date[2 * r] = static_cast<std::uint8_t>(w & 0xFF);
        date[2 * r + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    // The size is taken as signed 32-bit and widened to 64 bits before the offset is added, so the
    // sum cannot wrap.
    const std::int64_t sizeKiB = std::int64_t{static_cast<std::int32_t>(size)} + 304;
    return {
        QStringLiteral("Размер программы = ") + QString::number(sizeKiB) + QStringLiteral("кБ"),
        QStringLiteral("Версия программы = ") + QString::number(static_cast<std::int32_t>(version)),
        QStringLiteral("Регистр статуса программы = 0x") + Hex(status, 8),
        QStringLiteral("Версия компилятора = ") +
            QString::number(static_cast<std::int32_t>(compiler)),
        QStringLiteral("Дата компиляции = ") + CompileDateText(date)};
}

// "EE 30 " form, with a trailing blank after each byte.
QString HexBytes(const std::uint8_t* bytes, std::size_t length) {
    QString text;
    for (std::size_t i = 0; i < length; ++i)
        text += Hex(bytes[i], 2) + QLatin1Char(' ');
    return text;
}

// " $EE $30" form, with a blank before each byte.
QString DollarBytes(const std::uint8_t* bytes, std::size_t length) {
    QString text;
    for (std::size_t i = 0; i < length; ++i)
        text += QStringLiteral(" $") + Hex(bytes[i], 2);
    return text;
}

// "$EE$30" form, with no separators.
QString PackedDollarBytes(const std::uint8_t* bytes, std::size_t length) {
    QString text;
    for (std::size_t i = 0; i < length; ++i)
        text += QLatin1Char('$') + Hex(bytes[i], 2);
    return text;
}

// --- BootWriteLoop ------------------------------------------------------------------------

BootWriteLoop::BootWriteLoop(std::uint64_t imageSize)
    : size_(imageSize), whole_(imageSize / BootPacketSize) {}

// Packets run from 0 to whole_ inclusive, the last one partial or empty: an image of 2.5 packets
// gives full packets 0 and 1 and a half packet 2. Passing the last packet is success; running out
// of tries ends the loop without it.
std::optional<BootWriteLoop::Packet> BootWriteLoop::Next() {
    if (finished_)
        return std::nullopt;
    if (k_ > whole_) {
        finished_ = true;
        succeeded_ = true;
        return std::nullopt;
    }
    if (tries_ == 0) {
        finished_ = true;
        return std::nullopt;
    }
    Packet p;
    p.number = k_;
    p.flashAddress = address_;
    p.length =
        k_ < whole_ ? BootPacketSize : static_cast<std::size_t>(size_ - whole_ * BootPacketSize);
    // Tells the caller to send the previous frame again instead of reading new data.
    p.resend = resend_;
    return p;
}

// Reports the packet just answered, then moves the loop on according to the outcome.
BootWriteLoop::Step BootWriteLoop::Feed(const std::uint8_t* answer, std::size_t received) {
    Step s;
    s.number = k_;
    s.flashAddress = address_;
    const BootAnswer a = CheckBootAnswer(BootCommand::Write, answer, received);
    s.outcome = a.outcome;
    s.exceptionCode = a.exceptionCode;
    switch (a.outcome) {
        case BootOutcome::Answer:
            // The byte count the unit reports for the packet.
            s.bytesWritten = answer[2];
            // An image shorter than one packet has no whole packets to divide
            // by; its only frame is the last one, so it shows 100.
            s.progress = whole_ == 0
                             ? 100
                             : static_cast<int>(std::min<std::uint64_t>(k_ * 100 / whole_, 100));
            // The next packet's address moves on by a full packet; only the last packet can be
            // shorter, and nothing follows it.
            address_ += BootPacketSize;
            // Each packet gets a fresh set of tries.
            tries_ = kTries;
            resend_ = false;
            ++k_;
            break;
        case BootOutcome::Exception:
        case BootOutcome::Unexpected:
            // Ends the loop with succeeded_ still false.
            finished_ = true;
            break;
        case BootOutcome::NoAnswer:
        case BootOutcome::CrcError:
            // A silent or damaged answer uses up one try and marks the same packet for resending.
            --tries_;
            resend_ = true;
            break;
    }
    return s;
}

}  // namespace kelvra
