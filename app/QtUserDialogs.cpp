#include "app/QtUserDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace kelvra {

namespace {

QMessageBox::Icon QtIcon(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::Error:
            return QMessageBox::Critical;
        case DialogIcon::Information:
            return QMessageBox::Information;
        case DialogIcon::Warning:
            return QMessageBox::Warning;
        case DialogIcon::Question:
            return QMessageBox::Question;
        case DialogIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QString RunFileDialog(QWidget* parent, const FileChoice& choice, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, QString(), choice.folder, choice.filter);
    dialog.setAcceptMode(mode);
    // A table is saved under the chosen name without asking: the proposed
    // names carry the time, so a clash is rare.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, mode == QFileDialog::AcceptSave);
    // The open chooser takes a new name too: the data log may not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!choice.name.isEmpty())
        dialog.selectFile(QDir(choice.folder).filePath(choice.name));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
               ? dialog.selectedFiles().first()
               : QString();
}

// A box without a caption of its own is the application's box: its title is
// the application's title.
QString Caption(const QString& caption) {
    return caption.isEmpty() ? QCoreApplication::applicationName() : caption;
}

}  // namespace

void QtUserDialogs::Message(const QString& text, const QString& caption, DialogIcon icon) {
    QMessageBox box(QtIcon(icon), Caption(caption), text, QMessageBox::Ok, parent_);
    box.exec();
}

bool QtUserDialogs::Question(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, Caption(caption), text,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    return box.exec() == QMessageBox::Yes;
}

bool QtUserDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(value);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

QString QtUserDialogs::OpenFileName(const FileChoice& choice) {
    return RunFileDialog(parent_, choice, QFileDialog::AcceptOpen);
}

QString QtUserDialogs::SaveFileName(const FileChoice& choice) {
    return RunFileDialog(parent_, choice, QFileDialog::AcceptSave);
}

}  // namespace kelvra
