#pragma once

// The window's update page: its buttons start the bootloader commands and
// the update sequences; the log, the diagnostic fields and the progress bar
// show what they report. The protocol lives in BootloaderClient.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "bootloader/BootloaderClient.h"

class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;

namespace kelvra {

// The page's controls the commands read and write.
struct FirmwareControls {
    QPlainTextEdit* Memo2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit_ReqCode = nullptr;
    QProgressBar* ProgressBar_BOOTLOADER_ = nullptr;
    QLineEdit* Edit_READREGADDRESS_ = nullptr;
    QLineEdit* Edit_READREGNUMBER_ = nullptr;
    QRadioButton* RadioButton1 = nullptr;  // "Область программы"
};

class FirmwarePage : public QObject, private BootloaderView {
    Q_OBJECT
public:
    // `imageFolder` is where the file chooser opens (the program's folder).
    FirmwarePage(const FirmwareControls& controls, Transactions& transactions,
                 const ConnectionSettings& settings, UserDialogs& dialogs, PortBusy& busy,
                 bool diagnostic, QString imageFolder, QObject* parent = nullptr);

    BootloaderClient& client() { return client_; }
    // A bootloader command is running.
    bool busy() const { return cursorSet_; }
    // One of the page's buttons is at work: a command, or an update from
    // its file chooser to its last line.
    bool running() const { return running_; }
    // Stops what runs after its current exchange (the window is closing);
    // `stopped` follows once the button's handler has ended.
    void Abort() {
        if (running_)
            aborting_ = true;
    }
    // The window's controls that would start another exchange. A bootloader
    // command lets the window handle events (the erase wait, the write loop),
    // so while one runs they are switched off, and afterwards each comes back
    // as it was.
    void SetPortControls(std::vector<QWidget*> controls) { portControls_ = std::move(controls); }

public Q_SLOTS:
    void BitBtn_BOOTLOADER30_Click();
    void BitBtn_BOOTLOADER03_Click();
    void BitBtn_BOOTLOADER20_Click();
    void BitBtn_BOOTLOADER31_Click();
    void BitBtn_BOOTLOADER21_Click();
    void BitBtn_BOOTLOADERAUTO_Click();
    void BitBtn_BOOTLOADERAUTOBOOT_Click();
    void RadioButton_READVERSION_Click(bool checked);
    void RadioButton_READBOOTREG_Click(bool checked);

Q_SIGNALS:
    // What Abort stopped has ended.
    void stopped();

private:
    // BootloaderView over the page's controls.
    void AddLine(const QString& line) override;
    void ShowRequest(const QString& text) override;
    void ShowAnswer(const QString& text) override;
    void ShowReqCode(const QString& text) override;
    void SetProgress(int percent) override;
    void SetBusy(bool busy) override;
    void ProcessEvents() override;
    bool Aborted() override { return aborting_; }

    // Runs a button's work unless the port is taken or another runs.
    void Run(const std::function<void()>& work);

    // A field of the read group as a number 0..65534, or nothing after the
    // refusal box.
    std::optional<std::uint16_t> ReadField(QLineEdit* edit);
    void Program(UpdateKind kind);

    FirmwareControls c_;
    UserDialogs& dialogs_;
    PortBusy& busy_;
    QString imageFolder_;
    BootloaderClient client_;
    bool cursorSet_ = false;
    bool running_ = false;
    bool aborting_ = false;
    std::vector<QWidget*> portControls_;
    std::vector<QPointer<QWidget>> switchedOff_;  // by this command, to switch on again
};

}  // namespace kelvra
