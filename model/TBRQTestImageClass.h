#pragma once

#include "model/TBRQTestClass.h"

// A stored image of the acceptance or constancy rubric (and the base of the
// patient images): its check ties it to the acceptance document, the
// reference image and the constancy report it depends on.
class TBRQTestImageClass : public TBRQTestClass {
public:
    TBRQTestImageClass(TBRQTestRubrikSubClass* owner, int testType, const QString& description);
    ~TBRQTestImageClass() override;
    bool Check() override;

    static int GetReportType(int type);

    // False while the entry exempts the rubric holding the reference image.
    bool IsReferenceRequired() const;
    // The state for a constancy image whose day a sibling already holds, else
    // tsPassed.
    int SiblingDateState() const;

    bool MissingImage = false;
    QString MissingReason;

protected:
    // Path of a type's stored file for this item: its defect folder first, then
    // the regular folder while a defect is open or confirmed. Empty when neither
    // holds the file.
    QString LocateRelated(int type) const;
    // "imagedate" of the side file beside a stored file; 0 when unreadable.
    static TDateTime RelatedDate(const QString& storedFilePath);
};
