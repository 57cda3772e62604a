#pragma once

namespace kelvra {

// Makes the program's standard output and error carry UTF-8 as they are on
// Linux: on Windows the console shows it (its output code page set to UTF-8
// for the program's run), a redirected file gets the same bytes as on Linux
// (no line-end translation), and a window program started from a console
// writes --help, --version and listings to it. Nothing to do on Linux.
void PrepareConsole();

}  // namespace kelvra
