#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>
#include <vector>

#include "app/GuiLinkEvents.h"
#include "bank/Bank.h"
#include "bootloader/FirmwarePage.h"
#include "traffic/TrafficPage.h"
#include "display/DisplayOptions.h"
#include "display/StaleMark.h"
#include "display/Tables.h"
#include "graph/TrendGraph.h"
#include "files/DataLogPanel.h"
#include "files/TableFilesPanel.h"
#include "link/PollSequence.h"
#include "link/PortBusy.h"
#include "link/SerialLink.h"
#include "link/Transactions.h"
#include "report/ReportSource.h"
#include "site/SitePoll.h"
#include "site/SiteRun.h"
#include "ui/UserDialogs.h"
#include "ui/WallClock.h"

class QCheckBox;
class QCustomPlot;
class QCPBars;
class QCPGraph;
class QGroupBox;
class QLabel;
class QLineEdit;
class QComboBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimer;
class QPlainTextEdit;
class QAction;

namespace kelvra {

class ConfigPanel;
class LabeledEdit;
class Lamp;
class ObjectPage;
class StringGrid;
class TForm2;
class TForm3;
class TForm4;

// The main window. It owns the controls, the register images and the link of
// a monitoring run, and wires each control to its handler. The displays are
// filled from the core table builders; no protocol logic lives here.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // `diagnostic` is the build's DiagnosticMode; tests build either variant.
    explicit TForm1(UserDialogs& dialogs, PortFactory ports = MakeSystemSerialPort,
                    LinkTimings timings = {}, bool diagnostic = kDiagnosticMode,
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // The three dialogs, created after the main window as at start-up. The
    // blocking transactions exist from here on: they read the connection
    // dialog's controls at the moment of use.
    void SetDialogs(TForm2* form2, TForm3* form3, TForm4* form4);
    // Before SetDialogs: the waits of the blocking transactions (tests make
    // them short) and the wall clock (tests fix it).
    void SetTransactionTimings(const TransactionTimings& timings) { transactionTimings_ = timings; }
    void SetWallClock(WallClock clock) { clock_ = std::move(clock); }
    StaleMark& staleMark() { return *staleMark_; }

    // --- start-up and layout
    void FormCreate();
    void SetupGrids();
    void ResetLinkCounters();

    // --- monitoring run
    void SetControlsEnabled(bool enabled);
    // The data log of the next run, chosen beforehand (the command line's
    // --log): ticks "Вести лог?", and that run logs to `path` without the
    // file dialog. Later runs ask as usual.
    void PresetDataLog(const QString& path);
    // Runs started from the command line (a battery-room display started at
    // boot, perhaps before its converter is up) keep trying a port that will
    // not open, as a port lost during the run; a run started by hand says
    // the port would not open and stops.
    void KeepTryingClosedPort(bool keep) { keepTryingClosedPort_ = keep; }
    // --- fills
    void ShowInfoBase();
    void ShowInfoCell();
    void SetCellChartPage(int cells, int perScreen, int page);
    void ShowInfoAlarm();
    void ShowInfoCharge();
    void ShowMainIndicators();
    void ShowSetRs();
    void ShowSetAlarm();
    void ShowSetCharge();
    void ShowLog();
    void RefillForValueMode();
    // The tick's refresh of every display from the images, in the tick's
    // order; the graph gets points only from a good cycle.
    void RefreshDisplays(bool good = true);

    RegisterImages& images() { return images_; }
    SerialLink& link() { return *link_; }
    DisplayOptions& options() { return options_; }
    PollOptions& pollOptions() { return pollOptions_; }
    LinkCounters& counters() { return counters_; }
    Transactions& transactions() { return *transactions_; }
    PortBusy& portBusy() { return portBusy_; }
    UserDialogs& dialogs() { return dialogs_; }
    ConfigPanel& config() { return *config_; }  // from SetDialogs on
    TrendGraph& graph() { return *graph_; }  // from SetDialogs on
    const QString& dataLogFileName() const { return DataLogFileName; }
    TableFilesPanel& tableFiles() { return *tableFiles_; }
    DataLogPanel& dataLog() { return *dataLog_; }
    // The update page's commands, from SetDialogs on.
    FirmwarePage& firmware() { return *firmware_; }
    TrafficPage& traffic() { return *traffic_; }
    // The page "Объект", a tab while the connection names several units.
    ObjectPage& objectPage() { return *objectPage_; }
    // How the page's bank joins the units (parallel strings at first); kept
    // between runs, chosen on the page.
    BankJoin bankJoin() const { return bankJoin_; }
    void SetBankJoin(BankJoin join);

    // Components, by their names.
    QPushButton* SpeedButton_CONNECT_;
    QCheckBox* CheckBox_LOGEN_;
    QCheckBox* CheckBox_READSETTINGS_;
    QCheckBox* CheckBox_READLOG_;
    QGroupBox* GroupBox_PASSWORD_;
    QPushButton* SpeedButton_PASSWORD_;
    QPushButton* BitBtn_PASSWORDNEW_;
    QTabWidget* PageControl_MAIN_;
    QTabWidget* PageControl_INFO_;
    QTabWidget* PageControl_SET_;
    QLabel* StatusPanels[3];
    QTimer* Timer_POLLING_;
    QTimer* Timer_INDICATE_;
    QTimer* Timer_POLLINGTEST_;
    QAction* N2;
    QAction* N4;
    QAction* N6;
    QAction* Action_REPORT_;  // "Файл → Отчёт…", enabled by the first good cycle

    // Main page.
    LabeledEdit *LabeledEdit_CAPACITY_, *LabeledEdit_CELLNUMBER_, *LabeledEdit_VOLTDCU_,
        *LabeledEdit_CURRDCI_, *LabeledEdit_CURRAVG_, *LabeledEdit_POWER_, *LabeledEdit_POWERAVG_,
        *LabeledEdit_VOLTCAVG_, *LabeledEdit_VOLTCMAX_, *LabeledEdit_VOLTCMIN_,
        *LabeledEdit_VOLTCMAXCELL_, *LabeledEdit_VOLTCMINCELL_, *LabeledEdit_TEMPAVG_,
        *LabeledEdit_TEMPMAX_, *LabeledEdit_TEMPMIN_, *LabeledEdit_TEMPMAXCELL_,
        *LabeledEdit_TEMPMINCELL_, *LabeledEdit_TEMPAMB_, *LabeledEdit_BALANCECELLNMB_,
        *LabeledEdit_SOCAH_, *LabeledEdit_SOCPERCENT_, *LabeledEdit_TIMETOEMPTY_,
        *LabeledEdit_AVGTIMETOEMPTY_;
    QProgressBar* ProgressBar_SOC_;
    std::array<Lamp*, 9> BatteryLamps{};
    std::array<Lamp*, 20> SafetyLamps{};

    // Grids and their buttons.
    StringGrid *StringGrid_INFOBASE_, *StringGrid_INFOCELL_, *StringGrid_INFOALARM_,
        *StringGrid_INFOCHARGE_, *StringGrid_SETRS_, *StringGrid_SETALARM_, *StringGrid_SETCHARGE_,
        *StringGrid_LOG_;
    QPushButton *BitBtn_SAVEINFOBASE_, *BitBtn_LOADINFOBASE_, *BitBtn_WRITEINFOBASE_,
        *BitBtn_SAVEINFOCELL_, *BitBtn_LOADINFOCELL_, *BitBtn_SAVESETRS_, *BitBtn_LOADSETRS_,
        *BitBtn_WRITESETRS_, *BitBtn_SAVESETALARM_, *BitBtn_LOADSETALARM_, *BitBtn_WRITESETALARM_,
        *BitBtn_SAVESETCHARGE_, *BitBtn_LOADSETCHARGE_, *BitBtn_WRITESETCHARGE_, *BitBtn_SAVELOG_,
        *BitBtn_LOADLOG_, *BitBtn_CLEARLOG_;

    // Cells page.
    QCustomPlot* Chart_INFOCELL_;
    QCPBars* Series_VOLTC_;
    QCPBars* Series_TEMPC_;
    QSpinBox* UpDown_INFOCELLPT_;
    QSpinBox* UpDown_INFOCELLPAGE_;
    QCheckBox* CheckBox_INFOCELL3D_;

    // Calibration and clock pages.
    QPushButton *BitBtn_CALIBERCURRNULL_, *BitBtn_CALIBERCURR_, *BitBtn_SETSOC_, *BitBtn_SETFCC_,
        *BitBtn_SETMODE_, *BitBtn_SETCYCLE_, *BitBtn_TIMEREAD_, *BitBtn_TIMEWIN_,
        *BitBtn_TIMEWRITE_;
    QLineEdit *Edit_CALIBERCURR_, *Edit_SETCYCLE_;
    LabeledEdit *LabeledEdit_SETSOC_, *LabeledEdit_SETFCC_, *LabeledEdit_HOUR_,
        *LabeledEdit_MINUTE_, *LabeledEdit_SECOND_, *LabeledEdit_YEAR_;
    QComboBox *ComboBox_DAY_, *ComboBox_MONTH_;
    QCheckBox *CheckBox_SETMODE_CAPACITY_, *CheckBox_SETMODE_ORDER_, *CheckBox_SETMODE_BALANCE_,
        *CheckBox_SETMODE_BUZZER_;

    // Graph page.
    QCustomPlot* Chart_GRAPH_;
    std::array<QCPGraph*, 20> GraphSeries{};
    QSpinBox* UpDown_GRAPHBOTMAX_;
    QSpinBox* UpDown_GRAPHBOTMIN_;
    QPushButton *BitBtn_GRAPHADD_, *BitBtn_GRAPHSAVE_, *BitBtn_GRAPHCLEAR_;
    QLabel* Label_GRAPHHISTORY_;     // "Просмотр истории"
    QPushButton* BitBtn_GRAPHLIVE_;  // "К текущим"

    // Firmware page.
    QPushButton *BitBtn_BOOTLOADERAUTO_, *BitBtn_BOOTLOADERAUTOBOOT_, *BitBtn_BOOTLOADER30_,
        *BitBtn_BOOTLOADER21_, *BitBtn_BOOTLOADER03_, *BitBtn_BOOTLOADER20_, *BitBtn_BOOTLOADER31_;
    QProgressBar* ProgressBar_BOOTLOADER_;
    QGroupBox *GroupBox_BOOTLOADERREAD_, *GroupBox_BOOTLOADERERASE_;
    QRadioButton *RadioButton_READVERSION_, *RadioButton_READBOOTREG_, *RadioButton1, *RadioButton2;
    QLineEdit *Edit_READREGADDRESS_, *Edit_READREGNUMBER_, *Edit3, *Edit4, *Edit_ReqCode;
    QPlainTextEdit* Memo2;

    // Link-test page.
    QWidget* TabSheet2;
    QLabel *Label11, *Label12, *Label13, *Label15;
    QPlainTextEdit* Memo1;
    QPushButton* Button2;

protected:
    // Closing while the update page is at work asks first; stopping it then
    // waits for its current exchange.
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void SpeedButton_CONNECT_Click();
    void Timer_POLLING_Timer();
    void N2Click();
    void N4Click();
    void N6Click();
    void Button2Click();
    void Action_REPORT_Click();
    void UpDown_INFOCELLChanged();
    void CheckBox_INFOCELL3D_Click();
    // Makes the unit at `address` of the line the one the other pages show.
    void ShowSiteUnit(int address);

private:
    void BuildTop(QWidget* parent);
    QWidget* BuildMainPage();
    QWidget* BuildInfoPage();
    QWidget* BuildSetPage();
    QWidget* BuildLogPage();
    QWidget* BuildGraphPage();
    QWidget* BuildBootloaderPage();
    QWidget* BuildLinkTestPage();
    void BuildMenuAndStatus();
    void WireLinkEvents();
    void ApplyDiagnosticMode(bool diagnostic);
    void WireConfigPanel();
    void WireTrendGraph();
    void WireFirmwarePage();
    // Before a run: the units the connection names. Several make the link
    // poll them all in turn and bring the page "Объект"; one keeps the one
    // unit's poll and no such page.
    void PrepareSite(const std::vector<int>& addresses);
    // The page "Объект" with the units' rows and the bank as they stand.
    void ShowObjectPage();
    // The shown unit's images into the window's.
    void TakeShownImages(const std::optional<RegisterImages::Snapshot>& images);

    UserDialogs& dialogs_;
    bool diagnostic_;
    DisplayOptions options_;
    RegisterImages images_;
    PollOptions pollOptions_;
    LinkCounters counters_;
    GuiLinkEvents events_;
    std::unique_ptr<LinkReporter> reporter_;
    std::unique_ptr<PollSequence> sequence_;
    std::unique_ptr<SwitchedPoll> poll_;  // the sequence, or the round of several units
    std::unique_ptr<SerialLink> link_;
    std::unique_ptr<SiteRun> site_;  // while several units are named
    ObjectPage* objectPage_ = nullptr;
    int siteShown_ = 0;  // the unit the other pages show, kept between runs
    BankJoin bankJoin_ = BankJoin::Parallel;
    PortFactory ports_;
    TransactionTimings transactionTimings_;
    std::unique_ptr<Transactions> transactions_;  // from SetDialogs on
    std::unique_ptr<ConfigPanel> config_;         // from SetDialogs on
    std::unique_ptr<TrendGraph> graph_;           // from SetDialogs on
    PortBusy portBusy_;
    std::unique_ptr<FirmwarePage> firmware_;       // from SetDialogs on
    WallClock clock_ = SystemWallClock();
    RegisterImages::Snapshot shown_;  // the images as the last refill read them
    QString DataLogFileName;
    QString presetDataLog_;  // the next run's data log, chosen beforehand
    bool keepTryingClosedPort_ = false;
    TForm2* form2_ = nullptr;
    TForm3* form3_ = nullptr;
    TForm4* form4_ = nullptr;
    std::unique_ptr<TableFilesPanel> tableFiles_;
    std::unique_ptr<DataLogPanel> dataLog_;
    std::unique_ptr<StaleMark> staleMark_;  // the age of old values on screen
    bool cycleOfRun_ = false;               // the run's tick has started a cycle
    TrafficPage* traffic_ = nullptr;        // the page "Обмен"
    ReportRecorder report_;                 // what "Отчёт…" is made of
};

}  // namespace kelvra
