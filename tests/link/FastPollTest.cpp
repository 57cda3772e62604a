// The fast poll against the simulated unit on a pseudo-terminal, with the real
// QSerialPort code: the same answers give the same outcomes, texts, counters
// and images as the fixed wait; only the moment an answer is judged ended
// differs.

#include <gtest/gtest.h>
#include <QRegularExpression>

#include "link/SerialLink.h"
#include "link/Transactions.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Request = std::pair<int, int>;

std::unique_ptr<sim::SimTransport> StartFrozenUnit(const sim::Faults& faults) {
    sim::UnitConfig config;
    config.journalFill = 900;
    auto transport = std::make_unique<sim::SimTransport>(config, sim::SimTransport::Options{});
    if (!transport->Start())
        return nullptr;
    transport->WithUnit([&](sim::SimulatedUnit& u) {
        u.Freeze(true);
        u.SetFaults(faults);
        return 0;
    });
    return transport;
}

// A monitoring link on the unit's port, wired as the window wires it.
struct WiredLink {
    WiredLink(const sim::SimTransport& unit, bool fast, LinkTimings timings = {})
        : link(sequence, reporter, MakeSystemSerialPort, timings) {
        settings.portName = QString::fromStdString(unit.slavePath());
        settings.fastPoll = fast;
    }
    ~WiredLink() { link.CloseLink(); }
    // Opens the link and runs one cycle to its end.
    bool Cycle() {
        if (!link.IsOpen() && !link.OpenLink(settings))
            return false;
        link.StartCycle();
        return WaitUntil([&] { return link.CycleDone.load(); }, 10s);
    }
    FixedConnectionSettings settings;
    RegisterImages images;
    PollOptions options;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    PollSequence sequence{images, options, reporter};
    SerialLink link;
};

// What a cycle leaves behind, for comparing two runs.
struct CycleRecord {
    std::vector<Request> requests;
    bool noAnswer = false;
    std::uint32_t ok = 0, crcErrors = 0, noAnswers = 0;
    QStringList panel1, trace;
    MonitorImage monitor{};
    RsSettingsImage rs{};
    std::uint32_t bytesReceived = 0;

    bool operator==(const CycleRecord& o) const {
        return requests == o.requests && noAnswer == o.noAnswer && ok == o.ok &&
               crcErrors == o.crcErrors && noAnswers == o.noAnswers && panel1 == o.panel1 &&
               trace == o.trace && monitor == o.monitor && rs == o.rs;
    }
};

void PrintTo(const CycleRecord& r, std::ostream* os) {
    *os << r.requests.size() << " requests, ok " << r.ok << ", crc " << r.crcErrors << ", silent "
        << r.noAnswers << ", panel 1 [" << r.panel1.join(QStringLiteral(" | ")).toStdString()
        << "], trace [" << r.trace.join(QStringLiteral(" | ")).toStdString() << "]";
}

// One monitoring cycle with the monitoring and settings blocks, against a
// fresh unit with `faults`, by the fixed wait or by the fast poll.
CycleRecord RunCycle(const sim::Faults& faults, bool fast, LinkTimings timings) {
    CycleRecord record;
    std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit(faults);
    EXPECT_TRUE(transport);
    if (!transport)
        return record;
    WiredLink w(*transport, fast, timings);
    w.options.readSettings = true;
    EXPECT_TRUE(w.Cycle());
    record.noAnswer = w.link.NoAnswer;
    record.ok = w.counters.ok;
    record.crcErrors = w.counters.crcErrors;
    record.noAnswers = w.counters.noAnswers;
    record.panel1 = w.events.panel(1);
    // The fast poll stops reading at an answer's announced end, so bytes
    // behind it (trailing garbage) are dropped and reported on their own;
    // the fixed wait reads them with the answer.
    record.trace =
        w.events.trace().filter(QRegularExpression(QStringLiteral("^(?!Байты без запроса: )")));
    record.bytesReceived = w.link.BytesReceived;
    w.link.CloseLink();
    for (const auto& f : transport->received())
        record.requests.push_back({f.frame[2] << 8 | f.frame[3], f.frame[4] << 8 | f.frame[5]});
    const RegisterImages::Snapshot s = w.images.Take();
    record.monitor = s.monitor;
    record.rs = s.rs;
    // The unit's clock (registers 48, 49) runs on while the model stands.
    record.monitor[48] = record.monitor[49] = 0;
    transport->Stop();
    return record;
}

LinkTimings ShortTimings() {
    LinkTimings t;
    t.silence = 400ms;
    t.extraWait = 0ms;
    t.frameDelayOverride = 25ms;
    return t;
}

TEST(FastPollLink, SameAnswersGiveTheSameOutcomesAsTheFixedWait) {
    struct Case {
        const char* name;
        sim::Faults faults;
        std::uint32_t ok, crcErrors, noAnswers;
        std::size_t requests;
    };
    auto at = [](int reg, auto set) {
        sim::Faults f;
        f.onlyRegister = reg;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"clean", {}, 9, 0, 0, 9},
        {"exception to block 3",
         at(175,
            [](sim::Faults& f) {
                f.exceptionEvery = 1;
                f.exceptionCode = 2;
            }),
         9, 0, 0, 9},
        {"CRC error in block 4", at(300, [](sim::Faults& f) { f.corruptCrcEvery = 1; }), 8, 1, 0,
         9},
        // A refused answer counts with the CRC errors: answers that came but
        // could not be used.
        {"over-long answer to block 1", at(0, [](sim::Faults& f) { f.wrongByteCountEvery = 1; }), 8,
         1, 0, 9},
        {"short answer to block 2", at(50, [](sim::Faults& f) { f.shortByteCountEvery = 1; }), 8, 1,
         0, 9},
        {"answer to block 5 cut short", at(425, [](sim::Faults& f) { f.cutEvery = 1; }), 8, 1, 0,
         9},
        {"split answers with short gaps and garbage behind",
         at(-1,
            [](sim::Faults& f) {
                f.splitEvery = 1;
                f.splitPieces = 3;
                f.splitGap = 2ms;
                f.garbageEvery = 2;
            }),
         9, 0, 0, 9},
        {"silence after block 2", at(50, [](sim::Faults& f) { f.silentEvery = 1; }), 1, 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CycleRecord fixed = RunCycle(c.faults, false, ShortTimings());
        const CycleRecord fast = RunCycle(c.faults, true, ShortTimings());
        EXPECT_EQ(fast, fixed);
        EXPECT_EQ(fast.ok, c.ok);
        EXPECT_EQ(fast.crcErrors, c.crcErrors);
        EXPECT_EQ(fast.noAnswers, c.noAnswers);
        EXPECT_EQ(fast.requests.size(), c.requests);
    }
}

TEST(FastPollLink, ImagesEqualTheUnitsRegistersAndOnlyAnswerBytesCount) {
    std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit({});
    ASSERT_TRUE(transport);
    WiredLink w(*transport, true);  // production values
    w.options.readSettings = w.options.readJournal = true;
    ASSERT_TRUE(w.Cycle());
    EXPECT_FALSE(w.link.NoAnswer);
    EXPECT_EQ(w.counters.ok, 34u);
    // Each block's answer is 5 + 2 * count bytes: 650 + 103 + 3072 registers in 34 blocks.
    EXPECT_EQ(w.link.BytesReceived, 34u * 5 + 2 * (650 + 6 + 48 + 49 + 3072));
    const RegisterImages::Snapshot s = w.images.Take();
    transport->WithUnit([&](sim::SimulatedUnit& u) {
        MonitorImage expected = u.monitor();
        expected[48] = s.monitor[48];
        expected[49] = s.monitor[49];
        EXPECT_EQ(s.monitor, expected);
        EXPECT_EQ(s.rs, u.rsSettings());
        EXPECT_EQ(s.charge, u.chargeSettings());
        EXPECT_EQ(s.journal, u.journal());
        return 0;
    });
}

TEST(FastPollLink, AGapUnderTheQuietTimeJoinsPiecesALongerOneEndsTheAnswer) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        std::uint32_t ok, crcErrors;
    };
    // Production values: 20 ms of quiet ends an answer cut short.
    for (const Case c : {Case{"2 ms", 2ms, 6, 0}, Case{"150 ms", 150ms, 5, 1}}) {
        SCOPED_TRACE(c.name);
        sim::Faults f;
        f.splitEvery = 1;
        f.splitPieces = 2;
        f.splitGap = c.gap;
        f.onlyRegister = 550;  // the last block: its rest comes after the cycle
        std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit(f);
        ASSERT_TRUE(transport);
        WiredLink w(*transport, true);
        ASSERT_TRUE(w.Cycle());
        EXPECT_EQ(w.counters.ok, c.ok);
        EXPECT_EQ(w.counters.crcErrors, c.crcErrors);
    }
}

TEST(FastPollLink, TheNextRequestWaitsTheInterFrameGap) {
    std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit({});
    ASSERT_TRUE(transport);
    WiredLink w(*transport, true);
    w.settings.baudIndex = 0;  // 9600 baud: 3.5 characters are 3.6 ms
    ASSERT_TRUE(w.Cycle());
    const auto received = transport->received();
    ASSERT_EQ(received.size(), 6u);
    // The unit answers 2 ms after a request; the next request follows the
    // answer after the gap. (The unit's times are whole milliseconds.)
    for (std::size_t i = 1; i < received.size(); ++i)
        EXPECT_GE(received[i].at - received[i - 1].at, 5ms) << "request " << i;
}

// --- blocking transactions ------------------------------------------------------------

// What a transaction leaves behind.
struct TransactionRecord {
    std::optional<std::vector<std::uint16_t>> words;
    QStringList boxes, panel1, trace;
    std::uint32_t crcErrors = 0, noAnswers = 0;
    bool operator==(const TransactionRecord& o) const {
        return words == o.words && boxes == o.boxes && panel1 == o.panel1 && trace == o.trace &&
               crcErrors == o.crcErrors && noAnswers == o.noAnswers;
    }
};

void PrintTo(const TransactionRecord& r, std::ostream* os) {
    *os << (r.words ? "words" : "no words") << ", boxes ["
        << r.boxes.join(QStringLiteral(" | ")).toStdString() << "], panel 1 ["
        << r.panel1.join(QStringLiteral(" | ")).toStdString() << "], trace ["
        << r.trace.join(QStringLiteral(" | ")).toStdString() << "]";
}

// Blocking transactions on the unit's port, wired as the window wires them.
struct WiredTransactions {
    WiredTransactions(const sim::SimTransport& unit, bool fast, TransactionTimings timings = {})
        : transactions(settings, MakeSystemSerialPort, dialogs, reporter, timings) {
        settings.portName = QString::fromStdString(unit.slavePath());
        settings.fastPoll = fast;
    }
    FixedConnectionSettings settings;
    ScriptedDialogs dialogs;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    Transactions transactions;
};

TransactionRecord RunTransaction(const sim::Faults& faults, bool fast, bool write) {
    TransactionRecord record;
    std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit(faults);
    EXPECT_TRUE(transport);
    if (!transport)
        return record;
    TransactionTimings timings;
    timings.afterWrite = 0ms;
    timings.extraWaitOverride = 25ms;
    WiredTransactions w(*transport, fast, timings);
    if (write)
        w.transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    else
        record.words = w.transactions.ReadRegisters(0x7000, 49);
    for (const auto& b : w.dialogs.boxes)
        record.boxes << b.caption + QStringLiteral(": ") + b.text;
    record.panel1 = w.events.panel(1);
    record.trace = w.events.trace();
    record.crcErrors = w.counters.crcErrors;
    record.noAnswers = w.counters.noAnswers;
    transport->Stop();
    return record;
}

TEST(FastPollTransactions, SameAnswersGiveTheSameOutcomesAsTheFixedWait) {
    struct Case {
        const char* name;
        bool write;
        sim::Faults faults;
        QString expected;  // the box of a write, the status text of a read
    };
    auto faults = [](auto set) {
        sim::Faults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"write accepted", true, {}, QStringLiteral("Успешная запись: Настройки изменены")},
        {"write refused", true, faults([](sim::Faults& f) { f.exceptionEvery = 1; }),
         QStringLiteral("Ответ с ошибкой: Невосстанавливаемая ошибка (0x04)")},
        {"write echo with a bad CRC", true, faults([](sim::Faults& f) { f.corruptCrcEvery = 1; }),
         QStringLiteral("Ошибка: Ошибка CRC ответа")},
        {"write echo cut short", true, faults([](sim::Faults& f) { f.cutEvery = 1; }),
         QStringLiteral("Ошибка: Ошибка CRC ответа")},
        {"read accepted, split", false, faults([](sim::Faults& f) {
             f.splitEvery = 1;
             f.splitGap = 2ms;
         }),
         QStringLiteral("Ответ принят корректно")},
        {"read over-long", false, faults([](sim::Faults& f) { f.wrongByteCountEvery = 1; }),
         QStringLiteral("Неверная длина ответа")},
        {"read short", false, faults([](sim::Faults& f) { f.shortByteCountEvery = 1; }),
         QStringLiteral("Неверная длина ответа")},
        {"read cut short", false, faults([](sim::Faults& f) { f.cutEvery = 1; }),
         QStringLiteral("Ошибка CRC ответа!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransactionRecord fixed = RunTransaction(c.faults, false, c.write);
        const TransactionRecord fast = RunTransaction(c.faults, true, c.write);
        EXPECT_EQ(fast, fixed);
        if (c.write)
            EXPECT_EQ(fast.boxes, QStringList{c.expected});
        else
            EXPECT_EQ(fast.panel1.value(0), c.expected);
    }
}

TEST(FastPollTransactions, SilenceStillWaitsTheFirstByteLimit) {
    sim::Faults silent;
    silent.silentEvery = 1;
    std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit(silent);
    ASSERT_TRUE(transport);
    WiredTransactions w(*transport, true);  // production values
    const auto start = std::chrono::steady_clock::now();
    w.transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.dialogs.boxes[0].text, QStringLiteral("Нет ответа"));
    EXPECT_EQ(w.counters.noAnswers, 1u);
    transport->Stop();
}

// The fast poll waits for the first byte in one wait up to the limit: an
// answer that comes late, but inside the limit, is still the answer.
TEST(FastPollTransactions, ALateAnswerInsideTheLimitIsTaken) {
    sim::Faults late;
    late.lateEvery = 1;
    late.lateBy = 400ms;
    std::unique_ptr<sim::SimTransport> transport = StartFrozenUnit(late);
    ASSERT_TRUE(transport);
    WiredTransactions w(*transport, true);  // production values
    w.transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.dialogs.boxes[0].text, QStringLiteral("Настройки изменены"));
    EXPECT_EQ(w.counters.noAnswers, 0u);
    transport->Stop();
}

}  // namespace
}  // namespace kelvra
