#pragma once

#include "model/TBRQDeviceEntryClass.h"
#include "model/TBRQJSONClass.h"
#include "model/TBRQZyklusDeviceDokuClass.h"
#include "model/_BRQ_MAENGEL_STRUCT.h"
#include "model/_BRQ_MAENGEL_STRUCT_EX.h"
#include "model/_DEVICE_UPLOAD_STATUS.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class JsonValue;
class TBRQTestDeviceClass;

// One X-ray device within the practice's current review cycle: identifiers,
// location, rubric exemptions, master record, documents, defects, upload
// state, and the device folder below the client data folder that holds every
// file collected for it.
class TBRQZyklusDeviceEntryClass : public TBRQJSONClass {
public:
    TBRQZyklusDeviceEntryClass();
    ~TBRQZyklusDeviceEntryClass() override;

    TBRQZyklusDeviceEntryClass(const TBRQZyklusDeviceEntryClass&) = delete;
    TBRQZyklusDeviceEntryClass& operator=(const TBRQZyklusDeviceEntryClass&) = delete;

    QString praxisid;       // set by the cycle after reading
    QString zyklusgeraetid;
    QString zyklusid;
    QString geraetid;
    int geraetindex = 0;
    bool folie = false;
    bool sensor = false;
    QString standort;
    QString zyklus;         // set by the cycle after reading
    int folge = 0;          // set by the cycle after reading
    QString ohnepruefunginfou; // exempts from the acceptance rubric
    QString ohnepruefunginfod; // exempts from the constancy rubric
    QString ohnepruefunginfoa;
    QString ohnepruefunginfof;
    QString ohnepruefunginfop; // exempts from the patient-image rubric
    BRQClient::_DEVICE_UPLOAD_STATUS UploadStatus;
    TBRQDeviceEntryClass DeviceEntry;
    // The checklist built from this entry; none until it is built. Held through
    // a shared_ptr only so that this header needs no complete type: the entry
    // is its sole owner, Assign never copies it and Clear keeps it.
    std::shared_ptr<TBRQTestDeviceClass> TestDevice;
    std::vector<std::unique_ptr<TBRQZyklusDeviceDokuClass>> DokuEntries;
    std::vector<BRQClient::_BRQ_MAENGEL_STRUCT_EX> mangelliste;

    void Clear();
    void ClearDokuEntries();
    // Reads one element of "ZyklusgeraetEntry". Scalars are always
    // overwritten; documents and defects (those with a positive "testtyp")
    // are appended.
    void ReadFromJSON(const JsonValue* value);
    // Deep copy: fields, master record, new document copies, defect list
    // replaced. The test device is not copied.
    void Assign(const TBRQZyklusDeviceEntryClass* source);

    bool IsDVT() const;
    bool IsAbnahmeRequired() const;
    bool IsKonstanzRequired() const;
    bool IsPatientImagesRequired() const;
    // False for the exempting texts "1", "2", "g" and "G"; true otherwise.
    static bool IsRubricRequired(const QString& exemption);

    // zyklusid "/" zyklus folge "/" geraetid, relative to the client data
    // folder; empty when DeviceFolderProblem() reports one.
    QString GetDeviceFolder() const;
    // The device folder below the given client data folder; empty when that
    // folder is empty or the ids do not form a safe folder.
    QString GetDeviceFolderPath(const QString& clientDataDir) const;
    // Why the ids cannot name a device folder (they come from the server and
    // must each be one plain path component), or empty when they can.
    QString DeviceFolderProblem() const;
    // Why a text cannot be one path component, or empty when it can.
    static QString FolderComponentProblem(const QString& value);
    static constexpr int MaxFolderComponentBytes = 200;

    // Newest local last-write time of a ".json" file in the device folder or
    // below it (regular files only, symbolic links never followed); 0 when
    // there is none.
    TDateTime GetNewestJsonTime() const;
    // Appends folder + the names of the side files a complete device folder
    // holds: 22 for a volume device, 13 otherwise.
    void GetTestJsonFiles(const QString& folder, QStringList& list) const;

    // A defect with status 3 that is not yet uploaded makes a defect case.
    bool HasOpenDefect() const;

    // Replaces the test device by a new one built from this entry, with every
    // defect applied to the item of its test type and every item rechecked.
    // An entry whose ids cannot name a device folder gets none.
    // (Defined with the test device, in TBRQTestDeviceClass.cpp.)
    void BuildTestDevice();
    // Overwrites the defect part of the first record with the same id.
    bool UpdateDefect(const BRQClient::_BRQ_MAENGEL_STRUCT& defect);
};
