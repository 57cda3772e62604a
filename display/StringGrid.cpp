/*
 * Keeps a text table in three parts. StringTableModel holds every cell, including the fixed rows
 * and columns. FixedCellsView filters the fixed ones out and serves their first row and column as
 * header texts. StringGrid, a QTableView on that proxy, addresses cells as (col, row) in the
 * model's full coordinates and maps the fixed columns' widths to the vertical header. Cell writes
 * can be batched: SetCellQuietly widens a pending rectangle and EndUpdate emits one dataChanged
 * for it. After a change to the fixed counts, Refilter must run so that the proxy and the headers
 * follow.
 */
#include "display/StringGrid.h"

#include <QAbstractButton>
#include <QBrush>
#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionHeader>
#include <algorithm>

namespace kelvra {

// Rows are stored first, columns inside; value() gives an empty string for a column the row lacks.
QVariant StringTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const bool fixed = index.row() < fixedRows || index.column() < fixedCols;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return cells_[index.row()].value(index.column());
    if (role == Qt::BackgroundRole && fixed)
        return QBrush(QColor(0xF0, 0xF0, 0xF0));
    return {};
}

// The cell is written, then dataChanged and cellEdited are emitted; cellEdited passes column
// before row, as Cell does.
bool StringTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    cells_[index.row()][index.column()] = value.toString();
    Q_EMIT dataChanged(index, index);
    Q_EMIT cellEdited(index.column(), index.row(), value.toString());
    return true;
}

// A cell is editable only while the model is, outside the fixed rows and columns, and, when
// editableColumn is not negative, only in that model column.
Qt::ItemFlags StringTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable_ && index.row() >= fixedRows && index.column() >= fixedCols &&
        (editableColumn < 0 || index.column() == editableColumn))
        f |= Qt::ItemIsEditable;
    return f;
}

// Negative sizes count as 0. A column change resets the whole model, while a row change only
// inserts or removes rows at the end, so views keep their state. rows_ is set before resizeRows,
// which reads it.
void StringTableModel::SetSize(int rows, int cols) {
    rows = std::max(rows, 0);
    cols = std::max(cols, 0);
    if (rows == rows_ && cols == cols_)
        return;  // nothing to tell the view: selection and scrolling stay
    auto resizeRows = [this, cols] {
        cells_.resize(rows_);
        for (QStringList& row : cells_) {
            while (row.size() < cols)
                row.append(QString());
            while (row.size() > cols)
                row.removeLast();
        }
    };
    if (cols != cols_) {
        beginResetModel();
        rows_ = rows;
        cols_ = cols;
        resizeRows();
        endResetModel();
    } else if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        resizeRows();
        endInsertRows();
    } else {
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        resizeRows();
        endRemoveRows();
    }
    // Pending changes end at the new edges.
    lastRow_ = std::min(lastRow_, rows_ - 1);
    lastCol_ = std::min(lastCol_, cols_ - 1);
}

// Out-of-range cells read as an empty string.
QString StringTableModel::Cell(int col, int row) const {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_)
        return QString();
    return cells_[row][col];
}

// Out-of-range writes are ignored and nothing is emitted. The first write after the empty mark
// (first row above last) starts the rectangle; later writes widen it to their bounding box.
void StringTableModel::SetCellQuietly(int col, int row, const QString& text) {
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_)
        return;
    cells_[row][col] = text;
    if (firstRow_ > lastRow_) {
        firstRow_ = lastRow_ = row;
        firstCol_ = lastCol_ = col;
        return;
    }
    firstRow_ = std::min(firstRow_, row);
    lastRow_ = std::max(lastRow_, row);
    firstCol_ = std::min(firstCol_, col);
    lastCol_ = std::max(lastCol_, col);
}

// The one signal covers the whole bounding rectangle, unchanged cells in it included; first 1 and
// last 0 then mark the rectangle empty again.
void StringTableModel::EndUpdate() {
    if (firstRow_ <= lastRow_ && firstCol_ <= lastCol_)
        Q_EMIT dataChanged(index(firstRow_, firstCol_), index(lastRow_, lastCol_));
    firstRow_ = firstCol_ = 1;
    lastRow_ = lastCol_ = 0;
}

// --- the view's part of the texts ---------------------------------------------------

FixedCellsView::FixedCellsView(StringTableModel* texts, QObject* parent)
    : QSortFilterProxyModel(parent), texts_(texts) {
    setDynamicSortFilter(false);  // the shown cells depend on positions only
    setSourceModel(texts);
    // A change in the fixed row or column is a change of the header sections.
    connect(texts, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // A change starting in a fixed row may hold any column's header text, so every
                // horizontal section is announced.
                if (topLeft.row() < texts_->fixedRows && columnCount() > 0)
                    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
                // A change in a fixed column that reaches below the fixed rows touches row header
                // texts.
                if (topLeft.column() < texts_->fixedCols && rowCount() > 0 &&
                    bottomRight.row() >= texts_->fixedRows)
                    Q_EMIT headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
            });
}

// Horizontal section s shows model row 0 at column s plus fixedCols; vertical section s shows
// column 0 at row s plus fixedRows. For example, with one fixed column, section 0 shows model
// column 1. Only the first fixed row and column give texts.
QVariant FixedCellsView::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QSortFilterProxyModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal)
        return texts_->fixedRows > 0 ? texts_->Cell(section + texts_->fixedCols, 0) : QString();
    return texts_->fixedCols > 0 ? texts_->Cell(0, section + texts_->fixedRows) : QString();
}

// With dynamic filtering off, this is the only way the proxy picks up new fixed counts.
void FixedCellsView::Refilter() {
    invalidate();
    // The header sections now stand for other rows and columns.
    if (columnCount() > 0)
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    if (rowCount() > 0)
        Q_EMIT headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

bool FixedCellsView::filterAcceptsRow(int row, const QModelIndex&) const {
    return row >= texts_->fixedRows;
}

bool FixedCellsView::filterAcceptsColumn(int col, const QModelIndex&) const {
    return col >= texts_->fixedCols;
}

// --- the grid -------------------------------------------------------------------------

StringGrid::StringGrid(const QString& name, int rows, int cols, QWidget* parent)
    : QTableView(parent) {
    setObjectName(name);
    model_ = new StringTableModel(this);
    model_->SetSize(rows, cols);
    // The widths asked for, per model column, kept so that SetFixedCols can apply them again once
    // columns move between header and body.
    widths_.resize(static_cast<std::size_t>(std::max(cols, 0)), 0);
    laidOutFixedRows_ = model_->fixedRows;
    view_ = new FixedCellsView(model_, this);
    setModel(view_);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(8);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setHighlightSections(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    QFont small = font();
    small.setPointSize(8);  // the column widths are laid out for an 8-point font
    setFont(small);
    horizontalHeader()->setFont(small);
    verticalHeader()->setFont(small);
    // The corner above the fixed column shows the text of the top left cell.
    if (auto* corner = findChild<QAbstractButton*>())
        corner->installEventFilter(this);
    // A new header text may need a wider column; a vertical change makes the row header measure
    // its width again.
    connect(view_, &QAbstractItemModel::headerDataChanged, this,
            [this](Qt::Orientation orientation) {
                if (orientation == Qt::Horizontal)
                    FitHeaders();
                else
                    verticalHeader()->updateGeometry();
            });
}

// The corner is drawn as a single header section holding Cell(0, 0) when there are both fixed rows
// and fixed columns, else blank; returning true suppresses the button's own painting. Other events
// pass on.
bool StringGrid::eventFilter(QObject* watched, QEvent* event) {
    auto* corner = qobject_cast<QAbstractButton*>(watched);
    if (corner && event->type() == QEvent::Paint) {
        QPainter painter(corner);
        QStyleOptionHeader option;
        option.initFrom(corner);
        option.rect = corner->rect();
        option.position = QStyleOptionHeader::OnlyOneSection;
        option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.text =
            model_->fixedRows > 0 && model_->fixedCols > 0 ? model_->Cell(0, 0) : QString();
        corner->style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void StringGrid::SetRowCount(int rows) {
    model_->SetSize(rows, model_->columnCount());
}

void StringGrid::SetColCount(int cols) {
    model_->SetSize(model_->rowCount(), cols);
    // New columns get 0, meaning no width was asked for them.
    widths_.resize(static_cast<std::size_t>(std::max(cols, 0)), 0);
}

// A single write is emitted at once rather than batched.
void StringGrid::SetCell(int col, int row, const QString& text) {
    model_->SetCellQuietly(col, row, text);
    model_->EndUpdate();
}

// A negative size hint counts as 0.
int StringGrid::HeaderWidth(int section) const {
    return std::max(horizontalHeader()->sectionSizeHint(section), 0);
}

// Columns are only widened, never narrowed below a width already set.
void StringGrid::FitHeaders() {
    for (int section = 0; section < view_->columnCount(); ++section) {
        const int need = HeaderWidth(section);
        if (columnWidth(section) < need)
            setColumnWidth(section, need);
    }
}

// col is a model column. A fixed one sets the row header's minimum width. Any other sets view
// section col minus fixedCols, never narrower than its header text: with one fixed column, asking
// 40 for column 3 whose header needs 55 sets section 2 to 55.
void StringGrid::SetColWidth(int col, int width) {
    if (col < 0)
        return;
    if (static_cast<std::size_t>(col) >= widths_.size())
        widths_.resize(static_cast<std::size_t>(col) + 1, 0);
    widths_[static_cast<std::size_t>(col)] = width;
    if (col < model_->fixedCols) {
        verticalHeader()->setMinimumWidth(width);
        return;
    }
    const int section = col - model_->fixedCols;
    setColumnWidth(section, std::max(width, HeaderWidth(section)));
}

// Every fixed column reports the row header's width, the larger of its minimum and its size hint.
int StringGrid::ColWidth(int col) const {
    if (col < model_->fixedCols)
        return std::max(verticalHeader()->minimumWidth(), verticalHeader()->sizeHint().width());
    return columnWidth(col - model_->fixedCols);
}

// Both the model's flags and the view's triggers must change, or cells look editable but never
// open an editor, or the reverse.
void StringGrid::SetEditable(bool editable) {
    model_->SetEditable(editable);
    setEditTriggers(editable ? QAbstractItemView::AllEditTriggers
                             : QAbstractItemView::NoEditTriggers);
}

// There is no early return. After refiltering, each model column maps to another section, so every
// width above 0 is applied again.
void StringGrid::SetFixedCols(int cols) {
    model_->fixedCols = std::max(cols, 0);
    view_->Refilter();
    verticalHeader()->setVisible(model_->fixedCols > 0);
    for (std::size_t c = 0; c < widths_.size(); ++c)
        if (widths_[c] > 0)
            SetColWidth(static_cast<int>(c), widths_[c]);
}

// The horizontal header is hidden when there is no fixed row to supply its texts.
void StringGrid::SetFixedRows(int rows) {
    rows = std::max(rows, 0);
    if (rows == model_->fixedRows)
        return;
    model_->fixedRows = rows;
    // The rows the view shows, and the header texts, follow the new count.
    view_->Refilter();
    horizontalHeader()->setVisible(rows > 0);
    if (auto* corner = findChild<QAbstractButton*>())
        corner->update();  // it shows the top left cell only with a fixed row
}

// A fixed cell has no view row or column, so mapping it gives an invalid index.
QModelIndex StringGrid::ViewIndex(int col, int row) const {
    return view_->mapFromSource(model_->index(row, col));
}

QModelIndex StringGrid::CellIndex(const QModelIndex& viewIndex) const {
    return view_->mapToSource(viewIndex);
}

}  // namespace kelvra
