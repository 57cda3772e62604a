/*
 * Adapts a StringGrid to the TableGrid interface and routes the six tables' save and load buttons
 * to TableFiles. Each table's suffix or load filter is picked from TableFileKinds. A load wraps
 * the window's check so that it also receives the grid kind and the value mode.
 */
#include "files/TableFilesPanel.h"

#include "display/StringGrid.h"

namespace kelvra {

int StringGridTable::RowCount() const {
    return grid_.RowCount();
}
int StringGridTable::ColCount() const {
    return grid_.ColCount();
}
int StringGridTable::FixedRows() const {
    return grid_.LaidOutFixedRows();
}
QString StringGridTable::Cell(int col, int row) const {
    return grid_.Cell(col, row);
}

// The row count and fixed rows are set first. The cells are then written through one
// StringGrid::Update, which is held until the method returns.
void StringGridTable::Replace(const std::vector<QStringList>& rows, int fixedRows) {
    grid_.SetRowCount(static_cast<int>(rows.size()));
    grid_.SetFixedRows(fixedRows);
    StringGrid::Update update(grid_);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const QStringList& row = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < row.size(); ++c)
            update.Set(c, r, row[c]);
    }
}

TableFilesPanel::TableFilesPanel(UserDialogs& dialogs, WallClock clock, QString folder, Grids grids,
                                 const DisplayOptions& options, GridTableCheck check,
                                 QObject* parent)
    : QObject(parent),
      files_(dialogs, std::move(clock), std::move(folder)),
      grids_(grids),
      options_(options),
      check_(std::move(check)) {}

void TableFilesPanel::SaveGridCsv(StringGrid* grid, Grid kind) {
    StringGridTable table(*grid);
    files_.SaveGridCsv(table, QString::fromLatin1(TableFileKindOf(kind).suffix));
}

void TableFilesPanel::LoadGridCsv(StringGrid* grid, Grid kind) {
    StringGridTable table(*grid);
    // The filter is decoded as UTF-8 because its descriptions hold Cyrillic text, while the suffix
    // is plain Latin-1.
    files_.LoadGridCsv(table, QString::fromUtf8(TableFileKindOf(kind).loadFilter),
                       [this, kind](const CsvRows& rows) {
                           // options_ is a reference, so the value mode is read at the moment of
                           // the load, not at construction. Without check_, every file is
                           // accepted.
                           return check_ ? check_(kind, rows, options_.values) : QString();
                       });
}

}  // namespace kelvra
