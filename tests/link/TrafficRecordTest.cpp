/*
 * Checks three things: how single frames decode to a meaning text and a result, how an answer
 * recorded after a request is judged against that request, and how an entry is laid out as a
 * tab-separated line. Then it checks `TrafficRecord` as a numbered ring of entries: reading past a
 * number with `Since`, dropping the oldest past capacity, and two writer threads with a concurrent
 * reader and a sink. Small helpers build Modbus frames with a computed CRC, cut them short,
 * corrupt them or append bytes.
 */
#include "link/TrafficRecord.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <thread>

#include "bootloader/BootloaderProtocol.h"
#include "link/Crc16.h"
#include "link/ModbusFrame.h"

namespace kelvra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes room for two bytes first, then has `AppendCrc16` compute the CRC over the first `n` bytes
// into them.
Bytes WithCrc(Bytes body) {
    const std::size_t n = body.size();
    body.resize(n + 2);
    AppendCrc16(body.data(), n);
    return body;
}
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// `drop` must not exceed the size, or the unsigned subtraction wraps.
Bytes Cut(Bytes a, std::size_t drop) {
    a.resize(a.size() - drop);
    return a;
}
Bytes BadCrc(Bytes a) {
    // 0x5A is nonzero, so the last CRC byte always changes.
    a.back() ^= 0x5A;
    return a;
}
// A read answer of `count` registers from unit 238.
Bytes ReadAnswerOf(int count) {
    // The byte count is stored in one byte, so it wraps above 127 registers: 128 gives 256, which
    // is 0. The data bytes run 0, 1, 2, …; for example, one register gives EE 03 02 00 01 and then
    // the CRC.
    Bytes body{0xEE, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < 2 * count; ++i)
        body.push_back(static_cast<std::uint8_t>(i));
    return WithCrc(body);
}

struct Case {
    const char* what;
    TrafficKind kind;
    Bytes bytes;
    const char* meaning;
    TrafficResult result;
};

TEST(TrafficDecode, EveryKindOfFrameHasItsMeaningAndResult) {
    const std::vector<std::uint16_t> three{1, 2, 3};
    // The echo of a write with function 0x10, start 0x002D = 45 and count 3, matching the write
    // request case below.
    const Bytes writeEcho = WithCrc({0xEE, 0x10, 0x00, 0x2D, 0x00, 0x03});
    const std::uint8_t image[4] = {1, 2, 3, 4};
    // The table covers each kind, each result, and both the Modbus and bootloader frames. Cut or
    // damaged frames must still show the meaning that their readable part gives.
    const Case cases[] = {
        {"read request", TrafficKind::Request, BuildReadRequest(238, 50, 125),
         "Чтение 125 рег. с 50", TrafficResult::Ok},
        {"read answer", TrafficKind::Answer, ReadAnswerOf(125), "Ответ: 125 рег.",
         TrafficResult::Ok},
        {"write request", TrafficKind::Request, BuildWriteRequest(238, 45, three),
         "Запись 3 рег. с 45", TrafficResult::Ok},
        {"write confirmation", TrafficKind::Answer, writeEcho, "Подтверждение записи 3 рег. с 45",
         TrafficResult::Ok},
        {"read exception", TrafficKind::Answer, WithCrc({0xEE, 0x83, 0x02}),
         "Исключение (чтение): Недоступный адрес регистра (0x02)", TrafficResult::Exception},
        {"write exception, unknown code", TrafficKind::Answer, WithCrc({0xEE, 0x90, 0x0E}),
         "Исключение (запись): Неизвестный код исключения (0x0E)", TrafficResult::Exception},
        // Split answers are joined by the link before they are recorded: the
        // record sees the whole; a piece that never got its rest is cut.
        {"answer cut short", TrafficKind::Answer, Cut(ReadAnswerOf(10), 2), "Ответ: 10 рег.",
         TrafficResult::Incomplete},
        {"a lone first byte", TrafficKind::Answer, Bytes{0xEE}, "Неполный кадр",
         TrafficResult::Incomplete},
        {"read answer with a bad CRC", TrafficKind::Answer, BadCrc(ReadAnswerOf(4)),
         "Ответ: 4 рег.", TrafficResult::CrcError},
        {"byte count cut by noise", TrafficKind::Answer,
         [] {
             Bytes a = ReadAnswerOf(20);
             // The byte count drops from 40 to 30, so the meaning reads 15 registers. The CRC was
             // computed before the change, so it no longer matches.
             a[2] -= 10;
             return a;
         }(),
         "Ответ: 15 рег.", TrafficResult::CrcError},
        {"garbage after a good answer", TrafficKind::Answer,
         Cat(ReadAnswerOf(2), {0x55, 0xAA, 0x01}), "Ответ: 2 рег.", TrafficResult::ExtraBytes},
        {"over-long write echo", TrafficKind::Answer, Cat(writeEcho, {0x00}),
         "Подтверждение записи 3 рег. с 45", TrafficResult::ExtraBytes},
        {"unasked bytes", TrafficKind::Unasked, Bytes{0xFF, 0x00}, "Байты без запроса",
         TrafficResult::Unasked},
        {"no answer", TrafficKind::NoAnswer, Bytes{}, "Нет ответа", TrafficResult::NoAnswer},
        {"boot init", TrafficKind::Request, BuildBootInit(238), "Загрузчик: вход",
         TrafficResult::Ok},
        {"boot init answer", TrafficKind::Answer, WithCrc({0xEE, 0x30, 0x01}),
         "Загрузчик: ответ на вход", TrafficResult::Ok},
        {"boot read", TrafficKind::Request, BuildBootRead(238, 0, 11), "Чтение 11 рег. с 0",
         TrafficResult::Ok},
        {"boot erase program", TrafficKind::Request, BuildBootErase(238, 0),
         "Загрузчик: стирание программы", TrafficResult::Ok},
        {"boot erase settings", TrafficKind::Request, BuildBootErase(238, 1),
         "Загрузчик: стирание настроек", TrafficResult::Ok},
        {"boot erase answer", TrafficKind::Answer, WithCrc({0xEE, 0x20, 0x00, 0x01}),
         "Загрузчик: стирание выполнено", TrafficResult::Ok},
        {"boot erase exception (6 bytes)", TrafficKind::Answer, WithCrc({0xEE, 0xA0, 0x04, 0x00}),
         "Исключение (загрузчик, стирание): Невосстанавливаемая ошибка (0x04)",
         TrafficResult::Exception},
        {"boot write packet", TrafficKind::Request, BuildBootWrite(238, AppFlashBase, image, 4),
         "Загрузчик: запись 4 байт по адресу 0x08002000", TrafficResult::Ok},
        {"boot write answer", TrafficKind::Answer, WithCrc({0xEE, 0x21, 0xF0}),
         "Загрузчик: записано 240 байт", TrafficResult::Ok},
        {"boot write exception", TrafficKind::Answer, WithCrc({0xEE, 0xA1, 0x03}),
         "Исключение (загрузчик, запись): Недопустимое значение регистра (0x03)",
         TrafficResult::Exception},
        {"boot restart", TrafficKind::Request, BuildBootRestart(238), "Загрузчик: перезапуск",
         TrafficResult::Ok},
        {"boot restart answer", TrafficKind::Answer, WithCrc({0xEE, 0x31, 0x00, 0x01}),
         "Загрузчик: ответ на перезапуск", TrafficResult::Ok},
        {"boot restart answer cut", TrafficKind::Answer, Cut(WithCrc({0xEE, 0x31, 0x00, 0x01}), 1),
         "Загрузчик: ответ на перезапуск", TrafficResult::Incomplete},
        {"foreign function, good CRC", TrafficKind::Answer, WithCrc({0x01, 0x04, 0x02, 0, 1}),
         "Ответ, функция 0x04", TrafficResult::Ok},
        {"foreign function, bad CRC", TrafficKind::Answer, Bytes{0x01, 0x04, 0x02, 0, 1, 2, 3},
         "Ответ, функция 0x04", TrafficResult::CrcError},
        {"write request cut before its byte count", TrafficKind::Request,
         Bytes{0xEE, 0x10, 0x00, 0x2D, 0x00, 0x03}, "Запись 3 рег. с 45",
         TrafficResult::Incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TrafficMeaning m = DecodeTraffic(c.kind, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(m.meaning, QString::fromUtf8(c.meaning));
        // Results are compared through their texts so that a failure prints something readable.
        EXPECT_EQ(TrafficResultText(m.result), TrafficResultText(c.result));
    }
}

// An answer is judged against the request that was out when it came, as the
// host judges it: a good frame that answers another question is an error.
TEST(TrafficDecode, AnAnswerIsJudgedAgainstTheRequestThatWasOut) {
    // Turns a byte vector into the `QByteArray` that `TrafficRecord::Add` takes.
    auto q = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()),
                          static_cast<qsizetype>(b.size()));
    };
    const std::vector<std::uint16_t> three{1, 2, 3};
    Bytes echo = BuildWriteRequest(238, 45, three);
    // Keeps only the first six bytes: address, function, start and count. That is the shape of a
    // write echo, and a new CRC goes after it.
    echo.resize(6);
    echo = WithCrc(echo);
    Bytes otherAddress = ReadAnswerOf(2);
    // The address byte becomes 5 and the CRC is recomputed, so the frame is valid in itself but
    // comes from another unit.
    otherAddress[0] = 0x05;
    otherAddress = WithCrc(Bytes(otherAddress.begin(), otherAddress.end() - 2));
    Bytes bootRead = ReadAnswerOf(128);  // byte count 256, wrapped to 0 on the wire
    Bytes bootRegisters = ReadAnswerOf(11);
    // Address 0 with a fresh CRC. The rows below accept it only when the request was marked as a
    // bootloader request.
    bootRegisters[0] = 0x00;
    bootRegisters = WithCrc(Bytes(bootRegisters.begin(), bootRegisters.end() - 2));
    const struct {
        const char* name;
        Bytes request, answer;
        TrafficResult result;
        // Passed only when the request is added. The answer's decoding depends on it through the
        // request it is judged against.
        bool bootloader = false;
    } rows[] = {
        {"the registers asked for", BuildReadRequest(238, 50, 2), ReadAnswerOf(2),
         TrafficResult::Ok},
        {"a register more", BuildReadRequest(238, 50, 2), ReadAnswerOf(3),
         TrafficResult::WrongAnswer},
        {"a register less", BuildReadRequest(238, 50, 2), ReadAnswerOf(1),
         TrafficResult::WrongAnswer},
        {"another unit", BuildReadRequest(238, 50, 2), otherAddress, TrafficResult::WrongAnswer},
        {"a write's echo to a read", BuildReadRequest(238, 45, 3), echo,
         TrafficResult::WrongAnswer},
        {"the write's own echo", BuildWriteRequest(238, 45, three), echo, TrafficResult::Ok},
        {"an echo of another start", BuildWriteRequest(238, 46, three), echo,
         TrafficResult::WrongAnswer},
        {"an exception stays an exception", BuildReadRequest(238, 50, 2),
         WithCrc({0xEE, 0x83, 0x02}), TrafficResult::Exception},
        {"another unit's exception", BuildReadRequest(238, 50, 2), WithCrc({0x05, 0x83, 0x02}),
         TrafficResult::WrongAnswer},
        {"an exception to another function", BuildReadRequest(238, 50, 2),
         WithCrc({0xEE, 0x90, 0x02}), TrafficResult::WrongAnswer},
        {"another unit, bytes after it", BuildReadRequest(238, 50, 2),
         Cat(otherAddress, {0x55, 0x88}), TrafficResult::WrongAnswer},
        {"a bootloader read of 128 registers", BuildBootRead(238, 0, 128), bootRead,
         TrafficResult::Ok, true},
        {"128 registers cut short", BuildBootRead(238, 0, 128), Cut(bootRead, 3),
         TrafficResult::Incomplete, true},
        {"the bootloader answers from another address", BuildBootRead(238, 0, 11), bootRegisters,
         TrafficResult::Ok, true},
        {"the unit may not", BuildReadRequest(238, 0, 11), bootRegisters,
         TrafficResult::WrongAnswer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh record for each row, so that the answer is judged against this row's request
        // alone.
        TrafficRecord record;
        record.Add(TrafficKind::Request, q(row.request), row.bootloader);
        record.Add(TrafficKind::Answer, q(row.answer));
        const std::vector<TrafficEntry> entries = record.Since(0);
        ASSERT_EQ(entries.size(), 2u);
        const TrafficMeaning m = DecodeTraffic(entries[1]);
        EXPECT_EQ(m.result, row.result);
        // Field 6, the seventh, of the formatted line must be the result text.
        EXPECT_EQ(TrafficLine(entries[1]).section(QLatin1Char('\t'), 6),
                  TrafficResultText(row.result));
    }
}

TEST(TrafficDecode, ALineHoldsTheTabSeparatedFields) {
    TrafficEntry e;
    e.number = 7;
    // Only the time of day appears in the line, as hh:mm:ss.zzz. For example, 9 s and 42 ms give
    // 09.042.
    e.msecsSinceEpoch = QDateTime(QDate(2026, 3, 1), QTime(14, 5, 9, 42)).toMSecsSinceEpoch();
    e.gapMs = 13;
    e.kind = TrafficKind::Answer;
    const Bytes a = BadCrc(ReadAnswerOf(1));
    e.bytes = QByteArray(reinterpret_cast<const char*>(a.data()), static_cast<qsizetype>(a.size()));
    // The fields are time, gap, direction arrow, number, hex bytes, meaning and result. The
    // corrupted CRC is formatted with `TrafficHex` rather than written out.
    EXPECT_EQ(TrafficLine(e), QStringLiteral("14:05:09.042\t13\t←\t7\tEE 03 02 00 01 %1\t"
                                             "Ответ: 1 рег.\tОшибка CRC")
                                  .arg(TrafficHex(e.bytes.right(2))));
    // Every entry must have one field for each heading.
    EXPECT_EQ(TrafficFields(e).size(), TrafficHeadings().size());
}

QByteArray One(int i) {
    // A one-byte payload carrying `i`, so an entry's bytes show which `Add` produced it.
    return QByteArray(1, static_cast<char>(i));
}

TEST(TrafficRecord, KeepsTheNewestEntriesInOrderAndNumbersThemForReaders) {
    // With capacity 5, numbers start at 1 and `Newest` is 0 while the record is empty. `Since(n)`
    // returns the entries numbered above `n`; for example, `Since(2)` after three entries returns
    // only entry 3.
    TrafficRecord record(5);
    EXPECT_EQ(record.Newest(), 0u);
    EXPECT_TRUE(record.Since(0).empty());
    for (int i = 1; i <= 3; ++i)
        record.Add(TrafficKind::Request, One(i));
    auto all = record.Since(0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].number, 1u);
    EXPECT_EQ(all[0].gapMs, 0);
    EXPECT_EQ(all[2].bytes, One(3));
    ASSERT_EQ(record.Since(2).size(), 1u);
    EXPECT_TRUE(record.Since(3).empty());

    // Past the capacity the oldest go; a reader that fell behind gets what is left.
    for (int i = 4; i <= 12; ++i)
        record.Add(TrafficKind::Answer, One(i));
    // After 12 entries only 8–12 are left. Asking from 1 returns those five, and `Since(10)`
    // returns 11 and 12.
    all = record.Since(1);
    ASSERT_EQ(all.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(all[k].number, 8u + k);
        EXPECT_EQ(all[k].bytes, One(8 + k));
    }
    EXPECT_EQ(record.Since(10).size(), 2u);
    EXPECT_EQ(record.Newest(), 12u);
}

TEST(TrafficRecord, WritersAndAReaderOnOtherThreadsLoseNothingWithinTheRing) {
    // Capacity 100000 is well above the 10000 entries written, so nothing drops out before the
    // reader sees it.
    TrafficRecord record(100000);
    std::vector<std::uint64_t> sinkNumbers;
    record.SetSink([&](const TrafficEntry& e) { sinkNumbers.push_back(e.number); });
    constexpr int kPerWriter = 5000;
    auto write = [&](TrafficKind kind) {
        for (int i = 0; i < kPerWriter; ++i)
            record.Add(kind, One(i));
    };
    std::uint64_t seen = 0;
    std::thread a(write, TrafficKind::Request);
    std::thread b(write, TrafficKind::Answer);
    // Spins until every entry has been seen. Each batch from `Since` must continue at exactly
    // `seen + 1`, so entries must never show up out of number order.
    while (seen < 2 * kPerWriter) {
        for (const TrafficEntry& e : record.Since(seen)) {
            ASSERT_EQ(e.number, seen + 1);
            seen = e.number;
        }
    }
    a.join();
    b.join();
    // The sink runs once for each entry, and the test requires the calls to come in number order,
    // 1 to 10000.
    ASSERT_EQ(sinkNumbers.size(), 2u * kPerWriter);
    for (std::size_t i = 0; i < sinkNumbers.size(); ++i)
        ASSERT_EQ(sinkNumbers[i], i + 1);
}

}  // namespace
}  // namespace kelvra
