#pragma once

#include <QString>

// Outcome of a SANE operation: a code for the program, a detail for the log.
struct SaneResult {
    enum class Code {
        Ok,
        InitFailed,     // SANE itself could not start
        OpenFailed,     // the device could not be opened
        OptionFailed,   // a setting was refused
        NoDocuments,    // the feeder was empty before the first sheet
        DeviceError,    // an error status while starting or reading
        BadData,        // parameters or data the program cannot take
        Cancelled,
    };

    Code code = Code::Ok;
    QString detail;

    bool Ok() const { return code == Code::Ok; }
    static SaneResult Success() { return {}; }
    static SaneResult Failure(Code code, const QString& detail) { return {code, detail}; }
};
