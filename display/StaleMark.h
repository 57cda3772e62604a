#pragma once

#include <QLabel>
#include <QTimer>
#include <vector>

#include "display/StaleData.h"

namespace kelvra {

// Shows StaleData on the window: a warning-coloured label near the pack
// values, and the widgets given (the cell grid and chart) drawn greyed while
// the values are old. Looks again every second, as the age grows between
// ticks that find no finished cycle.
class StaleMark : public QObject {
public:
    StaleMark(WallClock clock, std::vector<QWidget*> greyed, QObject* parent = nullptr);

    QLabel* label() const { return label_; }
    const StaleData& data() const { return data_; }

    void Start(std::chrono::milliseconds period);
    void OnCycleStart() { data_.OnCycleStart(); }
    void OnGoodCycle();
    void Stop();
    // Whether the cell grid and chart are drawn greyed now.
    bool greyed() const { return shown_; }
    // Shows or clears the mark as the age of the values now asks.
    void Refresh();

private:
    void Grey(bool on);

    StaleData data_;
    QLabel* label_;
    std::vector<QWidget*> greyed_;
    QTimer timer_;
    bool shown_ = false;
};

}  // namespace kelvra
