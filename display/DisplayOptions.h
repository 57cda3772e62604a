#pragma once

#include <QString>

#include "registers/RegisterValue.h"

namespace kelvra {

// The three options of the options dialog, program-wide, read by every fill.
struct DisplayOptions {
    NameMode names = NameMode::Russian;
    ValueMode values = ValueMode::Converted;
    // "Сохранять информацию о ошибках связи": communication errors of the
    // poll also go into the data log.
    bool logErrors = true;
};

// The names of the two value modes, as the options dialog offers them.
inline QString ValueModeName(ValueMode mode) {
    return mode == ValueMode::Raw ? QStringLiteral("Значения из регистров Modbus")
                                  : QStringLiteral("Приведенные ед. изм.");
}

}  // namespace kelvra
