/*
 * A page listing the bank and its units in a read-only table, under a choice of how the units are
 * joined. Show() fills the table from prepared text rows: row 0 is the bank and row r is the unit
 * at addresses[r - 1]. A double click on a unit row turns the row back into that address through
 * the stored list and emits unitChosen. Choosing a join in the combo box emits joinChosen, and
 * SetJoin() sets the box from outside. The bank row and the row of the shown unit are drawn in
 * bold.
 */
#include "site/ObjectPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kelvra {

ObjectPage::ObjectPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheet_SITE_"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* hint = new QLabel(
        QStringLiteral("Двойной щелчок по строке блока показывает его на остальных страницах."),
        this);
    hint->setObjectName(QStringLiteral("Label_SITEHINT_"));
    hint->setWordWrap(true);
    // The strings' join decides how the bank's row sums the units up.
    auto* joinRow = new QHBoxLayout;
    auto* joinLabel = new QLabel(QStringLiteral("Соединение блоков:"), this);
    joinLabel->setObjectName(QStringLiteral("Label_BANKJOIN_"));
    ComboBox_BANKJOIN_ = new QComboBox(this);
    ComboBox_BANKJOIN_->setObjectName(QStringLiteral("ComboBox_BANKJOIN_"));
    // Each item carries its BankJoin as an int, so itemData and findData map between rows of the
    // box and join values.
    ComboBox_BANKJOIN_->addItem(QStringLiteral("параллельно"),
                                static_cast<int>(BankJoin::Parallel));
    ComboBox_BANKJOIN_->addItem(QStringLiteral("последовательно"),
                                static_cast<int>(BankJoin::Series));
    joinLabel->setBuddy(ComboBox_BANKJOIN_);
    joinRow->addWidget(joinLabel);
    joinRow->addWidget(ComboBox_BANKJOIN_);
    joinRow->addWidget(hint, 1);
    layout->addLayout(joinRow);
    // QComboBox::activated fires only on a choice made by the user, so SetJoin moving the box does
    // not emit joinChosen back.
    connect(ComboBox_BANKJOIN_, &QComboBox::activated, this, [this](int index) {
        Q_EMIT joinChosen(static_cast<BankJoin>(ComboBox_BANKJOIN_->itemData(index).toInt()));
    });
    Grid_SITE_ = new QTableWidget(this);
    Grid_SITE_->setObjectName(QStringLiteral("Grid_SITE_"));
    // The table is read-only and selects one whole row at a time, which suits the double click
    // below.
    Grid_SITE_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid_SITE_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid_SITE_->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid_SITE_->verticalHeader()->setVisible(false);
    Grid_SITE_->setWordWrap(false);
    layout->addWidget(Grid_SITE_, 1);
    // A unit row maps to addresses_[row - 1]; row 0 and any row past the stored addresses emit
    // nothing.
    connect(Grid_SITE_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        // Row 0 is the bank's.
        if (row >= 1 && row <= static_cast<int>(addresses_.size()))
            Q_EMIT unitChosen(addresses_[static_cast<std::size_t>(row - 1)]);
    });
}

// findData gives -1 for a join that is not in the box, and that index leaves the box with nothing
// selected.
void ObjectPage::SetJoin(BankJoin join) {
    ComboBox_BANKJOIN_->setCurrentIndex(
        ComboBox_BANKJOIN_->findData(static_cast<int>(join)));
}

void ObjectPage::Show(const QStringList& header, const std::vector<QStringList>& rows,
                      const std::vector<int>& addresses, int shown) {
    // The addresses are kept so that a later double click can find the unit of a row.
    addresses_ = addresses;
    Grid_SITE_->setColumnCount(static_cast<int>(header.size()));
    Grid_SITE_->setHorizontalHeaderLabels(header);
    Grid_SITE_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const QStringList& row = rows[static_cast<std::size_t>(r)];
        // Row 0 is always bold, and a unit row is bold when its address equals shown: with
        // addresses {3, 7} and shown 7, rows 0 and 2 are bold.
        const bool marked =
            r == 0 || (r <= static_cast<int>(addresses.size()) &&
                       addresses[static_cast<std::size_t>(r - 1)] == shown);
        for (int c = 0; c < Grid_SITE_->columnCount(); ++c) {
            QTableWidgetItem* item = Grid_SITE_->item(r, c);
            // Existing items are reused and only missing ones are created; lowering the row count
            // above drops the items of the removed rows.
            if (!item) {
                item = new QTableWidgetItem;
                Grid_SITE_->setItem(r, c, item);
            }
            // A row shorter than the header gets empty cells, and cells past the header's columns
            // are not shown.
            item->setText(c < row.size() ? row[c] : QString());
            item->setToolTip(item->text());
            QFont font = item->font();
            font.setBold(marked);
            item->setFont(font);
        }
    }
    // Each column as wide as its widest text; the alarms, last, take what is
    // left of the page and show their whole text as a tool tip.
    QHeaderView* h = Grid_SITE_->horizontalHeader();
    for (int c = 0; c < Grid_SITE_->columnCount(); ++c)
        h->setSectionResizeMode(c, c + 1 < Grid_SITE_->columnCount() ? QHeaderView::ResizeToContents
                                                                     : QHeaderView::Stretch);
}

}  // namespace kelvra
