#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

namespace BRQClient {

// One defect ("Mangel") the review authority reported for a test item.
// status and corrected_by_praxis hold DEFECT_STATUS codes: the server sets
// status (3 found, 5 confirmed), the client corrected_by_praxis (4 corrected
// locally, 2 uploaded). A default-constructed record is the cleared one.
struct _BRQ_MAENGEL_STRUCT {
    int id = 0;
    int status = 0;
    int corrected_by_praxis = 0;
    QString mangel_text;
    TDateTime registerdate = 0;
    int correction_uploaded = 0; // 1 once the corrected item was accepted by the server
    TDateTime spare_date = 0;
    QString spare_text1;
    QString spare_text2;

    void Clear() { *this = _BRQ_MAENGEL_STRUCT(); }
    bool operator==(const _BRQ_MAENGEL_STRUCT&) const = default;
};

} // namespace BRQClient
