#pragma once

#include <QString>
#include <optional>

#include "display/DisplayOptions.h"
#include "display/Tables.h"
#include "files/Csv.h"
#include "registers/RegisterValue.h"

namespace kelvra {

// A table file that goes into a grid the settings write-back reads (the three
// settings grids and the base information grid), or that kelvra-cli writes to
// a unit, must be a table of that grid and must hold values of the value mode
// they are read in: a table saved with register values ("мВ") read as
// engineering units ("В") would write 3650 V where 3,65 V was meant.

// Whether a table file's rows (row 0 the header) are a table of `grid`: rows
// 1..n hold the grid's row names in column 1 (in either naming mode), in
// order, and any further row is empty. A grid without fixed row names (the
// journal, the cells) takes any table.
bool IsTableOf(Grid grid, const CsvRows& rows);

// The value mode a table of `grid` was saved in, as its unit column tells: a
// row whose unit differs between the two modes tells the mode when it holds
// the unit of one of them (a table saved before the grid was ever filled, or
// made by hand, may hold none). Rows are found by their names, so a table
// with rows left out or moved still tells.
enum class SavedValueMode {
    Either,     // no row tells (the RS-485 grid has the same texts in both modes)
    Raw,        // every telling row has the Raw unit
    Converted,  // every telling row has the Converted unit
    Unknown,    // the rows disagree: not a table the program saved
};
SavedValueMode SavedValueModeOf(Grid grid, const CsvRows& rows);

// What a table file is to a grid read in `mode`: one to load or write, one of
// another grid, one whose unit column tells no mode, or one saved in the
// other value mode.
enum class TableFit { Fits, OtherTable, UnknownValueMode, OtherValueMode };
// Its unit column alone (for a table whose rows were found by their names).
TableFit ValueModeFit(Grid grid, const CsvRows& rows, ValueMode mode);
// Its row names, then its unit column; a grid that is not written back takes
// any table.
TableFit CheckSettingsTable(Grid grid, const CsvRows& rows, ValueMode mode);

// The window's boxes (caption "Ошибка!") for a table that does not fit:
// "Файл не является таблицей настроек аварий" and "Таблица сохранена в режиме
// «Приведенные ед. изм.»; переключите режим значений и загрузите снова" (the
// mode it was saved in is the other one). Empty for a table that fits.
QString TableFitText(TableFit fit, Grid grid, ValueMode mode);

// The table of the six saved to files (TableFileKinds) that a file is, as its
// own rows tell: a table of a grid with fixed row names when it holds them as
// IsTableOf wants them, the cells table and the journal by their header row
// as the program saves it. Nothing for a file that tells none (made by hand,
// cut, or from elsewhere): such a file is judged by the grid it goes into.
std::optional<Grid> TableOfFile(const CsvRows& rows);

// What a table of `grid` is called as a subject ("таблица настроек аварий").
QString TableNameText(Grid grid);

// The text of the "Ошибка!" box that refuses a table file loaded into `grid`
// in value mode `mode`, or an empty text when it may be loaded. A file that
// is another of the six tables is refused naming both: "Файл не является
// таблицей состояния элементов АБ: это таблица настроек аварий"; else a grid
// that is written back takes only a table of its own (CheckSettingsTable),
// and any other grid takes the file.
QString TableLoadRefusal(Grid grid, const CsvRows& rows, ValueMode mode);

}  // namespace kelvra
