#include "sim/SimLine.h"

namespace kelvra::sim {

// On Windows the simulated unit lives in the program's own process only;
// a unit on a serial line is kelvra-sim's on Linux.
OpenedLine OpenSystemLine(const std::string&, int, char, const std::string&) {
    OpenedLine opened;
    opened.error =
        "a pseudo-terminal or serial device for the simulated unit needs Linux; "
        "on Windows it answers on the in-process line (sim://NAME)";
    return opened;
}

OpenedLine OpenTcpLine(const std::string&, const std::string&) {
    OpenedLine opened;
    opened.error = "a simulated unit on the network is kelvra-sim's, on Linux";
    return opened;
}

}  // namespace kelvra::sim
