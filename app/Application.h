#pragma once

#include <QApplication>

#include "ui/UserDialogs.h"

namespace kelvra {

// The program's application object: its title, icon and window font, Qt's
// own texts in Russian, and the safety net for event handlers. An exception
// that escapes a handler is shown in the application's error box and the
// program goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    // Where the error box of an escaped exception goes; none: stderr.
    void SetDialogs(UserDialogs* dialogs) { dialogs_ = dialogs; }

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows an exception's message in the application's error box.
    void ShowException(const QString& message);

private:
    UserDialogs* dialogs_ = nullptr;
};

}  // namespace kelvra
