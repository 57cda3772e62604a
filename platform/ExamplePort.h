#pragma once

#include <QString>

namespace kelvra {

// The serial port that help texts and examples name: what a USB–RS-485
// converter is usually called on the platform the program is built for.
inline QString ExamplePort() {
#ifdef _WIN32
    return QStringLiteral("COM3");
#else
    return QStringLiteral("/dev/ttyUSB0");
#endif
}

}  // namespace kelvra
