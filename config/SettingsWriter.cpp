/*
 * Defines the four blocks the settings write-back sends: their grid, image area, first register,
 * register count and per-row conversions. It also converts a grid's edited value texts into
 * register words. SettingsWriter::Convert works inside RegisterImages::Edit. There it rebuilds the
 * texts the display shows from the current image (ShownValueTexts), lets ConvertBlock overwrite
 * only the rows whose text changed, and copies the block's first `count` words out; afterwards it
 * reports a failing cell through the dialogs. Send writes those words in one register write from
 * the block's first register. Convert never sends, so the caller decides whether to send after an
 * error.
 */
#include "config/SettingsWriter.h"

#include "link/ConnectionSettings.h"
#include "link/Transactions.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"
#include "ui/UserDialogs.h"

namespace kelvra {

namespace {

// The conversion of a settings row follows from its register table: the
// scale 1/1000 reads a decimal number in thousandths, 1/60 hours held in
// minutes, the unscaled rows an integer of the row's width.
Conv ConvOf(RegType type, int divisor) {
    // The divisor picks the scaling and IsPair picks the width. A pair with divisor 1000 gives
    // Milli32; divisor 60 always gives Min16; any other divisor gives an unscaled integer.
    if (divisor == 1000)
        return IsPair(type) ? Conv::Milli32 : Conv::Milli16;
    if (divisor == 60)
        return Conv::Min16;
    return IsPair(type) ? Conv::Int32 : Conv::Int16;
}

template <std::size_t N>
std::vector<CellConversion> CellsOf(const std::array<SettingRow, N>& rows) {
    std::vector<CellConversion> cells;
    for (const SettingRow& r : rows)
        cells.push_back({r.row, r.word, ConvOf(r.type, r.divisor), r.type});
    return cells;
}

std::vector<CellConversion> RsCells() {
    std::vector<CellConversion> cells;
    // RS rows are never scaled: only their width follows the register type.
    for (const RsSettingRow& r : RsSettingRows)
        cells.push_back({r.row, r.word, IsPair(r.type) ? Conv::Int32 : Conv::Int16, r.type});
    return cells;
}

// A row of the base grid by its register: its row and type are the monitor
// map's.
CellConversion BaseCell(int reg, Conv conv) {
    // Every register passed must have a row in the base grid, because the returned row is used
    // without a check.
    const BaseRow* row = BaseRowOfRegister(reg);
    // The register number serves as the image word because the base block starts at register 0 of
    // the monitor image.
    return {row->row, reg, conv, row->type};
}

}  // namespace

const WriteBlock& RsWriteBlock() {
    // The function-local statics are built on first use and live for the whole program, so the
    // pointers WriteBlocks returns stay valid; `false` keeps the RS conversions the same in both
    // value modes.
    static const WriteBlock block{Grid::SetRs,       RegisterImages::Area::RsSettings,
                                  settings::RsStart, settings::RsCount,
                                  RsCells(),         false};
    return block;
}

const WriteBlock& ChargeWriteBlock() {
    static const WriteBlock block{
        Grid::SetCharge,       RegisterImages::Area::ChargeSettings, settings::ChargeStart,
        settings::ChargeCount, CellsOf(ChargeSettingRows),           true};
    return block;
}

const WriteBlock& AlarmWriteBlock() {
    // DIN_Time (row 45, word 49) is converted into the image but lies beyond
    // the 49 registers sent.
    static const WriteBlock block{
        Grid::SetAlarm,       RegisterImages::Area::AlarmSettings, settings::AlarmStart,
        settings::AlarmCount, CellsOf(AlarmSettingRows),           true};
    return block;
}

const WriteBlock& BaseWriteBlock() {
    // The rows of the base grid the engineer may set: the two capacities, the
    // mode and status words and the cycle count. Every other word of
    // registers 0..49 goes back as last polled.
    static const WriteBlock block{
        Grid::InfoBase,
        RegisterImages::Area::Monitor,
        0,
        reg::kBaseBlockWords,
        {BaseCell(reg::Remaining_Pack_Capacity, Conv::Milli32),
         BaseCell(reg::Full_Charge_Capacity, Conv::Milli32),
         BaseCell(reg::Battery_Mode, Conv::Int16), BaseCell(reg::Battery_Status, Conv::Int16),
         BaseCell(reg::Cycle_Count, Conv::Int16)},
        true};
    return block;
}

std::vector<const WriteBlock*> WriteBlocks() {
    // IsWrittenBack in the table file checks scan this list to decide which grids get checked.
    return {&RsWriteBlock(), &ChargeWriteBlock(), &AlarmWriteBlock(), &BaseWriteBlock()};
}

QStringList ShownValueTexts(const WriteBlock& block, const RegisterImages::Snapshot& images,
                            ValueMode mode, QChar decimalSeparator) {
    QStringList texts;
    // Uses the same value functions as the display, so an unedited cell compares equal in
    // ConvertBlock; any other grid gets an empty list, so none of its rows counts as untouched.
    switch (block.grid) {
        case Grid::SetRs:
            for (const RsRow& r : SetRsValues(images.rs))
                texts << r.value;
            break;
        case Grid::SetCharge:
            for (const ValueUnit& r : SetChargeValues(images.charge, mode, decimalSeparator))
                texts << r.value;
            break;
        case Grid::SetAlarm:
            for (const ValueUnit& r : SetAlarmValues(images.alarm, mode, decimalSeparator))
                texts << r.value;
            break;
        case Grid::InfoBase:
            for (const ValueUnit& r : InfoBaseValues(images.monitor, mode, decimalSeparator))
                texts << r.value;
            break;
        default:
            break;
    }
    return texts;
}

// The pointer refers into `images`, so it stays valid only while that snapshot lives, which in
// Convert means inside the Edit callback.
std::uint16_t* ImageWords(RegisterImages::Snapshot& images, RegisterImages::Area area) {
    switch (area) {
        case RegisterImages::Area::Monitor:
            return images.monitor.data();
        case RegisterImages::Area::RsSettings:
            return images.rs.data();
        case RegisterImages::Area::ChargeSettings:
            return images.charge.data();
        case RegisterImages::Area::AlarmSettings:
            return images.alarm.data();
        case RegisterImages::Area::Journal:
            return images.journal.data();
    }
    return nullptr;
}

std::optional<CellError> ConvertBlock(const WriteBlock& block, const QStringList& values,
                                      const QStringList& shown, ValueMode mode,
                                      QChar decimalSeparator, std::uint16_t* image) {
    for (const CellConversion& cell : block.cells) {
        // A missing text reads as empty, which does not match the shown text and then fails to
        // convert.
        const QString text = values.value(cell.row - 1);
        // Untouched: the words it was shown from stay. A table saved under
        // other regional settings shows the same text with the other mark.
        if (cell.row - 1 < shown.size() &&
            SameValueText(text, shown.at(cell.row - 1), decimalSeparator))
            continue;
        // In Raw mode the scaled conversions become plain integers of the same width, except for
        // the RS block, which always uses its own conversions.
        const Conv conv = block.followsValueMode ? ConvForMode(cell.conv, mode) : cell.conv;
        const std::optional<std::int64_t> value = CellValue(conv, text, decimalSeparator);
        if (!value)
            return CellError{cell.row, text, IsIntegerConv(conv), std::nullopt, conv};
        // The range is checked on the already scaled integer. For a U16 row, -1 passes and is
        // stored as 0xFFFF, while 65536 is refused before any word changes.
        const ValueRange range = RegisterRange(cell.type);
        if (*value < range.low || *value > range.high)
            return CellError{cell.row, text, IsIntegerConv(conv), range, conv};
        // The value is stored in two's complement: -1 gives bits 0xFFFFFFFF, the low word goes to
        // `word`, and for two-word conversions the high word goes to `word + 1`.
        const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value));
        image[cell.word] = static_cast<std::uint16_t>(bits & 0xFFFF);
        if (WordsOf(conv) == 2)
            image[cell.word + 1] = static_cast<std::uint16_t>(bits >> 16);
    }
    return std::nullopt;
}

QString OutOfRangeText(const WriteBlock& block, const CellError& error, QChar decimalSeparator) {
    // Convert calls this only when `range` is set; the 0..0 fallback just keeps the call defined.
    const ValueRange range = error.range.value_or(ValueRange{0, 0});
    // Ten digits carry every bound exactly but those of the hours rows,
    // whose minutes do not divide evenly.
    auto bound = [&](std::int64_t v) {
        // Each bound is divided by the conversion's scale, so the bounds read in the units the
        // text was typed in, as the header example shows.
        return FormatGeneral(static_cast<double>(v) / ScaleOf(error.conv), 10, decimalSeparator);
    };
    return QStringLiteral("Строка %1 (%2): значение %3 должно быть от %4 до %5!")
        .arg(error.row)
        .arg(LayoutOf(block.grid, NameMode::Mnemonic).rowNames.value(error.row - 1),
             error.text.trimmed(), bound(range.low), bound(range.high));
}

QString RsIndexText(int row, std::uint16_t value) {
    // Rows 2 and 3 hold indexes into their text tables; an index past the end gives the range
    // message, and any other row gives an empty text.
    if (row == 2)
        return value < BaudRateTexts.size() ? QString::fromUtf8(BaudRateTexts[value])
                                            : QStringLiteral("Значение должно быть от 0 до 4!");
    if (row == 3)
        return value < FrameFormatTexts.size() ? QString::fromUtf8(FrameFormatTexts[value])
                                               : QStringLiteral("Значение должно быть от 0 до 2!");
    return QString();
}

std::vector<std::optional<QString>> RsEditHints(const QStringList& values) {
    std::vector<std::optional<QString>> hints(4);
    // A valid value gets a single space rather than no hint, so its slot is still set and its
    // column 3 text is replaced.
    const QString blank = QStringLiteral(" ");
    for (int row = 1; row <= 4; ++row) {
        const std::optional<int> v = ParseDecimalInt(values.value(row - 1));
        if (!v)
            continue;
        QString& hint = hints[static_cast<std::size_t>(row - 1)].emplace();
        switch (row) {
            case 1:
                hint = *v >= 1 && *v <= 247 ? blank
                                            : QStringLiteral("Значение должно быть от 1 до 247!");
                break;
            case 2:
            case 3:
                // Values outside 0..4 are mapped to 0xFFFF, which is past both tables, so
                // RsIndexText returns the range message; the exact table size is then checked by
                // RsIndexText.
                hint = *v >= 0 && *v <= 4 ? RsIndexText(row, static_cast<std::uint16_t>(*v))
                                          : RsIndexText(row, 0xFFFF);
                break;
            case 4:
                // The mode word 0 (no mode bits) passes, as the unit takes it.
                hint = *v >= 0 && *v <= 10000
                           ? blank
                           : QStringLiteral("Значение должно быть от 1 до 10000!");
                break;
        }
    }
    return hints;
}

BlockConversion SettingsWriter::Convert(const WriteBlock& block, const QStringList& values,
                                        ValueMode mode, QChar decimalSeparator) {
    // Shown texts, conversion and the copy-out all run on one snapshot, so the texts compared and
    // the words written cannot come from different polls.
    BlockConversion result = images_.Edit([&](RegisterImages::Snapshot& s) {
        const QStringList shown = ShownValueTexts(block, s, mode, decimalSeparator);
        std::uint16_t* image = ImageWords(s, block.area);
        BlockConversion r;
        r.error = ConvertBlock(block, values, shown, mode, decimalSeparator, image);
        // Words are copied even when a cell failed; they include the rows stored before it. Only
        // `count` words are copied, which can be fewer than the image holds.
        r.words.assign(image, image + block.count);
        return r;
    });
    // Only one box is shown: the range box when a range is set, otherwise an integer or decimal
    // conversion box, chosen by the expected format.
    if (result.error) {
        if (result.error->range)
            dialogs_.Message(OutOfRangeText(block, *result.error, decimalSeparator),
                             QStringLiteral("Ошибка!"), DialogIcon::Error);
        else if (result.error->integer)
            dialogs_.ConversionError(result.error->text);
        else
            dialogs_.FloatConversionError(result.error->text);
    }
    return result;
}

void SettingsWriter::Send(const WriteBlock& block, const std::vector<std::uint16_t>& words) {
    // `words` is sent as given; its length sets how many registers the write covers.
    transactions_.WriteRegisters(block.firstRegister, words);
}

}  // namespace kelvra
