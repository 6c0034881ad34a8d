#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class TBRQPraxisInfoClass;
class TBRQTestDeviceClass;

// What the transfer report of one device shows: the placeholder texts, the
// picture files by object name and the stored test documents to append.
// Read from the model as it stands; the caller rechecks the device first.
class TransferReportContent {
public:
    // Placeholder name -> text (names compare case-sensitively; a name not in
    // the map is printed as ""). Dates "dd.MM.yyyy"; today is passed in.
    static QHash<QString, QString> Values(const TBRQPraxisInfoClass* praxis, const TBRQTestDeviceClass* device,
                                          TDateTime today);
    // Picture object name -> image file, in the order they are filled.
    static QList<QPair<QString, QString>> Pictures(const TBRQTestDeviceClass* device);
    // Stored documents inserted one after another right behind the cover page,
    // in insertion order (so the last one inserted comes first in the PDF).
    static QStringList AppendedDocuments(const TBRQTestDeviceClass* device);

    static QString DeviceLine(const TBRQTestDeviceClass* device);
};
