/*
 * Connects the update page's controls to BootloaderClient. The page is the client's
 * BootloaderView, so the log lines, request and answer text, progress and busy state the client
 * reports land in the page's widgets. Every button handler goes through Run, which refuses work
 * while the port is taken or another button's work runs. Run also turns an Abort made during a run
 * into the stopped signal once the work is over. SetBusy pairs the wait cursor with switching off
 * the port controls, and Program chooses a .bin image and hands it to RunFirmwareUpdate.
 */
#include "bootloader/FirmwarePage.h"

#include "bootloader/ImageCrc32.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QWidget>

namespace kelvra {

namespace {
// Caption of every refusal and error box this page shows.
const QString kRefused = QStringLiteral("Ошибка!");
// "65 534" is written with a no-break space between the digit groups.
const QString kMax = QStringLiteral("65") + QChar(0x00A0) + QStringLiteral("534");
}  // namespace

// client_ receives *this as its view; the flags declared after client_ in the header get their
// defaults only after client_ has been built.
FirmwarePage::FirmwarePage(const FirmwareControls& controls, Transactions& transactions,
                           const ConnectionSettings& settings, UserDialogs& dialogs, PortBusy& busy,
                           bool diagnostic, QString imageFolder, QObject* parent)
    : QObject(parent),
      c_(controls),
      dialogs_(dialogs),
      busy_(busy),
      imageFolder_(std::move(imageFolder)),
      client_(transactions, settings, dialogs, *this, busy, diagnostic) {}

// --- the view ---------------------------------------------------------------------------

void FirmwarePage::AddLine(const QString& line) {
    c_.Memo2->appendPlainText(line);
}
void FirmwarePage::ShowRequest(const QString& text) {
    c_.Edit3->setText(text);
}
void FirmwarePage::ShowAnswer(const QString& text) {
    c_.Edit4->setText(text);
}
void FirmwarePage::ShowReqCode(const QString& text) {
    c_.Edit_ReqCode->setText(text);
}
void FirmwarePage::SetProgress(int percent) {
    c_.ProgressBar_BOOTLOADER_->setValue(percent);
}
void FirmwarePage::SetBusy(bool busy) {
    // cursorSet_ makes repeated busy calls do nothing, so the override cursor is pushed once and
    // restored once.
    if (busy && !cursorSet_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cursorSet_ = true;
        // Only controls that are enabled now are switched off and remembered, so a control that
        // was already off stays off afterwards.
        for (QWidget* w : portControls_)
            if (w && w->isEnabled()) {
                w->setEnabled(false);
                switchedOff_.emplace_back(w);
            }
    } else if (!busy && cursorSet_) {
        QApplication::restoreOverrideCursor();
        cursorSet_ = false;
        // A QPointer reads as null once its widget has been deleted, so a control destroyed during
        // the command is skipped.
        for (const QPointer<QWidget>& w : switchedOff_)
            if (w)
                w->setEnabled(true);
        switchedOff_.clear();
    }
}
void FirmwarePage::ProcessEvents() {
    // Lets the window repaint and take input during long waits; SetBusy has switched off the
    // controls that could start another exchange meanwhile.
    QCoreApplication::processEvents();
}

// --- single commands ------------------------------------------------------------------------

void FirmwarePage::Run(const std::function<void()>& work) {
    // A click while the port is held or another button's work runs is dropped, not queued.
    if (busy_.busy() || running_)
        return;
    running_ = true;
    {
        // Ends the run even when the work throws (the application's handler
        // shows the error and the program goes on).
        struct Ended {
            bool& running;
            ~Ended() { running = false; }
        } ended{running_};
        work();
    }
    // aborting_ is set only by Abort while running_ is true; clearing it here keeps the next run
    // from starting out aborted.
    if (aborting_) {
        aborting_ = false;
        Q_EMIT stopped();
    }
}

void FirmwarePage::BitBtn_BOOTLOADER30_Click() {
    Run([this] {
        // A blank line separates each command's output in the log.
        AddLine(QStringLiteral(" "));
        client_.BootloaderInit();
    });
}

std::optional<std::uint16_t> FirmwarePage::ReadField(QLineEdit* edit) {
    // Which field is being read only changes the wording of the refusal box.
    const bool isAddress = edit == c_.Edit_READREGADDRESS_;
    // Text that does not parse gets the enter-a-number box; a parsed number outside 0..65534, such
    // as 70000, gets the range box.
    const std::optional<int> value = ParseDecimalInt(edit->text());
    if (!value) {
        dialogs_.Message(
            isAddress ? QStringLiteral("Введите адрес десятичным числом от 0 до ") + kMax +
                            QStringLiteral("!")
                      : QStringLiteral("Введите число регистров десятичным числом от 0 до ") +
                            kMax + QStringLiteral("!"),
            kRefused, DialogIcon::Error);
        return std::nullopt;
    }
    if (*value < 0 || *value > 65534) {
        dialogs_.Message(isAddress
                             ? QStringLiteral("Адрес должен быть в диапазоне от 0 до ") + kMax +
                                   QStringLiteral("!")
                             : QStringLiteral("Число регистров должно быть в диапазоне от 0 до ") +
                                   kMax + QStringLiteral("!"),
                         kRefused, DialogIcon::Error);
        return std::nullopt;
    }
    // The range check guarantees the value fits a uint16 unchanged.
    return static_cast<std::uint16_t>(*value);
}

void FirmwarePage::BitBtn_BOOTLOADER03_Click() {
    Run([this] {
        // The count is read only after the address passes, so at most one refusal box appears per
        // click.
        const std::optional<std::uint16_t> start = ReadField(c_.Edit_READREGADDRESS_);
        if (!start)
            return;
        const std::optional<std::uint16_t> count = ReadField(c_.Edit_READREGNUMBER_);
        if (!count)
            return;
        AddLine(QStringLiteral(" "));
        client_.BootloaderReadRegisters(*start, *count);
    });
}

void FirmwarePage::BitBtn_BOOTLOADER20_Click() {
    Run([this] {
        // Checked means area 0, the program area; otherwise area 1, the settings, as
        // BuildBootErase numbers them.
        const std::uint8_t area = c_.RadioButton1->isChecked() ? 0 : 1;
        AddLine(QStringLiteral(" "));
        client_.BootloaderErase(area);
    });
}

void FirmwarePage::BitBtn_BOOTLOADER31_Click() {
    Run([this] {
        AddLine(QStringLiteral(" "));
        client_.BootloaderRestart();
    });
}

void FirmwarePage::RadioButton_READVERSION_Click(bool checked) {
    // Both the newly checked and the unchecked radio button send a signal; only the checked one
    // fills the fields.
    if (!checked)
        return;
    // These are kAppDataStart and kAppDataCount.
    c_.Edit_READREGADDRESS_->setText(QStringLiteral("4248"));
    c_.Edit_READREGNUMBER_->setText(QStringLiteral("18"));
}

void FirmwarePage::RadioButton_READBOOTREG_Click(bool checked) {
    if (!checked)
        return;
    // These are kBootRegistersStart and kBootRegistersCount.
    c_.Edit_READREGADDRESS_->setText(QStringLiteral("0"));
    c_.Edit_READREGNUMBER_->setText(QStringLiteral("11"));
}

// --- programming ----------------------------------------------------------------------------

void FirmwarePage::Program(UpdateKind kind) {
    Run([this, kind] {
        // The chooser opens in imageFolder_ and shows .bin files; cancelling it gives an empty
        // path, and then nothing starts.
        const QString path = dialogs_.OpenFileName(
            {imageFolder_, QString(), QStringLiteral("Binary files (*.bin)")});
        if (path.isEmpty())
            return;
        // An image that cannot be opened starts nothing; the box says why
        // (missing, a folder, not permitted), so the click is not lost in silence.
        if (!RunFirmwareUpdate(client_, path, kind).opened) {
            // ImageFileProblem is empty when the file looks readable and holds something, yet
            // RunFirmwareUpdate still could not open it; the fallback then names the path.
            const QString problem = ImageFileProblem(path);
            dialogs_.Message(problem.isEmpty()
                                 ? QStringLiteral("Не удалось открыть файл %1").arg(path)
                                 : problem,
                             kRefused, DialogIcon::Error);
        }
    });
}

// The three programming buttons differ only in the UpdateKind they pass.
void FirmwarePage::BitBtn_BOOTLOADER21_Click() {
    Program(UpdateKind::Manual);
}
void FirmwarePage::BitBtn_BOOTLOADERAUTO_Click() {
    Program(UpdateKind::Update);
}
void FirmwarePage::BitBtn_BOOTLOADERAUTOBOOT_Click() {
    Program(UpdateKind::FromBootloader);
}

}  // namespace kelvra
