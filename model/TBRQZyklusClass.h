#pragma once

#include "model/TBRQEntryClass.h"
#include "model/TBRQJSONClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class JsonValue;

// The practice's current review cycle with the ordered list of its devices.
class TBRQZyklusClass : public TBRQJSONClass {
public:
    TBRQZyklusClass();
    ~TBRQZyklusClass() override;

    TBRQZyklusClass(const TBRQZyklusClass&) = delete;
    TBRQZyklusClass& operator=(const TBRQZyklusClass&) = delete;

    QString zyklusid;
    QString praxisid;
    QString zyklus;
    int folge = 0;
    TDateTime anford = 0;
    TDateTime anfordeingang = 0;
    TDateTime anfordm1 = 0;
    TDateTime anfordm2 = 0;
    TDateTime anfordm3 = 0;
    TDateTime nachford = 0;
    TDateTime nachfordeingang = 0;
    TDateTime nachfordm1 = 0;
    TDateTime nachfordm2 = 0;
    TDateTime nachfordm3 = 0;
    QString statususer;
    TDateTime statusdatum = 0;
    QString zyklusstatususer;
    TDateTime zyklusstatusdatum = 0;
    int kammerstatus = 0;
    int prueferstatus = 0;
    bool is_all_devices_uploaded = false;
    QString mitarbeiter_name;
    int mitarbeiter_auth_user_id = 0;
    QString mitarbeiter_email;
    TBRQEntryClass PrueferA;
    TBRQEntryClass PrueferD;
    TBRQEntryClass StatusEntry;
    TBRQEntryClass StatusZyklusEntry;
    // The devices of the cycle, in server order until sorted. The cycle owns
    // them; everybody else borrows the pointers.
    std::vector<std::unique_ptr<TBRQZyklusDeviceEntryClass>> ZyklusgeraetEntry;
    // Devices of the index that were not taken into the cycle because their
    // ids cannot name a device folder; one readable reason each.
    QStringList RefusedDevices;

    void Clear();
    void Assign(const TBRQZyklusClass* source);
    // Reads the "ZyklusEntry" object without clearing first; new devices are
    // appended behind those already held. No value or a JSON null: nothing.
    void ReadFromJSON(const JsonValue* value);

    void SortBySerialNumber(bool descending);
    void SortByLastChange(bool descending);
    // The same order from keys the caller already has (one per entry).
    void SortByLastChange(bool descending, const std::function<TDateTime(const TBRQZyklusDeviceEntryClass&)>& key);
    void SortByLocation(bool descending);

    // Ordinal text order: UTF-16 code unit by code unit, case-sensitive.
    static int CompareOrdinal(const QString& a, const QString& b);
};
