/*
 * A modal settings dialog that edits the shared DisplayOptions. It has a view page with two radio
 * groups, one for how parameter names are shown and one for how values are shown, and a log page
 * with one check box. ShowWithCurrentOptions loads the radio groups from the options and then runs
 * exec, so it is the way to open the dialog. OK writes the choices back and runs namesChanged_ or
 * valuesChanged_ only for a mode that really changed. Cancel puts the widgets back to the stored
 * options before rejecting.
 */
#include "display/TForm3.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "display/Widgets.h"

namespace kelvra {

TForm3::TForm3(DisplayOptions& options, std::function<void()> namesChanged,
               std::function<void()> valuesChanged, QWidget* parent)
    : QDialog(parent),
      options_(options),
      namesChanged_(std::move(namesChanged)),
      valuesChanged_(std::move(valuesChanged)) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Настройки"));
    resize(387, 368);
    setMinimumSize(300, 300);
    setMaximumSize(395, 400);
    setModal(true);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl1"));
    auto* view = new QWidget(PageControl);
    view->setObjectName(QStringLiteral("TabSheet_VIEW_"));
    RadioGroup_VIEWNAME_ = new RadioGroup(
        QStringLiteral("RadioGroup_VIEWNAME_"), QStringLiteral("Названия параметров"),
        {QStringLiteral("Мнемоимя регистра Modbus"), QStringLiteral("Русское наименование")}, view);
    // This starting choice is only shown until ShowWithCurrentOptions replaces it with the stored
    // name mode.
    RadioGroup_VIEWNAME_->setItemIndex(1);
    RadioGroup_VIEWVALUE_ = new RadioGroup(
        QStringLiteral("RadioGroup_VIEWVALUE_"), QStringLiteral("Значения параметров"),
        {ValueModeName(ValueMode::Raw), ValueModeName(ValueMode::Converted)}, view);
    auto* viewLayout = new QVBoxLayout(view);
    viewLayout->addWidget(RadioGroup_VIEWNAME_);
    viewLayout->addWidget(RadioGroup_VIEWVALUE_);
    viewLayout->addStretch();

    auto* logPage = new QWidget(PageControl);
    logPage->setObjectName(QStringLiteral("TabSheet1"));
    auto* logGroup = new QGroupBox(QStringLiteral("Запись в файл"), logPage);
    logGroup->setObjectName(QStringLiteral("GroupBox_LOG_"));
    CheckBox_LOGSAVEERROR_ =
        new QCheckBox(QStringLiteral("Сохранять информацию о ошибках связи"), logGroup);
    CheckBox_LOGSAVEERROR_->setObjectName(QStringLiteral("CheckBox_LOGSAVEERROR_"));
    // The constructor never reads options_.logErrors. The box starts checked, and only Cancel
    // loads it from the options, so OK on a first opening stores true unless the operator clears
    // the box.
    CheckBox_LOGSAVEERROR_->setChecked(true);
    (new QVBoxLayout(logGroup))->addWidget(CheckBox_LOGSAVEERROR_);
    auto* logLayout = new QVBoxLayout(logPage);
    logLayout->addWidget(logGroup);
    logLayout->addStretch();

    PageControl->addTab(view, QStringLiteral("Вид"));
    PageControl->addTab(logPage, QStringLiteral("Лог"));
    // The dialog opens on the second tab, the log page, and not on the view page.
    PageControl->setCurrentIndex(1);

    Button_FORM3OK_ = new QPushButton(QStringLiteral("OK"), this);
    Button_FORM3OK_->setObjectName(QStringLiteral("Button_FORM3OK_"));
    Button_FORM3CANCEL_ = new QPushButton(QStringLiteral("Cancel"), this);
    Button_FORM3CANCEL_->setObjectName(QStringLiteral("Button_FORM3CANCEL_"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_FORM3OK_);
    buttons->addWidget(Button_FORM3CANCEL_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    connect(Button_FORM3OK_, &QPushButton::clicked, this, &TForm3::Button_FORM3OK_Click);
    connect(Button_FORM3CANCEL_, &QPushButton::clicked, this, &TForm3::Button_FORM3CANCEL_Click);
}

void TForm3::ShowWithCurrentOptions() {
    // The enum's integer value is used as the item index. This only works while Mnemonic and Raw
    // stay 0 and the other values stay 1, which matches the item order and the mapping back in
    // Button_FORM3OK_Click.
    RadioGroup_VIEWNAME_->setItemIndex(static_cast<int>(options_.names));
    RadioGroup_VIEWVALUE_->setItemIndex(static_cast<int>(options_.values));
    exec();
}

void TForm3::Button_FORM3OK_Click() {
    // Any index other than 0 counts as the second value.
    const NameMode names =
        RadioGroup_VIEWNAME_->itemIndex() == 0 ? NameMode::Mnemonic : NameMode::Russian;
    const ValueMode values =
        RadioGroup_VIEWVALUE_->itemIndex() == 0 ? ValueMode::Raw : ValueMode::Converted;
    // Each callback runs only when its mode differs from the stored one. Pressing OK with nothing
    // changed triggers no refresh. The options are updated before the callback runs, so the
    // callback sees the new mode.
    if (names != options_.names) {
        options_.names = names;
        if (namesChanged_)
            namesChanged_();
    }
    if (values != options_.values) {
        options_.values = values;
        if (valuesChanged_)
            valuesChanged_();
    }
    // The log flag has no callback. It is copied on every OK, changed or not.
    options_.logErrors = CheckBox_LOGSAVEERROR_->isChecked();
    accept();
}

void TForm3::Button_FORM3CANCEL_Click() {
    // Cancel restores all three widgets, so the next opening does not show choices that were
    // discarded.
    RadioGroup_VIEWNAME_->setItemIndex(static_cast<int>(options_.names));
    RadioGroup_VIEWVALUE_->setItemIndex(static_cast<int>(options_.values));
    CheckBox_LOGSAVEERROR_->setChecked(options_.logErrors);
    reject();
}

}  // namespace kelvra
