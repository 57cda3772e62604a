/*
 * A plain field-by-field mapping with no checks. Baud and data bits are copied as given (115200
 * and 8 stay 115200 and 8), and any stop-bit count other than 2 becomes one stop bit.
 */
#include "port/SerialLineSettings.h"

namespace kelvra {

SerialLineSettings LineSettingsFor(const PortSettings& settings) {
    SerialLineSettings line;
    line.BaudRate = static_cast<std::uint32_t>(settings.baud);
    line.ByteSize = static_cast<std::uint8_t>(settings.dataBits);
    line.Parity = settings.parity == Parity::Even  ? SerialLineSettings::kEvenParity
                  : settings.parity == Parity::Odd ? SerialLineSettings::kOddParity
                                                   : SerialLineSettings::kNoParity;
    line.StopBits =
        settings.stopBits == 2 ? SerialLineSettings::kTwoStopBits : SerialLineSettings::kOneStopBit;
    line.fBinary = true;
    // For 8E1 this gives Parity kEvenParity with checking on; for 8N1, kNoParity with checking
    // off.
    line.fParity = settings.parity != Parity::None;
    line.fOutxCtsFlow = false;
    line.fOutxDsrFlow = false;
    line.fDtrControl =
        settings.dtr ? SerialLineSettings::kDtrEnable : SerialLineSettings::kDtrDisable;
    line.fDsrSensitivity = false;
    line.fTXContinueOnXoff = true;
    line.fOutX = false;
    line.fInX = false;
    line.fErrorChar = false;
    line.fNull = false;
    line.fRtsControl =
        settings.rts ? SerialLineSettings::kRtsEnable : SerialLineSettings::kRtsDisable;
    line.fAbortOnError = false;
    return line;
}

}  // namespace kelvra
