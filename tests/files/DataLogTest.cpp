/*
 * Checks the data log at two levels: the functions that build its header, data and error lines
 * from a monitor register image, and the DataLog object that writes those lines into a
 * Windows-1251 file. A DataLog is started on a path. Each good poll cycle then calls
 * WriteAtGoodCycle and each failed one calls WriteLogError, and the first good cycle into an empty
 * file writes only the header. When the file becomes unwritable, lines wait in a bounded queue,
 * announced through the status and trace callbacks. They are written in order once the file is
 * back or Retry succeeds.
 */
#include "files/DataLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "files/Csv.h"
#include "registers/MonitorMap.h"
#include "support/QtPrinters.h"

using namespace kelvra;

namespace {

// The single stamp for every line; the fixture's At() adds seconds to it so that rows can be told
// apart.
const QDateTime kTime(QDate(2019, 12, 11), QTime(9, 41, 7));

// The format of the worked examples: dd.MM.yyyy, H:mm:ss, decimal comma.
LogTextFormat Russian() {
    return LogTextFormat{QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("dd.MM.yyyy"),
                         QStringLiteral("H:mm:ss"), QLatin1Char(',')};
}

// Builds a monitor image that is zero except for the listed registers. The index is the register
// number, so a later duplicate overwrites an earlier one.
MonitorImage ImageWith(std::initializer_list<std::pair<int, std::uint16_t>> words) {
    MonitorImage image{};
    for (const auto& [reg, value] : words)
        image[static_cast<std::size_t>(reg)] = value;
    return image;
}

// Every header and data line must end in a semicolon followed by CRLF, so those three characters
// are cut off before splitting; otherwise the split would yield one empty last field.
QStringList Fields(const QString& line) {
    EXPECT_TRUE(line.endsWith(QStringLiteral(";\r\n"))) << line.toStdString();
    QStringList f = line.chopped(3).split(QLatin1Char(';'));
    return f;
}

// A missing or unreadable file returns a marker that never equals real log bytes, so it fails a
// comparison with an empty array instead of matching it.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// For 16 cells the header has the stamp column, the 35 base register names and three groups of 16
// per-cell columns: 1 + 35 + 48 = 84 fields, each closed by a semicolon.
TEST(DataLogLines, HeaderForSixteenCellsHasEightyFourFieldsEachFollowedBySemicolon) {
    const QString header = LogHeaderLine(ImageWith({{reg::Design_Cell_Number, 16}}));
    EXPECT_EQ(header.count(QLatin1Char(';')), 84);
    const QStringList f = Fields(header);
    ASSERT_EQ(f.size(), 84);
    EXPECT_EQ(f[0], QStringLiteral("Дата-Время"));
    EXPECT_EQ(f[1], QStringLiteral("Design_Capacity"));
    EXPECT_EQ(f[35], QStringLiteral("RTC_Time_Value"));
    EXPECT_EQ(f[36], QStringLiteral("Uэл.№1"));
    EXPECT_EQ(f[36][0], QLatin1Char('U'));  // the Latin letter
    EXPECT_EQ(f[51], QStringLiteral("Uэл.№16"));
    EXPECT_EQ(f[52], QStringLiteral("Tэл.№1"));
    EXPECT_EQ(f[52][0], QLatin1Char('T'));
    EXPECT_EQ(f[68], QStringLiteral("Статус№1"));
    EXPECT_EQ(f[83], QStringLiteral("Статус№16"));
    // In the header RESERVED comes before Firmware_Version, never the other way round.
    EXPECT_FALSE(header.contains(QStringLiteral("Firmware_Version;RESERVED")));
    EXPECT_EQ(f.mid(1, 35).join(QLatin1Char(',')),
              QStringLiteral(
                  "Design_Capacity,Design_Cell_Number,RESERVED,Firmware_Version,Pack_Voltage_Sum,"
                  "Pack_Current,Pack_Current_Leakage,Pack_Current_Average,Cell_Voltage_Average,"
                  "Cell_Voltage_Max,Cell_Voltage_Min,Cell_Temp_Average,Cell_Temp_Max,Cell_Temp_Min,"
                  "Temperature_Ambient,Relative_State_of_Charge,Absolute_State_of_Charge,"
                  "Remaining_Pack_Capacity,Full_Charge_Capacity,Run_Time_to_Empty,"
                  "Average_Time_to_Empty,Average_Time_to_Full,Battery_Mode,Battery_Status,"
                  "Cycle_Count,Safety_Alert,Safety_Status,Charge_Alert,Charge_Status,"
                  "DinDout_Status,Charging_Current,Charging_Voltage,Command,Command_Value,"
                  "RTC_Time_Value"));
}

// The cell count comes from Design_Cell_Number but is capped at 200, so 60000 gives 1 + 35 + 3·200
// = 636 fields in both header and row. An image with no cells has only the 36 base fields.
TEST(DataLogLines, CellCountIsBoundedByTheImage) {
    const MonitorImage image = ImageWith({{reg::Design_Cell_Number, 60000}});
    EXPECT_EQ(LogCellCount(image), 200);
    EXPECT_EQ(Fields(LogHeaderLine(image)).size(), 1 + 35 + 600);
    EXPECT_EQ(Fields(LogRowLine(image, ValueMode::Converted, kTime, Russian())).size(),
              1 + 35 + 600);
    EXPECT_EQ(Fields(LogHeaderLine(MonitorImage{})).size(), 36);
}

// The stamp is the date, one blank and then the time in the given format. H gives 9 rather than
// 09, and with no cells the row keeps 36 fields.
TEST(DataLogLines, RowStartsWithShortDateBlankLongTime) {
    const QStringList f =
        Fields(LogRowLine(MonitorImage{}, ValueMode::Converted, kTime, Russian()));
    EXPECT_EQ(f[0], QStringLiteral("11.12.2019 9:41:07"));
    EXPECT_EQ(f.size(), 36);
}

// One conversion case: the registers to set, the value mode, the index of the field to check and
// the text expected there.
struct ConversionCase {
    const char* name;
    std::vector<std::pair<int, std::uint16_t>> words;
    ValueMode mode;
    int field;  // 0 = date-time, 1..35 the base columns, then the cells
    QString expected;
};
void PrintTo(const ConversionCase& c, std::ostream* os) {
    *os << c.name;
}

class DataLogConversions : public ::testing::TestWithParam<ConversionCase> {};

// Every case runs with two cells, so a row has 1 + 35 + 6 fields. The cell fields start at 36 with
// the two voltages, then the two temperatures at 38 and 39, then the two statuses at 40 and 41.
TEST_P(DataLogConversions, FieldHasTheLoggedText) {
    MonitorImage image{};
    image[reg::Design_Cell_Number] = 2;
    for (const auto& [reg, value] : GetParam().words)
        image[static_cast<std::size_t>(reg)] = value;
    const QStringList f = Fields(LogRowLine(image, GetParam().mode, kTime, Russian()));
    ASSERT_EQ(f.size(), 1 + 35 + 6);
    EXPECT_EQ(f[GetParam().field], GetParam().expected);
}

// Register pairs hold the low word at the lower register. Register 8 = 53126 converts to 53,126
// and is shown with four significant digits as 53,13, and 12345678 becomes 1,235E4. Register 22 =
// 0xFC18 is -1000 raw and -100 converted, and register 30 = 90 converts to 1,5. All-ones pairs
// read as -1, except converted Design_Capacity, which is taken unsigned as 4294967295 and shown as
// 4,295E6.
constexpr auto C = ValueMode::Converted;
constexpr auto R = ValueMode::Raw;
// 53126 = 0xCF86; 100000 = 0x000186A0; -1000 = 0xFFFFFC18; 12345678 = 0x00BC614E.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataLogConversions,
    ::testing::Values(
        ConversionCase{"PackVoltageFourDigits", {{8, 0xCF86}}, C, 5, QStringLiteral("53,13")},
        ConversionCase{"PackVoltageRaw", {{8, 0xCF86}}, R, 5, QStringLiteral("53126")},
        ConversionCase{"DesignCapacity", {{0, 0x86A0}, {1, 0x0001}}, C, 1, QStringLiteral("100")},
        ConversionCase{
            "PackCurrentNegative", {{10, 0xFC18}, {11, 0xFFFF}}, C, 6, QStringLiteral("-1")},
        ConversionCase{"RemainingCapacityScientific",
                       {{26, 0x614E}, {27, 0x00BC}},
                       C,
                       18,
                       QStringLiteral("1,235E4")},
        ConversionCase{
            "LeakageUnscaled", {{12, 0xFC18}, {13, 0xFFFF}}, C, 7, QStringLiteral("-1000")},
        ConversionCase{"ChargingCurrentUnscaled", {{43, 1234}}, C, 31, QStringLiteral("1234")},
        ConversionCase{"ChargingVoltageUnscaled", {{44, 5678}}, C, 32, QStringLiteral("5678")},
        ConversionCase{
            "AmbientNotConnectedConverted", {{22, 0xFC18}}, C, 15, QStringLiteral("-100")},
        ConversionCase{"AmbientNotConnectedRaw", {{22, 0xFC18}}, R, 15, QStringLiteral("-1000")},
        ConversionCase{"RunTimeHours", {{30, 90}}, C, 20, QStringLiteral("1,5")},
        ConversionCase{
            "SafetyAlertAllOnes", {{36, 0xFFFF}, {37, 0xFFFF}}, C, 26, QStringLiteral("-1")},
        ConversionCase{
            "CommandValueAllOnes", {{46, 0xFFFF}, {47, 0xFFFF}}, C, 34, QStringLiteral("-1")},
        ConversionCase{"ClockAllOnes", {{48, 0xFFFF}, {49, 0xFFFF}}, C, 35, QStringLiteral("-1")},
        ConversionCase{
            "ClockAllOnesRaw", {{48, 0xFFFF}, {49, 0xFFFF}}, R, 35, QStringLiteral("-1")},
        ConversionCase{
            "DesignCapacityAllOnesRaw", {{0, 0xFFFF}, {1, 0xFFFF}}, R, 1, QStringLiteral("-1")},
        ConversionCase{"DesignCapacityAllOnesConverted",
                       {{0, 0xFFFF}, {1, 0xFFFF}},
                       C,
                       1,
                       QStringLiteral("4,295E6")},
        ConversionCase{"FirmwareVersionPlainInteger", {{6, 2013}}, C, 4, QStringLiteral("2013")},
        ConversionCase{"CellTempNegative", {{250, 0xFFF6}}, C, 38, QStringLiteral("-10")},
        ConversionCase{"CellTempNegativeRaw", {{250, 0xFFF6}}, R, 38, QStringLiteral("-10")},
        ConversionCase{"CellStatusUnsigned", {{451, 0x8001}}, C, 41, QStringLiteral("32769")},
        ConversionCase{"CellVoltageVolts", {{50, 3650}}, C, 36, QStringLiteral("3,65")},
        ConversionCase{"CellVoltageMillivoltsRaw", {{51, 3650}}, R, 37, QStringLiteral("3650")},
        ConversionCase{"CellTempSigned16", {{19, 0xFFFE}}, C, 12, QStringLiteral("-2")}),
    [](const auto& info) { return std::string(info.param.name); });

// An error line is the stamp followed directly by the message, which carries its own leading
// blank, and CRLF. It has no semicolons, so Fields cannot be used on it.
TEST(DataLogLines, ErrorLineHasNoSeparator) {
    EXPECT_EQ(LogErrorLine(kTime, QStringLiteral(" Нет ответа"), Russian()),
              QStringLiteral("11.12.2019 9:41:07 Нет ответа\r\n"));
}

// TimeFormatWithoutZone drops each unquoted t token together with the blank beside it, at either
// end, and leaves quoted text alone. LogTextFormat::Of for the Russian locale gives a two-digit
// hour, unlike the Russian() format above.
TEST(DataLogLines, TimeZoneIsLeftOutOfTheLongTimeFormat) {
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("HH:mm:ss t")), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("h:mm:ss AP tttt")),
              QStringLiteral("h:mm:ss AP"));
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("t HH:mm")), QStringLiteral("HH:mm"));
    EXPECT_EQ(TimeFormatWithoutZone(QStringLiteral("H:mm:ss 'at'")),
              QStringLiteral("H:mm:ss 'at'"));
    const LogTextFormat ru = LogTextFormat::Of(QLocale(QLocale::Russian, QLocale::Russia));
    EXPECT_EQ(ru.decimalSeparator, QLatin1Char(','));
    EXPECT_EQ(LogStampText(kTime, ru), QStringLiteral("11.12.2019 09:41:07"));
}

// --- the file --------------------------------------------------------------------------

struct Recorded {
    // Status and trace messages reported by a DataLog, kept in arrival order.
    QStringList status, trace;
    // The callbacks capture this, so the Recorded must outlive any DataLog that is given them, as
    // the fixture member does.
    DataLogReports reports() {
        return {[this](const QString& s) { status << s; },
                [this](const QString& s) { trace << s; }};
    }
};

// Each test logs into a fresh temporary folder. The image has two cells and Pack_Voltage_Sum 1000,
// so rows stay short and show the difference between raw and converted values.
class DataLogFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("191211_09-41-07_log.csv");
    Recorded rec;
    MonitorImage image = ImageWith({{reg::Design_Cell_Number, 2}, {reg::Pack_Voltage_Sum, 1000}});

    // Reads the whole file back through the code page the log writes in.
    QString Text() { return DecodeWindows1251(FileBytes(path)); }
    // Lines without their CRLF; empty pieces, such as the one after the last CRLF, are skipped.
    QStringList Lines() { return Text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }
    QDateTime At(int second) { return kTime.addSecs(second); }
};

// Start creates an empty file at once. The first good cycle writes the header and no row, each
// later cycle appends one row whatever its value mode, and no status is reported while writes
// succeed.
TEST_F(DataLogFile, FirstGoodTickWritesOnlyTheHeaderThenOneRowPerTick) {
    DataLog log(rec.reports());
    ASSERT_TRUE(log.Start(path));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(FileBytes(path), QByteArray());
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(0), Russian());
    EXPECT_EQ(FileBytes(path), EncodeWindows1251(LogHeaderLine(image)));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(1), Russian());
    log.WriteAtGoodCycle(image, ValueMode::Raw, At(2), Russian());
    EXPECT_EQ(FileBytes(path),
              EncodeWindows1251(LogHeaderLine(image) +
                                LogRowLine(image, ValueMode::Converted, At(1), Russian()) +
                                LogRowLine(image, ValueMode::Raw, At(2), Russian())));
    // Raw and Converted lines under one header.
    EXPECT_TRUE(Lines()[1].contains(QStringLiteral(";1;")));
    // Pack_Voltage_Sum 1000 shows as 1 in the converted row and as 1000 in the raw one.
    EXPECT_TRUE(Lines()[2].contains(QStringLiteral(";1000;")));
    EXPECT_TRUE(rec.status.isEmpty());
}

// A file that already holds text is appended to, and its first good cycle writes a row, not a
// header.
TEST_F(DataLogFile, FileWithContentsNeverGetsAHeader) {
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    }
    DataLog log;
    ASSERT_TRUE(log.Start(path));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(0), Russian());
    EXPECT_EQ(Lines().size(), 2);
    EXPECT_EQ(Lines()[0], QStringLiteral("old"));
    EXPECT_TRUE(Lines()[1].startsWith(QStringLiteral("11.12.2019 9:41:07;")));
}

// The error line written first makes the file non-empty, so the good cycle three seconds later
// writes its row with no header above it.
TEST_F(DataLogFile, SilentFirstCycleStartsTheFileWithAnErrorLineAndNoHeader) {
    DataLog log;
    ASSERT_TRUE(log.Start(path));
    log.WriteLogError(At(0), QStringLiteral(" Нет ответа"), Russian());
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(3), Russian());
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("11.12.2019 9:41:07 Нет ответа"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("11.12.2019 9:41:10;")));
}

// The failure text names the file, followed by a colon and a blank, before the reason.
TEST_F(DataLogFile, StartFailsWhenTheFileCannotBeCreated) {
    DataLog log;
    QString error;
    EXPECT_FALSE(log.Start(dir.filePath("no/such/folder/x_log.csv"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("x_log.csv: "))) << error.toStdString();
}

// A failed Start detaches the log from the file it had. Later writes go nowhere and queue nothing,
// and Retry reports success with nothing to do.
TEST_F(DataLogFile, AFailedStartWritesNothingMoreIntoThePreviousFile) {
    DataLog log;
    ASSERT_TRUE(log.Start(path));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(0), Russian());
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(1), Russian());
    const QByteArray previous = FileBytes(path);
    ASSERT_FALSE(previous.isEmpty());

    EXPECT_FALSE(log.Start(dir.filePath("no/such/folder/next_log.csv")));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(2), Russian());
    log.WriteLogError(At(3), QStringLiteral(" Нет ответа"), Russian());
    EXPECT_TRUE(log.Retry());
    EXPECT_EQ(FileBytes(path), previous) << "the previous run's file is left as it was";
    EXPECT_EQ(log.queuedLines(), 0u) << "and nothing waits to be written there either";

    // A later start that succeeds logs again, into its own file.
    const QString next = dir.filePath("next_log.csv");
    // The new file is empty when started, so its first good cycle writes the header.
    ASSERT_TRUE(log.Start(next));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(4), Russian());
    EXPECT_EQ(FileBytes(next), EncodeWindows1251(LogHeaderLine(image)));
    EXPECT_EQ(FileBytes(path), previous);
}

// The file is made unwritable in the middle of a run in the two ways a root
// user cannot get around: it is replaced by a directory, or its folder goes
// away (a pulled removable disk).
struct Outage {
    const char* name;
    // True removes the whole folder; false swaps the file for a directory of the same name.
    bool removeFolder;
};
void PrintTo(const Outage& c, std::ostream* os) {
    *os << c.name;
}

// Runs each outage case on the DataLogFile fixture, with the callbacks recorded.
class DataLogOutage : public DataLogFile, public ::testing::WithParamInterface<Outage> {};

// Four lines fail while the file is gone: three rows and one error line, which queue in order.
// Once the file is put back, the next good cycle writes those four and then its own row, five
// lines in all.
TEST_P(DataLogOutage, LinesWaitInOrderAndAreWrittenOnceTheFileIsBack) {
    const QString folder = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkdir(folder));
    path = folder + QStringLiteral("/log.csv");
    DataLog log(rec.reports());
    ASSERT_TRUE(log.Start(path));
    QString expected;
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(0), Russian());
    expected += LogHeaderLine(image);
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(1), Russian());
    expected += LogRowLine(image, ValueMode::Converted, At(1), Russian());
    // Kept so that the file can later be put back with the contents it had before the outage.
    const QByteArray before = FileBytes(path);

    if (GetParam().removeFolder) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
    } else {
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkdir(path));
    }
    for (int s = 2; s <= 4; ++s) {
        log.WriteAtGoodCycle(image, ValueMode::Converted, At(s), Russian());
        expected += LogRowLine(image, ValueMode::Converted, At(s), Russian());
    }
    log.WriteLogError(At(5), QStringLiteral(" Ошибка CRC ответа"), Russian());
    expected += LogErrorLine(At(5), QStringLiteral(" Ошибка CRC ответа"), Russian());
    EXPECT_FALSE(log.available());
    // The header and the first row are already on disk; only the four lines since the outage wait.
    EXPECT_EQ(log.queuedLines(), 4u);
    ASSERT_FALSE(rec.status.isEmpty());
    EXPECT_TRUE(rec.status.back().startsWith(QStringLiteral("Лог недоступен: ")))
        << rec.status.back().toStdString();
    EXPECT_TRUE(rec.status.back().endsWith(QStringLiteral("; строк в очереди: 4")))
        << rec.status.back().toStdString();
    EXPECT_EQ(rec.trace.size(), 1);  // said once, not at every line

    // The file comes back: the old contents, as they were when it went away.
    if (GetParam().removeFolder) {
        ASSERT_TRUE(QDir().mkdir(folder));
    } else {
        ASSERT_TRUE(QDir().rmdir(path));
    }
    QFile restored(path);
    ASSERT_TRUE(restored.open(QIODevice::WriteOnly));
    restored.write(before);
    restored.close();

    // This write finds the file usable again, writes the queue before its own row, and reports how
    // many queued lines were written.
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(6), Russian());
    expected += LogRowLine(image, ValueMode::Converted, At(6), Russian());
    EXPECT_TRUE(log.available());
    EXPECT_EQ(log.queuedLines(), 0u);
    EXPECT_EQ(Text(), expected);
    EXPECT_EQ(rec.status.back(),
              QStringLiteral("Лог снова доступен: дописано строк из очереди: 5"));
    EXPECT_EQ(rec.trace.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Ways, DataLogOutage,
                         ::testing::Values(Outage{"FileReplacedByDirectory", false},
                                           Outage{"FolderRemoved", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With a bound of 3, the five rows written during the outage leave only the newest three. The two
// oldest are counted as dropped and named in the status, and the trace says the queue is full.
TEST_F(DataLogFile, BoundDropsTheOldestWaitingLinesAndSaysSo) {
    DataLog log(rec.reports(), 3);
    ASSERT_TRUE(log.Start(path));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(0), Russian());  // header
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    for (int s = 1; s <= 5; ++s)
        log.WriteAtGoodCycle(image, ValueMode::Converted, At(s), Russian());
    EXPECT_EQ(log.queuedLines(), 3u);
    EXPECT_EQ(log.droppedLines(), 2u);
    EXPECT_TRUE(
        rec.status.back().endsWith(QStringLiteral("строк в очереди: 3; отброшено старых строк: 2")))
        << rec.status.back().toStdString();
    EXPECT_TRUE(rec.trace.join('|').contains(QStringLiteral("Очередь лога заполнена (3 строк)")));
    ASSERT_TRUE(QDir().rmdir(path));
    // Retry writes the queue without adding a line. The path is free again, so the file is made
    // anew and holds only the queued rows.
    EXPECT_TRUE(log.Retry());
    // The newest three rows, in order; the file had been lost with the header.
    EXPECT_EQ(Text(), LogRowLine(image, ValueMode::Converted, At(3), Russian()) +
                          LogRowLine(image, ValueMode::Converted, At(4), Russian()) +
                          LogRowLine(image, ValueMode::Converted, At(5), Russian()));
}

// No file can take the header at the first good cycle, so it is queued. Rows 1 to 5 follow, and
// with a bound of 3 the header stays while rows 1, 2 and 3 are dropped, leaving the header with
// rows 4 and 5.
TEST_F(DataLogFile, BoundNeverDropsTheHeaderOfAFileNotWrittenYet) {
    // The folder is gone from the start of the run: the header waits with
    // the rows behind it, and the rows make the queue overflow.
    const QString folder = dir.filePath("disk");
    ASSERT_TRUE(QDir().mkdir(folder));
    path = folder + QStringLiteral("/log.csv");
    DataLog log(rec.reports(), 3);
    ASSERT_TRUE(log.Start(path));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    for (int s = 0; s <= 5; ++s)
        log.WriteAtGoodCycle(image, ValueMode::Converted, At(s), Russian());
    EXPECT_EQ(log.queuedLines(), 3u);
    EXPECT_EQ(log.droppedLines(), 3u);

    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_TRUE(log.Retry());
    // The header, then the newest rows under it.
    EXPECT_EQ(Text(), LogHeaderLine(image) +
                          LogRowLine(image, ValueMode::Converted, At(4), Russian()) +
                          LogRowLine(image, ValueMode::Converted, At(5), Russian()));
}

// Error lines from a second thread interleave with good cycles, but each line stays whole. The
// first good cycle writes the header, which has 1 + 35 + 6 fields like a row, so the header and
// 199 rows make up the 200 non-error lines, each with 42 semicolons.
TEST_F(DataLogFile, ErrorLinesFromAnotherThreadNeverSplitALine) {
    DataLog log;
    ASSERT_TRUE(log.Start(path));
    std::thread poll([&] {
        for (int i = 0; i < 200; ++i)
            log.WriteLogError(At(i), QStringLiteral(" Нет ответа"), Russian());
    });
    for (int i = 0; i < 200; ++i)
        log.WriteAtGoodCycle(image, ValueMode::Converted, At(i), Russian());
    poll.join();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 400);
    int rows = 0;
    for (const QString& line : lines) {
        if (line.endsWith(QStringLiteral(" Нет ответа")))
            continue;
        ++rows;
        EXPECT_EQ(line.count(QLatin1Char(';')), 36 + 6) << line.toStdString();
    }
    EXPECT_EQ(rows, 200);
}

// On /dev/full opening succeeds but writes fail for lack of space, so the header and the row both
// stay queued and the log reports itself unavailable.
TEST_F(DataLogFile, AFullDeviceKeepsEveryLineWaiting) {
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    DataLog log(rec.reports());
    ASSERT_TRUE(log.Start(QStringLiteral("/dev/full")));
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(0), Russian());
    log.WriteAtGoodCycle(image, ValueMode::Converted, At(1), Russian());
    EXPECT_EQ(log.queuedLines(), 2u);
    EXPECT_FALSE(log.available());
    EXPECT_FALSE(rec.status.isEmpty());
}

}  // namespace
