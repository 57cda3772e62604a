#pragma once

#include <QLineEdit>
#include <QWidget>

#include "ui/UserDialogs.h"

namespace kelvra {

// The window's dialogs: Qt message boxes, input boxes and file choosers.
class QtUserDialogs : public UserDialogs {
public:
    explicit QtUserDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }
    void Message(const QString& text, const QString& caption, DialogIcon icon) override;
    bool Question(const QString& text, const QString& caption) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool PasswordQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString OpenFileName(const FileChoice& choice) override;
    QString SaveFileName(const FileChoice& choice) override;

private:
    bool Input(const QString& caption, const QString& prompt, QString& value,
               QLineEdit::EchoMode echo);

    QWidget* parent_;
};

// The folder a file chooser opens in: `folder` when a file can be made
// there; otherwise (the program's folder of an installed package, /usr/bin)
// the user's documents folder, so that a save there does not fail.
QString ChooserFolder(const QString& folder);

}  // namespace kelvra
