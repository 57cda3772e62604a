/*
 * Builds the program's main window with its pages, grids, graph and status bar, and runs the
 * monitoring of one or several units on a line. The poll chain is built in the constructor, each
 * part holding the one before: LinkReporter, PollSequence filling images_, SwitchedPoll and
 * SerialLink. Reports from the link's thread reach the controls as queued signals of
 * GuiLinkEvents. SetDialogs must follow construction, because it makes the Transactions that the
 * settings, graph and firmware panels are wired to. Once a run starts, each tick of Timer_POLLING_
 * takes images_ into shown_, fills the grids, feeds the data log and graph, and starts the next
 * cycle. With two or more addresses a SiteRun takes over the poll and the page "Объект".
 */
#include "app/TForm1.h"

#include <qcustomplot.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <utility>

#include "config/ConfigPanel.h"
#include "config/SettingsTableFile.h"
#include "connection/TForm4.h"
#include "display/CellBars.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "display/Widgets.h"
#include "graph/TForm2.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "platform/QtCompat.h"
#include "report/ReportPdf.h"
#include "site/ObjectPage.h"
#include "version/Version.h"

namespace kelvra {

namespace {
// In ShowMainIndicators a set flag lights its lamp red and a clear flag lights it lime.
const QColor kRed(255, 0, 0);
const QColor kLime(0, 255, 0);

// Splits a 0xRRGGBB value into its channels: 0x00FF80 gives (0, 255, 128).
QColor Rgb(std::uint32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Puts `label` just above `widget` in the box layout that holds it.
void PlaceAbove(QWidget* widget, QLabel* label) {
    // The search is a std::function so that it can call itself; it walks nested layouts depth
    // first. The label goes in only where the widget sits directly in a top-to-bottom box. If no
    // such box holds it, the label is placed nowhere.
    std::function<bool(QLayout*)> place = [&](QLayout* layout) {
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            auto* box = qobject_cast<QBoxLayout*>(layout);
            if (item->widget() == widget && box && box->direction() == QBoxLayout::TopToBottom) {
                box->insertWidget(i, label);
                return true;
            }
            if (item->layout() && place(item->layout()))
                return true;
        }
        return false;
    };
    // The search starts at the layout of the widget's parent, so that parent must have a layout.
    place(widget->parentWidget()->layout());
}
}  // namespace

TForm1::TForm1(UserDialogs& dialogs, PortFactory ports, LinkTimings timings, bool diagnostic,
               QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), diagnostic_(diagnostic) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kelvra. Версия 2.0"));
    setFont(WindowFont());

    // The chain is built from the inside out: each object keeps a reference to the one made just
    // before it, so the order of these lines cannot change.
    reporter_ =
        std::make_unique<LinkReporter>(events_, counters_, diagnostic_, LocaleDecimalSeparator());
    sequence_ = std::make_unique<PollSequence>(images_, pollOptions_, *reporter_);
    // A copy is kept before the move into SerialLink below, because SetDialogs later hands ports_
    // to Transactions.
    ports_ = ports;
    // The poll starts on the single unit's sequence; PrepareSite switches it to a SiteRun's poll
    // when several addresses are given.
    poll_ = std::make_unique<SwitchedPoll>(*sequence_);
    link_ = std::make_unique<SerialLink>(*poll_, *reporter_, std::move(ports), timings);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("CentralWidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    setCentralWidget(central);
    // The top strip is built before the tab widget is added, so it sits above the pages in the
    // vertical layout.
    BuildTop(central);
    PageControl_MAIN_ = new QTabWidget(central);
    PageControl_MAIN_->setObjectName(QStringLiteral("PageControl_MAIN_"));
    // Stretch 1 gives the pages all the spare height.
    layout->addWidget(PageControl_MAIN_, 1);
    PageControl_MAIN_->addTab(BuildMainPage(), QStringLiteral("Главная"));
    PageControl_MAIN_->addTab(BuildInfoPage(), QStringLiteral("Состояние"));
    PageControl_MAIN_->addTab(BuildSetPage(), QStringLiteral("Настройки"));
    PageControl_MAIN_->addTab(BuildLogPage(), QStringLiteral("Журнал"));
    PageControl_MAIN_->addTab(BuildGraphPage(), QStringLiteral("График"));
    PageControl_MAIN_->addTab(BuildBootloaderPage(), QStringLiteral("Обновление"));
    // The page reads the traffic record of GuiLinkEvents directly. The lambda reads clock_ at each
    // call, not once here.
    traffic_ = new TrafficPage(*events_.Traffic(), dialogs_, [this] { return clock_(); },
                               QCoreApplication::applicationDirPath());
    PageControl_MAIN_->addTab(traffic_, QStringLiteral("Обмен"));
    PageControl_MAIN_->addTab(BuildLinkTestPage(), QStringLiteral("Тест связи"));
    BuildMenuAndStatus();
    // A tab only while the connection names several units.
    objectPage_ = new ObjectPage(this);
    objectPage_->hide();
    connect(objectPage_, &ObjectPage::unitChosen, this, &TForm1::ShowSiteUnit);
    connect(objectPage_, &ObjectPage::joinChosen, this, &TForm1::SetBankJoin);
    // The window opens on the battery's main values.
    PageControl_MAIN_->setCurrentIndex(0);
    // The settings and state pages open on their third and second sub-pages.
    PageControl_SET_->setCurrentIndex(2);
    PageControl_INFO_->setCurrentIndex(1);

    connect(SpeedButton_CONNECT_, &QPushButton::clicked, this, &TForm1::SpeedButton_CONNECT_Click);
    connect(Timer_POLLING_, &QTimer::timeout, this, &TForm1::Timer_POLLING_Timer);
    connect(N2, &QAction::triggered, this, &TForm1::N2Click);
    connect(N4, &QAction::triggered, this, &TForm1::N4Click);
    connect(N6, &QAction::triggered, this, &TForm1::N6Click);
    connect(Action_REPORT_, &QAction::triggered, this, &TForm1::Action_REPORT_Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    // Both spin boxes share one handler, which lays out the cell chart again from the two values.
    connect(UpDown_INFOCELLPT_, &QSpinBox::valueChanged, this, &TForm1::UpDown_INFOCELLChanged);
    connect(UpDown_INFOCELLPAGE_, &QSpinBox::valueChanged, this, &TForm1::UpDown_INFOCELLChanged);
    connect(CheckBox_INFOCELL3D_, &QCheckBox::clicked, this, &TForm1::CheckBox_INFOCELL3D_Click);
    // Both boxes write into pollOptions_, the options object PollSequence was given when it was
    // made.
    connect(CheckBox_READSETTINGS_, &QCheckBox::toggled, this,
            [this](bool on) { pollOptions_.readSettings = on; });
    connect(CheckBox_READLOG_, &QCheckBox::toggled, this,
            [this](bool on) { pollOptions_.readJournal = on; });
    WireLinkEvents();

    // Each table file button below acts on one of these six grids through the panel.
    tableFiles_ = std::make_unique<TableFilesPanel>(
        dialogs_, [this] { return clock_(); }, QCoreApplication::applicationDirPath(),
        TableFilesPanel::Grids{StringGrid_LOG_, StringGrid_INFOBASE_, StringGrid_INFOCELL_,
                               StringGrid_SETRS_, StringGrid_SETALARM_, StringGrid_SETCHARGE_},
        options_, &TableLoadRefusal);
    using FileSlot = void (TableFilesPanel::*)();
    // Every save and load button is connected to its own member slot of the panel through this
    // pointer-to-member table.
    for (const auto& [button, slot] : std::initializer_list<std::pair<QPushButton*, FileSlot>>{
             {BitBtn_SAVELOG_, &TableFilesPanel::BitBtn_SAVELOG_Click},
             {BitBtn_LOADLOG_, &TableFilesPanel::BitBtn_LOADLOG_Click},
             {BitBtn_SAVEINFOBASE_, &TableFilesPanel::BitBtn_SAVEINFOBASE_Click},
             {BitBtn_LOADINFOBASE_, &TableFilesPanel::BitBtn_LOADINFOBASE_Click},
             {BitBtn_SAVEINFOCELL_, &TableFilesPanel::BitBtn_SAVEINFOCELL_Click},
             {BitBtn_LOADINFOCELL_, &TableFilesPanel::BitBtn_LOADINFOCELL_Click},
             {BitBtn_SAVESETRS_, &TableFilesPanel::BitBtn_SAVESETRS_Click},
             {BitBtn_LOADSETRS_, &TableFilesPanel::BitBtn_LOADSETRS_Click},
             {BitBtn_SAVESETALARM_, &TableFilesPanel::BitBtn_SAVESETALARM_Click},
             {BitBtn_LOADSETALARM_, &TableFilesPanel::BitBtn_LOADSETALARM_Click},
             {BitBtn_SAVESETCHARGE_, &TableFilesPanel::BitBtn_SAVESETCHARGE_Click},
             {BitBtn_LOADSETCHARGE_, &TableFilesPanel::BitBtn_LOADSETCHARGE_Click}})
        connect(button, &QPushButton::clicked, tableFiles_.get(), slot);

    // The panel's status label is added with stretch 1, so it takes the free width of the status
    // bar.
    dataLog_ = std::make_unique<DataLogPanel>(
        options_, *reporter_, [this] { return clock_(); }, statusBar());
    statusBar()->addWidget(dataLog_->statusLabel(), 1);
    // The data log error is made on the link's thread; the queued connection runs WriteLogError on
    // the window's thread.
    connect(&events_, &GuiLinkEvents::dataLogError, dataLog_.get(), &DataLogPanel::WriteLogError,
            Qt::QueuedConnection);

    // The age of the values is real time, read at any moment; the window's
    // clock stays for the times written into files. Every page with the
    // unit's values carries the mark; the values themselves are greyed, the
    // graph's curves not (they keep their own times).
    QWidget* mainPage = PageControl_MAIN_->widget(0);
    // These widgets are greyed while the values are stale; the group boxes of the main page are
    // added below.
    std::vector<QWidget*> greyed = {StringGrid_INFOBASE_, StringGrid_INFOCELL_, Chart_INFOCELL_,
                                    StringGrid_INFOALARM_, StringGrid_INFOCHARGE_};
    // The main page's groups stand in its scroll area.
    const auto* mainScroll = mainPage->findChild<QScrollArea*>();
    // findChild takes the first scroll area under the main page, and only its widget's direct
    // group boxes are greyed.
    for (QGroupBox* group : DirectChildren<QGroupBox*>(mainScroll->widget()))
        greyed.push_back(group);
    staleMark_ = std::make_unique<StaleMark>(SystemWallClock(), std::move(greyed));
    // Each mark goes at the top of its page, and only where that page's layout is a box layout.
    for (const auto& [page, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
             {mainPage, "Label_STALEMAIN_"}, {Chart_GRAPH_->parentWidget(), "Label_STALEGRAPH_"}})
        if (auto* box = qobject_cast<QBoxLayout*>(page->layout()))
            box->insertWidget(0, staleMark_->NewLabel(QString::fromLatin1(name)));
    // Each grid's mark is put just above the grid in its column.
    for (const auto& [grid, name] : std::initializer_list<std::pair<QWidget*, const char*>>{
             {StringGrid_INFOBASE_, "Label_STALE_"},
             {StringGrid_INFOCELL_, "Label_STALECELL_"},
             {StringGrid_INFOALARM_, "Label_STALEALARM_"},
             {StringGrid_INFOCHARGE_, "Label_STALECHARGE_"}})
        PlaceAbove(grid, staleMark_->NewLabel(QString::fromLatin1(name)));
}

// The link is closed in the body, while the poll, reporter and events it reports to still exist;
// members are destroyed only after the body ends.
TForm1::~TForm1() {
    link_->CloseLink();
}

// Must be called once after construction and before the panel buttons are used. Transactions is
// made from form4, and the config, graph and firmware panels wired below need it or form2.
void TForm1::SetDialogs(TForm2* form2, TForm3* form3, TForm4* form4) {
    form2_ = form2;
    form3_ = form3;
    form4_ = form4;
    transactions_ =
        std::make_unique<Transactions>(*form4_, ports_, dialogs_, *reporter_, transactionTimings_);
    // The poll reads the address on its own thread: keep a copy of the
    // dialog's valid address in step with its edit.
    auto syncAddress = [this] {
        // Only text that reads as a decimal number from 0 to 255 is copied. Any other text leaves
        // the last valid address in place.
        if (const auto a = ParseDecimalInt(form4_->AddressText()); a && *a >= 0 && *a <= 255)
            pollOptions_.address = *a;
    };
    // The lambda is connected to later edits, then called once so the current text is taken as
    // well.
    connect(form4_->Edit_ADDRESS_, &QLineEdit::textChanged, this, syncAddress);
    syncAddress();
    WireConfigPanel();
    WireTrendGraph();
    WireFirmwarePage();
}

void TForm1::WireConfigPanel() {
    config_ = std::make_unique<ConfigPanel>(*this, *transactions_, images_, options_, dialogs_,
                                            portBusy_, clock_);
    ConfigPanel* c = config_.get();
    // The table maps each write or command button to its ConfigPanel slot.
    const std::pair<QPushButton*, void (ConfigPanel::*)()> buttons[] = {
        {BitBtn_WRITESETRS_, &ConfigPanel::BitBtn_WRITESETRS_Click},
        {BitBtn_WRITESETALARM_, &ConfigPanel::BitBtn_WRITESETALARM_Click},
        {BitBtn_WRITESETCHARGE_, &ConfigPanel::BitBtn_WRITESETCHARGE_Click},
        {BitBtn_WRITEINFOBASE_, &ConfigPanel::BitBtn_WRITEINFOBASE_Click},
        {BitBtn_CALIBERCURRNULL_, &ConfigPanel::BitBtn_CALIBERCURRNULL_Click},
        {BitBtn_CALIBERCURR_, &ConfigPanel::BitBtn_CALIBERCURR_Click},
        {BitBtn_CLEARLOG_, &ConfigPanel::BitBtn_CLEARLOG_Click},
        {BitBtn_SETSOC_, &ConfigPanel::BitBtn_SETSOC_Click},
        {BitBtn_SETFCC_, &ConfigPanel::BitBtn_SETFCC_Click},
        {BitBtn_SETCYCLE_, &ConfigPanel::BitBtn_SETCYCLE_Click},
        {BitBtn_SETMODE_, &ConfigPanel::BitBtn_SETMODE_Click},
        {BitBtn_TIMEREAD_, &ConfigPanel::BitBtn_TIMEREAD_Click},
        {BitBtn_TIMEWIN_, &ConfigPanel::BitBtn_TIMEWIN_Click},
        {BitBtn_TIMEWRITE_, &ConfigPanel::BitBtn_TIMEWRITE_Click},
        {SpeedButton_PASSWORD_, &ConfigPanel::SpeedButton_PASSWORD_Click},
        {BitBtn_PASSWORDNEW_, &ConfigPanel::BitBtn_PASSWORDNEW_Click}};
    for (const auto& [button, handler] : buttons)
        connect(button, &QPushButton::clicked, c, handler);
    // A write the unit took otherwise than sent: its grid shows the block
    // as read back.
    c->SetGridRefresh([this](Grid grid) {
        const RegisterImages::Snapshot now = images_.Take();
        switch (grid) {
            case Grid::SetRs:
                shown_.rs = now.rs;
                ShowSetRs();
                break;
            case Grid::SetAlarm:
                shown_.alarm = now.alarm;
                ShowSetAlarm();
                break;
            case Grid::SetCharge:
                shown_.charge = now.charge;
                ShowSetCharge();
                break;
            case Grid::InfoBase:
                shown_.monitor = now.monitor;
                ShowInfoBase();
                break;
            default:
                break;
        }
    });
}

void TForm1::WireTrendGraph() {
    graph_ = std::make_unique<TrendGraph>(
        TrendGraph::Controls{Chart_GRAPH_, GraphSeries, UpDown_GRAPHBOTMAX_, UpDown_GRAPHBOTMIN_,
                             Label_GRAPHHISTORY_, BitBtn_GRAPHLIVE_},
        *form2_, dialogs_, clock_, options_);
    // Each graph control is connected to its own TrendGraph slot.
    connect(BitBtn_GRAPHADD_, &QPushButton::clicked, graph_.get(),
            &TrendGraph::BitBtn_GRAPHADD_Click);
    connect(BitBtn_GRAPHSAVE_, &QPushButton::clicked, graph_.get(),
            &TrendGraph::BitBtn_GRAPHSAVE_Click);
    connect(BitBtn_GRAPHCLEAR_, &QPushButton::clicked, graph_.get(),
            &TrendGraph::BitBtn_GRAPHCLEAR_Click);
    connect(BitBtn_GRAPHLIVE_, &QPushButton::clicked, graph_.get(),
            &TrendGraph::BitBtn_GRAPHLIVE_Click);
    connect(UpDown_GRAPHBOTMAX_, &QSpinBox::valueChanged, graph_.get(),
            &TrendGraph::UpDown_GRAPHBOTMAX_Click);
    connect(UpDown_GRAPHBOTMIN_, &QSpinBox::valueChanged, graph_.get(),
            &TrendGraph::UpDown_GRAPHBOTMIN_Click);
}

void TForm1::WireFirmwarePage() {
    firmware_ = std::make_unique<FirmwarePage>(
        FirmwareControls{Memo2, Edit3, Edit4, Edit_ReqCode, ProgressBar_BOOTLOADER_,
                         Edit_READREGADDRESS_, Edit_READREGNUMBER_, RadioButton1},
        *transactions_, *form4_, dialogs_, portBusy_, diagnostic_,
        QCoreApplication::applicationDirPath());
    FirmwarePage* page = firmware_.get();
    // After Abort from closeEvent, this signal closes the window again; by then running() is
    // false, so the close goes through.
    connect(page, &FirmwarePage::stopped, this, &QWidget::close);
    connect(BitBtn_BOOTLOADER30_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADER30_Click);
    connect(BitBtn_BOOTLOADER03_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADER03_Click);
    connect(BitBtn_BOOTLOADER20_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADER20_Click);
    connect(BitBtn_BOOTLOADER31_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADER31_Click);
    connect(BitBtn_BOOTLOADER21_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADER21_Click);
    connect(BitBtn_BOOTLOADERAUTO_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADERAUTO_Click);
    connect(BitBtn_BOOTLOADERAUTOBOOT_, &QPushButton::clicked, page,
            &FirmwarePage::BitBtn_BOOTLOADERAUTOBOOT_Click);
    connect(RadioButton_READVERSION_, &QRadioButton::toggled, page,
            &FirmwarePage::RadioButton_READVERSION_Click);
    connect(RadioButton_READBOOTREG_, &QRadioButton::toggled, page,
            &FirmwarePage::RadioButton_READBOOTREG_Click);
    // The connection, the log switch and every control that uses the port.
    page->SetPortControls(
        {SpeedButton_CONNECT_,       CheckBox_LOGEN_,          form4_->ComboBox_PORT_,
         form4_->ComboBox_BAUDRATE_, form4_->ComboBox_FORMAT_, form4_->Edit_ADDRESS_,
         form4_->ComboBox_FREQ_,     form4_->BitBtn_PORTSCAN_, form4_->CheckBox_FASTPOLL_,
         BitBtn_WRITEINFOBASE_,      BitBtn_WRITESETRS_,       BitBtn_WRITESETALARM_,
         BitBtn_WRITESETCHARGE_,     BitBtn_BOOTLOADERAUTO_,   BitBtn_BOOTLOADERAUTOBOOT_,
         BitBtn_BOOTLOADER30_,       BitBtn_BOOTLOADER03_,     BitBtn_BOOTLOADER20_,
         BitBtn_BOOTLOADER21_,       BitBtn_BOOTLOADER31_,     Edit_READREGADDRESS_,
         Edit_READREGNUMBER_,        RadioButton_READVERSION_, RadioButton_READBOOTREG_,
         SpeedButton_PASSWORD_,      BitBtn_PASSWORDNEW_,      BitBtn_CALIBERCURRNULL_,
         BitBtn_CALIBERCURR_,        BitBtn_SETSOC_,           BitBtn_SETFCC_,
         BitBtn_SETCYCLE_,           BitBtn_SETMODE_,          BitBtn_TIMEREAD_,
         BitBtn_TIMEWRITE_,          BitBtn_CLEARLOG_});
}

void TForm1::WireLinkEvents() {
    connect(
        &events_, &GuiLinkEvents::status, this,
        [this](int panel, const QString& text) {
            // Only panels 0 to 2 exist; a report for any other panel is ignored.
            if (panel >= 0 && panel < 3)
                StatusPanels[panel]->setText(text);
        },
        Qt::QueuedConnection);
    // Reports made before the last "Очистить" are dropped. The counters are
    // shown as they are when a report arrives, not as it carried them: a
    // report made just as the page was cleared may carry the old totals.
    connect(
        &events_, &GuiLinkEvents::trace, this,
        [this](const QStringList& lines, quint32 clears) {
            // SinceLastClear compares the report's clear count with the current one. After
            // Button2Click bumps the count, reports still in the queue fail the test.
            if (!events_.SinceLastClear(clears))
                return;
            for (const QString& line : lines)
                Memo1->appendPlainText(line);
        },
        Qt::QueuedConnection);
    connect(
        &events_, &GuiLinkEvents::counters, this,
        [this](quint32, quint32, quint32, quint32 clears) {
            if (!events_.SinceLastClear(clears))
                return;
            // The labels read the shared counters now and ignore the three values that the signal
            // carries.
            Label11->setText(QString::number(counters_.ok));
            Label12->setText(QString::number(counters_.crcErrors));
            Label13->setText(QString::number(counters_.noAnswers));
        },
        Qt::QueuedConnection);
    connect(
        &events_, &GuiLinkEvents::percent, this,
        [this](const QString&, quint32 clears) {
            // The percentage is computed again from the live counters; the text that the signal
            // carries is not used.
            if (events_.SinceLastClear(clears))
                Label15->setText(ErrorPercentText(counters_.ok, counters_.crcErrors,
                                                  counters_.noAnswers, LocaleDecimalSeparator()));
        },
        Qt::QueuedConnection);
}

// --- start-up ----------------------------------------------------------------------------

void TForm1::FormCreate() {
    // The window is centred 30 pixels above the screen's middle for a 792 x 554 window: a 1920 x
    // 1080 screen gives (564, 233).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize s = screen->size();
        move((s.width() - 792) / 2, (s.height() - 554) / 2 - 30);
    }
    // Grid sizes and headers are set before the minimum size is measured, so the size covers them.
    SetupGrids();
    Memo1->clear();
    ResetLinkCounters();
    Timer_POLLINGTEST_->stop();
    ApplyDiagnosticMode(diagnostic_);
    // The window opens at its least size, 800 x 600, unless the pages need
    // more with the font in use: then it opens at what they need.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(800, 600)));
    resize(minimumSize());
    // graph_ exists only after SetDialogs, so without it this step is skipped.
    if (graph_)
        graph_->FormCreate();
}

// Hides or shows the tab TabSheet2 and the firmware page's extra controls together, by the
// diagnostic flag.
void TForm1::ApplyDiagnosticMode(bool diagnostic) {
    PageControl_MAIN_->setTabVisible(PageControl_MAIN_->indexOf(TabSheet2), diagnostic);
    for (QWidget* w :
         {static_cast<QWidget*>(Edit3), static_cast<QWidget*>(Edit4),
          static_cast<QWidget*>(Edit_ReqCode), static_cast<QWidget*>(GroupBox_BOOTLOADERREAD_),
          static_cast<QWidget*>(GroupBox_BOOTLOADERERASE_),
          static_cast<QWidget*>(BitBtn_BOOTLOADER30_), static_cast<QWidget*>(BitBtn_BOOTLOADER21_),
          static_cast<QWidget*>(BitBtn_BOOTLOADER31_),
          static_cast<QWidget*>(BitBtn_BOOTLOADERAUTOBOOT_)})
        w->setVisible(diagnostic);
}

// Rows are set only when the layout gives a positive count. Columns are changed only when the
// count differs, and only positive widths are set. Row 0 takes the headers; from row 1 on, column
// 0 holds the row's number and column 1 its name.
void TForm1::SetupGrids() {
    const std::map<Grid, StringGrid*> grids = {
        {Grid::InfoBase, StringGrid_INFOBASE_},   {Grid::InfoCell, StringGrid_INFOCELL_},
        {Grid::InfoAlarm, StringGrid_INFOALARM_}, {Grid::InfoCharge, StringGrid_INFOCHARGE_},
        {Grid::SetRs, StringGrid_SETRS_},         {Grid::SetAlarm, StringGrid_SETALARM_},
        {Grid::SetCharge, StringGrid_SETCHARGE_}, {Grid::Log, StringGrid_LOG_}};
    for (Grid id : AllGrids()) {
        const GridLayout layout = LayoutOf(id, options_.names);
        StringGrid* grid = grids.at(id);
        if (layout.rows > 0)
            grid->SetRowCount(layout.rows);
        // For widths {40, 0, 120} the grid gets three columns, and column 1 keeps the width it
        // had.
        if (grid->ColCount() != static_cast<int>(layout.columnWidths.size()))
            grid->SetColCount(static_cast<int>(layout.columnWidths.size()));
        for (int c = 0; c < static_cast<int>(layout.columnWidths.size()); ++c)
            if (layout.columnWidths[static_cast<std::size_t>(c)] > 0)
                grid->SetColWidth(c, layout.columnWidths[static_cast<std::size_t>(c)]);
        StringGrid::Update update(*grid);
        for (int c = 0; c < layout.headers.size(); ++c)
            update.Set(c, 0, layout.headers[c]);
        // Row r gets the text "r" and rowNames[r - 1]: row 1 shows "1" and the first name.
        for (int r = 1; r <= layout.rowNames.size(); ++r) {
            update.Set(0, r, QString::number(r));
            update.Set(1, r, layout.rowNames[r - 1]);
        }
    }
    // The curve names come from the same name options as the grid rows; form2 gets the same list
    // when it is set.
    const QStringList titles = GraphSeriesTitles(options_.names);
    for (int i = 0; i < titles.size(); ++i)
        GraphSeries[static_cast<std::size_t>(i)]->setName(titles[i]);
    if (form2_)
        form2_->SetItems(titles);
}

void TForm1::ResetLinkCounters() {
    counters_.Reset();
    Label11->setText(QStringLiteral("0"));
    // These two labels show the atomics as they are read after Reset, while the others show a
    // plain "0".
    Label13->setText(QString::number(counters_.noAnswers.load()));
    Label12->setText(QString::number(counters_.crcErrors.load()));
    Label15->setText(QStringLiteral("0"));
}

void TForm1::Button2Click() {
    // The clear count goes up first, so every trace and counter report made before this click is
    // dropped when it arrives.
    events_.Cleared();
    Memo1->clear();
    counters_.Reset();
    for (QLabel* l : {Label11, Label12, Label13, Label15})
        l->setText(QStringLiteral("0"));
}

// --- menu -------------------------------------------------------------------------------------

void TForm1::N2Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // While an update runs, the close is refused. A Yes only asks the page to stop, and the page's
    // stopped signal closes the window later.
    if (firmware_ && firmware_->running()) {
        // Asked from within the update's own event handling, so the update
        // waits for the answer; on Yes the page closes the window once what
        // runs has stopped.
        event->ignore();
        if (dialogs_.Question(QStringLiteral("Идёт обновление программы. Прервать и закрыть окно?"),
                              QStringLiteral("Вы уверены?")))
            firmware_->Abort();
        return;
    }
    QMainWindow::closeEvent(event);
}
// The connection dialog is modal; its settings are read when the next run starts.
void TForm1::N4Click() {
    if (form4_)
        form4_->exec();
}
void TForm1::N6Click() {
    if (form3_)
        form3_->ShowWithCurrentOptions();
}

// --- monitoring run ---------------------------------------------------------------------------

void TForm1::SetControlsEnabled(bool enabled) {
    // These controls touch the port or the unit, so they stay disabled while a run owns the line;
    // the connection button itself stays active.
    for (QWidget* w : std::initializer_list<QWidget*>{
             CheckBox_LOGEN_,       BitBtn_WRITEINFOBASE_,    BitBtn_WRITESETRS_,
             BitBtn_WRITESETALARM_, BitBtn_WRITESETCHARGE_,   BitBtn_BOOTLOADERAUTO_,
             BitBtn_BOOTLOADER30_,  BitBtn_BOOTLOADER03_,     BitBtn_BOOTLOADER20_,
             BitBtn_BOOTLOADER21_,  BitBtn_BOOTLOADER31_,     Edit_READREGADDRESS_,
             Edit_READREGNUMBER_,   RadioButton_READVERSION_, RadioButton_READBOOTREG_,
             SpeedButton_PASSWORD_, BitBtn_PASSWORDNEW_,      BitBtn_CALIBERCURRNULL_,
             BitBtn_CALIBERCURR_,   BitBtn_SETSOC_,           BitBtn_SETFCC_,
             BitBtn_SETCYCLE_,      BitBtn_SETMODE_,          BitBtn_TIMEREAD_,
             BitBtn_TIMEWRITE_,     BitBtn_CLEARLOG_})
        w->setEnabled(enabled);
    if (form4_)
        form4_->SetSettingsEnabled(enabled);
}

// The path is used once: the next start takes it and leaves it empty.
void TForm1::PresetDataLog(const QString& path) {
    CheckBox_LOGEN_->setChecked(true);
    presetDataLog_ = path;
}

// The button is checkable and has already changed state when this runs. Every way out that refuses
// to start a run sets it back to unchecked.
void TForm1::SpeedButton_CONNECT_Click() {
    // The address is checked before either branch, so stopping a run also needs a valid address.
    if (!form4_->ValidateAddress()) {
        SpeedButton_CONNECT_->setChecked(false);
        return;
    }
    // Unchecked means stop: the link closes, the timers and the stale mark stop, and the controls
    // come back.
    if (!SpeedButton_CONNECT_->isChecked()) {
        link_->CloseLink();
        Timer_POLLING_->stop();
        Timer_INDICATE_->stop();
        staleMark_->Stop();
        SetControlsEnabled(true);
        return;
    }
    if (CheckBox_LOGEN_->isChecked()) {
        // std::exchange takes the preset path and empties it, so only the first run uses it and
        // later runs ask.
        QString path = std::exchange(presetDataLog_, QString());
        if (path.isEmpty())
            path = dialogs_.OpenFileName({QCoreApplication::applicationDirPath(),
                                          DefaultFileName(clock_(), QStringLiteral("_log.csv")),
                                          QStringLiteral("Comma-Separated Values files (*.csv)")});
        // A cancelled chooser leaves no run, which matches a file that cannot be opened.
        if (path.isEmpty()) {
            SpeedButton_CONNECT_->setChecked(false);
            return;
        }
        // Created when missing, never truncated; closed again at once. A
        // file that cannot be opened keeps the run from starting, as a file
        // that could not be chosen does: this run's lines go into no other.
        QString error;
        if (!dataLog_->Begin(path, &error)) {
            dialogs_.Message(QStringLiteral("Не удалось создать файл лога: ") + error,
                             QStringLiteral("Ошибка!"), DialogIcon::Error);
            SpeedButton_CONNECT_->setChecked(false);
            return;
        }
        DataLogFileName = path;
    }
    // The poll for one or several units is chosen while the link is still closed; PrepareSite
    // swaps the poll that the link uses.
    PrepareSite(form4_->Addresses());
    // When the address text does not read as a decimal number, 238 is used.
    pollOptions_.address = ParseDecimalInt(form4_->AddressText()).value_or(238);
    if (!link_->OpenLink(*form4_, keepTryingClosedPort_ ? SerialLink::AtStart::KeepTrying
                                                         : SerialLink::AtStart::FailIfClosed)) {
        SpeedButton_CONNECT_->setChecked(false);
        return;
    }
    // The byte count starts at zero for each run, and the data log writes only after this run has
    // received bytes.
    link_->BytesReceived = 0;
    QString period = form4_->PeriodText();
    period.replace(QLatin1Char(','), QLatin1Char('.'));
    Timer_POLLING_->setInterval(static_cast<int>(period.toDouble() * 1000));
    Timer_POLLING_->start();
    Timer_INDICATE_->start();
    // The first tick of a run then counts as a start, not as the end of a cycle.
    cycleOfRun_ = false;
    report_.StartRun();
    staleMark_->Start(std::chrono::milliseconds(Timer_POLLING_->interval()));
    SetControlsEnabled(false);
}

void TForm1::Timer_POLLING_Timer() {
    // While the last cycle has not finished, the tick is skipped, so a slow cycle stretches the
    // real period.
    if (!link_->CycleDone)
        return;
    // Communication errors are logged only when the data log is ticked and the option is set.
    pollOptions_.logErrors = CheckBox_LOGEN_->isChecked() && options_.logErrors;
    // Several units: the other pages show the chosen one's turn.
    PolledUnit* shown = site_ ? site_->Shown() : nullptr;
    // With several units, the cycle that just ended gives the shown unit's images and the object
    // table is updated; this happens only after a cycle of this run.
    if (shown && cycleOfRun_) {
        TakeShownImages(site_->EndCycle(std::chrono::steady_clock::now(),
                                        std::chrono::milliseconds(Timer_POLLING_->interval())));
        ShowObjectPage();
    }
    // The shown unit's own silence and sequence decide; with a single unit the link's flag and the
    // main sequence do.
    const bool noAnswer = shown ? shown->LastSilent() : static_cast<bool>(link_->NoAnswer);
    PollSequence& sequence = shown ? shown->sequence : *sequence_;
    // The data log and the graph keep to the run's unit (the one shown when
    // the run started): one unit's values in one file and one set of curves,
    // whichever unit the pages show meanwhile.
    PolledUnit* runUnit = site_ ? site_->RunUnit() : nullptr;
    // This is true with a single unit, or when the unit on the pages is the run's own.
    const bool runUnitShown = !runUnit || runUnit == shown;
    // Good: a cycle of this run ended with every monitoring block accepted.
    // The run's first tick shows the images as they stand, but they are not
    // news: neither the mark nor the graph takes them for fresh values.
    const bool good = cycleOfRun_ && !noAnswer && sequence.MonitorGood();
    if (!noAnswer) {
        // A graph point is added only for a good cycle of the run's unit; other units refresh the
        // pages without one.
        RefreshDisplays(good && runUnitShown);
        if (good) {
            staleMark_->OnGoodCycle();
            // Each settings table and the journal counts as read once all
            // its blocks have come into its grid, whatever the others did.
            report_.AtGoodCycle(shown_, clock_(), sequence,
                                CheckBox_READSETTINGS_->isChecked(),
                                CheckBox_READLOG_->isChecked());
            Action_REPORT_->setEnabled(true);
        }
    }
    // Logged only after a cycle of this run: the run's first tick shows the
    // images as an earlier run (or the start of the program) left them.
    if (runUnitShown) {
        if (!noAnswer && link_->BytesReceived > 0 && CheckBox_LOGEN_->isChecked())
            dataLog_->WriteAtGoodCycle(shown_.monitor);
    } else if (cycleOfRun_ && !runUnit->LastSilent()) {
        const MonitorImage runImage = runUnit->images.Take().monitor;
        if (graph_ && runUnit->LastGood())
            graph_->AddGraphPoints(runImage);
        if (link_->BytesReceived > 0 && CheckBox_LOGEN_->isChecked())
            dataLog_->WriteAtGoodCycle(runImage);
    }
    // The next cycle is prepared in this order: stale mark, flag, the site's per-unit start, then
    // the link's cycle, which reads pollOptions_.
    staleMark_->OnCycleStart();
    cycleOfRun_ = true;
    if (site_)
        site_->StartCycle(pollOptions_, std::chrono::steady_clock::now());
    link_->StartCycle();
}

// --- several units on the line ---------------------------------------------------------------

void TForm1::PrepareSite(const std::vector<int>& addresses) {
    const int tab = PageControl_MAIN_->indexOf(objectPage_);
    // The link is closed here: its poll may change.
    if (addresses.size() < 2) {
        poll_->Use(*sequence_);
        site_.reset();
        if (tab >= 0)
            PageControl_MAIN_->removeTab(tab);
        return;
    }
    // Every unit reports through the one reporter. siteShown_ is passed in as the unit to show and
    // then read back from the SiteRun.
    site_ = std::make_unique<SiteRun>(
        addresses, [this](int) -> LinkReporter& { return *reporter_; }, siteShown_);
    site_->SetJoin(bankJoin_);
    poll_->Use(site_->poll());
    siteShown_ = site_->shown();
    form4_->ChooseUnit(siteShown_);
    if (tab < 0)
        PageControl_MAIN_->insertTab(1, objectPage_, QStringLiteral("Объект"));
    ShowObjectPage();
}

// Called only where site_ is set.
void TForm1::ShowObjectPage() {
    objectPage_->Show(SiteTableHeader(), site_->Rows(LocaleDecimalSeparator()),
                      site_->addresses(), site_->shown());
}

void TForm1::SetBankJoin(BankJoin join) {
    // The join is kept even without a SiteRun; PrepareSite applies it to the next one.
    bankJoin_ = join;
    objectPage_->SetJoin(join);
    if (!site_)
        return;
    site_->SetJoin(join);
    ShowObjectPage();
}

void TForm1::TakeShownImages(const std::optional<RegisterImages::Snapshot>& images) {
    // An empty result leaves images_ as they are.
    if (images)
        images_.Edit([&](RegisterImages::Snapshot& s) { s = *images; });
}

void TForm1::ShowSiteUnit(int address) {
    // The choice is kept without a run too, so the next PrepareSite starts on this unit.
    siteShown_ = address;
    form4_->ChooseUnit(address);
    pollOptions_.address = address;
    if (!site_)
        return;
    const std::optional<RegisterImages::Snapshot> images = site_->Choose(address);
    if (!images)
        return;
    // The pages show the chosen unit's last images at once; its values are
    // news only with its next good cycle.
    TakeShownImages(images);
    // false: the old images add no graph point, as the comment above says.
    RefreshDisplays(false);
    ShowObjectPage();
}

void TForm1::Action_REPORT_Click() {
    ReportHead head;
    head.made = clock_();
    head.address = pollOptions_.address;
    head.port = form4_->PortName();
    head.baudIndex = form4_->BaudIndex();
    head.version = VersionText();
    head.separator = LocaleDecimalSeparator();
    SaveReportAs(dialogs_, QCoreApplication::applicationDirPath(), report_.Source(), head);
}

// `good` gates the graph only; every page is refreshed from the same snapshot taken here.
void TForm1::RefreshDisplays(bool good) {
    shown_ = images_.Take();
    ShowInfoBase();
    ShowInfoCell();
    ShowInfoAlarm();
    ShowInfoCharge();
    ShowMainIndicators();
    if (graph_ && good)  // a point only from the unit's values of this moment
        graph_->AddGraphPoints(shown_.monitor);
    // The settings grids and the journal are refreshed only while their blocks are being read.
    if (CheckBox_READSETTINGS_->isChecked()) {
        ShowSetRs();
        ShowSetAlarm();
        ShowSetCharge();
    }
    if (CheckBox_READLOG_->isChecked())
        ShowLog();
}

// --- fills ---------------------------------------------------------------------------------------

void TForm1::RefillForValueMode() {
    // Unlike RefreshDisplays, every value grid except the journal is refilled, whatever the read
    // boxes say, and no graph point is added.
    shown_ = images_.Take();
    ShowInfoBase();
    ShowInfoCell();
    ShowInfoAlarm();
    ShowInfoCharge();
    ShowSetRs();
    ShowSetAlarm();
    ShowSetCharge();
}

void TForm1::ShowInfoBase() {
    const auto rows = InfoBaseValues(shown_.monitor, options_.values, LocaleDecimalSeparator());
    StringGrid::Update update(*StringGrid_INFOBASE_);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
        // Column 3 takes the unit and column 2 the value; row r takes entry r - 1.
        update.Set(3, r, rows[static_cast<std::size_t>(r - 1)].unit);
        update.Set(2, r, rows[static_cast<std::size_t>(r - 1)].value);
    }
}

void TForm1::ShowInfoCell() {
    const CellTable table =
        InfoCellValues(shown_.monitor, options_.values, LocaleDecimalSeparator());
    SetCellChartPage(table.cells, UpDown_INFOCELLPT_->value(), UpDown_INFOCELLPAGE_->value());
    // Each cell gets one row below the header: 16 cells give 17 rows. With no cells one empty row
    // stays.
    StringGrid_INFOCELL_->SetRowCount(table.cells >= 1 ? table.cells + 1 : 2);
    {
        StringGrid::Update update(*StringGrid_INFOCELL_);
        // Every row is cleared first, so text from a larger earlier table does not remain; then 17
        // columns are filled per cell.
        for (int r = 1; r < StringGrid_INFOCELL_->RowCount(); ++r)
            for (int c = 0; c < StringGrid_INFOCELL_->ColCount(); ++c)
                update.Set(c, r, QString());
        for (int r = 1; r <= table.cells; ++r)
            for (int c = 0; c < 17; ++c)
                update.Set(c, r, table.rows[static_cast<std::size_t>(r - 1)][c]);
    }
    // Cell numbers from 1 are the keys of both bar series.
    QVector<double> keys, volts, temps;
    for (int k = 1; k <= table.cells; ++k) {
        keys << k;
        volts << table.voltages[static_cast<std::size_t>(k - 1)];
        temps << table.temperatures[static_cast<std::size_t>(k - 1)];
    }
    Series_TEMPC_->setData(keys, temps, true);
    Series_VOLTC_->setData(keys, volts, true);
    Chart_INFOCELL_->replot();
}

void TForm1::SetCellChartPage(int cells, int perScreen, int page) {
    const CellChartPage p = ComputeCellChartPage(cells, perScreen, page);
    // Blocking the signals keeps the setRange and setValue calls below from running
    // UpDown_INFOCELLChanged again.
    const QSignalBlocker a(UpDown_INFOCELLPT_);
    const QSignalBlocker b(UpDown_INFOCELLPAGE_);
    UpDown_INFOCELLPT_->setRange(p.perScreenMin, p.perScreenMax);
    UpDown_INFOCELLPT_->setValue(p.perScreen);
    UpDown_INFOCELLPAGE_->setRange(0, p.pageMax);
    UpDown_INFOCELLPAGE_->setValue(p.page);
    Chart_INFOCELL_->yAxis->setRange(p.axisMin, p.axisMax);
    // Every cell gets its number while the labels have room (14 pixels each).
    if (auto ticker =
            qSharedPointerDynamicCast<QCPAxisTickerFixed>(Chart_INFOCELL_->yAxis->ticker())) {
        const int height = Chart_INFOCELL_->axisRect()->height();
        const double span = p.axisMax - p.axisMin;
        // The step is at least one cell and wide enough to give each label 14 pixels: a span of 48
        // cells on 336 pixels gives 2, and a span of 20 on 400 gives 1.
        ticker->setTickStep(height > 0 ? std::max(1.0, std::ceil(span * 14.0 / height)) : 1.0);
    }
    Chart_INFOCELL_->replot();
}

void TForm1::UpDown_INFOCELLChanged() {
    // The count is capped at reg::kMaxCells; with no cells the chart is left as it is.
    const int cells = std::min<int>(shown_.monitor[reg::Design_Cell_Number], reg::kMaxCells);
    if (cells != 0)
        SetCellChartPage(cells, UpDown_INFOCELLPT_->value(), UpDown_INFOCELLPAGE_->value());
}

void TForm1::CheckBox_INFOCELL3D_Click() {
    // The 3-D view gives each bar a shaded second face.
    const int depth = CheckBox_INFOCELL3D_->isChecked() ? 5 : 0;
    for (QCPBars* bars : {Series_VOLTC_, Series_TEMPC_})
        static_cast<CellBars*>(bars)->setDepth(depth);
    Chart_INFOCELL_->replot();
}

void TForm1::ShowInfoAlarm() {
    const auto rows = InfoAlarmValues(shown_.monitor);
    StringGrid::Update update(*StringGrid_INFOALARM_);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
        update.Set(2, r, rows[static_cast<std::size_t>(r - 1)].first);
        update.Set(3, r, rows[static_cast<std::size_t>(r - 1)].second);
    }
}

void TForm1::ShowInfoCharge() {
    const auto rows = InfoChargeValues(shown_.monitor);
    StringGrid::Update update(*StringGrid_INFOCHARGE_);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
        update.Set(2, r, rows[static_cast<std::size_t>(r - 1)].first);
        update.Set(3, r, rows[static_cast<std::size_t>(r - 1)].second);
    }
}

void TForm1::ShowMainIndicators() {
    const MainIndicators i = BuildMainIndicators(shown_.monitor, LocaleDecimalSeparator());
    LabeledEdit_VOLTDCU_->setText(i.packVoltage);
    LabeledEdit_CURRDCI_->setText(i.packCurrent);
    LabeledEdit_CURRAVG_->setText(i.averageCurrent);
    LabeledEdit_POWER_->setText(i.power);
    LabeledEdit_POWERAVG_->setText(i.averagePower);
    LabeledEdit_VOLTCAVG_->setText(i.cellVoltageAverage);
    LabeledEdit_VOLTCMAX_->setText(i.cellVoltageMax);
    LabeledEdit_VOLTCMIN_->setText(i.cellVoltageMin);
    LabeledEdit_TEMPAVG_->setText(i.temperatureAverage);
    LabeledEdit_TEMPMAX_->setText(i.temperatureMax);
    LabeledEdit_TEMPMIN_->setText(i.temperatureMin);
    LabeledEdit_TEMPAMB_->setText(i.temperatureAmbient);
    // A missing cell number leaves the text that the edit showed before.
    if (i.voltageMaxCell)
        LabeledEdit_VOLTCMAXCELL_->setText(*i.voltageMaxCell);
    if (i.voltageMinCell)
        LabeledEdit_VOLTCMINCELL_->setText(*i.voltageMinCell);
    if (i.temperatureMaxCell)
        LabeledEdit_TEMPMAXCELL_->setText(*i.temperatureMaxCell);
    if (i.temperatureMinCell)
        LabeledEdit_TEMPMINCELL_->setText(*i.temperatureMinCell);
    LabeledEdit_BALANCECELLNMB_->setText(i.balancingCells);
    LabeledEdit_CELLNUMBER_->setText(i.cellNumber);
    LabeledEdit_CAPACITY_->setText(i.capacity);
    LabeledEdit_SOCPERCENT_->setText(i.chargePercent);
    LabeledEdit_SOCAH_->setText(i.chargeAh);
    LabeledEdit_TIMETOEMPTY_->setText(i.timeToEmpty);
    LabeledEdit_AVGTIMETOEMPTY_->setText(i.averageTimeToEmpty);
    // The bar's color is set both as a style sheet and as the property "barColor".
    ProgressBar_SOC_->setStyleSheet(
        QStringLiteral("QProgressBar::chunk { background: %1; }").arg(Rgb(i.socColor).name()));
    ProgressBar_SOC_->setProperty("barColor", Rgb(i.socColor));
    // The position is clamped to the bar's 0 to 100 range.
    ProgressBar_SOC_->setValue(std::clamp(i.socPosition, 0, 100));
    for (std::size_t k = 0; k < BatteryLamps.size(); ++k)
        BatteryLamps[k]->setColor(i.batteryLamps[k] ? kRed : kLime);
    for (std::size_t b = 0; b < SafetyLamps.size(); ++b)
        SafetyLamps[b]->setColor(i.safetyLamps[b] ? kRed : kLime);
    // The password button shows the unit's login state: checked and "Выйти" while logged in.
    SpeedButton_PASSWORD_->setText(i.loggedIn ? QStringLiteral("Выйти") : QStringLiteral("Войти"));
    SpeedButton_PASSWORD_->setChecked(i.loggedIn);
}

void TForm1::ShowSetRs() {
    const auto rows = SetRsValues(shown_.rs);
    StringGrid::Update update(*StringGrid_SETRS_);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
        update.Set(2, r, rows[static_cast<std::size_t>(r - 1)].value);
        // The decoding column is written only for rows that have a decoding; the others keep their
        // text.
        if (rows[static_cast<std::size_t>(r - 1)].decoding)
            update.Set(3, r, *rows[static_cast<std::size_t>(r - 1)].decoding);
    }
}

void TForm1::ShowSetAlarm() {
    const auto rows = SetAlarmValues(shown_.alarm, options_.values, LocaleDecimalSeparator());
    StringGrid::Update update(*StringGrid_SETALARM_);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
        update.Set(3, r, rows[static_cast<std::size_t>(r - 1)].unit);
        update.Set(2, r, rows[static_cast<std::size_t>(r - 1)].value);
    }
}

void TForm1::ShowSetCharge() {
    const auto rows = SetChargeValues(shown_.charge, options_.values, LocaleDecimalSeparator());
    StringGrid::Update update(*StringGrid_SETCHARGE_);
    for (int r = 1; r <= static_cast<int>(rows.size()); ++r) {
        update.Set(3, r, rows[static_cast<std::size_t>(r - 1)].unit);
        update.Set(2, r, rows[static_cast<std::size_t>(r - 1)].value);
    }
}

void TForm1::ShowLog() {
    const auto rows = JournalRows(shown_.journal);
    if (!rows)
        return;  // no empty record: the grid keeps what it shows
    // The grid gets one row per journal record below the header, and each row gets four columns.
    StringGrid_LOG_->SetRowCount(static_cast<int>(rows->size()) + 1);
    StringGrid::Update update(*StringGrid_LOG_);
    for (int r = 1; r <= static_cast<int>(rows->size()); ++r)
        for (int c = 0; c < 4; ++c)
            update.Set(c, r, (*rows)[static_cast<std::size_t>(r - 1)][c]);
}

}  // namespace kelvra
