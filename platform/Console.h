#pragma once

namespace kelvra {

// Makes the program's standard output and error carry UTF-8 as they are on
// Linux: on Windows the console shows it (its output code page set to UTF-8
// for the program's run), a redirected file gets the same bytes as on Linux
// (no line-end translation), and a window program started from a console
// writes --help, --version and listings to it. Nothing to do on Linux.
void PrepareConsole();

// Whether standard input is a terminal a person types at, so that a question
// read from it can be asked. Input redirected from a file, a pipe or the null
// device is none; on Windows the console itself is asked, as NUL is a
// character device there and passes for a terminal otherwise.
bool StandardInputIsConsole();

}  // namespace kelvra
