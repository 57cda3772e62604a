#include "app/QtUserDialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTemporaryFile>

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
    const QString folder = ChooserFolder(choice.folder);
    QFileDialog dialog(parent, QString(), folder, choice.filter);
    dialog.setAcceptMode(mode);
    // A table is saved under the chosen name without asking: the proposed
    // names carry the time, so a clash is rare.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, mode == QFileDialog::AcceptSave);
    // The open chooser takes a new name too: the data log may not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!choice.name.isEmpty())
        dialog.selectFile(QDir(folder).filePath(choice.name));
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

QString ChooserFolder(const QString& folder) {
    // Tried by making a file, not by the folder's permission bits: those do
    // not tell what an administrator, a read-only disk or a missing folder
    // allows.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kelvra-XXXXXX")));
    if (probe.open())
        return folder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir().mkpath(documents))
        return documents;
    return QDir::homePath();
}

void QtUserDialogs::Message(const QString& text, const QString& caption, DialogIcon icon) {
    QMessageBox box(QtIcon(icon), Caption(caption), text, QMessageBox::Ok, parent_);
    box.exec();
}

bool QtUserDialogs::Question(const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Question, Caption(caption), text,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    return box.exec() == QMessageBox::Yes;
}

bool QtUserDialogs::Input(const QString& caption, const QString& prompt, QString& value,
                          QLineEdit::EchoMode echo) {
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(echo);
    dialog.setTextValue(value);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}

bool QtUserDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    return Input(caption, prompt, value, QLineEdit::Normal);
}

bool QtUserDialogs::PasswordQuery(const QString& caption, const QString& prompt, QString& value) {
    return Input(caption, prompt, value, QLineEdit::Password);
}

QString QtUserDialogs::OpenFileName(const FileChoice& choice) {
    return RunFileDialog(parent_, choice, QFileDialog::AcceptOpen);
}

QString QtUserDialogs::SaveFileName(const FileChoice& choice) {
    return RunFileDialog(parent_, choice, QFileDialog::AcceptSave);
}

}  // namespace kelvra
