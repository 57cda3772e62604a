#pragma once

// The window's page "Объект": the bank's row on top, one row per unit of the
// line below it; a double-click on a unit's row asks for that unit to be the
// one the other pages show, and a list above the table asks for the bank's
// join (parallel strings or in series). It only renders the rows it is given.

#include <QStringList>
#include <QWidget>
#include <vector>

#include "bank/Bank.h"

class QComboBox;
class QTableWidget;

namespace kelvra {

class ObjectPage : public QWidget {
    Q_OBJECT
public:
    explicit ObjectPage(QWidget* parent = nullptr);

    // Shows `rows` (the bank's first, then the units' in `addresses`' order)
    // under `header`; the row of the unit at `shown` is marked.
    void Show(const QStringList& header, const std::vector<QStringList>& rows,
              const std::vector<int>& addresses, int shown);

    // Shows `join` in the list, asking for nothing.
    void SetJoin(BankJoin join);

    QComboBox* ComboBox_BANKJOIN_;
    QTableWidget* Grid_SITE_;

Q_SIGNALS:
    // A unit's row was double-clicked.
    void unitChosen(int address);
    // The user chose the bank's join in the list.
    void joinChosen(kelvra::BankJoin join);

private:
    std::vector<int> addresses_;
};

}  // namespace kelvra
