#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "display/DisplayOptions.h"
#include "files/TableFiles.h"

namespace kelvra {

class StringGrid;

// A string grid seen by the table files.
class StringGridTable : public TableGrid {
public:
    explicit StringGridTable(StringGrid& grid) : grid_(grid) {}
    int RowCount() const override;
    int ColCount() const override;
    int FixedRows() const override;
    QString Cell(int col, int row) const override;
    void Replace(const std::vector<QStringList>& rows, int fixedRows) override;

private:
    StringGrid& grid_;
};

// The twelve "Сохранить в файл" / "Загрузить из файла" handlers of the six
// tables; each calls SaveGridCsv or LoadGridCsv with its grid and its suffix
// or filter. A table loaded into a grid that is written back must be a table
// of that grid saved in the current value mode: the window hands in the check
// that says why a file will not do (`TableLoadRefusal` of the settings code),
// so the table files need not know which grids are written back. The window
// creates it with its grids and connects the buttons.
class TableFilesPanel : public QObject {
    Q_OBJECT
public:
    struct Grids {
        StringGrid* log;
        StringGrid* infoBase;
        StringGrid* infoCell;
        StringGrid* setRs;
        StringGrid* setAlarm;
        StringGrid* setCharge;
    };

    // Why the rows of a file will not do for `grid` in value mode `mode`;
    // empty when they will.
    using GridTableCheck = std::function<QString(Grid grid, const CsvRows& rows, ValueMode mode)>;

    // `options`: the value mode a settings table must have been saved in.
    TableFilesPanel(UserDialogs& dialogs, WallClock clock, QString folder, Grids grids,
                    const DisplayOptions& options, GridTableCheck check,
                    QObject* parent = nullptr);

    void SaveGridCsv(StringGrid* grid, Grid kind);
    void LoadGridCsv(StringGrid* grid, Grid kind);

public Q_SLOTS:
    void BitBtn_SAVELOG_Click() { SaveGridCsv(grids_.log, Grid::Log); }
    void BitBtn_LOADLOG_Click() { LoadGridCsv(grids_.log, Grid::Log); }
    void BitBtn_SAVEINFOBASE_Click() { SaveGridCsv(grids_.infoBase, Grid::InfoBase); }
    void BitBtn_LOADINFOBASE_Click() { LoadGridCsv(grids_.infoBase, Grid::InfoBase); }
    void BitBtn_SAVEINFOCELL_Click() { SaveGridCsv(grids_.infoCell, Grid::InfoCell); }
    void BitBtn_LOADINFOCELL_Click() { LoadGridCsv(grids_.infoCell, Grid::InfoCell); }
    void BitBtn_SAVESETRS_Click() { SaveGridCsv(grids_.setRs, Grid::SetRs); }
    void BitBtn_LOADSETRS_Click() { LoadGridCsv(grids_.setRs, Grid::SetRs); }
    void BitBtn_SAVESETALARM_Click() { SaveGridCsv(grids_.setAlarm, Grid::SetAlarm); }
    void BitBtn_LOADSETALARM_Click() { LoadGridCsv(grids_.setAlarm, Grid::SetAlarm); }
    void BitBtn_SAVESETCHARGE_Click() { SaveGridCsv(grids_.setCharge, Grid::SetCharge); }
    void BitBtn_LOADSETCHARGE_Click() { LoadGridCsv(grids_.setCharge, Grid::SetCharge); }

private:
    TableFiles files_;
    Grids grids_;
    const DisplayOptions& options_;
    GridTableCheck check_;
};

}  // namespace kelvra
