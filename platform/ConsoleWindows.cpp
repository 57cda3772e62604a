#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Console.h"

namespace kelvra {

namespace {

UINT consoleCodePage = 0;

void RestoreCodePage() {
    if (consoleCodePage != 0)
        SetConsoleOutputCP(consoleCodePage);
}

// A window program has no standard handles of its own when started from a
// console without redirection: it borrows the console it was started from.
void AttachParentConsole() {
    if (GetStdHandle(STD_OUTPUT_HANDLE) != nullptr && GetStdHandle(STD_ERROR_HANDLE) != nullptr)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr || _fileno(stdout) < 0)
        std::freopen("CONOUT$", "w", stdout);
    if (GetStdHandle(STD_ERROR_HANDLE) == nullptr || _fileno(stderr) < 0)
        std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

void PrepareConsole() {
    AttachParentConsole();
    // The console shows the UTF-8 the program writes; its own code page
    // comes back when the program ends.
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePage = current;
        std::atexit(RestoreCodePage);
    }
    // "\n" stays "\n": a redirected file holds what Linux writes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool StandardInputIsConsole() {
    // Only a console answers GetConsoleMode; NUL, files and pipes do not.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    return input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode) != 0;
}

}  // namespace kelvra
