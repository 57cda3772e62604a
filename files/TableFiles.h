#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "display/Tables.h"
#include "files/Csv.h"
#include "ui/UserDialogs.h"
#include "ui/WallClock.h"

namespace kelvra {

// The six tables that are saved to and loaded from CSV files: their grid,
// the suffix of the proposed file name and the load chooser's filter (as
// "description|mask|..." pairs; QtFileFilter turns it into Qt's syntax).
struct TableFileKind {
    Grid grid;
    const char* suffix;
    const char* loadFilter;
};
// Journal, pack state, cells, link settings, alarm settings, charge settings.
extern const std::array<TableFileKind, 6> TableFileKinds;
const TableFileKind& TableFileKindOf(Grid grid);

// The save chooser's filter, the same for every table.
inline const QString kCsvSaveFilter = QStringLiteral("Comma-Separated Values files (*.csv)|*.csv");

// "Описание|*.x|Все файлы|*.*" -> "Описание (*.x);;Все файлы (*.*)"; a
// description that already ends with its mask in brackets is kept as it is.
QString QtFileFilter(const QString& pairs);

// A grid as the table files see it: its texts and its row counts. The window
// adapts its string grids to this; tests use a plain table.
class TableGrid {
public:
    virtual ~TableGrid() = default;
    virtual int RowCount() const = 0;
    virtual int ColCount() const = 0;
    // The fixed rows the grid is laid out with: a load keeps them when the
    // table is long enough, and a short table does not take them away for
    // good.
    virtual int FixedRows() const = 0;
    virtual QString Cell(int col, int row) const = 0;
    // Replaces the grid's rows: `rows` rows of ColCount() cells each, the
    // first `fixedRows` of them fixed. Columns are not changed.
    virtual void Replace(const std::vector<QStringList>& rows, int fixedRows) = 0;
};

// Every row of the grid, every column, row 0 first.
CsvRows GridRows(const TableGrid& grid);

// What a load puts into a grid of `colCount` columns and `fixedRows` fixed
// rows: one row per line (at least one row); fields in order from column 0,
// an empty field stored as a single blank so the next field still goes to the
// next column; fields beyond the columns dropped, missing ones left empty; the
// fixed rows reduced so that one normal row remains.
struct LoadedTable {
    std::vector<QStringList> rows;
    int fixedRows = 0;
};
LoadedTable LayOutLoadedRows(const CsvRows& lines, int colCount, int fixedRows);

// A check of a table file's rows before they go into a grid: empty when they
// may, else the text of the "Ошибка!" box that refuses them.
using TableCheck = std::function<QString(const CsvRows& rows)>;

// The save and load operations behind the twelve table-file buttons.
//
// Save: proposes "yymmdd_hh-nn-ss" + suffix in the program's folder, writes
// every row of the grid under exactly the chosen name (replacing a file of
// that name). Load: reads the whole chosen file first and changes the grid
// only when it was read and passes `check`. A file that cannot be created, opened or read gives
// the application's error box naming the file and the reason; a cancelled
// chooser changes nothing.
class TableFiles {
public:
    TableFiles(UserDialogs& dialogs, WallClock clock, QString folder)
        : dialogs_(dialogs), clock_(std::move(clock)), folder_(std::move(folder)) {}

    void SaveGridCsv(const TableGrid& grid, const QString& suffix);
    void LoadGridCsv(TableGrid& grid, const QString& filter, const TableCheck& check = {});

    // Without a chooser: write a grid's rows to `path`, read `path` into a
    // grid. False after the error box.
    bool SaveTo(const CsvRows& rows, const QString& path);
    bool LoadFrom(TableGrid& grid, const QString& path, const TableCheck& check = {});

private:
    UserDialogs& dialogs_;
    WallClock clock_;
    QString folder_;
};

// The error box texts: "Cannot create file "<path>". <reason>" and
// "Cannot open file "<path>". <reason>".
QString CannotCreateText(const QString& path, const QString& reason);
QString CannotOpenText(const QString& path, const QString& reason);

}  // namespace kelvra
