// Read and write answer validation with any bytes and any requested count.
// Input: the requested count (one byte), then the answer as received.

#include "fuzz/FuzzInput.h"
#include "link/Crc16.h"
#include "link/ModbusFrame.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint16_t requested = in.Byte();
    // An exactly sized heap copy, so that reading one byte past what arrived
    // is caught by AddressSanitizer.
    const std::vector<std::uint8_t> answer = in.Rest();
    std::vector<std::uint8_t> exact(answer);
    const ReadAnswer r = ValidateReadAnswer(exact.data(), exact.size(), requested);
    if (r.outcome == ReadAnswerOutcome::Accepted) {
        // Exactly the requested words, from a frame whose CRC is good and
        // that lies wholly within what arrived.
        KELVRA_FUZZ_CHECK(r.words.size() == requested);
        KELVRA_FUZZ_CHECK(exact.size() >= 5u + 2u * requested);
        const std::size_t stated = 3u + exact[2];
        KELVRA_FUZZ_CHECK(stated + 2 <= exact.size());
        for (std::size_t i = 0; i < requested; ++i)
            KELVRA_FUZZ_CHECK(r.words[i] == (exact[3 + 2 * i] << 8 | exact[4 + 2 * i]));
    } else {
        KELVRA_FUZZ_CHECK(r.words.empty());
    }
    if (r.outcome == ReadAnswerOutcome::Exception)
        KELVRA_FUZZ_CHECK(exact.size() >= 5 && (exact[1] & kExceptionBit));

    const WriteAnswer w = ValidateWriteAnswer(exact.data(), exact.size());
    if (exact.empty())
        KELVRA_FUZZ_CHECK(w.outcome == WriteAnswerOutcome::NoAnswer);
    if (w.outcome == WriteAnswerOutcome::Accepted)
        KELVRA_FUZZ_CHECK(exact.size() >= 5 && exact[1] == kFunctionWriteMultiple);
    return 0;
}
