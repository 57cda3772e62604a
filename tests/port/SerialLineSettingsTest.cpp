// The line settings the Windows port writes into the device control block:
// what the connection dialog's speed and format mean, and no flow control,
// byte replacement or stop on error, whatever the port was left with.

#include "port/SerialLineSettings.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

using L = SerialLineSettings;

TEST(SerialLineSettings, TheDialogsChoicesAndNothingElse) {
    const struct {
        const char* name;
        int baudIndex;
        int formatIndex;
        int stopBits;
        bool dtr;
        bool rts;
        std::uint32_t baud;
        L::ParityCode parity;
        bool parityChecked;
        L::StopBitsCode stop;
        L::DtrControl dtrControl;
        L::RtsControl rtsControl;
    } cases[] = {
        {"9600 8N1", 0, 0, 1, false, false, 9600, L::kNoParity, false, L::kOneStopBit,
         L::kDtrDisable, L::kRtsDisable},
        {"19200 8E1", 1, 1, 1, false, false, 19200, L::kEvenParity, true, L::kOneStopBit,
         L::kDtrDisable, L::kRtsDisable},
        {"38400 8O1", 2, 2, 1, false, false, 38400, L::kOddParity, true, L::kOneStopBit,
         L::kDtrDisable, L::kRtsDisable},
        {"57600 8N1", 3, 0, 1, false, false, 57600, L::kNoParity, false, L::kOneStopBit,
         L::kDtrDisable, L::kRtsDisable},
        {"115200 8E1", 4, 1, 1, false, false, 115200, L::kEvenParity, true, L::kOneStopBit,
         L::kDtrDisable, L::kRtsDisable},
        {"unknown indexes: 115200 8N1", 9, 7, 1, false, false, 115200, L::kNoParity, false,
         L::kOneStopBit, L::kDtrDisable, L::kRtsDisable},
        {"two stop bits", 4, 0, 2, false, false, 115200, L::kNoParity, false, L::kTwoStopBits,
         L::kDtrDisable, L::kRtsDisable},
        {"DTR held on", 4, 0, 1, true, false, 115200, L::kNoParity, false, L::kOneStopBit,
         L::kDtrEnable, L::kRtsDisable},
        {"RTS held on", 4, 2, 1, false, true, 115200, L::kOddParity, true, L::kOneStopBit,
         L::kDtrDisable, L::kRtsEnable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortSettings port;
        port.name = QStringLiteral("COM3");
        port.baud = BaudRateOfIndex(c.baudIndex);
        port.parity = ParityOfIndex(c.formatIndex);
        port.stopBits = c.stopBits;
        port.dtr = c.dtr;
        port.rts = c.rts;
        const L line = LineSettingsFor(port);

        EXPECT_EQ(line.BaudRate, c.baud);
        EXPECT_EQ(line.ByteSize, 8);
        EXPECT_EQ(line.Parity, c.parity);
        EXPECT_EQ(line.fParity, c.parityChecked);
        EXPECT_EQ(line.StopBits, c.stop);
        EXPECT_EQ(line.fDtrControl, c.dtrControl);
        EXPECT_EQ(line.fRtsControl, c.rtsControl);
        // Every byte of a frame passes as it came: 0x11 and 0x13 are data,
        // not XON and XOFF; a zero byte is kept; a byte with a parity error
        // is not replaced (the link sees the line error and the bad CRC).
        EXPECT_TRUE(line.fBinary);
        EXPECT_FALSE(line.fOutX);
        EXPECT_FALSE(line.fInX);
        EXPECT_TRUE(line.fTXContinueOnXoff);
        EXPECT_FALSE(line.fNull);
        EXPECT_FALSE(line.fErrorChar);
        // No modem line holds the sending or the receiving back.
        EXPECT_FALSE(line.fOutxCtsFlow);
        EXPECT_FALSE(line.fOutxDsrFlow);
        EXPECT_FALSE(line.fDsrSensitivity);
        // A line error does not stop the port until it is cleared.
        EXPECT_FALSE(line.fAbortOnError);
    }
}

}  // namespace
}  // namespace kelvra
