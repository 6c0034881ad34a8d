#pragma once

#include "foundation/core/DateTimeUtils.h"
#include "model/_BRQ_MAENGEL_STRUCT.h"
#include "model/TestEnums.h"

#include <QString>
#include <QStringList>

#include <functional>

class TBRQTestRubrikSubClass;
class TBRQTestDeviceClass;
class TBRQZyklusDeviceEntryClass;

// Names one stored test file for the copy-from-system menu of the pages.
struct _BRQ_FILE_TIME_STAMP {
    int tag = 0;          // belongs to the pages' menu list
    QString path;
    TDateTime date = 0;
    int testtyp = 0;
};

// One document or image that the practice must supply for a device. Every
// check recomputes from what is stored on disk: the file under its fixed name
// and the side file beside it.
class TBRQTestClass {
public:
    TBRQTestClass(TBRQTestRubrikSubClass* owner, int testType, const QString& description);
    virtual ~TBRQTestClass();
    virtual bool Check() = 0;

    TBRQTestClass(const TBRQTestClass&) = delete;
    TBRQTestClass& operator=(const TBRQTestClass&) = delete;

    // State, date and defect
    void SetState(int state);
    void SetDate(TDateTime date);
    void CheckTestDate();
    void Recheck();
    void ApplyDefect(const BRQClient::_BRQ_MAENGEL_STRUCT& record);

    // Texts
    QString GetCaption() const;
    static QString GetTypeName(int type);
    static QString TestTypeName(int type);
    static QString TestTypeFileName(int type);
    QString GetStateText() const;
    static QString TestStateText(int state);
    QString TestStateMessage(int state, bool& isError) const;

    // Files and paths
    QString GetTestFolder(int type, bool regular) const;
    QString GetTestFilePath(int type, bool regular) const;
    // The client data folder below which every test item lives; empty when unavailable.
    static QString ClientDataFolder();
    QString GetVolumeThumbnailPath() const;
    static QString SidecarPath(const QString& storedFilePath);
    static QString WithoutExtension(const QString& path);
    // Reads "imagedate", "importsourcefilename" and the first "upload_date";
    // the outputs are written only on success.
    static bool ReadSidecarJson(const QString& path, TDateTime& imageDate, QString& sourceFileName,
                                TDateTime* uploadDate = nullptr);
    void GetSiblingStamps(_BRQ_FILE_TIME_STAMP& first, _BRQ_FILE_TIME_STAMP& second, bool regular) const;
    static int DateUsedState(int siblingType);

    // Other
    bool CheckModality(const QString& modality, QStringList& expected) const;
    static TDateTime ParseCompactDateTime(const QString& text);
    static double ParseDecimalText(const QString& text, double defaultValue);

    // Groups of test types, for any type and for the item's own type
    static bool IsAbnahmeRubrikType(int type);
    static bool IsKonstanzRubrikType(int type);
    static bool IsKonstanzImageType(int type);
    static bool Is3DImageType(int type);
    static bool IsS2KImageType(int type);
    static bool IsMonitorOrKonstanzReportType(int type);
    static int GetKontrastType(int type);
    static int GetHomogenType(int type);
    bool IsAbnahmeRubrikType() const { return IsAbnahmeRubrikType(TestType); }
    bool IsKonstanzRubrikType() const { return IsKonstanzRubrikType(TestType); }
    bool IsKonstanzImageType() const { return IsKonstanzImageType(TestType); }
    bool Is3DImageType() const { return Is3DImageType(TestType); }
    bool IsS2KImageType() const { return IsS2KImageType(TestType); }
    bool IsMonitorOrKonstanzReportType() const { return IsMonitorOrKonstanzReportType(TestType); }

    // Reaching the device facts through the owner rubric
    TBRQTestRubrikSubClass* Rubrik() const { return OwnerRubrik; }
    TBRQTestDeviceClass* TestDevice() const;
    const TBRQZyklusDeviceEntryClass* Entry() const;
    int RubrikKind() const;
    // A volume of a DVT device is stored as a folder named like the file.
    bool IsVolumeItem() const;

    TBRQTestRubrikSubClass* const OwnerRubrik;
    const int TestType;
    int State = tsNotDone;
    TDateTime Date = 0;
    std::function<void()> OnChange;
    QString FilePath;
    QString Description;
    BRQClient::_BRQ_MAENGEL_STRUCT Mangel;
    QString SourceFileName;
    // First "upload_date" of the own side file; nothing decides on it.
    TDateTime UploadDate = 0;

protected:
    bool StoredItemExists() const;
    // Calendar days between two dates: the difference of their day numbers, so
    // a time of day never shifts a day rule.
    static int WholeDaysApart(TDateTime a, TDateTime b);
};
