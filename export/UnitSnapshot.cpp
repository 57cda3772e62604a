#include "export/UnitSnapshot.h"

namespace kelvra {

UnitSnapshot MakeUnitSnapshot(int address, const RegisterImages::Snapshot& /*images*/,
                              const QDateTime& dataTime) {
    // Placeholder until the conversions are filled in.
    UnitSnapshot s;
    s.address = address;
    s.time = dataTime;
    return s;
}

}  // namespace kelvra
