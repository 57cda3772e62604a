// Builds the controls of the main window: every component the program names,
// with its caption, hint and initial state. Behaviour is wired in TForm1.cpp.

#include <qcustomplot.h>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/TForm1.h"
#include "display/CellBars.h"
#include "display/StringGrid.h"
#include "display/Widgets.h"
#include "registers/Flags.h"
#include "registers/FormatGeneral.h"

namespace kelvra {

namespace {

// Creates the window's widgets in code. Small helpers in an anonymous namespace make one widget
// under a given parent and tag it with an object name, so every control can be told apart by name.
// The TForm1::Build* methods each build one area: the top bar, the pages of PageControl_MAIN_, and
// the menu, status bar and timers. Each method stores the controls it creates in TForm1 members,
// and the page builders return their page without adding it as a tab of PageControl_MAIN_. Every
// page is created as a child of PageControl_MAIN_, so that control must exist before any page
// builder runs.
template <typename W>
W* Named(W* widget, const char* name) {
    // The name is converted as Latin-1, so object names must be plain ASCII identifiers like the
    // ones used throughout this file.
    widget->setObjectName(QString::fromLatin1(name));
    // Returns the same pointer with its own type W, so a caller can chain Named around a `new` and
    // still call QProgressBar, QSpinBox or QLineEdit methods on the result.
    return widget;
}

// Makes a push button with its caption and object name under parent; clicks are connected
// elsewhere.
QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
    return Named(new QPushButton(caption, parent), name);
}

// Makes a check box the same way as Button; it starts unchecked.
QCheckBox* Check(const char* name, const QString& caption, QWidget* parent) {
    return Named(new QCheckBox(caption, parent), name);
}

// The group box caption is its titled frame; the layout that fills it is set by the caller.
QGroupBox* Group(const char* name, const QString& caption, QWidget* parent) {
    return Named(new QGroupBox(caption, parent), name);
}

// A bare page widget; every tab page and sub-page in this file starts from one of these.
QWidget* Page(const char* name, QWidget* parent) {
    return Named(new QWidget(parent), name);
}

// Makes a LabeledEdit the user cannot type into, used for values that only the program writes.
LabeledEdit* ReadOnly(const char* name, const QString& caption, QWidget* parent,
                      const QString& hint = {}) {
    // LabeledEdit receives the object name through its constructor instead of through Named, so
    // the name is passed here as a QString.
    auto* e = new LabeledEdit(QString::fromLatin1(name), caption, parent);
    e->setReadOnly(true);
    // The tooltip is set on every call, including when no hint is passed.
    e->setToolTip(hint);
    return e;
}

QLabel* Label(const char* name, const QString& text, QWidget* parent) {
    return Named(new QLabel(text, parent), name);
}

// A row of buttons at the bottom right of a grid page.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
    // The layout has no parent; it is owned once the caller adds it to another layout.
    auto* row = new QHBoxLayout;
    // The leading stretch takes all the spare width, which pushes the buttons to the right edge in
    // the order they were given.
    row->addStretch();
    for (QPushButton* b : buttons)
        row->addWidget(b);
    return row;
}

}  // namespace

// Builds the strip above the pages: the connection box with its polling button and three options,
// and the password box. Precondition: parent must already have a QVBoxLayout set, because the
// strip is appended to that layout through a static_cast that does no check.
void TForm1::BuildTop(QWidget* parent) {
    auto* top = new QHBoxLayout;
    auto* connection = Group("GroupBox_CONNECTION_", QStringLiteral("Соединение"), parent);
    SpeedButton_CONNECT_ =
        Button("SpeedButton_CONNECT_", QStringLiteral("Опрос модуля контроллера"), connection);
    // Checkable, so the button stays down while polling is on instead of acting as a single click.
    SpeedButton_CONNECT_->setCheckable(true);
    CheckBox_LOGEN_ = Check("CheckBox_LOGEN_", QStringLiteral("Вести лог?"), connection);
    CheckBox_READSETTINGS_ =
        Check("CheckBox_READSETTINGS_", QStringLiteral("Читать настройки"), connection);
    CheckBox_READLOG_ = Check("CheckBox_READLOG_", QStringLiteral("Читать журнал"), connection);
    // Laying out the connection box after all four children exist keeps them in this left-to-right
    // order.
    auto* c = new QHBoxLayout(connection);
    c->addWidget(SpeedButton_CONNECT_);
    c->addWidget(CheckBox_LOGEN_);
    c->addWidget(CheckBox_READSETTINGS_);
    c->addWidget(CheckBox_READLOG_);

    GroupBox_PASSWORD_ = Group("GroupBox_PASSWORD_", QStringLiteral("Пароль"), parent);
    SpeedButton_PASSWORD_ =
        Button("SpeedButton_PASSWORD_", QStringLiteral("Войти"), GroupBox_PASSWORD_);
    // Also checkable, so a pressed state is kept after login.
    SpeedButton_PASSWORD_->setCheckable(true);
    BitBtn_PASSWORDNEW_ =
        Button("BitBtn_PASSWORDNEW_", QStringLiteral("Новый пароль"), GroupBox_PASSWORD_);
    auto* p = new QHBoxLayout(GroupBox_PASSWORD_);
    p->addWidget(SpeedButton_PASSWORD_);
    p->addWidget(BitBtn_PASSWORDNEW_);

    // Stretch 1 gives the connection box all the extra width; the password box keeps its natural
    // size at the right.
    top->addWidget(connection, 1);
    top->addWidget(GroupBox_PASSWORD_);
    // Adds the strip to the parent's existing vertical layout.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(top);
}

// Builds the main monitoring page: read-only edits grouped in five columns, the state-of-charge
// bar, the battery status lamps and the safety lamps. Everything sits on an inner widget inside a
// scroll area, and that widget is handed to the scroll area only at the end.
QWidget* TForm1::BuildMainPage() {
    QWidget* tab = Page("TabSheet_MAIN_", PageControl_MAIN_);
    // The columns of groups, with room above them for a line across the page.
    // The groups scroll where a style's taller edits need more height than a
    // laptop's screen leaves them (Windows' own style); every caption keeps
    // its size.
    auto* rows = new QVBoxLayout(tab);
    // Small margins and spacing keep the five columns within the start-up width.
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(4);
    auto* scroll = new QScrollArea(tab);
    // No frame, so the scroll area does not draw a border inside the tab.
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner page stretch to the viewport's size; scroll bars appear only when the page's
    // minimum size is larger than the viewport.
    scroll->setWidgetResizable(true);
    // Stretch 1 lets the scroll area take all the height of the tab.
    rows->addWidget(scroll, 1);
    // Created with no parent; the scroll area takes ownership when setWidget is called at the end.
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);

    // Makes a captioned group under page and stacks the widget that WithLabel returns for each
    // edit, in the order the list gives them.
    auto group = [page](const char* name, const QString& caption,
                        std::initializer_list<LabeledEdit*> edits) {
        QGroupBox* g = Group(name, caption, page);
        auto* l = new QVBoxLayout(g);
        l->setContentsMargins(6, 4, 6, 6);
        l->setSpacing(4);
        for (LabeledEdit* e : edits)
            l->addWidget(e->WithLabel(g));
        return g;
    };
    // The edits are created first and placed later, because the group and column lambdas below
    // only receive already-built edits.
    LabeledEdit_CAPACITY_ =
        ReadOnly("LabeledEdit_CAPACITY_", QStringLiteral("Емкость АБ, А*ч"), page);
    LabeledEdit_CELLNUMBER_ = ReadOnly("LabeledEdit_CELLNUMBER_", QStringLiteral("Число элементов"),
                                       page, QStringLiteral("Реальное кол-во элементов."));
    LabeledEdit_VOLTDCU_ = ReadOnly("LabeledEdit_VOLTDCU_", QStringLiteral("Напр-е,В"), page);
    LabeledEdit_CURRDCI_ = ReadOnly("LabeledEdit_CURRDCI_", QStringLiteral("Ток, А"), page,
                                    QStringLiteral("С учетом тока утечки!"));
    LabeledEdit_CURRAVG_ = ReadOnly("LabeledEdit_CURRAVG_", QStringLiteral(" Ср. ток, А"), page,
                                    QStringLiteral("Усреднение за минуту."));
    LabeledEdit_POWER_ = ReadOnly("LabeledEdit_POWER_", QStringLiteral("Мощность, Вт"), page);
    LabeledEdit_POWERAVG_ =
        ReadOnly("LabeledEdit_POWERAVG_", QStringLiteral("Ср. мощность, Вт"), page);
    LabeledEdit_VOLTCAVG_ = ReadOnly("LabeledEdit_VOLTCAVG_", QStringLiteral("Среднее"), page);
    LabeledEdit_VOLTCMAX_ = ReadOnly("LabeledEdit_VOLTCMAX_", QStringLiteral("Макс."), page);
    LabeledEdit_VOLTCMIN_ = ReadOnly("LabeledEdit_VOLTCMIN_", QStringLiteral("Мин."), page);
    LabeledEdit_VOLTCMAXCELL_ =
        ReadOnly("LabeledEdit_VOLTCMAXCELL_", QStringLiteral("№ элемента"), page);
    LabeledEdit_VOLTCMINCELL_ =
        ReadOnly("LabeledEdit_VOLTCMINCELL_", QStringLiteral("№ элемента"), page);
    LabeledEdit_TEMPAVG_ = ReadOnly("LabeledEdit_TEMPAVG_", QStringLiteral("Средняя"), page);
    LabeledEdit_TEMPMAX_ = ReadOnly("LabeledEdit_TEMPMAX_", QStringLiteral("Макс."), page);
    LabeledEdit_TEMPMIN_ = ReadOnly("LabeledEdit_TEMPMIN_", QStringLiteral("Мин."), page);
    LabeledEdit_TEMPMAXCELL_ =
        ReadOnly("LabeledEdit_TEMPMAXCELL_", QStringLiteral("№ элемента"), page);
    LabeledEdit_TEMPMINCELL_ =
        ReadOnly("LabeledEdit_TEMPMINCELL_", QStringLiteral("№ элемента"), page);
    LabeledEdit_TEMPAMB_ = ReadOnly("LabeledEdit_TEMPAMB_", QStringLiteral("Помещения"), page);
    LabeledEdit_BALANCECELLNMB_ =
        ReadOnly("LabeledEdit_BALANCECELLNMB_", QStringLiteral("Кол-во эл-тов"), page);
    LabeledEdit_SOCAH_ =
        ReadOnly("LabeledEdit_SOCAH_", QStringLiteral("Степень заряда, А*ч"), page);
    LabeledEdit_SOCPERCENT_ =
        ReadOnly("LabeledEdit_SOCPERCENT_", QStringLiteral("Степень заряда, %"), page);
    LabeledEdit_TIMETOEMPTY_ =
        ReadOnly("LabeledEdit_TIMETOEMPTY_", QStringLiteral("Время до полного разряда, ч"), page);
    LabeledEdit_AVGTIMETOEMPTY_ = ReadOnly(
        "LabeledEdit_AVGTIMETOEMPTY_", QStringLiteral("Ср. время до полного разряда, ч."), page);

    // Five columns that fit the start-up size: pack values, cell values,
    // currents and power, the state of charge under the battery lamps, and
    // the alarm lamps. Each column keeps its groups at their natural height.
    auto column = [grid](int col, std::initializer_list<QWidget*> groups) {
        // A fresh vertical layout per column, with no parent until grid->addLayout takes it.
        auto* l = new QVBoxLayout;
        for (QWidget* g : groups)
            l->addWidget(g);
        l->addStretch();
        // Every column goes in row 0 of the grid, at column index col.
        grid->addLayout(l, 0, col);
    };
    // The state of charge: the edits with the bar standing beside them.
    QGroupBox* soc = Group("GroupBox_SOC_", QStringLiteral("Состояние заряда АБ"), page);
    // The four charge edits stack vertically to the left of the bar.
    auto* socEdits = new QVBoxLayout;
    socEdits->setSpacing(4);
    // Same pattern as the group lambda, but built by hand so the progress bar can sit beside the
    // edits in a horizontal layout.
    for (LabeledEdit* e : {LabeledEdit_SOCAH_, LabeledEdit_SOCPERCENT_, LabeledEdit_TIMETOEMPTY_,
                           LabeledEdit_AVGTIMETOEMPTY_})
        socEdits->addWidget(e->WithLabel(soc));
    ProgressBar_SOC_ = Named(new QProgressBar(soc), "ProgressBar_SOC_");
    // The bar stands upright and fills from the bottom as the charge rises.
    ProgressBar_SOC_->setOrientation(Qt::Vertical);
    // The range 0 to 100 matches the percent edit; it starts empty and shows no text, so it shows
    // only the fill.
    ProgressBar_SOC_->setRange(0, 100);
    ProgressBar_SOC_->setValue(0);
    ProgressBar_SOC_->setTextVisible(false);
    // A fixed width of 16 pixels keeps it a thin bar beside the edits.
    ProgressBar_SOC_->setFixedWidth(16);
    auto* socLayout = new QHBoxLayout(soc);
    socLayout->setContentsMargins(6, 4, 6, 6);
    // Stretch 1 gives the edits the group's spare width; the bar keeps its fixed width.
    socLayout->addLayout(socEdits, 1);
    socLayout->addWidget(ProgressBar_SOC_);

    QGroupBox* status = Group("GroupBox_BATTERYSTATUS_", QStringLiteral("Статус АБ"), page);
    // A two-column grid: the lamp in column 0 and its text in column 1, one row per entry in
    // BatteryStatusLamps.
    auto* sl = new QGridLayout(status);
    sl->setVerticalSpacing(2);
    // BatteryLamps is indexed by the same k, so it must have at least as many slots as
    // BatteryStatusLamps has entries.
    for (std::size_t k = 0; k < BatteryStatusLamps.size(); ++k) {
        // The lamp's name comes from the table as Latin-1, while the label text is decoded as
        // UTF-8 because it holds Cyrillic.
        BatteryLamps[k] = new Lamp(QString::fromLatin1(BatteryStatusLamps[k].lamp), status);
        sl->addWidget(BatteryLamps[k], static_cast<int>(k), 0);
        sl->addWidget(new QLabel(QString::fromUtf8(BatteryStatusLamps[k].label), status),
                      static_cast<int>(k), 1);
    }
    // Only the text column stretches, so the lamps stay at their own width on the left.
    sl->setColumnStretch(1, 1);

    QGroupBox* safety = Group("GroupBox_SAFETY_", QStringLiteral("Аварии"), page);
    // The lamps only show: the group takes no input, but its texts keep the
    // normal colour instead of the grey of a disabled control.
    safety->setEnabled(false);
    // Widgets take their palette from the parent, so copying the active colours into the Disabled
    // group of the box's palette also reaches the lamps and labels inside it.
    QPalette readable = safety->palette();
    // Only these three text roles are copied; other roles keep their normal disabled look.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        readable.setColor(QPalette::Disabled, role, readable.color(QPalette::Active, role));
    safety->setPalette(readable);
    auto* al = new QGridLayout(safety);
    al->setVerticalSpacing(2);
    // The same lamp-and-label grid as the status group, driven by SafetyFlags; SafetyLamps must
    // have at least as many slots as SafetyFlags has entries.
    for (std::size_t b = 0; b < SafetyFlags.size(); ++b) {
        SafetyLamps[b] = new Lamp(QString::fromLatin1(SafetyFlags[b].lamp), safety);
        // One column of twenty: narrow enough for the start-up width.
        al->addWidget(SafetyLamps[b], static_cast<int>(b), 0);
        al->addWidget(new QLabel(QString::fromUtf8(SafetyFlags[b].lampLabel), safety),
                      static_cast<int>(b), 1);
    }

    // Groups are built inside the call, so each column stacks them top to bottom in the order
    // listed.
    column(0, {group("GroupBox_PARAMETERS_", QStringLiteral("Характеристики АБ"),
                     {LabeledEdit_CAPACITY_, LabeledEdit_CELLNUMBER_}),
               group("GroupBox_VOLTC_", QStringLiteral("Напряжение  элементов"),
                     {LabeledEdit_VOLTCAVG_, LabeledEdit_VOLTCMAX_, LabeledEdit_VOLTCMAXCELL_,
                      LabeledEdit_VOLTCMIN_, LabeledEdit_VOLTCMINCELL_})});
    // Two groups here share the caption "Температура" and differ only by object name and contents.
    column(1, {group("GroupBox_VOLTDCU_", QStringLiteral("Напряжение АБ"), {LabeledEdit_VOLTDCU_}),
               group("GroupBox_TEMP_", QStringLiteral("Температура"),
                     {LabeledEdit_TEMPAVG_, LabeledEdit_TEMPMAX_, LabeledEdit_TEMPMAXCELL_,
                      LabeledEdit_TEMPMIN_, LabeledEdit_TEMPMINCELL_}),
               group("GroupBox_TEMPAMB_", QStringLiteral("Температура"), {LabeledEdit_TEMPAMB_})});
    column(2, {group("GroupBox_CURRDCI_", QStringLiteral("Ток АБ"),
                     {LabeledEdit_CURRDCI_, LabeledEdit_CURRAVG_}),
               group("GroupBox_POWER_", QStringLiteral("Мощность"),
                     {LabeledEdit_POWER_, LabeledEdit_POWERAVG_}),
               group("GroupBox_BALANCE_", QStringLiteral("Балансировка"),
                     {LabeledEdit_BALANCECELLNMB_})});
    // The status group and the charge group were built above because they need custom layouts;
    // here they are just stacked.
    column(3, {status, soc});
    column(4, {safety});
    // Equal stretch on all five grid columns shares the spare width evenly.
    for (int c = 0; c < 5; ++c)
        grid->setColumnStretch(c, 1);
    // Must come after the grid is filled: with widgetResizable set, the scroll area sizes the page
    // from the layout's hints.
    scroll->setWidget(page);
    return tab;
}

// Builds the information page, which holds a nested tab widget with four sub-pages: the base state
// grid, the per-cell chart and grid, the alarm grid and the charge grid.
QWidget* TForm1::BuildInfoPage() {
    QWidget* page = Page("TabSheet_INFO_", PageControl_MAIN_);
    // The inner tab widget is the only child in the page's layout, so it fills the page.
    PageControl_INFO_ = Named(new QTabWidget(page), "PageControl_INFO_");
    (new QVBoxLayout(page))->addWidget(PageControl_INFO_);

    QWidget* base = Page("TabSheet_INFOBASE_", PageControl_INFO_);
    // Each grid is a StringGrid created with an object name, two sizes and a parent; the sizes fix
    // the grid's initial dimensions here.
    StringGrid_INFOBASE_ = new StringGrid(QStringLiteral("StringGrid_INFOBASE_"), 20, 4, base);
    BitBtn_SAVEINFOBASE_ = Button("BitBtn_SAVEINFOBASE_", QStringLiteral("Сохранить в файл"), base);
    BitBtn_LOADINFOBASE_ =
        Button("BitBtn_LOADINFOBASE_", QStringLiteral("Загрузить из файла"), base);
    BitBtn_WRITEINFOBASE_ =
        Button("BitBtn_WRITEINFOBASE_", QStringLiteral("Сохранить в панель"), base);
    auto* bl = new QVBoxLayout(base);
    bl->addWidget(StringGrid_INFOBASE_);
    // The write button comes first, so it ends up leftmost of the three right-aligned buttons.
    bl->addLayout(ButtonRow({BitBtn_WRITEINFOBASE_, BitBtn_SAVEINFOBASE_, BitBtn_LOADINFOBASE_}));

    QWidget* cells = Page("TabSheet_INFOCELL_", PageControl_INFO_);
    // The per-cell chart; it is kept at least 330 pixels wide so the bars stay legible beside the
    // grid.
    Chart_INFOCELL_ = Named(new QCustomPlot(cells), "Chart_INFOCELL_");
    Chart_INFOCELL_->setMinimumWidth(330);
    QCPAxisRect* rect = Chart_INFOCELL_->axisRect();
    // With the left axis as key axis, the bars lie horizontal: one row per cell on the left axis,
    // voltage measured along the bottom axis.
    auto* volts = new CellBars(rect->axis(QCPAxis::atLeft), rect->axis(QCPAxis::atBottom),
                               LocaleDecimalSeparator());
    Series_VOLTC_ = volts;
    Series_VOLTC_->setObjectName(QStringLiteral("Series_VOLTC_"));
    Series_VOLTC_->setName(QStringLiteral("Напряжение"));
    // Light green for voltage bars; a width of 0.4 key units leaves room for a second bar in the
    // same cell row.
    Series_VOLTC_->setBrush(QColor(128, 255, 128));
    Series_VOLTC_->setWidth(0.4);
    // QCustomPlot hides the top axis by default; it is turned on because the temperature bars
    // measure against it.
    rect->axis(QCPAxis::atTop)->setVisible(true);
    // Temperature bars share the left key axis but measure against the top axis, so each cell row
    // has a voltage bar and a temperature bar on separate scales.
    auto* temps = new CellBars(rect->axis(QCPAxis::atLeft), rect->axis(QCPAxis::atTop),
                               LocaleDecimalSeparator());
    Series_TEMPC_ = temps;
    Series_TEMPC_->setObjectName(QStringLiteral("Series_TEMPC_"));
    Series_TEMPC_->setName(QStringLiteral("Температура"));
    Series_TEMPC_->setBrush(QColor(255, 128, 0));
    Series_TEMPC_->setWidth(0.4);
    // Putting both series in one QCPBarsGroup sets each cell's two bars side by side rather than
    // drawing one on top of the other.
    auto* group = new QCPBarsGroup(Chart_INFOCELL_);
    Series_VOLTC_->setBarsGroup(group);
    Series_TEMPC_->setBarsGroup(group);
    // Voltage scale from 2.7 to 4.3 volts along the bottom.
    rect->axis(QCPAxis::atBottom)->setRange(2.7, 4.3);
    rect->axis(QCPAxis::atBottom)->setLabel(QStringLiteral("Напряжение, В"));
    // Temperature scale from -44 to 84 degrees along the top.
    rect->axis(QCPAxis::atTop)->setRange(-44, 84);
    rect->axis(QCPAxis::atTop)->setLabel(QStringLiteral("Температура, С"));
    // The temperature bars grow from the axis start, not from zero.
    Series_TEMPC_->setBaseValue(rect->axis(QCPAxis::atTop)->range().lower);
    // Keeps the base on the axis start whenever the top axis range changes, for example from a new
    // setRange call; without it, bars would start from the old lower bound.
    connect(rect->axis(QCPAxis::atTop), qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this](const QCPRange& range) { Series_TEMPC_->setBaseValue(range.lower); });
    rect->axis(QCPAxis::atLeft)->setLabel(QStringLiteral("Элементы"));
    // Range 0 to 11 on the key axis, with a tick at every integer.
    rect->axis(QCPAxis::atLeft)->setRange(0, 11);
    // Every cell number is labelled; SetCellChartPage thins the labels out
    // only when the cells shown are too many for the height.
    auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
    ticker->setTickStep(1);
    // ssNone keeps the step at exactly 1 at any zoom, so QCustomPlot never widens it by itself.
    ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
    rect->axis(QCPAxis::atLeft)->setTicker(ticker);
    // The legend below the plot, outside the bars.
    Chart_INFOCELL_->legend->setVisible(true);
    // A new one-cell layout grid placed in row 1 of the plot layout, directly under the axis rect
    // in row 0.
    auto* legendRow = new QCPLayoutGrid;
    Chart_INFOCELL_->plotLayout()->addElement(1, 0, legendRow);
    legendRow->setMargins(QMargins(4, 0, 4, 4));
    // Adding the legend here takes it out of the axis rect's inset layout, where QCustomPlot
    // places it by default, so it no longer covers the bars.
    legendRow->addElement(0, 0, Chart_INFOCELL_->legend);
    // Columns-first fill puts the two legend items side by side in one row.
    Chart_INFOCELL_->legend->setFillOrder(QCPLegend::foColumnsFirst);
    // A near-zero stretch factor keeps the legend row at its minimum height and gives almost all
    // the height to the plot.
    Chart_INFOCELL_->plotLayout()->setRowStretchFactor(1, 0.001);

    UpDown_INFOCELLPT_ = Named(new QSpinBox(cells), "UpDown_INFOCELLPT_");
    // Sets how many cells to show: 10 to 200 in steps of 5, starting at 10.
    UpDown_INFOCELLPT_->setRange(10, 200);
    UpDown_INFOCELLPT_->setSingleStep(5);
    UpDown_INFOCELLPT_->setValue(10);
    UpDown_INFOCELLPT_->setToolTip(QStringLiteral("Кол-во на экране"));
    UpDown_INFOCELLPAGE_ = Named(new QSpinBox(cells), "UpDown_INFOCELLPAGE_");
    // The scroll position runs from 0 to 20 and starts at 0.
    UpDown_INFOCELLPAGE_->setRange(0, 20);
    UpDown_INFOCELLPAGE_->setToolTip(QStringLiteral("Прокрутка"));
    CheckBox_INFOCELL3D_ = Check("CheckBox_INFOCELL3D_", QStringLiteral("3D"), cells);
    StringGrid_INFOCELL_ = new StringGrid(QStringLiteral("StringGrid_INFOCELL_"), 201, 17, cells);
    BitBtn_SAVEINFOCELL_ =
        Button("BitBtn_SAVEINFOCELL_", QStringLiteral("Сохранить в файл"), cells);
    BitBtn_LOADINFOCELL_ =
        Button("BitBtn_LOADINFOCELL_", QStringLiteral("Загрузить из файла"), cells);
    auto* chartColumn = new QVBoxLayout;
    // The chart takes the height of its column; the spin boxes and the 3D box sit in a row below
    // it.
    chartColumn->addWidget(Chart_INFOCELL_, 1);
    auto* chartControls = new QHBoxLayout;
    chartControls->addWidget(UpDown_INFOCELLPT_);
    chartControls->addWidget(UpDown_INFOCELLPAGE_);
    chartControls->addWidget(CheckBox_INFOCELL3D_);
    chartControls->addStretch();
    chartColumn->addLayout(chartControls);
    auto* gridColumn = new QVBoxLayout;
    gridColumn->addWidget(StringGrid_INFOCELL_, 1);
    gridColumn->addLayout(ButtonRow({BitBtn_SAVEINFOCELL_, BitBtn_LOADINFOCELL_}));
    auto* cl = new QHBoxLayout(cells);
    // Equal stretch splits the sub-page evenly between chart and grid.
    cl->addLayout(chartColumn, 1);
    cl->addLayout(gridColumn, 1);

    QWidget* alarm = Page("TabSheet_INFOALARM_", PageControl_INFO_);
    StringGrid_INFOALARM_ = new StringGrid(QStringLiteral("StringGrid_INFOALARM_"), 21, 4, alarm);
    // SetFixedCols(0) is called on the alarm grid and the charge grid; the base and cell grids
    // keep StringGrid's default.
    StringGrid_INFOALARM_->SetFixedCols(0);
    (new QVBoxLayout(alarm))->addWidget(StringGrid_INFOALARM_);
    QWidget* charge = Page("TabSheet_INFOCHARGE_", PageControl_INFO_);
    StringGrid_INFOCHARGE_ = new StringGrid(QStringLiteral("StringGrid_INFOCHARGE_"), 9, 4, charge);
    StringGrid_INFOCHARGE_->SetFixedCols(0);
    (new QVBoxLayout(charge))->addWidget(StringGrid_INFOCHARGE_);

    // The sub-tabs are added only after every page is built; their order here is their order on
    // screen.
    PageControl_INFO_->addTab(base, QStringLiteral("Состояние"));
    PageControl_INFO_->addTab(cells, QStringLiteral("Элементы"));
    PageControl_INFO_->addTab(alarm, QStringLiteral("Аварии"));
    PageControl_INFO_->addTab(charge, QStringLiteral("Заряд"));
    return page;
}

// Builds the settings page: three editable grid pages, a calibration page and a clock page, all in
// a nested tab widget.
QWidget* TForm1::BuildSetPage() {
    QWidget* page = Page("TabSheet_SET_", PageControl_MAIN_);
    PageControl_SET_ = Named(new QTabWidget(page), "PageControl_SET_");
    (new QVBoxLayout(page))->addWidget(PageControl_SET_);

    // Builds one grid page and writes the new grid and its three buttons through the given member
    // pointers, so each call fills four TForm1 members. Every grid gets four columns, is editable,
    // and lets only column 2 be edited.
    auto gridPage = [this](const char* pageName, const char* gridName, int rows, StringGrid** grid,
                           const char* save, QPushButton** saveButton, const char* load,
                           QPushButton** loadButton, const char* write, QPushButton** writeButton) {
        // Parented to PageControl_SET_, which therefore has to be created before the lambda is
        // first called.
        QWidget* p = Page(pageName, PageControl_SET_);
        *grid = new StringGrid(QString::fromLatin1(gridName), rows, 4, p);
        (*grid)->SetEditable(true);
        (*grid)->model_->editableColumn = 2;  // the value column only
        *saveButton = Button(save, QStringLiteral("Сохранить в файл"), p);
        *loadButton = Button(load, QStringLiteral("Загрузить из файла"), p);
        *writeButton = Button(write, QStringLiteral("Сохранить в блок"), p);
        // Layout is the grid with the button row below it; the write button is leftmost.
        auto* l = new QVBoxLayout(p);
        l->addWidget(*grid);
        l->addLayout(ButtonRow({*writeButton, *saveButton, *loadButton}));
        return p;
    };
    // The sizes 6, 46 and 35 passed here become the rows argument of the grid constructor for each
    // page.
    QWidget* rs = gridPage("TabSheet_SETRS_", "StringGrid_SETRS_", 6, &StringGrid_SETRS_,
                           "BitBtn_SAVESETRS_", &BitBtn_SAVESETRS_, "BitBtn_LOADSETRS_",
                           &BitBtn_LOADSETRS_, "BitBtn_WRITESETRS_", &BitBtn_WRITESETRS_);
    QWidget* alarm =
        gridPage("TabSheet_SETALARM_", "StringGrid_SETALARM_", 46, &StringGrid_SETALARM_,
                 "BitBtn_SAVESETALARM_", &BitBtn_SAVESETALARM_, "BitBtn_LOADSETALARM_",
                 &BitBtn_LOADSETALARM_, "BitBtn_WRITESETALARM_", &BitBtn_WRITESETALARM_);
    QWidget* charge =
        gridPage("TabSheet_SETCHARGE_", "StringGrid_SETCHARGE_", 35, &StringGrid_SETCHARGE_,
                 "BitBtn_SAVESETCHARGE_", &BitBtn_SAVESETCHARGE_, "BitBtn_LOADSETCHARGE_",
                 &BitBtn_LOADSETCHARGE_, "BitBtn_WRITESETCHARGE_", &BitBtn_WRITESETCHARGE_);
    // Only the alarm and charge grids get column 3 set to 64 pixels; the link grid keeps its
    // default widths.
    StringGrid_SETALARM_->SetColWidth(3, 64);
    StringGrid_SETCHARGE_->SetColWidth(3, 64);

    // Calibration.
    QWidget* caliber = Page("TabSheet_CALIBER_", PageControl_SET_);
    // The current-sensor group holds a note and two sub-groups: the zero calibration and the
    // measured-current calibration.
    QGroupBox* setCurrent =
        Group("GroupBox_SETCURR_", QStringLiteral("Калибровка датчика тока"), caliber);
    QGroupBox* zero = Group("GroupBox_CALIBERCURRNULL_",
                            QStringLiteral("Калибровка нуля  датчика тока"), setCurrent);
    auto* zeroText = new QLabel(
        QStringLiteral("Ток через АБ должен быть равен нулю. При необходимости отключите "
                       "нагрузку и зарядное устройство от АБ и нажмите кнопку."),
        zero);
    // Word wrap lets the long instruction fit the group's width instead of widening the whole
    // column.
    zeroText->setWordWrap(true);
    BitBtn_CALIBERCURRNULL_ =
        Button("BitBtn_CALIBERCURRNULL_", QStringLiteral("Калибровать!"), zero);
    auto* zl = new QVBoxLayout(zero);
    zl->addWidget(zeroText);
    zl->addWidget(BitBtn_CALIBERCURRNULL_);
    QGroupBox* measured = Group("GroupBox_CALIBERCURR_",
                                QStringLiteral("Калибровка измерения датчика тока"), setCurrent);
    auto* measuredText = new QLabel(
        QStringLiteral("Подключите к АБ нагрузку или зарядное устройство, чтобы задать "
                       "постоянный ток через АБ. Измерьте ток, впишите его значение в мА "
                       "в окно ниже и нажмите кнопку."),
        measured);
    measuredText->setWordWrap(true);
    // The field for the measured current starts with the text "1"; per the instruction text it
    // takes milliamps.
    Edit_CALIBERCURR_ = Named(new QLineEdit(QStringLiteral("1"), measured), "Edit_CALIBERCURR_");
    BitBtn_CALIBERCURR_ = Button("BitBtn_CALIBERCURR_", QStringLiteral("Калибровать!"), measured);
    auto* ml = new QVBoxLayout(measured);
    ml->addWidget(measuredText);
    ml->addWidget(Edit_CALIBERCURR_);
    ml->addWidget(BitBtn_CALIBERCURR_);
    // The note about setting up the link comes first, above both sub-groups.
    auto* scl = new QVBoxLayout(setCurrent);
    scl->addWidget(
        new QLabel(QStringLiteral("Перед калибровкой настройте параметры связи!"), setCurrent));
    scl->addWidget(zero);
    scl->addWidget(measured);

    QGroupBox* soc = Group("GroupBox_SETSOC_", QStringLiteral("Уровни заряда"), caliber);
    // These two edits are editable, unlike the ones made by ReadOnly, because the user types
    // values in them.
    LabeledEdit_SETSOC_ = new LabeledEdit(QStringLiteral("LabeledEdit_SETSOC_"),
                                          QStringLiteral("Текущий заряд АБ, мА*ч"), soc);
    LabeledEdit_SETFCC_ = new LabeledEdit(QStringLiteral("LabeledEdit_SETFCC_"),
                                          QStringLiteral("Полный заряд АБ, мА*ч"), soc);
    BitBtn_SETSOC_ = Button("BitBtn_SETSOC_", QStringLiteral("Установить"), soc);
    BitBtn_SETFCC_ = Button("BitBtn_SETFCC_", QStringLiteral("Установить"), soc);
    auto* socl = new QGridLayout(soc);
    socl->addWidget(LabeledEdit_SETSOC_->WithLabel(soc), 0, 0);
    // Each Установить button sits beside its edit, aligned to the bottom so it lines up with the
    // edit and not with its caption.
    socl->addWidget(BitBtn_SETSOC_, 0, 1, Qt::AlignBottom);
    socl->addWidget(LabeledEdit_SETFCC_->WithLabel(soc), 1, 0);
    socl->addWidget(BitBtn_SETFCC_, 1, 1, Qt::AlignBottom);

    QGroupBox* mode = Group("GroupBox_SETMODE_", QStringLiteral("Режимы работы"), caliber);
    CheckBox_SETMODE_CAPACITY_ =
        Check("CheckBox_SETMODE_CAPACITY_", QStringLiteral("Заряд АБ (1 - мВт*ч, 0 - мА*ч)"), mode);
    CheckBox_SETMODE_ORDER_ =
        Check("CheckBox_SETMODE_ORDER_",
              QStringLiteral("Нумерация элементов (1 - с плюса, 0 - с минуса)"), mode);
    CheckBox_SETMODE_BALANCE_ =
        Check("CheckBox_SETMODE_BALANCE_",
              QStringLiteral("Алгоритм балансировки (1 - по разности, 0 - по уровню)"), mode);
    CheckBox_SETMODE_BUZZER_ =
        Check("CheckBox_SETMODE_BUZZER_", QStringLiteral("Вкл/выкл. зуммер "), mode);
    BitBtn_SETMODE_ = Button("BitBtn_SETMODE_", QStringLiteral("Установить"), mode);
    // The mode button and all four mode check boxes start disabled, so the user cannot change mode
    // bits until something elsewhere enables them.
    BitBtn_SETMODE_->setEnabled(false);
    auto* model = new QVBoxLayout(mode);
    for (QCheckBox* box : {CheckBox_SETMODE_CAPACITY_, CheckBox_SETMODE_ORDER_,
                           CheckBox_SETMODE_BALANCE_, CheckBox_SETMODE_BUZZER_}) {
        box->setEnabled(false);
        model->addWidget(box);
    }
    model->addWidget(BitBtn_SETMODE_);

    QGroupBox* cycle = Group("GroupBox_SETCYCLE_", QStringLiteral("Кол-во циклов заряда"), caliber);
    // The cycle count field starts with the text "0".
    Edit_SETCYCLE_ = Named(new QLineEdit(QStringLiteral("0"), cycle), "Edit_SETCYCLE_");
    BitBtn_SETCYCLE_ = Button("BitBtn_SETCYCLE_", QStringLiteral("Установить"), cycle);
    auto* cyl = new QHBoxLayout(cycle);
    cyl->addWidget(Edit_SETCYCLE_);
    cyl->addWidget(BitBtn_SETCYCLE_);

    // Two columns: the current sensor on the left; the mode bits, the charge
    // levels and the cycle count on the right.
    auto* cal = new QGridLayout(caliber);
    // The current group spans grid rows 0 to 2 of column 0, matching the three groups stacked in
    // column 1.
    cal->addWidget(setCurrent, 0, 0, 3, 1);
    cal->addWidget(mode, 0, 1);
    cal->addWidget(soc, 1, 1);
    cal->addWidget(cycle, 2, 1);
    // Row 3 is empty and takes all the spare height, so the groups stay at the top.
    cal->setRowStretch(3, 1);
    // Equal stretch on the two columns splits the width evenly.
    cal->setColumnStretch(0, 1);
    cal->setColumnStretch(1, 1);

    // Clock.
    QWidget* clock = Page("TabSheet_TIMEDATE_", PageControl_SET_);
    QGroupBox* timeDate =
        Group("GroupBox_TIMEDATE_", QStringLiteral("Установка времени и даты"), clock);
    LabeledEdit_HOUR_ =
        new LabeledEdit(QStringLiteral("LabeledEdit_HOUR_"), QStringLiteral("Час"), timeDate);
    // The hour, minute, second and year edits start with fixed text; the read and Windows time
    // buttons are the controls meant to fill them.
    LabeledEdit_HOUR_->setText(QStringLiteral("16"));
    LabeledEdit_MINUTE_ =
        new LabeledEdit(QStringLiteral("LabeledEdit_MINUTE_"), QStringLiteral("Мин"), timeDate);
    LabeledEdit_MINUTE_->setText(QStringLiteral("41"));
    LabeledEdit_SECOND_ =
        new LabeledEdit(QStringLiteral("LabeledEdit_SECOND_"), QStringLiteral("Сек"), timeDate);
    LabeledEdit_SECOND_->setText(QStringLiteral("0"));
    LabeledEdit_YEAR_ =
        new LabeledEdit(QStringLiteral("LabeledEdit_YEAR_"), QStringLiteral("Год"), timeDate);
    LabeledEdit_YEAR_->setText(QStringLiteral("2015"));
    ComboBox_DAY_ = Named(new QComboBox(timeDate), "ComboBox_DAY_");
    ComboBox_MONTH_ = Named(new QComboBox(timeDate), "ComboBox_MONTH_");
    // Day items 1 to 31 and month items 1 to 12; the text checks that day and month agree is not
    // done here.
    for (int d = 1; d <= 31; ++d)
        ComboBox_DAY_->addItem(QString::number(d));
    for (int m = 1; m <= 12; ++m)
        ComboBox_MONTH_->addItem(QString::number(m));
    // Made editable before the current text is set, so setCurrentText only writes the edit text
    // and the user may also type a value.
    ComboBox_DAY_->setEditable(true);
    ComboBox_MONTH_->setEditable(true);
    ComboBox_DAY_->setCurrentText(QStringLiteral("4"));
    ComboBox_MONTH_->setCurrentText(QStringLiteral("12"));
    BitBtn_TIMEREAD_ = Button("BitBtn_TIMEREAD_", QStringLiteral("Считать из блока"), timeDate);
    BitBtn_TIMEWIN_ = Button("BitBtn_TIMEWIN_", QStringLiteral("Текущее время  Windows"), timeDate);
    BitBtn_TIMEWRITE_ = Button("BitBtn_TIMEWRITE_", QStringLiteral("Записать в блок"), timeDate);
    // A six-column grid: the note across row 0, the six fields in row 1, and three buttons in row
    // 2, each spanning two columns.
    auto* tl = new QGridLayout(timeDate);
    tl->addWidget(
        new QLabel(QStringLiteral("Перед установкой времени и даты настройте параметры связи!"),
                   timeDate),
        0, 0, 1, 6);
    tl->addWidget(LabeledEdit_HOUR_->WithLabel(timeDate), 1, 0);
    tl->addWidget(LabeledEdit_MINUTE_->WithLabel(timeDate), 1, 1);
    tl->addWidget(LabeledEdit_SECOND_->WithLabel(timeDate), 1, 2);
    // Wraps a combo box with a caption label above it, so day and month sit in the row like the
    // labelled edits do; the box is reparented into the wrapper before being added.
    auto comboWithLabel = [timeDate](const char* labelName, const QString& caption,
                                     QComboBox* box) {
        auto* w = new QWidget(timeDate);
        auto* l = new QVBoxLayout(w);
        // Zero margins keep the wrapper from adding padding around the label and box.
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(Label(labelName, caption, w));
        box->setParent(w);
        l->addWidget(box);
        return w;
    };
    tl->addWidget(comboWithLabel("Label_DAY_", QStringLiteral("День"), ComboBox_DAY_), 1, 3);
    tl->addWidget(comboWithLabel("Label_MONTH_", QStringLiteral("Месяц"), ComboBox_MONTH_), 1, 4);
    tl->addWidget(LabeledEdit_YEAR_->WithLabel(timeDate), 1, 5);
    tl->addWidget(BitBtn_TIMEREAD_, 2, 0, 1, 2);
    tl->addWidget(BitBtn_TIMEWIN_, 2, 2, 1, 2);
    tl->addWidget(BitBtn_TIMEWRITE_, 2, 4, 1, 2);
    auto* cll = new QVBoxLayout(clock);
    cll->addWidget(timeDate);
    // The trailing stretch keeps the time group at its natural height at the top of the page.
    cll->addStretch();

    // Tabs follow this order on screen; the pages were built above in a different order.
    PageControl_SET_->addTab(rs, QStringLiteral("Связь"));
    PageControl_SET_->addTab(alarm, QStringLiteral("Аварии"));
    PageControl_SET_->addTab(charge, QStringLiteral("Заряд"));
    PageControl_SET_->addTab(caliber, QStringLiteral("Калибровка"));
    PageControl_SET_->addTab(clock, QStringLiteral("Время-Дата"));
    return page;
}

// Builds the log page: a grid with clear, save and load buttons below it.
QWidget* TForm1::BuildLogPage() {
    QWidget* page = Page("TabSheet_LOG_", PageControl_MAIN_);
    // This grid gets 769 as its first size, the largest grid in the file.
    StringGrid_LOG_ = new StringGrid(QStringLiteral("StringGrid_LOG_"), 769, 4, page);
    BitBtn_LOADLOG_ = Button("BitBtn_LOADLOG_", QStringLiteral("Загрузить из файла"), page);
    BitBtn_SAVELOG_ = Button("BitBtn_SAVELOG_", QStringLiteral("Сохранить в файл"), page);
    BitBtn_CLEARLOG_ = Button("BitBtn_CLEARLOG_", QStringLiteral("Очистить журнал"), page);
    auto* l = new QVBoxLayout(page);
    l->addWidget(StringGrid_LOG_);
    // The clear button comes first, so it is leftmost of the three right-aligned buttons.
    l->addLayout(ButtonRow({BitBtn_CLEARLOG_, BitBtn_SAVELOG_, BitBtn_LOADLOG_}));
    return page;
}

// Builds the graph page: a chart with twenty graphs made up front, two spin boxes beside it and a
// row of controls below.
QWidget* TForm1::BuildGraphPage() {
    QWidget* page = Page("TabSheet_GRAPH_", PageControl_MAIN_);
    Chart_GRAPH_ = Named(new QCustomPlot(page), "Chart_GRAPH_");
    // Grey around the plot and white inside the axis rect.
    Chart_GRAPH_->setBackground(QColor(192, 192, 192));
    Chart_GRAPH_->axisRect()->setBackground(Qt::white);
    Chart_GRAPH_->legend->setVisible(true);
    // One colour per graph, in the graph's index order; index 3 and index 16 are both pure blue.
    static const QColor colors[20] = {
        {255, 0, 0},    {0, 128, 0},     {255, 255, 0},   {0, 0, 255},     {128, 255, 255},
        {0, 128, 255},  {64, 128, 128},  {255, 128, 255}, {128, 128, 192}, {0, 64, 64},
        {128, 128, 64}, {255, 128, 128}, {0, 0, 64},      {128, 0, 255},   {255, 128, 0},
        {0, 128, 128},  {0, 0, 255},     {255, 255, 255}, {128, 128, 128}, {255, 0, 255},
    };
    // Exactly twenty graphs are created, so GraphSeries must have at least twenty slots.
    for (int i = 0; i < 20; ++i) {
        QCPGraph* g = Chart_GRAPH_->addGraph();
        // Object names run Series1 to Series20 and legend names C1 to C20, so the numbers start at
        // 1 while i starts at 0.
        g->setObjectName(QStringLiteral("Series%1").arg(i + 1));
        g->setName(QStringLiteral("C%1").arg(i + 1));
        QPen pen(colors[i]);
        // Only the graph at index 16, named Series17, gets a two-pixel pen; all the others are one
        // pixel wide.
        pen.setWidth(i == 16 ? 2 : 1);
        g->setPen(pen);
        // Every graph starts hidden and out of the legend, so a fresh chart shows no lines and no
        // legend entries even though the legend is visible.
        g->setVisible(false);
        g->removeFromLegend();
        GraphSeries[static_cast<std::size_t>(i)] = g;
    }
    // The value axis starts at 0 to 300.
    Chart_GRAPH_->yAxis->setRange(0, 300);
    UpDown_GRAPHBOTMAX_ = Named(new QSpinBox(page), "UpDown_GRAPHBOTMAX_");
    UpDown_GRAPHBOTMIN_ = Named(new QSpinBox(page), "UpDown_GRAPHBOTMIN_");
    BitBtn_GRAPHADD_ = Button("BitBtn_GRAPHADD_", QStringLiteral("Добавить"), page);
    BitBtn_GRAPHSAVE_ = Button("BitBtn_GRAPHSAVE_", QStringLiteral("Сохранить"), page);
    BitBtn_GRAPHCLEAR_ = Button("BitBtn_GRAPHCLEAR_", QStringLiteral("Очистить"), page);
    // The stretch between the two spin boxes puts UpDown_GRAPHBOTMAX_ at the top of the chart's
    // left side and UpDown_GRAPHBOTMIN_ at the bottom; both keep QSpinBox's default range.
    auto* updowns = new QVBoxLayout;
    updowns->addWidget(UpDown_GRAPHBOTMAX_);
    updowns->addStretch();
    updowns->addWidget(UpDown_GRAPHBOTMIN_);
    auto* chartRow = new QHBoxLayout;
    chartRow->addLayout(updowns);
    // The chart takes all the width left over by the spin box column.
    chartRow->addWidget(Chart_GRAPH_, 1);
    auto* l = new QVBoxLayout(page);
    l->addLayout(chartRow, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Label("Label1", QStringLiteral("График параметров АБ"), page));
    // Shown while the chart does not show the newest points.
    Label_GRAPHHISTORY_ = Label("Label_GRAPHHISTORY_", QStringLiteral("Просмотр истории"), page);
    BitBtn_GRAPHLIVE_ = Button("BitBtn_GRAPHLIVE_", QStringLiteral("К текущим"), page);
    // A 12-pixel gap separates the page title from the history label and its button.
    bottom->addSpacing(12);
    bottom->addWidget(Label_GRAPHHISTORY_);
    bottom->addWidget(BitBtn_GRAPHLIVE_);
    // The stretch sends the add, save and clear buttons to the right end of the row.
    bottom->addStretch();
    bottom->addWidget(BitBtn_GRAPHADD_);
    bottom->addWidget(BitBtn_GRAPHSAVE_);
    bottom->addWidget(BitBtn_GRAPHCLEAR_);
    l->addLayout(bottom);
    return page;
}

// Builds the bootloader page: a column of controls and groups on the left and a read-only text
// area on the right.
QWidget* TForm1::BuildBootloaderPage() {
    QWidget* page = Page("TabSheet_BOOTLOADER_", PageControl_MAIN_);
    QGroupBox* functions =
        Group("GroupBox_BOOTLOADER_", QStringLiteral("Функции загрузчика"), page);
    BitBtn_BOOTLOADERAUTO_ =
        Button("BitBtn_BOOTLOADERAUTO_", QStringLiteral("Автообновление "), functions);
    BitBtn_BOOTLOADERAUTOBOOT_ = Button("BitBtn_BOOTLOADERAUTOBOOT_",
                                        QStringLiteral("Автообновление из загрузчика"), functions);
    // The progress bar runs from 0 to 100 and starts empty.
    ProgressBar_BOOTLOADER_ = Named(new QProgressBar(functions), "ProgressBar_BOOTLOADER_");
    ProgressBar_BOOTLOADER_->setRange(0, 100);
    ProgressBar_BOOTLOADER_->setValue(0);
    BitBtn_BOOTLOADER30_ =
        Button("BitBtn_BOOTLOADER30_", QStringLiteral("Инициализация загрузчика"), functions);
    BitBtn_BOOTLOADER21_ =
        Button("BitBtn_BOOTLOADER21_", QStringLiteral("Программрование"), functions);

    GroupBox_BOOTLOADERREAD_ =
        Group("GroupBox_BOOTLOADERREAD_", QStringLiteral("Чтение памяти"), functions);
    BitBtn_BOOTLOADER03_ = Button("BitBtn_BOOTLOADER03_", QStringLiteral("Чтение регистров"),
                                  GroupBox_BOOTLOADERREAD_);
    // The two radio buttons share GroupBox_BOOTLOADERREAD_ as parent, so Qt's automatic
    // exclusivity makes choosing one clear the other; the first starts checked.
    RadioButton_READVERSION_ =
        Named(new QRadioButton(QStringLiteral("Версия прошивки"), GroupBox_BOOTLOADERREAD_),
              "RadioButton_READVERSION_");
    RadioButton_READVERSION_->setChecked(true);
    RadioButton_READBOOTREG_ =
        Named(new QRadioButton(QStringLiteral("Регистры загрузчика"), GroupBox_BOOTLOADERREAD_),
              "RadioButton_READBOOTREG_");
    // The address and count fields start with the texts "4248" and "18"; only their tooltips say
    // what each field holds.
    Edit_READREGADDRESS_ = Named(new QLineEdit(QStringLiteral("4248"), GroupBox_BOOTLOADERREAD_),
                                 "Edit_READREGADDRESS_");
    Edit_READREGADDRESS_->setToolTip(QStringLiteral("Адрес регистра"));
    Edit_READREGNUMBER_ =
        Named(new QLineEdit(QStringLiteral("18"), GroupBox_BOOTLOADERREAD_), "Edit_READREGNUMBER_");
    Edit_READREGNUMBER_->setToolTip(QStringLiteral("Число регистров"));
    // The read button and the two fields take column 0 in rows 0 to 2; the radio buttons take
    // column 1 in rows 0 and 1.
    auto* rl = new QGridLayout(GroupBox_BOOTLOADERREAD_);
    rl->addWidget(BitBtn_BOOTLOADER03_, 0, 0);
    rl->addWidget(RadioButton_READVERSION_, 0, 1);
    rl->addWidget(RadioButton_READBOOTREG_, 1, 1);
    rl->addWidget(Edit_READREGADDRESS_, 1, 0);
    rl->addWidget(Edit_READREGNUMBER_, 2, 0);

    GroupBox_BOOTLOADERERASE_ =
        Group("GroupBox_BOOTLOADERERASE_", QStringLiteral("Стирание памяти"), functions);
    BitBtn_BOOTLOADER20_ = Button("BitBtn_BOOTLOADER20_", QStringLiteral("Стирание памяти"),
                                  GroupBox_BOOTLOADERERASE_);
    // RadioButton1 and RadioButton2 form their own exclusive pair inside the erase group, separate
    // from the read group's pair; RadioButton1 starts checked.
    RadioButton1 =
        Named(new QRadioButton(QStringLiteral("Область программы"), GroupBox_BOOTLOADERERASE_),
              "RadioButton1");
    RadioButton1->setChecked(true);
    RadioButton2 =
        Named(new QRadioButton(QStringLiteral("Область настроек"), GroupBox_BOOTLOADERERASE_),
              "RadioButton2");
    auto* el = new QGridLayout(GroupBox_BOOTLOADERERASE_);
    el->addWidget(BitBtn_BOOTLOADER20_, 0, 0);
    el->addWidget(RadioButton1, 0, 1);
    el->addWidget(RadioButton2, 1, 1);

    BitBtn_BOOTLOADER31_ = Button("BitBtn_BOOTLOADER31_", QStringLiteral("Перезапуск"), functions);
    Edit3 = Named(new QLineEdit(functions), "Edit3");
    Edit4 = Named(new QLineEdit(functions), "Edit4");
    Edit_ReqCode = Named(new QLineEdit(functions), "Edit_ReqCode");

    // Every row below the first two buttons spans both columns, except row 2, which holds the two
    // buttons side by side.
    auto* fl = new QGridLayout(functions);
    fl->addWidget(BitBtn_BOOTLOADERAUTO_, 0, 0);
    fl->addWidget(BitBtn_BOOTLOADERAUTOBOOT_, 0, 1);
    fl->addWidget(ProgressBar_BOOTLOADER_, 1, 0, 1, 2);
    fl->addWidget(BitBtn_BOOTLOADER30_, 2, 0);
    fl->addWidget(BitBtn_BOOTLOADER21_, 2, 1);
    fl->addWidget(GroupBox_BOOTLOADERREAD_, 3, 0, 1, 2);
    fl->addWidget(GroupBox_BOOTLOADERERASE_, 4, 0, 1, 2);
    fl->addWidget(BitBtn_BOOTLOADER31_, 5, 0, 1, 2);
    fl->addWidget(Edit3, 6, 0, 1, 2);
    fl->addWidget(Edit4, 7, 0, 1, 2);
    fl->addWidget(Edit_ReqCode, 8, 0, 1, 2);
    // Row 9 is empty and absorbs the spare height, keeping the controls packed at the top.
    fl->setRowStretch(9, 1);

    Memo2 = Named(new QPlainTextEdit(page), "Memo2");
    // Read-only text area that takes all the width the control column leaves.
    Memo2->setReadOnly(true);
    auto* l = new QHBoxLayout(page);
    l->addWidget(functions);
    l->addWidget(Memo2, 1);
    return page;
}

// Builds the link-test page: a group with the request interval, start and stop buttons and four
// counters, plus a read-only text area and a clear button.
QWidget* TForm1::BuildLinkTestPage() {
    // Unlike the other page builders, this page is also kept in a member, TabSheet2, which is what
    // gets returned.
    TabSheet2 = Page("TabSheet2", PageControl_MAIN_);
    QGroupBox* group = Group("GroupBox2", QStringLiteral("Тестирование связи"), TabSheet2);
    QLabel* about = Label(
        "Label17",
        QStringLiteral("Режим автоматичеких запросов данных мониторинга с заданным интервалом."),
        group);
    about->setWordWrap(true);
    // The interval choice and the start and stop buttons are kept only in locals and start
    // disabled.
    auto* interval = Named(new QComboBox(group), "ComboBox2");
    interval->addItems({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                        QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("10"),
                        QStringLiteral("30"), QStringLiteral("60"), QStringLiteral("120")});
    interval->setEnabled(false);
    QPushButton* start = Button("BitBtn11", QStringLiteral("Запуск"), group);
    start->setEnabled(false);
    QPushButton* stop = Button("BitBtn12", QStringLiteral("Остановить"), group);
    stop->setEnabled(false);
    // Copies the form's current font, so only the size differs for the counter labels.
    QFont big = font();
    big.setPixelSize(19);
    // Captures big and group by reference; it is only called within this method, while both are
    // alive.
    auto value = [&](const char* name) {
        QLabel* l = Label(name, QStringLiteral("0"), group);
        l->setFont(big);
        // Right alignment lines up the digits of the four counters.
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    Label11 = value("Label11");
    Label12 = value("Label12");
    Label13 = value("Label13");
    Label15 = value("Label15");
    // Captions go in column 0 and counters in column 1; column 2 holds only the percent sign after
    // the error percentage.
    auto* gl = new QGridLayout(group);
    gl->addWidget(about, 0, 0, 1, 3);
    gl->addWidget(Label("Label6", QStringLiteral("Интервал запросов секунд  "), group), 1, 0);
    gl->addWidget(interval, 1, 1);
    gl->addWidget(start, 2, 0);
    gl->addWidget(Label("Label8", QStringLiteral("Успешные запросы - "), group), 3, 0);
    gl->addWidget(Label11, 3, 1);
    gl->addWidget(Label("Label9", QStringLiteral("Ошибок CRC - "), group), 4, 0);
    gl->addWidget(Label12, 4, 1);
    gl->addWidget(Label("Label10", QStringLiteral("Нет ответа - "), group), 5, 0);
    gl->addWidget(Label13, 5, 1);
    gl->addWidget(Label("Label14", QStringLiteral("Процент ошибок -"), group), 6, 0);
    gl->addWidget(Label15, 6, 1);
    gl->addWidget(Label("Label16", QStringLiteral("%"), group), 6, 2);
    gl->addWidget(stop, 7, 0);
    // Row 8 is empty and takes the spare height so the rows stay at the top.
    gl->setRowStretch(8, 1);

    Memo1 = Named(new QPlainTextEdit(TabSheet2), "Memo1");
    Memo1->setReadOnly(true);
    // The style sheet gives this text area black background and lime text; Memo2 on the bootloader
    // page keeps the default look.
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: black; color: lime; }"));
    Button2 = Button("Button2", QStringLiteral("Очистить"), TabSheet2);
    auto* left = new QVBoxLayout;
    // The group stretches to fill the left column, with the clear button under it.
    left->addWidget(group, 1);
    left->addWidget(Button2);
    auto* l = new QHBoxLayout(TabSheet2);
    l->addLayout(left);
    // The text area takes all the width beside the left column.
    l->addWidget(Memo1, 1);
    return TabSheet2;
}

// Builds the menu bar with two menus, the status bar with three text panels, and the three timers;
// none of the timers is started here.
void TForm1::BuildMenuAndStatus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = bar->addMenu(QStringLiteral("Файл"));
    file->setObjectName(QStringLiteral("N1"));
    // The menu items are created in display order; the report item starts disabled.
    N6 = file->addAction(QStringLiteral("Настройки"));
    N6->setObjectName(QStringLiteral("N6"));
    Action_REPORT_ = file->addAction(QStringLiteral("Отчёт…"));
    Action_REPORT_->setObjectName(QStringLiteral("Action_REPORT_"));
    Action_REPORT_->setEnabled(false);
    N2 = file->addAction(QStringLiteral("Выход"));
    N2->setObjectName(QStringLiteral("N2"));
    QMenu* link = bar->addMenu(QStringLiteral("Связь"));
    link->setObjectName(QStringLiteral("N3"));
    N4 = link->addAction(QStringLiteral("Параметры связи"));
    N4->setObjectName(QStringLiteral("N4"));
    // Backs up and reads back every settings write; ConfigPanel makes it
    // checkable and keeps its state between runs.
    QAction* checkWrite = link->addAction(QStringLiteral("Проверять запись и сохранять копию"));
    checkWrite->setObjectName(QStringLiteral("Action_CHECKWRITE_"));

    QStatusBar* status = statusBar();
    status->setObjectName(QStringLiteral("StatusBar1"));
    // Panels 0 and 1 are 200 pixels wide; the byte count takes the rest of
    // the bar, so "Всего принято N байт" is readable whole.
    for (int i = 0; i < 3; ++i) {
        // StatusPanels needs three slots; the panels are added left to right in index order.
        StatusPanels[i] = new QLabel(status);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        if (i < 2)
            StatusPanels[i]->setFixedWidth(200);
        else
            StatusPanels[i]->setMinimumWidth(50);
        // Stretch 0 for panels 0 and 1 and stretch 1 for panel 2, which is what lets the last
        // panel take the rest of the bar.
        status->addWidget(StatusPanels[i], i < 2 ? 0 : 1);
    }

    // All three timers are children of the form, so they are deleted with it.
    Timer_POLLING_ = Named(new QTimer(this), "Timer_POLLING_");
    // Timer_POLLING_ gets no interval here, while Timer_INDICATE_ runs every 250 ms and
    // Timer_POLLINGTEST_ every 500 ms once started.
    Timer_INDICATE_ = Named(new QTimer(this), "Timer_INDICATE_");
    Timer_INDICATE_->setInterval(250);
    Timer_POLLINGTEST_ = Named(new QTimer(this), "Timer_POLLINGTEST_");
    Timer_POLLINGTEST_->setInterval(500);
}

}  // namespace kelvra
