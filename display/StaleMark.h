#pragma once

#include <QLabel>
#include <QTimer>
#include <vector>

#include "display/StaleData.h"

namespace kelvra {

// Shows StaleData on the window: a warning-coloured label on every page that
// shows the unit's values, and the widgets given (grids, the cell chart, the
// main page's groups) drawn greyed while the values are old. Looks again
// every second, as the age grows between ticks that find no finished cycle
// and after the run ends.
class StaleMark : public QObject {
public:
    StaleMark(WallClock clock, std::vector<QWidget*> greyed, QObject* parent = nullptr);

    // A new label showing the mark, for the caller to place on a page.
    QLabel* NewLabel(const QString& objectName);
    const std::vector<QLabel*>& labels() const { return labels_; }
    const StaleData& data() const { return data_; }

    void Start(std::chrono::milliseconds period);
    void OnCycleStart() { data_.OnCycleStart(); }
    void OnGoodCycle();
    void Stop();
    // Whether the widgets given are drawn greyed now.
    bool greyed() const { return shown_; }
    // Shows or clears the mark as the age of the values now asks.
    void Refresh();

private:
    void Grey(bool on);

    StaleData data_;
    std::vector<QLabel*> labels_;
    std::vector<QWidget*> greyed_;
    QTimer timer_;
    bool shown_ = false;
};

}  // namespace kelvra
