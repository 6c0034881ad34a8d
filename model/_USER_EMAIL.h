#pragma once

#include <QString>

namespace BRQClient {

// The practice's communication e-mail address and its validation state.
struct _USER_EMAIL {
    QString email;
    int validated = 0; // 1 = validated
    QString validateurl;

    void Clear() { *this = _USER_EMAIL(); }
    bool operator==(const _USER_EMAIL&) const = default;
};

} // namespace BRQClient
