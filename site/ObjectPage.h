#pragma once

// The window's page "Объект": the bank's row on top, one row per unit of the
// line below it; a double-click on a unit's row asks for that unit to be the
// one the other pages show. It only renders the rows it is given.

#include <QStringList>
#include <QWidget>
#include <vector>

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

    QTableWidget* Grid_SITE_;

Q_SIGNALS:
    // A unit's row was double-clicked.
    void unitChosen(int address);

private:
    std::vector<int> addresses_;
};

}  // namespace kelvra
