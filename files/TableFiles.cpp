/*
 * Moves a grid's texts to and from CSV files. A save flattens a TableGrid with GridRows and hands
 * the rows to WriteCsvFile. A load reads the whole file with ReadCsvFile and runs the optional
 * check. LayOutLoadedRows then fits the lines to the grid's columns and fixed rows, and Replace
 * puts them in. The file choosers go through the injected dialogs, with the folder and a filter
 * converted by QtFileFilter. SaveTo and LoadFrom do the actual work and report any failure in an
 * error box.
 */
#include "files/TableFiles.h"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace kelvra {

// grid, suffix of the proposed name, load filter
const std::array<TableFileKind, 6> TableFileKinds = {{
    {Grid::Log, "_alarm_data.csv",
     "Журнал аварий|*_alarm_data.csv|Comma-Separated Values files (*.csv)|*.csv|Все файлы|*.*"},
    {Grid::InfoBase, "_info_data.csv",
     "Таблица состояния АБ|*_info_data.csv|Comma-Separated Values files (*.csv)|*.csv|Все "
     "файлы|*.*"},
    {Grid::InfoCell, "_info_cell.csv",
     "Таблица состояния элементов АБ|*_info_cell.csv|Comma-Separated Values files "
     "(*.csv)|*.csv|Все файлы|*.*"},
    {Grid::SetRs, "_connection_set.csv",
     "Таблица настроек соединения|*_connection_set.csv|Comma-Separated Values files "
     "(*.csv)|*.csv|Все файлы|*.*"},
    {Grid::SetAlarm, "_alarm_set.csv",
     "Таблица настроек аварий|*_alarm_set.csv|Comma-Separated Values files (*.csv)|*.csv|Все "
     "файлы|*.*"},
    {Grid::SetCharge, "_charge_set.csv",
     "Таблица настроек заряда|*_charge_set.csv|Comma-Separated Values files (*.csv)|*.csv|Все "
     "файлы|*.*"},
}};

const TableFileKind& TableFileKindOf(Grid grid) {
    for (const TableFileKind& k : TableFileKinds)
        if (k.grid == grid)
            return k;
    // A grid that has no entry falls back to the first kind, the journal's, instead of failing.
    return TableFileKinds[0];
}

QString QtFileFilter(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    // Parts are taken two at a time, so a trailing description without a mask is dropped:
    // "A|*.x|B" gives only "A (*.x)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        const QString mask = parts[i + 1];
        const QString bracketed = QLatin1Char('(') + mask + QLatin1Char(')');
        filters << (description.endsWith(bracketed) ? description
                                                    : description + QLatin1Char(' ') + bracketed);
    }
    return filters.join(QStringLiteral(";;"));
}

CsvRows GridRows(const TableGrid& grid) {
    CsvRows rows;
    // The row count is clamped at zero before the size_t cast so that a negative count cannot turn
    // into a huge reserve.
    rows.reserve(static_cast<std::size_t>(std::max(grid.RowCount(), 0)));
    for (int r = 0; r < grid.RowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid.ColCount(); ++c)
            row << grid.Cell(c, r);
        rows.push_back(row);
    }
    return rows;
}

LoadedTable LayOutLoadedRows(const CsvRows& lines, int colCount, int fixedRows) {
    LoadedTable t;
    // With 3 lines and fixedRows 5, rowCount is 3 and 2 rows stay fixed. With no lines, one empty
    // row remains and the fixed rows drop to 0.
    const int rowCount = std::max<int>(static_cast<int>(lines.size()), 1);
    t.fixedRows = std::min(fixedRows, rowCount - 1);
    const int cols = std::max(colCount, 0);
    // Every row is pre-filled with the grid's column count of empty strings. A short line
    // therefore leaves its trailing cells empty, and each row has the width Replace expects.
    t.rows.assign(static_cast<std::size_t>(rowCount), QStringList(cols, QString()));
    for (std::size_t r = 0; r < lines.size(); ++r) {
        const QStringList& fields = lines[r];
        for (int c = 0; c < cols && c < fields.size(); ++c)
            t.rows[r][c] = fields[c].isEmpty() ? QStringLiteral(" ") : fields[c];
    }
    return t;
}

QString CannotCreateText(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason);
}

QString CannotOpenText(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot open file \"%1\". %2").arg(QDir::toNativeSeparators(path), reason);
}

void TableFiles::SaveGridCsv(const TableGrid& grid, const QString& suffix) {
    const QString path = dialogs_.SaveFileName(
        {folder_, DefaultFileName(clock_(), suffix), QtFileFilter(kCsvSaveFilter)});
    if (path.isEmpty())
        return;
    // The result is not needed here, because SaveTo has already shown the error box on failure.
    SaveTo(GridRows(grid), path);
}

void TableFiles::LoadGridCsv(TableGrid& grid, const QString& filter, const TableCheck& check) {
    const QString path = dialogs_.OpenFileName({folder_, QString(), QtFileFilter(filter)});
    if (path.isEmpty())
        return;
    LoadFrom(grid, path, check);
}

bool TableFiles::SaveTo(const CsvRows& rows, const QString& path) {
    QString error;
    if (WriteCsvFile(path, rows, &error))
        return true;
    // The reader's error text may begin with "<path>: ". That prefix is cut because
    // CannotCreateText already quotes the path, which would otherwise appear twice.
    const QString prefix = path + QStringLiteral(": ");
    dialogs_.Message(
        CannotCreateText(path, error.startsWith(prefix) ? error.mid(prefix.size()) : error),
        QString(), DialogIcon::Error);
    return false;
}

bool TableFiles::LoadFrom(TableGrid& grid, const QString& path, const TableCheck& check) {
    QString error;
    const auto lines = ReadCsvFile(path, &error);
    if (!lines) {
        const QString prefix = path + QStringLiteral(": ");
        dialogs_.Message(
            CannotOpenText(path, error.startsWith(prefix) ? error.mid(prefix.size()) : error),
            QString(), DialogIcon::Error);
        return false;
    }
    // An empty check function accepts any file. A non-empty refusal text stops the load before the
    // grid is touched.
    if (check) {
        if (const QString refused = check(*lines); !refused.isEmpty()) {
            dialogs_.Message(refused, QStringLiteral("Ошибка!"), DialogIcon::Error);
            return false;
        }
    }
    // Fields are cut or padded to the grid's current column count, since Replace never changes the
    // columns.
    const LoadedTable t = LayOutLoadedRows(*lines, grid.ColCount(), grid.FixedRows());
    grid.Replace(t.rows, t.fixedRows);
    return true;
}

}  // namespace kelvra
