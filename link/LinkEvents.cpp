/*
 * Formats the link's error rate, keeps the diagnostic counters and watches the line for Modbus
 * frames the host did not ask for. NoteRequest packs the last request's address, function and
 * expected answer length into one word. NoteUnasked uses that word to tell a late answer to our
 * request from another master's frames. It announces a shared line once those frames reach
 * kForeignFramesToSay.
 */
#include "link/LinkEvents.h"

#include <algorithm>

#include "link/Crc16.h"
#include "registers/FormatGeneral.h"

namespace kelvra {

QString ErrorPercentText(std::uint32_t ok, std::uint32_t crcErrors, std::uint32_t noAnswers,
                         QChar decimalSeparator) {
    // With no good answer yet, the rate is shown as 100.
    if (ok == 0)
        return QStringLiteral("100");
    // Failures are measured against good answers, not against all requests: 200 ok, 3 CRC errors
    // and 1 missing answer give 2, and the value can exceed 100.
    const float percent =
        static_cast<float>((static_cast<double>(crcErrors) + noAnswers) / ok * 100.0);
    return FormatGeneral(percent, 4, decimalSeparator);
}

void LinkReporter::Count(Counter which) {
    // Outside diagnostic mode nothing is counted or reported.
    if (!diagnostic_)
        return;
    switch (which) {
        case Counter::Ok:
            ++counters_.ok;
            break;
        case Counter::CrcError:
            ++counters_.crcErrors;
            break;
        case Counter::NoAnswer:
            ++counters_.noAnswers;
            break;
    }
    events_.CountersChanged(counters_.ok, counters_.crcErrors, counters_.noAnswers);
}

void LinkReporter::ShowErrorPercent() {
    events_.ErrorPercentChanged(
        ErrorPercentText(counters_.ok, counters_.crcErrors, counters_.noAnswers, separator_));
}

QString LinkReporter::LineSharedText() {
    return QStringLiteral(
        "На линии кадры Modbus без наших запросов: возможно, преобразователь использует другая "
        "программа");
}

void LinkReporter::NoteRequest(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) {
        lastRequest_ = 0;
        return;
    }
    std::uint32_t answer = 0;
    const std::uint8_t function = bytes[1];
    // A read of 10 registers (count in bytes 4 and 5) expects 5 + 20 = 25 bytes and a single or
    // multiple write expects 8. Any other function expects 0, which NoteUnasked matches against an
    // answer of any length.
    if ((function == 3 || function == 4) && size >= 6)
        answer = 5 + 2 * ((std::uint32_t{bytes[4]} << 8) | bytes[5]);
    else if (function == 6 || function == 16)
        answer = 8;
    // Address in bits 24..31, function in 16..23, expected length in the low bits; 0 means no
    // request is known.
    lastRequest_ = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{function} << 16) | answer;
}

void LinkReporter::NoteUnasked(const QByteArray& bytes) {
    // Another master's traffic comes as whole frames; line noise and the
    // tail of a refused answer hardly ever carry a good CRC. A scan of the
    // first bytes is enough to tell.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    // At most the first 512 bytes are scanned.
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), 512);
    const std::uint32_t last = lastRequest_;
    const std::uint8_t ourAddress = static_cast<std::uint8_t>(last >> 24);
    const std::uint8_t ourFunction = static_cast<std::uint8_t>(last >> 16);
    const std::size_t ourAnswer = last & 0xFFFF;
    std::size_t at = 0;
    // Looks for the shortest run of at least 4 bytes from `at` whose CRC checks; if none ends
    // within the scanned bytes, the rest goes unexamined.
    while (at + 4 <= size) {
        std::size_t length = 4;
        while (at + length <= size && !CheckCrc16(data + at, length))
            ++length;
        if (at + length > size)
            break;
        const std::uint8_t* frame = data + at;
        // A late answer to our own last request (or its exception) is ours.
        const bool ours =
            last != 0 && frame[0] == ourAddress &&
            ((frame[1] == ourFunction && (ourAnswer == 0 || length == ourAnswer)) ||
             (frame[1] == (ourFunction | 0x80) && length == 5));
        // The notice goes out once, on the frame that brings the count exactly to
        // kForeignFramesToSay; later foreign frames are counted without another notice.
        if (!ours && foreignFrames_.fetch_add(1) + 1 == kForeignFramesToSay) {
            Trace({LineSharedText()});
            events_.LineShared(LineSharedText());
        }
        at += length;
    }
}

}  // namespace kelvra
