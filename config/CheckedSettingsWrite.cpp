/*
 * Writes a block of settings registers to the unit with a backup first and a read-back check
 * after. Write reads the block as the unit holds it, saves those words as a raw-value table in the
 * backup folder and prunes old backups, and only then sends the new words and reads them back.
 * Rows whose shown values differ after the write are reported, and the register image is
 * overwritten with what the unit holds. Backup names carry their time, an optional "-N" and the
 * table kind's suffix, and one name pattern drives their listing, ordering and pruning. A failed
 * read or a failed save stops Write before anything is sent.
 */
#include "config/CheckedSettingsWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "files/TableFiles.h"
#include "link/Transactions.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"

namespace kelvra {

namespace {

// Pruning keeps the newest kKeptNewest backups whatever their age; only backups beyond those that
// are also older than kKeptDays are removed.
constexpr int kKeptDays = 90;
constexpr int kKeptNewest = 10;

// The image a block's words go into, the rest of every image zero.
RegisterImages::Snapshot SnapshotOf(const WriteBlock& block,
                                    const std::vector<std::uint16_t>& words) {
    // Only the block's own area gets the words, starting at its first word, so cell conversions
    // see the block's values and zeros everywhere else.
    RegisterImages::Snapshot s;
    std::copy(words.begin(), words.end(), ImageWords(s, block.area));
    return s;
}

// "yymmdd_hh-nn-ss" and an optional "-N" before the suffix of a table kind
// that is written back.
const QRegularExpression& BackupNamePattern() {
    // Built once, on first use, from the suffix of every written block's table kind. Capture 1 is
    // the time, capture 2 the optional number, capture 3 the suffix; a name matches only as a
    // whole.
    static const QRegularExpression pattern = [] {
        QStringList suffixes;
        for (const WriteBlock* block : WriteBlocks())
            suffixes << QRegularExpression::escape(
                QString::fromLatin1(TableFileKindOf(block->grid).suffix));
        return QRegularExpression(QStringLiteral("^(\\d{6}_\\d{2}-\\d{2}-\\d{2})(?:-(\\d+))?(%1)$")
                                      .arg(suffixes.join(QLatin1Char('|'))));
    }();
    return pattern;
}

// A sort key that orders backups by their time and, within one second, by
// their number.
QString SortKey(const QString& name) {
    const QRegularExpressionMatch m = BackupNamePattern().match(name);
    if (!m.hasMatch())
        return QString();
    // A name without "-N" counts as number 1, so it sorts before "-2" of the same second.
    // Zero-padding to six digits makes "-10" sort after "-9" as text: time + "000010" against time
    // + "000009".
    const int number = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
    return m.captured(1) + QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
}

QDateTime TimeOfName(const QString& name) {
    const QRegularExpressionMatch m = BackupNamePattern().match(name);
    if (!m.hasMatch())
        return QDateTime();
    // Qt reads a two-digit year as 19xx; the following step moves such a time one hundred years
    // forward.
    QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyMMdd_hh-mm-ss"));
    // Two-digit years are read as 19xx; the program's names are of this
    // century.
    if (t.isValid() && t.date().year() < 2000)
        t = t.addYears(100);
    return t;
}

bool ChangesLinkOfUnit(const WriteBlock& block, const std::vector<std::uint16_t>& words,
                       const std::vector<std::uint16_t>& before) {
    // Only the RS link block can move the unit's own link settings. A word missing from `before`
    // counts as changed, and SendAndVerify then shows the write as accepted without reading back.
    if (block.grid != Grid::SetRs)
        return false;
    for (std::size_t i = 0; i < 3; ++i)  // address, baud rate, character format
        if (i < words.size() && (i >= before.size() || words[i] != before[i]))
            return true;
    return false;
}

}  // namespace

// Rows are compared by their words rather than their texts. A pair type covers two words, a word
// missing from either vector counts as 0, and words at or past block.count are skipped. The texts
// returned for a changed row come from the shown values at index row - 1.
std::vector<RowChange> ChangedRows(const WriteBlock& block, const std::vector<std::uint16_t>& from,
                                   const std::vector<std::uint16_t>& to, ValueMode mode,
                                   NameMode names, QChar decimalSeparator) {
    const QStringList fromTexts =
        ShownValueTexts(block, SnapshotOf(block, from), mode, decimalSeparator);
    const QStringList toTexts =
        ShownValueTexts(block, SnapshotOf(block, to), mode, decimalSeparator);
    const QStringList rowNames = LayoutOf(block.grid, names).rowNames;
    std::vector<RowChange> rows;
    for (const CellConversion& cell : block.cells) {
        const int width = IsPair(cell.type) ? 2 : 1;
        bool differ = false;
        for (int w = cell.word; w < cell.word + width; ++w) {
            const auto i = static_cast<std::size_t>(w);
            if (w >= block.count)
                continue;  // converted on the host, never sent
            const std::uint16_t a = i < from.size() ? from[i] : 0;
            const std::uint16_t b = i < to.size() ? to[i] : 0;
            differ = differ || a != b;
        }
        if (differ)
            rows.push_back({cell.row, rowNames.value(cell.row - 1),
                            fromTexts.value(cell.row - 1).trimmed(),
                            toTexts.value(cell.row - 1).trimmed()});
    }
    return rows;
}

// Row 0 of the table is skipped as a header. Column 1 is matched against both the mnemonic and the
// Russian row name, column 2 is the value, and the first matching row wins. Cells with no matching
// row are left out, and the names in the result follow `names`.
std::vector<RowChange> TableDifferences(const WriteBlock& block,
                                        const std::vector<std::uint16_t>& unitWords,
                                        const CsvRows& rows, ValueMode mode, NameMode names,
                                        QChar decimalSeparator) {
    const RegisterImages::Snapshot unit = SnapshotOf(block, unitWords);
    const QStringList shown = ShownValueTexts(block, unit, mode, decimalSeparator);
    const QStringList mnemonics = LayoutOf(block.grid, NameMode::Mnemonic).rowNames;
    const QStringList russian = LayoutOf(block.grid, NameMode::Russian).rowNames;
    const QStringList outputNames = names == NameMode::Mnemonic ? mnemonics : russian;
    std::vector<RowChange> changes;
    for (const CellConversion& cell : block.cells) {
        const int index = cell.row - 1;
        std::optional<QString> text;
        for (std::size_t r = 1; r < rows.size() && !text; ++r) {
            const QString name = rows[r].value(1).trimmed();
            if (name == mnemonics.value(index) || name == russian.value(index))
                text = rows[r].value(2);
        }
        if (!text)
            continue;
        // This row alone, converted into a copy of what the unit holds.
        WriteBlock one = block;
        one.cells = {cell};
        QStringList values = shown;
        while (values.size() <= index)
            values << QString();
        values[index] = *text;
        RegisterImages::Snapshot written = unit;
        std::uint16_t* image = ImageWords(written, block.area);
        // A value returned by ConvertBlock counts as a difference on its own, so such a row is
        // listed without its words being compared.
        bool differ = ConvertBlock(one, values, shown, mode, decimalSeparator, image).has_value();
        // Words at or past block.count are never compared, and a unit word missing from unitWords
        // counts as 0.
        for (int w = cell.word; !differ && w < cell.word + WordsOf(cell.conv); ++w) {
            const auto i = static_cast<std::size_t>(w);
            if (w < block.count)  // converted on the host, never sent
                differ = image[i] != (i < unitWords.size() ? unitWords[i] : 0);
        }
        if (differ)
            changes.push_back({cell.row, outputNames.value(index), shown.value(index).trimmed(),
                               text->trimmed()});
    }
    return changes;
}

CsvRows BlockTableRows(const WriteBlock& block, const std::vector<std::uint16_t>& words,
                       ValueMode mode, NameMode names, QChar decimalSeparator) {
    // The table is built from the block's area alone; every other area is zero in the snapshot.
    const RegisterImages::Snapshot s = SnapshotOf(block, words);
    const auto rows = GridTexts(block.grid, Images{s.monitor, s.rs, s.charge, s.alarm, s.journal},
                                names, mode, decimalSeparator);
    return CsvRows(rows.begin(), rows.end());
}

QString SettingsBackupFolder() {
    // The window's application data folder, whichever program asks: the
    // command-line tool runs under a name of its own.
    QCoreApplication* app = QCoreApplication::instance();
    // The application name is switched to "Kelvra" only while the location is resolved and is put
    // back afterwards. With no application instance the name is left alone and the location is
    // taken as it stands.
    const QString own = app ? QCoreApplication::applicationName() : QString();
    const QString window = QStringLiteral("Kelvra");
    if (app && own != window)
        QCoreApplication::setApplicationName(window);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (app && own != window)
        QCoreApplication::setApplicationName(own);
    return QDir(folder).filePath(QStringLiteral("backups"));
}

QString BackupFilePath(const QString& folder, Grid grid, const QDateTime& time) {
    const QString suffix = QString::fromLatin1(TableFileKindOf(grid).suffix);
    const QDir dir(folder);
    // The unnumbered name is tried first, then "-2", "-3" and so on until a path is free; a second
    // backup within the same second therefore gets "-2".
    QString path = dir.filePath(DefaultFileName(time, suffix));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(DefaultFileName(time, QStringLiteral("-%1").arg(n) + suffix));
    return path;
}

QStringList BackupFiles(const QString& folder) {
    const QDir dir(folder);
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files))
        if (BackupNamePattern().match(name).hasMatch())
            names << name;
    // Newest first by sort key; two names with equal keys fall back to the whole name, also
    // descending, so the order is total.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return std::pair(SortKey(a), a) > std::pair(SortKey(b), b);
    });
    QStringList paths;
    for (const QString& name : names)
        paths << dir.filePath(name);
    return paths;
}

// Takes bare file names, not paths. Names whose time does not parse are never removed. Example:
// with 15 valid backups, the 10 newest stay; of the other 5, only those older than now minus 90
// days are returned.
QStringList BackupsToRemove(const QStringList& names, const QDateTime& now) {
    QStringList ours;
    for (const QString& name : names)
        if (TimeOfName(name).isValid())
            ours << name;
    std::sort(ours.begin(), ours.end(),
              [](const QString& a, const QString& b) { return SortKey(a) > SortKey(b); });
    QStringList old;
    const QDateTime limit = now.addDays(-kKeptDays);
    for (qsizetype i = kKeptNewest; i < ours.size(); ++i)
        if (TimeOfName(ours[i]) < limit)
            old << ours[i];
    return old;
}

QString VerifyFailedText(const std::vector<RowChange>& rows) {
    QStringList lines{QStringLiteral("Устройство хранит не то, что записано:")};
    for (const RowChange& r : rows)
        lines << QStringLiteral("%1: записано %2, в устройстве %3").arg(r.name, r.from, r.to);
    return lines.join(QLatin1Char('\n'));
}

namespace {
// Why a read of the block failed, in the words of the boxes.
QString ReadFailure(const Transactions& transactions) {
    // LastRxCount of 0 means nothing came back at all; anything else is an answer that was
    // received but rejected.
    return transactions.LastRxCount == 0 ? QStringLiteral("нет ответа")
                                         : QStringLiteral("ответ с ошибкой");
}
}  // namespace

std::optional<std::vector<std::uint16_t>> CheckedSettingsWrite::ReadForBackup(
    const WriteBlock& block) {
    // On failure the error box is shown here and the empty optional is returned, so Write stops
    // before any backup or write.
    auto words = transactions_.ReadRegisters(block.firstRegister, block.count);
    if (!words) {
        dialogs_.Message(QStringLiteral("Не удалось прочитать настройки устройства для резервной "
                                        "копии (%1). Запись не выполнена.")
                             .arg(ReadFailure(transactions_)),
                         QStringLiteral("Ошибка"), DialogIcon::Error);
    }
    return words;
}

QString CheckedSettingsWrite::SaveBackup(const WriteBlock& block,
                                         const std::vector<std::uint16_t>& words, NameMode names,
                                         QChar decimalSeparator) {
    // Register values: the texts of engineering units are rounded to a few
    // digits and would not give the same words back.
    const CsvRows rows = BlockTableRows(block, words, ValueMode::Raw, names, decimalSeparator);
    // The folder is created on demand. Pruning runs only after a successful save, so a failed save
    // never removes older backups.
    QDir().mkpath(folder_);
    const QString path = BackupFilePath(folder_, block.grid, clock_());
    TableFiles files(dialogs_, clock_, folder_);
    if (!files.SaveTo(rows, path))
        return QString();
    PruneBackups();
    return path;
}

void CheckedSettingsWrite::PruneBackups() {
    const QDir dir(folder_);
    for (const QString& name : BackupsToRemove(dir.entryList(QDir::Files), clock_()))
        QFile::remove(dir.filePath(name));
}

std::int64_t RemainingCapacityTolerance(const std::vector<std::uint16_t>& baseBlock,
                                        double seconds) {
    // The pack current (mA, signed 32 bits) the unit measured, read back
    // with the block: counted for the time between the write and the
    // read-back, twice over for a current that changed meanwhile, and one
    // mAh more for the unit's rounding.
    if (baseBlock.size() < static_cast<std::size_t>(reg::kBaseBlockWords))
        return 1;
    const auto current = static_cast<std::int32_t>(
        baseBlock[reg::Pack_Current] |
        (static_cast<std::uint32_t>(baseBlock[reg::Pack_Current + 1]) << 16));
    // Example: -1500 mA over 2 s gives 1500 × 2 / 3600 ≈ 0.83 mAh, so ceil(1.67) + 1 = 3 mAh. A
    // negative elapsed time is clamped to 0, which leaves a tolerance of 1, and so does a block
    // too short to hold the current.
    const double mah = std::fabs(static_cast<double>(current)) * std::max(seconds, 0.0) / 3600.0;
    return static_cast<std::int64_t>(std::ceil(2 * mah)) + 1;
}

CheckedSettingsWrite::Outcome CheckedSettingsWrite::SendAndVerify(
    const WriteBlock& block, const std::vector<std::uint16_t>& words,
    const std::vector<std::uint16_t>& before, ValueMode mode, NameMode names,
    QChar decimalSeparator) {
    Outcome outcome;
    // The clock starts before the write, so the elapsed time covers both the write and the
    // read-back.
    const auto writeStart = std::chrono::steady_clock::now();
    outcome.accepted =
        transactions_.WriteRegisters(block.firstRegister, words, Transactions::AcceptedBox::Leave);
    if (!outcome.accepted)
        return outcome;
    if (ChangesLinkOfUnit(block, words, before)) {
        transactions_.ShowWriteAccepted();
        return outcome;
    }
    // Only the block's own count of registers is read back; `words` may be longer and is trimmed
    // to match below.
    const auto held = transactions_.ReadRegisters(block.firstRegister, block.count);
    if (!held) {
        dialogs_.Message(
            QStringLiteral("Устройство приняло запись, но прочитать настройки для проверки не "
                           "удалось (%1).")
                .arg(ReadFailure(transactions_)),
            kVerifyCaption, DialogIcon::Warning);
        return outcome;
    }
    // The sent words are cut to block.count so they line up with the held words for ChangedRows
    // and for the whole-block comparison.
    std::vector<std::uint16_t> sent(
        words.begin(), words.begin() + std::min<std::size_t>(words.size(), block.count));
    outcome.differing = ChangedRows(block, sent, *held, mode, names, decimalSeparator);
    // The base block holds what the unit measures and its clock besides the
    // rows the engineer sets: only those rows are compared there. The
    // remaining capacity is one of them, but the unit counts it on by itself
    // between the write and the read-back: it is taken as held when it lies
    // within what the unit can have counted meanwhile.
    const bool wholeBlock = block.area != RegisterImages::Area::Monitor;
    // Only the monitor area takes this path. It needs both vectors to be at least a full base
    // block, since the remaining capacity is read from fixed word offsets.
    if (!wholeBlock && held->size() >= static_cast<std::size_t>(reg::kBaseBlockWords)) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
        const std::int64_t tolerance = RemainingCapacityTolerance(*held, seconds);
        const auto remaining = [](const std::vector<std::uint16_t>& w) {
            return static_cast<std::int64_t>(static_cast<std::int32_t>(
                w[reg::Remaining_Pack_Capacity] |
                (static_cast<std::uint32_t>(w[reg::Remaining_Pack_Capacity + 1]) << 16)));
        };
        // A capacity row is dropped from the differences only when it is the cell that starts at
        // the capacity word and the two signed 32-bit values lie within the tolerance.
        if (sent.size() >= static_cast<std::size_t>(reg::kBaseBlockWords) &&
            std::llabs(remaining(*held) - remaining(sent)) <= tolerance)
            for (const CellConversion& cell : block.cells)
                if (cell.word == reg::Remaining_Pack_Capacity)
                    outcome.differing.erase(
                        std::remove_if(outcome.differing.begin(), outcome.differing.end(),
                                       [&](const RowChange& r) { return r.row == cell.row; }),
                        outcome.differing.end());
    }
    // Outside the monitor area every word must match, including words no row shows; in the monitor
    // area the rows alone decide.
    if (outcome.differing.empty() && (!wholeBlock || sent == *held)) {
        outcome.verified = true;
        transactions_.ShowWriteAccepted();
        return outcome;
    }
    // The image holds what the unit holds, so the grid shows it.
    images_.Store(block.area, 0, *held);
    outcome.readBack = true;
    // Differences can be empty here only when the whole block was compared and some word that no
    // row shows differs.
    if (outcome.differing.empty())  // only words no row shows
        dialogs_.Message(QStringLiteral("Устройство хранит не то, что записано, в словах, которых "
                                        "нет в таблице."),
                         kVerifyCaption, DialogIcon::Warning);
    else
        dialogs_.Message(VerifyFailedText(outcome.differing), kVerifyCaption, DialogIcon::Warning);
    return outcome;
}

CheckedSettingsWrite::Outcome CheckedSettingsWrite::Write(const WriteBlock& block,
                                                          const std::vector<std::uint16_t>& words,
                                                          ValueMode mode, NameMode names,
                                                          QChar decimalSeparator) {
    // Any failure before sending returns a default Outcome, so `accepted` stays unset and the unit
    // is never written.
    const auto before = ReadForBackup(block);
    if (!before)
        return {};
    if (SaveBackup(block, *before, names, decimalSeparator).isEmpty())
        return {};
    return SendAndVerify(block, words, *before, mode, names, decimalSeparator);
}

}  // namespace kelvra
