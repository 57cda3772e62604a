/*
 * Builds the modal connection dialog whose controls are themselves the connection settings: the
 * overrides at the end read port, baud, format, address, period and fast poll straight from the
 * widgets whenever a ConnectionSettings user asks. The port box is editable and backed by a model
 * that keeps a port's bare name as its edit text, while the list that drops down shows a longer
 * label; ScanPorts and ShowPorts fill it, and SelectPort and Preset set it from outside.
 * UpdateLineBoxes turns the baud and format boxes off for a typed network address and honours the
 * flag SetSettingsEnabled keeps. OK checks the network address, then the unit address, before
 * accepting.
 */
#include "connection/TForm4.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>

#include "link/ConnectionOptions.h"
#include "platform/PortLabel.h"
#include "port/NetworkPort.h"

namespace kelvra {

namespace {
// Makes a named box with its items, start index and tooltip; an index of -1 leaves nothing
// selected, as the port box starts before the scan.
QComboBox* Combo(const QString& name, const QStringList& items, int index, const QString& hint,
                 QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(index);
    c->setToolTip(hint);
    return c;
}

// The port list. The box holds, and the settings read, a port's name alone:
// an editable box shows and completes an item's edit role. The list that
// drops down shows the display role, the name with the device's description
// and maker beside it when the system gave them.
class PortListModel : public QStandardItemModel {
public:
    // Set only for ports whose label differs from their name; the name itself sits in the display
    // role, where addItem puts it.
    static constexpr int kLabelRole = Qt::UserRole + 1;
    using QStandardItemModel::QStandardItemModel;
    // For display and tooltip the label wins when set. Without one the tooltip is empty rather
    // than repeating the name, and display falls through to the stored name. The edit role is
    // answered from the display role, so an item whose label is set shows the label in the list
    // but only its name in the box's line edit and its completion.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
            const QVariant label = QStandardItemModel::data(index, kLabelRole);
            if (label.isValid())
                return label;
            if (role == Qt::ToolTipRole)
                return QVariant();
        }
        return QStandardItemModel::data(index, role == Qt::EditRole ? Qt::DisplayRole : role);
    }
};
}  // namespace

TForm4::TForm4(UserDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Настройки связи"));
    resize(395, 395);
    setModal(true);

    auto* group = new QGroupBox(QStringLiteral("Настройки связи"), this);
    group->setObjectName(QStringLiteral("GroupBox1"));
    BitBtn_PORTSCAN_ = new QPushButton(QStringLiteral("Поиск портов"), group);
    BitBtn_PORTSCAN_->setObjectName(QStringLiteral("BitBtn_PORTSCAN_"));
    ComboBox_PORT_ =
        Combo(QStringLiteral("ComboBox_PORT_"), {}, -1, QStringLiteral("Номер порта"), group);
    // The model must be in place before ScanPorts adds items, so that every port item lives in
    // PortListModel and gets its label role.
    ComboBox_PORT_->setModel(new PortListModel(ComboBox_PORT_));
    ComboBox_BAUDRATE_ = Combo(QStringLiteral("ComboBox_BAUDRATE_"), BaudTexts(), 4,
                               QStringLiteral("Скорость"), group);
    ComboBox_FORMAT_ = Combo(QStringLiteral("ComboBox_FORMAT_"), FormatTexts(), 0,
                             QStringLiteral("Формат"), group);
    // The address box starts as "238"; nothing checks it until OK is pressed or Addresses() is
    // read.
    Edit_ADDRESS_ = new QLineEdit(QStringLiteral("238"), group);
    Edit_ADDRESS_->setObjectName(QStringLiteral("Edit_ADDRESS_"));
    Edit_ADDRESS_->setToolTip(QStringLiteral("Адрес (от 1 до 247))"));
    ComboBox_FREQ_ = Combo(QStringLiteral("ComboBox_FREQ_"), PeriodTexts(), 2,
                           QStringLiteral("Период опроса, с"), group);
    CheckBox_FASTPOLL_ = new QCheckBox(QStringLiteral("Быстрый опрос"), group);
    CheckBox_FASTPOLL_->setObjectName(QStringLiteral("CheckBox_FASTPOLL_"));
    CheckBox_FASTPOLL_->setToolTip(
        QStringLiteral("Ответ считается принятым, как только пришёл целиком"));

    auto* form = new QFormLayout(group);
    form->addRow(BitBtn_PORTSCAN_, ComboBox_PORT_);
    auto label = [group](const QString& name, const QString& text) {
        auto* l = new QLabel(text, group);
        l->setObjectName(name);
        return l;
    };
    form->addRow(label(QStringLiteral("Label_BAUDRATE_"), QStringLiteral("Скорость порта")),
                 ComboBox_BAUDRATE_);
    form->addRow(label(QStringLiteral("Label_FORMAT_"), QStringLiteral("Параметры передачи")),
                 ComboBox_FORMAT_);
    form->addRow(label(QStringLiteral("Label_ADDRESS_"), QStringLiteral("Адрес  Modbus")),
                 Edit_ADDRESS_);
    form->addRow(label(QStringLiteral("Label_FREQ_"), QStringLiteral("Период опроса")),
                 ComboBox_FREQ_);
    form->addRow(CheckBox_FASTPOLL_);

    Button_FORM4OK_ = new QPushButton(QStringLiteral("OK"), this);
    Button_FORM4OK_->setObjectName(QStringLiteral("Button_FORM4OK_"));
    Button_FORM4CANCEL_ = new QPushButton(QStringLiteral("Cancel"), this);
    Button_FORM4CANCEL_->setObjectName(QStringLiteral("Button_FORM4CANCEL_"));
    // Enter presses OK; the scan button is never the default, so Enter in the
    // address edit does not rescan and replace the chosen port.
    BitBtn_PORTSCAN_->setAutoDefault(false);
    Button_FORM4CANCEL_->setAutoDefault(false);
    Button_FORM4OK_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_FORM4OK_);
    buttons->addWidget(Button_FORM4CANCEL_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);

    connect(Button_FORM4OK_, &QPushButton::clicked, this, &TForm4::Button_FORM4OK_Click);
    connect(Button_FORM4CANCEL_, &QPushButton::clicked, this, &TForm4::Button_FORM4CANCEL_Click);
    connect(BitBtn_PORTSCAN_, &QPushButton::clicked, this, &TForm4::BitBtn_PORTSCAN_Click);
    // Beyond the list of serial ports, a line behind an Ethernet converter
    // is typed in (tcp://HOST:PORT, modbus-tcp://HOST:PORT); it has no baud
    // rate or frame format of its own to set.
    ComboBox_PORT_->setEditable(true);
    // Typed text, such as a network address, stays the current text without becoming a list item,
    // so the list keeps only scanned and selected ports.
    ComboBox_PORT_->setInsertPolicy(QComboBox::NoInsert);
    // The signal fires on typing as well as on choosing from the list, so the baud and format
    // boxes follow every keystroke.
    connect(ComboBox_PORT_, &QComboBox::currentTextChanged, this, &TForm4::UpdateLineBoxes);

    // The scan runs after the connection above, so the first port it selects already sets the baud
    // and format boxes.
    ScanPorts();  // the creation handler's scan
}

// A name NetworkKindOf classes as None is a serial port. Both conditions must hold, so while a run
// has disabled the settings the boxes stay off even for a serial port.
void TForm4::UpdateLineBoxes() {
    const bool serial = NetworkKindOf(PortName()) == NetworkKind::None;
    ComboBox_BAUDRATE_->setEnabled(settingsEnabled_ && serial);
    ComboBox_FORMAT_->setEnabled(settingsEnabled_ && serial);
}

// Collects name, description and maker of every port QSerialPortInfo reports and leaves the
// filling to ShowPorts.
void TForm4::ScanPorts() {
    std::vector<FoundPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.push_back({info.portName(), info.description(), info.manufacturer()});
    ShowPorts(ports);
}

void TForm4::ShowPorts(const std::vector<FoundPort>& ports) {
    // Clearing drops any port inserted by SelectPort or typed in; the first scanned port is
    // selected again below.
    ComboBox_PORT_->clear();
    int widest = 0;
    const QFontMetrics metrics = ComboBox_PORT_->view()->fontMetrics();
    for (const FoundPort& port : ports) {
        const QString label = PortLabel(port.name, port.description, port.manufacturer);
        ComboBox_PORT_->addItem(port.name);
        // With no distinct label the role stays unset, and PortListModel::data falls back to the
        // name.
        if (label != port.name)
            ComboBox_PORT_->setItemData(ComboBox_PORT_->count() - 1, label,
                                        PortListModel::kLabelRole);
        // Measured over the label, since that is what the list that drops down shows.
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    // The list that drops down is wide enough for the longest line.
    ComboBox_PORT_->view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth());
    // With no ports, index -1 leaves the box without a selection.
    ComboBox_PORT_->setCurrentIndex(ComboBox_PORT_->count() > 0 ? 0 : -1);
}

void TForm4::SelectPort(const QString& name) {
    // By the name, not by the line the list shows.
    int i = ComboBox_PORT_->findData(name, Qt::EditRole);
    // A port the scan did not report is inserted at the top and selected; NoInsert governs only
    // typed text, not insertItem.
    if (i < 0) {
        ComboBox_PORT_->insertItem(0, name);
        i = 0;
    }
    ComboBox_PORT_->setCurrentIndex(i);
}

// An empty port name keeps the scan's choice. Baud and format are set by index. The period is
// matched by its text, so a text the list lacks leaves the current period. The address text is
// copied as it is and is checked only on OK.
void TForm4::Preset(const ConnectionSettings& settings) {
    if (!settings.PortName().isEmpty())
        SelectPort(settings.PortName());
    ComboBox_BAUDRATE_->setCurrentIndex(settings.BaudIndex());
    ComboBox_FORMAT_->setCurrentIndex(settings.FormatIndex());
    Edit_ADDRESS_->setText(settings.AddressText());
    if (const int period = ComboBox_FREQ_->findText(settings.PeriodText()); period >= 0)
        ComboBox_FREQ_->setCurrentIndex(period);
    CheckBox_FASTPOLL_->setChecked(settings.FastPoll());
}

// A comma switches to the list rule: an empty result from AddressList counts as refused, and its
// own problem text is replaced by one fixed message. Any other text goes to AddressProblem. An
// empty problem passes; otherwise the message box is shown and false returned.
bool TForm4::ValidateAddress() {
    QString problem;
    if (Edit_ADDRESS_->text().contains(QLatin1Char(','))) {
        // Several units on one line: the list kelvra-cli's --address takes.
        QString listProblem;
        if (AddressList(Edit_ADDRESS_->text(), &listProblem).empty())
            problem = QStringLiteral(
                "Введите адреса блоков через запятую: числа от 1 до 247, без повторов!");
    } else
        problem = AddressProblem(Edit_ADDRESS_->text());
    if (problem.isEmpty())
        return true;
    dialogs_.Message(problem, QStringLiteral("Ошибка!"), DialogIcon::Error);
    return false;
}

// The port name is checked first, trimmed, then the unit address. On either failure the dialog
// stays open for correction.
void TForm4::Button_FORM4OK_Click() {
    // A network address typed wrong is said here, not found out as a port
    // that will not open.
    if (const QString problem = NetworkAddressProblem(PortName().trimmed()); !problem.isEmpty()) {
        dialogs_.Message(problem, QStringLiteral("Ошибка!"), DialogIcon::Error);
        return;
    }
    if (ValidateAddress())
        accept();
}

// The dialog closes with the Rejected result.
void TForm4::Button_FORM4CANCEL_Click() {
    reject();
}

// The casts give the braced list one element type. OK and Cancel are not in the list and stay
// usable. The flag is stored before UpdateLineBoxes, so re-enabling still leaves the baud and
// format boxes off for a network port.
void TForm4::SetSettingsEnabled(bool enabled) {
    for (QWidget* w :
         {static_cast<QWidget*>(ComboBox_PORT_), static_cast<QWidget*>(ComboBox_BAUDRATE_),
          static_cast<QWidget*>(ComboBox_FORMAT_), static_cast<QWidget*>(Edit_ADDRESS_),
          static_cast<QWidget*>(ComboBox_FREQ_), static_cast<QWidget*>(BitBtn_PORTSCAN_),
          static_cast<QWidget*>(CheckBox_FASTPOLL_)})
        w->setEnabled(enabled);
    settingsEnabled_ = enabled;
    UpdateLineBoxes();
}

// The text as it stands, untrimmed; only the OK check trims it.
QString TForm4::PortName() const {
    return ComboBox_PORT_->currentText();
}
int TForm4::BaudIndex() const {
    return ComboBox_BAUDRATE_->currentIndex();
}
int TForm4::FormatIndex() const {
    return ComboBox_FORMAT_->currentIndex();
}
// A list returns AddressList's result, with its problem text dropped. A single address is parsed
// only after AddressProblem has accepted it, which is what the dereference relies on: "17" gives
// {17}, and a refused text gives {}.
std::vector<int> TForm4::Addresses() const {
    const QString text = Edit_ADDRESS_->text();
    if (text.contains(QLatin1Char(','))) {
        QString problem;
        return AddressList(text, &problem);
    }
    if (!AddressProblem(text).isEmpty())
        return {};
    return {*ParseDecimalInt(text)};
}

// Fewer than two units, including a refused text, returns the box text unchanged. For "1,2,5" with
// chosen_ 5 the result is "5"; with chosen_ -1, or any address outside the list, it is "1".
QString TForm4::AddressText() const {
    const std::vector<int> list = Addresses();
    if (list.size() < 2)
        return Edit_ADDRESS_->text();
    const bool chosen = std::find(list.begin(), list.end(), chosen_) != list.end();
    return QString::number(chosen ? chosen_ : list.front());
}
QString TForm4::PeriodText() const {
    return ComboBox_FREQ_->currentText();
}
bool TForm4::FastPoll() const {
    return CheckBox_FASTPOLL_->isChecked();
}

}  // namespace kelvra
