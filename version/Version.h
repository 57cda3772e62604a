#pragma once

#include <QString>

namespace kelvra {

// The program's version as "2.0", and with the commit it was built from when
// the build had git at hand: "2.0 (git 566f756)". One number for all three
// programs, set in the top CMakeLists.txt.
QString VersionText();

}  // namespace kelvra
