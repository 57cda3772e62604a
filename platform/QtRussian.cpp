/*
 * Loads Qt's Russian translation, preferring the file installed in Qt's translations folder and
 * falling back to the copy compiled in as a resource, then installs it on the running application.
 */
#include "platform/QtRussian.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// A resource of a static library is registered by hand (outside any namespace).
static void InitQtRussianResource() {
    Q_INIT_RESOURCE(qtbase_ru);
}

namespace kelvra {

QtRussianSource LoadQtRussian(QTranslator& translator, const QString& installedFolder) {
    if (!installedFolder.isEmpty() && translator.load(QStringLiteral("qtbase_ru"), installedFolder))
        return QtRussianSource::Installed;
    // Registered just before the fallback load, so the resource is set up only when the installed
    // file was missing or failed to load.
    InitQtRussianResource();
    if (translator.load(QStringLiteral(":/kelvra/translations/qtbase_ru.qm")))
        return QtRussianSource::BuiltIn;
    return QtRussianSource::None;
}

void InstallQtRussian() {
    QCoreApplication* app = QCoreApplication::instance();
    // Parented to the application, so the translator is deleted with it even when nothing loaded
    // and it is never installed.
    auto* translator = new QTranslator(app);
    if (LoadQtRussian(*translator, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) !=
        QtRussianSource::None)
        QCoreApplication::installTranslator(translator);
}

}  // namespace kelvra
