// The record of the line's decoder fed arbitrary bytes as each kind of entry.
// Input: a kind byte, then the entry's bytes.
//
// Invariants: decoding never reads beyond the bytes given; every entry gets a
// meaning and a result; a good frame's result is never an error unless the
// kind says so (bytes nobody asked for, a missing answer); the saved line has
// the seven fields.

#include <cstdlib>

#include "fuzz/FuzzInput.h"
#include "link/TrafficRecord.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto kind = static_cast<TrafficKind>(in.Byte() % 4);
    const std::vector<std::uint8_t> bytes = in.Bytes(600);

    // An exact-size copy, so reading one byte past the end is caught.
    std::uint8_t* copy = bytes.empty() ? nullptr : static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (copy)
        std::copy(bytes.begin(), bytes.end(), copy);
    const TrafficMeaning meaning = DecodeTraffic(kind, copy, bytes.size());
    std::free(copy);

    if (TrafficResultText(meaning.result).isEmpty())
        std::abort();
    if (kind == TrafficKind::Unasked && meaning.result != TrafficResult::Unasked)
        std::abort();
    if (kind == TrafficKind::NoAnswer && meaning.result != TrafficResult::NoAnswer)
        std::abort();

    TrafficEntry entry;
    entry.kind = kind;
    entry.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
    if (TrafficFields(entry).size() != TrafficHeadings().size())
        std::abort();
    return 0;
}
