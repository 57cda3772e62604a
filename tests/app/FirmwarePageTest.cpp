// The update page of the real window, offscreen, against the simulated unit's
// bootloader on a pseudo-terminal: whole updates, refusals and line faults.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include "app/TForm1.h"
#include "bootloader/ImageCrc32.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"
#include "sim/SimTransport.h"
#include "support/QtPrinters.h"
#include "support/Recorders.h"
#include "support/WindowFixture.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;

// Timings shortened so that refusals and lost answers end within a test's run; the zero wait after
// a write lets the reply be polled at once.
TransactionTimings FastTransactions() {
    TransactionTimings t;
    t.afterWrite = 0ms;
    t.polls = 20;  // 200 ms of silence is no answer
    t.extraWaitOverride = 20ms;
    t.longPollInterval = 20ms;
    return t;
}

// The 300 ms erase keeps the simulated unit busy long enough for a timer started when the erase
// line appears to fire while the erase is still running. The default of 120 KiB is the free space
// the unit reports, which the register dump shows as FLASH_FREE = 0x0078.
sim::UnitConfig Unit(bool inBootloader, std::uint16_t freeKiB = 120) {
    sim::UnitConfig c;
    c.startInBootloader = inBootloader;
    c.flashFreeKiB = freeKiB;
    c.eraseTime = 300ms;
    return c;
}

// An image of `size` bytes that ends with its own STM32 CRC-32 (size >= 4).
QByteArray Image(int size) {
    // Filler bytes come from (i * 131 + 7) >> 2, cut to a char. For a size below 4 the loop does
    // not run, and the result is only the four CRC bytes of nothing.
    QByteArray b;
    for (int i = 0; i < size - 4; ++i)
        b.append(static_cast<char>((i * 131 + 7) >> 2));
    // The CRC covers only the filler. Appending it low byte first makes the CRC over the whole
    // image come out as zero, which is the check the window makes before it sends anything.
    const std::uint32_t crc = Stm32Crc32(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                         static_cast<std::size_t>(b.size()));
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return b;
}

// The unit answers at once unless `pace` asks it to answer at the speed of a real line.
sim::SimTransport::Options PacedIf(bool pace) {
    sim::SimTransport::Options o;
    o.pace = pace;
    return o;
}

struct FirmwareWindow : testing::WindowForms {
    // The window runs the diagnostic build unless `diagnostic` is false. Only that build writes
    // the bootloader register lines to the log.
    explicit FirmwareWindow(const sim::UnitConfig& unit, bool diagnostic = true, bool pace = false)
        : WindowForms(MakeSystemSerialPort, LinkTimings{}, diagnostic),
          transport(unit, PacedIf(pace)) {
        // The timings are set before Create() so that the built window uses them from its first
        // exchange.
        form1.SetTransactionTimings(FastTransactions());
        Create();
        // A failed start is kept in `started` rather than asserted here. Each test checks it
        // before it touches the port.
        started = transport.Start();
        // The window's port is the slave side of the simulated unit's pseudo-terminal, and that
        // path is read after Start().
        form4.SelectPort(QString::fromStdString(transport.slavePath()));
    }
    // The transport is stopped before the members and the base forms are destroyed.
    ~FirmwareWindow() { transport.Stop(); }

    // The file goes into the fixture's temporary directory. Writing the same name again truncates
    // and replaces the earlier contents, which the free-flash test relies on.
    QString File(const QByteArray& bytes, const QString& name = QStringLiteral("image.bin")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        return path;
    }
    // Chooses `path` in the next file dialog and clicks `button`.
    void Program(QPushButton* button, const QString& path) {
        // The file dialog stub hands out queued paths, so the path must be queued before the click
        // opens the chooser.
        dialogs.files.push_back(path);
        button->click();
    }
    // An empty log still splits into one empty string, so LastLine() returns "" rather than
    // failing on an empty list.
    QStringList Memo() const { return form1.Memo2->toPlainText().split(QLatin1Char('\n')); }
    QString LastLine() const { return Memo().back(); }
    // Frames the unit received with this function code.
    std::vector<sim::Bytes> Received(std::uint8_t function) const {
        std::vector<sim::Bytes> frames;
        // Byte 1 of each received frame holds the function code, so frames of one byte or fewer
        // are skipped.
        for (const auto& r : transport.received())
            if (r.frame.size() > 1 && r.frame[1] == function)
                frames.push_back(r.frame);
        return frames;
    }
    template <typename F>
    auto WithUnit(F&& f) {
        return transport.WithUnit(std::forward<F>(f));
    }
    sim::Bytes Flash() {
        // Only the first flashWritten() bytes are copied, so a partial write compares against a
        // prefix of the image.
        return WithUnit([](sim::SimulatedUnit& u) {
            return sim::Bytes(u.flash().begin(),
                              u.flash().begin() + static_cast<std::ptrdiff_t>(u.flashWritten()));
        });
    }
    void SetFaults(const sim::Faults& faults) {
        // The lambda returns 0 only so that WithUnit has a value to pass back. The value is
        // discarded.
        WithUnit([&](sim::SimulatedUnit& u) {
            u.SetFaults(faults);
            return 0;
        });
    }

    QTemporaryDir dir;
    sim::SimTransport transport;
    bool started = false;
};

// Converts a QByteArray so that it compares directly with the bytes taken from the simulated
// flash.
sim::Bytes Bytes(const QByteArray& b) {
    return sim::Bytes(b.begin(), b.end());
}

TEST(FirmwarePage, CompleteUpdateWritesTheImageWithTheWindowBusyMeanwhile) {
    // The unit starts in its main program, so the AUTO button must first move it into the
    // bootloader.
    FirmwareWindow w(Unit(false), false);  // the delivered build
    ASSERT_TRUE(w.started);
    TForm1& f = w.form1;
    const QByteArray image = Image(5000);
    const QString path = w.File(image);

    // Looked at while the erase lets the window handle its events.
    std::map<QString, bool> enabledDuringErase;
    bool hourglass = false;
    // Single shot: it probes once, 100 ms after the erase line appears, which falls inside the 300
    // ms erase.
    QTimer probe;
    probe.setSingleShot(true);
    // Each listed control is recorded along with whether the wait cursor is up. Then a second
    // exchange and a second update are attempted, and the assertions after the update show that
    // both were refused.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        for (QWidget* c : std::initializer_list<QWidget*>{
                 f.SpeedButton_CONNECT_, f.CheckBox_LOGEN_, w.form4.ComboBox_PORT_,
                 w.form4.Edit_ADDRESS_, w.form4.CheckBox_FASTPOLL_, f.BitBtn_WRITESETRS_,
                 f.BitBtn_BOOTLOADERAUTO_, f.BitBtn_BOOTLOADER03_, f.Edit_READREGADDRESS_,
                 f.BitBtn_CALIBERCURR_, f.BitBtn_TIMEWRITE_, f.SpeedButton_PASSWORD_,
                 f.BitBtn_CLEARLOG_})
            enabledDuringErase[c->objectName()] = c->isEnabled();
        const QCursor* cursor = QApplication::overrideCursor();
        hourglass = cursor && cursor->shape() == Qt::WaitCursor;
        // A second exchange started now would open the port mid-update.
        f.firmware().BitBtn_BOOTLOADER30_Click();
        f.firmware().BitBtn_BOOTLOADERAUTO_Click();
    });
    bool erasing = false;
    // The first time the log ends with the erase line, the handler starts the probe. The `erasing`
    // flag stops later text changes from restarting it.
    QObject::connect(f.Memo2, &QPlainTextEdit::textChanged, [&] {
        if (!erasing && f.Memo2->toPlainText().endsWith(
                            QStringLiteral("Очистка флэш-памяти микроконтроллера..."))) {
            erasing = true;
            probe.start(100);
        }
    });

    // SETMODE's state before the update is kept, so the test can check it is restored to that
    // state rather than simply switched on.
    const bool setModeBefore = f.BitBtn_SETMODE_->isEnabled();
    w.Program(f.BitBtn_BOOTLOADERAUTO_, path);

    ASSERT_EQ(w.dialogs.choices.size(), 1u);
    EXPECT_EQ(w.dialogs.choices[0].filter, QStringLiteral("Binary files (*.bin)"));
    EXPECT_EQ(w.dialogs.choices[0].folder, QCoreApplication::applicationDirPath());
    // 5000 bytes go out as 240-byte packets numbered 0 to 20, because 20 * 240 = 4800 leaves 200
    // bytes for packet 20. That is why the log's tail names packet №20.
    EXPECT_EQ(w.Flash(), Bytes(image)) << "the simulated flash holds the image";
    EXPECT_FALSE(w.WithUnit([](sim::SimulatedUnit& u) { return u.inBootloader(); }))
        << "restarted into the new program";
    const QStringList memo = w.Memo();
    const QStringList head = {" ",
                              "Размер файла: 5000 байт.",
                              " ",
                              "---Старт обновления ПО.---",
                              "Команда принята!",
                              " ",
                              "Чтение регистров бутлоадера.",
                              " ",
                              "Очистка флэш-памяти микроконтроллера...",
                              "Флэш память стерта!",
                              " ",
                              "Принят пакет №0"};
    EXPECT_EQ(memo.mid(0, head.size()), head);
    EXPECT_EQ(memo.mid(memo.size() - 3),
              QStringList({"Принят пакет №20", "Программа успешно записана!",
                           "---Обновление ПО завершено!---"}));
    EXPECT_FALSE(memo.contains(QStringLiteral("Регистры загрузчика:")))
        << "register lines only in the diagnostic build";
    EXPECT_EQ(f.ProgressBar_BOOTLOADER_->value(), 100);
    EXPECT_TRUE(w.dialogs.boxes.empty());

    ASSERT_TRUE(erasing);
    for (const auto& [name, enabled] : enabledDuringErase)
        EXPECT_FALSE(enabled) << name.toStdString() << " is off while the erase runs";
    EXPECT_TRUE(hourglass);
    // One 0x30 frame in total means the 0x30 click made from the probe never reached the unit.
    EXPECT_EQ(w.Received(0x30).size(), 1u) << "no second exchange during the update";
    EXPECT_EQ(w.dialogs.choices.size(), 1u) << "no second update either";
    // Afterwards every control is back as it was.
    for (QWidget* c : std::initializer_list<QWidget*>{
             f.SpeedButton_CONNECT_, w.form4.ComboBox_PORT_, w.form4.CheckBox_FASTPOLL_,
             f.BitBtn_BOOTLOADERAUTO_, f.BitBtn_CALIBERCURR_, f.BitBtn_TIMEWRITE_})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_EQ(f.BitBtn_SETMODE_->isEnabled(), setModeBefore);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// With the fast poll each bootloader answer ends at its command's fixed
// length, against a unit that answers at the pace of a real line.
TEST(FirmwarePage, FastPollUpdatesAUnitPacedAtTheLinesRate) {
    // Non-diagnostic window, with the unit paced like a real line.
    FirmwareWindow w(Unit(false), false, true);
    ASSERT_TRUE(w.started);
    // Fast poll must be checked before the update starts, so that every bootloader answer in the
    // sequence is read to its fixed length.
    w.form4.CheckBox_FASTPOLL_->setChecked(true);
    const QByteArray image = Image(3000);
    w.Program(w.form1.BitBtn_BOOTLOADERAUTO_, w.File(image));
    EXPECT_EQ(w.Flash(), Bytes(image));
    EXPECT_EQ(w.LastLine(), QStringLiteral("---Обновление ПО завершено!---"));
    EXPECT_TRUE(w.dialogs.boxes.empty());
}

TEST(FirmwarePage, FreeFlashLimitIsCheckedBeforeAnythingIsErased) {
    // The image with its CRC word and one zero byte more still checks as
    // zero: a valid image one byte larger than the free flash.
    const QByteArray exact = Image(2048);
    // Unit(true, 2) reports 2 KiB free, which is 2048 bytes. The first row fills that exactly; the
    // second is 2049 bytes and must be refused.
    const struct {
        const char* name;
        QByteArray image;
        bool fits;
    } rows[] = {
        {"exactly FLASH_FREE KiB", exact, true},
        {"one byte more", exact + QByteArray(1, '\0'), false},
    };
    for (const auto& row : rows) {
        FirmwareWindow w(Unit(true, 2), false);
        ASSERT_TRUE(w.started);
        // Both rows pass the CRC check (zero), so only the size check can refuse the second one.
        ASSERT_EQ(ImageCrc32(w.File(row.image)), std::optional<std::uint32_t>(0)) << row.name;
        w.dialogs.files.push_back(w.File(row.image));
        // The bootloader-start sequence is called directly. Its file was queued on the line above,
        // so the chooser returns that file.
        w.form1.firmware().BitBtn_BOOTLOADERAUTOBOOT_Click();
        const QStringList memo = w.Memo();
        EXPECT_TRUE(memo.contains(QStringLiteral("Свободно: 2 кбайт.")))
            << row.name << ": shown for the sequence from the bootloader in any build";
        // The unit is already in the bootloader, so no 0x30 frame is sent on this path, whether
        // the image fits or not.
        EXPECT_TRUE(w.Received(0x30).empty()) << row.name;
        if (row.fits) {
            EXPECT_EQ(w.LastLine(), QStringLiteral("---Обновление ПО завершено!---")) << row.name;
            EXPECT_EQ(w.Flash(), Bytes(row.image)) << row.name;
        } else {
            EXPECT_EQ(w.LastLine(),
                      QStringLiteral("Недостаточно свободной памяти микроконтроллера!"))
                << row.name;
            // No 0x20 or 0x21 frame shows that the size was refused before any flash was touched.
            EXPECT_TRUE(w.Received(0x20).empty()) << row.name << ": nothing erased";
            EXPECT_TRUE(w.Received(0x21).empty()) << row.name;
        }
    }
}

TEST(FirmwarePage, SizeMultipleOf240EndsWithAnEmptyPacket) {
    // Diagnostic window with the unit already in the bootloader, so the log also shows the
    // register lines.
    FirmwareWindow w(Unit(true));
    ASSERT_TRUE(w.started);
    const QByteArray image = Image(2400);
    w.Program(w.form1.BitBtn_BOOTLOADERAUTOBOOT_, w.File(image));
    const auto writes = w.Received(0x21);
    // 2400 / 240 = 10 full packets, and an eleventh carries no data, giving 11 write frames.
    ASSERT_EQ(writes.size(), 11u);
    const sim::Bytes& last = writes.back();
    // The empty packet is 9 bytes long, and its byte 6 (the data count) is 0.
    EXPECT_EQ(last.size(), 9u);
    EXPECT_EQ(last[6], 0);
    // Bytes 2 to 5 hold the write address, most significant byte first.
    const std::uint32_t address =
        (std::uint32_t{last[2]} << 24) | (last[3] << 16) | (last[4] << 8) | last[5];
    // 0x08002000 + 2400 = 0x08002960, since 2400 is 0x960. The same address appears in the log
    // line checked below.
    EXPECT_EQ(address, 0x08002000u + 2400);
    EXPECT_EQ(w.Flash(), Bytes(image));
    const QStringList memo = w.Memo();
    EXPECT_TRUE(memo.contains(QStringLiteral("Регистры загрузчика:")));
    EXPECT_TRUE(memo.contains(QStringLiteral("Записано байт:0")));
    EXPECT_TRUE(memo.contains(QStringLiteral("Адрес: 0x08002960")));
}

TEST(FirmwarePage, LostPacketsAreSentAgainThreeTimesAtMost) {
    // 1200 = 5 * 240, so the sequence sends packets 0 to 4 and then an empty one.
    const QByteArray image = Image(1200);  // packets 0..4 and an empty last one
    const struct {
        const char* name;
        int losses;
        bool completes;
    } rows[] = {
        {"lost twice, then accepted", 2, true},
        {"lost three times", 3, false},
    };
    for (const auto& row : rows) {
        FirmwareWindow w(Unit(true), false);
        ASSERT_TRUE(w.started);
        sim::Faults faults;
        faults.loseFunction = 0x21;
        // The first three 0x21 frames pass, so the first frame lost is packet 3. `loseTimes` is
        // how many of its tries go unanswered.
        faults.loseAfter = 3;  // packet 3
        faults.loseTimes = row.losses;
        w.SetFaults(faults);
        w.dialogs.files.push_back(w.File(image));
        w.form1.firmware().BitBtn_BOOTLOADERAUTOBOOT_Click();
        const QStringList memo = w.Memo();
        // Each lost try leaves one "no answer on packet 3" line. Two losses and then an answer
        // completes the update; three losses use up every try.
        EXPECT_EQ(memo.count(QStringLiteral("Нет ответа на пакет №3")), row.losses) << row.name;
        if (row.completes) {
            EXPECT_TRUE(memo.contains(QStringLiteral("Принят пакет №4"))) << row.name;
            EXPECT_EQ(w.LastLine(), QStringLiteral("---Обновление ПО завершено!---")) << row.name;
            EXPECT_EQ(w.Flash(), Bytes(image)) << row.name;
        } else {
            EXPECT_EQ(w.LastLine(), QStringLiteral("Ошибка пересылки пакета, попытки исчерпаны."))
                << row.name;
            // Packets 0 to 2 were written before the tries ran out, so the flash holds 3 * 240 =
            // 720 bytes of the image.
            EXPECT_EQ(w.Flash(), Bytes(image.left(3 * 240))) << row.name << ": a partial image";
            EXPECT_TRUE(w.Received(0x31).empty()) << row.name << ": no restart";
        }
    }
}

// Every 0x30 frame either goes unanswered or is answered with exception code 4. Either way the
// sequence gives up after exactly 20 tries.
TEST(FirmwarePage, TwentyFailedInitialisationsEndTheSequence) {
    const struct {
        const char* name;
        sim::Faults faults;
        std::size_t boxes;
    } rows[] = {
        {"silent unit",
         [] {
             sim::Faults f;
             f.silentEvery = 1;
             return f;
         }(),
         0},
        {"exception to every init",
         [] {
             sim::Faults f;
             f.exceptionEvery = 1;
             f.exceptionCode = 4;
             return f;
         }(),
         20},
    };
    for (const auto& row : rows) {
        FirmwareWindow w(Unit(false), false);
        ASSERT_TRUE(w.started);
        w.SetFaults(row.faults);
        w.Program(w.form1.BitBtn_BOOTLOADERAUTO_, w.File(Image(1000)));
        EXPECT_EQ(w.Received(0x30).size(), 20u) << row.name;
        // Exactly 20 frames received, all of them 0x30, so nothing past initialisation was sent.
        EXPECT_EQ(w.transport.received().size(), 20u) << row.name << ": nothing else sent";
        EXPECT_EQ(w.LastLine(),
                  QStringLiteral("Ошибка инициализации бутлоадера, попытки исчерпаны."))
            << row.name;
        // Each exception answer opens its own box, 20 in all. A silent unit opens no box and
        // instead leaves 20 "no answer" lines in the log.
        EXPECT_EQ(w.dialogs.boxes.size(), row.boxes) << row.name;
        if (row.boxes > 0)
            EXPECT_EQ(w.dialogs.boxes[0].caption, QStringLiteral("Ответ с ошибкой"));
        else
            EXPECT_EQ(w.Memo().count(QStringLiteral("Нет ответа")), 20) << row.name;
    }
}

TEST(FirmwarePage, AnImageFailingItsCrcIsRefusedWithNothingOnTheWire) {
    QByteArray bad = Image(1000);
    // Flipping one bit in the middle makes the CRC over the whole file nonzero.
    bad[500] = static_cast<char>(bad[500] ^ 0x01);
    FirmwareWindow w(Unit(true));
    ASSERT_TRUE(w.started);
    const QString path = w.File(bad);
    // The nonzero CRC is computed from the file itself, so the expected log line can show its
    // exact value.
    const std::uint32_t crc = ImageCrc32(path).value();
    ASSERT_NE(crc, 0u);
    // All three programming buttons read the file the same way, and each refuses it with the same
    // four lines before anything is sent.
    for (QPushButton* button : {w.form1.BitBtn_BOOTLOADERAUTO_, w.form1.BitBtn_BOOTLOADERAUTOBOOT_,
                                w.form1.BitBtn_BOOTLOADER21_}) {
        w.form1.Memo2->clear();
        w.Program(button, path);
        EXPECT_EQ(
            w.Memo(),
            QStringList(
                {" ", "Размер файла: 1000 байт.", "Контрольная сумма файла не верна!",
                 QStringLiteral("STM32 CRC32: %1").arg(crc, 8, 16, QLatin1Char('0')).toUpper()}))
            << button->objectName().toStdString();
    }
    // No button sent any frame to the unit.
    EXPECT_TRUE(w.transport.received().empty());

    // An empty file is refused the same way, with the CRC of nothing.
    w.form1.Memo2->clear();
    // The empty file's expected CRC is FFFFFFFF, as the assertion below shows.
    w.Program(w.form1.BitBtn_BOOTLOADER21_, w.File(QByteArray(), QStringLiteral("empty.bin")));
    EXPECT_EQ(w.LastLine(), QStringLiteral("STM32 CRC32: FFFFFFFF"));
}

TEST(FirmwarePage, ManualProgrammingSendsOnlyThePackets) {
    FirmwareWindow w(Unit(true));
    ASSERT_TRUE(w.started);
    // The progress bar is preset to 42 so the check below shows the manual path itself set it to
    // 100.
    w.form1.ProgressBar_BOOTLOADER_->setValue(42);
    const QByteArray image = Image(100);  // shorter than one packet
    // 100 bytes fit in one packet, so the manual path sends a single 0x21 frame and nothing else.
    w.Program(w.form1.BitBtn_BOOTLOADER21_, w.File(image));
    EXPECT_EQ(w.LastLine(), QStringLiteral("---Завершено!---"));
    EXPECT_EQ(w.Flash(), Bytes(image));
    EXPECT_EQ(w.Received(0x21).size(), 1u);
    EXPECT_EQ(w.transport.received().size(), 1u) << "no init, erase or restart";
    EXPECT_EQ(w.form1.ProgressBar_BOOTLOADER_->value(), 100) << "an image of one short packet";

    // Nothing answers: the manual path's own stop line.
    sim::Faults silent;
    silent.silentEvery = 1;
    w.SetFaults(silent);
    w.Program(w.form1.BitBtn_BOOTLOADER21_, w.File(image));
    // With the unit silent, the manual path tries packet 0 three times, as the count below shows,
    // and then stops with its own line.
    EXPECT_EQ(w.LastLine(), QStringLiteral("Ошибки связи, попытки исчерпаны."));
    EXPECT_EQ(w.Memo().count(QStringLiteral("Нет ответа на пакет №0")), 3);
}

TEST(FirmwarePage, CancelledChooserChangesNothing) {
    FirmwareWindow w(Unit(true));
    ASSERT_TRUE(w.started);
    // The preset value of 42 shows that a cancelled chooser leaves the progress bar untouched.
    w.form1.ProgressBar_BOOTLOADER_->setValue(42);
    for (QPushButton* button : {w.form1.BitBtn_BOOTLOADERAUTO_, w.form1.BitBtn_BOOTLOADERAUTOBOOT_,
                                w.form1.BitBtn_BOOTLOADER21_}) {
        // Nothing is queued for the file dialog stub.
        button->click();  // the chooser answers with no file
        EXPECT_TRUE(w.form1.Memo2->toPlainText().isEmpty());
        EXPECT_EQ(w.form1.ProgressBar_BOOTLOADER_->value(), 42);
    }
    // A file that cannot be opened starts nothing, and a box says why.
    const QString missing = w.dir.filePath(QStringLiteral("missing.bin"));
    // The queued path names a file that was never written.
    w.Program(w.form1.BitBtn_BOOTLOADERAUTO_, missing);
    EXPECT_TRUE(w.form1.Memo2->toPlainText().isEmpty()) << "a file that cannot be opened";
    EXPECT_TRUE(w.transport.received().empty());
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    // The box text names the missing file's full path.
    EXPECT_EQ(w.dialogs.boxes[0].text, QStringLiteral("Файл %1 не существует").arg(missing));
    EXPECT_EQ(w.dialogs.boxes[0].caption, QStringLiteral("Ошибка!"));
    EXPECT_EQ(w.dialogs.boxes[0].icon, DialogIcon::Error);
}

TEST(FirmwarePage, EraseAnswerArrivingInPiecesIsReadWhole) {
    FirmwareWindow w(Unit(true));
    ASSERT_TRUE(w.started);
    sim::Faults faults;
    // Every answer arrives in three pieces 5 ms apart, so the reply must be put back together
    // before it is checked.
    faults.splitEvery = 1;
    faults.splitPieces = 3;
    faults.splitGap = 5ms;
    w.SetFaults(faults);
    w.form1.BitBtn_BOOTLOADER20_->click();
    EXPECT_EQ(w.Memo(),
              QStringList({" ", "Очистка флэш-памяти микроконтроллера...", "Флэш память стерта!"}));
    // Edit4 is expected to hold six space-separated tokens.
    EXPECT_EQ(w.form1.Edit4->text().split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 6);
    // Edit3 is expected to hold this exact text.
    EXPECT_EQ(w.form1.Edit3->text(), QStringLiteral("EE 20 00 08 35 "));
    EXPECT_EQ(w.Received(0x20).size(), 1u);

    // The settings area with the second radio button.
    w.form1.RadioButton2->setChecked(true);
    w.form1.BitBtn_BOOTLOADER20_->click();
    EXPECT_EQ(w.Received(0x20).back()[2], 1);
    EXPECT_EQ(w.LastLine(), QStringLiteral("Флэш память стерта!"));
}

TEST(FirmwarePage, ReadFieldsAreCheckedAndPresetByTheRadioButtons) {
    FirmwareWindow w(Unit(true));
    ASSERT_TRUE(w.started);
    TForm1& f = w.form1;
    // The box texts print the limit with a no-break space (U+00A0) between its digit groups.
    const QString nbsp(QChar(0x00A0));
    const struct {
        const char* name;
        const char* address;
        const char* count;
        QString box;
    } rows[] = {
        {"address not a number", "x1", "11",
         "Введите адрес десятичным числом от 0 до 65" + nbsp + "534!"},
        {"address too large", "65535", "11",
         "Адрес должен быть в диапазоне от 0 до 65" + nbsp + "534!"},
        {"address negative", "-1", "11",
         "Адрес должен быть в диапазоне от 0 до 65" + nbsp + "534!"},
        {"count not a number", "0", "",
         "Введите число регистров десятичным числом от 0 до 65" + nbsp + "534!"},
        {"count too large", "0", "70000",
         "Число регистров должно быть в диапазоне от 0 до 65" + nbsp + "534!"},
    };
    for (const auto& row : rows) {
        w.dialogs.boxes.clear();
        f.Edit_READREGADDRESS_->setText(QString::fromLatin1(row.address));
        f.Edit_READREGNUMBER_->setText(QString::fromLatin1(row.count));
        // Each invalid pair opens one error box and sends nothing, as the checks after the loop
        // confirm.
        f.BitBtn_BOOTLOADER03_->click();
        ASSERT_EQ(w.dialogs.boxes.size(), 1u) << row.name;
        EXPECT_EQ(w.dialogs.boxes[0].text, row.box) << row.name;
        EXPECT_EQ(w.dialogs.boxes[0].caption, QStringLiteral("Ошибка!")) << row.name;
        EXPECT_EQ(w.dialogs.boxes[0].icon, DialogIcon::Error) << row.name;
    }
    EXPECT_TRUE(w.transport.received().empty());
    EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());

    // Each radio button fills both fields with its own address and count.
    f.RadioButton_READBOOTREG_->click();
    EXPECT_EQ(f.Edit_READREGADDRESS_->text(), QStringLiteral("0"));
    EXPECT_EQ(f.Edit_READREGNUMBER_->text(), QStringLiteral("11"));
    f.BitBtn_BOOTLOADER03_->click();
    QStringList memo = w.Memo();
    // Reading the 11 registers from address 0 fills 11 log lines. memo[9] shows the 120 KiB the
    // unit reports as free, 0x0078.
    ASSERT_EQ(memo.size(), 11);
    EXPECT_EQ(memo[1], QStringLiteral("Регистры загрузчика:"));
    EXPECT_EQ(memo[9], QStringLiteral("FLASH_FREE = 0x0078"));

    f.RadioButton_READVERSION_->click();
    // Pressing read again appends to the same log, which is why the header is found at index 12.
    EXPECT_EQ(f.Edit_READREGADDRESS_->text(), QStringLiteral("4248"));
    EXPECT_EQ(f.Edit_READREGNUMBER_->text(), QStringLiteral("18"));
    f.BitBtn_BOOTLOADER03_->click();
    memo = w.Memo();
    EXPECT_EQ(memo[12], QStringLiteral("Данные основной программы:"));
    EXPECT_EQ(memo.back(), QStringLiteral("Дата компиляции = Dec 11 2026 09:05"));
}

TEST(FirmwarePage, AnUnansweredRestartStillEndsTheSequenceWithItsOwnLines) {
    FirmwareWindow w(Unit(true), false);
    ASSERT_TRUE(w.started);
    sim::Faults faults;
    // Only the first 0x31 frame goes unanswered. The sequence still ends with its closing line
    // after the unanswered restart's "no answer" line.
    faults.loseFunction = 0x31;
    faults.loseTimes = 1;
    w.SetFaults(faults);
    // 600 bytes make packets 0 to 2, the last holding 120 bytes, so the log's tail names packet
    // №2.
    const QByteArray image = Image(600);
    w.dialogs.files.push_back(w.File(image));
    w.form1.firmware().BitBtn_BOOTLOADERAUTOBOOT_Click();
    EXPECT_EQ(w.Memo().mid(w.Memo().size() - 3),
              QStringList({"Принят пакет №2", "Нет ответа", "---Обновление ПО завершено!---"}));
    EXPECT_EQ(w.Flash(), Bytes(image));
}

TEST(FirmwarePage, ClosingTheWindowDuringAnUpdateAsksFirst) {
    const QString question = QStringLiteral("Идёт обновление программы. Прервать и закрыть окно?");
    const struct {
        const char* name;
        bool yes;
    } rows[] = {{"No keeps the window and the update", false},
                {"Yes stops the update and closes the window", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareWindow w(Unit(false), false);
        ASSERT_TRUE(w.started);
        TForm1& f = w.form1;
        f.show();
        const QByteArray image = Image(3000);
        // The queued answer becomes the reply to the close question.
        w.dialogs.answers.push_back(row.yes);
        // The user closes the window while the unit erases its flash.
        bool asked = false;
        // The handler reacts only to the first time the erase line appears. It closes the window
        // from a zero-delay timer, so the close is handled from the event loop during the erase
        // rather than inside the text-change signal.
        QObject::connect(f.Memo2, &QPlainTextEdit::textChanged, &f, [&] {
            if (!asked && f.Memo2->toPlainText().endsWith(
                              QStringLiteral("Очистка флэш-памяти микроконтроллера..."))) {
                asked = true;
                QTimer::singleShot(0, &f, [&f] { f.close(); });
            }
        });
        w.Program(f.BitBtn_BOOTLOADERAUTO_, w.File(image));
        // This runs any close or event still pending after the update sequence returns, before the
        // results are checked.
        QCoreApplication::processEvents();

        ASSERT_EQ(w.dialogs.boxes.size(), 1u);
        EXPECT_EQ(w.dialogs.boxes[0].text, question);
        EXPECT_EQ(w.dialogs.boxes[0].icon, DialogIcon::Question);
        if (row.yes) {
            EXPECT_FALSE(f.isVisible());
            // Answering yes stops the sequence after the erase, so no packet and no restart frame
            // is sent, and the log ends with the aborted line.
            EXPECT_TRUE(w.Received(0x21).empty()) << "nothing written after the erase";
            EXPECT_TRUE(w.Received(0x31).empty());
            EXPECT_EQ(w.LastLine(), QStringLiteral("Обновление прервано."));
        } else {
            EXPECT_TRUE(f.isVisible());
            EXPECT_EQ(w.Flash(), Bytes(image));
            EXPECT_EQ(w.LastLine(), QStringLiteral("---Обновление ПО завершено!---"));
            // With nothing running the window closes without a question.
            f.close();
            EXPECT_FALSE(f.isVisible());
            EXPECT_EQ(w.dialogs.boxes.size(), 1u);
        }
        // Either answer leaves the port free and the override cursor removed.
        EXPECT_FALSE(f.portBusy().busy());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST(FirmwarePage, AFileThatShrinksWhileBeingWrittenStopsWithTheReadErrorAlone) {
    const struct {
        const char* name;
        bool manual;
    } rows[] = {{"manual programming", true}, {"update from the bootloader", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareWindow w(Unit(true));
        ASSERT_TRUE(w.started);
        TForm1& f = w.form1;
        const QString path = w.File(Image(1000));
        // Cut short by another program once the first packet is in.
        bool cut = false;
        // After the unit accepts packet 0, the file is cut to 300 bytes. Packet 1 needs bytes 240
        // to 479, which the file no longer has. The ASSERT inside the lambda only returns from the
        // lambda, so `cut` is checked again after the click.
        QObject::connect(f.Memo2, &QPlainTextEdit::textChanged, &f, [&] {
            if (!cut && f.Memo2->toPlainText().endsWith(QStringLiteral("Принят пакет №0"))) {
                cut = true;
                ASSERT_TRUE(QFile::resize(path, 300));
            }
        });
        // Both the manual and the bootloader-start sequences must stop on the read error.
        w.Program(row.manual ? f.BitBtn_BOOTLOADER21_ : f.BitBtn_BOOTLOADERAUTOBOOT_, path);
        ASSERT_TRUE(cut);
        const QStringList memo = w.Memo();
        EXPECT_EQ(memo.back(), QStringLiteral("Ошибка чтения файла"));
        EXPECT_EQ(memo.count(QStringLiteral("Ошибка чтения файла")), 1);
        // A read error must not be reported as used-up tries as well.
        EXPECT_TRUE(memo.filter(QStringLiteral("попытки исчерпаны")).isEmpty())
            << memo.join('|').toStdString();
        // Only packet 0 went out. Nothing was sent after the file was cut, and no restart
        // followed.
        EXPECT_EQ(w.Received(0x21).size(), 1u) << "nothing sent past the file's end";
        EXPECT_TRUE(w.Received(0x31).empty());
        EXPECT_TRUE(w.dialogs.boxes.empty());
    }
}

TEST(FirmwarePage, OtherExchangesLeaveTheControlsAlone) {
    // Only a bootloader command lets the window handle events while it holds
    // the port; another holder's controls keep the state it gives them.
    FirmwareWindow w(Unit(true));
    TForm1& f = w.form1;
    {
        // The scope holds the port the way a non-bootloader exchange would.
        PortBusy::Scope other(f.portBusy());
        ASSERT_TRUE(other.held());
        // A control enabled while the port is held must keep that state after the holder lets go.
        f.BitBtn_SETMODE_->setEnabled(true);  // say, a login while the port is held
        QCoreApplication::processEvents();
        // A holder other than a bootloader command leaves the controls as they are.
        EXPECT_TRUE(f.BitBtn_CALIBERCURR_->isEnabled());
        EXPECT_TRUE(f.SpeedButton_CONNECT_->isEnabled());
        // The port is held, so this bootloader command is refused and sends nothing.
        f.firmware().BitBtn_BOOTLOADER30_Click();  // refused: the port is taken
    }
    // Events are handled after the scope ends, so any change made on release would show before the
    // checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.BitBtn_SETMODE_->isEnabled());
    EXPECT_TRUE(w.transport.received().empty());
    EXPECT_TRUE(f.Memo2->toPlainText().isEmpty());
}

}  // namespace
}  // namespace kelvra
