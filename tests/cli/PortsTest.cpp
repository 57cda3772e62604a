// The serial ports as kelvra-cli and the connection dialog list them: the
// name first, then what the system says of the device and its maker.

#include <gtest/gtest.h>

#include <QSerialPortInfo>

#include "platform/PortLabel.h"
#include "support/CliProcess.h"
#include "support/QtPrinters.h"

namespace kelvra {
namespace {

// Each case checks the whole label and that the first space-separated field is the name. Two
// spaces follow the name, and the maker is added in parentheses. If the description and maker are
// empty or only blanks, the label is the bare name. A maker that the description already contains
// is not repeated. A line break and the blanks around it, and trailing blanks, become one space,
// so "USB Serial\n Port " turns into "USB Serial Port".
TEST(PortLabel, NamesThePortFirstThenTheDeviceAndItsMaker) {
    struct Case {
        const char* what;
        QString name, description, manufacturer, label;
    };
    const Case cases[] = {
        {"a converter on Linux", QStringLiteral("ttyUSB0"),
         QStringLiteral("CP2102 USB to UART Bridge Controller"), QStringLiteral("Silicon Labs"),
         QStringLiteral("ttyUSB0  CP2102 USB to UART Bridge Controller (Silicon Labs)")},
        {"a converter on Windows", QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340"),
         QStringLiteral("wch.cn"), QStringLiteral("COM3  USB-SERIAL CH340 (wch.cn)")},
        {"a port the system knows nothing of", QStringLiteral("ttyS0"), QString(), QString(),
         QStringLiteral("ttyS0")},
        {"blanks only", QStringLiteral("COM1"), QStringLiteral("  "), QStringLiteral(" "),
         QStringLiteral("COM1")},
        {"a description without a maker", QStringLiteral("COM1"),
         QStringLiteral("Последовательный порт"), QString(),
         QStringLiteral("COM1  Последовательный порт")},
        {"a maker without a description", QStringLiteral("ttyACM0"), QString(),
         QStringLiteral("FTDI"), QStringLiteral("ttyACM0  (FTDI)")},
        {"a maker the description names already", QStringLiteral("COM4"),
         QStringLiteral("Silicon Labs CP210x USB to UART Bridge"), QStringLiteral("Silicon Labs"),
         QStringLiteral("COM4  Silicon Labs CP210x USB to UART Bridge")},
        {"a description over two lines", QStringLiteral("COM5"),
         QStringLiteral("USB Serial\n Port "), QStringLiteral("FTDI"),
         QStringLiteral("COM5  USB Serial Port (FTDI)")},
    };
    for (const Case& c : cases) {
        // All cases share one loop, so each failure is tagged with its case's description.
        SCOPED_TRACE(c.what);
        const QString label = PortLabel(c.name, c.description, c.manufacturer);
        EXPECT_EQ(label, c.label);
        // A script that takes each line's first word gets the port.
        EXPECT_EQ(label.section(QLatin1Char(' '), 0, 0), c.name);
    }
}

// kelvra-cli ports: a line for each port the system lists, the port's name
// first.
TEST(CliPorts, ListsEachPortWithItsNameFirst) {
    const CliRun run = RunCli({QStringLiteral("ports")});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, QString());
    QStringList expected;
    // The expected lines come from the same system list and the same PortLabel. The test therefore
    // holds whichever ports the machine has, including none, where the output is a single
    // newline-free empty string.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        expected << PortLabel(info.portName(), info.description(), info.manufacturer());
    QStringList lines = run.out.split(QLatin1Char('\n'));
    // The output ends in a newline, so splitting leaves an empty last element; takeLast removes it
    // and checks that it is empty.
    EXPECT_EQ(lines.takeLast(), QString());
    EXPECT_EQ(lines, expected);
    // A line starting with a blank would hide the port name from a script that takes the first
    // word.
    for (const QString& line : lines)
        EXPECT_FALSE(line.startsWith(QLatin1Char(' '))) << line.toStdString();
}

}  // namespace
}  // namespace kelvra
