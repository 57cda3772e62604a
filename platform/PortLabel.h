#pragma once

#include <QString>

namespace kelvra {

// A serial port as a line a person recognises the converter by: its name
// first, then the system's description of the device and, in brackets, its
// maker, "ttyUSB0  CP2102 USB to UART Bridge Controller (Silicon Labs)".
// The name stays the first word, so that a script taking the first word of
// each line still gets the port; without a description or a maker the name
// alone. A maker the description already names is not said twice.
inline QString PortLabel(const QString& name, const QString& description,
                         const QString& manufacturer) {
    const QString what = description.simplified();
    const QString maker = manufacturer.simplified();
    QString label = name;
    if (!what.isEmpty())
        label += QStringLiteral("  ") + what;
    if (!maker.isEmpty() && !what.contains(maker, Qt::CaseInsensitive))
        label += (what.isEmpty() ? QStringLiteral("  (") : QStringLiteral(" (")) + maker +
                 QLatin1Char(')');
    return label;
}

}  // namespace kelvra
