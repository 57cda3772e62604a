#include "platform/Console.h"

namespace kelvra {

void PrepareConsole() {}

}  // namespace kelvra
