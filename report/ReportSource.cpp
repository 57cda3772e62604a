/*
 * Tracks, for a service report, which settings tables and journal blocks have been read and why
 * any are missing. SectionWatch sits between the link and the poll sequence: it notes a reason
 * under a mutex for every refused answer or silence, keyed by the area being asked at the time. At
 * each good cycle, ReportRecorder copies the images, recomputes each asked section's read flag
 * from the sequence's word ages, takes the reason from the watch, and adds the cycle to the trend.
 */
#include "report/ReportSource.h"

#include "link/ExceptionTexts.h"

namespace kelvra {

namespace {

using Area = RegisterImages::Area;

constexpr std::size_t kReportJournalWords = 3072;
// Checking the first word of each block covers words 0, 125, …, 3000: 25 blocks, the last one
// short.
constexpr std::size_t kReportJournalBlock = 125;  // the poll reads the journal 125 words at a time

// The monitoring area, and any other area, maps to the extra last slot of the reasons array.
std::size_t IndexOfArea(Area area) {
    switch (area) {
        case Area::RsSettings:
            return static_cast<std::size_t>(ReportSection::Rs);
        case Area::ChargeSettings:
            return static_cast<std::size_t>(ReportSection::Charge);
        case Area::AlarmSettings:
            return static_cast<std::size_t>(ReportSection::Alarm);
        case Area::Journal:
            return static_cast<std::size_t>(ReportSection::Journal);
        default:
            return kReportSections;
    }
}

Area AreaOf(ReportSection section) {
    switch (section) {
        case ReportSection::Rs:
            return Area::RsSettings;
        case ReportSection::Charge:
            return Area::ChargeSettings;
        case ReportSection::Alarm:
            return Area::AlarmSettings;
        case ReportSection::Journal:
            // The journal falls through to the shared return after the switch.
            break;
    }
    return Area::Journal;
}

QString OutcomeReason(ReadAnswerOutcome outcome, const std::uint8_t* answer, std::size_t count) {
    switch (outcome) {
        case ReadAnswerOutcome::Accepted:
            return QString();
        case ReadAnswerOutcome::Exception:
            return QStringLiteral("ответ с ошибкой: ") +
                   (count >= 3 ? ExceptionText(answer[2]) : QString());
        case ReadAnswerOutcome::CrcError:
            return QStringLiteral("ошибка CRC ответа");
        case ReadAnswerOutcome::TooLong:
        case ReadAnswerOutcome::Short:
            return QStringLiteral("неверная длина ответа");
        case ReadAnswerOutcome::OtherAddress:
            return QStringLiteral("ответ другого модуля");
    }
    return QString();
}

}  // namespace

bool ReportSource::Complete() const {
    for (const SectionState& s : sections)
        if (s.asked && !s.read)
            return false;
    return true;
}

PollStep SectionWatch::OnAnswer(const std::uint8_t* answer, std::size_t count,
                                std::uint32_t bytesReceived, const QDateTime& stamp) {
    // The area is taken before the answer is handed on, because handling it may move the sequence
    // to its next request.
    const Area area = sequence_.current().area;
    PollStep step = sequence_.OnAnswer(answer, count, bytesReceived, stamp);
    if (step.outcome != ReadAnswerOutcome::Accepted) {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_[IndexOfArea(area)] = OutcomeReason(step.outcome, answer, count);
    }
    return step;
}

ModbusFrame SectionWatch::OnSilence(const QDateTime& stamp) {
    // The area is taken first here too; OnSilence may move the sequence on.
    const Area area = sequence_.current().area;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reasons_[IndexOfArea(area)] = QStringLiteral("нет ответа");
    }
    return sequence_.OnSilence(stamp);
}

QString SectionWatch::Reason(ReportSection section) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const QString& own = reasons_[static_cast<std::size_t>(section)];
    if (!own.isEmpty())
        return own;
    // Never refused itself: the cycles ended before its blocks were asked.
    const QString& monitor = reasons_[kReportSections];
    return monitor.isEmpty() ? QString()
                             : QStringLiteral("опрос прерывался раньше (%1)").arg(monitor);
}

bool SectionEverRead(const PollSequence& sequence, ReportSection section) {
    const Area area = AreaOf(section);
    // A settings table counts as read once its first word has been taken.
    if (area != Area::Journal)
        return sequence.AgeOf(area, 0) != WordAge::NeverRead;
    for (std::size_t word = 0; word < kReportJournalWords; word += kReportJournalBlock)
        if (sequence.AgeOf(area, word) == WordAge::NeverRead)
            return false;
    return true;
}

void ReportRecorder::AtGoodCycle(const RegisterImages::Snapshot& images, const QDateTime& when,
                                 const PollSequence& sequence, bool settingsAsked,
                                 bool journalAsked, const SectionWatch* watch) {
    source_.images = images;
    source_.dataTime = when;
    for (int i = 0; i < kReportSections; ++i) {
        const auto section = static_cast<ReportSection>(i);
        SectionState& state = source_.section(section);
        // Asked is sticky: a section asked for once stays asked, even after the poll stops reading
        // it.
        state.asked =
            state.asked || (section == ReportSection::Journal ? journalAsked : settingsAsked);
        if (!state.asked)
            continue;
        state.read = SectionEverRead(sequence, section);
        // The reason is cleared every cycle, so a section that has since been read loses an old
        // failure.
        state.reason.clear();
        if (!state.read) {
            state.reason = watch ? watch->Reason(section) : QString();
            if (state.reason.isEmpty())
                state.reason = QStringLiteral("блоки не приняты (нет ответа или ответ с ошибкой)");
        }
    }
    trend_.Add(when, images.monitor);
}

ReportSource ReportRecorder::Source() const {
    ReportSource source = source_;
    // The trend is copied in only when the source is taken, not at each cycle.
    source.trend = trend_.samples();
    return source;
}

}  // namespace kelvra
