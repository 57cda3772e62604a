// The service report as the user gets it: kelvra-cli report run as a process
// against kelvra-sim, and "Файл → Отчёт…" in the real window offscreen. The
// PDFs are read back with poppler's tools (pdftotext, pdfinfo, pdfimages),
// and what they say is checked against the simulated unit's registers.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>

#include "display/Tables.h"
#include "registers/FormatGeneral.h"
#include "registers/MonitorMap.h"
#include "report/ReportPdf.h"
#include "support/CliProcess.h"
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
    for (const QString& line : Tool(QStringLiteral("pdftotext"), args).split(QLatin1Char('\n')))
        if (!line.simplified().isEmpty())
            lines << line.simplified();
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

// Everything a report of the unit with these registers must say, whatever
// made it: the cell grid's rows, the statistics (computed here, from the
// registers), page N of M with the version on every page.
void ExpectReportOf(const QString& pdf, const MonitorImage& m, const QString& version) {
    const QStringList lines = PdfLines(pdf);
    ASSERT_FALSE(lines.isEmpty()) << pdf.toStdString();
    EXPECT_EQ(lines.first(), QStringLiteral("Отчёт о состоянии АБ"));
    const QChar sep = LocaleDecimalSeparator();
    const int n = m[reg::Design_Cell_Number];

    // The cell table as the window's cell grid shows it; its header on every
    // page it spans.
    const MonitorImage& mon = m;
    const RsSettingsImage rs{};
    const ChargeSettingsImage charge{};
    const AlarmSettingsImage alarm{};
    const JournalImage journal{};
    const auto cells = GridTexts(Grid::InfoCell, Images{mon, rs, charge, alarm, journal},
                                 NameMode::Russian, ValueMode::Converted, sep);
    ASSERT_EQ(static_cast<int>(cells.size()), n + 1);
    for (int k = 1; k <= n; ++k)
        EXPECT_TRUE(lines.contains(Line(cells[static_cast<std::size_t>(k)]))) << "cell " << k;
    const QString header = Line(cells[0]);
    EXPECT_GE(lines.count(header), n > 100 ? 3 : 1) << "the header repeated on each page";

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
    auto volts = [&](double mv, int digits) { return FormatGeneral(mv / 1000, digits, sep); };
    auto num = [&](double x, int digits) { return FormatGeneral(x, digits, sep); };
    const QStringList expected = {
        QStringLiteral("Среднее %1 В %2 °С").arg(volts(sv.mean, 5), num(st.mean, 3)),
        QStringLiteral("Минимум %1 В (№ %2) %3 °С (№ %4)")
            .arg(volts(v[sv.minAt], 4))
            .arg(sv.minAt + 1)
            .arg(num(t[st.minAt], 4))
            .arg(st.minAt + 1),
        QStringLiteral("Максимум %1 В (№ %2) %3 °С (№ %4)")
            .arg(volts(v[sv.maxAt], 4))
            .arg(sv.maxAt + 1)
            .arg(num(t[st.maxAt], 4))
            .arg(st.maxAt + 1),
        QStringLiteral("Разброс %1 мВ %2 °С")
            .arg(num(v[sv.maxAt] - v[sv.minAt], 6), num(t[st.maxAt] - t[st.minAt], 4)),
        QStringLiteral("Стандартное отклонение %1 мВ %2 °С").arg(num(sv.sd, 3), num(st.sd, 2)),
    };
    const QString text = lines.join(QLatin1Char('\n'));
    for (const QString& row : expected)
        EXPECT_TRUE(lines.contains(row)) << row.toStdString() << "\n" << text.toStdString();
    // The outliers: the list may wrap in its narrow column, and the text
    // tool may drop the blank after "№"; its start is there.
    const QString outliers = QStringLiteral("Вне среднего ± 2σ ") + sv.outside.left(12);
    EXPECT_TRUE(QString(text).remove(QLatin1Char(' ')).contains(QString(outliers).remove(' ')))
        << sv.outside.toStdString();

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

// The cell chart is drawn: the first image of page 1 is mostly made of the
// bars' green, not of white.
void ExpectCellChartDrawn(const QString& pdf, const QString& dir) {
    const QString prefix = QDir(dir).filePath(QStringLiteral("chart"));
    Tool(QStringLiteral("pdfimages"),
         {QStringLiteral("-png"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
          QStringLiteral("1"), pdf, prefix});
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

TEST(ReportCli, ReportsOfA16And200CellUnitSayWhatTheWindowShows) {
    const QString version = VersionOfCli();
    ASSERT_FALSE(version.isEmpty());
    for (const char* cells : {"16", "200"}) {
        SCOPED_TRACE(cells);
        SimUnitProcess sim({QStringLiteral("--cells"), QString::fromLatin1(cells),
                            QStringLiteral("--journal"), QStringLiteral("60")});
        ASSERT_FALSE(sim.path().isEmpty());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("visit.pdf"));
        const CliRun run =
            RunCli({QStringLiteral("report"), QStringLiteral("--port"), sim.path(),
                    QStringLiteral("--fast"), QStringLiteral("--out"), pdf,
                    QStringLiteral("--title"), QStringLiteral("ПС «Северная», инж. Петров"),
                    QStringLiteral("--settings"), QStringLiteral("--journal")},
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
        EXPECT_TRUE(lines.contains(QStringLiteral("ПС «Северная», инж. Петров")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Порт ") + sim.path()));
        EXPECT_TRUE(lines.contains(QStringLiteral("Адрес модуля 238")));
        // Settings rows and journal records as the settings and journal
        // pages show them.
        const RsSettingsImage rs = ImageFromWords<6>(sim.Registers(0x6800, 6));
        const ChargeSettingsImage charge = ImageFromWords<48>(sim.Registers(0x6C00, 48));
        const AlarmSettingsImage alarm = ImageFromWords<50>(sim.Registers(0x7000, 49));
        const JournalImage journal = ImageFromWords<3072>(sim.Registers(0x7400, 3072));
        const Images images{m, rs, charge, alarm, journal};
        const QChar sep = LocaleDecimalSeparator();
        for (Grid grid : {Grid::SetRs, Grid::SetAlarm, Grid::SetCharge}) {
            const auto rows = GridTexts(grid, images, NameMode::Russian, ValueMode::Converted, sep);
            for (std::size_t r : {std::size_t(1), std::size_t(2), rows.size() - 1})
                EXPECT_TRUE(lines.contains(Line(rows[r]))) << Line(rows[r]).toStdString();
        }
        const auto records =
            GridTexts(Grid::Log, images, NameMode::Russian, ValueMode::Converted, sep);
        ASSERT_EQ(records.size(), 61u);
        for (std::size_t r : {std::size_t(1), std::size_t(2), std::size_t(30), std::size_t(60)})
            EXPECT_TRUE(lines.contains(Line(records[r]))) << Line(records[r]).toStdString();
        EXPECT_LT(lines.indexOf(Line(records[1])), lines.indexOf(Line(records[60])))
            << "newest first";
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

TEST(ReportCli, NoGoodCycleOrAnUnwritableFileWritesNothing) {
    QTemporaryDir dir;
    {
        SimUnitProcess refusing({QStringLiteral("--exception-every"), QStringLiteral("1")});
        const QString pdf = dir.filePath(QStringLiteral("none.pdf"));
        const CliRun run =
            RunCli({QStringLiteral("report"), QStringLiteral("--port"), refusing.path(),
                    QStringLiteral("--fast"), QStringLiteral("--out"), pdf});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QStringLiteral("отчёт не записан"))) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
    SimUnitProcess sim;
    const QString pdf = dir.filePath(QStringLiteral("no-such-folder/visit.pdf"));
    const CliRun run = RunCli({QStringLiteral("report"), QStringLiteral("--port"), sim.path(),
                               QStringLiteral("--fast"), QStringLiteral("--out"), pdf});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.err.contains(QStringLiteral("Не удалось записать отчёт в файл «%1»: ").arg(pdf)))
        << run.err.toStdString();
    EXPECT_TRUE(
        QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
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

TEST_F(ReportWindow, FileReportIsEnabledByAGoodCycleAndSavesWhatTheWindowHolds) {
    QAction* report = form1.findChild<QAction*>(QStringLiteral("Action_REPORT_"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text(), QStringLiteral("Отчёт…"));
    EXPECT_FALSE(report->isEnabled()) << "no cycle yet";

    form1.SpeedButton_CONNECT_->click();
    ASSERT_TRUE(testing::WaitFor([&] { return report->isEnabled(); }));
    // A few more cycles, for a trend.
    QTest::qWait(1500);
    const QString first = dir.filePath(QStringLiteral("first.pdf"));
    dialogs.saveFiles.push_back(first);
    report->trigger();
    ASSERT_EQ(dialogs.proposedNames.size(), 1);
    EXPECT_EQ(dialogs.proposedNames.back(), QStringLiteral("191211_09-41-07_report.pdf"));
    EXPECT_EQ(dialogs.choices.back().folder, QCoreApplication::applicationDirPath());
    EXPECT_TRUE(dialogs.boxes.empty());
    QStringList lines = PdfLines(first);
    EXPECT_TRUE(lines.contains(QStringLiteral("Тренд")));
    EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("RS485_Address"))) << "not read";
    EXPECT_TRUE(lines.contains(QStringLiteral("Дата и время отчёта 11.12.2019 09:41:07")));

    // The settings and the journal once read.
    form1.CheckBox_READSETTINGS_->setChecked(true);
    form1.CheckBox_READLOG_->setChecked(true);
    ASSERT_TRUE(testing::WaitFor(
        [&] { return form1.StringGrid_SETRS_->Cell(2, 1) == QStringLiteral("238"); }, 30000));
    form1.SpeedButton_CONNECT_->click();  // stopped: the report is of what was read
    const QString second = dir.filePath(QStringLiteral("second.pdf"));
    dialogs.saveFiles.push_back(second);
    report->trigger();
    ExpectReportOf(second, UnitMonitor(), VersionText());
    lines = PdfLines(second);
    for (const QStringList& row : testing::Texts(form1.StringGrid_SETALARM_)) {
        if (row[0] != QStringLiteral("№")) {
            EXPECT_TRUE(lines.contains(Line(row))) << Line(row).toStdString();
        }
    }
    EXPECT_TRUE(lines.contains(QStringLiteral("Журнал")));

    // A file that cannot be written: a box that says why, nothing left.
    const QString bad = dir.filePath(QStringLiteral("missing/report.pdf"));
    dialogs.saveFiles.push_back(bad);
    report->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith(
        QStringLiteral("Не удалось записать отчёт в файл «%1»: ").arg(bad)));
    EXPECT_FALSE(QFile::exists(bad));
    // A cancelled chooser writes nothing and says nothing.
    report->trigger();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

}  // namespace
}  // namespace kelvra
