#pragma once

#include "model/_BRQ_MAENGEL_STRUCT.h"

namespace BRQClient {

// Element of a device entry's defect list: the defect and the test type of
// the item it concerns.
struct _BRQ_MAENGEL_STRUCT_EX {
    int testtyp = 0;
    _BRQ_MAENGEL_STRUCT Mangel;

    void Clear() { *this = _BRQ_MAENGEL_STRUCT_EX(); }
    bool operator==(const _BRQ_MAENGEL_STRUCT_EX&) const = default;
};

} // namespace BRQClient
