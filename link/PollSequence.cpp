/*
 * Drives one unit's monitoring poll as a request-and-answer state machine with no I/O. StartCycle
 * resets the cycle and builds the first read. Each OnAnswer validates the answer against the
 * current block, stores accepted words in the register images and reports the outcome through the
 * reporter; Advance then picks the next block or ends the cycle, and OnSilence ends it at once.
 * Per-block outcomes are gathered in ages_ under a mutex and copied to acceptedLast only when a
 * cycle ends, so AgeOf readers on another thread see the last finished cycle rather than one half
 * done.
 */
#include "link/PollSequence.h"

#include <algorithm>

#include "link/ExceptionTexts.h"
#include "registers/SettingsTables.h"

namespace kelvra {

namespace {

using Area = RegisterImages::Area;

// The journal spans 0x7400 up to 0x8000, 3072 registers: 24 full blocks of 125 and a last block of
// 72.
constexpr std::uint16_t kJournalStart = 0x7400;
constexpr std::uint16_t kJournalBlock = 125;
// A full block starting above this would run past kJournalEnd.
constexpr std::uint16_t kLastFullJournalStart = 0x7F83;  // 0x7F83 + 125 = 0x8000
constexpr std::uint32_t kJournalEnd = 0x8000;
constexpr int kMonitorBlocks = 6;  // 0..649 in blocks 1..6

// Maps a step to its block: start register, count, image area and first word in that area's image.
// Monitoring words sit at their register numbers, while settings and journal images start at word
// 0. Any step past 9 gives the first journal block.
PollSequence::Block BlockOfStep(int step) {
    switch (step) {
        case 1:
            return {1, 0, 50, Area::Monitor, 0};
        case 2:
            return {2, 50, 125, Area::Monitor, 50};
        case 3:
            return {3, 175, 125, Area::Monitor, 175};
        case 4:
            return {4, 300, 125, Area::Monitor, 300};
        case 5:
            return {5, 425, 125, Area::Monitor, 425};
        case 6:
            return {6, 550, 100, Area::Monitor, 550};
        case 7:
            return {7, settings::RsStart, settings::RsCount, Area::RsSettings, 0};
        case 8:
            return {8, settings::ChargeStart, settings::ChargeCount, Area::ChargeSettings, 0};
        case 9:
            return {9, settings::AlarmStart, settings::AlarmCount, Area::AlarmSettings, 0};
        default:
            return {10, kJournalStart, kJournalBlock, Area::Journal, 0};
    }
}

// The register start and count of a block, appended to each trace line.
QString Where(const PollSequence::Block& b) {
    return QStringLiteral(" Адрес=%1 Кол-во=%2").arg(b.start).arg(b.count);
}

}  // namespace

PollSequence::PollSequence(RegisterImages& images, PollOptions& options, LinkReporter& reporter)
    : images_(images), options_(options), reporter_(reporter), block_(BlockOfStep(1)) {}

// Clearing acceptedInCycle makes blocks this cycle never reaches count as not accepted once the
// ages are published.
ModbusFrame PollSequence::StartCycle() {
    block_ = BlockOfStep(1);
    blocks_ = accepted_ = monitorAccepted_ = 0;
    monitorGood_ = false;
    allAccepted_ = false;
    {
        std::lock_guard<std::mutex> lock(agesMutex_);
        for (BlockAge& b : ages_)
            b.acceptedInCycle = false;
    }
    return Send();
}

// Blocks are matched by area and first word, and a block asked for the first time is appended.
// ages_ thus holds one entry per block of the schedule ever reached.
void PollSequence::NoteBlock(bool accepted) {
    std::lock_guard<std::mutex> lock(agesMutex_);
    auto it = std::find_if(ages_.begin(), ages_.end(), [&](const BlockAge& b) {
        return b.area == block_.area && b.firstWord == block_.firstWord;
    });
    if (it == ages_.end())
        it = ages_.insert(ages_.end(), BlockAge{block_.area, block_.firstWord, block_.count});
    it->acceptedInCycle = accepted;
    it->everAccepted = it->everAccepted || accepted;
}

void PollSequence::PublishAges() {
    std::lock_guard<std::mutex> lock(agesMutex_);
    for (BlockAge& b : ages_)
        b.acceptedLast = b.acceptedInCycle;
}

// The first block holding the word decides; a word no block covers is NeverRead.
WordAge PollSequence::AgeOf(RegisterImages::Area area, std::size_t word) const {
    std::lock_guard<std::mutex> lock(agesMutex_);
    for (const BlockAge& b : ages_)
        if (b.area == area && word >= b.firstWord && word < b.firstWord + b.count)
            return !b.everAccepted  ? WordAge::NeverRead
                   : b.acceptedLast ? WordAge::ThisCycle
                                    : WordAge::Older;
    return WordAge::NeverRead;
}

ModbusFrame PollSequence::Send() {
    // Only the low byte goes out, so 238 gives 0xEE; it is kept to check the answer's address
    // against.
    const auto address = static_cast<std::uint8_t>(options_.address.load() & 0xFF);
    askedAddress_ = address;
    return BuildReadRequest(address, block_.start, block_.count);
}

PollSequence::StepResult PollSequence::OnAnswer(const std::uint8_t* answer, std::size_t count,
                                                std::uint32_t bytesReceived,
                                                const QDateTime& stamp) {
    StepResult result;
    const ReadAnswerOutcome outcome = Receive(answer, count, stamp);
    result.outcome = outcome;
    // TooLong, Short, CrcError and OtherAddress are refused.
    result.refused =
        outcome != ReadAnswerOutcome::Accepted && outcome != ReadAnswerOutcome::Exception;
    if (Advance()) {
        result.next = Send();
    } else {
        // Resetting to block 1 keeps current() at the first block between cycles.
        block_ = BlockOfStep(1);
        result.cycleEnded = true;
        // The totals are decided only here, so both flags stay false from StartCycle until a cycle
        // ends by its last answer.
        allAccepted_ = accepted_ == blocks_;
        monitorGood_ = monitorAccepted_ == kMonitorBlocks;
        PublishAges();
    }
    reporter_.Status(2, QStringLiteral("Всего принято %1 байт").arg(bytesReceived));
    return result;
}

bool PollSequence::Advance() {
    switch (block_.step) {
        case 6:
            if (options_.readSettings) {
                block_ = BlockOfStep(7);
                return true;
            }
            if (options_.readJournal) {
                block_ = BlockOfStep(10);
                return true;
            }
            return false;
        case 9:
            if (options_.readJournal) {
                block_ = BlockOfStep(10);
                return true;
            }
            return false;
        case 10:
            // Journal words follow on in the Journal image: the second block reads from 0x747D
            // into words 125..249.
            block_.start = static_cast<std::uint16_t>(block_.start + kJournalBlock);
            block_.firstWord += kJournalBlock;
            // After 24 full blocks the start is 0x7FB8, past 0x7F83, so step 11 reads the
            // remaining 0x8000 - 0x7FB8 = 72 registers.
            if (block_.start > kLastFullJournalStart) {
                block_.step = 11;
                block_.count = static_cast<std::uint16_t>(kJournalEnd - block_.start);
            }
            return true;
        case 11:
            return false;
        default:
            block_ = BlockOfStep(block_.step + 1);
            return true;
    }
}

ReadAnswerOutcome PollSequence::Receive(const std::uint8_t* answer, std::size_t count,
                                        const QDateTime& stamp) {
    // At most the 255 bytes of the receive buffer are validated; any beyond are not looked at.
    const std::size_t looked = count < kMaxAnswerBytes ? count : kMaxAnswerBytes;
    ReadAnswer r = ValidateReadAnswer(answer, looked, block_.count);
    // ValidateReadAnswer does not compare the address, so a usable answer naming another unit
    // becomes OtherAddress here, before any words are stored.
    if ((r.outcome == ReadAnswerOutcome::Accepted || r.outcome == ReadAnswerOutcome::Exception) &&
        answer[0] != askedAddress_)
        r.outcome = ReadAnswerOutcome::OtherAddress;
    const QString where = Where(block_);
    // Every answer taken counts in blocks_, so allAccepted_ needs accepted_ to reach the same
    // number.
    ++blocks_;
    NoteBlock(r.outcome == ReadAnswerOutcome::Accepted);
    switch (r.outcome) {
        case ReadAnswerOutcome::Accepted:
            images_.Store(block_.area, block_.firstWord, r.words);
            ++accepted_;
            if (block_.area == Area::Monitor)
                ++monitorAccepted_;
            reporter_.Status(1, QStringLiteral("Ответ принят корректно"));
            reporter_.Trace({QStringLiteral(" "), QStringLiteral("Ответ получен.") + where});
            reporter_.Count(LinkReporter::Counter::Ok);
            reporter_.ShowErrorPercent();
            break;
        case ReadAnswerOutcome::Exception: {
            reporter_.Status(1,
                             QStringLiteral("Ответ с ошибкой: ") + ExceptionText(r.exceptionCode));
            reporter_.Trace({QStringLiteral(" "), ExceptionDescription(r.exceptionCode) + where});
            // The unit did answer, so the link counts an exception as OK, though the block is not
            // accepted and nothing is stored.
            reporter_.Count(LinkReporter::Counter::Ok);
            break;
        }
        case ReadAnswerOutcome::TooLong:
            reporter_.Trace({QStringLiteral(" "),
                             QStringLiteral("Данные полученные не влазят в массив.") + where});
            Refused(QStringLiteral("Неверная длина ответа"));
            break;
        case ReadAnswerOutcome::Short:
            reporter_.Trace({QStringLiteral(" "),
                             QStringLiteral("Получено меньше данных, чем запрошено.") + where});
            Refused(QStringLiteral("Неверная длина ответа"));
            break;
        case ReadAnswerOutcome::OtherAddress:
            reporter_.Trace(
                {QStringLiteral(" "),
                 QStringLiteral("Ответ другого устройства: адрес %1.").arg(answer[0]) + where});
            Refused(QStringLiteral("Ответ другого модуля"));
            break;
        case ReadAnswerOutcome::CrcError:
            reporter_.Status(1, QStringLiteral("Ошибка CRC ответа!"));
            reporter_.Trace({QStringLiteral(" "), QStringLiteral("Ошибка CRC ответа!") + where,
                             QStringLiteral("rxcnt=%1 ByteRx=%2 crc=%3 crcRx=%4")
                                 .arg(looked)
                                 .arg(r.statedByteCount)
                                 .arg(r.computedCrc)
                                 .arg(r.receivedCrc)});
            reporter_.Count(LinkReporter::Counter::CrcError);
            reporter_.ShowErrorPercent();
            if (options_.logErrors)
                reporter_.events().DataLogError(stamp, QStringLiteral(" Ошибка CRC ответа"));
            break;
    }
    return r.outcome;
}

void PollSequence::Refused(const QString& status) {
    // An answer that came but could not be used counts with the CRC errors,
    // the counter of answers the link had to throw away.
    reporter_.Status(1, status);
    reporter_.Count(LinkReporter::Counter::CrcError);
    reporter_.ShowErrorPercent();
}

// Silence ends the cycle at once: the flags go false, and the ages publish the blocks accepted
// before the silent one. block_ is left where it was until StartCycle resets it.
ModbusFrame PollSequence::OnSilence(const QDateTime& stamp) {
    monitorGood_ = false;
    allAccepted_ = false;
    PublishAges();
    // Only the outcomes of a received answer are set off by a blank line.
    reporter_.Trace({QStringLiteral("Нет ответа!") + Where(block_)});
    reporter_.Count(LinkReporter::Counter::NoAnswer);
    reporter_.Status(1, QStringLiteral("Нет ответа!"));
    if (options_.logErrors)
        reporter_.events().DataLogError(stamp, QStringLiteral(" Нет ответа"));
    // The empty frame tells the driver the cycle is over.
    return {};
}

}  // namespace kelvra
