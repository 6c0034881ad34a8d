#pragma once

#include "model/TestEnums.h"

#include <QList>
#include <QString>

class TBRQTestClass;
class TBRQTestDeviceClass;

// One checklist of a device (acceptance, constancy or patient images). It owns
// its items; its state is computed anew on every call.
class TBRQTestRubrikSubClass {
public:
    TBRQTestRubrikSubClass(TBRQTestDeviceClass* owner, int kind);
    virtual int RubrikState();
    virtual ~TBRQTestRubrikSubClass();

    TBRQTestRubrikSubClass(const TBRQTestRubrikSubClass&) = delete;
    TBRQTestRubrikSubClass& operator=(const TBRQTestRubrikSubClass&) = delete;

    // Checks every item; passed counts the items whose state is exactly 1.
    void CountPassed(int& passed, int& total);
    TBRQTestClass* FindTestByType(int type) const;
    QString RubrikName() const { return RubrikName(Kind); }
    static QString RubrikName(int kind);
    bool HasOpenDefect() const;
    bool AllDefectsCorrected() const;

    const int Kind;
    TBRQTestDeviceClass* const OwnerDevice;
    QList<TBRQTestClass*> Items;

protected:
    // Creates an item of class T owned by this rubric (not yet listed).
    template <class T>
    T* Create(int type, const QString& description)
    {
        return new T(this, type, description);
    }
};
