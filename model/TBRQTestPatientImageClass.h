#pragma once

#include "model/TBRQTestImageClass.h"

#include <QList>

class TBRQIndikationClass;

// A patient image (or, on a volume device, a volume or the 2D guideline image
// taken before it) with the patient, indication and dose data of its side file.
class TBRQTestPatientImageClass : public TBRQTestImageClass {
public:
    TBRQTestPatientImageClass(TBRQTestRubrikSubClass* owner, int testType, const QString& description);
    ~TBRQTestPatientImageClass() override;
    bool Check() override;

    void RecheckPatientData();
    void CheckPatientData(const QString& sidecarPath);
    bool ReadSidecar(const QString& sidecarPath);
    int CheckDose() const;
    double GetDoseValue() const;
    bool IsAnyIndicationGiven() const;
    bool IsIntraoralDevice() const;
    QString GetIndicationsText() const;

    // The indication of a kind 1..12, or null.
    TBRQIndikationClass* Indication(int kind) const;

    QString PatientName;        // family name, "^", given name
    QString PatientId;          // as stored
    TDateTime Birthday = 0;
    TBRQIndikationClass* FreeIndication = nullptr; // kind 1, also in Indications
    QString Note;
    QString Zahnnr;
    QString Dosis;              // as typed
    QString Bohrschablone;
    int VolumeWidth = 0;
    int VolumeHeight = 0;
    // Owned, in the order 1, 2, 3, 4, 5, 6, 11, 12, 7, 8, 9, 10.
    QList<TBRQIndikationClass*> Indications;
};
