// The bootloader engine without I/O: request frames, answer checks, the two
// register blocks, the packet loop and the STM32 CRC-32 of image files.

#include "bootloader/BootloaderProtocol.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "bootloader/ImageCrc32.h"
#include "link/Crc16.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

QString Hex(const BootFrame& f) {
    return HexBytes(f.data(), f.size()).trimmed();
}

// Grows the frame by two bytes and has AppendCrc16 write the CRC of the first n bytes into them;
// this builds well-formed answers and requests from their bare bytes.
BootFrame WithCrc(BootFrame f) {
    const std::size_t n = f.size();
    f.resize(n + 2);
    AppendCrc16(f.data(), n);
    return f;
}

// Reference frames: the init request to unit 238 as given for the page's
// diagnostic field; the others with their CRC-16 worked out independently
// (bit-wise, polynomial 0xA001).
TEST(BootFrames, RequestsOfTheFiveCommands) {
    // These bytes are used only by the "write three bytes" row, where they appear after the length
    // byte 03.
    const std::uint8_t data[3] = {0xAA, 0xBB, 0xCC};
    const struct {
        const char* name;
        BootFrame frame;
        const char* bytes;
    } rows[] = {
        {"init", BuildBootInit(238), "EE 30 01 C4 35"},
        {"read bootloader block", BuildBootRead(238, 0, 11), "EE 03 00 00 00 0B 12 92"},
        {"read application data", BuildBootRead(238, 4248, 18), "EE 03 10 98 00 12 56 77"},
        {"erase program area", BuildBootErase(238, 0), "EE 20 00 08 35"},
        {"erase settings area", BuildBootErase(238, 1), "EE 20 01 C9 F5"},
        {"restart", BuildBootRestart(238), "EE 31 01 C5 A5"},
        {"write three bytes", BuildBootWrite(1, 0x080020F0, data, 3),
         "01 21 08 00 20 F0 03 AA BB CC A1 81"},
        {"write an empty last packet", BuildBootWrite(238, 0x08002960, nullptr, 0),
         "EE 21 08 00 29 60 00 0B B6"},
    };
    // Each row's name is streamed into the failure message, so a mismatch names the command whose
    // frame differs.
    for (const auto& row : rows)
        EXPECT_EQ(Hex(row.frame), QString::fromLatin1(row.bytes)) << row.name;
    // The untrimmed forms: HexBytes puts a blank after each byte, and DollarBytes puts a blank and
    // a dollar sign before each byte.
    const BootFrame init = BuildBootInit(238);
    EXPECT_EQ(HexBytes(init.data(), init.size()), QStringLiteral("EE 30 01 C4 35 "));
    EXPECT_EQ(DollarBytes(init.data(), init.size()), QStringLiteral(" $EE $30 $01 $C4 $35"));
}

TEST(BootFrames, AnswerLengthsForAReaderThatKnowsWhereAnAnswerEnds) {
    // 240 zero bytes are one full packet, the payload size the write loop uses (its addresses step
    // by 240 further down).
    const std::uint8_t data[240] = {};
    const struct {
        const char* name;
        BootFrame request;
        std::size_t answer;
    } rows[] = {
        {"init", BuildBootInit(238), 5},
        {"read 11", BuildBootRead(238, 0, 11), 27},
        {"read 18", BuildBootRead(238, 4248, 18), 41},
        {"erase", BuildBootErase(238, 0), 6},
        {"write", BuildBootWrite(238, AppFlashBase, data, 240), 5},
        {"restart", BuildBootRestart(238), 6},
        {"not a bootloader command", WithCrc({238, 0x10, 0}), 0},
    };
    // The lengths fit an address, function, byte count and two CRC bytes around two bytes per
    // register: reading 11 registers gives 5 + 22 = 27, and reading 18 gives 5 + 36 = 41. Write
    // answers are 5 bytes, erase and restart answers 6, and an unknown function gives 0.
    for (const auto& row : rows)
        EXPECT_EQ(BootAnswerLength(row.request.data(), row.request.size()), row.answer) << row.name;
    // Exception answers are 5 bytes for init, read and write but 6 for erase and restart, matching
    // the six-byte erase and restart exceptions checked in BootAnswers.
    EXPECT_EQ(BootExceptionLength(BootCommand::Init), 5u);
    EXPECT_EQ(BootExceptionLength(BootCommand::Read), 5u);
    EXPECT_EQ(BootExceptionLength(BootCommand::Write), 5u);
    EXPECT_EQ(BootExceptionLength(BootCommand::Erase), 6u);
    EXPECT_EQ(BootExceptionLength(BootCommand::Restart), 6u);

    // The rule the fast poll is given: the answer's length, or the
    // exception's once the function byte shows bit 7; nothing before that.
    const std::uint8_t answer[] = {238, 0x20}, exception[] = {238, 0xA0};
    // BootAnswerEnd returns a callable that takes the bytes received so far and their count. It
    // answers 0 until the function byte has arrived, then gives the expected total length.
    const auto erase = BootAnswerEnd(BuildBootErase(238, 0));
    EXPECT_EQ(erase(answer, 1), 0u);
    EXPECT_EQ(erase(answer, 2), 6u);
    EXPECT_EQ(erase(exception, 2), 6u);
    const auto read = BootAnswerEnd(BuildBootRead(238, 0, 11));
    EXPECT_EQ(read(answer, 2), 27u);
    // The exception bytes carry 0xA0, not read's own function with bit 7; the read still ends at
    // 5, so only bit 7 of the function byte picks the exception length here.
    EXPECT_EQ(read(exception, 2), 5u);
    // For a function that is not a bootloader command, the end stays unknown (0) even once the
    // function byte is in.
    EXPECT_EQ(BootAnswerEnd(WithCrc({238, 0x10, 0}))(answer, 2), 0u);
}

TEST(BootAnswers, EveryCaseOfEveryCommand) {
    // Flipping the lowest bit of the last byte breaks the CRC but keeps the length, so only the
    // CRC check can reject the frame.
    auto corrupt = [](BootFrame f) {
        f.back() ^= 0x01;
        return f;
    };
    const struct {
        const char* name;
        BootCommand command;
        BootFrame answer;
        BootOutcome outcome;
        std::uint8_t code;
    } rows[] = {
        {"init good", BootCommand::Init, WithCrc({238, 0x30, 0x01}), BootOutcome::Answer, 0},
        {"init 30 00 is the own code (evaluated later)", BootCommand::Init,
         WithCrc({238, 0x30, 0x00}), BootOutcome::Answer, 0},
        {"init from another address", BootCommand::Init, WithCrc({7, 0x30, 0x01}),
         BootOutcome::Answer, 0},
        {"init no answer", BootCommand::Init, {}, BootOutcome::NoAnswer, 0},
        {"init crc", BootCommand::Init, corrupt(WithCrc({238, 0x30, 0x01})), BootOutcome::CrcError,
         0},
        {"init exception", BootCommand::Init, WithCrc({238, 0xB0, 0x03}), BootOutcome::Exception,
         3},
        {"init foreign function", BootCommand::Init, WithCrc({238, 0x10, 0x01}),
         BootOutcome::Unexpected, 0},
        {"read good", BootCommand::Read, WithCrc({238, 0x03, 0x02, 0x12, 0x34}),
         BootOutcome::Answer, 0},
        {"read exception", BootCommand::Read, WithCrc({238, 0x83, 0x02}), BootOutcome::Exception,
         2},
        {"read crc", BootCommand::Read, corrupt(WithCrc({238, 0x03, 0x02, 0x12, 0x34})),
         BootOutcome::CrcError, 0},
        {"read byte count beyond what arrived", BootCommand::Read,
         WithCrc({238, 0x03, 0xC8, 0x12, 0x34}), BootOutcome::CrcError, 0},
        {"erase good", BootCommand::Erase, WithCrc({238, 0x20, 0x00, 0x01}), BootOutcome::Answer,
         0},
        {"erase exception, six bytes", BootCommand::Erase, WithCrc({238, 0xA0, 0x04, 0x00}),
         BootOutcome::Exception, 4},
        {"erase exception of five bytes fails its span", BootCommand::Erase,
         WithCrc({238, 0xA0, 0x04}), BootOutcome::CrcError, 0},
        {"erase cut short", BootCommand::Erase, {238, 0x20}, BootOutcome::CrcError, 0},
        {"write good", BootCommand::Write, WithCrc({238, 0x21, 240}), BootOutcome::Answer, 0},
        {"write exception", BootCommand::Write, WithCrc({238, 0xA1, 0x04}), BootOutcome::Exception,
         4},
        {"restart good", BootCommand::Restart, WithCrc({238, 0x31, 0x01, 0x01}),
         BootOutcome::Answer, 0},
        {"restart exception 3", BootCommand::Restart, WithCrc({238, 0xB1, 0x03, 0x00}),
         BootOutcome::Exception, 3},
        {"restart foreign function", BootCommand::Restart, WithCrc({238, 0x03, 0x01, 0x01}),
         BootOutcome::Unexpected, 0},
        {"one byte", BootCommand::Restart, {238}, BootOutcome::CrcError, 0},
    };
    // The rows fix the order of the checks. An empty answer is NoAnswer; a wrong CRC, or a span
    // longer than the bytes that arrived, is CrcError. Function plus 0x80 is Exception, with the
    // code taken from the third byte, and any other function is Unexpected. The unit address and
    // the init payload byte are not judged: 30 00 and address 7 both pass as Answer.
    for (const auto& row : rows) {
        const BootAnswer a = CheckBootAnswer(row.command, row.answer.data(), row.answer.size());
        // Both outcomes are compared as ints, so a failure prints their numbers.
        EXPECT_EQ(static_cast<int>(a.outcome), static_cast<int>(row.outcome)) << row.name;
        EXPECT_EQ(a.exceptionCode, row.code) << row.name;
    }
}

TEST(BootRegisters, BlockDecodedAndPrintedWithItsExactLabels) {
    // The registers are big-endian 16-bit words: 0x12 0x34 gives 0x1234. The 22 bytes are the 11
    // registers of the bootloader block read with BuildBootRead(238, 0, 11).
    const std::uint8_t data[22] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x41, 0x00, 0x39,
                                   0x51, 0x0B, 0x34, 0x37, 0x10, 0x01, 0x04, 0x13,
                                   0x00, 0x80, 0x00, 0x78, 0x00, 0x01};
    const BootloaderRegisters r = DecodeBootloaderRegisters(data, sizeof data);
    // IDREG2 spans registers 2 and 3, 0x0041 then 0x0039, and the first register is the low half.
    // IDREG3 is joined the same way: 0x510B and 0x3437 give 0x3437510B.
    EXPECT_EQ(r.IDREG2, 0x00390041u) << "register 2 is the low half";
    EXPECT_EQ(r.FLASH_FREE, 120);
    // The uneven padding of the labels is part of the expected text, so the lines must match
    // character for character.
    EXPECT_EQ(
        BootloaderRegisterLines(r),
        QStringList({"IDREG0 = 0x1234", "IDREG1 = 0x5678", "IDREG2 = 0x00390041",
                     "IDREG3 = 0x3437510B", "REVISION    = 0x1001", "DEVICE_ID   = 0x0413",
                     "FLASH_SIZE  = 0x0080", "FLASH_FREE = 0x0078", "AppIntegrityFalse = 0x0001"}));
}

TEST(BootRegisters, FewerRegistersThanTheBlockLeaveZeros) {
    const std::uint8_t data[22] = {0x12, 0x34, 0x56, 0x78, 0x00, 0x41, 0x00, 0x39,
                                   0x51, 0x0B, 0x34, 0x37, 0x10, 0x01, 0x04, 0x13,
                                   0x00, 0x80, 0x00, 0x78, 0x00, 0x01};
    // 18 bytes are 9 registers, ending with FLASH_SIZE (bytes 16-17, 0x0080); the registers past
    // that stay zero.
    const BootloaderRegisters nine = DecodeBootloaderRegisters(data, 18);
    EXPECT_EQ(nine.FLASH_SIZE, 0x0080);
    EXPECT_EQ(nine.FLASH_FREE, 0);
    EXPECT_EQ(nine.AppIntegrityFalse, 0);
    // 6 bytes are 3 registers: IDREG0, IDREG1 and only the low half of IDREG2.
    const BootloaderRegisters three = DecodeBootloaderRegisters(data, 6);
    EXPECT_EQ(three.IDREG2, 0x00000041u) << "the high half is missing";
    EXPECT_EQ(three.REVISION, 0);
}

std::vector<std::uint8_t> AppData(const char (&date)[20]) {
    // Size field 100 (shown + 304), version 2013, status 0xA5, compiler 5060750.
    std::vector<std::uint8_t> d = {0x00, 0x64, 0x00, 0x00, 0x07, 0xDD, 0x00, 0x00,
                                   0x00, 0xA5, 0x00, 0x00, 0x38, 0x8E, 0x00, 0x4D};
    for (int i = 0; i < 20; i += 2) {  // low byte first within each register
        // Within each register the later character goes first, so the date reads in order once
        // each register's bytes are swapped back.
        d.push_back(static_cast<std::uint8_t>(date[i + 1]));
        d.push_back(static_cast<std::uint8_t>(date[i]));
    }
    return d;
}

TEST(AppData, FiveLinesWithTheCompileDate) {
    // Index 11 is a zero byte, yet the text carries on past it as a blank, and byte 19 ('X') is
    // left out of the text.
    const auto d = AppData({'D', 'e', 'c', ' ', '1', '1', ' ', '2', '0', '2',
                            '6', 0,   '0', '9', ':', '0', '5', ':', '1', 'X'});
    EXPECT_EQ(AppDataLines(d.data(), d.size()),
              QStringList({"Размер программы = 404кБ", "Версия программы = 2013",
                           "Регистр статуса программы = 0x000000A5", "Версия компилятора = 5060750",
                           "Дата компиляции = Dec 11 2026 09:05:1"}))
        << "the zero after the year becomes a blank; the last byte is unused";
}

TEST(AppData, CompileDateEndsAtTheFirstZeroByte) {
    const struct {
        const char* name;
        char bytes[20];
        const char* text;
    } rows[] = {
        {"cut in the middle",
         {'J', 'a', 'n', 0,   '1', '1', ' ', '2', '0', '2',
          '6', 0,   '0', '9', ':', '0', '5', ':', '1', '2'},
         "Jan"},
        {"all zero", {}, ""},
        {"zero after the blank",
         {'M', 'a', 'y', ' ', ' ', '1', ' ', '2', '0', '2',
          '6', 'Q', 0,   '9', ':', '0', '5', ':', '1', '2'},
         "May  1 2026 "},
    };
    for (const auto& row : rows) {
        // CompileDateText takes 20 unsigned bytes, so each row's chars are copied over one by one.
        std::array<std::uint8_t, 20> bytes{};
        for (int i = 0; i < 20; ++i)
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(row.bytes[i]);
        EXPECT_EQ(CompileDateText(bytes), QString::fromLatin1(row.text)) << row.name;
    }
}

TEST(AppData, MissingRegistersAndExtremeSizes) {
    // Only the size registers: the other numbers are zero and the date empty.
    const std::uint8_t size[4] = {0xFF, 0xFF, 0x7F, 0xFF};  // 0x7FFFFFFF
    EXPECT_EQ(AppDataLines(size, 4),
              QStringList({"Размер программы = 2147483951кБ", "Версия программы = 0",
                           "Регистр статуса программы = 0x00000000", "Версия компилятора = 0",
                           "Дата компиляции = "}))
        << "the largest size plus 304 does not overflow";
    // The low register 0xFED0 and the high register 0xFFFF read as signed give -304, so the shown
    // size is 0. The all-ones version reads as -1, which shows the values are signed 32-bit.
    const std::uint8_t negative[8] = {0xFE, 0xD0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const QStringList lines = AppDataLines(negative, 8);
    EXPECT_EQ(lines[0], QStringLiteral("Размер программы = 0кБ")) << "-304 + 304";
    EXPECT_EQ(lines[1], QStringLiteral("Версия программы = -1"));
}

// --- the write loop ---------------------------------------------------------------------

BootFrame Accepted(std::size_t n) {
    // A write answer whose count byte echoes the packet length, as in the "write good" row with
    // 240.
    return WithCrc({238, 0x21, static_cast<std::uint8_t>(n)});
}

// One record per packet that Next offers, kept so the order, addresses, lengths and resend flags
// can be checked afterwards.
struct Sent {
    std::uint64_t number;
    std::uint32_t address;
    std::size_t length;
    bool resend;
};

// Runs the loop to its end; `answer` gives the answer to each frame sent.
template <typename F>
std::vector<Sent> Drive(BootWriteLoop& loop, F&& answer, std::vector<int>* progress = nullptr) {
    std::vector<Sent> sent;
    // Next gives packets until the loop has ended, whether it succeeded or gave up.
    while (const auto p = loop.Next()) {
        sent.push_back({p->number, p->flashAddress, p->length, p->resend});
        // The callback receives the packet and the 1-based number of frames sent so far, counting
        // this one, which the lost-answer rows match against.
        const BootFrame a = answer(*p, sent.size());
        const BootWriteLoop::Step s = loop.Feed(a.data(), a.size());
        // A negative progress means this step reported none, so it is not recorded.
        if (progress && s.progress >= 0)
            progress->push_back(s.progress);
    }
    return sent;
}

TEST(WriteLoop, PacketsAddressesAndTheLastFrame) {
    const struct {
        const char* name;
        std::uint64_t size;
        std::size_t frames;
        std::size_t lastLength;
    } rows[] = {
        {"one byte", 1, 1, 1},
        {"empty image", 0, 1, 0},
        {"exact multiple ends with an empty frame", 2400, 11, 0},
        {"remainder", 1000, 5, 40},
    };
    for (const auto& row : rows) {
        BootWriteLoop loop(row.size);
        std::vector<int> progress;
        const auto sent = Drive(
            loop, [](const BootWriteLoop::Packet& p, std::size_t) { return Accepted(p.length); },
            &progress);
        ASSERT_EQ(sent.size(), row.frames) << row.name;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].number, i) << row.name;
            EXPECT_EQ(sent[i].address, AppFlashBase + 240 * i) << row.name;
            EXPECT_EQ(sent[i].length, i + 1 < sent.size() ? 240u : row.lastLength) << row.name;
        }
        EXPECT_TRUE(loop.succeeded()) << row.name;
        EXPECT_EQ(progress.back(), 100) << row.name;
    }
}

TEST(WriteLoop, ProgressIsPacketTimesHundredByWholePackets) {
    BootWriteLoop loop(1000);  // 4 whole packets and a last one of 40 bytes
    std::vector<int> progress;
    Drive(
        loop, [](const BootWriteLoop::Packet& p, std::size_t) { return Accepted(p.length); },
        &progress);
    // Packet number × 100 ÷ 4 whole packets: 0, 25, 50, 75, and 100 for the 40-byte last packet (4
    // × 100 / 4).
    EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100}));
}

TEST(WriteLoop, LostAnswersCostTriesAndASuccessRestoresThem) {
    const struct {
        const char* name;
        std::vector<int> lostFrames;  // 1-based frame numbers that get no answer
        bool succeeds;
        std::size_t frames;
    } rows[] = {
        {"two losses, then accepted", {2, 3}, true, 5},
        {"two losses on each of two packets", {1, 2, 4, 5}, true, 7},
        {"three losses in a row", {2, 3, 4}, false, 4},
    };
    for (const auto& row : rows) {
        BootWriteLoop loop(480);  // packets 0, 1 and an empty last frame
        const auto sent = Drive(loop, [&](const BootWriteLoop::Packet& p, std::size_t frame) {
            for (int lost : row.lostFrames)
                if (static_cast<std::size_t>(lost) == frame)
                    return BootFrame{};
            return Accepted(p.length);
        });
        EXPECT_EQ(loop.succeeded(), row.succeeds) << row.name;
        EXPECT_EQ(sent.size(), row.frames) << row.name;
        for (std::size_t i = 1; i < sent.size(); ++i) {
            // Any packet number sent twice in a row must carry the resend flag.
            if (sent[i].number == sent[i - 1].number) {
                EXPECT_TRUE(sent[i].resend) << row.name << " frame " << i;
            }
        }
    }
}

TEST(WriteLoop, CrcErrorsCountLikeSilenceAndAnExceptionEndsAtOnce) {
    BootWriteLoop crc(240);
    // Every answer has its CRC broken, so packet 0 is sent three times and the loop fails without
    // reaching the empty packet.
    const auto crcSent = Drive(crc, [](const BootWriteLoop::Packet& p, std::size_t) {
        BootFrame a = Accepted(p.length);
        a.back() ^= 0xFF;
        return a;
    });
    EXPECT_EQ(crcSent.size(), 3u);
    EXPECT_FALSE(crc.succeeded());

    BootWriteLoop exception(2400);
    BootWriteLoop::Step last;
    while (const auto p = exception.Next()) {
        // A write exception with code 4 on packet 2 of ten ends the loop at once, without a
        // resend.
        const BootFrame a = p->number == 2 ? WithCrc({238, 0xA1, 0x04}) : Accepted(p->length);
        last = exception.Feed(a.data(), a.size());
    }
    EXPECT_FALSE(exception.succeeded());
    // last keeps the final Step, so it must name packet 2 with the exception and its code.
    EXPECT_EQ(last.number, 2u);
    EXPECT_EQ(static_cast<int>(last.outcome), static_cast<int>(BootOutcome::Exception));
    EXPECT_EQ(last.exceptionCode, 4);
}

// --- STM32 CRC-32 of image files ----------------------------------------------------------

QByteArray WithCrcWord(QByteArray image) {
    // The CRC is appended least significant byte first; the CRC of the image with this word
    // appended is then 0, which the rows below check.
    const std::uint32_t crc = Stm32Crc32(reinterpret_cast<const std::uint8_t*>(image.constData()),
                                         static_cast<std::size_t>(image.size()));
    for (int i = 0; i < 4; ++i)
        image.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return image;
}

QByteArray Pattern(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(static_cast<char>((i * 37 + 11) & 0xFF));
    return b;
}

TEST(ImageCrc, FilesReadInBlocks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray changed = WithCrcWord(Pattern(1200));
    // One flipped bit at byte 700 must make the CRC of the image and its word nonzero.
    changed[700] = static_cast<char>(changed[700] ^ 0x40);
    const struct {
        const char* name;
        QByteArray bytes;
        std::uint32_t crc;
    } rows[] = {
        {"four FF bytes", QByteArray(4, '\xFF'), 0},
        {"empty", QByteArray(), 0xFFFFFFFFu},
        // CRC-32/MPEG-2 of "43218765\0\0\09": the bytes of each group reversed.
        {"length not a multiple of four", QByteArray("123456789"), 0xAFF19057u},
        {"image with its CRC word, over several blocks", WithCrcWord(Pattern(1536)), 0},
        {"image with its CRC word, ending mid-block", WithCrcWord(Pattern(1000)), 0},
    };
    for (const auto& row : rows) {
        // Each row gets its own file, named after the row with blanks turned into underscores.
        const QString path = dir.filePath(QString::fromLatin1(row.name).replace(' ', '_'));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row.bytes);
        f.close();
        EXPECT_EQ(ImageCrc32(path), std::optional<std::uint32_t>(row.crc)) << row.name;
    }
    const QString path = dir.filePath(QStringLiteral("changed.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(changed);
    f.close();
    // value_or(0) makes an unreadable file fail this check as well.
    EXPECT_NE(ImageCrc32(path).value_or(0), 0u) << "any changed byte";
    // An odd length across block ends: the same as the whole image at once.
    const QByteArray odd = Pattern(1027);
    QFile o(dir.filePath(QStringLiteral("odd.bin")));
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.write(odd);
    o.close();
    // 1027 bytes is not a multiple of four; reading the file must give the same value as one
    // Stm32Crc32 call over the whole buffer.
    EXPECT_EQ(ImageCrc32(o.fileName()),
              Stm32Crc32(reinterpret_cast<const std::uint8_t*>(odd.constData()), 1027));
    // A file that cannot be opened gives no value, not a CRC.
    EXPECT_FALSE(ImageCrc32(dir.filePath(QStringLiteral("missing.bin"))).has_value());
}

}  // namespace
}  // namespace kelvra
