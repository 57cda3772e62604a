/*
 * Unix needs no console preparation; input is a terminal when isatty says so.
 */
#include <unistd.h>

#include "platform/Console.h"

namespace kelvra {

void PrepareConsole() {}

bool StandardInputIsConsole() {
    return isatty(STDIN_FILENO) == 1;
}

}  // namespace kelvra
