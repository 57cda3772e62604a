#pragma once

#include <QString>

class QTranslator;

namespace kelvra {

// Where Qt's own Russian texts came from.
enum class QtRussianSource { Installed, BuiltIn, None };

// Loads Qt's own texts in Russian (standard buttons, file and input dialogs,
// the command-line parser's messages and help) into `translator`: the
// qtbase_ru.qm installed in `installedFolder` when it is there, so that an
// updated system translation wins, or else the copy built into the program
// (the Windows programs have no installed one).
QtRussianSource LoadQtRussian(QTranslator& translator, const QString& installedFolder);

// Installs Qt's Russian texts for the running application, from Qt's
// translations folder or the built-in copy. Says nothing: a program always
// has the built-in copy.
void InstallQtRussian();

}  // namespace kelvra
