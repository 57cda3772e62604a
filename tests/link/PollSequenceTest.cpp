// The poll cycle as a state machine, fed with answers directly: the answers
// come from the simulated unit's handle(), with no port and no waiting.

#include "link/PollSequence.h"

#include "link/Crc16.h"

#include <gtest/gtest.h>

#include "sim/SimulatedUnit.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using sim::SimulatedUnit;
using Request = std::pair<int, int>;  // first register, count

// Members are built in declaration order, so the images, options and reporter exist before the
// sequence that binds to them; tests change options between calls and the sequence sees the
// change.
struct PollFixture : ::testing::Test {
    RegisterImages images;
    PollOptions options;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    PollSequence sequence{images, options, reporter};
    // The unit's config is filled in an immediately called lambda, because UnitConfig is set field
    // by field and the member needs a single initializer.
    SimulatedUnit unit{[] {
        sim::UnitConfig c;
        c.journalFill = 900;
        return c;
    }()};
    std::vector<Request> requests;
    // Running total of answer bytes, passed to OnAnswer and later checked against the "received
    // bytes" panel text.
    std::uint32_t bytes = 0;
    // A fixed time stamp keeps every logged line the same from run to run.
    const QDateTime stamp = QDateTime(QDate(2026, 12, 11), QTime(9, 5, 3));

    // Frozen registers stay equal to the words the answers carried, so the images can be compared
    // with the unit afterwards.
    void SetUp() override { unit.Freeze(true); }

    // Answers `frame` through the unit and feeds the answer to the sequence.
    PollSequence::StepResult Feed(const ModbusFrame& frame) {
        // Bytes 2–3 and 4–5 of the request are the big-endian first register and count, e.g. 0x00
        // 0x32 0x00 0x7D gives {50, 125}.
        requests.push_back({frame[2] << 8 | frame[3], frame[4] << 8 | frame[5]});
        // bytes() joins the reply's pieces into one frame, and a zero delay means no waiting.
        const sim::Bytes answer = unit.handle(frame, std::chrono::milliseconds{0}).bytes();
        bytes += static_cast<std::uint32_t>(answer.size());
        return sequence.OnAnswer(answer.data(), answer.size(), bytes, stamp);
    }

    // Runs one whole cycle; returns the number of requests.
    int Cycle() {
        requests.clear();
        ModbusFrame next = sequence.StartCycle();
        // The guard stops a sequence that never ends its cycle; the longest expected cycle has 34
        // requests.
        for (int guard = 0; guard < 100; ++guard) {
            const PollSequence::StepResult r = Feed(next);
            if (r.cycleEnded)
                return static_cast<int>(requests.size());
            next = r.next;
        }
        ADD_FAILURE() << "the cycle did not end";
        return -1;
    }
};

// The monitoring area is 650 registers in six blocks (50, four of 125, then 100). The journal is
// 24 blocks of 125 from 0x7400, which reach 0x7400 + 3000 = 0x7FB8, then 72 more registers that
// end at 0x8000.
std::vector<Request> Expected(bool settings, bool journal) {
    std::vector<Request> r = {{0, 50}, {50, 125}, {175, 125}, {300, 125}, {425, 125}, {550, 100}};
    if (settings)
        r.insert(r.end(), {{0x6800, 6}, {0x6C00, 48}, {0x7000, 49}});
    if (journal) {
        for (int k = 0; k < 24; ++k)
            r.push_back({0x7400 + 125 * k, 125});
        r.push_back({0x7FB8, 72});
    }
    return r;
}

TEST_F(PollFixture, CyclesOf6_9_31_34BlocksFillTheImages) {
    struct Case {
        bool settings, journal;
        int blocks;
    };
    // All four cycles run on the same fixture, so after the loop the images hold every area that
    // any of the cycles read.
    for (const Case c : {Case{false, false, 6}, Case{true, false, 9}, Case{false, true, 31},
                         Case{true, true, 34}}) {
        SCOPED_TRACE(c.blocks);
        options.readSettings = c.settings;
        options.readJournal = c.journal;
        EXPECT_EQ(Cycle(), c.blocks);
        EXPECT_EQ(requests, Expected(c.settings, c.journal));
        EXPECT_EQ(sequence.current().step, 1) << "back at block 1";
    }
    const RegisterImages::Snapshot s = images.Take();
    EXPECT_EQ(s.monitor, unit.monitor());
    EXPECT_EQ(s.rs, unit.rsSettings());
    EXPECT_EQ(s.charge, unit.chargeSettings());
    EXPECT_EQ(s.journal, unit.journal());
    // The 0x7000 block asks for 49 registers, so only the first 49 alarm words can match the unit.
    for (std::size_t i = 0; i < 49; ++i)
        EXPECT_EQ(s.alarm[i], unit.alarmSettings()[i]);
    EXPECT_EQ(s.alarm[49], 0) << "DIN_Time is not polled";
    EXPECT_EQ(events.lastPanel(1), QStringLiteral("Ответ принят корректно"));
    EXPECT_EQ(events.lastPanel(2), QStringLiteral("Всего принято %1 байт").arg(bytes));
}

TEST_F(PollFixture, SwitchesAreReadAtTheirDecisionPoints) {
    options.readSettings = true;
    ModbusFrame next = sequence.StartCycle();
    for (int i = 0; i < 6; ++i)
        next = Feed(next).next;
    // Six answers leave the sequence awaiting block 7, the first settings block.
    ASSERT_EQ(sequence.current().step, 7);
    // Clearing the box while block 7 is awaited still reads 8 and 9; ticking
    // the journal box meanwhile adds the journal after block 9.
    options.readSettings = false;
    options.readJournal = true;
    for (int i = 0; i < 3; ++i)
        next = Feed(next).next;
    EXPECT_EQ(sequence.current().step, 10);
    // Step 10 is the first journal block, which starts at 0x7400.
    EXPECT_EQ(sequence.current().start, 0x7400);
}

TEST_F(PollFixture, TheAddressIsReadForEveryRequest) {
    options.address = 17;
    EXPECT_EQ(sequence.StartCycle()[0], 17);
    // 300 & 0xFF is 44, the value that goes out as the address byte.
    options.address = 300;  // the low 8 bits go out
    EXPECT_EQ(sequence.StartCycle()[0], 300 & 0xFF);
}

TEST_F(PollFixture, ExceptionToBlock3KeepsItsWordsAndTheCycleGoesOn) {
    // 0xBEEF fills block 3 beforehand, so any write by the exception answer would show.
    images.Store(RegisterImages::Area::Monitor, 175, std::vector<std::uint16_t>(125, 0xBEEF));
    sim::Faults f;
    f.exceptionEvery = 1;
    f.exceptionCode = 2;
    // onlyRegister limits the fault to the request that starts at register 175, which is block 3.
    f.onlyRegister = 175;
    unit.SetFaults(f);
    EXPECT_EQ(Cycle(), 6);
    // Index 3 is the fourth request, the one right after the refused block.
    EXPECT_EQ(requests[3], Request(300, 125)) << "block 4 follows";
    const RegisterImages::Snapshot s = images.Take();
    for (std::size_t i = 175; i < 300; ++i)
        ASSERT_EQ(s.monitor[i], 0xBEEF) << i;
    EXPECT_EQ(s.monitor[300], unit.monitor()[300]);
    EXPECT_TRUE(
        events.panel(1).contains(QStringLiteral("Ответ с ошибкой: Недоступный адрес регистра")));
    EXPECT_TRUE(events.trace().contains(
        QStringLiteral("Недоступный адрес регистра (0x02) Адрес=175 Кол-во=125")));
    EXPECT_EQ(counters.ok, 6u) << "an exception counts as an answer";
}

TEST_F(PollFixture, CrcErrorIsCountedTracedAndLogged) {
    options.logErrors = true;
    sim::Faults f;
    f.corruptCrcEvery = 1;
    f.onlyRegister = 50;
    unit.SetFaults(f);
    EXPECT_EQ(Cycle(), 6);
    EXPECT_EQ(counters.crcErrors, 1u);
    EXPECT_EQ(counters.ok, 5u);
    EXPECT_TRUE(events.panel(1).contains(QStringLiteral("Ошибка CRC ответа!")));
    const QStringList trace = events.trace();
    const int at =
        static_cast<int>(trace.indexOf(QStringLiteral("Ошибка CRC ответа! Адрес=50 Кол-во=125")));
    ASSERT_GE(at, 1);
    EXPECT_EQ(trace[at - 1], QStringLiteral(" "));
    // A 125-register answer is 1 + 1 + 1 + 250 + 2 = 255 bytes, of which 250 are data.
    EXPECT_TRUE(trace[at + 1].startsWith(QStringLiteral("rxcnt=255 ByteRx=250 crc=")))
        << trace[at + 1].toStdString();
    EXPECT_EQ(events.dataLog(), QStringList{QStringLiteral(" Ошибка CRC ответа")});
    // One CRC error over five accepted answers is 1 / 5 × 100 = 20.
    EXPECT_EQ(events.percent(), QStringLiteral("20")) << "1 error per 5 answers";

    // The fault is still set, so the second cycle has another CRC error, yet no log line is added.
    options.logErrors = false;
    Cycle();
    EXPECT_EQ(events.dataLog().size(), 1) << "no log line with the option off";
}

TEST_F(PollFixture, OverLongAndShortAnswersLoseOnlyTheirBlock) {
    images.Store(RegisterImages::Area::Monitor, 0, std::vector<std::uint16_t>(50, 7));
    sim::Faults f;
    // Only block 1's answer gets a wrong byte count, and the test expects it to be refused with
    // its seven-filled words kept.
    f.wrongByteCountEvery = 1;
    f.onlyRegister = 0;
    unit.SetFaults(f);
    EXPECT_EQ(Cycle(), 6);
    EXPECT_EQ(images.Words(RegisterImages::Area::Monitor, 0, 50),
              std::vector<std::uint16_t>(50, 7));
    EXPECT_TRUE(events.trace().contains(
        QStringLiteral("Данные полученные не влазят в массив. Адрес=0 Кол-во=50")));

    // A CRC-good answer with fewer words than asked for stores nothing.
    sequence.StartCycle();
    const std::uint8_t shortAnswer[] = {238, 0x03, 0x02, 0x12, 0x34, 0, 0};
    // Only the first five bytes are used (address, function, byte count 2, one word); the CRC is
    // then appended high byte first.
    std::vector<std::uint8_t> frame(shortAnswer, shortAnswer + 5);
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    sequence.OnAnswer(frame.data(), frame.size(), 0, stamp);
    EXPECT_EQ(images.Words(RegisterImages::Area::Monitor, 0, 2),
              (std::vector<std::uint16_t>{7, 7}));
}

// On a line of several units a late answer of another unit can meet this
// unit's request: a good frame that names another address stores nothing.
TEST_F(PollFixture, AnAnswerOfAnotherAddressStoresNothing) {
    images.Store(RegisterImages::Area::Monitor, 0, std::vector<std::uint16_t>(50, 7));
    const ModbusFrame request = sequence.StartCycle();
    sim::Bytes answer = unit.handle(request, std::chrono::milliseconds{0}).bytes();
    // Only the address changes and the CRC is computed again, so the frame is valid apart from
    // naming unit 5.
    answer[0] = 5;  // the same words, as unit 5 would send them
    answer.resize(answer.size() - 2);
    const std::uint16_t crc = Crc16(answer.data(), answer.size());
    answer.push_back(static_cast<std::uint8_t>(crc >> 8));
    answer.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    const PollSequence::StepResult r = sequence.OnAnswer(answer.data(), answer.size(), 0, stamp);
    EXPECT_EQ(r.outcome, ReadAnswerOutcome::OtherAddress);
    EXPECT_TRUE(r.refused);
    EXPECT_EQ(images.Words(RegisterImages::Area::Monitor, 0, 50),
              std::vector<std::uint16_t>(50, 7));
    EXPECT_TRUE(events.trace().contains(QStringLiteral("Ответ другого устройства: адрес 5. Адрес=0 Кол-во=50")));
}

// After the first block is accepted, two silences both fall on block 2.
TEST_F(PollFixture, SilenceReportsAndKeepsTheStep) {
    options.logErrors = true;
    ModbusFrame next = sequence.StartCycle();
    next = Feed(next).next;
    ASSERT_EQ(sequence.current().step, 2);
    sequence.OnSilence(stamp);
    sequence.OnSilence(stamp);
    EXPECT_EQ(events.countPanel(1, QStringLiteral("Нет ответа!")), 2);
    EXPECT_EQ(events.trace().count(QStringLiteral("Нет ответа! Адрес=50 Кол-во=125")), 2);
    // The single blank trace line comes from the accepted first answer; silences add none.
    EXPECT_EQ(events.trace().count(QStringLiteral(" ")), 1) << "only the answer's blank line";
    EXPECT_EQ(counters.noAnswers, 2u);
    EXPECT_EQ(events.dataLog(),
              (QStringList{QStringLiteral(" Нет ответа"), QStringLiteral(" Нет ответа")}));
    EXPECT_EQ(sequence.current().step, 2);
    // After a silence, StartCycle begins again at block 1 for unit 238, not at the block that went
    // silent.
    EXPECT_EQ(sequence.StartCycle(), BuildReadRequest(238, 0, 50)) << "the next cycle starts over";
}

// A cycle is good only when every block of the monitoring area was accepted:
// a cycle whose answers all failed must not pass for fresh data. Whether the
// settings and journal blocks were accepted too is told apart.
TEST_F(PollFixture, ACycleIsGoodOnlyWhenEveryMonitoringBlockWasAccepted) {
    // Builds a Faults value from a lambda that sets its fields, so each case can be written
    // inline.
    auto faults = [](auto set) {
        sim::Faults f;
        set(f);
        return f;
    };
    struct Case {
        const char* name;
        sim::Faults faults;
        bool monitorGood;
        bool allAccepted;
    };
    const Case cases[] = {
        {"every answer accepted", {}, true, true},
        {"every answer with a CRC error", faults([](sim::Faults& f) { f.corruptCrcEvery = 1; }),
         false, false},
        {"every answer an exception", faults([](sim::Faults& f) { f.exceptionEvery = 1; }), false,
         false},
        {"block 3 an exception", faults([](sim::Faults& f) {
             f.exceptionEvery = 1;
             f.onlyRegister = 175;
         }),
         false, false},
        {"block 6 two bytes short", faults([](sim::Faults& f) {
             f.shortByteCountEvery = 1;
             // Register 550 starts block 6, the last monitoring block.
             f.onlyRegister = 550;
         }),
         false, false},
        {"the RS-485 settings block an exception", faults([](sim::Faults& f) {
             f.exceptionEvery = 1;
             f.onlyRegister = 0x6800;
         }),
         true, false},
        {"a journal block with a CRC error", faults([](sim::Faults& f) {
             f.corruptCrcEvery = 1;
             // 0x7400 + 125 = 0x747D, the start of the second journal block.
             f.onlyRegister = 0x747D;
         }),
         true, false},
    };
    options.readSettings = true;
    options.readJournal = true;
    EXPECT_FALSE(sequence.MonitorGood()) << "no cycle has ended yet";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unit.SetFaults(c.faults);
        // Every case still makes all 34 requests: a failed block does not cut the cycle short.
        EXPECT_EQ(Cycle(), 34);
        EXPECT_EQ(sequence.MonitorGood(), c.monitorGood);
        EXPECT_EQ(sequence.AllAccepted(), c.allAccepted);
    }

    // A cycle cut short by silence is not good, though its first blocks were.
    unit.SetFaults({});
    Cycle();
    ASSERT_TRUE(sequence.MonitorGood());
    ModbusFrame next = sequence.StartCycle();
    EXPECT_FALSE(sequence.MonitorGood()) << "a cycle under way is not good yet";
    // All six monitoring blocks are accepted here, then the silence falls on block 7.
    for (int block = 1; block <= 6; ++block)
        next = Feed(next).next;
    sequence.OnSilence(stamp);
    EXPECT_FALSE(sequence.MonitorGood());
    EXPECT_FALSE(sequence.AllAccepted());
}

TEST(PollSequenceDelivered, WithoutDiagnosticModeNoTraceAndNoCounters) {
    RegisterImages images;
    PollOptions options;
    LinkCounters counters;
    RecordingEvents events;
    // The reporter's flag is false here, where the fixture sets it true, and the checks below show
    // no trace lines and untouched counters.
    LinkReporter reporter(events, counters, false, QLatin1Char(','));
    PollSequence sequence(images, options, reporter);
    SimulatedUnit unit;
    const ModbusFrame request = sequence.StartCycle();
    const sim::Bytes answer = unit.handle(request, std::chrono::milliseconds{0}).bytes();
    sequence.OnAnswer(answer.data(), answer.size(), 0, QDateTime());
    sequence.OnSilence(QDateTime());
    EXPECT_TRUE(events.trace().isEmpty());
    EXPECT_EQ(counters.ok + counters.crcErrors + counters.noAnswers, 0u);
    // With all counters at zero the percent text is 100.
    EXPECT_EQ(events.percent(), QStringLiteral("100"));
    EXPECT_EQ(events.lastPanel(1), QStringLiteral("Нет ответа!"));
}

// The first argument is the divisor and the next two are summed: (2 + 1) / 1 gives 300, 1 / 3
// gives 33,33 with the given separator, no errors give 0, and a zero divisor gives 100.
TEST(ErrorPercent, ErrorsPerCountedAnswer) {
    const QChar comma(QLatin1Char(','));
    EXPECT_EQ(ErrorPercentText(0, 5, 5, comma), QStringLiteral("100"));
    EXPECT_EQ(ErrorPercentText(1, 2, 1, comma), QStringLiteral("300"));
    EXPECT_EQ(ErrorPercentText(3, 1, 0, comma), QStringLiteral("33,33"));
    EXPECT_EQ(ErrorPercentText(10, 0, 0, comma), QStringLiteral("0"));
}

}  // namespace
}  // namespace kelvra
