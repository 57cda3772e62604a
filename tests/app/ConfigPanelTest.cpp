// The window's settings write-back, service commands, clock and password:
// the real main window offscreen, its buttons clicked, the real serial code
// against the simulated unit on a pseudo-terminal, whose request log shows
// what reached the unit.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/TForm1.h"
#include "config/CheckedSettingsWrite.h"
#include "config/ConfigPanel.h"
#include "config/ServiceCommands.h"
#include "config/SettingsTableFile.h"
#include "config/SettingsWriter.h"
#include "connection/TForm4.h"
#include "display/StringGrid.h"
#include "display/TForm3.h"
#include "display/Widgets.h"
#include "files/Csv.h"
#include "files/TableFiles.h"
#include "graph/TForm2.h"
#include "link/ModbusFrame.h"
#include "link/Transactions.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using Words16 = std::vector<std::uint16_t>;

// A number as the engineer types it: the examples are written with the comma,
// the window reads the separator of the user's locale.
QString T(const char* text) {
    // Replaces each comma, so under a locale whose mark is a point "3,65" becomes "3.65"; a text
    // without a comma passes through unchanged.
    return QString::fromUtf8(text).replace(QLatin1Char(','), LocaleDecimalSeparator());
}

// One request as the simulated unit received it, decoded from its raw frame by Requests(); a field
// keeps its default when the frame is too short to hold it.
struct Request {
    // The frame's second byte, after the address; it stays 0 for a frame of fewer than two bytes.
    int function = 0;
    // The big-endian register of bytes 2 and 3; it stays -1 for a frame shorter than six bytes.
    int start = -1;
    Words16 words;  // the written words of a function-0x10 request
};

using testing::WaitFor;

// Each test gets the real main window, built offscreen through WindowForms over the system serial
// port, and a fresh simulated unit on a pseudo-terminal; the helpers below fill the grids, click
// buttons and read back the request log and the dialog log.
class ConfigWindow : public ::testing::Test, protected testing::WindowForms {
protected:
    ConfigWindow()
        : WindowForms(MakeSystemSerialPort, testing::FastLinkTimings(), kDiagnosticMode) {
        // The timings and the wall clock go in before Create(), so the window is built with them
        // in place.
        TransactionTimings t;
        t.afterWrite = 0ms;
        t.extraWaitOverride = 15ms;
        form1.SetTransactionTimings(t);
        // A standing clock makes every backup name, the clock page's fields and the age of old
        // backups fixed; the names and ages the tests below expect rest on this one moment.
        form1.SetWallClock([] { return QDateTime(QDate(2019, 12, 11), QTime(9, 5, 3)); });
        Create();
        // The specified exchange: the write alone, nothing read around it.
        CheckWrites(false);
    }
    void CheckWrites(bool on) {
        // The option is toggled through the window's own action, so the window reacts as it would
        // to the menu item.
        form1.findChild<QAction*>(QStringLiteral("Action_CHECKWRITE_"))->setChecked(on);
    }
    void SetUp() override {
        // If the unit cannot be started, the assertion ends SetUp and the test body does not run.
        transport = testing::StartFrozenUnit();
        ASSERT_TRUE(transport);
        // The window talks to the slave side of the pseudo-terminal, where the simulated unit
        // listens.
        form4.SelectPort(QString::fromStdString(transport->slavePath()));
    }
    void TearDown() override {
        // The window's link is closed before the transport stops, so no exchange is left waiting
        // on a vanished unit.
        form1.link().CloseLink();
        transport->Stop();
    }
    template <typename F>
    auto Unit(F&& f) -> decltype(f(std::declval<sim::SimulatedUnit&>())) {
        // The return type follows f, which is why lambdas that need no value return 0.
        return transport->WithUnit(std::forward<F>(f));
    }

    // The window's images take the unit's registers, and every grid shows
    // them in the value mode given.
    void ShowUnit(ValueMode mode) {
        // The unit's words go straight into the window's images, with no exchange over the link,
        // so the request log stays as it was.
        Unit([this](sim::SimulatedUnit& u) {
            auto store = [this](RegisterImages::Area area, const auto& image, std::size_t count) {
                // Each area is stored from word 0 and cut to the count given, here 50 monitor, 6
                // RS, 48 charge and 49 alarm words.
                form1.images().Store(area, 0, Words16(image.begin(), image.begin() + count));
            };
            store(RegisterImages::Area::Monitor, u.monitor(), 50);
            store(RegisterImages::Area::RsSettings, u.rsSettings(), 6);
            store(RegisterImages::Area::ChargeSettings, u.chargeSettings(), 48);
            store(RegisterImages::Area::AlarmSettings, u.alarmSettings(), 49);
            return 0;
        });
        Show(mode);
    }
    void Show(ValueMode mode) {
        // Switching the mode alone changes nothing shown; RefillForValueMode rebuilds every grid
        // from the images in the new mode.
        form1.options().values = mode;
        form1.RefillForValueMode();
    }
    Words16 Image(const WriteBlock& block) {
        // The block's words as the images hold them now, from word 0 of its area.
        return form1.images().Words(block.area, 0, block.count);
    }

    std::vector<Request> Requests() const {
        std::vector<Request> out;
        for (const auto& r : transport->received()) {
            Request q;
            const auto& f = r.frame;
            // Byte 0 is the unit address, so the function code is byte 1.
            q.function = f.size() > 1 ? f[1] : 0;
            if (f.size() >= 6)
                q.start = f[2] << 8 | f[3];
            // A 0x10 frame has address, function, start (2), count (2) and byte count before its
            // data, which therefore begins at byte 7; i + 3 < size stops before the two CRC bytes.
            // Three written words make a 15-byte frame and give i = 7, 9, 11.
            if (q.function == 0x10 && f.size() >= 9)
                for (std::size_t i = 7; i + 3 < f.size(); i += 2)
                    q.words.push_back(static_cast<std::uint16_t>(f[i] << 8 | f[i + 1]));
            out.push_back(q);
        }
        return out;
    }
    // The words of the only write since the log was last cleared.
    Words16 OnlyWrite(int start) const {
        // Fails the test unless exactly one request arrived; a missing or non-write request gives
        // an empty result, so the caller's comparison fails instead of reading past the end.
        const auto requests = Requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.size() != 1 || requests[0].function != 0x10) {
            ADD_FAILURE() << "no single write";
            return {};
        }
        EXPECT_EQ(requests[0].start, start);
        return requests[0].words;
    }
    QStringList Boxes() const {
        // Each dialog shown as "caption: text", in the order shown; a box with no caption reads ":
        // text".
        QStringList texts;
        for (const auto& b : dialogs.boxes)
            texts << b.caption + QStringLiteral(": ") + b.text;
        return texts;
    }
    void Clear() {
        // Both logs are emptied, so each step of a test is judged only by its own exchanges and
        // boxes.
        transport->ClearReceived();
        dialogs.boxes.clear();
    }

    std::unique_ptr<sim::SimTransport> transport;
};

// The box every successful write is expected to show.
const QString kWritten = QStringLiteral("Успешная запись: Настройки изменены");

// Each write button is expected to send its whole block in one write: every word as last polled
// except those the edited cells stand for.
TEST_F(ConfigWindow, WriteHandlersSendTheirWholeBlockWithTheEditedCells) {
    struct Edit {
        int row;
        const char* text;
    };
    // Grid and button are pointers to members, so one table drives all four settings forms.
    struct Case {
        const char* name;
        ValueMode mode;
        StringGrid* TForm1::*grid;
        QPushButton* TForm1::*button;
        const WriteBlock& block;
        std::vector<Edit> edits;
        // Word index within the block and the value expected there. RS row 5 "70000" is 0x11170,
        // low word 4464 and high word 1; row 4 "-5" is 0xFFFB. Alarm "-1,5" V is -1500 mV, 0xFA24,
        // and row 31 "100" is 100000 = 0x186A0, split 0x86A0 and 0x0001. Charge "1,5" h in row 7
        // becomes 90 minutes in word 9.
        std::vector<std::pair<int, std::uint16_t>> words;  // expected changes
    };
    const Case cases[] = {
        {"rs",
         ValueMode::Converted,
         &TForm1::StringGrid_SETRS_,
         &TForm1::BitBtn_WRITESETRS_,
         RsWriteBlock(),
         {{5, "70000"}, {4, "-5"}},
         {{4, 4464}, {5, 1}, {3, 0xFFFB}}},
        {"rs_raw_is_the_same",
         ValueMode::Raw,
         &TForm1::StringGrid_SETRS_,
         &TForm1::BitBtn_WRITESETRS_,
         RsWriteBlock(),
         {{5, "70000"}},
         {{4, 4464}, {5, 1}}},
        {"alarm",
         ValueMode::Converted,
         &TForm1::StringGrid_SETALARM_,
         &TForm1::BitBtn_WRITESETALARM_,
         AlarmWriteBlock(),
         {{1, "3,65"},
          {2, "-1,5"},
          {4, "1,2345"},
          {5, "0,0004"},
          {7, "4,095"},
          {8, "0,001"},
          {13, "-20"},
          {31, "100"},
          {34, "-50"},
          {45, "7"}},
         {{0, 3650},
          {1, 0xFA24},
          {3, 1234},
          {4, 0},
          {6, 4095},
          {7, 1},
          {12, 0xFFEC},
          {30, 0x86A0},
          {31, 0x0001},
          {36, 0x3CB0},
          {37, 0xFFFF}}},
        {"alarm_raw",
         ValueMode::Raw,
         &TForm1::StringGrid_SETALARM_,
         &TForm1::BitBtn_WRITESETALARM_,
         AlarmWriteBlock(),
         {{1, "3650"}, {31, "100000"}, {13, "-20"}},
         {{0, 3650}, {30, 0x86A0}, {31, 0x0001}, {12, 0xFFEC}}},
        {"charge",
         ValueMode::Converted,
         &TForm1::StringGrid_SETCHARGE_,
         &TForm1::BitBtn_WRITESETCHARGE_,
         ChargeWriteBlock(),
         {{7, "1,5"}, {1, "3,65"}, {4, "-1"}, {23, "-0,05"}, {27, "123,456"}},
         {{9, 90}, {0, 3650}, {4, 0xFC18}, {5, 0xFFFF}, {32, 0xFFCE}, {36, 0xE240}, {37, 1}}},
        {"charge_hours_to_minutes",
         ValueMode::Converted,
         &TForm1::StringGrid_SETCHARGE_,
         &TForm1::BitBtn_WRITESETCHARGE_,
         ChargeWriteBlock(),
         {{7, "2"}},
         {{9, 120}}},
        {"charge_raw",
         ValueMode::Raw,
         &TForm1::StringGrid_SETCHARGE_,
         &TForm1::BitBtn_WRITESETCHARGE_,
         ChargeWriteBlock(),
         {{7, "90"}, {27, "123456"}},
         {{9, 90}, {36, 0xE240}, {37, 1}}},
        {"base",
         ValueMode::Converted,
         &TForm1::StringGrid_INFOBASE_,
         &TForm1::BitBtn_WRITEINFOBASE_,
         BaseWriteBlock(),
         {{18, "123,456"}, {19, "200"}, {25, "12"}},
         {{26, 0xE240}, {27, 1}, {28, 0x0D40}, {29, 0x0003}, {35, 12}}},
        {"base_raw",
         ValueMode::Raw,
         &TForm1::StringGrid_INFOBASE_,
         &TForm1::BitBtn_WRITEINFOBASE_,
         BaseWriteBlock(),
         {{18, "123456"}, {25, "12"}},
         {{26, 0xE240}, {27, 1}, {35, 12}}},
    };
    // Each case starts from ShowUnit, so edits left in the grids by an earlier case are replaced
    // by the unit's values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowUnit(c.mode);
        // Taken after ShowUnit, so words a previous case wrote to the unit count as polled here.
        Words16 expected = Image(c.block);  // every word as last polled
        for (const auto& [word, value] : c.words)
            expected[static_cast<std::size_t>(word)] = value;
        StringGrid* grid = form1.*c.grid;
        for (const Edit& e : c.edits)
            grid->SetCell(2, e.row, T(e.text));
        Clear();
        (form1.*c.button)->click();
        // The single write must start at the block's first register and carry all its words.
        EXPECT_EQ(OnlyWrite(c.block.firstRegister), expected);
        EXPECT_EQ(Boxes(), QStringList{kWritten});
    }
    // DIN_Time went into the image but was never sent.
    EXPECT_EQ(form1.images().Words(RegisterImages::Area::AlarmSettings, 49, 1), Words16{7});
}

// A block shown in either value mode and written back without edits must send exactly the words
// polled, even where its display text is rounded or in E notation.
TEST_F(ConfigWindow, ABlockPolledShownAndWrittenBackUntouchedSendsItsPolledWords) {
    // Awkward values: those whose short display text is not their exact
    // value, and negative ones.
    ChargeSettingsImage charge{};
    // The alarm values are placed in the unit directly; the charge image is copied out to be
    // edited and written back through the window's own transactions.
    Unit([&](sim::SimulatedUnit& u) {
        charge = u.chargeSettings();
        AlarmSettingsImage& alarm = u.alarmSettingsForTest();
        alarm[0] = 1;
        alarm[1] = 63;
        alarm[3] = 4095;
        alarm[12] = static_cast<std::uint16_t>(-20);
        alarm[15] = static_cast<std::uint16_t>(-40);
        // The pair 0xFFFF3CB0 read as a signed 32-bit value is -50000.
        alarm[30] = 0x3CB0, alarm[31] = 0xFFFF;  // -50000 mA
        alarm[36] = 0x1235, alarm[37] = 0x0AB1;  // a large pair shown in E notation
        return 0;
    });
    charge[0] = 4095;
    charge[1] = 63;
    charge[9] = 50;                       // 50 min shown 0,8333 h
    charge[36] = 0xE240, charge[37] = 1;  // 123456 mA*h shown 123,5
    charge[32] = static_cast<std::uint16_t>(-1);
    charge[3] = 0x1234, charge[17] = 0xABCD;  // fillers
    // Sent through the real transactions at 0x6C00, so the charge values reach the unit over the
    // link before the run polls them.
    form1.transactions().WriteRegisters(0x6C00, Words16(charge.begin(), charge.end()));
    {
        // A separate ServiceCommands with its own throwaway images sets the two charge counters on
        // the unit and leaves the window's images as they are; the scope ends it before the run
        // starts.
        RegisterImages images;
        ServiceCommands c(form1.transactions(), images, dialogs);
        c.SetCounter(CommandCode::SetFullCharge, QStringLiteral("200000"));
        c.SetCounter(CommandCode::SetRemainingCharge, QStringLiteral("123456"));
    }

    // One real monitoring run with the settings.
    form1.CheckBox_READSETTINGS_->setChecked(true);
    form4.ComboBox_FREQ_->setCurrentIndex(0);
    form1.SpeedButton_CONNECT_->click();
    // The first wait holds until the charge grid has been filled from a poll; the second until the
    // remaining charge counter shows as "123,5", the rounded text of 123456.
    ASSERT_TRUE(WaitFor([&] { return form1.StringGrid_SETCHARGE_->Cell(2, 7) != "0"; }));
    ASSERT_TRUE(WaitFor([&] { return form1.StringGrid_INFOBASE_->Cell(2, 18) == T("123,5"); }));
    // A second click of the connect button ends the run; the short wait after the link closes lets
    // its last events finish.
    form1.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(WaitFor([&] { return !form1.link().IsOpen(); }));
    QTest::qWait(50);

    // The polled words are taken from the images before each click, so any word rebuilt from a
    // rounded cell would differ from them.
    for (ValueMode mode : {ValueMode::Converted, ValueMode::Raw}) {
        Show(mode);
        for (const auto& [block, button] :
             {std::pair{&RsWriteBlock(), form1.BitBtn_WRITESETRS_},
              std::pair{&ChargeWriteBlock(), form1.BitBtn_WRITESETCHARGE_},
              std::pair{&AlarmWriteBlock(), form1.BitBtn_WRITESETALARM_},
              std::pair{&BaseWriteBlock(), form1.BitBtn_WRITEINFOBASE_}}) {
            SCOPED_TRACE(button->objectName().toStdString() +
                         (mode == ValueMode::Raw ? " raw" : " converted"));
            const Words16 polled = Image(*block);
            Clear();
            button->click();
            EXPECT_EQ(OnlyWrite(block->firstRegister), polled);
            EXPECT_EQ(Boxes(), QStringList{kWritten});
        }
    }
    // After the raw pass, CF_Time shows its raw 50 minutes rather than the rounded hours.
    EXPECT_EQ(form1.StringGrid_SETCHARGE_->Cell(2, 7), QStringLiteral("50"));
}

// A settings table saved on a PC with Russian regional settings holds "3,65",
// one saved under C "3.65": each, loaded into its grid and written with
// "Сохранить в блок", sends the words it was saved from (untouched, even the
// values the display rounds) or those its edits stand for, whichever
// regional settings the window runs under.
TEST_F(ConfigWindow, TablesSavedUnderEitherRegionalSettingLoadAndWriteTheSameWords) {
    Unit([](sim::SimulatedUnit& u) {
        u.alarmSettingsForTest()[36] = 0x1235, u.alarmSettingsForTest()[37] = 0x0AB1;
        return 0;
    });
    ChargeSettingsImage charge = Unit([](sim::SimulatedUnit& u) { return u.chargeSettings(); });
    charge[9] = 50;                            // CF_Time 50 min, shown 0,8333 h
    charge[36] = 0xE240, charge[37] = 1;       // Design_Capacity_1Ah 123456 mA*h, shown 123,5
    charge[38] = 0x9000, charge[39] = 0x03D0;  // Design_Capacity_1Wh 64000000 mW*h, shown 6,4E4
    // The first 48 charge words go to the unit, and ShowUnit copies them into the images and
    // grids.
    form1.transactions().WriteRegisters(0x6C00, Words16(charge.begin(), charge.begin() + 48));
    ShowUnit(ValueMode::Converted);

    struct Table {
        const WriteBlock& block;
        StringGrid* TForm1::*grid;
        QPushButton* TForm1::*save;
        QPushButton* TForm1::*load;
        QPushButton* TForm1::*write;
        // Texts are written with "," and get the mark of the table they go into.
        std::map<int, const char*> edits;      // row -> text, "," the mark
        // Charge row 28 "64000" is the exact value behind the "6,4E4" shown for 64000000 mW*h, so
        // its words stay as they were and only CF_Time, 1,5 h = 90 minutes, changes.
        std::map<int, std::uint16_t> changes;  // word -> value the edits write
    };
    const Table tables[] = {
        {AlarmWriteBlock(),
         &TForm1::StringGrid_SETALARM_,
         &TForm1::BitBtn_SAVESETALARM_,
         &TForm1::BitBtn_LOADSETALARM_,
         &TForm1::BitBtn_WRITESETALARM_,
         {{1, "3,7"}, {2, "-1,5"}},
         {{0, 3700}, {1, 0xFA24}}},
        {ChargeWriteBlock(),
         &TForm1::StringGrid_SETCHARGE_,
         &TForm1::BitBtn_SAVESETCHARGE_,
         &TForm1::BitBtn_LOADSETCHARGE_,
         &TForm1::BitBtn_WRITESETCHARGE_,
         {{28, "64000"}, {7, "1,5"}},
         {{9, 90}}},
        {RsWriteBlock(),
         &TForm1::StringGrid_SETRS_,
         &TForm1::BitBtn_SAVESETRS_,
         &TForm1::BitBtn_LOADSETRS_,
         &TForm1::BitBtn_WRITESETRS_,
         {{5, "70000"}},
         {{4, 4464}, {5, 1}}},
        {BaseWriteBlock(),
         &TForm1::StringGrid_INFOBASE_,
         &TForm1::BitBtn_SAVEINFOBASE_,
         &TForm1::BitBtn_LOADINFOBASE_,
         &TForm1::BitBtn_WRITEINFOBASE_,
         {{18, "123,456"}},
         {{26, 0xE240}, {27, 1}}},
    };
    QTemporaryDir dir;
    // One snapshot of the images, taken before any table is loaded, serves as the source of every
    // expected table, so later writes do not change what "saved" means.
    const RegisterImages::Snapshot unit = form1.images().Take();
    for (const Table& t : tables) {
        const Words16 polled = Image(t.block);
        // The window saves a table with the regional mark: the tables below
        // are what it saves under Russian and under C regional settings.
        const QString own = dir.filePath(QStringLiteral("own.csv"));
        // The next save dialog is answered with this path.
        dialogs.saveFiles.push_back(own);
        (form1.*t.save)->click();
        // Rebuilds, from the snapshot, the rows the window would save for this block with Russian
        // names, converted values and the given decimal mark.
        const auto saved = [&](QChar mark) {
            const auto rows = GridTexts(
                t.block.grid, Images{unit.monitor, unit.rs, unit.charge, unit.alarm, unit.journal},
                NameMode::Russian, ValueMode::Converted, mark);
            return CsvRows(rows.begin(), rows.end());
        };
        // The window's own save uses the mark of the locale it runs under.
        EXPECT_EQ(ReadCsvFile(own), std::optional<CsvRows>(saved(LocaleDecimalSeparator())));

        // Each block is loaded from four tables: saved with ',' or '.', each both untouched and
        // edited.
        for (const QChar mark : {QLatin1Char(','), QLatin1Char('.')}) {
            for (const bool edited : {false, true}) {
                SCOPED_TRACE(t.block.firstRegister);
                SCOPED_TRACE(std::string("saved with '") + mark.toLatin1() + "'" +
                             (edited ? ", edited" : ""));
                CsvRows rows = saved(mark);
                Words16 expected = polled;
                if (edited) {
                    for (const auto& [row, text] : t.edits)
                        rows[static_cast<std::size_t>(row)][2] =
                            QString::fromUtf8(text).replace(QLatin1Char(','), mark);
                    for (const auto& [word, value] : t.changes)
                        expected[static_cast<std::size_t>(word)] = value;
                }
                // Register, edited flag and mark give each of the four tables its own file.
                const QString path = dir.filePath(
                    QStringLiteral("%1%2_%3.csv").arg(t.block.firstRegister).arg(edited).arg(mark));
                ASSERT_TRUE(WriteCsvFile(path, rows));
                // The unit and the grids as the table was saved from.
                form1.transactions().WriteRegisters(t.block.firstRegister, polled);
                ShowUnit(ValueMode::Converted);
                Clear();
                // The next open-file dialog is answered with this table.
                dialogs.files.push_back(path);
                (form1.*t.load)->click();
                // No box at all means the table was accepted.
                EXPECT_EQ(Boxes(), QStringList()) << "the table loads";
                // The first edited row must show the table's text as written, with that table's
                // mark.
                EXPECT_EQ((form1.*t.grid)->Cell(2, t.edits.begin()->first),
                          rows[static_cast<std::size_t>(t.edits.begin()->first)][2]);
                (form1.*t.write)->click();
                if (t.block.area == RegisterImages::Area::Monitor) {
                    // The clock and the measurements go back as last polled.
                    const Words16 sent = OnlyWrite(0);
                    ASSERT_EQ(sent.size(), expected.size());
                    // Words 26 to 35 carry the rows these tables edit, among them the remaining
                    // capacity pair at 26 and 27.
                    EXPECT_EQ(Words16(sent.begin() + 26, sent.begin() + 36),
                              Words16(expected.begin() + 26, expected.begin() + 36));
                } else {
                    EXPECT_EQ(OnlyWrite(t.block.firstRegister), expected);
                }
                EXPECT_EQ(Boxes(), QStringList{kWritten});
            }
        }
    }
}

// A cell that does not parse stops the write with an error box and sends nothing; the rows
// converted before it stay stored in the image.
TEST_F(ConfigWindow, ACellThatDoesNotConvertStopsTheWriteWithItsBox) {
    struct Case {
        const char* name;
        ValueMode mode;
        int row;
        const char* text;
        const char* box;
    };
    // Row 10 takes a fraction and row 12 only an integer; in raw mode every row is an integer, so
    // "3,65" is refused there. Row 45 is parsed as well, though its word is not sent.
    const Case cases[] = {
        {"letters", ValueMode::Converted, 10, "abc", ": 'abc' is not a valid floating point value"},
        {"other_separator", ValueMode::Converted, 10, "3;65",
         ": '3;65' is not a valid floating point value"},
        {"empty", ValueMode::Converted, 10, "", ": '' is not a valid floating point value"},
        {"fraction_in_an_int_row", ValueMode::Converted, 12, "1,5",
         ": '1,5' is not a valid integer value"},
        {"fraction_in_raw_mode", ValueMode::Raw, 10, "3,65",
         ": '3,65' is not a valid integer value"},
        {"din_time_is_checked_too", ValueMode::Converted, 45, "x",
         ": 'x' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowUnit(c.mode);
        // Row 1 is given a valid value first, so it is converted and stored before the bad row
        // stops the conversion.
        form1.StringGrid_SETALARM_->SetCell(2, 1, c.mode == ValueMode::Raw ? T("3700") : T("3,7"));
        form1.StringGrid_SETALARM_->SetCell(2, c.row, T(c.text));
        Clear();
        form1.BitBtn_WRITESETALARM_->click();
        EXPECT_EQ(Boxes(), QStringList{T(c.box)});
        EXPECT_EQ(dialogs.boxes[0].icon, DialogIcon::Error);
        EXPECT_TRUE(transport->received().empty());
        // The row before the bad cell stays stored.
        EXPECT_EQ(form1.images().Words(RegisterImages::Area::AlarmSettings, 0, 1), Words16{3700});
    }
}

// A value outside what its register can hold is refused with the row, the register name and the
// range allowed in the current mode.
TEST_F(ConfigWindow, AValueItsRegisterDoesNotHoldIsRefusedWithItsRowAndRangeAndNothingIsSent) {
    struct Case {
        const char* name;
        ValueMode mode;
        StringGrid* TForm1::*grid;
        QPushButton* TForm1::*button;
        int row;
        const char* text;
        const char* box;
    };
    // A converted range is the register's raw range divided by its scale: one word is -32768 to
    // 65535, which is -32,768 to 65,535 V at 1000 mV per volt, or -546,1333333 to 1092,25 h at 60
    // minutes per hour; a pair at 1000 is ±2147483,648. In raw mode the degrees row allows only
    // the signed range.
    const Case cases[] = {
        // 99,999,000 mV would be cut to 56,600 mV.
        {"volts", ValueMode::Converted, &TForm1::StringGrid_SETALARM_,
         &TForm1::BitBtn_WRITESETALARM_, 1, "99999",
         "Строка 1 (COV_Threshold): значение 99999 должно быть от -32,768 до 65,535!"},
        {"degrees", ValueMode::Raw, &TForm1::StringGrid_SETALARM_, &TForm1::BitBtn_WRITESETALARM_,
         13, "40000", "Строка 13 (COT_Threshold): значение 40000 должно быть от -32768 до 32767!"},
        {"hours", ValueMode::Converted, &TForm1::StringGrid_SETCHARGE_,
         &TForm1::BitBtn_WRITESETCHARGE_, 7, "1100",
         "Строка 7 (CF_Time): значение 1100 должно быть от -546,1333333 до 1092,25!"},
        {"amperes_pair", ValueMode::Converted, &TForm1::StringGrid_SETCHARGE_,
         &TForm1::BitBtn_WRITESETCHARGE_, 4, "3000000",
         "Строка 4 (CF_Current): значение 3000000 должно быть от -2147483,648 до 2147483,647!"},
        {"rs_word", ValueMode::Converted, &TForm1::StringGrid_SETRS_, &TForm1::BitBtn_WRITESETRS_,
         4, "70000", "Строка 4 (Battery_Mode): значение 70000 должно быть от -32768 до 65535!"},
        {"base_word", ValueMode::Converted, &TForm1::StringGrid_INFOBASE_,
         &TForm1::BitBtn_WRITEINFOBASE_, 25, "70000",
         "Строка 25 (Cycle_Count): значение 70000 должно быть от -32768 до 65535!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShowUnit(c.mode);
        StringGrid* grid = form1.*c.grid;
        grid->SetCell(2, c.row, T(c.text));
        Clear();
        (form1.*c.button)->click();
        // The range text goes through T, so its commas appear with the locale's mark.
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Ошибка!: ") + T(c.box)});
        EXPECT_EQ(dialogs.boxes.at(0).icon, DialogIcon::Error);
        EXPECT_TRUE(transport->received().empty());
    }
}

// The RS-485 grid checks rows 1 to 4 as they are typed and shows a hint in column 3; on a write it
// shows the decoding of the rate and format indexes, even when it writes a value out of range.
TEST_F(ConfigWindow, Rs485GridHintsWhileTypingAndShowsTheDecodingOnWrite) {
    ShowUnit(ValueMode::Converted);
    StringGrid* grid = form1.StringGrid_SETRS_;
    // Only the value column is editable.
    for (int col = 0; col < 4; ++col)
        EXPECT_EQ(grid->model_->flags(grid->model_->index(1, col)).testFlag(Qt::ItemIsEditable),
                  col == 2)
            << col;
    for (StringGrid* g : {form1.StringGrid_SETALARM_, form1.StringGrid_SETCHARGE_})
        EXPECT_FALSE(g->model_->flags(g->model_->index(1, 3)).testFlag(Qt::ItemIsEditable));

    // Typing into a cell: every keystroke re-checks rows 1..4.
    form1.show();
    form1.PageControl_MAIN_->setCurrentIndex(2);
    form1.PageControl_SET_->setCurrentIndex(0);
    struct Typing {
        int row;
        const char* keys;
        const char* hint;
    };
    for (const Typing t :
         {Typing{1, "300", "Значение должно быть от 1 до 247!"}, Typing{1, "12", " "},
          Typing{2, "2", " 38400"}, Typing{3, "5", "Значение должно быть от 0 до 2!"},
          Typing{4, "10001", "Значение должно быть от 1 до 10000!"}}) {
        const QModelIndex index = grid->ViewIndex(2, t.row);
        grid->setCurrentIndex(index);
        grid->edit(index);
        // The cell editor is a QLineEdit created inside the view's viewport.
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->clear();
        QTest::keyClicks(editor, QString::fromLatin1(t.keys));
        // The hint is checked while the editor still holds the text, before Return commits it.
        EXPECT_EQ(grid->Cell(3, t.row), QString::fromUtf8(t.hint)) << t.keys << " before commit";
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::qWait(10);  // the view commits the editor's text on its next turn
        // The typed text is stored as it was, even where the hint refused it.
        EXPECT_EQ(grid->Cell(2, t.row), QString::fromLatin1(t.keys));
    }
    form1.hide();

    // A write with an index out of range says so and writes it all the same.
    ShowUnit(ValueMode::Converted);
    grid->SetCell(2, 2, QStringLiteral("7"));
    grid->SetCell(2, 3, QStringLiteral("1"));
    Clear();
    form1.BitBtn_WRITESETRS_->click();
    // Index 7 lies outside 0..4 and gets a hint, yet the write still sends it; index 1 of the
    // format row decodes to 8E1.
    EXPECT_EQ(grid->Cell(3, 2), QStringLiteral("Значение должно быть от 0 до 4!"));
    EXPECT_EQ(grid->Cell(3, 3), QStringLiteral("   8E1"));
    ASSERT_EQ(Requests().size(), 1u);
    // Row 2 is the block's second word, so the 7 goes out as written.
    EXPECT_EQ(Requests()[0].words.at(1), 7);
    EXPECT_EQ(
        Boxes(),
        QStringList{QStringLiteral("Ответ с ошибкой: Недопустимое значение регистра (0x03)")});

    // A bad later row stops the write before anything is shown or sent: the
    // decodings of rows 2 and 3 stay those of the unit's values.
    for (int badRow : {4, 5}) {
        SCOPED_TRACE(badRow);
        ShowUnit(ValueMode::Converted);
        // The decodings shown for the unit's own values, against which the later check is made.
        const QString rate = grid->Cell(3, 2), format = grid->Cell(3, 3);
        for (int row : {2, 3})  // another index than the unit's
            grid->SetCell(2, row, grid->Cell(2, row) == "1" ? "2" : "1");
        grid->SetCell(2, badRow, QStringLiteral("x"));
        Clear();
        form1.BitBtn_WRITESETRS_->click();
        EXPECT_EQ(grid->Cell(3, 2), rate);
        EXPECT_EQ(grid->Cell(3, 3), format);
        // The bad cell in row 4 or 5 stops the write before any decoding is refreshed and before
        // anything is sent.
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral(": 'x' is not a valid integer value")});
        EXPECT_TRUE(transport->received().empty());
    }
}

// Every service button writes three words at register 45: the command code and the parameter's low
// and high word.
TEST_F(ConfigWindow, CommandButtonsSendTheirCodeAndParameter) {
    struct Case {
        const char* name;
        std::function<void(TForm1&)> prepare;
        QPushButton* TForm1::*button;
        // 100000 for the full charge is 0x186A0, so it goes out as 0x86A0 and then 0x0001; 50000
        // fits in the low word alone.
        Words16 mailbox;
    };
    const Case cases[] = {
        {"zero", [](TForm1&) {}, &TForm1::BitBtn_CALIBERCURRNULL_, {1, 0, 0}},
        {"calibrate",
         [](TForm1& f) { f.Edit_CALIBERCURR_->setText(QStringLiteral("2500")); },
         &TForm1::BitBtn_CALIBERCURR_,
         {1, 2500, 0}},
        {"clear_journal", [](TForm1&) {}, &TForm1::BitBtn_CLEARLOG_, {3, 0, 0}},
        {"soc",
         [](TForm1& f) { f.LabeledEdit_SETSOC_->setText(QStringLiteral("50000")); },
         &TForm1::BitBtn_SETSOC_,
         {7, 50000, 0}},
        {"fcc",
         [](TForm1& f) { f.LabeledEdit_SETFCC_->setText(QStringLiteral("100000")); },
         &TForm1::BitBtn_SETFCC_,
         {8, 0x86A0, 0x0001}},
        {"cycles", [](TForm1&) {}, &TForm1::BitBtn_SETCYCLE_, {9, 0, 0}},
        {"mode_after_a_parameter",
         [](TForm1& f) { f.BitBtn_SETMODE_->setEnabled(true); },
         &TForm1::BitBtn_SETMODE_,
         {10, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(form1);
        Clear();
        (form1.*c.button)->click();
        EXPECT_EQ(OnlyWrite(45), c.mailbox);
        EXPECT_EQ(Boxes(), QStringList{kWritten});
    }

    // Refused counters and currents: the box, nothing on the wire.
    form1.LabeledEdit_SETSOC_->setText(QString());
    form1.Edit_SETCYCLE_->setText(QStringLiteral("abc"));
    form1.Edit_CALIBERCURR_->setText(QStringLiteral("2,5"));
    Clear();
    // Three clicks give three boxes, in order: the same counter box for the empty and the
    // non-numeric text, then the integer error for "2,5".
    form1.BitBtn_SETSOC_->click();
    form1.BitBtn_SETCYCLE_->click();
    form1.BitBtn_CALIBERCURR_->click();
    const QString counter = QStringLiteral("Ошибка!: Введите десятичное число от 1 до 10000000!");
    EXPECT_EQ(Boxes(), (QStringList{counter, counter,
                                    QStringLiteral(": '2,5' is not a valid integer value")}));
    EXPECT_TRUE(transport->received().empty());

    // A handler finds the port taken by another exchange and does nothing.
    Clear();
    {
        // While the scope holds the port, every handler returns at once: no request and no box,
        // and the password button does not stay pressed.
        PortBusy::Scope other(form1.portBusy());
        form1.BitBtn_CLEARLOG_->click();
        form1.BitBtn_WRITESETRS_->click();
        form1.SpeedButton_PASSWORD_->click();
        EXPECT_FALSE(form1.SpeedButton_PASSWORD_->isChecked());
    }
    EXPECT_TRUE(transport->received().empty());
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A refused login shows its error instead of the success box; a new password with a character
// outside Windows-1251 is refused before anything is sent.
TEST_F(ConfigWindow, AWrongPasswordShowsPasswordNotAcceptedInsteadOfTheSuccessBox) {
    QPushButton* login = form1.SpeedButton_PASSWORD_;
    const QString prompt = QStringLiteral("Окно ввода пароля: Введите пароль:");
    // Each queued text answers the next input dialog, in order.
    dialogs.inputs = {QStringLiteral("1111")};
    login->click();
    EXPECT_EQ(Boxes(), (QStringList{prompt, QStringLiteral("Ошибка!: Пароль не принят")}));
    ASSERT_FALSE(dialogs.boxes.empty());
    // The prompt is recorded as the first box, and its input field must mask what is typed.
    EXPECT_TRUE(dialogs.boxes.front().masked) << "the password is typed into a masked field";
    EXPECT_EQ(login->text(), QStringLiteral("Войти"));
    EXPECT_FALSE(login->isChecked());

    Clear();
    dialogs.inputs = {QStringLiteral("0000")};
    login->click();
    EXPECT_EQ(Boxes(), (QStringList{prompt, kWritten}));
    EXPECT_EQ(login->text(), QStringLiteral("Выйти"));

    // A new password with a character the code page lacks: refused, nothing
    // sent, the unit keeps its password.
    Clear();
    dialogs.inputs = {QStringLiteral("ПарΩ")};
    form1.BitBtn_PASSWORDNEW_->click();
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Окно ввода пароля: Введите новый пароль:"),
                                    QStringLiteral("Ошибка!: Символа «Ω» нет в кодовой странице "
                                                   "Windows-1251, его нельзя использовать в "
                                                   "пароле!")}));
    EXPECT_TRUE(transport->received().empty());
    EXPECT_EQ(login->text(), QStringLiteral("Выйти")) << "still logged in";
    // The packed password is unchanged by the refused attempt.
    EXPECT_EQ(Unit([](sim::SimulatedUnit& u) { return u.packedPassword(); }), 0x30303030u);
}

// The button's text and pressed state follow what the unit reports after each exchange, not what
// the window sent.
TEST_F(ConfigWindow, PasswordButtonFollowsTheUnitsLoginState) {
    QPushButton* login = form1.SpeedButton_PASSWORD_;
    dialogs.inputs = {QStringLiteral("1111")};
    login->click();
    EXPECT_EQ(login->text(), QStringLiteral("Войти"));
    EXPECT_FALSE(login->isChecked());

    dialogs.inputs = {QStringLiteral("0000")};
    login->click();
    EXPECT_EQ(login->text(), QStringLiteral("Выйти"));
    EXPECT_TRUE(login->isChecked());

    dialogs.inputs = {QStringLiteral("Ключ")};
    // Setting a new password ends the login, so the button comes up again.
    form1.BitBtn_PASSWORDNEW_->click();
    EXPECT_EQ(login->text(), QStringLiteral("Войти"));
    EXPECT_FALSE(login->isChecked());
    EXPECT_EQ(Unit([](sim::SimulatedUnit& u) { return u.packedPassword(); }), 0xFFFFFFCA)
        << "К in the lowest byte, the bytes above it all ones";

    // The unit still reports the login: the read-back decides.
    dialogs.inputs = {QStringLiteral("Ключ")};
    login->click();
    EXPECT_EQ(login->text(), QStringLiteral("Выйти"));
    Clear();
    login->click();  // log out
    EXPECT_EQ(login->text(), QStringLiteral("Войти"));
    EXPECT_FALSE(login->isChecked());
    // Logging out sends command 5 with no parameter, then a read, and the button follows that
    // read.
    const auto requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].words, (Words16{5, 0, 0}));
    EXPECT_EQ(requests[1].function, 0x03);

    // A cancelled or short password: the button goes up, nothing is sent.
    Clear();
    dialogs.inputs = {QStringLiteral("abc")};
    login->click();
    // With no input queued, the dialog counts as cancelled.
    login->click();  // cancelled: no input queued
    EXPECT_FALSE(login->isChecked());
    EXPECT_EQ(login->text(), QStringLiteral("Войти"));
    EXPECT_TRUE(transport->received().empty());
    // The three-letter password is refused before sending; the cancelled prompt leaves only its
    // prompt box.
    EXPECT_EQ(Boxes(), (QStringList{QStringLiteral("Окно ввода пароля: Введите пароль:"),
                                    QStringLiteral("Kelvra: Пароль должен быть четыре символа!"),
                                    QStringLiteral("Окно ввода пароля: Введите пароль:")}));
}

// The clock page copies the window's clock into its fields with no exchange, writes them as one
// encoded value and reads them back.
TEST_F(ConfigWindow, ClockPageCopiesThePcsTimeWritesItAndReadsItBack) {
    form1.BitBtn_TIMEWIN_->click();
    EXPECT_EQ(form1.LabeledEdit_HOUR_->text(), QStringLiteral("9"));
    EXPECT_EQ(form1.LabeledEdit_MINUTE_->text(), QStringLiteral("5"));
    EXPECT_EQ(form1.LabeledEdit_SECOND_->text(), QStringLiteral("3"));
    EXPECT_EQ(form1.ComboBox_DAY_->currentText(), QStringLiteral("11"));
    EXPECT_EQ(form1.ComboBox_MONTH_->currentText(), QStringLiteral("12"));
    EXPECT_EQ(form1.LabeledEdit_YEAR_->text(), QStringLiteral("2019"));
    EXPECT_TRUE(transport->received().empty());

    form1.BitBtn_TIMEWRITE_->click();
    // Fields in order of seconds, minutes, hours, day, month and two-digit year, from the fields
    // 9:05:03, day 11, month 12, year 2019.
    const ClockValue value = EncodeClockValue({3, 5, 9, 11, 12, 19});
    // Command 2, then the encoded value's low word and high word.
    EXPECT_EQ(OnlyWrite(45), (Words16{2, static_cast<std::uint16_t>(value & 0xFFFF),
                                      static_cast<std::uint16_t>(value >> 16)}));

    // Read back into the fields.
    for (QLineEdit* e :
         {form1.LabeledEdit_HOUR_, form1.LabeledEdit_MINUTE_, form1.LabeledEdit_YEAR_})
        e->clear();
    // The day and month combos keep their texts through the clear, but the hour, minute and year
    // fields come back only from the read.
    form1.BitBtn_TIMEREAD_->click();
    EXPECT_EQ(form1.LabeledEdit_HOUR_->text(), QStringLiteral("9"));
    EXPECT_EQ(form1.LabeledEdit_MINUTE_->text(), QStringLiteral("5"));
    EXPECT_EQ(form1.ComboBox_DAY_->currentText(), QStringLiteral("11"));
    EXPECT_EQ(form1.LabeledEdit_YEAR_->text(), QStringLiteral("2019"));

    // An impossible date is refused with a box naming the field.
    form1.ComboBox_DAY_->setCurrentText(QStringLiteral("31"));
    form1.ComboBox_MONTH_->setCurrentText(QStringLiteral("4"));
    Clear();
    // Day 31 in month 4 is refused before anything is sent.
    form1.BitBtn_TIMEWRITE_->click();
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Ошибка!: День должен быть от 1 до 30!")});
    EXPECT_TRUE(transport->received().empty());
}

// During a run every button that needs the port is disabled; the button that only copies the PC's
// time stays enabled.
TEST_F(ConfigWindow, ButtonsThatUseThePortAreDisabledDuringARun) {
    EXPECT_FALSE(form1.BitBtn_SETMODE_->isEnabled()) << "usable only after the first run";
    form4.ComboBox_FREQ_->setCurrentIndex(0);
    form1.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(form1.link().IsOpen());
    const std::vector<QPushButton*> port = {
        form1.BitBtn_WRITESETRS_,    form1.BitBtn_WRITESETALARM_,   form1.BitBtn_WRITESETCHARGE_,
        form1.BitBtn_WRITEINFOBASE_, form1.BitBtn_CALIBERCURRNULL_, form1.BitBtn_CALIBERCURR_,
        form1.BitBtn_SETSOC_,        form1.BitBtn_SETFCC_,          form1.BitBtn_SETCYCLE_,
        form1.BitBtn_SETMODE_,       form1.BitBtn_CLEARLOG_,        form1.BitBtn_TIMEREAD_,
        form1.BitBtn_TIMEWRITE_,     form1.SpeedButton_PASSWORD_,   form1.BitBtn_PASSWORDNEW_};
    for (QPushButton* b : port)
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_TRUE(form1.BitBtn_TIMEWIN_->isEnabled());
    // Ending the run enables them all again, including the mode button, which is now past its
    // first run.
    form1.SpeedButton_CONNECT_->click();
    for (QPushButton* b : port)
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
}

// --- writes checked and backed up ----------------------------------------------------------

// The window with "Проверять запись и сохранять копию" ticked, as it starts;
// the backups go to the test's own data folder (see the test main).
class CheckedWriteWindow : public ConfigWindow {
protected:
    // Each test starts with the option ticked and the backups folder gone, so no backup is left
    // from an earlier test.
    void SetUp() override {
        ConfigWindow::SetUp();
        CheckWrites(true);
        QDir(SettingsBackupFolder()).removeRecursively();
    }
    void SetFaults(const sim::Faults& faults) {
        // The faults take effect in the simulated unit for the exchanges that follow.
        Unit([&](sim::SimulatedUnit& u) {
            u.SetFaults(faults);
            return 0;
        });
    }
    static QStringList BackupNames() {
        QStringList names;
        // File names only, in the order BackupFiles gives.
        for (const QString& path : BackupFiles(SettingsBackupFolder()))
            names << QFileInfo(path).fileName();
        return names;
    }
    Words16 UnitWords(const WriteBlock& block) {
        return Unit([&](sim::SimulatedUnit& u) {
            // Read straight from the unit with no request: the Monitor area is the monitor image,
            // and any area besides Monitor, RS and Alarm is taken from the charge settings.
            const std::uint16_t* words =
                block.area == RegisterImages::Area::Monitor         ? u.monitor().data()
                : block.area == RegisterImages::Area::RsSettings    ? u.rsSettings().data()
                : block.area == RegisterImages::Area::AlarmSettings ? u.alarmSettings().data()
                                                                    : u.chargeSettings().data();
            return Words16(words, words + block.count);
        });
    }
    // The functions and first registers of the requests since the last Clear.
    std::vector<std::pair<int, int>> Exchanges() const {
        std::vector<std::pair<int, int>> out;
        for (const Request& r : Requests())
            out.emplace_back(r.function, r.start);
        return out;
    }
};

struct Button {
    const WriteBlock& block;
    StringGrid* TForm1::*grid;
    QPushButton* TForm1::*button;
};
// The tests below index this table: 0 RS, 1 alarm, 2 charge and 3 base.
const Button kButtons[] = {
    {RsWriteBlock(), &TForm1::StringGrid_SETRS_, &TForm1::BitBtn_WRITESETRS_},
    {AlarmWriteBlock(), &TForm1::StringGrid_SETALARM_, &TForm1::BitBtn_WRITESETALARM_},
    {ChargeWriteBlock(), &TForm1::StringGrid_SETCHARGE_, &TForm1::BitBtn_WRITESETCHARGE_},
    {BaseWriteBlock(), &TForm1::StringGrid_INFOBASE_, &TForm1::BitBtn_WRITEINFOBASE_},
};

TEST_F(CheckedWriteWindow, TheOptionOffSendsExactlyTheSpecifiedWriteAndKeepsNoBackup) {
    ShowUnit(ValueMode::Converted);
    CheckWrites(false);
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.block.firstRegister);
        Clear();
        (form1.*b.button)->click();
        const auto received = transport->received();
        ASSERT_EQ(received.size(), 1u);
        // Unticked, the single frame must be byte for byte the write BuildWriteRequest makes from
        // the image.
        EXPECT_EQ(received[0].frame, BuildWriteRequest(238, b.block.firstRegister, Image(b.block)));
        EXPECT_EQ(Boxes(), QStringList{kWritten});
    }
    EXPECT_EQ(BackupNames(), QStringList());

    // Ticked, each write is read before and after.
    CheckWrites(true);
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.block.firstRegister);
        Clear();
        (form1.*b.button)->click();
        const int start = b.block.firstRegister;
        // Ticked, a write is preceded by a read of the block, whose words become the backup, and
        // followed by a read that checks what the unit holds.
        EXPECT_EQ(Exchanges(),
                  (std::vector<std::pair<int, int>>{{0x03, start}, {0x10, start}, {0x03, start}}));
        EXPECT_EQ(Boxes(), QStringList{kWritten});
    }
    // One of each kind, all of the same second (the window's clock stands).
    EXPECT_EQ(BackupNames(),
              (QStringList{"191211_09-05-03_info_data.csv", "191211_09-05-03_connection_set.csv",
                           "191211_09-05-03_charge_set.csv", "191211_09-05-03_alarm_set.csv"}));
    // A second write of a kind in the same second gets a name of its own.
    Clear();
    form1.BitBtn_WRITESETALARM_->click();
    // A second alarm backup in the same second gets "-2" added to its time.
    EXPECT_EQ(BackupNames().value(0), QStringLiteral("191211_09-05-03-2_alarm_set.csv"));
}

// The ticked state is kept by the window's settings, so a window created afterwards starts with
// the same option.
TEST_F(CheckedWriteWindow, TheOptionIsKeptBetweenRuns) {
    auto* action = form1.findChild<QAction*>(QStringLiteral("Action_CHECKWRITE_"));
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->isCheckable());
    EXPECT_EQ(action->text(), QStringLiteral("Проверять запись и сохранять копию"));
    for (bool on : {false, true}) {
        action->setChecked(on);
        // A second set of forms, created while this one still exists, reads back the stored
        // option.
        testing::WindowForms next;
        next.Create();
        EXPECT_EQ(next.form1.config().checksWrites(), on);
    }
}

TEST_F(CheckedWriteWindow, AMatchingWriteShowsTheSpecifiedBoxAndItsBackupGivesBackTheOldWords) {
    ShowUnit(ValueMode::Converted);
    form1.StringGrid_SETRS_->SetCell(2, 5, QStringLiteral("70000"));
    form1.StringGrid_SETALARM_->SetCell(2, 1, T("3,7"));
    form1.StringGrid_SETCHARGE_->SetCell(2, 7, T("1,5"));
    form1.StringGrid_INFOBASE_->SetCell(2, 25, QStringLiteral("12"));
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.block.firstRegister);
        // The unit's words before the write, which the backup taken by the read must hold.
        const Words16 before = UnitWords(b.block);
        Clear();
        (form1.*b.button)->click();
        EXPECT_EQ(Boxes(), QStringList{kWritten});
        // The newest backup holds the unit's words as register values: read
        // in the Raw mode it converts back into exactly those words.
        const QString backup =
            QDir(SettingsBackupFolder())
                .filePath(QStringLiteral("191211_09-05-03") + TableFileKindOf(b.block.grid).suffix);
        const auto rows = ReadCsvFile(backup);
        ASSERT_TRUE(rows) << backup.toStdString();
        // The backup must fit its grid's layout when read as raw register values.
        EXPECT_EQ(CheckSettingsTable(b.block.grid, *rows, ValueMode::Raw), TableFit::Fits);
        QStringList values;
        // Row 0 is the header; column 2 holds the values.
        for (std::size_t r = 1; r < rows->size(); ++r)
            values << (*rows)[r].value(2);
        Words16 restored(64, 0);
        // The raw values are converted back into words; the buffer of 64 words leaves room for any
        // pair that reaches past the block's count.
        EXPECT_FALSE(ConvertBlock(b.block, values, {}, ValueMode::Raw, LocaleDecimalSeparator(),
                                  restored.data()));
        // Each cell covers one word, or two for a pair, and only the words within the block's
        // count are compared with the unit's old words.
        for (const CellConversion& cell : b.block.cells)
            for (int w = cell.word; w < cell.word + (IsPair(cell.type) ? 2 : 1); ++w)
                if (w < b.block.count) {
                    EXPECT_EQ(restored[w], before[w]) << "word " << w;
                }
    }
}

// When the unit holds values other than those written, the box lists exactly the rows that differ,
// and the grid is refilled with what the unit holds.
TEST_F(CheckedWriteWindow, AUnitThatTakesOtherValuesShowsExactlyTheDifferingRows) {
    struct Edit {
        int row;
        const char* text;
    };
    struct Case {
        const char* name;
        sim::Faults faults;
        ValueMode mode;
        const Button& button;
        std::vector<Edit> edits;
        // row, sent, held ("" for the text the grid showed before the edit)
        std::vector<std::tuple<int, const char*, const char*>> differing;
    };
    // The unit caps the value written at 0x7000 at 4000: "4,5" V is 4500 mV and is held as 4000,
    // shown "4", while 3,6 and 3,9 V fit and differ nowhere.
    sim::Faults clamp;
    clamp.clampRegister = 0x7000;  // COV_Threshold
    clamp.clampLimit = 4000;
    sim::Faults ignore;
    // The unit acknowledges writes but keeps its old values, so what it holds is the text the grid
    // showed before the edit.
    ignore.ignoreWrites = true;
    const Case cases[] = {
        {"clamped",
         clamp,
         ValueMode::Converted,
         kButtons[1],
         {{1, "4,5"}, {2, "3,6"}},
         {{1, "4,5", "4"}}},
        {"clamped_raw",
         clamp,
         ValueMode::Raw,
         kButtons[1],
         {{1, "4500"}, {4, "2600"}},
         {{1, "4500", "4000"}}},
        {"below_the_clamp", clamp, ValueMode::Converted, kButtons[1], {{1, "3,9"}}, {}},
        {"ignored_charge",
         ignore,
         ValueMode::Converted,
         kButtons[2],
         {{1, "3,65"}, {7, "2,5"}},
         {{1, "3,65", ""}, {7, "2,5", ""}}},
        {"ignored_rs", ignore, ValueMode::Converted, kButtons[0], {{4, "7"}}, {{4, "7", ""}}},
        {"ignored_base", ignore, ValueMode::Raw, kButtons[3], {{25, "37"}}, {{25, "37", ""}}},
        // The remaining capacity (row 18), which the unit counts on by
        // itself, is compared too: far beyond what it can count meanwhile.
        {"ignored_remaining",
         ignore,
         ValueMode::Raw,
         kButtons[3],
         {{18, "12345"}},
         {{18, "12345", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are off while the grids are filled and on only for the click.
        SetFaults({});
        ShowUnit(c.mode);
        SetFaults(c.faults);
        StringGrid* grid = form1.*c.button.grid;
        // The grid's texts before editing, for the rows whose held value is the unit's old one.
        const auto shownBefore = testing::Texts(grid);
        for (const Edit& e : c.edits)
            grid->SetCell(2, e.row, T(e.text));
        Clear();
        (form1.*c.button.button)->click();
        const int start = c.button.block.firstRegister;
        // The read-back is made even when the write does not match.
        EXPECT_EQ(Exchanges(),
                  (std::vector<std::pair<int, int>>{{0x03, start}, {0x10, start}, {0x03, start}}));
        if (c.differing.empty()) {
            EXPECT_EQ(Boxes(), QStringList{kWritten});
            continue;
        }
        const QStringList names = LayoutOf(c.button.block.grid, NameMode::Russian).rowNames;
        QString text = QStringLiteral("Устройство хранит не то, что записано:");
        for (const auto& [row, sent, held] : c.differing) {
            const QString heldText =
                *held ? T(held) : shownBefore[static_cast<std::size_t>(row)][2].trimmed();
            text += QStringLiteral("\n%1: записано %2, в устройстве %3")
                        .arg(names[row - 1], T(sent), heldText);
            // The grid shows what the unit holds.
            EXPECT_EQ(grid->Cell(2, row).trimmed(), heldText);
        }
        EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Проверка записи: ") + text});
    }
}

// When the RS write changes the unit's address, the read after the write is skipped and the write
// counts as done.
TEST_F(CheckedWriteWindow, AWriteThatMovesTheUnitToAnotherAddressIsNotReadBack) {
    // The unit answers at its new address from the echo on; a read at the old
    // one would go unanswered and call a good write a failure.
    ShowUnit(ValueMode::Converted);
    form1.StringGrid_SETRS_->SetCell(2, 1, QStringLiteral("17"));
    Clear();
    form1.BitBtn_WRITESETRS_->click();
    // Only the backup read and the write: no read at register 0x6800 follows.
    EXPECT_EQ(Exchanges(), (std::vector<std::pair<int, int>>{{0x03, 0x6800}, {0x10, 0x6800}}));
    EXPECT_EQ(Boxes(), QStringList{kWritten});
    EXPECT_EQ(Unit([](sim::SimulatedUnit& u) { return u.address(); }), 17);
}

// If the backup cannot be read or saved, the write is abandoned and the unit keeps its words.
TEST_F(CheckedWriteWindow, ABackupThatCannotBeTakenSendsNothing) {
    ShowUnit(ValueMode::Converted);
    form1.StringGrid_SETALARM_->SetCell(2, 1, T("3,7"));
    const Words16 before = UnitWords(AlarmWriteBlock());

    // The unit is silent for the read.
    sim::Faults silent;
    // The unit answers no request.
    silent.silentEvery = 1;
    SetFaults(silent);
    Clear();
    form1.BitBtn_WRITESETALARM_->click();
    // Every request sent is a read; whatever retries occur, no write follows.
    ASSERT_FALSE(Requests().empty()) << "the backup read was sent";
    for (const Request& r : Requests())
        EXPECT_EQ(r.function, 0x03);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral(
                           "Ошибка: Не удалось прочитать настройки устройства для резервной копии "
                           "(нет ответа). Запись не выполнена.")});
    EXPECT_EQ(BackupNames(), QStringList());

    // The backups folder cannot be made: a file stands in its place.
    SetFaults({});
    // The folder's parent is made so that a plain file can take the folder's own name.
    QDir().mkpath(QFileInfo(SettingsBackupFolder()).path());
    QFile blocker(SettingsBackupFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Clear();
    form1.BitBtn_WRITESETALARM_->click();
    // The read succeeds, and saving the backup then fails, so no write is sent.
    EXPECT_EQ(Exchanges(), (std::vector<std::pair<int, int>>{{0x03, 0x7000}}));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(QStringLiteral("Cannot create file")))
        << dialogs.boxes[0].text.toStdString();
    // The file is removed so that later tests can create the folder again.
    QFile::remove(SettingsBackupFolder());
    // After both failures the unit still holds its words from before.
    EXPECT_EQ(UnitWords(AlarmWriteBlock()), before);
}

// After a write, backups older than 90 days are removed except for the newest ten; files that are
// not backups are left alone.
TEST_F(CheckedWriteWindow, OldBackupsGoButNeverTheNewestTen) {
    const QDir folder(SettingsBackupFolder());
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    auto touch = [&](const QString& name) {
        // An empty file is enough; a failed assertion ends only this lambda, not the test.
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // The window's clock says 2019-12-11 09:05:03; 90 days before is 12 September.
    for (int i = 0; i < 12; ++i)
        touch(QStringLiteral("190101_00-00-%1_charge_set.csv").arg(i, 2, 10, QLatin1Char('0')));
    touch(QStringLiteral("190913_00-00-00_alarm_set.csv"));  // 89 days old: kept
    touch(QStringLiteral("notes.txt"));                      // not a backup: kept
    ShowUnit(ValueMode::Converted);
    form1.BitBtn_WRITESETALARM_->click();
    // Expected newest first: the new alarm backup, the 89-day-old one, then the eight newest of
    // the twelve old charge backups, which makes ten; the four oldest charge files go.
    QStringList expected{QStringLiteral("191211_09-05-03_alarm_set.csv"),
                         QStringLiteral("190913_00-00-00_alarm_set.csv")};
    for (int i = 11; i >= 4; --i)
        expected
            << QStringLiteral("190101_00-00-%1_charge_set.csv").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(BackupNames(), expected);
    // The text file is not listed among the backups, yet it must still exist.
    EXPECT_TRUE(folder.exists(QStringLiteral("notes.txt")));
}

}  // namespace
}  // namespace kelvra
