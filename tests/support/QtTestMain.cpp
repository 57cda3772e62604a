// GoogleTest's main with a QCoreApplication, for tests that use Qt's I/O
// classes (their socket notifiers need the application's event dispatcher).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    // The program keeps backups and window choices in the user's data and
    // configuration folders: the tests, and the programs they start, use
    // folders of their own.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
