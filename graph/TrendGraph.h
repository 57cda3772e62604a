#pragma once

#include <QObject>
#include <QPointer>
#include <array>

#include "display/DisplayOptions.h"
#include "graph/TrendHistory.h"
#include "ui/UserDialogs.h"
#include "ui/WallClock.h"

class QCustomPlot;
class QCPGraph;
class QSpinBox;
class QMouseEvent;

namespace kelvra {

class TForm2;

// The trend graph: its history, the decimated views it draws and the chart's
// series, axes and buttons. The main window builds the controls and hands
// them over; the polling tick calls AddGraphPoints.
//
// Beyond plain plotting, the wheel zooms the time axis, dragging pans it, and
// a double click returns to the whole history; while the whole history is
// shown the view follows new points. The left axis keeps the range of the
// up-down buttons (it may be panned vertically).
class TrendGraph : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QCustomPlot* chart = nullptr;
        std::array<QCPGraph*, kGraphChartSeries> series{};
        QSpinBox* upDownMax = nullptr;  // the left-axis maximum
        QSpinBox* upDownMin = nullptr;  // the left-axis minimum
    };

    TrendGraph(const Controls& controls, TForm2& form2, UserDialogs& dialogs, WallClock clock,
               const DisplayOptions& options, QObject* parent = nullptr);
    ~TrendGraph() override;

    // The up-downs and the left axis as the program starts: maximum 3 .. 2000
    // at 300, minimum -200 .. 0 at 0, both stepping by 1.
    void FormCreate();

    // One tick of a completed poll cycle: one point for each active series.
    void AddGraphPoints(const MonitorImage& image);

    // Series index 0 .. 19 is Series1 .. Series20.
    bool IsActive(int series) const;
    void SetActive(int series, bool active);

    const TrendHistory& history() const { return history_; }
    // For filling a long history at once (benchmarks): append here, then
    // ShowWholeHistory draws it.
    TrendHistory& history() { return history_; }
    // True while the whole history is shown and new points extend the view.
    bool showsWholeHistory() const { return following_; }

public Q_SLOTS:
    void BitBtn_GRAPHADD_Click();
    void BitBtn_GRAPHSAVE_Click();
    void BitBtn_GRAPHCLEAR_Click();
    void UpDown_GRAPHBOTMAX_Click(int position);
    void UpDown_GRAPHBOTMIN_Click(int position);
    void ShowWholeHistory();

private:
    void TimeRangeChanged();
    void SetTimeRangeToHistory();
    // Hands the chart the decimated points of the visible range.
    void UpdateView();
    int Columns() const;

    Controls c_;
    QPointer<QCustomPlot> chart_;  // the ticker labels from the history: undone on destruction
    TForm2& form2_;
    UserDialogs& dialogs_;
    WallClock clock_;
    const DisplayOptions& options_;
    TrendHistory history_;
    bool following_ = true;
    bool settingRange_ = false;
};

}  // namespace kelvra
