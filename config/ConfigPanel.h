#pragma once

#include <QObject>
#include <QString>

#include "config/CheckedSettingsWrite.h"
#include "config/ServiceCommands.h"
#include "config/SettingsWriter.h"
#include "ui/WallClock.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kelvra {

struct DisplayOptions;
class PortBusy;
class StringGrid;

// The window's half of writing settings back, the service commands, the
// unit's clock and the password: it reads the controls, runs the core
// objects and writes their results back into the controls. It finds its
// controls in the window by their component names; the window connects its
// buttons to these handlers. Every handler that uses the port holds the port
// for its exchange and does nothing while another exchange holds it.
class ConfigPanel : public QObject {
    Q_OBJECT
public:
    ConfigPanel(QWidget& window, Transactions& transactions, RegisterImages& images,
                const DisplayOptions& options, UserDialogs& dialogs, PortBusy& busy,
                WallClock clock, QObject* parent = nullptr);

    SettingsWriter& writer() { return writer_; }
    // Whether a settings write backs the block up first and reads it back
    // afterwards: the menu item "Проверять запись и сохранять копию", whose
    // state is kept between runs.
    bool checksWrites() const;
    // Called with a grid whose image changed under it (a write the unit
    // took otherwise than sent), so the window shows the image again.
    void SetGridRefresh(std::function<void(Grid)> refresh) { refreshGrid_ = std::move(refresh); }
    ServiceCommands& commands() { return commands_; }

public Q_SLOTS:
    void BitBtn_WRITESETRS_Click();
    void BitBtn_WRITESETALARM_Click();
    void BitBtn_WRITESETCHARGE_Click();
    void BitBtn_WRITEINFOBASE_Click();
    // The live check of the RS-485 grid: (column, row, text) of the cell
    // being edited, whose text is taken as already in the grid.
    void StringGrid_SETRS_SetEditText(int col, int row, const QString& text);

    void BitBtn_CALIBERCURRNULL_Click();
    void BitBtn_CALIBERCURR_Click();
    void BitBtn_CLEARLOG_Click();
    void BitBtn_SETSOC_Click();
    void BitBtn_SETFCC_Click();
    void BitBtn_SETCYCLE_Click();
    void BitBtn_SETMODE_Click();

    void BitBtn_TIMEREAD_Click();
    void BitBtn_TIMEWIN_Click();
    void BitBtn_TIMEWRITE_Click();
    void SpeedButton_PASSWORD_Click();
    void BitBtn_PASSWORDNEW_Click();

private:
    // Writes a grid's value column as its block; false when nothing was sent.
    bool WriteGrid(const WriteBlock& block, StringGrid* grid);
    // Sends converted words: as specified, or checked when the option is on.
    void SendBlock(const WriteBlock& block, const std::vector<std::uint16_t>& words);
    void ShowClock(const ClockTexts& texts);
    void ShowLoginState(bool loggedIn);

    const DisplayOptions& options_;
    PortBusy& busy_;
    WallClock clock_;
    SettingsWriter writer_;
    CheckedSettingsWrite checked_;
    QAction* checkWrites_;
    std::function<void(Grid)> refreshGrid_;
    ServiceCommands commands_;

    StringGrid *setRs_, *setAlarm_, *setCharge_, *infoBase_;
    QLineEdit *caliberCurr_, *setSoc_, *setFcc_, *setCycle_;
    QCheckBox* buzzer_;
    QLineEdit *hour_, *minute_, *second_, *year_;
    QComboBox *day_, *month_;
    QPushButton* password_;
};

}  // namespace kelvra
