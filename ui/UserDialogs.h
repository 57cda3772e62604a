#pragma once

#include <QString>

namespace kelvra {

enum class DialogIcon { None, Error, Information, Warning, Question };

// What a file chooser is asked for: the folder it starts in, the name it
// proposes and its filter ("Description (*.ext)" entries separated by ";;").
struct FileChoice {
    QString folder;
    QString name;
    QString filter;
};

// Every modal interaction with the user goes through this interface: the GUI
// shows Qt dialogs, the command-line tool prints, tests record and answer from
// a script. Core code never shows a dialog itself; it includes this header
// only, and the window supplies the implementation.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A message box with only an OK button.
    virtual void Message(const QString& text, const QString& caption, DialogIcon icon) = 0;

    // The application's standard box for a text that is not a valid integer:
    // "'<text>' is not a valid integer value".
    virtual void ConversionError(const QString& text) {
        Message(QStringLiteral("'%1' is not a valid integer value").arg(text), QString(),
                DialogIcon::Error);
    }
    // The same for a text that is not a valid decimal number.
    virtual void FloatConversionError(const QString& text) {
        Message(QStringLiteral("'%1' is not a valid floating point value").arg(text), QString(),
                DialogIcon::Error);
    }

    // A question with Yes and No buttons; true for Yes. Without a user to ask
    // (the default) the answer is No, so nothing destructive happens.
    virtual bool Question(const QString& /*text*/, const QString& /*caption*/) { return false; }

    // An input box with one unmasked edit starting with `value`; true and the
    // edited text in `value` when confirmed, false when cancelled.
    virtual bool InputQuery(const QString& /*caption*/, const QString& /*prompt*/,
                            QString& /*value*/) {
        return false;
    }
    // The same with the edit masked, for a password that someone looking over
    // the engineer's shoulder should not read.
    virtual bool PasswordQuery(const QString& /*caption*/, const QString& /*prompt*/,
                               QString& /*value*/) {
        return false;
    }

    // File choosers: the chosen path, or an empty text when cancelled. The
    // open chooser accepts a name that does not exist yet (the data log).
    virtual QString OpenFileName(const FileChoice& /*choice*/) { return QString(); }
    virtual QString SaveFileName(const FileChoice& /*choice*/) { return QString(); }
};

}  // namespace kelvra
