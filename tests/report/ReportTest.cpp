// The service report as the user gets it: kelvra-cli report run as a process
// against kelvra-sim, and "Файл → Отчёт…" in the real window offscreen. The
// PDFs are read back with poppler's tools (pdftotext, pdfinfo, pdfimages),
// and what they say is checked against the simulated unit's registers.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <thread>

#include "display/Tables.h"
#include "registers/ClockValue.h"
#include "registers/Flags.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "registers/SettingsTables.h"
#include "report/ReportPdf.h"
#include "support/CliProcess.h"
#include "support/FreePort.h"
#include "support/QtPrinters.h"
#include "support/WindowFixture.h"
#include "version/Version.h"

namespace kelvra {
namespace {

QString Tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of a PDF (or of one page), each line with its runs of blanks made
// one blank, empty lines left out.
QStringList PdfLines(const QString& pdf, int page = 0) {
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    args << pdf << QStringLiteral("-");
    QStringList lines;
    // The PDF's font joins "ff" and "fi" into ligatures; the text is
    // compared letter by letter.
    const std::pair<const char*, const char*> ligatures[] = {
        {"\uFB00", "ff"}, {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"}, {"\uFB04", "ffl"}};
    for (QString line : Tool(QStringLiteral("pdftotext"), args).split(QLatin1Char('\n'))) {
        for (const auto& [joined, letters] : ligatures)
            line.replace(QString::fromUtf8(joined), QString::fromLatin1(letters));
        if (!line.simplified().isEmpty())
            lines << line.simplified();
    }
    return lines;
}

int PdfPages(const QString& pdf) {
    const QString info = Tool(QStringLiteral("pdfinfo"), {pdf});
    const auto m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// A grid row as a line of the PDF's text: its non-empty cells, one blank apart.
QString Line(const QStringList& row) {
    QStringList cells;
    for (const QString& c : row)
        if (!c.trimmed().isEmpty())
            cells << c.simplified();
    return cells.join(QLatin1Char(' '));
}

// A number as the report prints it: a fixed count of decimals and the
// regional decimal separator.
QString Fixed(double x, int decimals) {
    QString text = QString::number(x, 'f', decimals);
    if (text.startsWith('-') && text.mid(1).remove('0').remove('.').isEmpty())
        text.remove(0, 1);
    return text.replace(QLatin1Char('.'), LocaleDecimalSeparator());
}

// Whether one line of the text holds these words in a row, as whole words.
bool HasWordsInRow(const QStringList& lines, const QString& words) {
    const QRegularExpression row(QStringLiteral("(^| )") + QRegularExpression::escape(words) +
                                 QStringLiteral("( |$)"));
    for (const QString& line : lines)
        if (row.match(line).hasMatch())
            return true;
    return false;
}

// Everything a report of the unit with these registers must say, whatever
// made it: every cell's number, voltage and temperature, the statistics
// (computed here, from the registers), page N of M with the version on every
// page.
void ExpectReportOf(const QString& pdf, const MonitorImage& m, const QString& version) {
    const QStringList lines = PdfLines(pdf);
    ASSERT_FALSE(lines.isEmpty()) << pdf.toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("Отчёт о состоянии АБ"));
    const int n = m[reg::Design_Cell_Number];
    ASSERT_GT(n, 0);

    // The cell table: each cell as "№ U T" (V with three decimals, whole
    // degrees), the groups side by side; its header on every page it spans.
    for (int k = 1; k <= n; ++k) {
        const QString cell =
            QStringLiteral("%1 %2 %3")
                .arg(k)
                .arg(Fixed(m[reg::CellVoltageBase + k - 1] / 1000.0, 3))
                .arg(static_cast<std::int16_t>(m[reg::CellTemperatureBase + k - 1]));
        EXPECT_TRUE(HasWordsInRow(lines, cell)) << cell.toStdString();
    }
    const QString header = QStringLiteral("№ U, В T, °С Флаги");
    const auto headers = std::count_if(lines.begin(), lines.end(),
                                       [&](const QString& l) { return l.startsWith(header); });
    EXPECT_EQ(headers, 1) << "up to 200 cells on one page";
    const int groups = n > 150 ? 4 : n > 12 ? 3 : 1;
    const int rowsPerGroup = (n + groups - 1) / groups;
    EXPECT_TRUE(
        HasWordsInRow(lines, QStringLiteral("%1 %2")
                                 .arg(rowsPerGroup + 1)
                                 .arg(Fixed(m[reg::CellVoltageBase + rowsPerGroup] / 1000.0, 3))))
        << "the second group beside the first";

    // The statistics, from the registers.
    std::vector<double> v, t;
    for (int k = 1; k <= n; ++k) {
        v.push_back(m[reg::CellVoltageBase + k - 1]);
        t.push_back(static_cast<std::int16_t>(m[reg::CellTemperatureBase + k - 1]));
    }
    struct Stats {
        double mean = 0, sd = 0;
        int minAt = 0, maxAt = 0;
        QString outside;
    };
    auto stats = [](const std::vector<double>& x) {
        Stats s;
        for (double e : x)
            s.mean += e;
        s.mean /= x.size();
        for (double e : x)
            s.sd += (e - s.mean) * (e - s.mean);
        s.sd = std::sqrt(s.sd / x.size());
        s.minAt = static_cast<int>(std::min_element(x.begin(), x.end()) - x.begin());
        s.maxAt = static_cast<int>(std::max_element(x.begin(), x.end()) - x.begin());
        QStringList out;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (std::fabs(x[i] - s.mean) > 2 * s.sd)
                out << QString::number(i + 1);
        s.outside = out.isEmpty() ? QStringLiteral("нет") : QStringLiteral("№ ") + out.join(", ");
        return s;
    };
    const Stats sv = stats(v), st = stats(t);
    auto volts = [&](double mv) { return Fixed(mv / 1000, 3); };
    const QStringList expected = {
        QStringLiteral("Среднее %1 В %2 °С").arg(volts(sv.mean), Fixed(st.mean, 1)),
        QStringLiteral("Минимум %1 В (№ %2) %3 °С (№ %4)")
            .arg(volts(v[sv.minAt]))
            .arg(sv.minAt + 1)
            .arg(Fixed(t[st.minAt], 0))
            .arg(st.minAt + 1),
        QStringLiteral("Максимум %1 В (№ %2) %3 °С (№ %4)")
            .arg(volts(v[sv.maxAt]))
            .arg(sv.maxAt + 1)
            .arg(Fixed(t[st.maxAt], 0))
            .arg(st.maxAt + 1),
        QStringLiteral("Разброс %1 мВ %2 °С")
            .arg(Fixed(v[sv.maxAt] - v[sv.minAt], 0), Fixed(t[st.maxAt] - t[st.minAt], 0)),
        QStringLiteral("Стандартное отклонение %1 мВ %2 °С").arg(Fixed(sv.sd, 1), Fixed(st.sd, 1)),
        // The summary: the weakest and the strongest cell.
        QStringLiteral("Самый слабый элемент № %1: %2 В").arg(sv.minAt + 1).arg(volts(v[sv.minAt])),
        QStringLiteral("Самый сильный элемент № %1: %2 В")
            .arg(sv.maxAt + 1)
            .arg(volts(v[sv.maxAt])),
    };
    const QString text = lines.join(QLatin1Char('\n'));
    for (const QString& row : expected)
        EXPECT_TRUE(lines.contains(row)) << row.toStdString() << "\n" << text.toStdString();
    // The outliers: the list may wrap in its narrow column, and the text
    // tool may drop the blank after "№"; its start is there.
    const QString outliers = QStringLiteral("Вне среднего ± 2σ ") + sv.outside.left(12);
    EXPECT_TRUE(QString(text).remove(QLatin1Char(' ')).contains(QString(outliers).remove(' ')))
        << sv.outside.toStdString();
    // Never a number in scientific notation.
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\d[.,]?\\d*E[+-]?\\d"))))
        << text.toStdString();

    // Page N of M and the version at the foot of every page.
    const int pages = PdfPages(pdf);
    ASSERT_GE(pages, 1);
    for (int page = 1; page <= pages; ++page) {
        const QStringList pageLines = PdfLines(pdf, page);
        ASSERT_FALSE(pageLines.isEmpty());
        EXPECT_EQ(pageLines.last(),
                  QStringLiteral("Kelvra %1 Страница %2 из %3").arg(version).arg(page).arg(pages))
            << "page " << page;
    }
}

// A settings grid as the report prints it, from the unit's registers: the
// settings page's rows, each scaled value with the decimals of its register's
// resolution (volts and amperes to the milli-unit, watt-hours whole, hours
// from minutes to the hundredth).
std::vector<QStringList> ExpectedSettingsRows(Grid grid, const Images& images) {
    auto rows =
        GridTexts(grid, images, NameMode::Russian, ValueMode::Converted, LocaleDecimalSeparator());
    if (grid == Grid::SetRs)
        return rows;
    const bool alarm = grid == Grid::SetAlarm;
    auto apply = [&](const auto& table, const auto& image) {
        for (const SettingRow& row : table) {
            // All ones: the unit's "not set".
            const std::uint32_t bits =
                IsPair(row.type) ? Words(image).pair(row.word) : Words(image).at(row.word);
            if ((row.type == RegType::U16 && bits == 0xFFFFu) ||
                (row.type == RegType::U32 && bits == 0xFFFFFFFFu)) {
                rows[row.row][2] = QStringLiteral("—");
                continue;
            }
            if (row.divisor <= 1)
                continue;
            const double value =
                static_cast<double>(TypedValue(Words(image), row.word, row.type)) / row.divisor;
            const QString unit = QString::fromUtf8(row.convertedUnit);
            rows[row.row][2] = Fixed(value, unit == QStringLiteral("Вт*ч") ? 0
                                            : row.divisor == 60            ? 2
                                                                           : 3);
        }
    };
    if (alarm)
        apply(AlarmSettingRows, images.alarm);
    else
        apply(ChargeSettingRows, images.charge);
    return rows;
}

// The journal's rows as the report prints them, newest first: the journal
// page's number, event and cell, the time from the record's own words as
// dd.MM.yyyy HH:mm:ss. For a journal that has not wrapped.
std::vector<QStringList> ExpectedJournalRows(const Images& images) {
    const auto rows = GridTexts(Grid::Log, images, NameMode::Russian, ValueMode::Converted,
                                LocaleDecimalSeparator());
    std::vector<QStringList> out;
    const int n = static_cast<int>(rows.size()) - 1;
    for (int r = 1; r <= n; ++r) {
        const std::size_t record = static_cast<std::size_t>(n - r) * 4;
        const ClockFields f = DecodeClockValue(Words(images.journal).pair(record));
        const QDateTime at(QDate(2000 + f.year, f.month, f.day), QTime(f.hour, f.minute, f.second));
        out.push_back({rows[r][0], at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                       rows[r][2].trimmed(), rows[r][3]});
    }
    return out;
}

// The cell chart is drawn: the report's first image is mostly made of the
// bars' green, not of white.
void ExpectCellChartDrawn(const QString& pdf, const QString& dir) {
    const QString prefix = QDir(dir).filePath(QStringLiteral("chart"));
    Tool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, prefix});
    const QImage chart(prefix + QStringLiteral("-000.png"));
    ASSERT_FALSE(chart.isNull());
    EXPECT_GT(chart.width(), 1000);
    int green = 0;
    for (int y = 0; y < chart.height(); y += 2)
        for (int x = 0; x < chart.width(); x += 2) {
            const QColor c = chart.pixelColor(x, y);
            green += c.green() > c.red() + 40 && c.green() > c.blue() + 40;
        }
    EXPECT_GT(green, chart.width() * chart.height() / 4 / 10) << "a tenth of the chart is bars";
}

QString VersionOfCli() {
    return RunCli({QStringLiteral("--version")}).out.trimmed().section(QLatin1Char(' '), 1);
}

TEST(ReportCli, ReportsOfA16And200CellUnitSayWhatTheUnitHolds) {
    const QString version = VersionOfCli();
    ASSERT_FALSE(version.isEmpty());
    for (const char* cells : {"16", "200"}) {
        SCOPED_TRACE(cells);
        SimUnitProcess sim({QStringLiteral("--cells"), QString::fromLatin1(cells),
                            QStringLiteral("--journal"), QStringLiteral("60")});
        ASSERT_FALSE(sim.path().isEmpty());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("visit.pdf"));
        const CliRun run = RunCli(
            {QStringLiteral("report"), QStringLiteral("--port"), sim.path(),
             QStringLiteral("--fast"), QStringLiteral("--out"), pdf, QStringLiteral("--title"),
             QStringLiteral("Плановое обслуживание"), QStringLiteral("--site"),
             QStringLiteral("ПС «Северная», шкаф АБ-1"), QStringLiteral("--technician"),
             QStringLiteral("инж. Петров"), QStringLiteral("--journal-events"),
             QStringLiteral("25"), QStringLiteral("--settings"), QStringLiteral("--journal")},
            60000);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out.trimmed(), pdf);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"visit.pdf"})
            << "no temporary file left";

        const MonitorImage m = ImageFromWords<650>(sim.Registers(0, 650));
        ASSERT_EQ(m[reg::Design_Cell_Number], QString::fromLatin1(cells).toInt());
        ExpectReportOf(pdf, m, version);
        ExpectCellChartDrawn(pdf, dir.path());

        const QStringList lines = PdfLines(pdf);
        const QString text = lines.join(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QStringLiteral("Плановое обслуживание")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Объект ПС «Северная», шкаф АБ-1")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Инженер инж. Петров")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Порт ") + sim.path()));
        EXPECT_TRUE(lines.contains(QStringLiteral("Скорость, бод 115200"))) << "a serial port";
        EXPECT_TRUE(lines.contains(QStringLiteral("Адрес модуля 238")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Итоги")));
        // The data's time as a time, not as an age.
        EXPECT_TRUE(text.contains(QRegularExpression(
            QStringLiteral("Данные от \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\n"))))
            << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("назад")));
        // Minutes as hours with one decimal; all ones (no time to full while
        // discharging) as a dash.
        for (const auto& [word, name] :
             {std::pair{reg::Run_Time_to_Empty, "Время до полного разряда, ч"},
              std::pair{reg::Average_Time_to_Full, "Время до полного заряда, ч"}})
            EXPECT_TRUE(lines.contains(
                QString::fromUtf8(name) + QLatin1Char(' ') +
                (m[word] == 0xFFFF ? QStringLiteral("—") : Fixed(m[word] / 60.0, 1))))
                << name;
        EXPECT_EQ(m[reg::Average_Time_to_Full], 0xFFFF) << "the unit discharges: a dash shown";
        // Settings rows as the settings pages name them, with the report's
        // numbers; journal records, newest first, the newest 25 of 60.
        const RsSettingsImage rs = ImageFromWords<6>(sim.Registers(0x6800, 6));
        const ChargeSettingsImage charge = ImageFromWords<48>(sim.Registers(0x6C00, 48));
        const AlarmSettingsImage alarm = ImageFromWords<50>(sim.Registers(0x7000, 49));
        const JournalImage journal = ImageFromWords<3072>(sim.Registers(0x7400, 3072));
        const Images images{m, rs, charge, alarm, journal};
        for (Grid grid : {Grid::SetRs, Grid::SetAlarm, Grid::SetCharge}) {
            const auto rows = ExpectedSettingsRows(grid, images);
            for (std::size_t r = 1; r < rows.size(); ++r)
                EXPECT_TRUE(lines.contains(Line(rows[r]))) << Line(rows[r]).toStdString();
        }
        const auto records = ExpectedJournalRows(images);
        ASSERT_EQ(records.size(), 60u);
        for (std::size_t r : {std::size_t(0), std::size_t(1), std::size_t(24)})
            EXPECT_TRUE(lines.contains(Line(records[r]))) << Line(records[r]).toStdString();
        EXPECT_FALSE(lines.contains(Line(records[25]))) << "only the newest 25";
        EXPECT_LT(lines.indexOf(Line(records[0])), lines.indexOf(Line(records[24])))
            << "newest first";
        EXPECT_TRUE(
            lines.contains(QStringLiteral("Событий в журнале: 60; показаны последние 25.")));
        // The alarm settings span two pages: their header on each, and once
        // more for the charge settings.
        EXPECT_GE(lines.count(QStringLiteral("№ Тип Значение Ед.изм.")), 3)
            << "the header repeated on each page";
        EXPECT_FALSE(lines.contains(QStringLiteral("Тренд"))) << "one cycle: no trend";
    }
}

TEST(ReportCli, MinutesOfPollingPlotTheTrendAndWithoutAskingNoSettingsOrJournal) {
    SimUnitProcess sim;
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("trend.pdf"));
    const CliRun run =
        RunCli({QStringLiteral("report"), QStringLiteral("--port"), sim.path(),
                QStringLiteral("--fast"), QStringLiteral("--out"), pdf, QStringLiteral("--minutes"),
                QStringLiteral("0,05"), QStringLiteral("--period"), QStringLiteral("0,25")},
               60000);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = PdfLines(pdf);
    EXPECT_TRUE(lines.contains(QStringLiteral("Тренд")));
    const QString text = lines.join(QLatin1Char('\n'));
    const auto points = QRegularExpression(QStringLiteral("точек: (\\d+)")).match(text);
    ASSERT_TRUE(points.hasMatch()) << text.toStdString();
    EXPECT_GE(points.captured(1).toInt(), 5) << "three seconds at a quarter of a second";
    EXPECT_FALSE(text.contains(QStringLiteral("RS485_Address")));
    EXPECT_FALSE(lines.contains(QStringLiteral("Журнал")));
}

// A network converter whose connections drop: it takes each one, reads
// what comes and closes it, until the test ends.
class DroppingConverter {
public:
    DroppingConverter() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t size = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0)
                    continue;
                ++connections_;
                pollfd c{client, POLLIN, 0};
                char buffer[64];
                if (::poll(&c, 1, 200) > 0)
                    (void)!read(client, buffer, sizeof buffer);
                close(client);
            }
        });
    }
    ~DroppingConverter() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(port_); }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// What the report says when something fails, one row a case: the exit
// status, the words on standard error, and what the PDF holds (or that
// there is none).
TEST(ReportCli, EveryFailureIsSaidAndWhatWasReadIsReported) {
    struct Case {
        const char* name;
        QStringList sim;  // the simulated unit's options; none: the dropping converter
        QStringList args;
        bool missingFolder;
        int exitCode;
        QStringList err;       // on standard error
        QStringList inPdf;     // lines of the PDF; empty: no PDF at all
        QStringList notInPdf;  // lines the PDF must not hold
        int seconds;           // the longest the command may take
    };
    const QString journalBlock2 = QString::number(0x7400 + 125);
    const Case cases[] = {
        {"a unit that refuses every block gets no report",
         {"--exception-every", "1"},
         {},
         false,
         1,
         {"Ни один опрос не был удачным: отчёт не записан."},
         {},
         {},
         60},
        {"a missing folder stops the report before any polling, in Russian",
         {},
         {"--minutes", "5"},
         true,
         2,
         {"Папка «", "» не существует: отчёт «"},
         {},
         {},
         10},
        {"a journal block that always fails: the journal marked, the settings kept",
         {"--journal", "60", "--corrupt-crc-every", "1", "--fault-register", journalBlock2},
         {"--settings", "--journal"},
         false,
         1,
         {"Не прочитано: журнал (ошибка CRC ответа); в отчёте это отмечено."},
         {"Журнал", "не прочитано: ошибка CRC ответа", "Не прочитано журнал",
          "События журнала за 30 дней не прочитан: ошибка CRC ответа", "Настройки", "Аварии",
          "Заряд", "Связь"},
         {"Событий в журнале: 60; показаны последние 60."},
         60},
        {"a journal block refused once is asked again and the report is whole",
         {"--journal", "60", "--corrupt-crc-every", "11", "--fault-register", journalBlock2},
         {"--settings", "--journal"},
         false,
         0,
         {},
         {"Журнал", "Событий в журнале: 60; показаны последние 60."},
         {"не прочитано: ошибка CRC ответа"},
         60},
        {"a connection that keeps dropping ends after three tries",
         {},
         {},
         false,
         1,
         {"Ни один опрос не был удачным: отчёт не записан."},
         {},
         {},
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        std::unique_ptr<SimUnitProcess> sim;
        std::unique_ptr<DroppingConverter> converter;
        QString port;
        if (c.sim.isEmpty() && QString::fromUtf8(c.name).contains(QStringLiteral("dropping"))) {
            converter = std::make_unique<DroppingConverter>();
            port = converter->address();
        } else {
            sim = std::make_unique<SimUnitProcess>(c.sim);
            port = sim->path();
        }
        ASSERT_FALSE(port.isEmpty());
        const QString pdf =
            dir.filePath(c.missingFolder ? QStringLiteral("no-such-folder/visit.pdf")
                                         : QStringLiteral("visit.pdf"));
        QElapsedTimer clock;
        clock.start();
        const CliRun run =
            RunCli(QStringList{QStringLiteral("report"), QStringLiteral("--port"), port,
                               QStringLiteral("--fast"), QStringLiteral("--out"), pdf} +
                       c.args,
                   120000);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_LT(clock.elapsed(), c.seconds * 1000);
        for (const QString& words : c.err)
            EXPECT_TRUE(run.err.contains(words)) << run.err.toStdString();
        if (converter) {
            EXPECT_GE(converter->connections(), 2) << "the connection was taken and dropped";
        }
        if (c.inPdf.isEmpty()) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_TRUE(QDir(dir.path())
                            .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                            .isEmpty())
                << "nothing written";
            continue;
        }
        ASSERT_TRUE(QFile::exists(pdf));
        const QStringList lines = PdfLines(pdf);
        for (const QString& line : c.inPdf)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n"
                                              << lines.join('\n').toStdString();
        for (const QString& line : c.notInPdf)
            EXPECT_FALSE(lines.contains(line)) << line.toStdString();
    }
}

// A network port is named without a baud rate: the converter's line has
// one, the connection to it has none.
TEST(ReportCli, ANetworkPortHasNoBaudRate) {
    for (const char* scheme : {"tcp", "modbus-tcp"}) {
        SCOPED_TRACE(scheme);
        const QString port =
            QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(FreeLoopbackPort());
        auto unit = testing::PlugIn(port.toStdString(), true);
        ASSERT_TRUE(unit);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("net.pdf"));
        const CliRun run = RunCli({QStringLiteral("report"), QStringLiteral("--port"), port,
                                   QStringLiteral("--fast"), QStringLiteral("--out"), pdf},
                                  60000);
        unit->Stop();
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QStringList lines = PdfLines(pdf);
        EXPECT_TRUE(lines.contains(QStringLiteral("Порт ") + port));
        EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("Скорость, бод")));
    }
}

// Alarms come from the unit's alarm flags, warnings from its warning flags:
// a condition the unit only warns of is no alarm. The unit's own delay
// decides: a long one leaves the condition a warning, none makes it an
// alarm at the next step of the model.
TEST(ReportCli, AlarmsAndWarningsAreTheUnitsOwnFlags) {
    struct Case {
        const char* name;
        std::uint16_t delaySeconds;
        bool alarm;
    };
    const Case cases[] = {{"a warning only", 60000, false}, {"an alarm", 0, true}};
    const QString cuva = QStringLiteral("CUVA — Напряжение элемента ниже среднего");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto unit = testing::PlugIn({}, false);
        ASSERT_TRUE(unit);
        // Below average by more than 0 mV: present for every real pack.
        testing::OnUnit(*unit, [&](sim::SimulatedUnit& u) {
            AlarmSettingsImage& a = u.alarmSettingsForTest();
            a[9] = 0;   // CUVA_Threshold
            a[10] = 0;  // CUVA_Recovery
            a[11] = c.delaySeconds;
            // A few ticks of the model with these settings, whatever the
            // report's first cycle takes: the flags are the settings' own.
            u.AdvanceTo(std::chrono::milliseconds(300));
        });
        // The unit runs its model up to each request it answers: the first
        // block of the report already carries the flags.
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("flags.pdf"));
        const CliRun run = RunCli({QStringLiteral("report"), QStringLiteral("--port"),
                                   QString::fromStdString(unit->slavePath()),
                                   QStringLiteral("--fast"), QStringLiteral("--out"), pdf},
                                  60000);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        MonitorImage m{};
        testing::OnUnit(*unit, [&](sim::SimulatedUnit& u) { m = u.monitor(); });
        unit->Stop();
        const QStringList lines = PdfLines(pdf);
        const QString text = lines.join(QLatin1Char('\n'));
        const QRegularExpression alarms(QStringLiteral("^Аварии (.*)$"),
                                        QRegularExpression::MultilineOption);
        const QRegularExpression warnings(QStringLiteral("^Предупреждения (.*)$"),
                                          QRegularExpression::MultilineOption);
        const QString alarmLine = alarms.match(text).captured(1);
        const QString warningLine = warnings.match(text).captured(1);
        EXPECT_EQ(alarmLine.contains(cuva), c.alarm) << alarmLine.toStdString();
        EXPECT_EQ(warningLine.contains(cuva), !c.alarm) << warningLine.toStdString();
        if (!c.alarm && Words(m).pair(reg::Safety_Status) == 0) {
            EXPECT_EQ(alarmLine, QStringLiteral("нет")) << "the alarm register is 0";
        }
    }
}

const QDateTime kStart(QDate(2019, 12, 11), QTime(9, 41, 7));

class ReportWindow : public ::testing::Test, protected testing::WindowForms {
protected:
    void SetUp() override {
        form1.SetWallClock([] { return kStart; });
        Create();
        transport = testing::StartFrozenUnit();
        ASSERT_TRUE(transport);
        form4.SelectPort(QString::fromStdString(transport->slavePath()));
        form4.ComboBox_FREQ_->setCurrentIndex(0);  // 0,25 s
    }
    void TearDown() override {
        form1.link().CloseLink();
        transport->Stop();
    }
    MonitorImage UnitMonitor() {
        MonitorImage m{};
        testing::OnUnit(*transport, [&](sim::SimulatedUnit& u) { m = u.monitor(); });
        return m;
    }
    std::unique_ptr<sim::SimTransport> transport;
    QTemporaryDir dir;
};

TEST_F(ReportWindow, FileReportIsEnabledByAGoodCycleAsksForSiteAndTechnicianAndSaves) {
    QAction* report = form1.findChild<QAction*>(QStringLiteral("Action_REPORT_"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text(), QStringLiteral("Отчёт…"));
    EXPECT_FALSE(report->isEnabled()) << "no cycle yet";
    const auto people = [&] {
        dialogs.inputs.push_back(QStringLiteral("ПС «Южная»"));
        dialogs.inputs.push_back(QStringLiteral("Иванов"));
    };

    form1.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(testing::WaitFor([&] { return report->isEnabled(); }));
    // A few more cycles, for a trend.
    QTest::qWait(1500);
    const QString first = dir.filePath(QStringLiteral("first.pdf"));
    people();
    dialogs.saveFiles.push_back(first);
    report->trigger();
    ASSERT_EQ(dialogs.proposedNames.size(), 1);
    EXPECT_EQ(dialogs.proposedNames.back(), QStringLiteral("191211_09-41-07_report.pdf"));
    EXPECT_EQ(dialogs.choices.back().folder, QCoreApplication::applicationDirPath());
    ASSERT_EQ(dialogs.boxes.size(), 2u) << "the site and the technician asked, nothing else";
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Объект:"));
    EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("Инженер:"));
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Отчёт"));
    QStringList lines = PdfLines(first);
    EXPECT_TRUE(lines.contains(QStringLiteral("Объект ПС «Южная»")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Инженер Иванов")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Тренд")));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("RS485_Address"))) << "not asked";
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("не прочитано"))) << "not asked";
    EXPECT_TRUE(lines.contains(QStringLiteral("Дата и время отчёта 11.12.2019 09:41:07")));
    // Kept for the next report, as the window keeps its other choices.
    const QSettings kept(QStringLiteral("Kelvra"), QStringLiteral("Kelvra"));
    EXPECT_EQ(kept.value(kReportSiteKey).toString(), QStringLiteral("ПС «Южная»"));
    EXPECT_EQ(kept.value(kReportTechnicianKey).toString(), QStringLiteral("Иванов"));

    // The settings and the journal once read.
    form1.CheckBox_READSETTINGS_->setChecked(true);
    form1.CheckBox_READLOG_->setChecked(true);
    ASSERT_TRUE(testing::WaitFor(
        [&] { return form1.StringGrid_SETRS_->Cell(2, 1) == QStringLiteral("238"); }, 30000));
    form1.SpeedButton_CONNECT_->click();  // stopped: the report is of what was read
    const QString second = dir.filePath(QStringLiteral("second.pdf"));
    people();
    dialogs.saveFiles.push_back(second);
    report->trigger();
    ExpectReportOf(second, UnitMonitor(), VersionText());
    lines = PdfLines(second);
    // The alarm settings as the settings page names the rows, with the
    // report's numbers from the unit's registers.
    AlarmSettingsImage alarm{};
    testing::OnUnit(*transport, [&](sim::SimulatedUnit& u) {
        // The poll reads the first 49 words of the area.
        std::copy_n(u.alarmSettings().begin(), settings::AlarmCount, alarm.begin());
    });
    const MonitorImage m = UnitMonitor();
    const RsSettingsImage rs{};
    const ChargeSettingsImage charge{};
    const JournalImage journal{};
    const auto expected =
        ExpectedSettingsRows(Grid::SetAlarm, Images{m, rs, charge, alarm, journal});
    const auto shown = testing::Texts(form1.StringGrid_SETALARM_);
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t r = 1; r < expected.size(); ++r) {
        EXPECT_EQ(shown[r][1], expected[r][1]) << "named as the window names it";
        EXPECT_TRUE(lines.contains(Line(expected[r]))) << Line(expected[r]).toStdString();
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("Журнал")));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("не прочитано")));

    // A file that cannot be written: a box that says why, nothing left.
    const QString bad = dir.filePath(QStringLiteral("missing/report.pdf"));
    people();
    dialogs.saveFiles.push_back(bad);
    report->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 7u);
    EXPECT_EQ(dialogs.boxes.back().caption, QStringLiteral("Ошибка!"));
    EXPECT_TRUE(dialogs.boxes.back().text.startsWith(
        QStringLiteral("Не удалось записать отчёт в файл «%1»: ").arg(bad)));
    EXPECT_FALSE(QFile::exists(bad));
    // A cancelled chooser writes nothing and says nothing more.
    people();
    report->trigger();
    EXPECT_EQ(dialogs.boxes.size(), 9u);
    EXPECT_EQ(dialogs.choices.size(), 4u);
    // A cancelled site box: no chooser, nothing written.
    report->trigger();
    EXPECT_EQ(dialogs.boxes.size(), 10u);
    EXPECT_EQ(dialogs.choices.size(), 4u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

}  // namespace
}  // namespace kelvra
