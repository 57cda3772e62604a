#include "app/Application.h"

#include "display/Widgets.h"
#include "platform/QtRussian.h"

#include <QFont>
#include <QIcon>
#include <cstdio>
#include <exception>

// A resource of a static library is registered by hand (outside any namespace).
static void InitIconResource() {
    Q_INIT_RESOURCE(kelvra);
}

namespace kelvra {

namespace {

// The application icon of every window and box: the 48-pixel picture of the
// package's icon, built into the window library.
QIcon AppIcon() {
    InitIconResource();
    return QIcon(QStringLiteral(":/kelvra-48.png"));
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The title only: a display name would make Qt append " - Kelvra" to the
    // title of every window and message box.
    setApplicationName(QStringLiteral("Kelvra"));
    setWindowIcon(AppIcon());
    setFont(WindowFont());
    // Qt's own texts (standard buttons, file and input dialogs, the command
    // line's help) in Russian, as every text of the program is: the system's
    // translation or the copy built into the program. The manual page alone
    // stays English, as the option texts it is made of.
    if (!arguments().contains(QStringLiteral("--manual-page")))
        InstallQtRussian();
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
    return false;
}

void Application::ShowException(const QString& message) {
    if (dialogs_)
        dialogs_->Message(message, QString(), DialogIcon::Error);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

}  // namespace kelvra
