// Blocking transactions with the real QSerialPort code, against the simulated
// unit and against libmodbus acting as the unit.

#include "link/Transactions.h"

#include "link/Crc16.h"

#include <gtest/gtest.h>

#include <QSerialPort>

#include "sim/SimTransport.h"
#include "support/ModbusServer.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// Fast timings for the tests: no pause after writing and a 15 ms extra wait, so each exchange with
// the simulated unit ends quickly. SilentUnitAtRealTimings builds its Transactions without them to
// measure the default waits.
TransactionTimings Fast() {
    TransactionTimings t;
    t.afterWrite = 0ms;
    t.extraWaitOverride = 15ms;
    return t;
}

// Members initialize in declaration order, so reporter (built from events and counters) and
// transactions (built from settings, dialogs and reporter) must stay declared after what they
// refer to.
struct TransactionFixture : ::testing::Test {
    void SetUp() override {
        transport =
            std::make_unique<sim::SimTransport>(sim::UnitConfig{}, sim::SimTransport::Options{});
        // The port name has to be taken from the started transport before any transaction opens
        // the port, so a failed start stops the test here.
        ASSERT_TRUE(transport->Start());
        settings.portName = QString::fromStdString(transport->slavePath());
    }
    // Only the transport held at the end is stopped here; a test that replaces transport stops the
    // old one itself.
    void TearDown() override { transport->Stop(); }

    // Fault injection goes through WithUnit, so the change is applied to the unit the transport is
    // running.
    void SetFaults(const sim::Faults& f) {
        transport->WithUnit([&](sim::SimulatedUnit& u) {
            u.SetFaults(f);
            return 0;
        });
    }
    // Each box becomes "caption: text", so a test can compare the whole sequence of dialogs with
    // one QStringList.
    QStringList Boxes() const {
        QStringList texts;
        for (const auto& b : dialogs.boxes)
            texts << b.caption + QStringLiteral(": ") + b.text;
        return texts;
    }

    std::unique_ptr<sim::SimTransport> transport;
    FixedConnectionSettings settings;
    ScriptedDialogs dialogs;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter{events, counters, true, QLatin1Char(',')};
    // MakeSystemSerialPort makes the real serial port code open settings.portName, which SetUp
    // points at the simulated transport.
    Transactions transactions{settings, MakeSystemSerialPort, dialogs, reporter, Fast()};
};

// A Modbus write of six registers takes 1 address + 1 function + 2 start + 2 count + 1 byte count
// + 12 data + 2 CRC = 21 bytes. The echo answer is address, function, start, count and CRC = 8
// bytes.
TEST_F(TransactionFixture, WritingSixRegistersSendsOneFrameAndReportsSuccess) {
    transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    const auto received = transport->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].frame.size(), 21u);
    EXPECT_EQ(transactions.LastRxCount, 8u);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Успешная запись: Настройки изменены")});
    // The success box carries no icon, unlike the error boxes of the other tests.
    EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::None);
}

// The unit refuses register 50 with exception code 0x02; the description goes to both a box and
// the trace, and no progress percentage follows.
TEST_F(TransactionFixture, ExceptionAnswerShowsItsDescription) {
    transactions.WriteRegisters(50, {1});  // the cell area is not writable
    EXPECT_EQ(Boxes(),
              QStringList{QStringLiteral("Ответ с ошибкой: Недоступный адрес регистра (0x02)")});
    EXPECT_EQ(events.trace(), QStringList{QStringLiteral("Недоступный адрес регистра (0x02)")});
    EXPECT_TRUE(events.percent().isEmpty()) << "no new percentage after an exception";
}

// corruptCrcEvery = 1 corrupts every answer, so the write and the read each add one to crcErrors;
// the failed read reports on panel 1 and in the trace rather than in a box.
TEST_F(TransactionFixture, CrcErrorsOfWritesAndReadsAreCounted) {
    sim::Faults f;
    f.corruptCrcEvery = 1;
    SetFaults(f);
    transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    EXPECT_EQ(Boxes().back(), QStringLiteral("Ошибка: Ошибка CRC ответа"));
    EXPECT_EQ(counters.crcErrors, 1u);
    EXPECT_FALSE(transactions.ReadRegisters(0, 10).has_value());
    EXPECT_EQ(events.lastPanel(1), QStringLiteral("Ошибка CRC ответа!"));
    EXPECT_EQ(counters.crcErrors, 2u);
    EXPECT_TRUE(events.trace().contains(QStringLiteral("Ошибка CRC ответа: 0")));
}

// The trace gives the start address in decimal: 0x7000 is 28672. A good read shows no box at all.
TEST_F(TransactionFixture, ReadRegistersReturnsTheUnitsWords) {
    const auto words = transactions.ReadRegisters(0x7000, 49);
    ASSERT_TRUE(words.has_value());
    transport->WithUnit([&](sim::SimulatedUnit& u) {
        EXPECT_TRUE(std::equal(words->begin(), words->end(), u.alarmSettings().begin()));
        return 0;
    });
    EXPECT_EQ(events.lastPanel(1), QStringLiteral("Ответ принят корректно"));
    EXPECT_EQ(events.trace(), QStringList{QStringLiteral("Ответ получен по: 28672")});
    EXPECT_TRUE(dialogs.boxes.empty());

    // Register 700 is refused; the panel text of a failed read has no "(0x02)" suffix, unlike the
    // write's box.
    EXPECT_FALSE(transactions.ReadRegisters(700, 1).has_value());
    EXPECT_EQ(events.lastPanel(1), QStringLiteral("Ответ с ошибкой: Недоступный адрес регистра"));
}

// silentEvery = 1 makes the unit never answer. With the production waits the write gives up after
// at least 1 s; the 2.5 s bound only allows for a loaded machine.
TEST_F(TransactionFixture, SilentUnitAtRealTimings) {
    Transactions real(settings, MakeSystemSerialPort, dialogs, reporter);  // production waits
    sim::Faults f;
    f.silentEvery = 1;
    SetFaults(f);
    auto start = std::chrono::steady_clock::now();
    real.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 2500ms);  // generous: the machine may be busy
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Ошибка: Нет ответа")});
    EXPECT_EQ(counters.noAnswers, 1u);

    // Events are cleared so the read's trace and percent are checked alone; the read reports no
    // panel text, a trace entry ending in ": 0" and a percent of 100.
    events.Clear();
    EXPECT_FALSE(real.ReadRegisters(0, 50).has_value());
    EXPECT_TRUE(events.panel(1).isEmpty()) << "no status text for a missing read answer";
    EXPECT_EQ(events.trace(), QStringList{QStringLiteral("Нет ответа: 0")});
    EXPECT_EQ(events.percent(), QStringLiteral("100"));
}

// A second QSerialPort opens the port first; the test expects an open-error box followed by the
// no-answer box and no bytes reaching the transport.
TEST_F(TransactionFixture, PortHeldByAnotherProgram) {
    QSerialPort other;
    other.setPortName(settings.portName);
    ASSERT_TRUE(other.open(QIODevice::ReadWrite));
    transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Error: Ошибка открытия порта"),
                                    QStringLiteral("Ошибка: Нет ответа")}));
    EXPECT_TRUE(transport->received().empty());
}

// "2x8" can't be parsed as an address, so the write and the read each show one box and neither
// sends a frame.
TEST_F(TransactionFixture, AddressThatIsNotANumberSendsNothing) {
    settings.addressText = QStringLiteral("2x8");
    transactions.WriteRegisters(0x6800, {238, 4, 0, 0, 0, 0});
    EXPECT_FALSE(transactions.ReadRegisters(0, 1).has_value());
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("'2x8' is not a valid integer value"));
    EXPECT_TRUE(transport->received().empty());
}

TEST_F(TransactionFixture, RequestLongerThanTheSendBufferIsRefused) {
    // 300 registers make a 609-byte request; the send buffer holds 528.
    transactions.WriteRegisters(0x7000, std::vector<std::uint16_t>(300, 1));
    // The refusal shows a single box captioned "Error" that names the 609-byte length.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QStringLiteral("609")))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(std::all_of(transactions.RxFrame.begin(), transactions.RxFrame.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << "nothing written past the send buffer";
    EXPECT_TRUE(events.trace().isEmpty()) << "nothing sent";
}

TEST_F(TransactionFixture, LongExchangeWaitsForASlowAnswerAndLetsTheWindowRun) {
    // A bootloader erase that takes 700 ms.
    sim::UnitConfig config;
    // The unit starts in its bootloader, where an erase answers only after 700 ms.
    config.startInBootloader = true;
    config.eraseTime = 700ms;
    // The old transport is stopped before being replaced, so the fixture's TearDown stops the new
    // one.
    transport->Stop();
    transport = std::make_unique<sim::SimTransport>(config, sim::SimTransport::Options{});
    ASSERT_TRUE(transport->Start());
    settings.portName = QString::fromStdString(transport->slavePath());
    TransactionTimings t = Fast();
    // With a 50 ms poll interval a 700 ms wait calls the callback about 14 times; the test asks
    // for at least 10 to leave room for timing.
    t.longPollInterval = 50ms;
    Transactions slow(settings, MakeSystemSerialPort, dialogs, reporter, t);
    const std::uint8_t erase[5] = {238, 0x20, 0x00, 0, 0};
    // Only the address, function and one byte are copied; bytes 3 and 4 are then overwritten by
    // the CRC, high byte first.
    std::copy(erase, erase + 3, slow.TxFrame.begin());
    const std::uint16_t crc = Crc16(slow.TxFrame.data(), 3);
    slow.TxFrame[3] = static_cast<std::uint8_t>(crc >> 8);
    slow.TxFrame[4] = static_cast<std::uint8_t>(crc & 0xFF);
    int pumped = 0;
    // The returned count is the answer length; at least 6 bytes are expected, and byte 3 of the
    // answer holds the erase status.
    EXPECT_GE(slow.ExchangeFrameLong(5, [&] { ++pumped; }), 6u);
    EXPECT_GE(pumped, 10);
    EXPECT_EQ(slow.RxFrame[3], 1) << "erase status";
}

// --- libmodbus as the unit ----------------------------------------------------------

TEST(TransactionsAgainstLibmodbus, ReadsAndWritesAgree) {
    // libmodbus serves unit address 238 here, the same address the requests of the tests above
    // carry; registers 0x6800 to 0x6805 hold 100 to 105.
    ModbusServer server(238);
    ASSERT_TRUE(server.ok());
    for (int i = 0; i < 6; ++i)
        server.Set(0x6800 + i, static_cast<std::uint16_t>(100 + i));
    FixedConnectionSettings settings;
    settings.portName = QString::fromStdString(server.path());
    ScriptedDialogs dialogs;
    LinkCounters counters;
    RecordingEvents events;
    LinkReporter reporter(events, counters, true, QLatin1Char(','));
    Transactions transactions(settings, MakeSystemSerialPort, dialogs, reporter, Fast());

    const auto words = transactions.ReadRegisters(0x6800, 6);
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(*words, (std::vector<std::uint16_t>{100, 101, 102, 103, 104, 105}));

    // 49 words 0xA000 + i are written from 0x7000 and read back one by one from the server's map.
    std::vector<std::uint16_t> alarm(49);
    for (std::size_t i = 0; i < alarm.size(); ++i)
        alarm[i] = static_cast<std::uint16_t>(0xA000 + i);
    transactions.WriteRegisters(0x7000, alarm);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Настройки изменены"));
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(server.Get(0x7000 + i), 0xA000 + i);

    // libmodbus's own exception for a register beyond its map.
    EXPECT_FALSE(transactions.ReadRegisters(0x8000, 1).has_value());
    // libmodbus's refusal produces the same panel text as the simulated unit's.
    EXPECT_EQ(events.lastPanel(1), QStringLiteral("Ответ с ошибкой: Недоступный адрес регистра"));
}

}  // namespace
}  // namespace kelvra
