// The trend graph in the real main window, offscreen: the feed from a
// monitoring run against the simulated unit, the up-downs, the add-graph
// dialog, save, clear, axis labels and the zoom.

#include <gtest/gtest.h>

#include <qcustomplot.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <bitset>
#include <cmath>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "graph/TrendGraph.h"
#include "registers/MonitorMap.h"
#include "sim/SimTransport.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

using testing::WaitFor;

// The window with a wall clock the test moves by hand.
struct Window : testing::WindowForms {
    // The window's clock returns the test's own `now` on each call, so timestamps move only when
    // Tick advances it. It is sized at 1100 x 700 and opened on page 4, the page that
    // ShowsHistoryMark checks for the history label.
    Window() {
        form1.SetWallClock([this] { return now; });
        Create();
        form1.resize(1100, 700);
        form1.PageControl_MAIN_->setCurrentIndex(4);
        form1.show();
    }
    TrendGraph& graph() { return form1.graph(); }
    // Series are indexed by position in GraphSeries. Index 17 is the eighteenth series, which is
    // why StartsEmpty expects the name "C18" there.
    QCPGraph* series(int i) { return form1.GraphSeries[static_cast<std::size_t>(i)]; }
    // One tick of a completed cycle, a second after the last.
    void Tick(const MonitorImage& image) {
        // The point is added before the clock moves. The first Tick is therefore stamped with the
        // starting `now`, 23:59:58, which the bottom-axis test relies on.
        graph().AddGraphPoints(image);
        now = now.addSecs(1);
    }
    // Opens the add-graph dialog; `act` runs while it is shown.
    template <typename F>
    void WithDialog(F act) {
        // The action is queued before the click. It then fires from the event loop that runs while
        // the dialog is up, rather than before the dialog exists.
        QTimer::singleShot(0, &form2, [this, act] { act(form2); });
        form1.BitBtn_GRAPHADD_->click();
    }
    QStringList Marks() {
        QStringList marks;
        // One mark per list row in list order: "x" for checked, "-" otherwise. This lets tests
        // compare the whole list against a QStringList such as the 17 dashes in `none`.
        for (int i = 0; i < form2.CheckListBox_FORM2_->count(); ++i)
            marks << (form2.CheckListBox_FORM2_->item(i)->checkState() == Qt::Checked ? "x" : "-");
        return marks;
    }
    std::vector<bool> Active() {
        std::vector<bool> active;
        // There is one flag per chart series, kGraphChartSeries of them. StartsEmpty expects 20,
        // all false.
        for (int i = 0; i < kGraphChartSeries; ++i)
            active.push_back(graph().IsActive(i));
        return active;
    }

    // The clock starts two seconds before midnight. The third Tick is then stamped 00:00:00 on the
    // next day, which the axis-label test needs.
    QDateTime now{QDate(2026, 12, 11), QTime(23, 59, 58)};
};

// Sets the check state directly instead of clicking. The dialog sees only the final state when its
// button is pressed.
void Check(QListWidget* list, int item, bool on) {
    list->item(item)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

TEST(TrendGraph, StartsEmptyWithTheSpecifiedAxesAndSeries) {
    Window w;
    QCustomPlot* chart = w.form1.Chart_GRAPH_;
    // There are 20 series, while the add dialog lists 17 rows. The left axis starts at 0..300, the
    // same bounds the two up-downs start with.
    EXPECT_EQ(chart->graphCount(), 20);
    EXPECT_EQ(chart->yAxis->range(), QCPRange(0, 300));
    EXPECT_EQ(w.form1.UpDown_GRAPHBOTMAX_->value(), 300);
    EXPECT_EQ(w.form1.UpDown_GRAPHBOTMIN_->value(), 0);
    EXPECT_EQ(w.form1.UpDown_GRAPHBOTMAX_->singleStep(), 1);
    EXPECT_EQ(w.form1.UpDown_GRAPHBOTMIN_->singleStep(), 1);
    EXPECT_EQ(w.Active(), std::vector<bool>(20, false));
    EXPECT_EQ(w.series(0)->name(), QStringLiteral("Напряжение АБ"));
    EXPECT_EQ(w.series(0)->pen().color(), QColor(255, 0, 0));
    EXPECT_EQ(w.series(16)->pen().width(), 2);
    EXPECT_EQ(w.series(17)->name(), QStringLiteral("C18"));
}

TEST(TrendGraph, UpDownsStepByTheirRulesToTheirLimits) {
    Window w;
    QSpinBox* top = w.form1.UpDown_GRAPHBOTMAX_;
    QSpinBox* bottom = w.form1.UpDown_GRAPHBOTMIN_;
    // Each run steps its box `clicks` times and records the value after every step. The runs share
    // the boxes, so each starts where the previous one on the same box ended. The maximum goes
    // from 300 to 2000 and then down to 1500. The minimum goes from 0 to -200 and then up to -140.
    struct Run {
        const char* name;
        QSpinBox* box;
        bool up;
        int clicks;
        std::vector<int> positions;
    } runs[] = {
        {"maximumUp", top, true, 20, {301,  351,  401,  451,  501,  601,  701,  801,  901,  1001,
                                      1101, 1201, 1301, 1401, 1501, 1601, 1701, 1801, 1901, 2000}},
        {"maximumStaysAtItsLimit", top, true, 2, {2000, 2000}},
        {"maximumDown", top, false, 5, {1900, 1800, 1700, 1600, 1500}},
        {"minimumDown", bottom, false, 26, {-1,  -2,  -3,  -4,  -5,  -6,  -7,  -8,  -9,
                                            -10, -11, -16, -21, -26, -31, -36, -41, -46,
                                            -51, -56, -61, -66, -71, -76, -81, -86}},
        {"minimumDownFurther",
         bottom,
         false,
         9,
         {-91, -96, -101, -121, -141, -161, -181, -200, -200}},
        {"minimumUp", bottom, true, 3, {-180, -160, -140}},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        std::vector<int> seen;
        for (int i = 0; i < r.clicks; ++i) {
            r.up ? r.box->stepUp() : r.box->stepDown();
            seen.push_back(r.box->value());
        }
        EXPECT_EQ(seen, r.positions);
        const QCPRange range = w.form1.Chart_GRAPH_->yAxis->range();
        // After each run the matching axis bound equals the box's last value. The top box drives
        // the upper bound and the bottom box drives the lower bound.
        EXPECT_EQ(r.box == top ? range.upper : range.lower, r.positions.back());
    }
}

TEST(TrendGraph, AddDialogOkCancelAndFrameClose) {
    Window w;
    QListWidget* list = w.form2.CheckListBox_FORM2_;
    // This is the all-unchecked state of the dialog's 17 rows, used as the base for expected
    // marks.
    const QStringList none(17, QStringLiteral("-"));

    w.WithDialog([&](TForm2& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Добавить график"));
        ASSERT_EQ(list->count(), 17);
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("Ток АБ"));
        EXPECT_EQ(list->item(4)->text(), QStringLiteral("Максимальное  напряжение элемента АБ"));
        Check(list, 0, true);
        Check(list, 9, true);
        d.Button_FORM2OK_->click();
    });
    // Dialog rows 0 and 9 switch on chart series 0 and 9, and no others. The legend then holds two
    // entries, one per active series.
    std::vector<bool> expected(20, false);
    expected[0] = expected[9] = true;
    EXPECT_EQ(w.Active(), expected);
    EXPECT_EQ(w.form2.result(), TForm2::Confirmed);
    EXPECT_EQ(w.form1.Chart_GRAPH_->legend->itemCount(), 2);

    // Cancel after changing marks restores them and changes nothing.
    w.WithDialog([&](TForm2& d) {
        EXPECT_EQ(w.Marks()[0], QStringLiteral("x")) << "the marks show the active series";
        Check(list, 0, false);
        Check(list, 3, true);
        d.Button_FORM2CANCEL_->click();
    });
    // Cancel leaves the active series as they were, and the marks are put back to match them
    // rather than keeping the unconfirmed changes.
    EXPECT_EQ(w.Active(), expected);
    QStringList marks = none;
    marks[0] = marks[9] = QStringLiteral("x");
    EXPECT_EQ(w.Marks(), marks);

    // Closing by the frame changes no series either.
    w.WithDialog([&](TForm2& d) {
        Check(list, 9, false);
        Check(list, 16, true);
        d.close();
    });
    // Closing by the frame yields Closed rather than a Confirmed or Cancelled result. The active
    // set is still the two series chosen earlier.
    EXPECT_EQ(w.form2.result(), TForm2::Closed);
    EXPECT_EQ(w.Active(), expected);

    // The titles follow the naming mode, on the series and in the dialog.
    w.form1.options().names = NameMode::Mnemonic;
    w.form1.SetupGrids();
    EXPECT_EQ(w.series(9)->name(), QStringLiteral("Temperature_Ambient"));
    w.WithDialog([&](TForm2& d) {
        EXPECT_EQ(list->item(9)->text(), QStringLiteral("Temperature_Ambient"));
        EXPECT_EQ(w.Marks(), marks) << "the marks stay when the texts change";
        d.Button_FORM2CANCEL_->click();
    });
    w.form1.options().names = NameMode::Russian;
    w.form1.SetupGrids();
    EXPECT_EQ(w.series(9)->name(), QStringLiteral("Температура окружающей среды"));
}

TEST(TrendGraph, InactiveSeriesKeepTheirPointsHiddenAndClearAsksFirst) {
    Window w;
    MonitorImage image{};
    image[reg::Relative_State_of_Charge] = 50;
    image[reg::Absolute_State_of_Charge] = 40;
    w.Tick(image);
    // With no series active a tick stores nothing at all, so the history stays at zero ticks.
    EXPECT_EQ(w.graph().history().Ticks(), 0u) << "no point with no series active";

    w.graph().SetActive(10, true);
    for (int i = 0; i < 3; ++i)
        w.Tick(image);
    // Series 10 was active for ticks 0 to 2. Series 11 takes ticks 3 and 4. Series 10 is hidden
    // but keeps its three points.
    w.graph().SetActive(10, false);
    w.graph().SetActive(11, true);
    w.Tick(image);
    w.Tick(image);
    EXPECT_FALSE(w.series(10)->visible());
    w.graph().SetActive(10, true);
    // Reactivated, series 10 shows its three stored points. Ticks 3 and 4 hold no value for it, so
    // they add no points.
    EXPECT_EQ(w.series(10)->data()->size(), 3) << "its points are shown again";
    image[reg::Relative_State_of_Charge] = 51;
    w.Tick(image);
    // Tick 5 is the sixth tick. Series 10 reads Relative_State_of_Charge (51), and series 11 reads
    // Absolute_State_of_Charge (40). Series 10 has no value at tick 4, when it was inactive.
    EXPECT_EQ(w.graph().history().ValueAt(10, 5), 51);
    EXPECT_TRUE(std::isnan(w.graph().history().ValueAt(10, 4)));
    EXPECT_EQ(w.graph().history().ValueAt(11, 5), 40);

    // The scripted "no" answer declines the confirmation. The history keeps all six ticks and the
    // points stay on the chart.
    w.dialogs.answers = {false};
    w.form1.BitBtn_GRAPHCLEAR_->click();
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.dialogs.boxes[0].text, QStringLiteral("Очистить график?"));
    EXPECT_EQ(w.dialogs.boxes[0].caption, QStringLiteral("Вы уверены?"));
    EXPECT_EQ(w.graph().history().Ticks(), 6u);
    EXPECT_FALSE(w.series(10)->data()->isEmpty());

    w.dialogs.answers = {true};
    w.form1.BitBtn_GRAPHCLEAR_->click();
    // A "yes" empties the history and all 20 series but leaves the active flags set. The next tick
    // therefore adds one point to series 10 straight away.
    EXPECT_EQ(w.graph().history().Ticks(), 0u);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(w.series(i)->data()->isEmpty()) << i;
    EXPECT_TRUE(w.graph().IsActive(10) && w.graph().IsActive(11)) << "active states stay";
    w.Tick(image);
    EXPECT_EQ(w.series(10)->data()->size(), 1);
}

TEST(TrendGraph, BottomAxisShowsTheDayAtMidnightAndTheTimeOtherwise) {
    Window w;
    w.graph().SetActive(0, true);
    for (int i = 0; i < 5; ++i)
        w.Tick({});  // 23:59:58, 23:59:59, 00:00:00 (the 12th), 00:00:01, 00:00:02
    QCustomPlot* chart = w.form1.Chart_GRAPH_;
    // Point keys are tick indices 0..4, not times. The range -0.5..4.5 puts one axis tick on each
    // point, and each label is derived from that point's stamp.
    chart->xAxis->setRange(-0.5, 4.5);
    chart->replot();
    const QVector<double> ticks = chart->xAxis->tickVector();
    const QVector<QString> labels = chart->xAxis->tickVectorLabels();
    ASSERT_EQ(ticks, (QVector<double>{0, 1, 2, 3, 4}));
    const QLocale locale = chart->locale();
    EXPECT_EQ(labels[0], QStringLiteral("23:59:58"));
    // Index 2 is stamped exactly midnight of the 12th. Its label is the date in "dd-MMM" per the
    // chart's locale, while the neighbouring ticks show the time.
    EXPECT_EQ(labels[2], locale.toString(QDate(2026, 12, 12), QStringLiteral("dd-MMM")));
    EXPECT_EQ(labels[3], QStringLiteral("00:00:01"));
}

TEST(TrendGraph, SavesTheChartAsABitmapOfItsSize) {
    Window w;
    w.graph().SetActive(0, true);
    MonitorImage image{};
    image[reg::Pack_Voltage_Sum] = 50000;
    for (int i = 0; i < 10; ++i)
        w.Tick(image);

    // No save file is queued, so the scripted chooser returns none. The choice is recorded,
    // nothing is written and no box appears.
    w.form1.BitBtn_GRAPHSAVE_->click();  // cancelled
    ASSERT_EQ(w.dialogs.choices.size(), 1u);
    // The suggested name comes from the clock after ten ticks: 23:59:58 + 10 s = 00:00:08 on the
    // 12th, giving "261212_00-00-08_pic.bmp".
    EXPECT_EQ(w.dialogs.choices[0].name,
              w.now.toString(QStringLiteral("yyMMdd_hh-mm-ss")) + QStringLiteral("_pic.bmp"));
    EXPECT_EQ(w.dialogs.choices[0].filter, QStringLiteral("Bitmap files (*.bmp)"));
    EXPECT_TRUE(w.dialogs.boxes.empty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("graph.bmp"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old file is larger than needed and full of "x". The saved file must still start with
    // "BM" and load as a bitmap of the chart's size.
    old.write(QByteArray(300000, 'x'));  // replaced, not appended to
    old.close();
    w.dialogs.saveFiles = {path};
    w.form1.BitBtn_GRAPHSAVE_->click();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.read(2), QByteArray("BM"));
    saved.close();
    QImage picture;
    ASSERT_TRUE(picture.load(path, "BMP"));
    EXPECT_EQ(picture.size(), w.form1.Chart_GRAPH_->size());
    EXPECT_TRUE(w.dialogs.boxes.empty());

    // A folder that does not exist: the failure is reported, nothing written.
    const QString bad = dir.filePath(QStringLiteral("missing/graph.bmp"));
    w.dialogs.saveFiles = {bad};
    w.form1.BitBtn_GRAPHSAVE_->click();
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    // The error text starts with the file name in quotes. The box has the Error icon, and the
    // missing folder is not created.
    EXPECT_TRUE(w.dialogs.boxes[0].text.startsWith(QStringLiteral("Cannot create file \"")))
        << w.dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(w.dialogs.boxes[0].icon, DialogIcon::Error);
    EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST(TrendGraph, WheelZoomsTheTimeAxisAndDoubleClickShowsEverything) {
    Window w;
    w.graph().SetActive(0, true);
    MonitorImage image{};
    // More ticks than twice the columns of the chart, so the whole view is
    // decimated.
    constexpr int kTicks = 2500;
    // This is a precondition of the test. With more than two ticks per pixel column, the
    // whole-history view cannot show every point.
    ASSERT_LT(2 * w.form1.Chart_GRAPH_->axisRect()->width(), kTicks);
    for (int i = 0; i < kTicks; ++i) {
        // The single spike at tick 1234 is 60000 in the register and 60 on the chart. It must
        // survive the thinning that keeps the series within about two points per column.
        image[reg::Pack_Voltage_Sum] = i == 1234 ? 60000 : 50000;
        w.Tick(image);
    }
    QCustomPlot* chart = w.form1.Chart_GRAPH_;
    QCPGraph* volts = w.series(0);
    // The whole view spans from the first tick index to the last, 0..2499 for 2500 ticks.
    EXPECT_EQ(chart->xAxis->range(), QCPRange(0, kTicks - 1));
    EXPECT_LE(volts->data()->size(), 2 * chart->axisRect()->width() + 8);
    bool found = false;
    EXPECT_EQ(volts->data()->valueRange(found).upper, 60) << "the spike shows in the whole view";

    const QPointF centre = chart->axisRect()->rect().center();
    for (int i = 0; i < 10; ++i) {
        // Each event is one notch (120) forward at the plot's centre. Ten of them narrow the time
        // axis only.
        QWheelEvent wheel(centre, chart->mapToGlobal(centre), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(chart, &wheel);
    }
    const QCPRange zoomed = chart->xAxis->range();
    // Fewer ticks than pixel columns are now visible. The series can hold every point in the
    // range, which the count below checks, at least floor(size) of them.
    EXPECT_LT(zoomed.size(), chart->axisRect()->width());
    EXPECT_FALSE(w.graph().showsWholeHistory());
    EXPECT_EQ(chart->yAxis->range(), QCPRange(0, 300)) << "the wheel leaves the left axis alone";
    // Zoomed in: every point of the visible range is drawn.
    int inRange = 0;
    for (auto it = volts->data()->constBegin(); it != volts->data()->constEnd(); ++it)
        inRange += it->key >= zoomed.lower && it->key <= zoomed.upper;
    EXPECT_GE(inRange, static_cast<int>(std::floor(zoomed.size())));

    w.Tick(image);  // a zoomed view stays where it is
    // A zoomed view does not follow new ticks: the range stays put while the history grows.
    EXPECT_EQ(chart->xAxis->range(), zoomed);

    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    EXPECT_TRUE(w.graph().showsWholeHistory());
    // A double-click returns to the whole history. It now has 2501 ticks, so the range is 0..2500,
    // and each further tick extends it by one.
    EXPECT_EQ(chart->xAxis->range(), QCPRange(0, kTicks));
    w.Tick(image);
    EXPECT_EQ(chart->xAxis->range(), QCPRange(0, kTicks + 1));
}

// --- leaving the newest points, the drag, the legend and the time axis ----------------------

QLabel* HistoryLabel(Window& w) {
    return w.form1.findChild<QLabel*>(QStringLiteral("Label_GRAPHHISTORY_"));
}
QPushButton* LiveButton(Window& w) {
    return w.form1.findChild<QPushButton*>(QStringLiteral("BitBtn_GRAPHLIVE_"));
}
// Whether the page shows the history mark: the label and its button.
bool ShowsHistoryMark(Window& w) {
    QWidget* page = w.form1.PageControl_MAIN_->widget(4);
    // isVisibleTo the page makes the answer independent of whether the window itself is visible.
    // Each call also checks that the label and the button are shown together.
    const bool label = HistoryLabel(w)->isVisibleTo(page);
    EXPECT_EQ(LiveButton(w)->isVisibleTo(page), label) << "the label and the button go together";
    return label;
}

void Wheel(QCustomPlot* chart, QPointF at, int notches) {
    // One event per notch: 120 per notch for positive counts, which zoom in, and -120 for negative
    // counts, which zoom out.
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent wheel(at, chart->mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(chart, &wheel);
    }
}

// A drag with the left button from `from` by `by`, in two moves.
void Drag(QCustomPlot* chart, QPoint from, QPoint by) {
    auto send = [chart](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), chart->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(chart, &e);
    };
    // Press, a move halfway, a move to the end, then a release with no button held, all with the
    // left button as the event's button.
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, from + by / 2, Qt::LeftButton);
    send(QEvent::MouseMove, from + by, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
}

TEST(TrendGraph, LeavingTheNewestPointIsShownAndBackToCurrentFollowsAgain) {
    Window w;
    ASSERT_NE(HistoryLabel(w), nullptr);
    ASSERT_NE(LiveButton(w), nullptr);
    EXPECT_EQ(HistoryLabel(w)->text(), QStringLiteral("Просмотр истории"));
    EXPECT_EQ(LiveButton(w)->text(), QStringLiteral("К текущим"));
    QCustomPlot* chart = w.form1.Chart_GRAPH_;
    w.graph().SetActive(0, true);
    // 200 ticks give indices 0..199. A five-notch zoom at the centre must end before 199, so the
    // newest point is out of view.
    for (int i = 0; i < 200; ++i)
        w.Tick({});
    EXPECT_FALSE(ShowsHistoryMark(w));

    // Zoomed in on the middle: the newest point is out of view and stays so.
    Wheel(chart, chart->axisRect()->rect().center(), 5);
    const QCPRange zoomed = chart->xAxis->range();
    ASSERT_LT(zoomed.upper, 199);
    EXPECT_TRUE(ShowsHistoryMark(w));
    w.Tick({});
    EXPECT_EQ(chart->xAxis->range(), zoomed);
    EXPECT_TRUE(ShowsHistoryMark(w));

    // "К текущим": the same span, ending at the newest point, and following it.
    LiveButton(w)->click();
    EXPECT_FALSE(ShowsHistoryMark(w));
    EXPECT_DOUBLE_EQ(chart->xAxis->range().upper, 200);
    EXPECT_NEAR(chart->xAxis->range().size(), zoomed.size(), 1e-9);
    w.Tick({});
    EXPECT_DOUBLE_EQ(chart->xAxis->range().upper, 201);
    EXPECT_FALSE(ShowsHistoryMark(w));

    // A drag back in time leaves the newest point; zooming out past the whole
    // history follows the whole history again.
    Drag(chart, chart->axisRect()->rect().center(), QPoint(200, 0));
    EXPECT_LT(chart->xAxis->range().upper, 201);
    EXPECT_TRUE(ShowsHistoryMark(w));
    // Thirty notches out go past the whole history. The view returns to following it all, and one
    // more tick gives 0..202.
    Wheel(chart, chart->axisRect()->rect().center(), -30);
    EXPECT_FALSE(ShowsHistoryMark(w));
    w.Tick({});
    EXPECT_EQ(chart->xAxis->range(), QCPRange(0, 202));
    EXPECT_TRUE(w.graph().showsWholeHistory());

    // Zoomed in at the newest point: it stays in view as points come.
    const QRect plot = chart->axisRect()->rect();
    // Zooming at the plot's right edge keeps the newest point in view. After 20 more ticks, index
    // 222 is still inside the range and the span is unchanged.
    Wheel(chart, QPointF(plot.right() - 1, plot.center().y()), 5);
    EXPECT_FALSE(ShowsHistoryMark(w));
    const double span = chart->xAxis->range().size();
    ASSERT_LT(span, 150);
    for (int i = 0; i < 20; ++i)
        w.Tick({});
    EXPECT_TRUE(chart->xAxis->range().contains(222));
    EXPECT_NEAR(chart->xAxis->range().size(), span, 1e-9);
    EXPECT_FALSE(ShowsHistoryMark(w));

    // Clearing the graph follows again.
    w.dialogs.answers = {true};
    Drag(chart, plot.center(), QPoint(150, 0));
    EXPECT_TRUE(ShowsHistoryMark(w));
    w.form1.BitBtn_GRAPHCLEAR_->click();
    EXPECT_FALSE(ShowsHistoryMark(w));
}

TEST(TrendGraph, AVerticalDragNeverMovesTheTimeAxis) {
    Window w;
    QCustomPlot* chart = w.form1.Chart_GRAPH_;
    w.graph().SetActive(0, true);
    for (int i = 0; i < 100; ++i)
        w.Tick({});
    const QPoint centre = chart->axisRect()->rect().center();
    const QCPRange time = chart->xAxis->range();
    const QCPRange values = chart->yAxis->range();

    // The drag is mostly vertical, so it moves only the value axis. The time axis stays as it was
    // and still follows: after one more tick it reads 0..100.
    Drag(chart, centre, QPoint(12, 80));  // mostly down, a little sideways
    EXPECT_EQ(chart->xAxis->range(), time);
    EXPECT_NE(chart->yAxis->range(), values);
    EXPECT_TRUE(w.graph().showsWholeHistory());
    EXPECT_FALSE(ShowsHistoryMark(w));
    w.Tick({});
    EXPECT_EQ(chart->xAxis->range(), QCPRange(0, 100)) << "still following";

    const QCPRange movedValues = chart->yAxis->range();
    // The drag is mostly horizontal, so it moves only the time axis, back from the newest index
    // 100, and leaves the values where the first drag put them.
    Drag(chart, centre, QPoint(120, 10));  // mostly sideways: back in time
    EXPECT_LT(chart->xAxis->range().upper, 100);
    EXPECT_EQ(chart->yAxis->range(), movedValues) << "a sideways drag keeps the values";
    EXPECT_TRUE(ShowsHistoryMark(w));
}

// The window at its least size with every series active: the widest legend.
QCustomPlot* EverySeriesAtTheLeastSize(Window& w) {
    // Events are processed so the new size is laid out before anything is measured. Every one of
    // the kGraphParameters series is then made active.
    w.form1.resize(800, 600);
    QApplication::processEvents();
    for (int i = 0; i < kGraphParameters; ++i)
        w.graph().SetActive(i, true);
    return w.form1.Chart_GRAPH_;
}

// The widest legend, with both kinds of names.
TEST(TrendGraph, LegendTakesAFifthOfTheChartAtTheLeastWindowSize) {
    Window w;
    QCustomPlot* chart = EverySeriesAtTheLeastSize(w);
    // Each naming mode needs SetupGrids, a tick and a replot before the legend's rectangles are
    // measured. The loop ends in Mnemonic mode, which the tooltip check after it relies on.
    for (NameMode names : {NameMode::Russian, NameMode::Mnemonic}) {
        SCOPED_TRACE(names == NameMode::Russian ? "Russian" : "mnemonic");
        w.form1.options().names = names;
        w.form1.SetupGrids();
        w.Tick({});
        chart->replot();
        const QRect legend = chart->legend->outerRect();
        EXPECT_EQ(chart->legend->itemCount(), kGraphParameters);
        EXPECT_LE(legend.width(), chart->width() / 5) << "chart " << chart->width();
        EXPECT_GT(legend.width(), 0);
        EXPECT_LE(legend.bottom(), chart->height()) << "every entry within the chart";
        for (int i = 0; i < chart->legend->itemCount(); ++i) {
            const QRect item = chart->legend->item(i)->outerRect();
            EXPECT_LE(item.right(), legend.right()) << i;
            EXPECT_LE(item.bottom(), legend.bottom()) << i;
        }
    }
    // A shortened entry tells its full name under the pointer.
    const QPoint over = chart->legend->item(16)->outerRect().center();
    // A move with no button over legend entry 16 should set the chart's tooltip to that series'
    // full mnemonic name.
    QMouseEvent move(QEvent::MouseMove, QPointF(over), chart->mapToGlobal(QPointF(over)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(chart, &move);
    EXPECT_EQ(chart->toolTip(), QStringLiteral("Average_Time_to_Full"));
    // The add dialog keeps the full names.
    w.WithDialog([](TForm2& d) {
        EXPECT_EQ(d.CheckListBox_FORM2_->item(15)->text(), QStringLiteral("Average_Time_to_Empty"));
        d.Button_FORM2CANCEL_->click();
    });
    w.form1.options().names = NameMode::Russian;
    w.form1.SetupGrids();
    w.WithDialog([](TForm2& d) {
        EXPECT_EQ(d.CheckListBox_FORM2_->item(15)->text(),
                  QStringLiteral("Время до полного разряда при среднем токе"));
        d.Button_FORM2CANCEL_->click();
    });
}

// The labels of the time axis, at the least window size with the widest
// legend, at zooms from a few ticks to the whole of a long history.
TEST(TrendGraph, TimeAxisLabelsNeverOverlap) {
    Window w;
    QCustomPlot* chart = EverySeriesAtTheLeastSize(w);
    std::bitset<kGraphParameters> all;
    all.set();
    const QDateTime start(QDate(2026, 12, 11), QTime(23, 0, 0));
    for (int i = 0; i < 20000; ++i)
        w.graph().history().Append(start.addSecs(i).toMSecsSinceEpoch(), GraphPoint{}, all);
    w.graph().ShowWholeHistory();
    const QFontMetrics metrics(chart->xAxis->tickLabelFont());
    for (double span : {1.0, 2.0, 3.0, 5.0, 7.0, 8.0, 9.0, 10.0, 12.0, 15.0, 20.0, 25.0, 40.0, 70.0,
                        100.0, 333.0, 1000.0, 4000.0, 19999.0}) {
        // Three places for each span: the start, just before midnight, and centred on index 10000.
        for (double from : {0.0, 3590.0, 10000.0 - span / 2}) {
            SCOPED_TRACE(QStringLiteral("%1 ticks from %2").arg(span).arg(from).toStdString());
            chart->xAxis->setRange(from, from + span);
            chart->replot();
            const QVector<double> ticks = chart->xAxis->tickVector();
            const QVector<QString> labels = chart->xAxis->tickVectorLabels();
            double lastRight = -1e9;
            for (int i = 0; i < ticks.size(); ++i) {
                // Empty labels take no room and are skipped. Each drawn label's left edge must lie
                // right of the previous label's right edge, measured with the axis's tick font.
                if (labels[i].isEmpty())
                    continue;
                const double centre = chart->xAxis->coordToPixel(ticks[i]);
                const double half = metrics.horizontalAdvance(labels[i]) / 2.0;
                EXPECT_LT(lastRight, centre - half)
                    << labels[i].toStdString() << " at " << ticks[i];
                lastRight = centre + half;
            }
            // Every span and position must still produce at least one axis tick.
            EXPECT_GE(ticks.size(), 1);
        }
    }
}

// The feed from a real monitoring run: nothing while no series is active,
// the unit's values once one is, and nothing on ticks whose cycle timed out.
TEST(TrendGraph, MonitoringRunFeedsTheActiveSeriesExceptOnSilentTicks) {
    Window w;
    // The hand-moved clock is replaced by the system clock because the real poll timer drives the
    // ticks here.
    w.form1.SetWallClock(SystemWallClock());
    sim::UnitConfig config;
    sim::SimTransport transport(config, sim::SimTransport::Options{});
    ASSERT_TRUE(transport.Start());
    // A frozen unit keeps its registers fixed. The snapshot taken later then matches whatever the
    // last tick recorded.
    transport.WithUnit([](sim::SimulatedUnit& u) {
        u.Freeze(true);
        return 0;
    });
    w.form4.SelectPort(QString::fromStdString(transport.slavePath()));
    w.form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
    TForm1& f = w.form1;
    f.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(f.link().IsOpen());
    ASSERT_TRUE(WaitFor(
        [&] { return f.StatusPanels[1]->text() == QStringLiteral("Ответ принят корректно"); }));
    // About two poll cycles at 0,25 s pass with correct answers. No series is active yet, so no
    // tick may be stored.
    QTest::qWait(600);
    EXPECT_EQ(w.graph().history().Ticks(), 0u);

    w.WithDialog([](TForm2& d) {
        Check(d.CheckListBox_FORM2_, 0, true);
        Check(d.CheckListBox_FORM2_, 9, true);
        d.Button_FORM2OK_->click();
    });
    ASSERT_TRUE(WaitFor([&] { return w.graph().history().Ticks() >= 3; }));
    MonitorImage unit{};
    transport.WithUnit([&](sim::SimulatedUnit& u) {
        unit = u.monitor();
        return 0;
    });
    // The expected values come from the unit's own monitor image through GraphValues. Series 1 was
    // not chosen, so its slot at the last tick has no value.
    const GraphPoint expected = GraphValues(unit);
    const std::size_t last = w.graph().history().Ticks() - 1;
    EXPECT_FLOAT_EQ(w.graph().history().ValueAt(0, last), expected[0]);
    EXPECT_FLOAT_EQ(w.graph().history().ValueAt(9, last), expected[9]);
    EXPECT_TRUE(std::isnan(w.graph().history().ValueAt(1, last)));

    sim::Faults silent;
    silent.silentEvery = 1;
    transport.WithUnit([&](sim::SimulatedUnit& u) {
        u.SetFaults(silent);
        return 0;
    });
    ASSERT_TRUE(
        WaitFor([&] { return f.StatusPanels[1]->text() == QStringLiteral("Нет ответа!"); }));
    const std::size_t before = w.graph().history().Ticks();
    // About six cycles pass while every request goes unanswered. No tick is stored for any of
    // them.
    QTest::qWait(1500);
    EXPECT_EQ(w.graph().history().Ticks(), before) << "no point on a timed-out tick";

    transport.WithUnit([](sim::SimulatedUnit& u) {
        u.SetFaults({});
        return 0;
    });
    // Once the unit answers again, new ticks resume.
    ASSERT_TRUE(WaitFor([&] { return w.graph().history().Ticks() > before; }));
    f.SpeedButton_CONNECT_->click();
    transport.Stop();
}

}  // namespace
}  // namespace kelvra
