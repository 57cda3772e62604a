#pragma once

// The page "Обмен": the record of the line as a table. The record lives in
// the link; this page only shows it. A timer takes the new entries in
// batches while the page is visible, so a fast poll never floods the
// window's event queue and a hidden page costs nothing.

#include <QAbstractTableModel>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <vector>

#include "link/TrafficRecord.h"
#include "ui/UserDialogs.h"
#include "ui/WallClock.h"

class QCheckBox;
class QPushButton;
class QTableView;
class QTimer;

namespace kelvra {

// The entries the page holds, decoded once as they come in; shows all of
// them or only the errors.
class TrafficModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TrafficModel(std::size_t capacity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds entries at the end, dropping the oldest beyond the capacity;
    // returns how many rows were dropped at the top.
    int Append(std::vector<TrafficEntry> entries);
    void Clear();
    void SetOnlyErrors(bool on);
    // The fields of a shown row, as a saved line has them.
    QStringList Fields(int row) const;

private:
    struct Row {
        TrafficEntry entry;
        TrafficMeaning meaning;
        // Made once as the entry comes in: the view asks for them at every
        // paint, and a local time is dear to format.
        QString time;
        QString shownBytes;  // the first bytes of a long frame, then "…"
    };
    const std::deque<Row>& Shown() const;

    std::size_t capacity_;
    std::deque<Row> all_;     // every entry taken in, oldest first
    std::deque<Row> errors_;  // the errors among them, for "Только ошибки"
    bool onlyErrors_ = false;
};

class TrafficPage final : public QWidget {
    Q_OBJECT
public:
    // `folder` is where the save chooser opens; `clock` names the file.
    TrafficPage(TrafficRecord& record, UserDialogs& dialogs, WallClock clock, QString folder,
                QWidget* parent = nullptr);

    QPushButton* Button_PAUSE_ = nullptr;      // "Пауза": the view stands still
    QCheckBox* CheckBox_ONLYERRORS_ = nullptr;  // "Только ошибки"
    QPushButton* Button_CLEAR_ = nullptr;      // "Очистить"
    QPushButton* Button_SAVE_ = nullptr;       // "Сохранить"
    QTableView* Table_TRAFFIC_ = nullptr;

    TrafficModel& model() { return *model_; }
    TrafficRecord& record() { return record_; }
    // Takes the new entries of the record into the view now (the timer's
    // work), unless paused.
    void Refresh();
    // Writes the shown entries, one tab-separated line each, UTF-8; false
    // after the error box.
    bool SaveTo(const QString& path);

    static constexpr int kRefreshMs = 500;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Save();
    void Clear();

    TrafficRecord& record_;
    UserDialogs& dialogs_;
    WallClock clock_;
    QString folder_;
    TrafficModel* model_;
    QTimer* timer_;
    std::uint64_t seen_ = 0;  // the newest entry taken from the record
};

}  // namespace kelvra
