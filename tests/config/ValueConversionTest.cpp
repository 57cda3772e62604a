// Value-cell conversions, the write-back tables and the pure parts of the
// commands: no port here.

#include "config/ValueConversion.h"

#include <gtest/gtest.h>

#include "config/ServiceCommands.h"
#include "config/SettingsWriter.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "sim/SimulatedUnit.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// The regional decimal separator handed to every conversion that is not checking the other mark;
// the texts in these tables are written with it.
const QChar kComma = QLatin1Char(',');

// One case: the row's conversion kind, the cell text, and the register bits it must yield. The
// refusal table leaves bits at zero, and they are never read there.
struct ConvCase {
    const char* name;
    Conv conv;
    const char* text;
    std::uint32_t bits;
};

// Scaled rows multiply by 1000, or by 60 for the hours row, and truncate toward zero before
// wrapping into the register width. For example, -1,5 gives -1500, which as 16 bits is 65536 -
// 1500 = 64036 = 0xFA24. Likewise, 65,537 gives 65537, which wraps to 1, and -0,0004 gives -0.4,
// which truncates to 0. In the hours row, 0,8333 h is 49.998 min and is kept as 49. In the pair
// rows, 1,235E4 is 12350 and becomes 12350000, while 5E-5 becomes 0.05 and then 0.
TEST(ValueConversion, TextsBecomeTheirRegisterBits) {
    const ConvCase cases[] = {
        {"milli16", Conv::Milli16, "3,65", 3650},
        {"milli16_truncated_not_rounded", Conv::Milli16, "1,2345", 1234},
        {"milli16_negative", Conv::Milli16, "-1,5", 0xFA24},
        {"milli16_below_a_thousandth", Conv::Milli16, "0,0004", 0},
        {"milli16_negative_below_a_thousandth", Conv::Milli16, "-0,0004", 0},
        {"milli16_exact_4095", Conv::Milli16, "4,095", 4095},
        {"milli16_exact_0001", Conv::Milli16, "0,001", 1},
        {"milli16_exact_0063", Conv::Milli16, "0,063", 63},
        {"milli16_wraps", Conv::Milli16, "65,537", 1},
        {"milli16_blanks_around", Conv::Milli16, " 3,65 ", 3650},
        {"milli16_plus_sign", Conv::Milli16, "+2", 2000},
        {"milli16_separator_last", Conv::Milli16, "2,", 2000},
        {"milli16_separator_first", Conv::Milli16, ",5", 500},
        {"milli32_pair", Conv::Milli32, "100", 0x186A0},
        {"milli32_negative", Conv::Milli32, "-50", 0xFFFF3CB0},
        {"milli32_scientific", Conv::Milli32, "1,235E4", 12350000},
        {"milli32_negative_exponent", Conv::Milli32, "5E-5", 0},
        {"milli32_small_exponent", Conv::Milli32, "1,5e-2", 15},
        {"min16_hours", Conv::Min16, "1,5", 90},
        {"min16_whole_hours", Conv::Min16, "2", 120},
        {"min16_truncated", Conv::Min16, "0,8333", 49},
        {"int16_wraps", Conv::Int16, "70000", 4464},
        {"int16_negative", Conv::Int16, "-5", 0xFFFB},
        {"int32_whole", Conv::Int32, "70000", 70000},
        {"int32_negative", Conv::Int32, "-1", 0xFFFFFFFF},
    };
    // A failed ASSERT_TRUE returns from the whole test, so the cases after a refused text go
    // unchecked; the trace names the case that stopped it.
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bits = ConvertCell(c.conv, QString::fromUtf8(c.text), kComma);
        ASSERT_TRUE(bits.has_value());
        EXPECT_EQ(*bits, c.bits);
    }
}

// Int16 wraps above 16 bits (70000 gives 4464 in the table above), yet Int32 refuses 4294967296,
// one past 32 bits. Integer rows refuse any fraction or hexadecimal prefix. A text with two marks,
// whether alike or mixed, is refused rather than read as thousands grouping.
TEST(ValueConversion, TextsThatAreNotNumbersOfTheFormAreRefused) {
    const ConvCase cases[] = {
        {"empty", Conv::Milli16, "", 0},
        {"blank", Conv::Milli16, " ", 0},
        {"letters", Conv::Milli16, "abc", 0},
        {"other_mark_than_point_or_comma", Conv::Milli16, "3;65", 0},
        {"two_separators", Conv::Milli16, "1,2,3", 0},
        {"a_comma_and_a_point", Conv::Milli16, "1,234.5", 0},
        {"a_point_and_a_comma", Conv::Milli16, "1.234,5", 0},
        {"two_points", Conv::Milli16, "1.2.3", 0},
        {"point_in_int_row", Conv::Int16, "3.65", 0},
        {"separator_alone", Conv::Milli16, ",", 0},
        {"sign_alone", Conv::Milli16, "-", 0},
        {"exponent_without_digits", Conv::Milli16, "1E", 0},
        {"exponent_alone", Conv::Milli16, "E5", 0},
        {"trailing_letter", Conv::Milli16, "3,65V", 0},
        {"beyond_any_float", Conv::Milli32, "1E99999", 0},
        {"fraction_in_int_row", Conv::Int16, "3,65", 0},
        {"empty_int", Conv::Int16, "", 0},
        {"beyond_32_bits", Conv::Int32, "4294967296", 0},
        {"hex_int", Conv::Int16, "0x10", 0},
    };
    // Only the emptiness of the optional is checked; the streamed name tells which case failed.
    for (const ConvCase& c : cases)
        EXPECT_FALSE(ConvertCell(c.conv, QString::fromUtf8(c.text), kComma).has_value()) << c.name;
}

// A table saved under other regional settings holds the other decimal mark:
// either is read, whichever the regional one is.
TEST(ValueConversion, EitherDecimalMarkIsReadUnderEitherRegionalSeparator) {
    const ConvCase cases[] = {
        {"milli16_comma", Conv::Milli16, "3,65", 3650},
        {"milli16_point", Conv::Milli16, "3.65", 3650},
        {"milli16_point_negative", Conv::Milli16, "-1.5", 0xFA24},
        {"milli16_point_first", Conv::Milli16, ".5", 500},
        {"milli32_point_scientific", Conv::Milli32, "6.4E4", 64000000},
        {"milli32_comma_scientific", Conv::Milli32, "6,4E4", 64000000},
        {"milli32_whole", Conv::Milli32, "64000", 64000000},
        {"min16_point", Conv::Min16, "0.8333", 49},
    };
    // Every case runs under both regional separators, so the bits must not depend on which mark
    // the regional settings use.
    for (const QChar regional : {QLatin1Char(','), QLatin1Char('.')}) {
        for (const ConvCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " regional " + regional.toLatin1());
            const auto bits = ConvertCell(c.conv, QString::fromUtf8(c.text), regional);
            ASSERT_TRUE(bits.has_value());
            EXPECT_EQ(*bits, c.bits);
        }
    }
    // Texts that differ only in their decimal mark compare equal. Dropping the mark (1235E4
    // against 1,235E4) or changing a digit makes them differ.
    EXPECT_TRUE(SameValueText(QStringLiteral("1,235E4"), QStringLiteral("1.235E4"), kComma));
    EXPECT_FALSE(SameValueText(QStringLiteral("1,235E4"), QStringLiteral("1235E4"), kComma));
    EXPECT_FALSE(SameValueText(QStringLiteral("3,65"), QStringLiteral("3,66"), kComma));
}

// Sweeps all 65536 register values, formatted as thousandths with 15 significant digits and read
// back. Truncation after scaling must still land exactly on v, e.g. 4,095 must give 4095 and not
// the 4094 that a product just under 4095 would truncate to.
TEST(ValueConversion, EveryMilli16ValueWrittenAsItsExactTextComesBack) {
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        const QString text = FormatGeneral(v / 1000.0, 15, kComma);
        const auto bits = ConvertCell(Conv::Milli16, text, kComma);
        ASSERT_TRUE(bits.has_value()) << v;
        ASSERT_EQ(*bits, v) << text.toStdString();
    }
}

// Raw mode swaps each scaled conversion for the plain integer of its width: 16-bit rows read
// Int16, pairs read Int32. Converted keeps the row's own conversion, so in raw mode "3650" stores
// 3650 while "3,65" is refused.
TEST(ValueConversion, RawModeReadsTheRegisterInteger) {
    EXPECT_EQ(ConvForMode(Conv::Milli16, ValueMode::Raw), Conv::Int16);
    EXPECT_EQ(ConvForMode(Conv::Min16, ValueMode::Raw), Conv::Int16);
    EXPECT_EQ(ConvForMode(Conv::Milli32, ValueMode::Raw), Conv::Int32);
    EXPECT_EQ(ConvForMode(Conv::Milli32, ValueMode::Converted), Conv::Milli32);
    EXPECT_EQ(
        ConvertCell(ConvForMode(Conv::Milli16, ValueMode::Raw), QStringLiteral("3650"), kComma),
        std::optional<std::uint32_t>(3650));
    EXPECT_FALSE(
        ConvertCell(ConvForMode(Conv::Milli16, ValueMode::Raw), QStringLiteral("3,65"), kComma));
}

// Each block names its first register, its word count and one cell per grid row. The counts can
// differ, because a pair spans two words and filler words have no row.
TEST(WriteBlocks, CoverTheRowsAndWordsOfTheirGrids) {
    struct Expect {
        const WriteBlock& block;
        std::uint16_t first, count;
        std::size_t rows;
    };
    for (const Expect& e :
         {Expect{RsWriteBlock(), 0x6800, 6, 5}, Expect{ChargeWriteBlock(), 0x6C00, 48, 34},
          Expect{AlarmWriteBlock(), 0x7000, 49, 45}, Expect{BaseWriteBlock(), 0, 50, 5}}) {
        EXPECT_EQ(e.block.firstRegister, e.first);
        EXPECT_EQ(e.block.count, e.count);
        EXPECT_EQ(e.block.cells.size(), e.rows);
    }
    // Spot checks against the write tables: the scaled rows, the pairs, the
    // hours row and the row beyond the block.
    auto cell = [](const WriteBlock& b, int row) {
        for (const CellConversion& c : b.cells)
            if (c.row == row)
                return c;
        return CellConversion{0, -1, Conv::Int16, RegType::U16};
    };
    // RS row 5 is a pair at words 4 and 5, read as Int32.
    EXPECT_EQ(cell(RsWriteBlock(), 5).word, 4);
    EXPECT_EQ(cell(RsWriteBlock(), 5).conv, Conv::Int32);
    EXPECT_EQ(cell(ChargeWriteBlock(), 4).conv, Conv::Milli32);
    // Charge row 7 is the hours row, stored in word 9.
    EXPECT_EQ(cell(ChargeWriteBlock(), 7).conv, Conv::Min16);
    EXPECT_EQ(cell(ChargeWriteBlock(), 7).word, 9);
    EXPECT_EQ(cell(ChargeWriteBlock(), 23).conv, Conv::Milli16);
    EXPECT_EQ(cell(ChargeWriteBlock(), 34).word, 45);
    EXPECT_EQ(cell(AlarmWriteBlock(), 1).conv, Conv::Milli16);
    EXPECT_EQ(cell(AlarmWriteBlock(), 13).conv, Conv::Int16);
    EXPECT_EQ(cell(AlarmWriteBlock(), 34).word, 36);
    EXPECT_EQ(cell(AlarmWriteBlock(), 34).conv, Conv::Milli32);
    // Alarm row 45 sits at word 49, one past the 49 words 0 to 48 that the block spans.
    EXPECT_EQ(cell(AlarmWriteBlock(), 45).word, 49);
    // The base grid's rows are the rows of those registers.
    for (const CellConversion& c : BaseWriteBlock().cells) {
        const BaseRow* row = BaseRowOfRegister(c.word);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->row, c.row);
    }
}

TEST(WriteBlocks, UntouchedTextsKeepTheirWordsAndEditedOnesConvert) {
    // The values are chosen so that their shown text does not convert back to the stored word. 50
    // min shows as 0,8333 h, which reads back as 49, and the pair 0x1E240 = 123456 shows as 123,5,
    // which reads back as 123500. An untouched text must therefore leave its words alone.
    RegisterImages::Snapshot s;
    s.charge[0] = 4095;                       // CF_Voltage, shown 4,095
    s.charge[9] = 50;                         // CF_Time 50 min, shown 0,8333 h
    s.charge[36] = 0xE240, s.charge[37] = 1;  // Design_Capacity_1Ah 123456, shown 123,5
    // A filler word has no row, and the whole-image comparisons show that it keeps its value.
    s.charge[3] = 0xBEEF;                     // a filler
    s.charge[32] = 0xFFCE;                    // Transition_to_Idle_Current -50 mA
    const WriteBlock& block = ChargeWriteBlock();
    struct Case {
        ValueMode mode;
        int row;
        const char* text;
        int word;
        std::uint16_t value;
    };
    // Each case edits one row. In Converted mode, row 1 "3,65" puts 3650 in word 0 and row 7 "1,5"
    // h puts 90 min in word 9. In Raw mode, the texts are the register integers themselves.
    for (const Case c :
         {Case{ValueMode::Converted, 1, "3,65", 0, 3650},
          Case{ValueMode::Converted, 7, "1,5", 9, 90}, Case{ValueMode::Raw, 6, "1500", 8, 1500},
          Case{ValueMode::Raw, 7, "51", 9, 51}}) {
        // Each case works on its own copy, so an earlier case's write cannot leak into the next.
        RegisterImages::Snapshot copy = s;
        const QStringList shown = ShownValueTexts(block, copy, c.mode, kComma);
        // The shown texts passed as both the current and the shown texts mean that no row is
        // edited. An empty optional means success.
        EXPECT_FALSE(ConvertBlock(block, shown, shown, c.mode, kComma, copy.charge.data()));
        EXPECT_EQ(copy.charge, s.charge) << "nothing edited, nothing changes";

        // The same texts saved under regional settings with the point.
        QStringList pointed = shown;
        // Texts with the point still compare equal to the shown ones, so they count as unedited
        // and 0,8333 is not reconverted to 49.
        pointed.replaceInStrings(QStringLiteral(","), QStringLiteral("."));
        EXPECT_FALSE(ConvertBlock(block, pointed, shown, c.mode, kComma, copy.charge.data()));
        EXPECT_EQ(copy.charge, s.charge) << "nothing edited under the other mark either";

        // Only the edited row converts; the lossy rows and the filler keep their words.
        QStringList values = shown;
        values[c.row - 1] = QString::fromUtf8(c.text);
        EXPECT_FALSE(ConvertBlock(block, values, shown, c.mode, kComma, copy.charge.data()));
        ChargeSettingsImage expected = s.charge;
        expected[static_cast<std::size_t>(c.word)] = c.value;
        EXPECT_EQ(copy.charge, expected) << c.text;
    }
}

// Conversion writes into the image row by row and stops at the first bad cell, reporting its
// 1-based row. Row 1's 3650 is therefore already stored when row 45 fails.
TEST(WriteBlocks, RowsBeforeABadCellStayStored) {
    RegisterImages::Snapshot s;
    QStringList values = ShownValueTexts(AlarmWriteBlock(), s, ValueMode::Converted, kComma);
    const QStringList shown = values;
    values[0] = QStringLiteral("3,65");
    values[44] = QStringLiteral("x");  // DIN_Time, never sent, still checked
    const auto error = ConvertBlock(AlarmWriteBlock(), values, shown, ValueMode::Converted, kComma,
                                    s.alarm.data());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->row, 45);
    EXPECT_EQ(s.alarm[0], 3650);
}

// A value is taken when its register holds it as it stands: a 16-bit
// register from -32768 (its signed reading) up to 32767, or 65535 when it is
// unsigned; a pair likewise with 32 bits; the scaled rows after scaling.
TEST(WriteBlocks, ValuesBeyondTheirRegisterAreRefusedNamingRowValueAndRange) {
    struct Taken {
        const char* name;
        const WriteBlock& block;
        ValueMode mode;
        int row;
        const char* text;
        std::uint32_t bits;  // the row's word, or its pair low word first
    };
    // A scaled 16-bit row accepts -32,768 up to 65,535, since ×1000 gives -32768..65535. The hours
    // row tops out at 1092,25 h = 65535 min, and the pair rows go up to 4294967,295 when unsigned.
    const Taken taken[] = {
        {"unsigned_milli16_top", AlarmWriteBlock(), ValueMode::Converted, 1, "65,535", 0xFFFF},
        {"milli16_signed_bottom", AlarmWriteBlock(), ValueMode::Converted, 1, "-32,768", 0x8000},
        {"signed_int16_top", AlarmWriteBlock(), ValueMode::Converted, 13, "32767", 0x7FFF},
        {"signed_int16_bottom", AlarmWriteBlock(), ValueMode::Converted, 13, "-32768", 0x8000},
        {"raw_unsigned_top", AlarmWriteBlock(), ValueMode::Raw, 1, "65535", 0xFFFF},
        {"min16_top", ChargeWriteBlock(), ValueMode::Converted, 7, "1092,25", 0xFFFF},
        {"signed_milli32_top", AlarmWriteBlock(), ValueMode::Converted, 31, "2147483,647",
         0x7FFFFFFF},
        {"unsigned_milli32_top", ChargeWriteBlock(), ValueMode::Converted, 13, "4294967,295",
         0xFFFFFFFF},
        {"rs_pair", RsWriteBlock(), ValueMode::Converted, 5, "70000", 70000},
    };
    for (const Taken& c : taken) {
        SCOPED_TRACE(c.name);
        RegisterImages::Snapshot s;
        const QStringList shown = ShownValueTexts(c.block, s, c.mode, kComma);
        QStringList values = shown;
        values[c.row - 1] = QString::fromUtf8(c.text);
        // Gives the snapshot's image for the block's area, so one loop serves the alarm, charge
        // and RS blocks.
        std::uint16_t* image = ImageWords(s, c.block.area);
        ASSERT_FALSE(ConvertBlock(c.block, values, shown, c.mode, kComma, image));
        // Takes the cell at index row-1, so these rows are expected at those positions in the
        // block's cells.
        const CellConversion& cell = c.block.cells[static_cast<std::size_t>(c.row - 1)];
        // A pair is rebuilt low word first. For example, 70000 = 0x11170 is stored as word 0x1170,
        // then 0x0001.
        std::uint32_t bits = image[cell.word];
        if (WordsOf(cell.conv) == 2)
            bits |= static_cast<std::uint32_t>(image[cell.word + 1]) << 16;
        EXPECT_EQ(bits, c.bits);
    }

    struct Refused {
        const char* name;
        const WriteBlock& block;
        ValueMode mode;
        int row;
        const char* text;
        const char* box;
    };
    // The message carries the row, the row's name, the text as typed and the allowed range in the
    // regional mark. For the hours row, the range is -32768/60 = -546,1333333 to 65535/60 =
    // 1092,25; integer and raw rows give their bounds unscaled. For example, "99999" in a
    // thousandths row would be 99999000.
    const Refused refused[] = {
        {"volts_typed_as_millivolts", AlarmWriteBlock(), ValueMode::Converted, 1, "99999",
         "Строка 1 (COV_Threshold): значение 99999 должно быть от -32,768 до 65,535!"},
        {"just_above", AlarmWriteBlock(), ValueMode::Converted, 1, "65,536",
         "Строка 1 (COV_Threshold): значение 65,536 должно быть от -32,768 до 65,535!"},
        {"just_below", AlarmWriteBlock(), ValueMode::Converted, 2, "-32,769",
         "Строка 2 (COV_Recovery): значение -32,769 должно быть от -32,768 до 65,535!"},
        {"beyond_any_register", AlarmWriteBlock(), ValueMode::Converted, 1, "1E30",
         "Строка 1 (COV_Threshold): значение 1E30 должно быть от -32,768 до 65,535!"},
        {"signed_int16", AlarmWriteBlock(), ValueMode::Converted, 13, "32768",
         "Строка 13 (COT_Threshold): значение 32768 должно быть от -32768 до 32767!"},
        {"raw_int16", AlarmWriteBlock(), ValueMode::Raw, 1, "70000",
         "Строка 1 (COV_Threshold): значение 70000 должно быть от -32768 до 65535!"},
        {"min16", ChargeWriteBlock(), ValueMode::Converted, 7, "1092,267",
         "Строка 7 (CF_Time): значение 1092,267 должно быть от -546,1333333 до 1092,25!"},
        {"signed_milli32", AlarmWriteBlock(), ValueMode::Converted, 31, "2147483,648",
         "Строка 31 (OCC_Threshold): значение 2147483,648 должно быть от -2147483,648 до "
         "2147483,647!"},
        {"unsigned_milli32", ChargeWriteBlock(), ValueMode::Converted, 13, "4294967,296",
         "Строка 13 (Charge_Current): значение 4294967,296 должно быть от -2147483,648 до "
         "4294967,295!"},
        {"rs_address", RsWriteBlock(), ValueMode::Converted, 1, "70000",
         "Строка 1 (RS485_Address): значение 70000 должно быть от -32768 до 65535!"},
        {"base_cycle_count", BaseWriteBlock(), ValueMode::Converted, 25, "65536",
         "Строка 25 (Cycle_Count): значение 65536 должно быть от -32768 до 65535!"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        RegisterImages::Snapshot s;
        const QStringList shown = ShownValueTexts(c.block, s, c.mode, kComma);
        QStringList values = shown;
        values[c.row - 1] = QString::fromUtf8(c.text);
        // Only one row is edited, so on refusal no other row has been written, and both images
        // must equal this copy.
        const RegisterImages::Snapshot before = s;
        const auto error =
            ConvertBlock(c.block, values, shown, c.mode, kComma, ImageWords(s, c.block.area));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->row, c.row);
        ASSERT_TRUE(error->range.has_value());
        // OutOfRangeText takes the block so it can name the row, and takes the error for the row,
        // the text and the range.
        EXPECT_EQ(OutOfRangeText(c.block, *error, kComma), QString::fromUtf8(c.box));
        EXPECT_EQ(s.alarm, before.alarm);
        EXPECT_EQ(s.charge, before.charge);
    }
}

// Integer texts outside their row's range get a range message; a text that is not an integer ("",
// "x", "1,5") gets no hint, while "-1" counts as an integer and gets one. A fine value gets a
// blank or the setting text its index selects, e.g. index 2 and 4 in row 2 give 38400 and 115200.
TEST(RsGrid, LiveHintsFollowTheTypedValues) {
    struct Case {
        const char* name;
        QStringList values;
        std::vector<std::optional<QString>> hints;
    };
    const QString blank = QStringLiteral(" ");
    const Case cases[] = {
        {"all_fine",
         {"238", "2", "1", "0"},
         {blank, QStringLiteral(" 38400"), QStringLiteral("   8E1"), blank}},
        {"address_too_high",
         {"300", "4", "0", "10000"},
         {QStringLiteral("Значение должно быть от 1 до 247!"), QStringLiteral("115200"),
          QStringLiteral("   8N1"), blank}},
        {"indices_out_of_range",
         {"0", "5", "3", "10001"},
         {QStringLiteral("Значение должно быть от 1 до 247!"),
          QStringLiteral("Значение должно быть от 0 до 4!"),
          QStringLiteral("Значение должно быть от 0 до 2!"),
          QStringLiteral("Значение должно быть от 1 до 10000!")}},
        {"not_integers_are_skipped",
         {"", "x", "-1", "1,5"},
         {std::nullopt, std::nullopt, QStringLiteral("Значение должно быть от 0 до 2!"),
          std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RsEditHints(c.values), c.hints) << c.name;
    // RsIndexText(row, index) yields the range message for an out-of-range index, or else the
    // padded setting text.
    EXPECT_EQ(RsIndexText(2, 7), QStringLiteral("Значение должно быть от 0 до 4!"));
    EXPECT_EQ(RsIndexText(3, 2), QStringLiteral("   8O1"));
}

// Each byte is sign-extended to 32 bits before it joins the word, so a byte at or above 0x80 fills
// every higher byte with ones and hides the characters after it. For example, "aБcd" gives 0x61
// combined with 0xFFFFFFC1 << 8, which is 0xFFFFC161.
TEST(PackedPassword, SignExtendsEachWindows1251Code) {
    // The bytes are those of Microsoft's Windows-1251 table: А=C0 б=E1 в=E2
    // г=E3, Б=C1, Ё=A8, №=B9.
    struct Case {
        const char* text;
        const char* bytes;
        std::uint32_t packed;
    };
    for (const Case c :
         {Case{"0000", "0000", 0x30303030}, Case{"abcd", "abcd", 0x64636261},
          Case{"1aZ9", "1aZ9", 0x395A6131}, Case{"Абвг", "\xC0\xE1\xE2\xE3", 0xFFFFFFC0},
          Case{"aБcd",
               "a\xC1"
               "cd",
               0xFFFFC161},
          Case{"ab№Ё", "ab\xB9\xA8", 0xFFB96261}}) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(PackedPassword(text), c.packed) << c.text;
        // The simulated unit packs the bytes itself; both must agree.
        EXPECT_EQ(PackedPassword(text), sim::PackPassword(c.bytes)) << c.text;
    }
}

// Only texts of exactly four characters, each in the code page, pack. Three or five characters,
// letters outside the code page and emoji, which take two UTF-16 units each, give no packing.
TEST(PackedPassword, OnlyFourCharactersOfTheCodePageHaveAPacking) {
    for (const char* text : {"abc", "abcde", "", "abcΩ", "ab😀c", "😀😀😀😀", "a😀b"})
        EXPECT_EQ(PackedPassword(QString::fromUtf8(text)), std::nullopt) << text;
    EXPECT_EQ(PackedPassword(QString::fromUtf16(u"ab\xD83D"
                                                u"c")),
              std::nullopt)
        << "a lone surrogate is no character";
}

// An empty block is three zero words. Set stores the code, then the 32-bit parameter low word
// first: 100000 = 0x186A0 becomes 0x86A0, 0x0001, and -2500 as 32 bits is 0xFFFFF63C.
TEST(CommandBlock, KeepsCodeAndParameterLowWordFirst) {
    CommandBlock b;
    EXPECT_EQ(b.Words(), (std::vector<std::uint16_t>{0, 0, 0}));
    b.Set(CommandCode::SetFullCharge, 100000);
    EXPECT_EQ(b.Words(), (std::vector<std::uint16_t>{8, 0x86A0, 0x0001}));
    b.Set(CommandCode::CalibrateCurrent, static_cast<std::uint32_t>(-2500));
    EXPECT_EQ(b.Words(), (std::vector<std::uint16_t>{1, 0xF63C, 0xFFFF}));
}

}  // namespace
}  // namespace kelvra
