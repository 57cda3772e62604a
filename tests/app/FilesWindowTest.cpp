// The window's table-file buttons and the data log of a monitoring run, with
// the real window offscreen against the simulated unit on a pseudo-terminal.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "display/Widgets.h"
#include "files/Csv.h"
#include "files/DataLogLines.h"
#include "graph/TForm2.h"
#include "registers/MonitorMap.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// Drives the real window offscreen through its buttons and checks two kinds of file: the CSV data
// log of a monitoring run against a frozen simulated unit, and the table files that each grid's
// save and load buttons write and read. The FilesWindow fixture installs a fake wall clock, builds
// the forms, starts the unit on a pseudo-terminal and selects that port on the connection form.
// Tests then queue file names in the dialogs recorder before clicking, and read back message boxes
// and grid texts. Log lines are decoded from Windows-1251, split on CRLF and compared with
// LogHeaderLine and LogRowLine built from the unit's monitor image.
const QDateTime kStart(QDate(2019, 12, 11), QTime(9, 41, 7));

// The same format is given to the window's data log in SetUp and to LogRowLine for the expected
// rows, so both sides print dates, times and numbers alike; the time format matches the
// "dd.MM.yyyy H:mm:ss" pattern the tests parse with.
LogTextFormat Russian() {
    return LogTextFormat{QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("dd.MM.yyyy"),
                         QStringLiteral("H:mm:ss"), QLatin1Char(',')};
}

using testing::WaitFor;

// Uses form1, form3, form4 and the dialogs recorder from testing::WindowForms. The recorder
// answers file dialogs from its files and saveFiles queues and records boxes and choices, so each
// click must be preceded by the answer it will consume.
class FilesWindow : public ::testing::Test, protected testing::WindowForms {
protected:
    void SetUp() override {
        // Every reading of the clock is one second later than the one before,
        // so each data line has a time of its own.
        form1.SetWallClock([this] { return kStart.addSecs(ticks_++); });
        // The window is built only after the fake clock is in place.
        Create();
        // Set after Create so the log formats its rows with the Russian format that the expected
        // rows use.
        form1.dataLog().SetTextFormat(Russian());
        // A failed start is fatal here, so no test body runs against a missing unit.
        transport = testing::StartFrozenUnit();
        ASSERT_TRUE(transport);
        // The connection form opens the pseudo-terminal's slave end, the side the simulated unit
        // is not holding.
        form4.SelectPort(QString::fromStdString(transport->slavePath()));
        form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
    }
    void TearDown() override {
        // The link is closed before the transport stops, so the window is no longer polling when
        // the unit goes away.
        form1.link().CloseLink();
        transport->Stop();
    }
    template <typename F>
    void Unit(F&& f) {
        // The lambda runs against the simulated unit through testing::OnUnit; tests use this both
        // to read its state and to set faults.
        testing::OnUnit(*transport, std::forward<F>(f));
    }
    MonitorImage UnitMonitor() {
        // Starts zeroed and is filled by copying the unit's monitor image out through the
        // by-reference capture.
        MonitorImage m{};
        Unit([&](sim::SimulatedUnit& u) { m = u.monitor(); });
        return m;
    }
    // Turns logging on, then clicks connect; the click asks for a log file, which is why the path
    // is queued before it.
    void StartLoggedRun() {
        form1.CheckBox_LOGEN_->setChecked(true);
        dialogs.files.push_back(logPath);
        form1.SpeedButton_CONNECT_->click();
        // A run that did not open the link ends the test here.
        ASSERT_TRUE(form1.link().IsOpen());
    }
    void StopRun() {
        // Clicks only while the button is checked, so calling this after a run has already stopped
        // does not start another.
        if (form1.SpeedButton_CONNECT_->isChecked())
            form1.SpeedButton_CONNECT_->click();
    }
    QByteArray LogBytes() {
        QFile f(logPath);
        // A missing or unopenable file gives empty bytes, so waits that start before the file
        // exists simply see no lines yet.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList LogLines() {
        // SkipEmptyParts drops the empty text after the final CRLF; a line still being written may
        // show up as a partial last entry.
        return DecodeWindows1251(LogBytes()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    void SetValueMode(int item) {
        // Item 0 is the Raw mode and item 1 the Converted mode, as the tests use them; the choice
        // takes effect only when OK is clicked.
        form3.RadioGroup_VIEWVALUE_->setItemIndex(item);
        form3.Button_FORM3OK_->click();
    }
    void SetLogErrors(bool on) {
        // Like the value mode, the option is applied by clicking OK on the options form.
        form3.CheckBox_LOGSAVEERROR_->setChecked(on);
        form3.Button_FORM3OK_->click();
    }
    // The data lines' times must follow each other evenly (the test clock
    // moves on by a second at every reading, and every good tick reads it the
    // same number of times: the graph and the log): a line missing from the
    // file leaves a gap twice as long.
    void ExpectNoRowMissing(const QStringList& rows) {
        // Parses the first ';'-separated field of a row with the same pattern as the Russian
        // format's date and time.
        auto timeOf = [&](int i) {
            return QDateTime::fromString(rows[i].section(';', 0, 0),
                                         QStringLiteral("dd.MM.yyyy H:mm:ss"));
        };
        // Header-only or single-row logs have no gap to measure.
        if (rows.size() < 2)
            return;
        // The step comes from the first pair, e.g. rows at 9:41:09 and 9:41:11 give 2; if a row
        // were lost, the next gap would be 4 and the loop below reports it.
        const qint64 step = timeOf(0).secsTo(timeOf(1));
        EXPECT_GT(step, 0);
        for (int i = 1; i < rows.size(); ++i)
            EXPECT_EQ(timeOf(i - 1).secsTo(timeOf(i)), step)
                << "between line " << i - 1 << " and " << i;
    }

    // Seconds added to kStart at each clock reading; the post-increment makes the first reading
    // kStart itself, then kStart+1 s, and so on.
    int ticks_ = 0;
    std::unique_ptr<sim::SimTransport> transport;
    // The temporary directory is removed with the fixture; logPath is declared after it, so dir
    // already exists when the path is built.
    QTemporaryDir dir;
    QString logPath = dir.filePath(QStringLiteral("run_log.csv"));
};

// The unit's clock runs even when frozen: compare everything but its field.
QStringList WithoutClock(QStringList fields) {
    // The size check leaves short lists, such as error lines, unchanged instead of indexing past
    // their end.
    if (fields.size() > 35)
        fields[35] = QStringLiteral("<clock>");
    return fields;
}

TEST_F(FilesWindow, DemoRunLogsTheHeaderFirstThenRowsInTheValueModeOfTheirTime) {
    StartLoggedRun();
    // Waits for the header and at least two Converted rows.
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= 3; }));
    SetValueMode(0);  // Raw from here on
    // Every line from this index on was written after the switch to Raw or during it.
    const int convertedLines = static_cast<int>(LogLines().size());
    // At least two rows after the switch, so some are certainly Raw.
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= convertedLines + 2; }));
    StopRun();

    // Read after stopping; the unit is frozen, so apart from its clock the image equals what each
    // logged row was built from.
    const MonitorImage unit = UnitMonitor();
    ASSERT_EQ(unit[reg::Design_Cell_Number], 16);
    const QStringList lines = LogLines();
    // The header, for 16 cells: 84 fields, each followed by ";".
    EXPECT_EQ(lines[0] + QStringLiteral("\r\n"), LogHeaderLine(unit));
    EXPECT_EQ(lines[0].count(QLatin1Char(';')), 84);
    EXPECT_TRUE(lines[0].endsWith(QLatin1Char(';')));
    for (int i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        const QStringList fields = lines[i].split(QLatin1Char(';'));
        // An error line in the middle would fail here, since it has no separators; the unit never
        // stops answering in this test.
        ASSERT_EQ(fields.size(), 85);  // 84 and the empty text after the last ";"
        const QDateTime time =
            QDateTime::fromString(fields[0], QStringLiteral("dd.MM.yyyy H:mm:ss"));
        ASSERT_TRUE(time.isValid()) << fields[0].toStdString();
        // The mode changed while line `convertedLines` was being polled: it
        // may be in either mode, those before are Converted, those after Raw.
        if (i == convertedLines)
            continue;
        const ValueMode mode = i < convertedLines ? ValueMode::Converted : ValueMode::Raw;
        // chopped(2) strips the expected row's CRLF so its last field is empty like the split file
        // line's.
        EXPECT_EQ(WithoutClock(fields),
                  WithoutClock(LogRowLine(unit, mode, time, Russian()).chopped(2).split(';')));
    }
    // The header is skipped; only data rows carry times to check.
    ExpectNoRowMissing(lines.mid(1));
    // An empty status label means the log never reported a write failure.
    EXPECT_TRUE(form1.dataLog().statusLabel()->text().isEmpty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FilesWindow, SilentFirstCycleStartsTheFileWithAnErrorLineAndNoHeaderFollows) {
    sim::Faults silent;
    // With silentEvery at 1 the unit gives no answer to any request.
    silent.silentEvery = 1;
    Unit([&](sim::SimulatedUnit& u) { u.SetFaults(silent); });
    StartLoggedRun();
    // The first line written is the no-answer line, before any header.
    ASSERT_TRUE(WaitFor([&] { return !LogLines().isEmpty(); }));
    // Clearing the faults lets later polls succeed and write data rows.
    Unit([](sim::SimulatedUnit& u) { u.SetFaults({}); });
    // Data rows end with ';' while error lines end with the error text, so this waits until a data
    // row follows the error lines.
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= 3 && LogLines().back().endsWith(';'); }));
    StopRun();
    const QStringList lines = LogLines();
    // A whole line of date, time and the no-answer text, with no separators.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d+:\\d\\d:\\d\\d "
                                                  "Нет ответа$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    // The header never appears, even once data rows start; each line is either an error line or a
    // data row with 84 separators.
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("Дата-Время")));
        EXPECT_TRUE(line.endsWith(QStringLiteral(" Нет ответа")) || line.count(';') == 84)
            << line.toStdString();
    }
}

TEST_F(FilesWindow, WithoutLogErrorsASilentUnitLeavesNoErrorLine) {
    // Error logging off, applied through the options form before the run starts.
    SetLogErrors(false);
    sim::Faults silent;
    silent.silentEvery = 1;
    Unit([&](sim::SimulatedUnit& u) { u.SetFaults(silent); });
    StartLoggedRun();
    ASSERT_TRUE(
        WaitFor([&] { return form1.StatusPanels[1]->text() == QStringLiteral("Нет ответа!"); }));
    // A second covers several poll periods, each of which could have written an error line.
    QTest::qWait(1000);
    StopRun();
    // Empty bytes cover both a file that was never created and one created empty.
    EXPECT_EQ(LogBytes(), QByteArray());
}

TEST_F(FilesWindow, FileUnwritableInTheMiddleOfARunLosesNoRow) {
    StartLoggedRun();
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= 2; }));
    // The file goes away and a directory stands in its place.
    const QByteArray before = LogBytes();
    ASSERT_TRUE(QFile::remove(logPath));
    // A directory at the same path makes every further attempt to open the file fail.
    ASSERT_TRUE(QDir().mkdir(logPath));
    QLabel* status = form1.dataLog().statusLabel();
    // Rows that cannot be written are held in the log's queue; three of them show the run goes on
    // polling.
    ASSERT_TRUE(WaitFor([&] { return form1.dataLog().log().queuedLines() >= 3; }));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Лог недоступен: ")))
        << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QStringLiteral("; строк в очереди: ")));
    // The poll's own texts go on in their panels and do not touch this one.
    EXPECT_EQ(form1.StatusPanels[1]->text(), QStringLiteral("Ответ принят корректно"));
    // The label must be shown unless the window itself is not visible.
    EXPECT_TRUE(status->isVisible() || !form1.isVisible());

    // The file is back with what it held.
    ASSERT_TRUE(QDir().rmdir(logPath));
    QFile restored(logPath);
    ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
    restored.write(before);
    restored.close();
    // An empty queue means every held row has been written.
    ASSERT_TRUE(WaitFor([&] { return form1.dataLog().log().queuedLines() == 0; }));
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Лог снова доступен: ")))
        << status->text().toStdString();
    const int after = static_cast<int>(LogLines().size());
    // At least one row written after the recovery, in the normal way.
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= after + 1; }));
    StopRun();

    const QStringList lines = LogLines();
    // The header is still first because the restored bytes included it.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Дата-Время;")));
    // The queued rows were written in order with none dropped, so the times stay evenly spaced.
    ExpectNoRowMissing(lines.mid(1));
    EXPECT_GE(lines.size(), 6);
}

TEST_F(FilesWindow, ALogThatCannotBeOpenedKeepsTheRunFromStartingAndThePreviousFileAlone) {
    StartLoggedRun();
    ASSERT_TRUE(WaitFor([&] { return LogLines().size() >= 2; }));
    StopRun();
    const QByteArray previous = LogBytes();

    // The "gone" folder does not exist, so the file cannot be created there.
    const QString unopenable = dir.filePath(QStringLiteral("gone/next_log.csv"));
    dialogs.files.push_back(unopenable);
    form1.SpeedButton_CONNECT_->click();
    // Exactly one error box, naming the path that failed.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Не удалось создать файл лога: ") +
                                                 unopenable))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
    EXPECT_FALSE(form1.SpeedButton_CONNECT_->isChecked());
    EXPECT_FALSE(form1.link().IsOpen());
    // Nothing was started: the button is released, the link closed and the poll timer idle.
    EXPECT_FALSE(form1.Timer_POLLING_->isActive());
    // The earlier log still holds exactly what that run wrote.
    EXPECT_EQ(LogBytes(), previous);
    // The logging checkbox stays usable after the failed start.
    EXPECT_TRUE(form1.CheckBox_LOGEN_->isEnabled());
}

// --- table files ---------------------------------------------------------------------------

using testing::Texts;

TEST_F(FilesWindow, EverySaveButtonWritesItsGridAndItsLoadButtonReadsItBack) {
    struct Pair {
        StringGrid* grid;
        QPushButton* save;
        QPushButton* load;
        const char* name;
        const char* filterStart;
    };
    // Each save names its file from one clock reading: kStart 2019-12-11 9:41:07 gives
    // "191211_09-41-07" for the first save, and each later save reads one second later.
    const Pair pairs[] = {
        {form1.StringGrid_LOG_, form1.BitBtn_SAVELOG_, form1.BitBtn_LOADLOG_,
         "191211_09-41-07_alarm_data.csv", "Журнал аварий (*_alarm_data.csv);;"},
        {form1.StringGrid_INFOBASE_, form1.BitBtn_SAVEINFOBASE_, form1.BitBtn_LOADINFOBASE_,
         "191211_09-41-08_info_data.csv", "Таблица состояния АБ (*_info_data.csv);;"},
        {form1.StringGrid_INFOCELL_, form1.BitBtn_SAVEINFOCELL_, form1.BitBtn_LOADINFOCELL_,
         "191211_09-41-09_info_cell.csv", "Таблица состояния элементов АБ (*_info_cell.csv);;"},
        {form1.StringGrid_SETRS_, form1.BitBtn_SAVESETRS_, form1.BitBtn_LOADSETRS_,
         "191211_09-41-10_connection_set.csv",
         "Таблица настроек соединения (*_connection_set.csv);;"},
        {form1.StringGrid_SETALARM_, form1.BitBtn_SAVESETALARM_, form1.BitBtn_LOADSETALARM_,
         "191211_09-41-11_alarm_set.csv", "Таблица настроек аварий (*_alarm_set.csv);;"},
        {form1.StringGrid_SETCHARGE_, form1.BitBtn_SAVESETCHARGE_, form1.BitBtn_LOADSETCHARGE_,
         "191211_09-41-12_charge_set.csv", "Таблица настроек заряда (*_charge_set.csv);;"},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        // At least three rows so the cells set below exist in every grid.
        p.grid->SetRowCount(std::max(p.grid->RowCount(), 3));
        // A comma in a value and embedded quotes test the file's quoting on the way out and back.
        p.grid->SetCell(2, 1, QStringLiteral("53,13"));
        p.grid->SetCell(3, 2, QStringLiteral("a \"b\""));
        const auto shown = Texts(p.grid);
        const QString path = dir.filePath(QString::fromUtf8(p.name));
        // The save dialog's answer is queued before the click that asks for it.
        dialogs.saveFiles.push_back(path);
        dialogs.choices.clear();
        p.save->click();
        ASSERT_EQ(dialogs.choices.size(), 1u);
        EXPECT_EQ(dialogs.choices[0].name, QString::fromUtf8(p.name));
        // The dialog is offered the clock-based name in the application's folder.
        EXPECT_EQ(dialogs.choices[0].folder, QCoreApplication::applicationDirPath());
        ASSERT_TRUE(QFile::exists(path));

        // Shrinking to one row means a good load has to rebuild every row.
        p.grid->SetRowCount(1);
        dialogs.files.push_back(path);
        dialogs.choices.clear();
        p.load->click();
        ASSERT_EQ(dialogs.choices.size(), 1u);
        EXPECT_TRUE(dialogs.choices[0].filter.startsWith(QString::fromUtf8(p.filterStart)));
        // Cells saved empty come back as a single space, so the expectation is adjusted the same
        // way.
        auto expected = shown;
        for (QStringList& row : expected)
            for (QString& cell : row)
                if (cell.isEmpty())
                    cell = QStringLiteral(" ");
        EXPECT_EQ(Texts(p.grid), expected);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FilesWindow, LoadRowCountAndFixedRowRulesAndAnUnreadableFile) {
    StringGrid* journal = form1.StringGrid_LOG_;
    const QString five = dir.filePath(QStringLiteral("five_alarm_data.csv"));
    QFile f(five);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Five comma-separated lines: the first becomes a fixed header row.
    f.write("1,a\r\n2,b\r\n3,c\r\n4,d\r\n5,e\r\n");
    f.close();
    dialogs.files.push_back(five);
    form1.BitBtn_LOADLOG_->click();
    EXPECT_EQ(journal->RowCount(), 5);
    EXPECT_EQ(journal->model_->fixedRows, 1);
    // Cell(1, 4) is column 1 of row 4, the fifth line's second field.
    EXPECT_EQ(journal->Cell(1, 4), QStringLiteral("e"));

    // (A settings grid takes only a table of its own rows: the journal here.)
    const QString one = dir.filePath(QStringLiteral("one_alarm_data.csv"));
    QFile g(one);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // A single line with no line end: it becomes the only row and is not fixed.
    g.write("1,19.12.11 - 9:5:3,238");
    g.close();
    dialogs.files.push_back(one);
    form1.BitBtn_LOADLOG_->click();
    EXPECT_EQ(journal->RowCount(), 1);
    EXPECT_EQ(journal->model_->fixedRows, 0) << "a single, normal row";

    // The settings grid's texts before the failed load, to show it is left as it was.
    const auto before = Texts(form1.StringGrid_SETCHARGE_);
    const QString folder = dir.filePath(QStringLiteral("folder_charge_set.csv"));
    // A directory with a table file's name cannot be opened as a file.
    ASSERT_TRUE(QDir().mkdir(folder));
    dialogs.files.push_back(folder);
    form1.BitBtn_LOADSETCHARGE_->click();
    EXPECT_EQ(Texts(form1.StringGrid_SETCHARGE_), before);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(
        dialogs.boxes[0].text.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(folder)));
    // The load shows one error box naming the path and does not change the grid.
    EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);
}

TEST_F(FilesWindow, ASettingsTableLoadsOnlyIntoItsOwnGridInTheValueModeItWasSavedIn) {
    // Queues the path for the save dialog, clicks the save button and returns the path for later
    // loads.
    auto save = [&](QPushButton* button, const char* name) {
        const QString path = dir.filePath(QString::fromUtf8(name));
        dialogs.saveFiles.push_back(path);
        button->click();
        EXPECT_TRUE(QFile::exists(path)) << name;
        return path;
    };
    // The grids show the (empty) images with their units, as after a poll.
    SetValueMode(0);
    SetValueMode(1);
    // Converted tables: alarm, charge and the base state table.
    const QString alarmConverted = save(form1.BitBtn_SAVESETALARM_, "c_alarm_set.csv");
    const QString chargeConverted = save(form1.BitBtn_SAVESETCHARGE_, "c_charge_set.csv");
    const QString base = save(form1.BitBtn_SAVEINFOBASE_, "c_info_data.csv");
    SetValueMode(0);
    // Raw tables: alarm and connection.
    const QString alarmRaw = save(form1.BitBtn_SAVESETALARM_, "r_alarm_set.csv");
    const QString rs = save(form1.BitBtn_SAVESETRS_, "r_connection_set.csv");
    // Cells table and journal, both saved in Converted mode.
    SetValueMode(1);
    const QString cells = save(form1.BitBtn_SAVEINFOCELL_, "c_info_cell.csv");
    const QString journal = save(form1.BitBtn_SAVELOG_, "c_alarm_data.csv");
    const QString junk = dir.filePath(QStringLiteral("junk_alarm_set.csv"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lines of different lengths that match no table kind.
    f.write("x,y\r\nz\r\n");
    f.close();
    // The alarm table with the Raw unit in one row: its units disagree.
    auto mixed = *ReadCsvFile(alarmConverted);
    mixed[1][3] = QStringLiteral("мВ");
    const QString mixedUnits = dir.filePath(QStringLiteral("mixed_alarm_set.csv"));
    ASSERT_TRUE(WriteCsvFile(mixedUnits, mixed));
    // ... and with its units left out: nothing tells its mode.
    for (std::size_t r = 1; r < mixed.size(); ++r)
        mixed[r][3] = QString();
    const QString noUnits = dir.filePath(QStringLiteral("blank_alarm_set.csv"));
    ASSERT_TRUE(WriteCsvFile(noUnits, mixed));
    // None of the saves above may have shown a box.
    ASSERT_TRUE(dialogs.boxes.empty());

    const QString savedRaw = QStringLiteral(
        "Таблица сохранена в режиме «Значения из регистров Modbus»; переключите режим значений "
        "и загрузите снова");
    const QString savedConverted = QStringLiteral(
        "Таблица сохранена в режиме «Приведенные ед. изм.»; переключите режим значений и "
        "загрузите снова");
    struct Case {
        const char* name;
        int valueMode;  // the options dialog's item
        StringGrid* grid;
        QPushButton* load;
        QString file;
        QString box;  // empty: the table loads
    };
    // An empty box means the load must succeed. The cases cover a table loaded in the wrong value
    // mode, a table of one kind loaded into another kind's grid, files of no known kind, and the
    // good loads, including the connection table in either mode and the junk file into the journal
    // grid.
    const Case cases[] = {
        {"raw_table_in_converted_mode", 1, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_,
         alarmRaw, savedRaw},
        {"converted_table_in_raw_mode", 0, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_,
         alarmConverted, savedConverted},
        {"converted_charge_in_raw_mode", 0, form1.StringGrid_SETCHARGE_,
         form1.BitBtn_LOADSETCHARGE_, chargeConverted, savedConverted},
        {"base_table_in_raw_mode", 0, form1.StringGrid_INFOBASE_, form1.BitBtn_LOADINFOBASE_, base,
         savedConverted},
        {"rs_table_into_alarm_grid", 1, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_, rs,
         QStringLiteral("Файл не является таблицей настроек аварий: это таблица настроек "
                        "соединения")},
        {"alarm_table_into_charge_grid", 1, form1.StringGrid_SETCHARGE_,
         form1.BitBtn_LOADSETCHARGE_, alarmConverted,
         QStringLiteral("Файл не является таблицей настроек заряда: это таблица настроек аварий")},
        {"alarm_table_into_rs_grid", 1, form1.StringGrid_SETRS_, form1.BitBtn_LOADSETRS_,
         alarmConverted,
         QStringLiteral(
             "Файл не является таблицей настроек соединения: это таблица настроек аварий")},
        {"alarm_table_into_base_grid", 1, form1.StringGrid_INFOBASE_, form1.BitBtn_LOADINFOBASE_,
         alarmConverted,
         QStringLiteral("Файл не является таблицей состояния АБ: это таблица настроек аварий")},
        // The cells table and the journal are known by their header row.
        {"alarm_table_into_cells_grid", 1, form1.StringGrid_INFOCELL_, form1.BitBtn_LOADINFOCELL_,
         alarmConverted,
         QStringLiteral(
             "Файл не является таблицей состояния элементов АБ: это таблица настроек аварий")},
        {"journal_into_cells_grid", 1, form1.StringGrid_INFOCELL_, form1.BitBtn_LOADINFOCELL_,
         journal,
         QStringLiteral("Файл не является таблицей состояния элементов АБ: это журнал аварий")},
        {"cells_table_into_journal_grid", 1, form1.StringGrid_LOG_, form1.BitBtn_LOADLOG_, cells,
         QStringLiteral("Файл не является журналом аварий: это таблица состояния элементов АБ")},
        {"cells_table_into_alarm_grid", 1, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_,
         cells,
         QStringLiteral(
             "Файл не является таблицей настроек аварий: это таблица состояния элементов АБ")},
        {"base_table_into_journal_grid", 1, form1.StringGrid_LOG_, form1.BitBtn_LOADLOG_, base,
         QStringLiteral("Файл не является журналом аварий: это таблица состояния АБ")},
        {"junk", 1, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_, junk,
         QStringLiteral("Файл не является таблицей настроек аварий")},
        {"mixed_units", 1, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_, mixedUnits,
         QStringLiteral("Файл не является таблицей настроек аварий")},
        {"no_units", 0, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_, noUnits, QString()},
        {"alarm_in_its_mode", 0, form1.StringGrid_SETALARM_, form1.BitBtn_LOADSETALARM_, alarmRaw,
         QString()},
        {"rs_in_either_mode", 1, form1.StringGrid_SETRS_, form1.BitBtn_LOADSETRS_, rs, QString()},
        {"base_in_its_mode", 1, form1.StringGrid_INFOBASE_, form1.BitBtn_LOADINFOBASE_, base,
         QString()},
        {"cells_in_its_grid", 1, form1.StringGrid_INFOCELL_, form1.BitBtn_LOADINFOCELL_, cells,
         QString()},
        {"journal_in_its_grid", 1, form1.StringGrid_LOG_, form1.BitBtn_LOADLOG_, journal,
         QString()},
        {"junk_in_the_journal_grid", 1, form1.StringGrid_LOG_, form1.BitBtn_LOADLOG_, junk,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own mode, so cases do not depend on the one before.
        SetValueMode(c.valueMode);
        // An edited cell makes a successful load visible as a change in the grid texts.
        c.grid->SetCell(2, 1, QStringLiteral("edited"));
        const auto before = Texts(c.grid);
        // Boxes from earlier cases are cleared so each case sees only its own.
        dialogs.boxes.clear();
        dialogs.files.push_back(c.file);
        c.load->click();
        if (c.box.isEmpty()) {
            EXPECT_TRUE(dialogs.boxes.empty());
            EXPECT_NE(Texts(c.grid), before);
            // A good load shows one grid row per file row.
            EXPECT_EQ(Texts(c.grid).size(), ReadCsvFile(c.file)->size());
            continue;
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, c.box);
        EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
        EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);
        // A rejected file leaves the grid, including the edited cell, exactly as it was.
        EXPECT_EQ(Texts(c.grid), before) << "the grid is unchanged";
    }
}

// What a grid's view shows: its header line (the first column header), then
// each row as "row header|first cell".
QStringList Shown(const StringGrid* grid) {
    // Reads through the view's model, so fixed rows and columns appear as header data, not as
    // cells.
    const QAbstractItemModel* view = grid->model();
    QStringList shown{view->headerData(0, Qt::Horizontal).toString()};
    for (int r = 0; r < view->rowCount(); ++r)
        shown << view->headerData(r, Qt::Vertical).toString() + QLatin1Char('|') +
                     view->index(r, 0).data().toString();
    return shown;
}

TEST_F(FilesWindow, LoadsOfShortAndLongFilesShowTheirLinesUnderTheirHeader) {
    // Line i of a file is "n<i>,t<i>": its first field goes to the fixed
    // column (the row header), the second to the first cell.
    struct Load {
        int lines;
        QStringList shown;
    };
    // Zero lines give one empty normal row; one line gives one normal row with an empty header;
    // three or more turn the first line into the header, so "t0" heads the column. Loading 1 and 3
    // lines again after 5 checks that the grid shrinks back from a longer load.
    const Load loads[] = {
        {0, {"", "|"}},  // one empty, normal row
        {1, {"", "n0|t0"}},
        {3, {"t0", "n1|t1", "n2|t2"}},
        {5, {"t0", "n1|t1", "n2|t2", "n3|t3", "n4|t4"}},
        {1, {"", "n0|t0"}},
        {3, {"t0", "n1|t1", "n2|t2"}},
    };
    StringGrid* journal = form1.StringGrid_LOG_;
    for (const Load& load : loads) {
        SCOPED_TRACE(load.lines);
        const QString path = dir.filePath(QStringLiteral("%1_alarm_data.csv").arg(load.lines));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each line is "n<i>,t<i>" followed by CRLF.
        for (int i = 0; i < load.lines; ++i)
            f.write(QStringLiteral("n%1,t%1\r\n").arg(i).toLatin1());
        f.close();
        dialogs.files.push_back(path);
        form1.BitBtn_LOADLOG_->click();
        // Every load is judged by what the view shows, headers included.
        EXPECT_EQ(Shown(journal), load.shown);
    }
    // None of these loads may be refused.
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
}  // namespace kelvra
