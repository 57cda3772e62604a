// The service commands, the clock and the password with the real serial code
// against the simulated unit on a pseudo-terminal: what reaches the unit's
// mailbox, and what the unit does with it.

#include "config/ServiceCommands.h"

#include <gtest/gtest.h>

#include "link/RegisterImages.h"
#include "link/Transactions.h"
#include "registers/MonitorMap.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Words16 = std::vector<std::uint16_t>;

// Sets no pause after a write and a fixed 15 ms extra wait, so each exchange with the simulated
// unit stays short.
TransactionTimings Fast() {
    TransactionTimings t;
    t.afterWrite = 0ms;
    t.extraWaitOverride = 15ms;
    return t;
}

// The registers and words of a function-0x10 request.
struct WriteRequest {
    // -1 is left when the frame is too short or is not a function-0x10 request, so LastMailbox
    // rejects it like a write elsewhere.
    int start = -1;
    Words16 words;
};
// Reads the start register from bytes 2–3 and the word count from bytes 4–5, high byte first. Byte
// 6 is skipped, and each word is taken from bytes 7+2i and 8+2i. For example, start bytes 0x00
// 0x2D give 45.
WriteRequest Parse(const sim::Bytes& frame) {
    WriteRequest r;
    // Nine bytes is the shortest request that carries one word: address, function, two start
    // bytes, two count bytes, a byte count and two data bytes.
    if (frame.size() < 9 || frame[1] != 0x10)
        return r;
    r.start = frame[2] << 8 | frame[3];
    const int count = frame[4] << 8 | frame[5];
    // Stops at the end of the frame even if the count claims more, so a truncated frame yields
    // fewer words instead of reading past it.
    for (int i = 0; i < count && 7 + 2 * i + 1 < static_cast<int>(frame.size()); ++i)
        r.words.push_back(static_cast<std::uint16_t>(frame[7 + 2 * i] << 8 | frame[8 + 2 * i]));
    return r;
}

struct CommandsFixture : ::testing::Test {
    // Starts the simulated unit with the password "0000" on a pseudo-terminal. It then points the
    // serial settings at its slave side, so the real serial code talks to it. Each test below logs
    // in with that password.
    void SetUp() override {
        sim::UnitConfig config;
        config.password = "0000";
        transport = std::make_unique<sim::SimTransport>(config, sim::SimTransport::Options{});
        ASSERT_TRUE(transport->Start());
        settings.portName = QString::fromStdString(transport->slavePath());
    }
    void TearDown() override { transport->Stop(); }

    // Every write request the unit received, in order.
    std::vector<WriteRequest> Writes() const {
        std::vector<WriteRequest> writes;
        // Keeps only the function-0x10 frames, in the order the unit received them; reads are left
        // out.
        for (const auto& r : transport->received())
            if (r.frame.size() > 1 && r.frame[1] == 0x10)
                writes.push_back(Parse(r.frame));
        return writes;
    }
    Words16 LastMailbox() const {
        const auto writes = Writes();
        // Only the last write counts, and only if it starts at register 45. A later write to other
        // registers leaves the result empty, so the expectations also prove that nothing was
        // written after the mailbox.
        if (writes.empty() || writes.back().start != 45)
            return {};
        return writes.back().words;
    }
    template <typename F>
    auto Unit(F&& f) {
        // Runs the callable on the simulated unit through WithUnit and returns its result, so
        // tests can read the unit's state or inject faults.
        return transport->WithUnit(std::forward<F>(f));
    }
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
    // Members are built in declaration order. reporter, transactions and commands take earlier
    // members as arguments, so these lines must stay below the members they use.
    LinkReporter reporter{events, counters, false, QLatin1Char(',')};
    Transactions transactions{settings, MakeSystemSerialPort, dialogs, reporter, Fast()};
    RegisterImages images;
    ServiceCommands commands{transactions, images, dialogs};
};

// The mailbox is the code, then the low and high words of a 32-bit parameter. -2500 is 0xFFFFF63C
// in two's complement, giving {0xF63C, 0xFFFF}. 100000 is 0x186A0, giving {0x86A0, 0x0001}. The
// buzzer sets 0x40 in the mode parameter.
TEST_F(CommandsFixture, EachCommandPutsItsCodeAndParameterIntoTheMailbox) {
    struct Case {
        const char* name;
        std::function<void(ServiceCommands&)> run;
        Words16 mailbox;
    };
    const Case cases[] = {
        {"zero_calibration", [](ServiceCommands& c) { c.CalibrateZero(); }, {1, 0, 0}},
        {"calibration",
         [](ServiceCommands& c) { c.Calibrate(QStringLiteral("2500")); },
         {1, 2500, 0}},
        {"negative_calibration",
         [](ServiceCommands& c) { c.Calibrate(QStringLiteral("-2500")); },
         {1, 0xF63C, 0xFFFF}},
        {"clear_journal", [](ServiceCommands& c) { c.ClearJournal(); }, {3, 0, 0}},
        {"remaining_charge",
         [](ServiceCommands& c) {
             c.SetCounter(CommandCode::SetRemainingCharge, QStringLiteral("50000"));
         },
         {7, 50000, 0}},
        {"full_charge",
         [](ServiceCommands& c) {
             c.SetCounter(CommandCode::SetFullCharge, QStringLiteral("100000"));
         },
         {8, 0x86A0, 0x0001}},
        {"cycles",
         [](ServiceCommands& c) { c.SetCounter(CommandCode::SetCycleCount, QStringLiteral("0")); },
         {9, 0, 0}},
        {"mode", [](ServiceCommands& c) { c.SetMode(false); }, {10, 0, 0}},
        {"mode_buzzer", [](ServiceCommands& c) { c.SetMode(true); }, {10, 0x40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so each command must show exactly one success box.
        dialogs.boxes.clear();
        c.run(commands);
        EXPECT_EQ(LastMailbox(), c.mailbox);
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Успешная запись: Настройки изменены")});
    }
    // The unit records the three calibration cases in order; the zero calibration records 0.
    EXPECT_EQ(Unit([](sim::SimulatedUnit& u) { return u.calibrations(); }),
              (std::vector<std::int32_t>{0, 2500, -2500}));
    // The unit's Full_Charge_Capacity register holds the low word 0x86A0 of the 100000 sent.
    EXPECT_EQ(Unit([](sim::SimulatedUnit& u) { return u.monitor()[reg::Full_Charge_Capacity]; }),
              0x86A0);
}

TEST_F(CommandsFixture, ACounterThatIsNotADecimalIntegerIsRefusedAndNothingSent) {
    // The texts cover empty input, letters, a decimal comma, 4294967296 (one past the 32-bit
    // unsigned range) and a hex prefix. Each of the three counters refuses with one box, so three
    // boxes appear per text.
    for (const char* text : {"", "abc", "1,5", "4294967296", "0x10"}) {
        dialogs.boxes.clear();
        for (CommandCode code : {CommandCode::SetRemainingCharge, CommandCode::SetFullCharge,
                                 CommandCode::SetCycleCount})
            EXPECT_FALSE(commands.SetCounter(code, QString::fromUtf8(text)));
        ASSERT_EQ(dialogs.boxes.size(), 3u) << text;
        EXPECT_EQ(dialogs.boxes[0].text,
                  QStringLiteral("Введите десятичное число от 1 до 10000000!"));
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);
    }
    dialogs.boxes.clear();
    // Calibrate refuses with the parse error under an empty caption, not with the counter range
    // message.
    EXPECT_FALSE(commands.Calibrate(QStringLiteral("1,5")));
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral(": '1,5' is not a valid integer value")});
    // Validation happens before anything is sent or put in the block: the unit received nothing,
    // and the command block still holds zeros.
    EXPECT_TRUE(transport->received().empty());
    EXPECT_EQ(commands.block().Words(), (Words16{0, 0, 0})) << "the block is unchanged";
}

TEST_F(CommandsFixture, SetModeSendsNoBitsLeftOverFromAnEarlierCommand) {
    // The login leaves the password's packed words in the block's parameter.
    ASSERT_TRUE(commands.LogInWith(QStringLiteral("Яюэь")).has_value());
    EXPECT_EQ(commands.block().Words(), (Words16{4, 0xFFDF, 0xFFFF}));
    commands.SetMode(false);
    EXPECT_EQ(LastMailbox(), (Words16{10, 0, 0}));
    // This counter text is refused, and the test then checks that SetMode still sends only its own
    // bit.
    commands.SetCounter(CommandCode::SetFullCharge, QStringLiteral("-1"));
    commands.SetMode(true);
    EXPECT_EQ(LastMailbox(), (Words16{10, 0x40, 0}));
}

TEST_F(CommandsFixture, LoginFollowsTheUnitsAnswerAndANewPasswordWorks) {
    dialogs.inputs = {QStringLiteral("1234")};
    // A login writes code 4 with the packed words of the typed text; the first box is the masked
    // input prompt.
    EXPECT_FALSE(commands.LogIn()) << "a wrong password leaves the unit logged out";
    EXPECT_EQ(LastMailbox(), (Words16{4, 0x3231, 0x3433}));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Окно ввода пароля"));
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Введите пароль:"));

    dialogs.inputs = {QStringLiteral("0000")};
    EXPECT_TRUE(commands.LogIn());
    dialogs.inputs = {QStringLiteral("Пар1")};
    // The new password is stored on the unit as PackedPassword packs it.
    EXPECT_TRUE(commands.NewPassword());
    EXPECT_EQ(dialogs.boxes.back().caption, QStringLiteral("Успешная запись"));
    EXPECT_EQ(Unit([](sim::SimulatedUnit& u) { return u.packedPassword(); }),
              PackedPassword(QStringLiteral("Пар1")));
    // Logging out sends code 5 with zero parameters. Afterwards only the new password is accepted.
    EXPECT_FALSE(commands.LogOut());
    EXPECT_EQ(LastMailbox(), (Words16{5, 0, 0}));
    EXPECT_EQ(commands.LogInWith(QStringLiteral("0000")), std::optional<bool>(false));
    EXPECT_EQ(commands.LogInWith(QStringLiteral("Пар1")), std::optional<bool>(true));
}

TEST_F(CommandsFixture, PasswordsOfOtherLengthsAndCancelledInputsSendNothing) {
    // Lengths 3, 5 and 0 are refused. Each call shows the prompt and then the length warning, so
    // boxes 0 and 2 are prompts and 1 and 3 are warnings.
    for (const char* text : {"123", "12345", ""}) {
        dialogs.boxes.clear();
        dialogs.inputs = {QString::fromUtf8(text)};
        EXPECT_FALSE(commands.LogIn());
        dialogs.inputs = {QString::fromUtf8(text)};
        EXPECT_FALSE(commands.NewPassword());
        ASSERT_EQ(dialogs.boxes.size(), 4u);
        for (int i : {1, 3}) {
            EXPECT_EQ(dialogs.boxes[i].text, QStringLiteral("Пароль должен быть четыре символа!"));
            EXPECT_EQ(dialogs.boxes[i].icon, DialogIcon::Information);
        }
    }
    // With no queued input the prompt acts as cancelled, and both calls return false without a box
    // of their own.
    dialogs.inputs.clear();
    EXPECT_FALSE(commands.LogIn());
    EXPECT_FALSE(commands.NewPassword());
    EXPECT_TRUE(transport->received().empty());
}

TEST_F(CommandsFixture, AWrongPasswordIsReportedAsRefusedNotAsASuccess) {
    // The unit takes the login command whatever the password; only the
    // read-back of its mode word tells whether it logged in.
    dialogs.inputs = {QStringLiteral("1234")};
    EXPECT_FALSE(commands.LogIn());
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Окно ввода пароля: Введите пароль:"),
                                    QStringLiteral("Ошибка!: Пароль не принят")}));
    EXPECT_EQ(dialogs.boxes.back().icon, DialogIcon::Error);
    EXPECT_EQ(LastMailbox(), (Words16{4, 0x3231, 0x3433}));
    EXPECT_TRUE(dialogs.boxes.front().masked) << "the password is typed into a masked field";

    dialogs.boxes.clear();
    EXPECT_EQ(commands.LogInWith(QStringLiteral("4321")), std::optional<bool>(false));
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Ошибка!: Пароль не принят")});

    dialogs.boxes.clear();
    dialogs.inputs = {QStringLiteral("0000")};
    EXPECT_TRUE(commands.LogIn());
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Окно ввода пароля: Введите пароль:"),
                                    QStringLiteral("Успешная запись: Настройки изменены")}));

    // The answer to the login write was lost: that failure's box alone, no
    // verdict on the password; the button follows the read-back.
    auto silentAt = [this](int firstRegister) {
        Unit([firstRegister](sim::SimulatedUnit& u) {
            sim::Faults f;
            f.silentEvery = firstRegister >= 0 ? 1 : 0;
            f.onlyRegister = firstRegister;
            u.SetFaults(f);
        });
    };
    commands.LogOut();
    silentAt(CommandBlock::kFirstRegister);
    dialogs.boxes.clear();
    EXPECT_EQ(commands.LogInWith(QStringLiteral("0000")), std::optional<bool>(true));
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Ошибка: Нет ответа")});

    // The write taken but the read-back unanswered: no verdict either; the
    // write's own box, and the last polled state stays.
    silentAt(-1);
    commands.LogOut();
    // With register 0 silent, the login write goes through, but the read-back of the mode word is
    // lost.
    silentAt(0);
    dialogs.boxes.clear();
    // The login write went through, so the result has a value. Its value is false, and
    // lastReadGood reports the failed read-back.
    EXPECT_EQ(commands.LogInWith(QStringLiteral("0000")), std::optional<bool>(false));
    EXPECT_FALSE(commands.lastReadGood());
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Успешная запись: Настройки изменены")});
}

// Only Windows-1251 characters are allowed, and length counts characters, not UTF-16 units. "ab😀c"
// is four characters, so it fails on the code page. "a😀b" is four units but three characters, so
// it fails on length. For four emoji, the code-page check comes first.
TEST_F(CommandsFixture, APasswordIsFourCharactersOfTheCodePageOrNothingIsSent) {
    struct Case {
        const char* name;
        QString text;
        const char* box;  // empty: accepted
    };
    const QString length = QStringLiteral("Kelvra: Пароль должен быть четыре символа!");
    const Case cases[] = {
        {"four_cyrillic", QStringLiteral("Ёжик"), ""},
        {"greek_letter", QStringLiteral("abcΩ"),
         "Ошибка!: Символа «Ω» нет в кодовой странице Windows-1251, его нельзя использовать в "
         "пароле!"},
        {"emoji_is_one_character", QStringLiteral("ab😀c"),
         "Ошибка!: Символа «😀» нет в кодовой странице Windows-1251, его нельзя использовать в "
         "пароле!"},
        {"three_characters_in_four_units", QStringLiteral("a😀b"), "length"},
        {"four_emoji", QStringLiteral("😀😀😀😀"),
         "Ошибка!: Символа «😀» нет в кодовой странице Windows-1251, его нельзя использовать в "
         "пароле!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker "length" stands for the length message under the Kelvra caption.
        const QString box = QString::fromUtf8(c.box) == QStringLiteral("length")
                                ? length
                                : QString::fromUtf8(c.box);
        for (bool login : {true, false}) {
            // Clearing what was received makes the empty check below apply to this call alone.
            transport->ClearReceived();
            dialogs.boxes.clear();
            // For LogInWith, a value means a request was sent, whatever the unit's verdict.
            const bool sent =
                login ? commands.LogInWith(c.text).has_value() : commands.SetPasswordTo(c.text);
            EXPECT_EQ(sent, box.isEmpty());
            if (box.isEmpty()) {
                const std::uint32_t packed = PackedPassword(c.text).value_or(0);
                // Login uses code 4 and setting the password uses code 6; both send the low word
                // of the packed password, then the high word.
                EXPECT_EQ(LastMailbox(), (Words16{login ? std::uint16_t{4} : std::uint16_t{6},
                                                  static_cast<std::uint16_t>(packed & 0xFFFF),
                                                  static_cast<std::uint16_t>(packed >> 16)}));
                continue;
            }
            EXPECT_EQ(Boxes(), QStringList{box});
            EXPECT_TRUE(transport->received().empty());
        }
    }
}

TEST_F(CommandsFixture, ClockSetThenReadBackRoundTrips) {
    // The texts are in the order hour, minute, second, day, month, year, while ClockFields takes
    // seconds first.
    const ClockTexts set{QStringLiteral("9"),  QStringLiteral("5"),  QStringLiteral("3"),
                         QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("19")};
    ASSERT_TRUE(commands.SetClock(set));
    ClockFields f{3, 5, 9, 11, 12, 19};
    // Code 2 carries the encoded clock value, low word first.
    EXPECT_EQ(LastMailbox(), (Words16{2, static_cast<std::uint16_t>(EncodeClockValue(f) & 0xFFFF),
                                      static_cast<std::uint16_t>(EncodeClockValue(f) >> 16)}));
    const ClockFields read = commands.ReadClock();
    // The unit's clock runs on: allow the seconds of the exchange.
    EXPECT_NEAR(static_cast<double>(EncodeClockValue(read)), EncodeClockValue(f), 2.0);
    EXPECT_EQ(ClockTextsOf(read).year, QStringLiteral("2019"));

    // "2019" is the same year as "19".
    ClockTexts full = set;
    full.year = QStringLiteral("2019");
    ASSERT_TRUE(commands.SetClock(full));
    EXPECT_EQ(LastMailbox()[1], static_cast<std::uint16_t>(EncodeClockValue(f) & 0xFFFF));
}

TEST_F(CommandsFixture, ClockFieldsOutOfRangeAreRefusedAndNothingSent) {
    struct Case {
        const char* name;
        ClockTexts texts;
        const char* box;
    };
    auto texts = [](const char* h, const char* mi, const char* s, const char* d, const char* mo,
                    const char* y) {
        return ClockTexts{QString::fromUtf8(h), QString::fromUtf8(mi), QString::fromUtf8(s),
                          QString::fromUtf8(d), QString::fromUtf8(mo), QString::fromUtf8(y)};
    };
    // The day limit follows the month and leap years: 30 for April, 28 for February 2023 and 31
    // for January. Years outside 2000–2099 are refused, whether typed in two or four digits. Text
    // that is not a number gets the parse error under an empty caption, including a month typed as
    // a name.
    const Case cases[] = {
        {"hour_25", texts("25", "0", "0", "1", "1", "2020"),
         "Ошибка!: Час должен быть от 0 до 23!"},
        {"minute_60", texts("0", "60", "0", "1", "1", "2020"),
         "Ошибка!: Минуты должны быть от 0 до 59!"},
        {"second_negative", texts("0", "0", "-1", "1", "1", "2020"),
         "Ошибка!: Секунды должны быть от 0 до 59!"},
        {"month_13", texts("0", "0", "0", "1", "13", "2020"),
         "Ошибка!: Месяц должен быть от 1 до 12!"},
        {"april_31", texts("0", "0", "0", "31", "4", "2020"),
         "Ошибка!: День должен быть от 1 до 30!"},
        {"february_29_2023", texts("0", "0", "0", "29", "2", "2023"),
         "Ошибка!: День должен быть от 1 до 28!"},
        {"day_0", texts("0", "0", "0", "0", "1", "2020"), "Ошибка!: День должен быть от 1 до 31!"},
        {"year_2100", texts("0", "0", "0", "1", "1", "2100"),
         "Ошибка!: Год должен быть от 2000 до 2099!"},
        {"year_1999", texts("0", "0", "0", "1", "1", "1999"),
         "Ошибка!: Год должен быть от 2000 до 2099!"},
        {"year_negative", texts("0", "0", "0", "1", "1", "-1"),
         "Ошибка!: Год должен быть от 2000 до 2099!"},
        {"not_a_number", texts("0", "x", "0", "1", "1", "2020"),
         ": 'x' is not a valid integer value"},
        {"combo_text_typed", texts("0", "0", "0", "1", "дек", "2020"),
         ": 'дек' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        dialogs.boxes.clear();
        EXPECT_FALSE(commands.SetClock(c.texts)) << c.name;
        EXPECT_EQ(Boxes(), QStringList{QString::fromUtf8(c.box)}) << c.name;
    }
    // The edges themselves pass.
    EXPECT_TRUE(commands.ClockFromTexts(texts("23", "59", "59", "29", "2", "2024")).has_value());
    EXPECT_TRUE(commands.ClockFromTexts(texts("0", "0", "0", "31", "12", "99")).has_value());
    // No refused case sent a write.
    EXPECT_TRUE(Writes().empty());
}

}  // namespace
}  // namespace kelvra
