#include "app/Application.h"

#include "display/Widgets.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <exception>

namespace kelvra {

namespace {

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size / 32.0;
        p.setPen(QPen(Qt::black, 2 * s));
        p.setBrush(QColor(0, 128, 0));
        p.drawRoundedRect(QRectF(6 * s, 6 * s, 20 * s, 24 * s), 3 * s, 3 * s);
        p.fillRect(QRectF(12 * s, 2 * s, 8 * s, 4 * s), Qt::black);
        p.fillRect(QRectF(9 * s, 18 * s, 14 * s, 9 * s), QColor(0, 255, 0));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The title only: a display name would make Qt append " - Kelvra" to the
    // title of every window and message box.
    setApplicationName(QStringLiteral("Kelvra"));
    setWindowIcon(AppIcon());
    setFont(WindowFont());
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
