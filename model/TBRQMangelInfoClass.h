#pragma once

#include "model/TBRQZyklusDeviceEntryClass.h"
#include "model/_BRQ_MAENGEL_STRUCT.h"

class JsonValue;

// The report object of a defect update: a device entry, the test type and one
// defect. Its JSON is the body sent to the server.
class TBRQMangelInfoClass : public TBRQZyklusDeviceEntryClass {
public:
    TBRQMangelInfoClass();
    ~TBRQMangelInfoClass() override;

    int testtyp = 0;
    BRQClient::_BRQ_MAENGEL_STRUCT Mangel;

    // testtyp 0 and the defect cleared; the device entry part stays.
    void Clear();
    // {"id", "testtyp", "mangel": {"status", "corrected_by_praxis", "text"},
    //  "device": {"zyklusdeviceguid", "zyklusguid", "deviceguid", "folge"}},
    // members in exactly this order.
    JsonValue MangelToJson() const;
};
