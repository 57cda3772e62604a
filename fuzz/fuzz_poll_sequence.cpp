// The monitoring poll fed arbitrary answers and silences. The register images
// may only ever change by an accepted block: after every answer they must
// equal the images before it, with the block's words stored when (and only
// when) the answer validates for the block that was asked for.
//
// Input: a first byte of options (bit 0 settings, bit 1 journal, bit 2 data-
// log errors), then events: a byte whose low bit says silence (1) or answer
// (0), for an answer a length byte and that many bytes (the length is taken
// as 0..511, so answers longer than the 255-byte buffer occur too).

#include "fuzz/FuzzInput.h"
#include "link/PollSequence.h"

using namespace kelvra;

namespace {

class QuietEvents : public LinkEvents {
public:
    void StatusText(int, const QString&) override {}
    void TraceLines(const QStringList&) override {}
    void CountersChanged(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ErrorPercentChanged(const QString&) override {}
    void DataLogError(const QDateTime&, const QString&) override { ++dataLogLines; }
    int dataLogLines = 0;
};

bool SameImages(const RegisterImages::Snapshot& a, const RegisterImages::Snapshot& b) {
    return a.monitor == b.monitor && a.rs == b.rs && a.charge == b.charge && a.alarm == b.alarm &&
           a.journal == b.journal;
}

void StoreInto(RegisterImages::Snapshot& s, RegisterImages::Area area, std::size_t first,
               const std::vector<std::uint16_t>& words) {
    RegisterImages shadow;
    shadow.Edit([&](RegisterImages::Snapshot& image) {
        image = s;
        return 0;
    });
    shadow.Store(area, first, words);
    s = shadow.Take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t flags = in.Byte();
    RegisterImages images;
    PollOptions options;
    options.readSettings = flags & 1;
    options.readJournal = flags & 2;
    options.logErrors = flags & 4;
    QuietEvents events;
    LinkCounters counters;
    LinkReporter reporter(events, counters, true, QLatin1Char(','));
    PollSequence sequence(images, options, reporter);
    sequence.StartCycle();
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(0);
    int silences = 0, crcErrors = 0;
    for (int events_left = 400; !in.empty() && events_left > 0; --events_left) {
        const std::uint8_t kind = in.Byte();
        if (kind & 1) {
            sequence.OnSilence(stamp);
            ++silences;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(in.Byte()) * ((kind & 2) ? 2 : 1);
        std::vector<std::uint8_t> answer = in.Bytes(length);
        const PollSequence::Block asked = sequence.current();
        RegisterImages::Snapshot expected = images.Take();
        const std::size_t looked = std::min(answer.size(), kMaxAnswerBytes);
        const ReadAnswer r = ValidateReadAnswer(answer.data(), looked, asked.count);
        if (r.outcome == ReadAnswerOutcome::Accepted)
            StoreInto(expected, asked.area, asked.firstWord, r.words);
        crcErrors += r.outcome == ReadAnswerOutcome::CrcError;
        const PollSequence::StepResult step =
            sequence.OnAnswer(answer.data(), answer.size(), 0, stamp);
        KELVRA_FUZZ_CHECK(SameImages(images.Take(), expected));
        KELVRA_FUZZ_CHECK(step.cycleEnded == step.next.empty());
        if (step.cycleEnded)
            sequence.StartCycle();
    }
    // Every fault the poll saw went to the data log when asked, none otherwise.
    KELVRA_FUZZ_CHECK(events.dataLogLines == (options.logErrors ? silences + crcErrors : 0));
    return 0;
}
