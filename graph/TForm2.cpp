/*
 * A modal dialog with a checkable list, one item per series. It reads and writes the series
 * through the Graph callbacks handed in by SetGraph. Each show refreshes the item titles, OK
 * writes every check mark back through setActive, and Cancel resets the marks from isActive. Any
 * callback left empty is skipped.
 */
#include "graph/TForm2.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kelvra {

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Добавить график"));
    resize(387, 343);
    setMinimumSize(300, 300);
    setMaximumSize(395, 400);
    setModal(true);
    CheckListBox_FORM2_ = new QListWidget(this);
    CheckListBox_FORM2_->setObjectName(QStringLiteral("CheckListBox_FORM2_"));
    Button_FORM2OK_ = new QPushButton(QStringLiteral("OK"), this);
    Button_FORM2OK_->setObjectName(QStringLiteral("Button_FORM2OK_"));
    Button_FORM2CANCEL_ = new QPushButton(QStringLiteral("Cancel"), this);
    Button_FORM2CANCEL_->setObjectName(QStringLiteral("Button_FORM2CANCEL_"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button_FORM2OK_);
    buttons->addWidget(Button_FORM2CANCEL_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(CheckListBox_FORM2_);
    layout->addLayout(buttons);
    connect(Button_FORM2OK_, &QPushButton::clicked, this, &TForm2::Button_FORM2OK_Click);
    connect(Button_FORM2CANCEL_, &QPushButton::clicked, this, &TForm2::Button_FORM2CANCEL_Click);
}

void TForm2::SetItems(const QStringList& titles) {
    // With an unchanged count only the texts change, so check marks set before exec survive. Any
    // other count rebuilds the list with every item unchecked.
    if (CheckListBox_FORM2_->count() == titles.size()) {
        for (int i = 0; i < titles.size(); ++i)
            CheckListBox_FORM2_->item(i)->setText(titles[i]);
        return;
    }
    CheckListBox_FORM2_->clear();
    for (const QString& t : titles) {
        auto* item = new QListWidgetItem(t, CheckListBox_FORM2_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// Form2Create runs before the base showEvent, so the titles are current when the dialog appears.
void TForm2::showEvent(QShowEvent* event) {
    Form2Create();
    QDialog::showEvent(event);
}

void TForm2::Form2Create() {
    if (graph_.titles)
        SetItems(graph_.titles());
}

void TForm2::Button_FORM2OK_Click() {
    // Item i goes to setActive(i); without that callback the dialog still ends as Confirmed.
    if (graph_.setActive)
        for (int i = 0; i < CheckListBox_FORM2_->count(); ++i)
            graph_.setActive(i, CheckListBox_FORM2_->item(i)->checkState() == Qt::Checked);
    done(Confirmed);
}

void TForm2::Button_FORM2CANCEL_Click() {
    // Resetting from the series' actual state keeps unconfirmed marks from showing up on the next
    // show.
    if (graph_.isActive)
        for (int i = 0; i < CheckListBox_FORM2_->count(); ++i)
            CheckListBox_FORM2_->item(i)->setCheckState(graph_.isActive(i) ? Qt::Checked
                                                                           : Qt::Unchecked);
    done(Cancelled);
}

}  // namespace kelvra
