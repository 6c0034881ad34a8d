#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

// Base of every server record: the record's change date and the one JSON file
// operation the client needs outside the model, appending a pair to a side file.
class TBRQJSONClass {
public:
    TBRQJSONClass() = default;
    virtual ~TBRQJSONClass();

    TDateTime userdatum = 0;

    // Stores the date ("yyyy-mm-dd", or with time "yyyy-mm-ddThh:mm:ss.zzz",
    // local wall clock, no zone) under the name through WriteJsonFileValue.
    static bool WriteJsonFileDate(const QString& fileName, const QString& pairName,
                                  bool withTime, TDateTime value);

    // Appends name = value (a JSON string) at the end of the JSON object in the
    // file; a missing file is created holding only that pair. A pair of the
    // same name stays where it is, so stamping twice leaves both. Every byte
    // already in the file is kept (older side files hold Windows-1252 text);
    // only ASCII is added, and the file is replaced atomically. False, with the
    // file untouched, when it cannot be read, holds no JSON object, or cannot
    // be written.
    static bool WriteJsonFileValue(const QString& fileName, const QString& pairName,
                                   const QString& value);

    // The value text WriteJsonFileDate stores.
    static QString JsonFileDateText(bool withTime, TDateTime value);
};
