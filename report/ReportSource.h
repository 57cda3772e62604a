#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <mutex>

#include "link/PollSequence.h"
#include "link/RegisterImages.h"
#include "report/ReportTrend.h"

namespace kelvra {

// The parts of a report that are read from the unit on their own, beside
// the monitoring area: the three settings tables and the journal.
enum class ReportSection { Rs, Charge, Alarm, Journal };
constexpr int kReportSections = 4;

// Whether a section was asked for, whether every block of it has been read,
// and, when not, why (in the words of the report: "нет ответа", ...).
struct SectionState {
    bool asked = false;
    bool read = false;
    QString reason;
};

// What a service report is made of: the register images of the last good
// cycle, when it ended, the state of each section that is read on its own,
// and the trend of the polling run.
struct ReportSource {
    RegisterImages::Snapshot images;
    QDateTime dataTime;  // invalid while no cycle has been good
    std::array<SectionState, kReportSections> sections{};
    std::vector<TrendSample> trend;

    const SectionState& section(ReportSection s) const {
        return sections[static_cast<std::size_t>(s)];
    }
    SectionState& section(ReportSection s) { return sections[static_cast<std::size_t>(s)]; }
    // Every section that was asked for has been read.
    bool Complete() const;
};

// The poll sequence of a report as the link drives it: every request and
// answer goes through to the sequence, and the last reason a block of a
// section was not taken is kept, so that the report can say why the section
// is missing. The link's thread writes the reasons, the report's reads them.
class SectionWatch : public LinkPoll {
public:
    explicit SectionWatch(PollSequence& sequence) : sequence_(sequence) {}
    ModbusFrame StartCycle() override { return sequence_.StartCycle(); }
    PollStep OnAnswer(const std::uint8_t* answer, std::size_t count, std::uint32_t bytesReceived,
                      const QDateTime& stamp) override;
    ModbusFrame OnSilence(const QDateTime& stamp) override;
    // Why the section's last block that failed was not taken; empty when
    // none failed.
    QString Reason(ReportSection section) const;

private:
    PollSequence& sequence_;
    mutable std::mutex mutex_;
    std::array<QString, kReportSections + 1> reasons_;  // the sections, then the monitoring area
};

// Collects a report's source while the unit is polled: the window's run and
// the command-line tool's report command feed it every good cycle. A
// section counts as read once every one of its blocks has been taken (in
// this cycle or an earlier one); the images keep it after that, as the
// window's grids do. A section that fails does not take the others with it.
class ReportRecorder {
public:
    // A new polling run: its trend starts empty; the last values stay.
    void StartRun() { trend_.Clear(); }
    // `settingsAsked`, `journalAsked`: the poll reads them ("Читать
    // настройки", "Читать журнал"). `watch`, when there is one, tells why a
    // section failed.
    void AtGoodCycle(const RegisterImages::Snapshot& images, const QDateTime& when,
                     const PollSequence& sequence, bool settingsAsked, bool journalAsked,
                     const SectionWatch* watch = nullptr);
    bool HasGoodCycle() const { return source_.dataTime.isValid(); }
    // The source as it stands, with the run's trend.
    ReportSource Source() const;

private:
    ReportSource source_;
    ReportTrend trend_;
};

// Whether every block of a section has been taken at least once.
bool SectionEverRead(const PollSequence& sequence, ReportSection section);

}  // namespace kelvra
