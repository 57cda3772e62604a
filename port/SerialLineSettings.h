#pragma once

// The line settings a serial port is opened with, in the terms of the
// Windows device control block (DCB): the fields the port sets, with the
// DCB's own names and numbers, filled from the port settings by plain code
// that builds and is tested on every platform. The Windows port copies them
// into the DCB it hands to SetCommState, so nothing another program left in
// the port (XON/XOFF after "mode COMx xon=on", hardware handshake, an error
// character, null stripping) survives the open.

#include <cstdint>

#include "port/SerialPort.h"

namespace kelvra {

struct SerialLineSettings {
    // The DCB's numbers for these fields (winbase.h).
    enum ParityCode : std::uint8_t { kNoParity = 0, kOddParity = 1, kEvenParity = 2 };
    enum StopBitsCode : std::uint8_t { kOneStopBit = 0, kTwoStopBits = 2 };
    enum DtrControl : std::uint8_t { kDtrDisable = 0, kDtrEnable = 1 };
    enum RtsControl : std::uint8_t { kRtsDisable = 0, kRtsEnable = 1 };

    // Every field is set by LineSettingsFor; a value-initialised one is all
    // zeros, as a DCB cleared before use.
    std::uint32_t BaudRate{};
    std::uint8_t ByteSize{};
    ParityCode Parity{};
    StopBitsCode StopBits{};
    bool fBinary{};       // no end-of-file character: every byte is data
    bool fParity{};       // the driver checks the parity bit
    bool fOutxCtsFlow{};  // sending waits for CTS
    bool fOutxDsrFlow{};  // sending waits for DSR
    DtrControl fDtrControl{};
    bool fDsrSensitivity{};    // bytes are dropped while DSR is low
    bool fTXContinueOnXoff{};  // sending goes on after the driver sent XOFF
    bool fOutX{};              // XON/XOFF received stop and resume sending
    bool fInX{};               // the driver sends XON/XOFF as its buffer fills
    bool fErrorChar{};         // bytes with a parity error are replaced
    bool fNull{};              // received zero bytes are dropped
    RtsControl fRtsControl{};
    bool fAbortOnError{};  // a line error stops every read and write
};

// What the port settings (the connection dialog's speed and format, the
// modem lines) mean for the line: the frame format asked for, parity checked
// only when there is a parity bit, every byte passed as it came (0x11, 0x13,
// 0x00 and bytes with a line error included), no flow control of any kind,
// DTR and RTS held as the settings say, and a line error reported, not
// turned into a stop of the port.
SerialLineSettings LineSettingsFor(const PortSettings& settings);

}  // namespace kelvra
