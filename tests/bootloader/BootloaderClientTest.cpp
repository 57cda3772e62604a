// The bootloader commands fed their answers directly: a scripted port stands
// in for the line, so every answer case shows its log lines, boxes and
// diagnostic fields without waiting.

#include "bootloader/BootloaderClient.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <memory>

#include "link/Crc16.h"
#include "link/ExceptionTexts.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends a CRC to the frame: n is the length before resizing, so the CRC covers only the original
// bytes and fills the two slots that resize adds. For {238, 0x30, 0x01} the frame grows from 3 to
// 5 bytes, and the diagnostic test shows those last two as C4 35.
Bytes WithCrc(Bytes f) {
    const std::size_t n = f.size();
    f.resize(n + 2);
    AppendCrc16(f.data(), n);
    return f;
}
// Flips the lowest bit of the last byte, which for every frame from WithCrc is a CRC byte. The
// address and function stay intact, and only the CRC check fails.
Bytes Corrupt(Bytes f) {
    f.back() ^= 0x01;
    return f;
}

// What the scripted line does: each frame written takes the next answer
// (nothing when the queue is empty or the entry is empty).
struct Line {
    // Each frame written takes one entry, in order. An empty entry leaves the port with nothing to
    // read, which the client reports as no answer.
    std::deque<Bytes> answers;
    // Every frame the client wrote, so tests can count frames and compare resends byte for byte.
    std::vector<Bytes> sent;
    // Counted over all ports the factory makes, because every ScriptedPort shares this Line; the
    // write loop tests compare opens with closes.
    int opens = 0, closes = 0;
    std::size_t goneAfterFrame = 0;  // the port vanishes after this many frames (0: never)
    bool lineError = false;          // the port reports a line error before every read
};

class ScriptedPort : public SerialPort {
public:
    // Holding the shared Line lets several ports, made one after another by the transactions, feed
    // from and record into the same script.
    explicit ScriptedPort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
    OpenResult Open(const PortSettings&) override {
        ++line_->opens;
        return OpenResult::Opened;
    }
    void Close() override { ++line_->closes; }
    bool IsOpen() const override { return true; }
    QString ErrorText() const override { return {}; }
    // Records the frame, then loads the next scripted answer as the bytes to read. The whole
    // length is always reported as written.
    std::int64_t Write(const std::uint8_t* data, std::size_t length,
                       std::chrono::milliseconds) override {
        line_->sent.emplace_back(data, data + length);
        // Reassigned on every write, so the port counts as gone only after the frame whose count
        // equals goneAfterFrame. With 0 it never matches, since sent holds at least this frame.
        gone_ = line_->sent.size() == line_->goneAfterFrame;
        // With the queue used up, no new answer is loaded for this frame.
        if (!line_->answers.empty()) {
            queued_ = line_->answers.front();
            line_->answers.pop_front();
        }
        return static_cast<std::int64_t>(length);
    }
    std::size_t InQueue() override { return queued_.size(); }
    // Hands out at most length bytes and drops them from queued_, so a caller reading in pieces
    // gets the answer once and in order.
    std::size_t Read(std::uint8_t* buffer, std::size_t length) override {
        const std::size_t n = std::min(length, queued_.size());
        std::copy(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    void PurgeInput() override { queued_.clear(); }
    void PurgeOutput() override {}
    // Returns at once without waiting, so with the zeroed timings a missing answer fails
    // immediately instead of after a timeout.
    bool WaitForInput(std::chrono::milliseconds) override { return !queued_.empty(); }
    // gone_ starts false on each new port, so a port reopened after one went away begins present.
    bool Gone() const override { return gone_; }
    // Reports the Line's flag on every call, so with lineError set every read attempt meets a line
    // error.
    bool LineError() override { return line_->lineError; }

private:
    std::shared_ptr<Line> line_;
    Bytes queued_;
    bool gone_ = false;
};

class RecordingView : public BootloaderView {
public:
    void AddLine(const QString& line) override { lines << line; }
    // Stop messages go both to the log lines and to stops, so checks on lines include them.
    void Stopped(const QString& line) override {
        lines << line;
        stops << line;
    }
    void ShowRequest(const QString& t) override { request = t; }
    void ShowAnswer(const QString& t) override { answer = t; }
    void ShowReqCode(const QString& t) override { reqCode = t; }
    void SetProgress(int p) override { progress.push_back(p); }
    void SetBusy(bool b) override { busy.push_back(b); }
    void ProcessEvents() override { ++pumped; }
    // Cancel turns on as soon as the line named by cancelAfter has been logged. The default
    // "never" matches no line the client logs, so commands run to their end.
    bool Cancelled() override { return lines.contains(cancelAfter); }
    QString cancelAfter = QStringLiteral("never");
    QStringList lines, stops;
    QString request, answer, reqCode;
    std::vector<int> progress;
    std::vector<bool> busy;
    int pumped = 0;
};

// The link's events with a record of the line.
struct TracedEvents : RecordingEvents {
    // The record that Traffic hands out; tests read its entries by id through Newest and Since.
    TrafficRecord record;
    TrafficRecord* Traffic() override { return &record; }
};

struct ClientRig {
    // All four waits are zero, so scripted exchanges finish without sleeping.
    ClientRig() {
        timings.afterWrite = std::chrono::milliseconds{0};
        timings.extraWaitOverride = std::chrono::milliseconds{0};
        timings.pollInterval = std::chrono::milliseconds{0};
        timings.longPollInterval = std::chrono::milliseconds{0};
    }
    // Each box as "caption: text", so one string compares both parts.
    QStringList Boxes() const {
        QStringList texts;
        for (const auto& b : dialogs.boxes)
            texts << b.caption + QStringLiteral(": ") + b.text;
        return texts;
    }

    // Declared before tx because members are built in declaration order and the port factory
    // captures this pointer. client comes last, as it refers to tx, settings, dialogs, view and
    // busy.
    std::shared_ptr<Line> line = std::make_shared<Line>();
    TransactionTimings timings;
    FixedConnectionSettings settings;
    ScriptedDialogs dialogs;
    LinkCounters counters;
    TracedEvents events;
    LinkReporter reporter{events, counters, false, QLatin1Char(',')};
    // The factory makes a new ScriptedPort whenever the transactions open a port, all on the one
    // Line; the open counts in the fast poll test rely on this.
    Transactions tx{settings, [l = line] { return std::make_unique<ScriptedPort>(l); }, dialogs,
                    reporter, timings};
    RecordingView view;
    PortBusy busy;
    // The last argument, false here, keeps the diagnostic lines off. Tests that need those lines
    // build their own client with true.
    BootloaderClient client{tx, settings, dialogs, view, busy, false};
};

// Joins the gtest fixture with the rig so TEST_F bodies use line, view, client and the rest by
// name.
struct ClientFixture : ::testing::Test, ClientRig {};

// Expected log and box text for an exception code, taken from ExceptionDescription so the rows
// never spell the texts out.
QString Report(unsigned code) {
    return ExceptionDescription(code);
}

TEST_F(ClientFixture, EveryAnswerCaseOfEveryCommand) {
    const QString erasing = QStringLiteral("Очистка флэш-памяти микроконтроллера...");
    const QString wrong = QStringLiteral("Ошибка: Неверный ответ");
    const QString excBox = QStringLiteral("Ответ с ошибкой: ");
    // In the rows, an exception answer sets the high bit of the function byte (0x30 to 0xB0, 0x03
    // to 0x83, 0x20 to 0xA0, 0x31 to 0xB1), with the code in the next byte. "init from any
    // address" is accepted from 17 although the request goes to 238. Code 0x20 still gets a
    // description.
    const struct {
        const char* name;
        BootCommand command;
        Bytes answer;
        bool result;
        QStringList lines;
        QStringList boxes;
    } rows[] = {
        {"init good",
         BootCommand::Init,
         WithCrc({238, 0x30, 0x01}),
         true,
         {"Команда принята!"},
         {}},
        {"init from any address",
         BootCommand::Init,
         WithCrc({17, 0x30, 0x01}),
         true,
         {"Команда принята!"},
         {}},
        {"init 30 00", BootCommand::Init, WithCrc({238, 0x30, 0x00}), false, {}, {wrong}},
        {"init no answer", BootCommand::Init, {}, false, {"Нет ответа"}, {}},
        {"init crc",
         BootCommand::Init,
         Corrupt(WithCrc({238, 0x30, 0x01})),
         false,
         {"Ошибка CRC ответа"},
         {}},
        {"init exception",
         BootCommand::Init,
         WithCrc({238, 0xB0, 0x01}),
         false,
         {Report(1)},
         {excBox + Report(1)}},
        {"init foreign function",
         BootCommand::Init,
         WithCrc({238, 0x10, 0x01}),
         false,
         {},
         {wrong}},
        {"read good", BootCommand::Read, WithCrc({238, 0x03, 0x02, 0x00, 0x01}), true, {}, {}},
        {"read exception",
         BootCommand::Read,
         WithCrc({238, 0x83, 0x02}),
         false,
         {Report(2)},
         {excBox + Report(2)}},
        {"read exception above the table",
         BootCommand::Read,
         WithCrc({238, 0x83, 0x20}),
         false,
         {Report(0x20)},
         {excBox + Report(0x20)}},
        {"erase good",
         BootCommand::Erase,
         WithCrc({238, 0x20, 0x00, 0x01}),
         true,
         {erasing, "Флэш память стерта!"},
         {}},
        {"erase status 0",
         BootCommand::Erase,
         WithCrc({238, 0x20, 0x00, 0x00}),
         false,
         {erasing, "Ошибка при стирании"},
         {}},
        {"erase no answer", BootCommand::Erase, {}, false, {erasing, "Нет ответа"}, {}},
        {"erase exception",
         BootCommand::Erase,
         WithCrc({238, 0xA0, 0x04, 0x00}),
         false,
         {erasing, Report(4)},
         {excBox + Report(4)}},
        {"erase foreign function",
         BootCommand::Erase,
         WithCrc({238, 0x21, 0x00, 0x01}),
         false,
         {erasing},
         {wrong}},
        {"restart good",
         BootCommand::Restart,
         WithCrc({238, 0x31, 0x01, 0x01}),
         true,
         {"Программа успешно записана!"},
         {}},
        {"restart status 0",
         BootCommand::Restart,
         WithCrc({238, 0x31, 0x01, 0x00}),
         false,
         {"Ошибочный спецкод!"},
         {}},
        {"restart exception 2",
         BootCommand::Restart,
         WithCrc({238, 0xB1, 0x02, 0x00}),
         false,
         {"Недопустимый спецкод!", Report(2)},
         {excBox + Report(2)}},
        {"restart exception 3",
         BootCommand::Restart,
         WithCrc({238, 0xB1, 0x03, 0x00}),
         false,
         {"Программа записана с ошибками!", Report(3)},
         {excBox + Report(3)}},
        {"restart exception 4",
         BootCommand::Restart,
         WithCrc({238, 0xB1, 0x04, 0x00}),
         false,
         {Report(4)},
         {excBox + Report(4)}},
        {"restart crc",
         BootCommand::Restart,
         Corrupt(WithCrc({238, 0x31, 0x01, 0x01})),
         false,
         {"Ошибка CRC ответа"},
         {}},
    };
    // Lines and boxes are cleared for each row. busy is cleared at the row's end, so every command
    // must add exactly its own on and off.
    for (const auto& row : rows) {
        view.lines.clear();
        dialogs.boxes.clear();
        // One answer per row, since each command here writes a single frame.
        line->answers = {row.answer};
        bool result = false;
        switch (row.command) {
            case BootCommand::Init:
                result = client.BootloaderInit();
                break;
            case BootCommand::Read:
                result = client.BootloaderReadRegisters(1, 1);
                break;
            case BootCommand::Erase:
                result = client.BootloaderErase(0);
                break;
            case BootCommand::Restart:
                result = client.BootloaderRestart();
                break;
            // No row uses Write; the case only completes the switch.
            case BootCommand::Write:
                break;
        }
        EXPECT_EQ(result, row.result) << row.name;
        EXPECT_EQ(view.lines, row.lines) << row.name;
        EXPECT_EQ(Boxes(), row.boxes) << row.name;
        for (const auto& b : dialogs.boxes)
            EXPECT_EQ(b.icon, DialogIcon::None) << row.name;
        // Every command, failing or not, must hand the port back, and the view's busy flag must go
        // on once and off once.
        EXPECT_FALSE(busy.busy()) << row.name << ": the port is free again";
        EXPECT_EQ(view.busy, (std::vector<bool>{true, false})) << row.name;
        view.busy.clear();
    }
}

TEST_F(ClientFixture, DiagnosticFieldsShowRequestAnswerAndTheNineRxBytesOnFailure) {
    line->answers = {WithCrc({238, 0x30, 0x01})};
    client.BootloaderInit();
    // Request and answer show each byte in hex followed by a blank, and reqCode shows each byte
    // after " $". C4 35 are the CRC bytes WithCrc added.
    EXPECT_EQ(view.request, QStringLiteral("EE 30 01 C4 35 "));
    EXPECT_EQ(view.reqCode, QStringLiteral(" $EE $30 $01 $C4 $35"));
    EXPECT_EQ(view.answer, QStringLiteral("EE 30 01 C4 35 "));

    // An erase answered with a damaged frame: the request field is replaced
    // by the first nine bytes of the answer buffer, without blanks.
    const Bytes damaged = Corrupt(WithCrc({238, 0x20, 0x00, 0x01}));
    line->answers = {damaged};
    client.BootloaderErase(0);
    // The damaged answer has six bytes, so the nine shown are those six, the flipped CRC byte
    // being damaged[5], followed by three zero bytes.
    EXPECT_EQ(view.reqCode,
              QString::asprintf("$EE$20$00$01$%02X$%02X$00$00$00", damaged[4], damaged[5]));
    // With no answer, all nine bytes are zero, so nothing of the erase answer is left. The answer
    // field is empty, while the request still shows the restart frame.
    line->answers = {};
    client.BootloaderRestart();
    EXPECT_EQ(view.reqCode, QStringLiteral("$00$00$00$00$00$00$00$00$00"));
    EXPECT_EQ(view.answer, QString());
    EXPECT_EQ(view.request, QStringLiteral("EE 31 01 C5 A5 "));
}

// Builds a read answer: address 238, function 0x03, a byte count of 2·n, each word high byte
// first, then the CRC. {0xABCD} gives EE 03 02 AB CD plus two CRC bytes. The count is cast to one
// byte, and 127 words (254) is the largest the tests send.
Bytes ReadAnswer(const std::vector<std::uint16_t>& words) {
    Bytes a{238, 0x03, static_cast<std::uint8_t>(2 * words.size())};
    for (std::uint16_t w : words) {
        a.push_back(static_cast<std::uint8_t>(w >> 8));
        a.push_back(static_cast<std::uint8_t>(w));
    }
    return WithCrc(a);
}

TEST(ClientRegisters, BlockStoredWithOrWithoutItsLinesAndShortReadsLeaveZeros) {
    // The same checks run once without and once with diagnostic lines, each on a fresh rig.
    for (bool diagnostic : {false, true}) {
        ClientRig f;
        BootloaderClient client{f.tx, f.settings, f.dialogs, f.view, f.busy, diagnostic};
        const std::vector<std::uint16_t> block = {0x1234, 0x5678, 0x41,   0x39, 0x510B, 0x3437,
                                                  0x1001, 0x0413, 0x0080, 120,  1};
        f.line->answers = {ReadAnswer(block)};
        ASSERT_TRUE(client.BootloaderReadRegisters(0, 11));
        // FLASH_FREE is the tenth word of the block, 120, printed in the diagnostic line as
        // 0x0078.
        EXPECT_EQ(client.registers().FLASH_FREE, 120);
        EXPECT_EQ(f.view.lines.size(), diagnostic ? 10 : 0);
        if (diagnostic) {
            EXPECT_EQ(f.view.lines[0], QStringLiteral("Регистры загрузчика:"));
            EXPECT_EQ(f.view.lines[8], QStringLiteral("FLASH_FREE = 0x0078"));
        }
        // Ten registers: the eleventh field is zero, not the answer's CRC.
        f.line->answers = {ReadAnswer({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
        ASSERT_TRUE(client.BootloaderReadRegisters(0, 10));
        // The ten-word read sets FLASH_FREE to the tenth word, 10. AppIntegrityFalse, set to 1 by
        // the first read, is now 0, so a short read zeroes the fields it did not cover.
        EXPECT_EQ(client.registers().FLASH_FREE, 10);
        EXPECT_EQ(client.registers().AppIntegrityFalse, 0);
        // A failed read keeps the block.
        f.line->answers = {};
        // With no answer the read fails, and the block from the ten-word read stays with
        // FLASH_FREE still 10.
        EXPECT_FALSE(client.BootloaderReadRegisters(0, 11));
        EXPECT_EQ(client.registers().FLASH_FREE, 10);
    }
}

TEST_F(ClientFixture, ApplicationDataIsAlwaysPrintedAndOtherStartsOnlyShowBytes) {
    // Address 4248 with nine words is logged as program data even without diagnostics. The
    // compiler version joins 0x004D (high) and 0x388E (low) into 0x004D388E = 5060750.
    line->answers = {ReadAnswer({0x0064, 0, 2013, 0, 0, 0, 0x388E, 0x004D, 0x6544})};
    ASSERT_TRUE(client.BootloaderReadRegisters(4248, 9));
    EXPECT_EQ(view.lines,
              QStringList({"Данные основной программы:", "Размер программы = 404кБ",
                           "Версия программы = 2013", "Регистр статуса программы = 0x00000000",
                           "Версия компилятора = 5060750", "Дата компиляции = De"}));
    view.lines.clear();
    // A read at any other start logs nothing; its bytes appear only in the answer field.
    line->answers = {ReadAnswer({0xABCD})};
    ASSERT_TRUE(client.BootloaderReadRegisters(100, 1));
    EXPECT_TRUE(view.lines.isEmpty());
    EXPECT_EQ(view.answer.left(15), QStringLiteral("EE 03 02 AB CD "));
}

TEST_F(ClientFixture, ReadsBeyondTheMonitoringLinksBufferWorkWithEitherAnswerEnd) {
    // 126 and 127 registers answer in 257 and 259 bytes: more than the
    // monitoring link's 255, within the exchange's 528-byte RxFrame.
    for (const bool fast : {false, true}) {
        // 125 words answer in 3 + 250 + 2 = 255 bytes, just within the monitoring link's buffer;
        // 126 and 127 go past it.
        for (const std::uint16_t count : {125, 126, 127}) {
            SCOPED_TRACE(std::string(fast ? "fast poll, " : "fixed wait, ") +
                         std::to_string(count) + " registers");
            settings.fastPoll = fast;
            std::vector<std::uint16_t> words(count);
            for (std::uint16_t i = 0; i < count; ++i)
                words[i] = static_cast<std::uint16_t>(0x0101 * (i + 1));
            const Bytes answer = ReadAnswer(words);
            line->answers = {answer};
            view.lines.clear();
            EXPECT_TRUE(client.BootloaderReadRegisters(100, count));
            // The answer field must hold every byte including the CRC, so a receive cut short
            // would show here.
            EXPECT_EQ(view.answer, HexBytes(answer.data(), answer.size()));
            EXPECT_TRUE(view.lines.isEmpty()) << view.lines.join('|').toStdString();
            EXPECT_TRUE(dialogs.boxes.empty());
        }
    }
}

TEST_F(ClientFixture, AnAddressThatIsNotANumberSendsNothing) {
    // "abc" is not a number and "300" does not fit one byte; both must be refused before anything
    // is written.
    for (const char* text : {"abc", "300"}) {
        dialogs.boxes.clear();
        settings.addressText = QString::fromLatin1(text);
        EXPECT_FALSE(client.BootloaderInit()) << text;
        EXPECT_TRUE(line->sent.empty()) << text;
        ASSERT_EQ(dialogs.boxes.size(), 1u) << text;
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);
        EXPECT_FALSE(busy.busy());
    }
}

TEST_F(ClientFixture, ACommandWhileThePortIsBusyDoesNothing) {
    // The scope holds the port for the whole test. The client must give up without writing or
    // logging, and must not release the other holder's claim.
    PortBusy::Scope other(busy);
    EXPECT_FALSE(client.BootloaderInit());
    EXPECT_TRUE(line->sent.empty());
    EXPECT_TRUE(view.lines.isEmpty());
    EXPECT_TRUE(busy.busy()) << "the other holder keeps the port";
}

TEST_F(ClientFixture, WriteLoopLinesRetriesAndEnds) {
    // The 250 bytes go out as packets of 240 and 10, and each accepted answer carries that
    // packet's length as its third byte.
    QByteArray image(250, '\x5A');  // one whole packet and a last one of 10 bytes
    // In the rows a lost or damaged answer resends the same packet: in "first lost twice" packet 0
    // takes three frames, while three lost answers for one packet end the loop with false. An
    // exception or an answer of another function stops at once without a resend, and progress is
    // reported only for packets accepted.
    const struct {
        const char* name;
        std::vector<Bytes> answers;
        bool result;
        QStringList lines;
        QStringList boxes;
        std::vector<int> progress;
    } rows[] = {
        {"both accepted",
         {WithCrc({238, 0x21, 240}), WithCrc({238, 0x21, 10})},
         true,
         {" ", "Принят пакет №0", " ", "Принят пакет №1"},
         {},
         {0, 100}},
        {"first lost twice",
         {{},
          Corrupt(WithCrc({238, 0x21, 240})),
          WithCrc({238, 0x21, 240}),
          WithCrc({238, 0x21, 10})},
         true,
         {" ", "Нет ответа на пакет №0", " ", "Ошибка CRC ответа на пакет №0", " ",
          "Принят пакет №0", " ", "Принят пакет №1"},
         {},
         {0, 100}},
        {"last lost three times",
         {WithCrc({238, 0x21, 240}), {}, {}, {}},
         false,
         {" ", "Принят пакет №0", " ", "Нет ответа на пакет №1", " ", "Нет ответа на пакет №1", " ",
          "Нет ответа на пакет №1"},
         {},
         {0}},
        {"exception",
         {WithCrc({238, 0xA1, 0x04})},
         false,
         {" ", Report(4), "Ошибка принятия пакета №0"},
         {QStringLiteral("Ответ с ошибкой: ") + Report(4)},
         {}},
        {"foreign answer",
         {WithCrc({238, 0x30, 0x01})},
         false,
         {" "},
         {QStringLiteral("Ошибка: Неверный ответ")},
         {}},
    };
    for (const auto& row : rows) {
        view.lines.clear();
        view.progress.clear();
        dialogs.boxes.clear();
        line->sent.clear();
        // Each row starts with its own script, and sent is cleared so frame counts are per row.
        line->answers.assign(row.answers.begin(), row.answers.end());
        // A new QBuffer over the same image for each row, so each write starts at byte 0.
        QBuffer buffer(&image);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(client.BootloaderWriteImage(buffer, 250), row.result) << row.name;
        EXPECT_EQ(view.lines, row.lines) << row.name;
        EXPECT_EQ(Boxes(), row.boxes) << row.name;
        EXPECT_EQ(view.progress, row.progress) << row.name;
        // The loop sends exactly one frame per scripted answer, no more.
        EXPECT_EQ(line->sent.size(), row.answers.size()) << row.name;
        EXPECT_FALSE(busy.busy()) << row.name;
        if (QLatin1String(row.name) == QLatin1String("first lost twice")) {
            // Resends must be the very same bytes as the first frame.
            EXPECT_EQ(line->sent[0], line->sent[1]) << "a resent frame is the same frame";
            EXPECT_EQ(line->sent[1], line->sent[2]);
        }
    }
}

TEST_F(ClientFixture, WithTheFastPollTheWriteLoopKeepsThePortOpenFromFirstFrameToLast) {
    // Three packets; with the specified waits each frame opens and closes the
    // port, with the fast poll the loop opens it once, reopens it only after
    // it went away, and closes it before the port is free for others.
    QByteArray image(600, '\x33');
    const struct {
        const char* name;
        bool fast;
        std::size_t goneAfterFrame;
        int opens;
    } rows[] = {
        {"specified waits", false, 0, 3},
        {"fast poll", true, 0, 1},
        {"fast poll, port gone after the first frame", true, 1, 2},
    };
    for (const auto& row : rows) {
        settings.fastPoll = row.fast;
        *line = Line{};
        // With 1, the first port reports gone after packet 0 and the loop must reopen once, giving
        // 2 opens.
        line->goneAfterFrame = row.goneAfterFrame;
        line->answers = {WithCrc({238, 0x21, 240}), WithCrc({238, 0x21, 240}),
                         WithCrc({238, 0x21, 120})};
        QBuffer buffer(&image);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        EXPECT_TRUE(client.BootloaderWriteImage(buffer, 600)) << row.name;
        EXPECT_EQ(line->sent.size(), 3u) << row.name;
        EXPECT_EQ(line->opens, row.opens) << row.name;
        EXPECT_EQ(line->closes, line->opens) << row.name << ": every port opened is closed";
        EXPECT_FALSE(busy.busy()) << row.name;
    }
    // A single command after the loop opens and closes its own port.
    settings.fastPoll = true;
    *line = Line{};
    line->answers = {WithCrc({238, 0x30, 0x01})};
    EXPECT_TRUE(client.BootloaderInit());
    // Exactly one open and one close, so the loop left no port open behind it.
    EXPECT_EQ(line->opens, 1);
    EXPECT_EQ(line->closes, 1);
}

TEST_F(ClientFixture, TheRecordOfTheLineHoldsOnlyTheBytesThePortHandedOver) {
    // After a line error the port hands over none of the answer's bytes: the
    // record shows an answer without bytes, not the cleared receive buffer.
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast poll" : "fixed wait");
        settings.fastPoll = fast;
        *line = Line{};
        // With a line error before every read, the port hands over no bytes and Init fails.
        line->lineError = true;
        line->answers = {WithCrc({238, 0x30, 0x01})};
        // Taking Newest before the command marks where this round starts, so Since returns just
        // its request and answer.
        const std::uint64_t before = events.record.Newest();
        EXPECT_FALSE(client.BootloaderInit());
        const std::vector<TrafficEntry> entries = events.record.Since(before);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].kind, TrafficKind::Request);
        EXPECT_EQ(entries[1].kind, TrafficKind::Answer);
        // The answer entry is empty even though the answer was queued: the record holds only bytes
        // that Read returned.
        EXPECT_TRUE(entries[1].bytes.isEmpty()) << TrafficHex(entries[1].bytes).toStdString();
    }
}

TEST(ClientWrite, DiagnosticLinesGiveBytesWrittenAndTheFlashAddress) {
    ClientRig f;
    // With diagnostics each accepted packet logs four lines: a blank, the acceptance, the bytes
    // written and the address.
    BootloaderClient client{f.tx, f.settings, f.dialogs, f.view, f.busy, true};
    QByteArray image(480, '\x11');
    QBuffer buffer(&image);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // 480 bytes fill two packets of 240, and a third frame without data follows, answered with 0.
    f.line->answers = {WithCrc({238, 0x21, 240}), WithCrc({238, 0x21, 240}),
                       WithCrc({238, 0x21, 0})};
    ASSERT_TRUE(client.BootloaderWriteImage(buffer, 480));
    EXPECT_EQ(f.view.lines.mid(0, 4),
              QStringList({" ", "Принят пакет №0", "Записано байт:240", "Адрес: 0x08002000"}));
    // The third packet's four lines start at index 8. Its address 0x080021E0 is 0x08002000 + 0x1E0
    // (480), where the data ends, while packet 0 shows 0x08002000 itself.
    EXPECT_EQ(f.view.lines.mid(8, 4),
              QStringList({" ", "Принят пакет №2", "Записано байт:0", "Адрес: 0x080021E0"}));
    ASSERT_EQ(f.line->sent.size(), 3u);
    EXPECT_EQ(f.line->sent[2].size(), 9u) << "the last frame carries no data";
    EXPECT_GE(f.view.pumped, 3) << "the window handles its events once per frame";
}

TEST_F(ClientFixture, ACancelledSequenceStopsOnlyBeforeTheErase) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("fw.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4, '\xFF'));  // a valid image of four bytes
    file.close();
    // The tenth word, 120, is FLASH_FREE, which a diagnostic client logs as 0x0078, the line the
    // first row cancels after.
    const Bytes block = ReadAnswer({0, 0, 0, 0, 0, 0, 0, 0, 0, 120, 0});
    const struct {
        const char* name;
        const char* cancelAfter;
        bool completes;
        std::size_t frames;
    } rows[] = {
        {"cancelled after the register read", "FLASH_FREE = 0x0078", false, 1},
        {"cancelled once erasing began", "Флэш память стерта!", true, 4},
    };
    for (const auto& row : rows) {
        // Built per row with diagnostics, since only then does the register read log the
        // FLASH_FREE line that the first row cancels on.
        BootloaderClient diagnostic{tx, settings, dialogs, view, busy, true};
        view.lines.clear();
        line->sent.clear();
        view.cancelAfter = QString::fromUtf8(row.cancelAfter);
        // Answers in the order the update sends frames: register read, erase, one write packet for
        // the four-byte image, restart.
        line->answers = {block, WithCrc({238, 0x20, 0x00, 0x01}), WithCrc({238, 0x21, 4}),
                         WithCrc({238, 0x31, 0x01, 0x01})};
        const UpdateResult r =
            RunFirmwareUpdate(diagnostic, file.fileName(), UpdateKind::FromBootloader);
        // Cancelling after the register read stops with the stop line after one frame. Cancelling
        // once the erase is done is not honoured, and all four frames go out.
        EXPECT_EQ(r.completed, row.completes) << row.name;
        EXPECT_EQ(line->sent.size(), row.frames) << row.name;
        if (!row.completes) {
            EXPECT_EQ(r.stopLine, QStringLiteral("Обновление прервано.")) << row.name;
        }
    }
}

}  // namespace
}  // namespace kelvra
