#pragma once

#include <QDialog>
#include <vector>

#include "link/ConnectionSettings.h"
#include "ui/UserDialogs.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kelvra {

// The connection dialog. Its controls are the connection settings: every
// user reads them at the moment of use through the ConnectionSettings view.
class TForm4 : public QDialog, public ConnectionSettings {
    Q_OBJECT
public:
    TForm4(UserDialogs& dialogs, QWidget* parent = nullptr);

    // Fills the port list with the ports the system knows; selects the first.
    void ScanPorts();
    // A port as the system describes it.
    struct FoundPort {
        QString name;
        QString description;
        QString manufacturer;
    };
    // Fills the port list with `ports` (the scan's); selects the first. The
    // box and PortName() hold a port's name; the list that drops down shows
    // its description and maker beside it.
    void ShowPorts(const std::vector<FoundPort>& ports);
    // The address rule of the dialog and the connect button: true when the
    // text is a number 0..255, or a list of units on one line ("1,2,5", each
    // 1..247, none twice), else its message box.
    bool ValidateAddress();
    // The units the address box names: one, or the list's in order; empty
    // while the text is neither.
    std::vector<int> Addresses() const;
    // Of a list, the unit the window shows: the address every blocking
    // transaction then goes to (AddressText). The list's first until chosen.
    void ChooseUnit(int address) { chosen_ = address; }
    // Selects a port by name, adding it when the scan did not find it (the
    // simulated unit's pseudo-terminal).
    void SelectPort(const QString& name);
    // Sets every control from `settings` (the command line's); the port as
    // SelectPort does, left alone when the name is empty.
    void Preset(const ConnectionSettings& settings);
    // Enables or disables the settings controls (during a monitoring run).
    void SetSettingsEnabled(bool enabled);

    QString PortName() const override;
    int BaudIndex() const override;
    int FormatIndex() const override;
    // The box's text; of a list, the chosen unit's address.
    QString AddressText() const override;
    QString PeriodText() const override;
    bool FastPoll() const override;

    QComboBox* ComboBox_PORT_;
    QComboBox* ComboBox_BAUDRATE_;
    QComboBox* ComboBox_FORMAT_;
    QLineEdit* Edit_ADDRESS_;
    QComboBox* ComboBox_FREQ_;
    // Fast poll: answers end when they are complete, not after the fixed wait.
    QCheckBox* CheckBox_FASTPOLL_;
    QPushButton* BitBtn_PORTSCAN_;
    QPushButton* Button_FORM4OK_;
    QPushButton* Button_FORM4CANCEL_;

public Q_SLOTS:
    void Button_FORM4OK_Click();
    void Button_FORM4CANCEL_Click();
    void BitBtn_PORTSCAN_Click() { ScanPorts(); }

private:
    // The baud rate and format boxes are for serial ports only.
    void UpdateLineBoxes();

    UserDialogs& dialogs_;
    bool settingsEnabled_ = true;
    int chosen_ = -1;
};

}  // namespace kelvra
