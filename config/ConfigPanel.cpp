/*
 * Binds the window's controls, found by object name, to the settings writer, the checked write and
 * the service commands, and writes each result back into the controls. Every handler that uses the
 * port first opens a PortBusy::Scope and returns at once when the scope is not held, so the scope
 * covers the whole exchange. A grid write converts the value column into words and sends nothing
 * on a conversion error. SendBlock then either sends the words plainly or takes the backup, write
 * and read-back path, depending on a checkable menu action whose state is kept in QSettings. The
 * RS-485 grid also gets a delegate so its column-3 hints follow each keystroke.
 */
#include "config/ConfigPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QWidget>
#include <stdexcept>

#include "display/DisplayOptions.h"
#include "display/StringGrid.h"
#include "link/PortBusy.h"
#include "registers/FormatGeneral.h"

namespace kelvra {

namespace {

// Throws when no child has that object name, so a renamed control stops the constructor at once
// instead of leaving a null pointer to fail in a later handler.
template <typename T>
T* Control(QWidget& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (!control)
        throw std::logic_error(std::string("the window has no control ") + name);
    return control;
}

// Reports every change of an edited cell's text while the operator types,
// as the grid's edit-text event does.
class EditTextDelegate : public QStyledItemDelegate {
public:
    EditTextDelegate(QObject* parent, std::function<void(int, int, const QString&)> changed)
        : QStyledItemDelegate(parent), changed_(std::move(changed)) {}

    // Only line-edit editors are hooked. textEdited fires for the operator's typing but not for
    // setText, and the connection's context is the editor, so it ends when the editor is
    // destroyed.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // The cast of QObject::parent() to StringGrid below holds only because the delegate is
        // created with the grid as its parent, as the constructor does.
        if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            // The view shows the cells without the fixed row and column.
            const QModelIndex cell = static_cast<const StringGrid*>(QObject::parent())->CellIndex(index);
            const int col = cell.column(), row = cell.row();
            QObject::connect(edit, &QLineEdit::textEdited, edit,
                             [this, col, row](const QString& text) { changed_(col, row, text); });
        }
        return editor;
    }

private:
    std::function<void(int, int, const QString&)> changed_;
};

// Column 2 of each row from 1 on (row 0 is the header), so element i belongs to grid row i + 1;
// the write and edit-hint handlers rely on this shift.
QStringList ValueTexts(const StringGrid* grid) {
    QStringList texts;
    for (int r = 1; r < grid->RowCount(); ++r)
        texts << grid->Cell(2, r);
    return texts;
}

// Where the window keeps the few choices that outlive a run.
const QString kCheckWritesKey = QStringLiteral("settingsWrite/checkAndBackUp");
// Built afresh on each call; QSettings persists the value written by the toggled handler, so the
// choice survives between runs.
QSettings WindowSettings() {
    return QSettings(QStringLiteral("Kelvra"), QStringLiteral("Kelvra"));
}

}  // namespace

// Members are built in their declaration order, so clock_ already holds the moved clock when
// checked_ is built from it. A missing control makes Control throw before the body runs.
ConfigPanel::ConfigPanel(QWidget& window, Transactions& transactions, RegisterImages& images,
                         const DisplayOptions& options, UserDialogs& dialogs, PortBusy& busy,
                         WallClock clock, QObject* parent)
    : QObject(parent),
      options_(options),
      busy_(busy),
      clock_(std::move(clock)),
      writer_(transactions, images, dialogs),
      checked_(transactions, images, dialogs, clock_, SettingsBackupFolder()),
      checkWrites_(Control<QAction>(window, "Action_CHECKWRITE_")),
      commands_(transactions, images, dialogs),
      setRs_(Control<StringGrid>(window, "StringGrid_SETRS_")),
      setAlarm_(Control<StringGrid>(window, "StringGrid_SETALARM_")),
      setCharge_(Control<StringGrid>(window, "StringGrid_SETCHARGE_")),
      infoBase_(Control<StringGrid>(window, "StringGrid_INFOBASE_")),
      caliberCurr_(Control<QLineEdit>(window, "Edit_CALIBERCURR_")),
      setSoc_(Control<QLineEdit>(window, "LabeledEdit_SETSOC_")),
      setFcc_(Control<QLineEdit>(window, "LabeledEdit_SETFCC_")),
      setCycle_(Control<QLineEdit>(window, "Edit_SETCYCLE_")),
      buzzer_(Control<QCheckBox>(window, "CheckBox_SETMODE_BUZZER_")),
      hour_(Control<QLineEdit>(window, "LabeledEdit_HOUR_")),
      minute_(Control<QLineEdit>(window, "LabeledEdit_MINUTE_")),
      second_(Control<QLineEdit>(window, "LabeledEdit_SECOND_")),
      year_(Control<QLineEdit>(window, "LabeledEdit_YEAR_")),
      day_(Control<QComboBox>(window, "ComboBox_DAY_")),
      month_(Control<QComboBox>(window, "ComboBox_MONTH_")),
      password_(Control<QPushButton>(window, "SpeedButton_PASSWORD_")) {
    // The delegate is parented to the grid, which owns and deletes it, and that same parent lets
    // createEditor reach CellIndex.
    setRs_->setItemDelegate(
        new EditTextDelegate(setRs_, [this](int col, int row, const QString& text) {
            StringGrid_SETRS_SetEditText(col, row, text);
        }));
    // The model's cellEdited signal runs the same hint refresh, so hints are also recomputed from
    // cell edits reported by the model.
    connect(setRs_->model_, &StringTableModel::cellEdited, this,
            &ConfigPanel::StringGrid_SETRS_SetEditText);
    checkWrites_->setCheckable(true);
    // With no stored value the option defaults to on, so a first run backs up and checks every
    // settings write.
    checkWrites_->setChecked(WindowSettings().value(kCheckWritesKey, true).toBool());
    connect(checkWrites_, &QAction::toggled, this,
            [](bool on) { WindowSettings().setValue(kCheckWritesKey, on); });
}

bool ConfigPanel::checksWrites() const {
    return checkWrites_->isChecked();
}

// --- settings write-back -----------------------------------------------------------------

bool ConfigPanel::WriteGrid(const WriteBlock& block, StringGrid* grid) {
    // Returns false both when another exchange holds the port and when a row fails to convert; in
    // either case nothing is sent.
    PortBusy::Scope scope(busy_);
    if (!scope.held())
        return false;
    const BlockConversion c =
        writer_.Convert(block, ValueTexts(grid), options_.values, LocaleDecimalSeparator());
    if (c.error)
        return false;
    SendBlock(block, c.words);
    return true;
}

void ConfigPanel::SendBlock(const WriteBlock& block, const std::vector<std::uint16_t>& words) {
    // With checking off the words go straight out; otherwise Write backs up the block, sends it
    // and reads it back. The grid is refreshed only when the image now holds read-back words, and
    // only if the window set a refresh callback.
    if (!checksWrites()) {
        writer_.Send(block, words);
        return;
    }
    const CheckedSettingsWrite::Outcome outcome =
        checked_.Write(block, words, options_.values, options_.names, LocaleDecimalSeparator());
    if (outcome.readBack && refreshGrid_)
        refreshGrid_(block.grid);
}

void ConfigPanel::BitBtn_WRITESETRS_Click() {
    PortBusy::Scope scope(busy_);
    if (!scope.held())
        return;
    const WriteBlock& block = RsWriteBlock();
    const BlockConversion c =
        writer_.Convert(block, ValueTexts(setRs_), options_.values, LocaleDecimalSeparator());
    // Every row is converted first: a bad row ends the write with its box and
    // leaves column 3 as it was. Then rows 2 and 3 show the decoding of the
    // index converted, or the range it should have had; an index out of range
    // is written all the same.
    if (c.error)
        return;
    // Value row r is word r - 1, so row 2 decodes words[1] and row 3 words[2]. Column 3 is updated
    // before sending and stays updated even if the send fails.
    for (int row : {2, 3})
        setRs_->SetCell(3, row, RsIndexText(row, c.words[static_cast<std::size_t>(row - 1)]));
    SendBlock(block, c.words);
}

void ConfigPanel::BitBtn_WRITESETALARM_Click() {
    WriteGrid(AlarmWriteBlock(), setAlarm_);
}

void ConfigPanel::BitBtn_WRITESETCHARGE_Click() {
    WriteGrid(ChargeWriteBlock(), setCharge_);
}

void ConfigPanel::BitBtn_WRITEINFOBASE_Click() {
    WriteGrid(BaseWriteBlock(), infoBase_);
}

// Only an edit in column 2 replaces a value: editing row 3 replaces values[2]. The other rows keep
// their grid text, and a hint with no value leaves that row's column 3 as it is.
void ConfigPanel::StringGrid_SETRS_SetEditText(int col, int row, const QString& text) {
    QStringList values = ValueTexts(setRs_);
    if (col == 2 && row >= 1 && row <= values.size())
        values[row - 1] = text;  // the text being typed counts as the cell's
    const auto hints = RsEditHints(values);
    for (int r = 1; r <= static_cast<int>(hints.size()); ++r)
        if (const auto& hint = hints[static_cast<std::size_t>(r - 1)])
            setRs_->SetCell(3, r, *hint);
}

// --- service commands ----------------------------------------------------------------------

void ConfigPanel::BitBtn_CALIBERCURRNULL_Click() {
    // Each service command button follows the same pattern: while another exchange holds the port,
    // the click does nothing and shows no box. Input checks and their boxes are left to
    // ServiceCommands.
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.CalibrateZero();
}

void ConfigPanel::BitBtn_CALIBERCURR_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.Calibrate(caliberCurr_->text());
}

void ConfigPanel::BitBtn_CLEARLOG_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.ClearJournal();
}

void ConfigPanel::BitBtn_SETSOC_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.SetCounter(CommandCode::SetRemainingCharge, setSoc_->text());
}

void ConfigPanel::BitBtn_SETFCC_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.SetCounter(CommandCode::SetFullCharge, setFcc_->text());
}

void ConfigPanel::BitBtn_SETCYCLE_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.SetCounter(CommandCode::SetCycleCount, setCycle_->text());
}

void ConfigPanel::BitBtn_SETMODE_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        commands_.SetMode(buzzer_->isChecked());
}

// --- clock and password ----------------------------------------------------------------------

void ConfigPanel::ShowClock(const ClockTexts& t) {
    hour_->setText(t.hour);
    minute_->setText(t.minute);
    second_->setText(t.second);
    // The combos are indexed from 0, so day "1" selects index 0. A text that does not parse gives
    // toInt 0, hence index -1, which leaves the combo with no selection.
    day_->setCurrentIndex(t.day.toInt() - 1);
    month_->setCurrentIndex(t.month.toInt() - 1);
    year_->setText(t.year);
}

void ConfigPanel::BitBtn_TIMEREAD_Click() {
    PortBusy::Scope scope(busy_);
    if (scope.held())
        ShowClock(ClockTextsOf(commands_.ReadClock()));
}

void ConfigPanel::BitBtn_TIMEWIN_Click() {
    // Uses no port. The computer's clock fills the fields with a four-digit year, which
    // ClockFromTexts accepts as it is.
    ShowClock(ClockTextsOf(clock_()));
}

void ConfigPanel::BitBtn_TIMEWRITE_Click() {
    PortBusy::Scope scope(busy_);
    // The combos' shown texts, not their indices, are sent for parsing, so day and month go
    // through the same integer and range checks as the edits.
    if (scope.held())
        commands_.SetClock({hour_->text(), minute_->text(), second_->text(), day_->currentText(),
                            month_->currentText(), year_->text()});
}

void ConfigPanel::ShowLoginState(bool loggedIn) {
    password_->setText(loggedIn ? QStringLiteral("Выйти") : QStringLiteral("Войти"));
    password_->setChecked(loggedIn);
}

void ConfigPanel::SpeedButton_PASSWORD_Click() {
    // The click has already toggled the button.
    const bool logIn = password_->isChecked();
    PortBusy::Scope scope(busy_);
    if (!scope.held()) {
        // The click has already flipped the button, so it is set back here and keeps showing the
        // login state it had before the busy port refused the click.
        password_->setChecked(!logIn);
        return;
    }
    // The button shows the state read back from the unit, not the state the click asked for. A
    // refused password therefore leaves it showing "Войти".
    ShowLoginState(logIn ? commands_.LogIn() : commands_.LogOut());
}

void ConfigPanel::BitBtn_PASSWORDNEW_Click() {
    PortBusy::Scope scope(busy_);
    // After a new password has been sent, the button is shown as logged out.
    if (scope.held() && commands_.NewPassword())
        ShowLoginState(false);
}

}  // namespace kelvra
