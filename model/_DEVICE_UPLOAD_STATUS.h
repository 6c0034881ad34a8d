#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

namespace BRQClient {

// Upload state of a device: what the upload thread recorded in its copy of
// the entry, or what the server reports for a device.
struct _DEVICE_UPLOAD_STATUS {
    int status = 0;             // 1 when the server accepted the device's archive
    TDateTime registerdate = 0; // when the upload was registered
    QString errortext;          // text of the last failed upload step
    QString remark;             // carried along by every copy

    void Clear() { *this = _DEVICE_UPLOAD_STATUS(); }
    bool operator==(const _DEVICE_UPLOAD_STATUS&) const = default;
};

} // namespace BRQClient
