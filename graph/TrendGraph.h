#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <array>

#include "display/DisplayOptions.h"
#include "graph/TrendHistory.h"
#include "ui/UserDialogs.h"
#include "ui/WallClock.h"

class QCustomPlot;
class QCPGraph;
class QLabel;
class QPushButton;
class QSpinBox;
class QMouseEvent;

namespace kelvra {

class TForm2;

// The trend graph: its history, the decimated views it draws and the chart's
// series, axes and buttons. The main window builds the controls and hands
// them over; the polling tick calls AddGraphPoints.
//
// Beyond plain plotting, the wheel zooms the time axis, dragging pans it, and
// a double click returns to the whole history. While the whole history is
// shown the view grows with new points; while a zoomed view shows the newest
// point it moves along with new points, keeping its span. A view that does
// not show the newest point stays where it is, and the page says so with the
// history label and its "К текущим" button, which brings the view back to
// the newest points. A drag moves one axis, the one it mostly goes along, so
// a vertical drag never moves the time axis. The left axis keeps the range
// of the up-down buttons (it may be panned vertically).
//
// The legend takes at most a fifth of the chart's width: entries wrap, and
// when all of them would not fit the chart's height they are cut short (the
// full name shows as a tip over the entry and stays in the add dialog). The
// time axis spaces its labels so that they never overlap.
class TrendGraph : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QCustomPlot* chart = nullptr;
        std::array<QCPGraph*, kGraphChartSeries> series{};
        QSpinBox* upDownMax = nullptr;      // the left-axis maximum
        QSpinBox* upDownMin = nullptr;      // the left-axis minimum
        QLabel* historyLabel = nullptr;     // "Просмотр истории"
        QPushButton* liveButton = nullptr;  // "К текущим"
    };

    // Shared with the legend entries: the width their text wraps to, and at
    // most how many lines each series' entry may take.
    struct LegendFit {
        int textWidth = 1 << 20;
        std::array<int, kGraphChartSeries> maxLines{};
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
    bool showsWholeHistory() const { return follow_ == Follow::Whole; }

public Q_SLOTS:
    void BitBtn_GRAPHADD_Click();
    void BitBtn_GRAPHSAVE_Click();
    void BitBtn_GRAPHCLEAR_Click();
    void UpDown_GRAPHBOTMAX_Click(int position);
    void UpDown_GRAPHBOTMIN_Click(int position);
    void ShowWholeHistory();
    // "К текущим": the view's span, ending at the newest point, following it.
    void BitBtn_GRAPHLIVE_Click();

private:
    // What new points do to the time axis.
    enum class Follow {
        Whole,   // the view is the whole history and grows with it
        Newest,  // the view shows the newest point and moves along
        None,    // the view shows older points and stays
    };

    void TimeRangeChanged();
    void SetTimeRangeToHistory();
    // Hands the chart the decimated points of the visible range.
    void UpdateView();
    int Columns() const;
    // Shows the history label and its button while the newest point is out of view.
    void UpdateHistoryMark();
    // A drag moves the axis it mostly goes along.
    void DragPressed(QMouseEvent* event);
    void DragMoved(QMouseEvent* event);
    // Wrap width and line limit of the legend entries for the chart's size.
    void FitLegend();
    void ShowLegendTip(QMouseEvent* event);

    Controls c_;
    QPointer<QCustomPlot> chart_;  // the ticker labels from the history: undone on destruction
    TForm2& form2_;
    UserDialogs& dialogs_;
    WallClock clock_;
    const DisplayOptions& options_;
    TrendHistory history_;
    Follow follow_ = Follow::Whole;
    bool settingRange_ = false;
    QPoint dragStart_;
    bool dragDecided_ = false;
    LegendFit legendFit_;
};

}  // namespace kelvra
