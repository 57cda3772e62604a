#pragma once

#include <QApplication>
#include <QTranslator>

#include "ui/UserDialogs.h"

namespace kelvra {

// The program's application object: its title, icon and window font, and the
// safety net for event handlers. An exception that escapes a handler is shown
// in the application's error box and the program goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // Where the error box of an escaped exception goes; none: stderr.
    void SetDialogs(UserDialogs* dialogs) { dialogs_ = dialogs; }

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows an exception's message in the application's error box.
    void ShowException(const QString& message);

    // Qt's own texts (standard buttons, file and input dialogs, the command
    // line's help) in Russian, as every text of the program is; on from the
    // start. Off for output that must stay as written (the manual page).
    void TranslateQt(bool on);

private:
    UserDialogs* dialogs_ = nullptr;
    QTranslator qtRussian_;
    bool qtRussianLoaded_ = false;
};

}  // namespace kelvra
