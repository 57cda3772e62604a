#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTableView>
#include <QVector>
#include <vector>

namespace kelvra {

// The texts of a string grid, row 0 being the grid's fixed header row as in
// the tables the program saves and loads. A refill changes the texts in place
// and signals one change for the whole grid.
class StringTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StringTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : cols_;
    }
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void SetSize(int rows, int cols);
    QString Cell(int col, int row) const;
    // Changes a text without signalling; EndUpdate signals once.
    void SetCellQuietly(int col, int row, const QString& text);
    // Signals one change covering every cell set quietly since the last one.
    void EndUpdate();
    void SetEditable(bool editable) { editable_ = editable; }
    int fixedRows = 1;
    int fixedCols = 1;
    int editableColumn = -1;  // the only column the operator may edit; -1: any

Q_SIGNALS:
    // The operator changed a cell's text (column, row, new text).
    void cellEdited(int col, int row, const QString& text);

private:
    int rows_ = 0;
    int cols_ = 0;
    QVector<QStringList> cells_;  // [row][col]
    bool editable_ = false;
    // The cells changed quietly and not yet signalled: rows and columns from
    // first to last (first > last: none).
    int firstRow_ = 1, lastRow_ = 0, firstCol_ = 1, lastCol_ = 0;
};

// What the grid's view shows of the texts: the fixed header row and the fixed
// column become the view's header sections, so they stay in place while the
// cells scroll; the other cells keep their texts and edits.
class FixedCellsView : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit FixedCellsView(StringTableModel* texts, QObject* parent = nullptr);
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Shows the texts again after the fixed counts changed, headers included.
    void Refilter();

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    bool filterAcceptsColumn(int col, const QModelIndex& parent) const override;

private:
    StringTableModel* texts_;
};

// A grid of texts, the window's table control. Row 0 (and column 0 unless
// SetFixedCols(0)) are fixed: they stay in view while the cells scroll.
// Columns start at the widths given and are widened to fit their header
// text; the user may widen them further.
class StringGrid : public QTableView {
    Q_OBJECT
public:
    StringGrid(const QString& objectName, int rows, int cols, QWidget* parent = nullptr);

    int RowCount() const { return model_->rowCount(); }
    int ColCount() const { return model_->columnCount(); }
    void SetRowCount(int rows);
    void SetColCount(int cols);
    QString Cell(int col, int row) const { return model_->Cell(col, row); }
    void SetCell(int col, int row, const QString& text);  // signals at once
    void SetColWidth(int col, int width);
    int ColWidth(int col) const;
    void SetEditable(bool editable);
    void SetFixedCols(int cols);
    // The first `rows` rows become the header; the view shows the others.
    void SetFixedRows(int rows);
    // The fixed rows the grid was built with (a table too short for them
    // shows fewer until a longer one is loaded).
    int LaidOutFixedRows() const { return laidOutFixedRows_; }
    // The view's index of a cell given by grid column and row (row 0 being
    // the header row), for selecting and editing it.
    QModelIndex ViewIndex(int col, int row) const;
    // The other way: the texts' index (grid row and column) of a view index.
    QModelIndex CellIndex(const QModelIndex& viewIndex) const;
    StringTableModel* model_;

    // Batch of cell changes with one notification at the end.
    class Update {
    public:
        explicit Update(StringGrid& grid) : grid_(grid) {}
        ~Update() { grid_.model_->EndUpdate(); }
        void Set(int col, int row, const QString& text) {
            grid_.model_->SetCellQuietly(col, row, text);
        }

    private:
        StringGrid& grid_;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Widens each column whose header text does not fit.
    void FitHeaders();
    int HeaderWidth(int section) const;

    FixedCellsView* view_;
    int laidOutFixedRows_;
    std::vector<int> widths_;  // the widths asked for, by grid column
};

}  // namespace kelvra
