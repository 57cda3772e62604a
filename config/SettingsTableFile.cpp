/*
 * Decides whether a parsed table file belongs to a given grid and, for the grids the settings
 * write-back covers, whether its unit column matches the value mode it will be read in, then words
 * the verdict for the error box. TableLoadRefusal first asks TableOfFile which known table the
 * file is. A file recognised as another grid is refused with both names. Otherwise
 * CheckSettingsTable matches row names (IsTableOf) and then the unit column (SavedValueModeOf
 * through ValueModeFit), and TableFitText turns that result into text. Row names come from
 * LayoutOf in both naming modes, and unit texts come from GridTexts over empty register images.
 */
#include "config/SettingsTableFile.h"

#include <QHash>

#include "config/SettingsWriter.h"
#include "files/TableFiles.h"

namespace kelvra {

namespace {

// The names of a grid's rows 1..n in either naming mode, to their row.
QHash<QString, int> RowsByName(Grid grid) {
    QHash<QString, int> rows;
    // Both naming modes go into one hash, so a file saved with either set of names finds its rows;
    // a name shared by two rows keeps the later insert.
    for (NameMode names : {NameMode::Mnemonic, NameMode::Russian}) {
        const QStringList rowNames = LayoutOf(grid, names).rowNames;
        // File row r (row 0 being the header) pairs with rowNames[r - 1], the same numbering that
        // IsTableOf and SavedValueModeOf use.
        for (int r = 1; r <= rowNames.size(); ++r)
            rows.insert(rowNames[r - 1], r);
    }
    return rows;
}

// Column 3 of a grid's rows (index = row) as the window shows it in `mode`.
// The units do not depend on the values, so the images stay empty.
QStringList UnitTexts(Grid grid, ValueMode mode) {
    // Built once and shared by every call; only the unit column is read, so the contents of these
    // images never matter.
    static const MonitorImage monitor{};
    static const RsSettingsImage rs{};
    static const ChargeSettingsImage charge{};
    static const AlarmSettingsImage alarm{};
    static const JournalImage journal{};
    QStringList units;
    for (const QStringList& row : GridTexts(grid, Images{monitor, rs, charge, alarm, journal},
                                            NameMode::Mnemonic, mode, QLatin1Char(',')))
        units << row.value(3).trimmed();
    return units;
}

// True only for the grids of the four write blocks (SetRs, SetCharge, SetAlarm, InfoBase);
// CheckSettingsTable accepts every other grid unchecked.
bool IsWrittenBack(Grid grid) {
    for (const WriteBlock* block : WriteBlocks())
        if (block->grid == grid)
            return true;
    return false;
}

// A row with no fields at all also counts as empty.
bool IsEmptyRow(const QStringList& row) {
    for (const QString& field : row)
        if (!field.trimmed().isEmpty())
            return false;
    return true;
}

// Whether a file's first row is the header row of `grid`: its texts in
// order, any further field empty.
bool HasHeaderOf(Grid grid, const CsvRows& rows) {
    if (rows.empty())
        return false;
    const QStringList headers = LayoutOf(grid, NameMode::Mnemonic).headers;
    const QStringList& first = rows.front();
    // Extra fields are allowed only when blank; for headers {A, B}, a first row {A, B, ""} passes
    // and {A, B, "x"} fails.
    if (first.size() < headers.size())
        return false;
    for (qsizetype c = 0; c < first.size(); ++c)
        if (first[c].trimmed() != (c < headers.size() ? headers[c] : QString()))
            return false;
    return true;
}

// What a table of `grid` is called in the boxes: as the subject ("таблица
// настроек аварий") and after "не является" ("таблицей настроек аварий").
struct TableName {
    const char* nominative;
    const char* instrumental;
};
TableName NameOfTable(Grid grid) {
    switch (grid) {
        case Grid::InfoBase:
            return {"таблица состояния АБ", "таблицей состояния АБ"};
        case Grid::InfoCell:
            return {"таблица состояния элементов АБ", "таблицей состояния элементов АБ"};
        case Grid::SetRs:
            return {"таблица настроек соединения", "таблицей настроек соединения"};
        case Grid::SetAlarm:
            return {"таблица настроек аварий", "таблицей настроек аварий"};
        case Grid::SetCharge:
            return {"таблица настроек заряда", "таблицей настроек заряда"};
        case Grid::Log:
            return {"журнал аварий", "журналом аварий"};
        // These two grids fall through to the generic "таблица" wording.
        case Grid::InfoAlarm:
        case Grid::InfoCharge:
            break;
    }
    return {"таблица", "таблицей"};
}

}  // namespace

bool IsTableOf(Grid grid, const CsvRows& rows) {
    for (NameMode names : {NameMode::Mnemonic, NameMode::Russian}) {
        const QStringList rowNames = LayoutOf(grid, names).rowNames;
        // A grid without fixed row names accepts any file at once, before the second naming mode
        // is tried.
        if (rowNames.isEmpty())
            return true;
        // The file needs more rows than names because row 0 is the header; three names need at
        // least four rows, so the indexing below stays in range.
        bool same = rows.size() > static_cast<std::size_t>(rowNames.size());
        for (int r = 1; same && r <= rowNames.size(); ++r)
            same = rows[static_cast<std::size_t>(r)].value(1).trimmed() == rowNames[r - 1];
        // Rows after the named ones must be blank, so a longer file from another grid does not
        // match a shorter grid whose names it happens to begin with.
        for (std::size_t r = static_cast<std::size_t>(rowNames.size()) + 1; same && r < rows.size();
             ++r)
            same = IsEmptyRow(rows[r]);
        if (same)
            return true;
    }
    return false;
}

SavedValueMode SavedValueModeOf(Grid grid, const CsvRows& rows) {
    const QStringList raw = UnitTexts(grid, ValueMode::Raw);
    const QStringList converted = UnitTexts(grid, ValueMode::Converted);
    const QHash<QString, int> byName = RowsByName(grid);
    int rawRows = 0, convertedRows = 0;
    // Starts at 1 to skip the header; rows with unknown names are skipped, so moved or missing
    // rows do not spoil the count.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const auto found = byName.constFind(rows[r].value(1).trimmed());
        if (found == byName.constEnd())
            continue;
        const int row = *found;
        // Both values are empty when the row lies beyond the unit lists, which also skips that
        // row.
        if (raw.value(row) == converted.value(row))
            continue;  // this row's unit is the same in both modes
        const QString unit = rows[r].value(3).trimmed();
        // A unit that matches neither mode adds to neither count.
        rawRows += unit == raw.value(row);
        convertedRows += unit == converted.value(row);
    }
    if (rawRows > 0 && convertedRows == 0)
        return SavedValueMode::Raw;
    if (convertedRows > 0 && rawRows == 0)
        return SavedValueMode::Converted;
    // Reached with rawRows 0 only when convertedRows is 0 too, giving Either; otherwise both
    // counts are above 0, for example 2 and 1, giving Unknown.
    return rawRows == 0 ? SavedValueMode::Either : SavedValueMode::Unknown;
}

TableFit ValueModeFit(Grid grid, const CsvRows& rows, ValueMode mode) {
    switch (SavedValueModeOf(grid, rows)) {
        case SavedValueMode::Either:
            return TableFit::Fits;
        case SavedValueMode::Raw:
            return mode == ValueMode::Raw ? TableFit::Fits : TableFit::OtherValueMode;
        case SavedValueMode::Converted:
            return mode == ValueMode::Converted ? TableFit::Fits : TableFit::OtherValueMode;
        case SavedValueMode::Unknown:
            break;
    }
    return TableFit::UnknownValueMode;
}

TableFit CheckSettingsTable(Grid grid, const CsvRows& rows, ValueMode mode) {
    // Grids that are not written back skip every check. A wrong grid is reported as OtherTable
    // before the unit column is looked at.
    if (!IsWrittenBack(grid))
        return TableFit::Fits;
    if (!IsTableOf(grid, rows))
        return TableFit::OtherTable;
    return ValueModeFit(grid, rows, mode);
}

QString TableFitText(TableFit fit, Grid grid, ValueMode mode) {
    switch (fit) {
        case TableFit::Fits:
            return QString();
        case TableFit::OtherValueMode: {
            // OtherValueMode comes only from a saved mode that differs from `mode`, so the saved
            // one is taken to be the other mode.
            const ValueMode saved = mode == ValueMode::Raw ? ValueMode::Converted : ValueMode::Raw;
            return QStringLiteral(
                       "Таблица сохранена в режиме «%1»; переключите режим значений и загрузите "
                       "снова")
                .arg(ValueModeName(saved));
        }
        case TableFit::OtherTable:
        // Both verdicts share the "not this table" wording; an unknown unit column is treated as a
        // file from elsewhere.
        case TableFit::UnknownValueMode:
            break;
    }
    return QStringLiteral("Файл не является %1")
        .arg(QString::fromUtf8(NameOfTable(grid).instrumental));
}

std::optional<Grid> TableOfFile(const CsvRows& rows) {
    // The first kind that matches wins, so the order of TableFileKinds decides between two tables
    // that could both match.
    for (const TableFileKind& kind : TableFileKinds) {
        const bool named = !LayoutOf(kind.grid, NameMode::Mnemonic).rowNames.isEmpty();
        // Grids without row names are judged by their header instead, because IsTableOf would
        // accept any file for them.
        if (named ? IsTableOf(kind.grid, rows) : HasHeaderOf(kind.grid, rows))
            return kind.grid;
    }
    return std::nullopt;
}

QString TableNameText(Grid grid) {
    return QString::fromUtf8(NameOfTable(grid).nominative);
}

QString TableLoadRefusal(Grid grid, const CsvRows& rows, ValueMode mode) {
    const std::optional<Grid> table = TableOfFile(rows);
    // Only a file recognised as a different grid is refused here; an unrecognised file, or one of
    // the same grid, goes on to CheckSettingsTable.
    if (table && *table != grid)
        return QStringLiteral("Файл не является %1: это %2")
            .arg(QString::fromUtf8(NameOfTable(grid).instrumental),
                 QString::fromUtf8(NameOfTable(*table).nominative));
    return TableFitText(CheckSettingsTable(grid, rows, mode), grid, mode);
}

}  // namespace kelvra
